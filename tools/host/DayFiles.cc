/*
 * Reads and writes whole files in binary mode and builds image bytes of an exact size. ImageBytes
 * keeps the 29-byte head and fills the rest with pattern bytes. A size smaller than the head is
 * cut back by resize: size 10 gives the head's first 10 bytes, and size 1000 gives the head plus
 * 971 pattern bytes.
 */
#include "DayFiles.h"

#include <fstream>
#include <iterator>

#include "PatternBytes.h"

namespace day {

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The result is the stream state after the flush, so a file that could not be opened reports
  // false.
  return static_cast<bool>(out.flush());
}

std::string ImageBytes(std::size_t size) {
  static const unsigned char kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                        'R',  0,   0,   1,   0,    0,    0,    1,    0, 8, 6, 0,  0,   0};
  std::string bytes(reinterpret_cast<const char*>(kHead), sizeof kHead);
  if (size > bytes.size()) bytes += testing_support::PatternBytes(size - bytes.size());
  bytes.resize(size);
  return bytes;
}

}  // namespace day
