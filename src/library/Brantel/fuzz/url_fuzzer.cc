// libFuzzer target of the library's URL readers, given any text as a URL
// from a server would bring it (a redirect, a link in an answer):
//   - the HTTP client's own splitting (CHttpClient::ParseUrl), which decides
//     where a request goes and what its request line holds;
//   - the text helpers parseUrl, extract_http_param, encode_url and
//     percent_encode;
//   - the resource cache's splitting (resource_url), which names the stored
//     files and decides the white list, and the white list itself.
// Each is checked against what it promises, and the client and the cache
// against each other: a white-listed URL that the client accepts goes to a
// white-listed host. (The text helper parseUrl keeps its own older rules for
// ports and the host's end; no connection is made from what it gives.) The
// URL ends at the first zero byte, as a C string does.
#include <Brantel/HttpClient.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/StringUtility.h>

#include "resource/HttpResourceUrl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace ru = Brantel::resource_url;

[[noreturn]] void Broken(const char* what, const std::string& url) {
  std::fprintf(stderr, "url fuzz: %s (url of %zu bytes)\n", what, url.size());
  std::abort();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

bool HasUpper(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoders write upper-case digits only
}

// Undoes %XX (and, when asked, "+" for a space); false for a malformed escape.
bool Decode(const std::string& text, bool plusIsSpace, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return true;
}

// The content domains the cache white-lists by default.
const char* const kDomains[] = {"kavo.example", "kavo-cdn.example", "kavo-static.example"};

bool InsideDomains(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const char* domain : kDomains) {
    if (Brantel::resource_url::IsWithin(host, domain)) return true;
  }
  return false;
}

void CheckClientUrl(const std::string& url) {
  Brantel::HOST_INFO target;
  if (!Brantel::CHttpClient::ParseUrl(url.c_str(), target)) return;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) Broken("the client took a URL with a blank or control byte", url);
  }
  const std::string scheme = Lowered(url.substr(0, url.find(':')));
  if (scheme != "http" && scheme != "https") Broken("the client took another scheme", url);
  if (target.bSSL != (scheme == "https")) Broken("the client's TLS flag does not follow the scheme", url);
  if (target.strUrl != url) Broken("the client keeps another URL", url);
  if (target.nPort == 0) Broken("the client took port 0", url);
  const std::string& host = target.strHost;
  if (host.empty() || host.find_first_of("/?#:") != std::string::npos) Broken("the client's host is unusable", url);
  const std::string& path = target.strPath;
  if (path.empty() || path[0] != '/') Broken("the client's path does not start with a slash", url);
  if (path.find('#') != std::string::npos) Broken("the client sends a fragment", url);
  const std::string pathPart = path.substr(0, path.find('?'));
  if (pathPart.find("//") != std::string::npos || (pathPart.size() > 1 && pathPart.back() == '/')) {
    Broken("the client's path keeps an empty segment", url);
  }
  // The parts put together again name the same target.
  const std::string again = scheme + "://" + host + ":" + std::to_string(target.nPort) + path;
  Brantel::HOST_INFO second;
  if (!Brantel::CHttpClient::ParseUrl(again.c_str(), second) || second.strHost != host ||
      second.nPort != target.nPort || second.strPath != path || second.bSSL != target.bSSL) {
    Broken("the client's parts do not name the same target again", url);
  }

  // A white-listed URL that the client accepts goes to a white-listed host.
  Brantel::CHttpResourceCache cache;
  if (cache.IsWhiteListed(url.c_str()) && !InsideDomains(Lowered(host))) {
    Broken("a white-listed URL takes the client to another host", url);
  }
}

