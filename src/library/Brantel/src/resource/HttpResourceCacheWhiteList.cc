// The resource cache's white list: the hosts whose resources may be cached.
#include <Brantel/HttpResourceCache.h>

#include <Brantel/StringUtility.h>

#include "resource/HttpResourceUrl.h"

#include <cctype>
#include <string>

namespace Brantel {

namespace {

// Keywords that white-list a host inside the service's domains when they
// are one of its labels.
const char* const kWhiteList_Keyword[] = {"os", "obs", "dl"};
// The deployment's content domains (AddWhiteListHost adds more).
const char* const kWhiteList_Host[] = {"kavo.example", "kavo-cdn.example", "kavo-static.example"};

}  // namespace

// ---- white list

void CHttpResourceCache::AddWhiteListHost(const char* host) {
  if (host == nullptr || *host == '\0') return;
  std::string name(host);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m_vtWhiteListHosts.push_back(name);
}

bool CHttpResourceCache::IsWhiteListed(const char* url) const {
  if (url == nullptr) return false;
  const resource_url::URL_PARTS parts = resource_url::Split(url);
  if (!parts.valid || (parts.scheme != kHttpToken && parts.scheme != kHttpsToken)) return false;
  std::string host = parts.host;
  if (!host.empty() && host.back() == '.') host.pop_back();

  bool keyword = false;
  for (const std::string& label : resource_url::Labels(host)) {
    for (const char* word : kWhiteList_Keyword) keyword = keyword || label == word;
  }
  auto matches = [&](const std::string& domain) {
    return host == domain || (keyword && resource_url::IsWithin(host, domain));
  };
  for (const char* domain : kWhiteList_Host) {
    if (matches(domain)) return true;
  }
  for (const std::string& domain : m_vtWhiteListHosts) {
    if (matches(domain)) return true;
  }
  return false;
}
}  // namespace Brantel
