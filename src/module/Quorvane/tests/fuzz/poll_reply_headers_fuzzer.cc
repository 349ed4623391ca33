// libFuzzer target of the readers of a poll's reply headers, called as the
// polling session calls them on the headers that the HTTP client kept (names
// in lower case). The input holds up to three header values separated by
// line feeds, in this order: "x-kavo-http" (the hold time), "x-kavo-next-access"
// (the next access token) and "x-fcr" (the connection info number); a value
// that the input lacks is no header.
//
// Promises checked:
// - the poll time-out is 0, or between 41 and the longest hold time + 10;
// - the header lookup gives a header's value unchanged, and "" without one;
// - the connection info number is read exactly when the text is a whole
//   decimal number (an optional minus sign, then digits only) that fits an
//   int, with its value: std::from_chars, whose grammar is the same, decides
//   apart from the reader;
// - the "ka" entry of a "key=value;..." text is a piece of the text without
//   white space at either end and without ";".
// A broken promise prints "poll headers fuzz: <what>" and aborts.
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "session/PollReplyHeaders.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "poll headers fuzz: %s (\"%s\")\n", what, text.c_str());
  std::abort();
}

void CheckAccessToken(const std::string& text) {
  const std::string token = kavo::thrift::buildXKavoAccessToken(text);
  if (token.empty()) return;
  if (text.find(token) == std::string::npos) Fail("access token that is no piece of the text", text);
  if (token.find(';') != std::string::npos) Fail("access token across entries", text);
  if (std::isspace(static_cast<unsigned char>(token.front())) || std::isspace(static_cast<unsigned char>(token.back())))
    Fail("access token not trimmed", text);
}

void CheckConnectionInfo(const std::string& text) {
  int value = 12345;
  const bool read = kavo::thrift::ReadInteger(text, &value);
  int expected = 0;
  const char* const end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, expected);
  const bool whole = !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
  if (read != whole) Fail(read ? "read a text that is no whole int" : "refused a whole int", text);
  if (read && value != expected) Fail("connection info other than the text's number", text);
  if (!read && value != 12345) Fail("refused text changed the value", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  std::size_t from = 0;
  while (values.size() < 3 && from <= input.size()) {
    std::size_t to = input.find('\n', from);
    if (to == std::string::npos) to = input.size();
    values.push_back(input.substr(from, to - from));
    from = to + 1;
  }
  static const char* const kNames[] = {"x-kavo-http", kavo::thrift::kNextAccessKey,
                                       kavo::thrift::kConnectionInfoHeader};
  std::map<std::string, std::string> headers;
  for (std::size_t i = 0; i < values.size(); ++i) headers[kNames[i]] = values[i];

  const int timeout = kavo::thrift::__extractTimeoutHeader(headers);
  if (timeout != 0 && (timeout < 41 || timeout > kavo::thrift::kMaxPollHoldSeconds + 10))
    Fail("poll time-out out of bounds", values.empty() ? std::string() : values[0]);

  for (std::size_t i = 0; i < 3; ++i) {
    const std::string value = kavo::thrift::HeaderValue(headers, kNames[i]);
    const std::string expected = i < values.size() ? values[i] : std::string();
    if (value != expected) Fail("header lookup changed the value", value);
  }

  const std::string token = kavo::thrift::HeaderValue(headers, kavo::thrift::kNextAccessKey);
  CheckAccessToken(token);
  const std::string info = kavo::thrift::HeaderValue(headers, kavo::thrift::kConnectionInfoHeader);
  if (!info.empty()) CheckConnectionInfo(info);
  for (const std::string& value : values) CheckAccessToken(value);
  return 0;
}
