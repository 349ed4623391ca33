/*
 * Reads a poll reply's headers for the polling session: the hold time-out from the comma-separated
 * entries of one header, the value of one entry of a semicolon-separated text, and one response
 * header of a client. Map lookups go by exact name, and the maps hold lower-case names, so every
 * name looked up here must be lower case too.
 */
#include "session/PollReplyHeaders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <Brantel/StringUtility.h>

namespace kavo {
namespace thrift {

namespace {

constexpr char kTimeoutHeader[] = "x-kavo-http";
constexpr char kTimeoutEntry[] = "TO";
constexpr char kSessionHeader[] = "X-FS";

// Drops leading and trailing white space; an empty or all-space text gives an empty string,
// because begin is then not before end.
std::string Trim(const std::string& text) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  auto begin = std::find_if(text.begin(), text.end(), notSpace);
  auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The leading number of an entry's value as atoi reads it, held within
// kMaxPollHoldSeconds: atoi's result is undefined for a number beyond an int,
// and T + 10 would overflow near its top. A negative number gives 0.
int ReadHoldSeconds(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  // Only a minus makes the result 0; a plus is skipped. Digits stop at the first other character,
  // so "  45s" gives 45.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int hold = 0;
  // Capping at each digit keeps hold * 10 within an int: the value before a step is at most
  // kMaxPollHoldSeconds (86400), so at most 864009 is ever formed.
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    hold = std::min(hold * 10 + (text[pos] - '0'), kMaxPollHoldSeconds);
  return negative ? 0 : hold;
}

}  // namespace

bool ReadInteger(const std::string& text, int* value) {
  // digits is the index where the digits must start, 1 past a leading minus; an empty text or a
  // lone "-" leaves nothing to read and fails.
  const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (digits == text.size()) return false;
  if (!std::all_of(text.begin() + digits, text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  errno = 0;
  // strtoll runs only after the digit check, so spaces, a plus sign and trailing text are
  // rejected. ERANGE, or a value outside int32, fails, and *value is then left untouched.
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

std::string HeaderValue(const std::map<std::string, std::string>& headers, const char* lowerName) {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

int __extractTimeoutHeader(std::map<std::string, std::string>& headers) {
  std::vector<std::string> entries;
  // A missing header gives an empty text, which has no entry containing '=', so the result is 0.
  Brantel::split(entries, HeaderValue(headers, kTimeoutHeader), ",");
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    // The entry name is trimmed and upper-cased before comparing, so " to =45" matches; only the
    // first matching entry is read.
    if (Upper(Trim(entry.substr(0, equals))) != kTimeoutEntry) continue;
    const int hold = ReadHoldSeconds(entry.substr(equals + 1));
    // Example: TO=45 gives 55; TO=30, or a value without leading digits, gives 0, which the
    // polling session treats as no change.
    return hold > 30 ? hold + 10 : 0;
  }
  return 0;
}

std::string buildXKavoAccessToken(const std::string& text) {
  std::vector<std::string> pieces;
  Brantel::split(pieces, text, ";");
  for (const std::string& piece : pieces) {
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(piece.substr(0, equals));
    if (key.empty()) continue;
    // Entries without '=' or with an empty key are skipped and the first "ka" wins, so " ka = abc
    // ;x=1" gives "abc".
    if (key == "ka") return Trim(piece.substr(equals + 1));
  }
  return std::string();
}

std::string __extractXFSHeader(Brantel::IHttpClient* client) {
  return client ? client->GetResponseHeader(kSessionHeader) : std::string();
}

}  // namespace thrift
}  // namespace kavo
