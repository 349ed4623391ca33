// libFuzzer target of the update-information document reader: arbitrary
// response bodies cut to their markup and loaded (body in
// UpdateDocumentFuzzEntry.h).
#include <cstddef>
#include <cstdint>

#include "UpdateDocumentFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  update_document_fuzz::FuzzUpdateDocument(data, size);
  return 0;
}
