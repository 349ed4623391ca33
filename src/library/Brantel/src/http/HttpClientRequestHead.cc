// The request head of the HTTP client: the request line with its query, the
// headers the client adds and those the caller set, and the cookies.
#include <Brantel/HttpClient.h>

#include <Brantel/Brantel.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

#include "http/HttpClientSupport.h"
#include "http/HttpHeaderRedaction.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Brantel {

namespace {

constexpr char kXFEHeader[] = "x-fe";
constexpr char kXFSHeader[] = "x-fs";
constexpr char kMultipartContentType[] = "multipart/form-data; boundary=------abc79YGY19-81CMY19-09YCW20--";

// A CR or LF inside a header would end its line early and start another, so text holding either
// one is refused.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Header names on the wire are compared without regard to case.
bool IsHeaderName(const std::string& name, const char* wanted) {
  const std::size_t length = std::strlen(wanted);
  if (name.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
      return false;
  }
  return true;
}

// Trims the whitespace characters listed below from both ends; text made only of them gives an
// empty string, and "  a=b \t" gives "a=b".
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const std::size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  const std::size_t e = text.find_last_not_of(blanks);
  return text.substr(b, e - b + 1);
}

// The query with the values of password keys replaced, for the logs.
std::string MaskSecrets(const std::string& query) {
  std::string out;
  std::size_t pos = 0;
  // Using <= lets the last pair, after the final '&', be read. For example, "a=1&pw=x" gives
  // "a=1&", then "pw=***" with no '&' after it, and then pos becomes 9, which ends the loop. An
  // empty query gives an empty result.
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      const std::string key = pair.substr(0, eq);
      // Keys are matched exactly and with case, so "PW=x" stays as it is.
      if (key == "pw" || key == "pwd" || key == "password") pair = key + "=***";
    }
    out += pair;
    if (amp < query.size()) out += '&';
    pos = amp + 1;
  }
  return out;
}

}  // namespace

using http_client::IsLoggingOn;

// Any other method value goes out as GET.
const char* CHttpClient::_GetMethod() const {
  switch (m_eHttpMethod) {
    case HTTP_METHOD_POST:
      return "POST";
    case HTTP_METHOD_HEAD:
      return "HEAD";
    case HTTP_METHOD_PUT:
      return "PUT";
    case HTTP_METHOD_DELETE:
      return "DELETE";
    default:
      return "GET";
  }
}

// Only GET and DELETE with form transfer get the parameters as a query. Other methods send them as
// a body, which is measured in _BuildRequestHeaders.
std::string CHttpClient::__BuildRequstPath(std::string* logPath) {
  std::string path;
  path.reserve(4096);
  path = m_target.strPath;
  if (logPath != nullptr) *logPath = path;
  if (m_eHttpMethod != HTTP_METHOD_GET && m_eHttpMethod != HTTP_METHOD_DELETE) return path;
  std::string query;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    if (m_parameterBuilder.GetTransferType() != HTTP_TRANSFER_FORM) return path;
    CStreamBuffer form;
    // Reads the builder until it has nothing left, so the whole form ends up in one buffer.
    while (m_parameterBuilder.Read(form)) {
    }
    query.assign(form.GetBuffer() != nullptr ? form.GetBuffer() : "", static_cast<std::size_t>(form.GetStoredSize()));
  }
  if (!query.empty()) {
    // A path that already has a query gets '&'. For example, "/a?x=1" with "b=2" gives
    // "/a?x=1&b=2". The logged copy gets the same joint but with the secrets masked.
    const char* joint = path.find('?') == std::string::npos ? "?" : "&";
    path += joint + query;
    if (logPath != nullptr) *logPath += joint + MaskSecrets(query);
  }
  return path;
}

