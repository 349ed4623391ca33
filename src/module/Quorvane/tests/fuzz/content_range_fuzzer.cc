// libFuzzer target of the download's "Content-Range" reader: the input is the
// header's value as the HTTP client hands it to the download worker.
//
// The reader promises to accept exactly one well-formed byte range: "bytes"
// in any letter case, one or more spaces, start "-" end "/" total or "*",
// trailing spaces or tabs, every number of at most 18 digits, the end not
// before the start and before the total. A regular expression of that grammar
// (a reader written apart from it) must take the same decision, and an
// accepted range must carry the numbers of the text. A broken promise prints
// "content range fuzz: <what>" and aborts.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "transfer/ContentRange.h"

namespace {

// Inputs beyond this are skipped: the regular expression is slow on long text.
constexpr std::size_t kMaxInput = 512;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "content range fuzz: %s (\"%s\")\n", what, text.c_str());
  std::abort();
}

long long Number(const std::string& digits) {
  long long value = -1;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) Fail("unreadable digits", digits);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  kavo::ContentRange range;
  const bool accepted = kavo::ParseContentRange(text, range);

  static const std::regex grammar("[Bb][Yy][Tt][Ee][Ss] +([0-9]{1,18})-([0-9]{1,18})/(\\*|[0-9]{1,18})[ \\t]*");
  std::smatch match;
  bool expected = std::regex_match(text, match, grammar);
  long long start = -1, end = -1, total = -1;
  if (expected) {
    start = Number(match[1].str());
    end = Number(match[2].str());
    total = match[3].str() == "*" ? -1 : Number(match[3].str());
    expected = start <= end && (total < 0 || end < total);
  }

  if (accepted != expected) Fail(accepted ? "accepted a text outside the grammar" : "refused a well-formed range", text);
  if (!accepted) return 0;
  if (range.start != start || range.end != end || range.total != total) Fail("numbers other than the text's", text);
  if (range.start < 0 || range.end < range.start || range.total < -1) Fail("range out of bounds", text);
  return 0;
}
