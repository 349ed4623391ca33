// libFuzzer target of the XML guard and the parser behind it: any text,
// measured by the guard and parsed, and the two compared (body in
// XmlGuardFuzzEntry.h).
#include <cstddef>
#include <cstdint>

#include "XmlGuardFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xml_guard_fuzz::FuzzXmlGuard(data, size);
  return 0;
}
