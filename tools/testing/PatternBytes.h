#pragma once
// Deterministic content for transfers in tests and benchmarks: bytes that
// differ at nearly every offset of a long run, so that a piece written at the
// wrong place, twice or not at all shows in a comparison.
#include <cstddef>
#include <string>

namespace testing_support {

inline std::string PatternBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

}  // namespace testing_support
