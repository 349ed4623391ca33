// URL encoding, query-parameter lookup and URL splitting.
#include <Brantel/StringUtility.h>

#include <cstdlib>
#include <cstring>

namespace Brantel {

namespace {

// Indexed by a half byte: byte 0x2F gives '2' and 'F', so '/' is written as "%2F".
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Uses plain ASCII ranges, so the result does not depend on the locale, and bytes above 0x7F never
// count as alphanumeric.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowered(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Compares ASCII only and checks the lengths first; b must be a terminated string. "Page" equals
// "page", but "pag" does not.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// Only letters and digits pass. A space becomes '+' (form encoding), and every other byte, '-',
// '.', '_' and '~' included, becomes %XX: "a b/c" gives "a+b%2Fc". Null gives an empty string.
std::string encode_url(const char* text) {
  if (text == nullptr) return std::string();
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (IsAsciiAlnum(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[c >> 4]);
      out.push_back(kUpperHexDigits[c & 0x0F]);
    }
  }
  return out;
}

// Unlike encode_url, a space becomes "%20" and the unreserved marks pass. Byte 0 is tested apart
// because strchr also finds the terminator of keep, which would let a NUL byte through unencoded.
std::string percent_encode(const std::string& text, const char* keep) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    const bool unreserved = IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c != 0 && keep != nullptr && std::strchr(keep, byte) != nullptr)) {
      out.push_back(byte);
    } else {
      out.push_back('%');
      out.push_back(kUpperHexDigits[c >> 4]);
      out.push_back(kUpperHexDigits[c & 0x0F]);
    }
  }
  return out;
}

std::wstring encode_url(const wchar_t* text) {
  if (text == nullptr) return std::wstring();
  // Goes through the multibyte form and back; the encoded text is ASCII.
  return mbs_to_wcs(encode_url(wcs_to_mbs(text).c_str()));
}

// Searches only the text after the first '?'. Names match without regard to case, the first match
// wins, pieces without '=' are skipped, and the value comes back as written, not decoded:
// "x?a=1&B=2" with name "b" gives "2".
std::string extract_http_param(const char* url, const char* name) {
  if (url == nullptr || name == nullptr) return std::string();
  const char* query = std::strchr(url, '?');
  if (query == nullptr || query[1] == '\0') return std::string();

  std::vector<std::string> pieces;
  split(pieces, query + 1, "&");
  for (const std::string& piece : pieces) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsIgnoringCase(piece.substr(0, eq), name)) return piece.substr(eq + 1);
  }
  return std::string();
}

// Only the scheme and the host are lower-cased: paths and queries are
// case-sensitive on most servers, so they go out as the caller wrote them.
bool parseUrl(const std::string& url, std::string& host, unsigned short& port,
              std::string& path) {
  // Each false return comes before any output is written.
  if (url.empty()) return false;

  std::vector<std::string> pieces;
  split(pieces, url, "/");
  if (pieces.empty()) return false;

  // The scheme is http or https itself, not any word that starts with
  // "http", and it starts the text.
  const std::string scheme = AsciiLowered(url.substr(0, url.find('/')));
  // Lower-casing lets "HTTP:" through; the text before the first '/' must be one of the two tokens
  // followed by ':'.
  if (scheme != std::string(kHttpToken) + ":" && scheme != std::string(kHttpsToken) + ":") return false;
  if (pieces.size() < 2) return false;

  const std::string hostPart = AsciiLowered(pieces[1]);
  const std::size_t colon = hostPart.find(':');
  // A part that starts with ':' is kept whole as the host.
  if (colon == std::string::npos || colon == 0) {
    host = hostPart;
    port = StartsWith(scheme, kHttpsToken) ? 443 : 80;
  } else {
    host = hostPart.substr(0, colon);
    // atoi stops at the first non-digit: "h:81x" gives port 81, and "h:" gives 0.
    port = static_cast<unsigned short>(std::atoi(hostPart.c_str() + colon + 1));
  }

  // path is appended to, not cleared, and gets a '/' before each remaining piece; a query stays
  // inside the last piece.
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    path += '/';
    path += pieces[i];
  }
  return true;
}

}  // namespace Brantel
