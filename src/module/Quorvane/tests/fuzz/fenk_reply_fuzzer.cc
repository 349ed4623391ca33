// libFuzzer target of the gateway client's reply reader: decryption, the
// inner header block and gunzip (body in FenkReplyFuzzEntry.h).
#include <cstddef>
#include <cstdint>

#include "FenkReplyFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fenk_reply_fuzz::FuzzFenkReply(data, size);
  return 0;
}