bool CHttpClient::_BuildRequestHeaders(CStreamBuffer& out) {
  char hostValue[1024];
  // Port 80, or a host that already holds a ':', gives the host alone. Otherwise the port is
  // added, so "example.com" on 8080 gives "example.com:8080". snprintf cuts values longer than
  // 1023 bytes.
  if (m_target.nPort == 80 || m_target.strHost.find(':') != std::string::npos) {
    std::snprintf(hostValue, sizeof(hostValue), "%s", m_target.strHost.c_str());
  } else {
    std::snprintf(hostValue, sizeof(hostValue), "%s:%d", m_target.strHost.c_str(), m_target.nPort);
  }

  long long contentLength = 0;
  HTTP_TRANSFER_TYPE transferType;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    // GET and DELETE carry no body, so their length stays 0.
    if (m_eHttpMethod != HTTP_METHOD_GET && m_eHttpMethod != HTTP_METHOD_DELETE) {
      contentLength = m_parameterBuilder.MeasureContentLength();
    }
    transferType = m_parameterBuilder.GetTransferType();
  }
  // OnComplete compares this length and m_nHeadLength with the bytes queued to decide whether the
  // request went out whole.
  m_nRequestLength = contentLength;

  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    // The type that the client chose for the previous request's body went
    // with that body; a type the caller set stays.
    auto it = m_mapRequestHeaders.find(kHttpContentType);
    if (!m_strOwnContentType.empty() && it != m_mapRequestHeaders.end() && it->second == m_strOwnContentType) {
      m_mapRequestHeaders.erase(it);
      it = m_mapRequestHeaders.end();
    }
    m_strOwnContentType.clear();
    // An empty body with the thrift content type is refused before any head is built.
    if (contentLength == 0 && it != m_mapRequestHeaders.end() && it->second == kContentTypeThrift) {
      BRANTEL_LOG(9, "error thrift content is empty.");
      return false;
    }
  }

  bool reduced = false;
  // The saved session comes from the x-fs header of the last response, read in _ApplyHead.
  const std::string saved = GetSavedSession();
  if (!saved.empty()) {
    if (_IsKeepAlive()) {
      const std::string command = GetRequestHeader(kXKavoCommand);
      const std::string encryption = GetRequestHeader(kXFEHeader);
      const std::string transfer = GetRequestHeader(kHttpTransferEncoding);
      {
        std::lock_guard<std::mutex> lock(m_mtHeader);
        // On a kept connection with a saved session, every other header is dropped, including the
        // caller's own and the cookies. Only the command, x-fe and Transfer-Encoding (the last two
        // only with custom encryption), the session and Host are put back.
        m_mapRequestHeaders.clear();
      }
      if (!command.empty()) AddRequestHeader(kXKavoCommand, command.c_str(), true);
      if (!encryption.empty() && m_bCustomEncryption) AddRequestHeader(kXFEHeader, encryption.c_str(), true);
      if (!transfer.empty() && m_bCustomEncryption) AddRequestHeader(kHttpTransferEncoding, transfer.c_str(), true);
      AddRequestHeader(kXFSHeader, saved.c_str(), true);
      // HTTP/1.1 wants the host in every request: servers and proxies in
      // front of the gateway refuse one without it.
      AddRequestHeader(kHttpHost, hostValue, true);
      reduced = true;
    } else {
      // Without keep-alive the session cannot be reused, so it is forgotten.
      std::lock_guard<std::mutex> lock(m_mtSession);
      m_strSavedSession.clear();
    }
  }

  if (!reduced) {
    RemoveRequestHeader(kXFSHeader);
    // These defaults do not overwrite, so a value the caller set stays. Host, the cookies and the
    // global custom headers do overwrite.
    AddRequestHeader(kHttpUserAgent, kDefaultAgentName, false);
    AddRequestHeader(kHttpConnection, kHttpClose, false);
    AddRequestHeader(kHttpAcceptEncoding, kHttpGzipDeflate, false);
    AddRequestHeader(kHttpHost, hostValue, true);
    const std::string cookies = GetCookies();
    if (!cookies.empty()) AddRequestHeader(kHttpCookie, cookies.c_str(), true);
    if (m_bCustomHeader) {
      for (const auto& entry : g_httpCustomHeader) {
        if (entry.first.empty() || entry.second.empty()) continue;
        AddRequestHeader(entry.first.c_str(), entry.second.c_str(), true);
      }
    }
    if (contentLength > 0) {
      const char* type = kContentTypeFormData;
      if (transferType == HTTP_TRANSFER_MULTIPART) type = kMultipartContentType;
      else if (transferType == HTTP_TRANSFER_OCTET_STREAM) type = kContentTypeOctetStream;
      std::lock_guard<std::mutex> lock(m_mtHeader);
      // The type is added only when none is set; emplace reports that it inserted it, and only
      // then is the type remembered as the client's own so the next request removes it.
      if (m_mapRequestHeaders.emplace(kHttpContentType, type).second) m_strOwnContentType = type;
    }
  }
  // A body the caller framed itself says where it ends: a head that says
  // Transfer-Encoding carries no Content-Length beside it. HTTP/1.1 forbids
  // the pair (a server and a proxy in front of it could read the body's end
  // differently), proxies refuse it, and a conforming server ignores the
  // length anyway. The length measured stays the request's for the send
  // progress and the clean-exchange rule.
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    bool framed = false;
    // The map is keyed with case, so here names are compared without it to catch "content-length"
    // or "TRANSFER-ENCODING" however the caller spelled them.
    for (auto it = m_mapRequestHeaders.begin(); it != m_mapRequestHeaders.end();) {
      if (IsHeaderName(it->first, kHttpTransferEncoding) && !it->second.empty()) framed = true;
      // The length is the client's own: a caller's, in any spelling, goes.
      if (IsHeaderName(it->first, kHttpContentLength)) {
        it = m_mapRequestHeaders.erase(it);
      } else {
        ++it;
      }
    }
    // Unframed requests always carry a length, "0" for GET and DELETE.
    if (!framed) {
      char lengthText[32];
      std::snprintf(lengthText, sizeof(lengthText), "%lld", contentLength);
      m_mapRequestHeaders[kHttpContentLength] = lengthText;
    }
  }

  const bool logging = IsLoggingOn();
  std::string logPath;
  const std::string path = __BuildRequstPath(logging ? &logPath : nullptr);
  std::string head;
  head.reserve(4096);
  head.append(_GetMethod()).append(" ").append(path).append(" HTTP/1.1\r\n");
  m_strRequestSummary.clear();
  if (logging) {
    m_strRequestSummary = "REQUEST HEADERS----------------\n";
    m_strRequestSummary.append(_GetMethod()).append(" ").append(logPath).append(" HTTP/1.1\r\n");
  }

  // The headers are copied so the head is built without holding m_mtHeader.
  std::map<std::string, std::string> headers;
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    headers = m_mapRequestHeaders;
  }
  for (const auto& entry : headers) {
    // Empty values are skipped. A line break anywhere fails the whole head, even though
    // AddRequestHeader also refuses them.
    if (entry.second.empty()) continue;
    if (HasLineBreak(entry.first) || HasLineBreak(entry.second)) {
      BRANTEL_LOG(5, "invalid header, name : %s", entry.first.c_str());
      return false;
    }
    // "X-Kavo-Command" names the request in the log and never goes out.
    if (entry.first != kXKavoCommand) head.append(entry.first).append(": ").append(entry.second).append("\r\n");
    if (logging) {
      m_strRequestSummary.append(entry.first)
          .append(": ")
          .append(LoggedHeaderValue(entry.first, entry.second))
          .append("\r\n");
    }
  }
  head += "\r\n";
  if (logging) m_strRequestSummary += "\r\n";
  // The limit is checked on the finished head, blank line included.
  if (head.size() > kHttpMaxRequestHeadBytes) {
    BRANTEL_LOG(5, "request head too large, size : %d", static_cast<int>(head.size()));
    return false;
  }
  if (!out.Append(head.data(), static_cast<int>(head.size()))) {
    BRANTEL_LOG(5, "sbOutput.Write failed, size : %d", static_cast<int>(head.size()));
    return false;
  }
  // Kept for the whole-request check in OnComplete.
  m_nHeadLength = static_cast<unsigned int>(head.size());
  std::lock_guard<std::mutex> lock(m_mtHeader);
  // Response headers are cleared only once the head was written, so the next response starts from
  // an empty map.
  m_mapResponseHeaders.clear();
  return true;
}

