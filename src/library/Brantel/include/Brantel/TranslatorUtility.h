#pragma once
// The frame that carries every command packet (JSON and PML alike):
//
//   offset 0      4 bytes  header, big-endian: bits 31-28 the magic value 5,
//                          bits 27-24 the check nibble, bits 23-0 the body
//                          size N
//   offset 4      N - 1    the content and its padding, AES-128-ECB encrypted
//                          (a whole number of 16-byte blocks)
//   offset 3 + N  1        the pad count P (0 to 15), not encrypted
//
// The check nibble holds bits 0, 2, 4 and 6 of N in its bits 0 to 3.
//
// Threading: these are pure functions; callable from any thread.

#include <Brantel/Export.h>

#include <cstdint>

namespace Brantel {

inline constexpr int kFrameHeaderSize = 4;
inline constexpr uint32_t kFrameMagic = 5;
// The size field is 24 bits wide and its all-ones value is refused, so a body
// is never longer than this: the limit on what one frame may make us buffer.
inline constexpr int kFrameMaxBodySize = 0xFFFFFE;
// The smallest sound body: one cipher block and the pad count.
inline constexpr int kFrameMinBodySize = 17;
// The deepest nesting of lists (and of JSON arrays and objects inside a
// packet's values) that the packet readers and writers accept.
inline constexpr int kMaxPacketNestingDepth = 64;

// The check nibble of a body size: size bits 0, 2, 4, 6 as nibble bits 0-3.
inline constexpr uint32_t GetFrameCheckNibble(uint32_t size) {
  return (size & 0x01u) | ((size >> 1) & 0x02u) | ((size >> 2) & 0x04u) | ((size >> 3) & 0x08u);
}

// The header word of a body of `size` bytes.
inline constexpr uint32_t MakeFrameHeader(uint32_t size) {
  return (kFrameMagic << 28) | (GetFrameCheckNibble(size & 0xFFFFFFu) << 24) | (size & 0xFFFFFFu);
}

// True when the header's top four bits are 5, its check nibble matches its
// body size and the body size is not 0xFFFFFF; each failure is logged at
// level 9.
BRANTEL_API bool CheckMagicCode(int header);

}  // namespace Brantel
