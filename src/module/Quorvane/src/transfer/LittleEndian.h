#pragma once
// Little-endian fields of the transfer's small files (upload meta files, the
// cleaner's stamp), written and read byte by byte so that the layout does not
// depend on the machine's byte order.
#include <cstdint>
#include <istream>
#include <string>

namespace kavo {

// Appends the low `bytes` bytes of value, least significant first.
inline void PutLittleEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// Reads `bytes` (at most 8) little-endian bytes; false when the stream ends
// first.
inline bool GetLittleEndian(std::istream& in, int bytes, uint64_t& value) {
  unsigned char buffer[8];
  in.read(reinterpret_cast<char*>(buffer), bytes);
  if (in.gcount() != bytes) return false;
  value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | buffer[i];
  return true;
}

}  // namespace kavo
