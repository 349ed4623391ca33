#pragma once
// File extensions and the content types written into multipart part headers.
// The table is constant data; every function here is callable from any thread.
#include <Brantel/Export.h>

#include <cstddef>
#include <string>

namespace Brantel {

struct MIME_TYPE_ENTRY {
  const char* extension;    // with its leading dot, lower case (".jpg")
  const char* contentType;  // "image/jpeg"
};

// The 68 rows, searched in this order; the first match wins.
constexpr std::size_t kMimeTypeCount = 68;
BRANTEL_API extern const MIME_TYPE_ENTRY MIME_TYPE_TABLE[kMimeTypeCount];

// Content type for an extension given with its dot (".JPG" matches ".jpg");
// "application/octet-stream" for null, empty or unknown extensions.
BRANTEL_API std::string GetMimeType(const char* extension);

}  // namespace Brantel
