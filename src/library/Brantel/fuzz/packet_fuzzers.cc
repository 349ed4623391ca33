// libFuzzer entry points of the command packet decoders; the target is
// chosen at build time by PACKET_FUZZ_TARGET (0 frame stream, 1 JSON
// content, 2 PML content).
#include "PacketFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if PACKET_FUZZ_TARGET == 0
  packet_fuzz::FuzzFrameStream(data, size);
#elif PACKET_FUZZ_TARGET == 1
  packet_fuzz::FuzzJsonContent(data, size);
#else
  packet_fuzz::FuzzPmlContent(data, size);
#endif
  return 0;
}
