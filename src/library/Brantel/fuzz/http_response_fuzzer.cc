// libFuzzer entry point of the HTTP response reader: head parser, chunked
// decoder and content decoders, fed in pieces (body in HttpResponseFuzzEntry.h).
#include "HttpResponseFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http_response_fuzz::FuzzHttpResponse(data, size);
  return 0;
}
