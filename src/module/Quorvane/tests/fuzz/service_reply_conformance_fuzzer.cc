// libFuzzer target of the generated service clients' reading of a reply (the
// message header, an exception message, the method's result record) against
// the stock compiler's clients: the first byte chooses the service, the
// second its method, and the rest is the reply of one call of it, made as
// the module makes it (ProtocolConformanceFuzz.h). Both must take the same
// decision and read the same value or exception; our operation must record
// it as it promises. A disagreement prints
// "service reply conformance fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway_fuzz_conformance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || protocol_fuzz::kServiceCount == 0) return 0;
  const std::size_t service = data[0] % protocol_fuzz::kServiceCount;
  const std::size_t methods = protocol_fuzz::MethodCount(service);
  if (methods == 0) return 0;
  const std::size_t method = data[1] % methods;
  const std::string disagreement = protocol_fuzz::CheckReplyAt(service, method, data + 2, size - 2);
  if (!disagreement.empty()) {
    std::fprintf(stderr, "service reply conformance fuzz: %s\n", disagreement.c_str());
    std::abort();
  }
  return 0;
}
