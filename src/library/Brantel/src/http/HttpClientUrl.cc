// The target of a request: its URL split into scheme, host, port and path.
#include <Brantel/HttpClient.h>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "http/HttpClientSupport.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace Brantel {

using http_client::ToLower;

// ---- HOST_INFO

HOST_INFO::HOST_INFO() : nPort(80), bSSL(false) {
  strUrl.reserve(1024);
  strHost.reserve(1024);
  strPath.reserve(1024);
}

void HOST_INFO::init_host() {
  strUrl.clear();
  strHost.clear();
  strPath.clear();
  nPort = 80;
  bSSL = false;
}

// ---- URL

bool CHttpClient::ParseUrl(const char* url, HOST_INFO& target) {
  if (url == nullptr || *url == '\0') return false;
  target.init_host();
  const std::string text(url);
  // Blanks and control characters would split or end the request line.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) {
      BRANTEL_LOG(5, "invalid parameter, pszUrl : %s", url);
      return false;
    }
  }
  const std::string lower = ToLower(text);
  const std::size_t colon = lower.find(':');
  const std::string scheme = colon == std::string::npos ? std::string() : lower.substr(0, colon);
  if (lower.compare(0, 4, kHttpToken) != 0 || (scheme != kHttpToken && scheme != kHttpsToken)) {
    BRANTEL_LOG(5, "invalid parameter, pszUrl : %s", url);
    return false;
  }
  std::size_t pos = colon + 1;
  while (pos < text.size() && text[pos] == '/') ++pos;
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", pos), text.size());
  const std::string authority = text.substr(pos, authorityEnd - pos);
  if (authority.empty()) {
    BRANTEL_LOG(5, "invalid parameter, vtTokens.size() : %d, %s", 1, url);
    return false;
  }
  // No user information: the client sends no credentials from a URL, and a
  // reader that judges the host after the "@" (the resource cache's white
  // list) must judge the host connected to.
  if (authority.find('@') != std::string::npos) {
    BRANTEL_LOG(5, "invalid parameter, pszUrl : %s", url);
    return false;
  }

  target.strUrl = text;
  target.bSSL = scheme == kHttpsToken;
  target.nPort = target.bSSL ? 443 : 80;

  const std::size_t portColon = authority.find(':');
  if (portColon == 0) {
    BRANTEL_LOG(5, "invalid parameter, pszUrl : %s", url);
    return false;
  }
  if (portColon != std::string::npos) {
    target.strHost = authority.substr(0, portColon);
    const std::string portText = authority.substr(portColon + 1);
    if (!portText.empty()) {
      unsigned long port = 0;
      bool good = portText.size() <= 5;
      for (char c : portText) {
        if (c < '0' || c > '9') good = false;
      }
      if (good) port = std::strtoul(portText.c_str(), nullptr, 10);
      if (!good || port == 0 || port > 65535) {
        BRANTEL_LOG(5, "invalid port, pszUrl : %s", url);
        return false;
      }
      target.nPort = static_cast<unsigned short>(port);
    }
  } else {
    target.strHost = authority;
  }

  // The path loses empty segments (doubled and trailing slashes); the query
  // goes on unchanged; a fragment is never sent.
  std::string rest = text.substr(authorityEnd);
  const std::size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.resize(hash);
  const std::size_t question = rest.find('?');
  const std::string pathPart = rest.substr(0, question);
  const std::string query = question == std::string::npos ? std::string() : rest.substr(question);
  std::vector<std::string> segments;
  split(segments, pathPart, "/");
  for (const std::string& segment : segments) target.strPath += "/" + segment;
  if (target.strPath.empty()) target.strPath = "/";
  target.strPath += query;
  return true;
}

bool CHttpClient::_ParseUrl(const char* url) { return ParseUrl(url, m_target); }

}  // namespace Brantel
