/*
 * Checks GetMimeType against a table of lookups and walks MIME_TYPE_TABLE directly. The lookups
 * mix letter cases and include dotless, empty, unknown and null extensions. The walk checks that
 * the table's rows are complete, dot-prefixed, distinct and in a fixed order.
 */
#include <Brantel/MimeTypes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Letter case is ignored, as .JPG and .Jpeg show. Anything that matches no row falls back to
// application/octet-stream: a name without its dot, an empty string or a null pointer.
TEST(MimeTypesTest, LookupTable) {
  const struct {
    const char* extension;
    const char* type;
  } cases[] = {
      {".jpg", "image/jpeg"},   {".JPG", "image/jpeg"},     {".Jpeg", "image/jpeg"},
      {".sln", "text/plain"},   {".mm", "text/plain"},      {".xsd", "text/xml"},
      {".htm", "text/html"},    {".js", "text/javascript"}, {".sh", "text/plain"},
      {".mov", "video/quicktime"}, {".mp3", "video/mpeg"},  {".avi", "video/mp4"},
      {".ogg", "video/xmsvideo"}, {".pptx", "application/vnd.ms-powerpoint"},
      {".xlsx", "application/vnd.ms-excel"}, {".docx", "application/msword"},
      {".xul", "application/vnd.mozilla.xul+xml"}, {".swf", "application/x-shockwave-flash"},
      {".css", "text/css"},     {".gif", "image/gif"},      {".png", "image/png"},
      {".tiff", "image/tiff"},  {".ico", "image/vnd.microsoft.icon"}, {".zip", "application/zip"},
      {".pdf", "application/pdf"}, {".csv", "text/csv"},
      {"jpg", "application/octet-stream"},  // without its dot
      {"", "application/octet-stream"},     {".unknown", "application/octet-stream"},
      {nullptr, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // Names the failing extension. A null one is printed as (null), because streaming a null char
    // pointer is undefined.
    EXPECT_EQ(Brantel::GetMimeType(c.extension), c.type) << (c.extension ? c.extension : "(null)");
  }
}

TEST(MimeTypesTest, SixtyEightDistinctRowsInOrder) {
  std::set<std::string> seen;
  for (const Brantel::MIME_TYPE_ENTRY& row : Brantel::MIME_TYPE_TABLE) {
    ASSERT_NE(row.extension, nullptr);
    ASSERT_NE(row.contentType, nullptr);
    EXPECT_EQ(row.extension[0], '.');
    // insert().second is false for a repeated extension, so a duplicate fails here.
    EXPECT_TRUE(seen.insert(row.extension).second) << row.extension;
  }
  // Together with the check above, this means the table has exactly 68 rows.
  EXPECT_EQ(seen.size(), 68u);
  EXPECT_STREQ(Brantel::MIME_TYPE_TABLE[0].extension, ".sln");
  EXPECT_STREQ(Brantel::MIME_TYPE_TABLE[31].extension, ".mm");
  EXPECT_STREQ(Brantel::MIME_TYPE_TABLE[37].extension, ".js");
  EXPECT_STREQ(Brantel::MIME_TYPE_TABLE[49].extension, ".ogg");
  EXPECT_STREQ(Brantel::MIME_TYPE_TABLE[67].extension, ".csv");
}

}  // namespace
