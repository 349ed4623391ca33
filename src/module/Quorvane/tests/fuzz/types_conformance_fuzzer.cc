// libFuzzer target of the generated protocol types against the stock
// compiler's code for the same definition: the first byte chooses one of the
// structures and exceptions, the rest is read by both as the reply of a
// gateway call holds it (ProtocolConformanceFuzz.h). Both must take the same
// decision and, when they accept, read the same value from the same bytes.
// A disagreement prints "types conformance fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway_fuzz_conformance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string disagreement =
      protocol_fuzz::CheckStructureAt(data[0] % protocol_fuzz::kStructureCount, data + 1, size - 1);
  if (!disagreement.empty()) {
    std::fprintf(stderr, "types conformance fuzz: %s\n", disagreement.c_str());
    std::abort();
  }
  return 0;
}
