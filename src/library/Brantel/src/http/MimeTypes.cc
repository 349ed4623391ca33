/*
 * Maps a file extension to a content type by a linear scan of a fixed table, falling back to
 * application/octet-stream when nothing matches. Lookups lower-case the argument first, so every
 * table key is lower case and carries its leading dot.
 */
#include <Brantel/MimeTypes.h>

#include <cctype>
#include <cstring>

namespace Brantel {

namespace {
// Shared by the many source and script extensions that the table treats as plain text.
constexpr const char kTextPlain[] = "text/plain";
// Returned for a null, empty or unknown extension.
constexpr const char kOctetStream[] = "application/octet-stream";
}  // namespace

// Keys are compared whole, dot included, so ".txt" matches but "txt" or "file.txt" does not; the
// scan returns the first matching row, so row order decides any repeat.
const MIME_TYPE_ENTRY MIME_TYPE_TABLE[kMimeTypeCount] = {
    {".sln", kTextPlain},   {".txt", kTextPlain},  {".bat", kTextPlain},    {".inc", kTextPlain},
    {".pyc", kTextPlain},   {".dpr", kTextPlain},  {".vbg", kTextPlain},    {".vbp", kTextPlain},
    {".vbr", kTextPlain},   {".vbs", kTextPlain},  {".asm", kTextPlain},    {".asp", kTextPlain},
    {".aspx", kTextPlain},  {".java", kTextPlain}, {".xaml", kTextPlain},   {".cs", kTextPlain},
    {".cc", kTextPlain},    {".cxx", kTextPlain},  {".vcproj", kTextPlain}, {".ini", kTextPlain},
    {".make", kTextPlain},  {".pm", kTextPlain},   {".cgi", kTextPlain},    {".php", kTextPlain},
    {".log", kTextPlain},   {".lod", kTextPlain},  {".h", kTextPlain},      {".hpp", kTextPlain},
    {".cpp", kTextPlain},   {".c", kTextPlain},    {".m", kTextPlain},      {".mm", kTextPlain},
    {".xml", "text/xml"},   {".xsl", "text/xml"},  {".xsd", "text/xml"},
    {".html", "text/html"}, {".htm", "text/html"},
    {".js", "text/javascript"},
    {".vb", kTextPlain},    {".rb", kTextPlain},   {".sh", kTextPlain},
    {".qt", "video/quicktime"}, {".mov", "video/quicktime"},
    {".mpe", "video/mpeg"}, {".mpeg", "video/mpeg"}, {".mpg", "video/mpeg"}, {".mp3", "video/mpeg"},
    {".mp4", "video/mp4"},  {".avi", "video/mp4"},
    {".ogg", "video/xmsvideo"},
    {".ppt", "application/vnd.ms-powerpoint"}, {".pptx", "application/vnd.ms-powerpoint"},
    {".xls", "application/vnd.ms-excel"},      {".xlsx", "application/vnd.ms-excel"},
    {".doc", "application/msword"},            {".docx", "application/msword"},
    {".xul", "application/vnd.mozilla.xul+xml"},
    {".swf", "application/x-shockwave-flash"},
    {".css", "text/css"},
    {".gif", "image/gif"},
    {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".tiff", "image/tiff"},
    {".ico", "image/vnd.microsoft.icon"},
    {".zip", "application/zip"},
    {".pdf", "application/pdf"},
    {".csv", "text/csv"},
};

std::string GetMimeType(const char* extension) {
  if (extension == nullptr || *extension == '\0') return kOctetStream;
  // Only ASCII A-Z are folded: ".HTML" becomes ".html" and finds text/html, while other bytes are
  // kept as they are.
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MIME_TYPE_ENTRY& row : MIME_TYPE_TABLE) {
    if (lower == row.extension) return row.contentType;
  }
  return kOctetStream;
}

}  // namespace Brantel
