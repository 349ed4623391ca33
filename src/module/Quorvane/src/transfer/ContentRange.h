#pragma once
// The reader of a download's "Content-Range" reply header, which the object
// store sends with a partial reply (206). Internal: the download worker and
// its fuzz target use it.
#include <strings.h>

#include <cstddef>
#include <string>

namespace kavo {

// Digits of one Content-Range position: 18 keep every value within 64 bits.
constexpr std::size_t kMaxRangeDigits = 18;

// A 206's "Content-Range: bytes S-E/T" (T may be "*": total unknown).
struct ContentRange {
  long long start = -1;
  long long end = -1;
  long long total = -1;  // -1 for "*"
};

inline bool ReadRangeNumber(const std::string& text, std::size_t& pos, long long& value) {
  const std::size_t first = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (pos - first == kMaxRangeDigits) return false;
    value = value * 10 + (text[pos++] - '0');
  }
  return pos > first;
}

// False for anything but one well-formed byte range whose end is not before
// its start and is within its total.
inline bool ParseContentRange(const std::string& value, ContentRange& range) {
  // The unit's letter case does not matter.
  static constexpr char kUnit[] = "bytes";
  if (value.size() < sizeof(kUnit) || ::strncasecmp(value.c_str(), kUnit, sizeof(kUnit) - 1) != 0) return false;
  std::size_t pos = sizeof(kUnit) - 1;
  if (pos >= value.size() || value[pos] != ' ') return false;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  if (!ReadRangeNumber(value, pos, range.start)) return false;
  if (pos >= value.size() || value[pos++] != '-') return false;
  if (!ReadRangeNumber(value, pos, range.end)) return false;
  if (pos >= value.size() || value[pos++] != '/') return false;
  if (pos < value.size() && value[pos] == '*') {
    ++pos;
    range.total = -1;
  } else if (!ReadRangeNumber(value, pos, range.total)) {
    return false;
  }
  while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
  if (pos != value.size() || range.end < range.start) return false;
  return range.total < 0 || range.end < range.total;
}

}  // namespace kavo
