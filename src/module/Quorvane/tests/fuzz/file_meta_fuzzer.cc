// libFuzzer target of the upload meta file readers: arbitrary meta file
// bytes against two fixed local files (body in FileMetaFuzzEntry.h).
#include <cstddef>
#include <cstdint>

#include "FileMetaFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  file_meta_fuzz::FuzzFileMeta(data, size);
  return 0;
}