void CheckTextHelpers(const std::string& url) {
  std::string host = "unset";
  unsigned short port = 1;
  std::string path = "PRE";
  if (Brantel::parseUrl(url, host, port, path)) {
    const std::string scheme = Lowered(url.substr(0, url.find('/')));
    if (scheme != "http:" && scheme != "https:") Broken("parseUrl took another scheme", url);
    if (host.empty() || host.find('/') != std::string::npos) Broken("parseUrl gave no host", url);
    if (HasUpper(host)) Broken("parseUrl's host is not lower-cased", url);
    // The piece after the scheme names the host, and a port only after a
    // ':' that is not its first character.
    const std::size_t begin = url.find_first_not_of('/', url.find('/'));
    const std::string piece = url.substr(begin, url.find('/', begin) - begin);
    const std::size_t colon = piece.find(':');
    if ((colon == std::string::npos || colon == 0) && port != (scheme == "https:" ? 443 : 80)) {
      Broken("parseUrl gave no default port", url);
    }
    if (path.compare(0, 3, "PRE") != 0) Broken("parseUrl replaced the path it appends to", url);
    const std::string added = path.substr(3);
    if (!added.empty() && (added[0] != '/' || added.find("//") != std::string::npos)) {
      Broken("parseUrl appended a path with an empty segment", url);
    }
  } else if (host != "unset" || port != 1 || path != "PRE") {
    Broken("parseUrl refused a URL but set its outputs", url);
  }

  for (const char* name : {"a", "id", "URL"}) {
    const std::string value = Brantel::extract_http_param(url.c_str(), name);
    if (value.empty()) continue;
    const std::size_t query = url.find('?');
    if (query == std::string::npos) Broken("a parameter found without a query", url);
    if (value.find('&') != std::string::npos) Broken("a parameter's value holds a separator", url);
    if (url.find(value, query) == std::string::npos) Broken("a parameter's value is not in the query", url);
  }

  std::string decoded;
  const std::string encoded = Brantel::encode_url(url.c_str());
  for (char c : encoded) {
    const bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' ||
                      c == '+';
    if (!fine) Broken("encode_url left a byte that needs escaping", url);
  }
  if (!Decode(encoded, true, decoded) || decoded != url) Broken("encode_url does not decode to its text", url);
  const std::string path2 = Brantel::percent_encode(url, "/");
  for (char c : path2) {
    const bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (!fine) Broken("percent_encode left a byte that needs escaping", url);
  }
  if (!Decode(path2, false, decoded) || decoded != url) Broken("percent_encode does not decode to its text", url);
}

void CheckCacheUrl(const std::string& url) {
  const ru::URL_PARTS parts = ru::Split(url);
  const std::string canonical = ru::Canonical(url);
  if (canonical.size() != url.size() || Lowered(canonical) != Lowered(url)) {
    Broken("the canonical URL differs in more than letter case", url);
  }
  if (ru::Canonical(canonical) != canonical) Broken("the canonical URL is not canonical", url);
  if (parts.valid) {
    if (parts.scheme.empty() || parts.host.empty()) Broken("a valid split without scheme or host", url);
    if (HasUpper(parts.scheme) || HasUpper(parts.host)) Broken("the split's scheme or host not lower-cased", url);
    if (url.size() < parts.rest.size() ||
        url.compare(url.size() - parts.rest.size(), std::string::npos, parts.rest) != 0) {
      Broken("the split's rest is not the URL's end", url);
    }
    if (parts.rest.find_first_of("/?#") != 0 && !parts.rest.empty()) Broken("the split's rest starts elsewhere", url);
    // Only the scheme and the host change in the canonical URL: the rest,
    // the user and the port stay exactly.
    const ru::URL_PARTS again = ru::Split(canonical);
    if (!again.valid || again.scheme != parts.scheme || again.host != parts.host || again.port != parts.port ||
        again.userinfo != parts.userinfo || again.rest != parts.rest) {
      Broken("the canonical URL splits differently", url);
    }
    if (canonical.compare(canonical.size() - parts.rest.size(), std::string::npos, parts.rest) != 0) {
      Broken("the canonical URL changed the path", url);
    }
  } else if (!parts.host.empty()) {
    Broken("an invalid split with a host", url);
  }
  const std::string key = Brantel::CHttpResourceCache::BuildFileKey(url.c_str());
  if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string::npos) {
    Broken("the file key is not 32 hexadecimal digits", url);
  }
  if (Brantel::CHttpResourceCache::BuildFileKey(canonical.c_str()) != key) {
    Broken("a URL and its canonical form name different files", url);
  }

  // The host's labels put together are the host (a trailing dot aside).
  std::string host = parts.host;
  const std::vector<std::string> labels = ru::Labels(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) joined += (i > 0 ? "." : "") + labels[i];
  if (labels.empty() || joined != host) Broken("the labels do not make the host", url);

  // Only the host decides the white list: the same host with any user, port,
  // path or query decides alike.
  Brantel::CHttpResourceCache cache;
  const bool listed = cache.IsWhiteListed(url.c_str());
  if (listed && !(parts.valid && (parts.scheme == "http" || parts.scheme == "https"))) {
    Broken("a URL without an http host is white-listed", url);
  }
  if (listed && !InsideDomains(parts.host)) Broken("a white-listed host outside the content domains", url);
  if (parts.valid && parts.host.find_first_of(":@/?#") == std::string::npos) {
    // The same host alone (where it can be written alone again).
    const std::string bare = parts.scheme + "://" + parts.host + "/";
    if (cache.IsWhiteListed(bare.c_str()) != listed) Broken("more than the host decides the white list", url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string url = bytes.substr(0, bytes.find('\0'));
  CheckClientUrl(url);
  CheckTextHelpers(url);
  CheckCacheUrl(url);
  return 0;
}