// ---- request headers and cookies

void CHttpClient::AddRequestHeader(const char* name, const char* value, bool overwrite) {
  // A null or empty name, or a null value, is logged and ignored.
  if (name == nullptr || *name == '\0' || value == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, pszName : %d, pszValue : %d",
                static_cast<int>(reinterpret_cast<std::uintptr_t>(name)),
                static_cast<int>(reinterpret_cast<std::uintptr_t>(value)));
    return;
  }
  if (std::strpbrk(name, "\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr) {
    BRANTEL_LOG(5, "invalid parameter, CR or LF in header : %s", name);
    return;
  }
  std::lock_guard<std::mutex> lock(m_mtHeader);
  // An empty value removes the header instead of setting it.
  if (*value == '\0') {
    m_mapRequestHeaders.erase(name);
    return;
  }
  // Names are exact keys here, so "Host" and "host" would be two entries; an existing one is
  // replaced only with overwrite.
  auto it = m_mapRequestHeaders.find(name);
  if (it == m_mapRequestHeaders.end()) {
    m_mapRequestHeaders.emplace(name, value);
  } else if (overwrite) {
    it->second = value;
  }
}

void CHttpClient::RemoveRequestHeader(const char* name) {
  if (name == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_mapRequestHeaders.erase(name);
}

// Looks the name up with case and gives an empty string when it is missing.
std::string CHttpClient::GetRequestHeader(const char* name) const {
  if (name == nullptr || *name == '\0') {
    BRANTEL_LOG(5, "invalid parameter, pszName : %d", static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
    return std::string();
  }
  std::lock_guard<std::mutex> lock(m_mtHeader);
  auto it = m_mapRequestHeaders.find(name);
  return it == m_mapRequestHeaders.end() ? std::string() : it->second;
}

// A null pointer changes nothing, and an empty string clears every cookie. Otherwise the new
// cookies are merged into the map, replacing any with the same name.
void CHttpClient::SetCookies(const char* cookies) {
  if (cookies == nullptr) return;
  std::lock_guard<std::mutex> lock(m_mtCookies);
  if (*cookies == '\0') {
    m_mapCookies.clear();
    m_strCookies.clear();
    return;
  }
  std::vector<std::string> pieces;
  split(pieces, cookies, ";");
  for (const std::string& piece : pieces) {
    const std::size_t eq = piece.find('=');
    // A piece without '=', or with '=' first, holds no cookie. Such a piece is logged only when it
    // is longer than one character.
    if (eq != std::string::npos && eq > 0) {
      const std::string name = Trim(piece.substr(0, eq));
      const std::string value = Trim(piece.substr(eq + 1));
      if (HasLineBreak(name) || HasLineBreak(value) || name.empty()) {
        BRANTEL_LOG(9, "incorrect cookie data : %s, size : %d", kRedactedHeaderValue, static_cast<int>(piece.size()));
        continue;
      }
      m_mapCookies[name] = value;
    } else if (piece.size() > 1) {
      BRANTEL_LOG(9, "incorrect cookie data : %s, size : %d", kRedactedHeaderValue, static_cast<int>(piece.size()));
    }
  }
  m_strCookies.clear();
  // The string is rebuilt in name order, each cookie ending with ';'. For example, "b=2; a=1"
  // gives "a=1;b=2;".
  for (const auto& entry : m_mapCookies) m_strCookies += entry.first + "=" + entry.second + ";";
}

// Returns a copy taken under the cookie lock.
std::string CHttpClient::GetCookies() {
  std::lock_guard<std::mutex> lock(m_mtCookies);
  return m_strCookies;
}

}  // namespace Brantel
