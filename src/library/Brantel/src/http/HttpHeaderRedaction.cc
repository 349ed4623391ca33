#include "http/HttpHeaderRedaction.h"

#include <strings.h>

namespace Brantel {

namespace {

// Headers whose whole name marks a secret: the gateway's session value and
// its wrapped session key.
constexpr const char* kSecretHeaderNames[] = {"x-fs", "x-fcs"};

// Words that mark a secret anywhere in a header's name: "X-Kavo-Access",
// "X-Kavo-Next-Access", "Authorization", "Proxy-Authorization", "Cookie",
// "Set-Cookie", "X-Kavo-ChannelToken" and any token or session header.
constexpr const char* kSecretHeaderWords[] = {"access", "auth", "cookie", "token", "session", "secret", "password"};

bool ContainsNoCase(const std::string& text, const char* word) {
  const std::size_t length = std::char_traits<char>::length(word);
  for (std::size_t i = 0; i + length <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, word, length) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsSecretHeader(const std::string& name) {
  for (const char* secret : kSecretHeaderNames) {
    if (strcasecmp(name.c_str(), secret) == 0) return true;
  }
  for (const char* word : kSecretHeaderWords) {
    if (ContainsNoCase(name, word)) return true;
  }
  return false;
}

std::string LoggedHeaderValue(const std::string& name, const std::string& value) {
  return IsSecretHeader(name) ? std::string(kRedactedHeaderValue) : value;
}

}  // namespace Brantel
