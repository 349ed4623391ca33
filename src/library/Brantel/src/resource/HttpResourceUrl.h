#pragma once
// Splitting of resource URLs for the cache: the scheme and the authority's
// parts, so that the white list looks at host labels only and file names
// differ for URLs that differ anywhere but in the letter case of the scheme
// and host. No state, no locks.
#include <string>
#include <vector>

namespace Brantel {
namespace resource_url {

struct URL_PARTS {
  std::string scheme;    // lower-cased; empty when the URL has no "://"
  std::string userinfo;  // as given, without the "@"
  std::string host;      // lower-cased, without brackets' content changes
  std::string port;      // digits as given, without ":"
  std::string rest;      // path, query and fragment, exactly as given
  bool valid = false;    // a scheme and a non-empty host were found
};

URL_PARTS Split(const std::string& url);

// The URL with only its scheme and host lower-cased.
std::string Canonical(const std::string& url);

// The host's labels ("a.b.c" gives a, b, c; a trailing dot is ignored).
std::vector<std::string> Labels(const std::string& host);

// True when host equals domain or ends with "." + domain.
bool IsWithin(const std::string& host, const std::string& domain);

}  // namespace resource_url
}  // namespace Brantel
