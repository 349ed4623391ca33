// libFuzzer entry point of the HTTP client's reading of a response: a real
// client given the bytes through its connection's events, in pieces (body in
// HttpResponseFuzzEntry.h).
#include "HttpResponseFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http_response_fuzz::FuzzHttpResponse(data, size);
  return 0;
}
