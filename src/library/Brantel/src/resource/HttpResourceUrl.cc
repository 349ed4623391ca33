/*
 * Splits and rebuilds resource URLs with plain string searches. Split breaks a URL into scheme,
 * userinfo, host, port and the rest, lower-casing the scheme and host. Canonical rebuilds the URL
 * with only those two lower-cased, finding the host the same way Split does. Labels and IsWithin
 * compare hosts label by label. The functions share no state.
 */
#include "resource/HttpResourceUrl.h"

#include <cctype>

namespace Brantel {
namespace resource_url {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

URL_PARTS Split(const std::string& url) {
  URL_PARTS parts;
  const std::size_t schemeEnd = url.find("://");
  // With no "://", or with one at the very start, the URL stays invalid and is kept whole in rest.
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    parts.rest = url;
    return parts;
  }
  parts.scheme = Lower(url.substr(0, schemeEnd));
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  parts.rest = url.substr(authorityEnd);

  // The last '@' is taken, so "u@v@h" gives userinfo "u@v" and host "h".
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
  // A port follows the last ":" unless that ":" is inside an IPv6 literal.
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // For "[::1]:80" the last colon (6) lies after the bracket (4), so the port is "80". For "[::1]"
  // the last colon lies before the bracket, so there is no port.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    parts.port = authority.substr(colon + 1);
    authority.erase(colon);
  }
  parts.host = Lower(authority);
  parts.valid = !parts.host.empty();
  return parts;
}

std::string Canonical(const std::string& url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return url;
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::size_t hostStart = authorityStart;
  for (std::size_t i = authorityStart; i < authorityEnd; ++i) {
    if (url[i] == '@') hostStart = i + 1;
  }
  std::size_t hostEnd = authorityEnd;
  // The walk stops at ']' so that the colons of an IPv6 literal stay in the host.
  for (std::size_t i = authorityEnd; i > hostStart; --i) {
    if (url[i - 1] == ']') break;
    if (url[i - 1] == ':') {
      hostEnd = i - 1;
      break;
    }
  }
  return Lower(url.substr(0, schemeEnd)) + url.substr(schemeEnd, hostStart - schemeEnd) +
         Lower(url.substr(hostStart, hostEnd - hostStart)) + url.substr(hostEnd);
}

std::vector<std::string> Labels(const std::string& host) {
  std::vector<std::string> labels;
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::size_t start = 0;
  // Using <= means an empty name still gives one empty label, and "a..b" gives an empty middle
  // label.
  while (start <= name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    labels.push_back(name.substr(start, end - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels;
}

bool IsWithin(const std::string& host, const std::string& domain) {
  if (domain.empty() || host.size() < domain.size()) return false;
  if (host == domain) return true;
  // The dot needs at least one character before it: "x.a.b" lies within "a.b", but ".a.b" does not
  // (4 is not more than 3+1).
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace resource_url
}  // namespace Brantel
