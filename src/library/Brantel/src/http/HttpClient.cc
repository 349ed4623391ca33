// The request side of the HTTP client: URL parsing, connection reuse, the
// request head with its headers and cookies, the query, the paced body, and
// closing. The response side is in HttpClientResponse.cc.
#include <Brantel/HttpClient.h>

#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/Brantel.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

#include "http/HttpHeaderRedaction.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Brantel {

namespace {

constexpr char kXFEHeader[] = "x-fe";
constexpr char kXFSHeader[] = "x-fs";
constexpr char kMultipartContentType[] = "multipart/form-data; boundary=------abc79YGY19-81CMY19-09YCW20--";
constexpr int kConnectionTimeoutMargin = 7;

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Work that only feeds the log is skipped while logging is off.
bool IsLoggingOn() { return g_bLogging.load(std::memory_order_relaxed); }

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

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
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      const std::string key = pair.substr(0, eq);
      if (key == "pw" || key == "pwd" || key == "password") pair = key + "=***";
    }
    out += pair;
    if (amp < query.size()) out += '&';
    pos = amp + 1;
  }
  return out;
}

}  // namespace

// ---- HOST_INFO and CTimeChecker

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

CTimeChecker::CTimeChecker() {}
CTimeChecker::~CTimeChecker() {}

std::string CTimeChecker::start() {
  m_tStart = boost::posix_time::microsec_clock::local_time();
  return boost::posix_time::to_simple_string(m_tStart.time_of_day());
}

std::string CTimeChecker::end() {
  m_tEnd = boost::posix_time::microsec_clock::local_time();
  return boost::posix_time::to_simple_string(m_tEnd.time_of_day());
}

std::string CTimeChecker::getElapsedTime() const {
  if (m_tStart.is_not_a_date_time() || m_tEnd.is_not_a_date_time()) return std::string();
  return boost::posix_time::to_simple_string(m_tEnd - m_tStart);
}

// ---- construction

CHttpClient::CHttpClient()
    : m_eHttpMethod(HTTP_METHOD_POST), m_pOutputStream(nullptr), m_nStatusCode(0), m_nHeadLength(0),
      m_nRequestLength(0), m_nContentLength(0), m_nSentSize(0), m_nQueuedSize(0), m_nReceivedSize(0),
      m_pListener(nullptr), m_nTimeout(45), m_nActivityCount(0), m_bCompleted(false), m_bReusable(false),
      m_eMode(HTTP_CLIENT_MODE_SYNC),
      m_spCompletion(MakeCompletionSignal()),
      m_bRequestClosed(false), m_bConnected(false), m_tConnectedTime(0), m_bCustomHeader(true),
      m_bCustomEncryption(false), m_eResponseState(ResponseState::kHead),
      m_eContentCoding(CHttpContentDecoder::kIdentity), m_bLogBody(false), m_nInterimHeads(0),
      m_bHasContentLength(false), m_bCompletionClaimed(false), m_bVerdict(false), m_bExchangeDone(false),
      m_spAlive(std::make_shared<std::atomic<bool>>(true)) {
  m_strRequestSummary.reserve(8192);
  m_strCookies.reserve(1024);
}

CHttpClient::~CHttpClient() { _DetachCommunicator(); }

void CHttpClient::_DetachCommunicator() {
  // Code that is inside a listener call on the connection's thread sees this
  // and returns without touching the client.
  m_spAlive->store(false);
  // No listener call may follow: claim the completion, then close.
  m_bCompletionClaimed = true;
  CHttpClient::Close(true);
  if (!m_strRequestSummary.empty()) {
    BRANTEL_LOG(3, "destructor,%s", m_strRequestSummary.c_str());
    m_strRequestSummary.clear();
  }
  std::shared_ptr<ICommunicator> communicator;
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    communicator.swap(m_spCommunicator);
  }
  if (!communicator) return;
  // The connection's thread is ended (or, inside an event, its socket is
  // closed): no further event may reach this object.
  communicator->SetCommunicatorEventHandler(nullptr);
  if (EventScope::IsInside(this)) {
    // Deleted from inside one of its own events (a listener that stops a
    // download): a communicator is never destroyed on its own I/O thread, so
    // another thread releases it once this event has ended.
    try {
      std::thread([communicator]() mutable { communicator.reset(); }).detach();
    } catch (const std::exception& e) {
      // No thread can be started now: the connection is left to the end of
      // the process rather than ended on its own thread.
      BRANTEL_LOG(9, "exception : %s", e.what());
      new std::shared_ptr<ICommunicator>(std::move(communicator));
    }
  }
}

// ---- event scopes

namespace {
thread_local const CHttpClient* t_eventClient = nullptr;
}  // namespace

CHttpClient::EventScope::EventScope(const CHttpClient* client) : previous_(t_eventClient) { t_eventClient = client; }

CHttpClient::EventScope::~EventScope() { t_eventClient = previous_; }

bool CHttpClient::EventScope::IsInside(const CHttpClient* client) { return t_eventClient == client; }

// ---- parameters

bool CHttpClient::AddParameter(const char* key, const char* value, HTTP_PARAM_TYPE type) {
  std::lock_guard<std::mutex> lock(m_mtBuilder);
  return m_parameterBuilder.AddParameter(key, value, type);
}

bool CHttpClient::AddParameter(const char* key, const wchar_t* value, HTTP_PARAM_TYPE type) {
  if (value == nullptr) return AddParameter(key, static_cast<const char*>(nullptr), type);
  const std::string utf8 = wcs_to_utf8(value);
  return AddParameter(key, utf8.c_str(), type);
}

bool CHttpClient::AddParameter(const char* key, long long value, HTTP_PARAM_TYPE type) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld", value);
  IHttpClient* self = this;
  return self->AddParameter(key, static_cast<const char*>(text), type);
}

bool CHttpClient::AddStreamParameter(const char* key, const char* data, int size) {
  std::lock_guard<std::mutex> lock(m_mtBuilder);
  return m_parameterBuilder.AddParameter(key, data, size);
}

bool CHttpClient::AddFileParameter(const char* path, unsigned long offset) {
  std::lock_guard<std::mutex> lock(m_mtBuilder);
  return m_parameterBuilder.AddParameter(path, offset);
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

// ---- request

bool CHttpClient::__createCommunicator() {
  std::shared_ptr<ICommunicator> old;
  std::lock_guard<std::mutex> lock(m_mtCommunicator);
  const COMMUNICATOR_TYPE wanted = m_target.bSSL ? COMMUNICATOR_TYPE_SSL : COMMUNICATOR_TYPE_TCP;
  if (m_spCommunicator && m_spCommunicator->GetCommunicatorType() == wanted) return true;
  ICommunicator* created = CCommunicatorFactory::CreateCommunicator(wanted);
  if (created == nullptr) {
    BRANTEL_LOG(5, "m_spCommunicator object fails in memory allocation, bSSL : %d", m_target.bSSL ? 1 : 0);
    return false;
  }
  old.swap(m_spCommunicator);  // released after the lock, on this thread
  m_spCommunicator.reset(created);
  return true;
}

void CHttpClient::__closeCommunicator() {
  std::shared_ptr<ICommunicator> communicator;
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    communicator = m_spCommunicator;
  }
  // Close waits for the connection's thread, which may be waiting for the
  // communicator lock in an event: never hold it here.
  if (communicator) communicator->Close();
  m_bReusable = false;
  m_bConnected = false;
  m_tConnectedTime = 0;
}

bool CHttpClient::Request(const char* url, HTTP_METHOD method) {
  // A request refused before its exchange starts takes its parameters with
  // it, as every ended exchange does: the next request on this client must
  // not carry them as well.
  const auto refuse = [this]() {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    m_parameterBuilder.Clear();
    return false;
  };
  if (url == nullptr) return refuse();
  const std::string previousHost = m_target.strHost;
  const unsigned short previousPort = m_target.nPort;
  const bool previousSSL = m_target.bSSL;

  if (!_ParseUrl(url)) {
    BRANTEL_LOG(5, "_ParseUrl Failed, %s, eMethod: %d", url, static_cast<int>(method));
    return refuse();
  }

  const bool sameTarget = strcasecmp(previousHost.c_str(), m_target.strHost.c_str()) == 0 &&
                          previousPort == m_target.nPort && previousSSL == m_target.bSSL;
  // Only a connection whose last exchange ended cleanly carries this one: after
  // an exchange that is still running or was cut short, the rest of its body
  // may still be coming in, or its request body may still be expected by the
  // server, and either would be taken as part of this exchange.
  if (!sameTarget || !m_bReusable) {
    __closeCommunicator();
    m_bCompleted = true;
  }

  if (!__createCommunicator()) return refuse();

  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    if (!m_parameterBuilder.IsValid()) {
      BRANTEL_LOG(5, "m_parameterBuilder.IsValid() Failed");
      m_parameterBuilder.Clear();
      return false;
    }
    m_parameterBuilder.Commit();
  }

  std::shared_ptr<ICommunicator> communicator;
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    communicator = m_spCommunicator;
  }
  communicator->SetCommunicatorEventHandler(this);
  communicator->SetTimeout(m_nTimeout + kConnectionTimeoutMargin);

  m_eHttpMethod = method;
  _Clear();
  // The timer and the request summary feed the log only.
  if (IsLoggingOn()) m_requestTimer.start();
  m_bRequestClosed = false;

  bool multipart;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    multipart = m_parameterBuilder.IsMultipart();
  }
  if (multipart) communicator->EnableBandwidthCheck(true);

  if (communicator->IsConnected()) {
    BRANTEL_LOG(5, "old conn : %s, %d", m_target.strUrl.c_str(), m_target.nPort);
    const std::shared_ptr<std::atomic<bool>> alive = m_spAlive;
    OnConnected(m_target.strHost.c_str(), m_target.nPort);
    // A head that cannot be built completes the exchange here, and an
    // asynchronous listener may have deleted the client in OnComplete.
    if (!alive->load()) return true;
  } else {
    {
      std::lock_guard<std::mutex> lock(m_mtSession);
      m_strSavedSession.clear();
    }
    BRANTEL_LOG(5, "new conn : %s, %d", m_target.strUrl.c_str(), m_target.nPort);
    const std::string host = m_target.strHost.substr(0, m_target.strHost.find(':'));
    // The connected time is stamped before the connection starts: its thread
    // may report the end (OnClose clears the stamp) before Connect has even
    // returned here. An earlier connection that ended by itself may still be
    // finishing its last event on its own thread; Close waits for it, so that
    // its end cannot clear the new stamp either.
    communicator->Close();
    m_tConnectedTime = std::time(nullptr);
    if (!communicator->Connect(host.c_str(), m_target.nPort)) {
      m_tConnectedTime = 0;
      BRANTEL_LOG(5, "spCommunicator->Connect Failed, host : %s, port : %d, url %s", host.c_str(), m_target.nPort,
                  m_target.strUrl.c_str());
      // Nothing will follow: this request never reaches the listener.
      m_bCompletionClaimed = true;
      m_bCompleted = true;
      m_bRequestClosed = true;
      return false;
    }
  }

  if (m_eMode == HTTP_CLIENT_MODE_SYNC) {
    // A head that could not be built has already completed the exchange on
    // this thread; its verdict is the result.
    if (m_bRequestClosed) {
      while (!m_bExchangeDone.load()) _SleepUntilSignal();
      return m_bVerdict;
    }
    return StandbyUntilCompletion();
  }
  return true;
}

void CHttpClient::_Clear() {
  BRANTEL_LOG(3, "http client clear");
  m_bExchangeDone = false;
  m_headParser.Reset();
  m_chunkedDecoder.Reset();
  m_strChunkPiece.clear();
  m_eContentCoding = CHttpContentDecoder::kIdentity;
  m_pContentDecoder.reset();
  m_bLogBody = false;
  m_eResponseState = ResponseState::kHead;
  m_nInterimHeads = 0;
  m_bHasContentLength = false;
  m_nActivityCount = 0;
  m_bCompleted = false;
  m_bReusable = false;
  m_bCompletionClaimed = false;
  m_bVerdict = false;
  m_nHeadLength = 0;
  m_nStatusCode = 0;
  m_nSentSize = 0;
  m_nQueuedSize = 0;
  m_nReceivedSize = 0;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    m_parameterBuilder.ResetStream();
  }
  {
    const std::shared_ptr<ICommunicator> communicator = _Communicator();
    std::lock_guard<std::mutex> lock(m_mtError);
    m_errorInfo = ERROR_INFO();
    ERROR_INFO cleared;
    if (communicator) communicator->SetErrorInfo(cleared);
  }
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_mapResponseHeaders.clear();
}

void CHttpClient::OnConnected(const char* host, unsigned short port) {
  std::shared_ptr<ICommunicator> communicator;
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    communicator = m_spCommunicator;
  }
  if (!communicator || m_bRequestClosed) return;
  const EventScope scope(this);
  m_bConnected = true;
  m_strRequestSummary.clear();
  ++m_nActivityCount;

  CStreamBuffer head;
  const bool built = _BuildRequestHeaders(head);
  if (!built || head.GetStoredSize() <= 5) {
    const std::string text = bin_to_char(head.GetBuffer(), head.GetStoredSize());
    BRANTEL_LOG(5, "error, _BuildRequestHeaders failed, size:%d, header:%s", head.GetStoredSize(), text.c_str());
    OnComplete(false);
    return;
  }
  // Counted before it is handed over: written on this thread, the head may be
  // answered, and the exchange completed on the connection's thread, before
  // the send returns here. A send that fails fails the exchange anyway.
  m_nQueuedSize += head.GetStoredSize();
  // A synchronous request that sends nothing after its head, and whose send
  // progress nobody listens to, lets a kept-alive connection write the head
  // on this thread with the send event coming later, rather than wake the
  // connection's thread to write it.
  bool sent;
  if (m_eMode == HTTP_CLIENT_MODE_SYNC && m_pListener == nullptr && !_MethodSendsBody()) {
    if (auto* plain = dynamic_cast<CAsioCommunicator*>(communicator.get()))
      sent = plain->SendWithLateEvent(head);
    else if (auto* secure = dynamic_cast<CSSLCommunicator*>(communicator.get()))
      sent = secure->SendWithLateEvent(head);
    else
      sent = communicator->Send(head);
  } else {
    sent = communicator->Send(head);
  }
  if (!sent) {
    // The connection went away between the reuse check and now.
    {
      std::lock_guard<std::mutex> lock(m_mtError);
      m_errorInfo.nErrorCode = E_SND_FAIL;
    }
    OnComplete(false);
  }
}

// The methods whose body pieces follow the head, each sent from the send
// event of the one before.
bool CHttpClient::_MethodSendsBody() const {
  return m_eHttpMethod == HTTP_METHOD_POST || m_eHttpMethod == HTTP_METHOD_HEAD || m_eHttpMethod == HTTP_METHOD_PUT;
}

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
    while (m_parameterBuilder.Read(form)) {
    }
    query.assign(form.GetBuffer() != nullptr ? form.GetBuffer() : "", static_cast<std::size_t>(form.GetStoredSize()));
  }
  if (!query.empty()) {
    const char* joint = path.find('?') == std::string::npos ? "?" : "&";
    path += joint + query;
    if (logPath != nullptr) *logPath += joint + MaskSecrets(query);
  }
  return path;
}

bool CHttpClient::_BuildRequestHeaders(CStreamBuffer& out) {
  char hostValue[1024];
  if (m_target.nPort == 80 || m_target.strHost.find(':') != std::string::npos) {
    std::snprintf(hostValue, sizeof(hostValue), "%s", m_target.strHost.c_str());
  } else {
    std::snprintf(hostValue, sizeof(hostValue), "%s:%d", m_target.strHost.c_str(), m_target.nPort);
  }

  long long contentLength = 0;
  HTTP_TRANSFER_TYPE transferType;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    if (m_eHttpMethod != HTTP_METHOD_GET && m_eHttpMethod != HTTP_METHOD_DELETE) {
      contentLength = m_parameterBuilder.MeasureContentLength();
    }
    transferType = m_parameterBuilder.GetTransferType();
  }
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
    if (contentLength == 0 && it != m_mapRequestHeaders.end() && it->second == kContentTypeThrift) {
      BRANTEL_LOG(9, "error thrift content is empty.");
      return false;
    }
  }

  bool reduced = false;
  const std::string saved = GetSavedSession();
  if (!saved.empty()) {
    if (_IsKeepAlive()) {
      const std::string command = GetRequestHeader(kXKavoCommand);
      const std::string encryption = GetRequestHeader(kXFEHeader);
      const std::string transfer = GetRequestHeader(kHttpTransferEncoding);
      {
        std::lock_guard<std::mutex> lock(m_mtHeader);
        m_mapRequestHeaders.clear();
      }
      if (!command.empty()) AddRequestHeader(kXKavoCommand, command.c_str(), true);
      if (!encryption.empty() && m_bCustomEncryption) AddRequestHeader(kXFEHeader, encryption.c_str(), true);
      if (!transfer.empty() && m_bCustomEncryption) AddRequestHeader(kHttpTransferEncoding, transfer.c_str(), true);
      AddRequestHeader(kXFSHeader, saved.c_str(), true);
      reduced = true;
    } else {
      std::lock_guard<std::mutex> lock(m_mtSession);
      m_strSavedSession.clear();
    }
  }

  if (!reduced) {
    RemoveRequestHeader(kXFSHeader);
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
      if (m_mapRequestHeaders.emplace(kHttpContentType, type).second) m_strOwnContentType = type;
    }
  }
  char lengthText[32];
  std::snprintf(lengthText, sizeof(lengthText), "%lld", contentLength);
  AddRequestHeader(kHttpContentLength, lengthText, true);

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

  std::map<std::string, std::string> headers;
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    headers = m_mapRequestHeaders;
  }
  for (const auto& entry : headers) {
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
  if (head.size() > kHttpMaxRequestHeadBytes) {
    BRANTEL_LOG(5, "request head too large, size : %d", static_cast<int>(head.size()));
    return false;
  }
  if (!out.Append(head.data(), static_cast<int>(head.size()))) {
    BRANTEL_LOG(5, "sbOutput.Write failed, size : %d", static_cast<int>(head.size()));
    return false;
  }
  m_nHeadLength = static_cast<unsigned int>(head.size());
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_mapResponseHeaders.clear();
  return true;
}

void CHttpClient::__selectBufferSize(int uploadRate) {
  if (uploadRate <= 0) return;
  unsigned int size = 65536;
  if (uploadRate < 128) size = 4096;
  else if (uploadRate < 256) size = 8192;
  else if (uploadRate < 1024) size = 16384;
  else if (uploadRate < 2048) size = 32768;
  m_parameterBuilder.SetPieceSize(size);
}

void CHttpClient::OnSent(int size) {
  std::shared_ptr<ICommunicator> communicator;
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    communicator = m_spCommunicator;
  }
  if (!communicator || m_bRequestClosed) return;
  const EventScope scope(this);
  ++m_nActivityCount;
  m_nSentSize += size;
  const long long total = static_cast<long long>(m_nHeadLength) + m_nRequestLength;
  if (IHttpClientEvent* listener = m_pListener) {
    const std::shared_ptr<std::atomic<bool>> alive = m_spAlive;
    listener->OnSendProgress(this, total, m_nSentSize);
    if (!alive->load()) return;  // the listener deleted the client
  }

  bool readFailed = false;
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    BRANTEL_LOG(2, "m_eHttpMethod : %d, m_parameterBuilder.IsReadable() : %d", static_cast<int>(m_eHttpMethod),
                m_parameterBuilder.IsReadable() ? 1 : 0);
    if (_MethodSendsBody() && m_parameterBuilder.IsReadable()) {
      int upload = 0, download = 0;
      if (communicator->GetBandwidthInfo(upload, download)) __selectBufferSize(upload);
      CStreamBuffer piece;
      if (m_parameterBuilder.Read(piece)) {
        if (piece.GetStoredSize() > 0) {
          m_nQueuedSize += piece.GetStoredSize();
          communicator->Send(piece);
        }
      } else if (m_parameterBuilder.GetTransferType() != HTTP_TRANSFER_FORM) {
        readFailed = true;
      }
    }
  }
  if (readFailed) {
    BRANTEL_LOG(9, "m_parameterBuilder->Read failed");
    _SetCurrentErrorCode(E_READ_ERROR);
    OnComplete(false);
    return;
  }
  BRANTEL_LOG(2, "total size : %lld, sent size: %lld", total, static_cast<long long>(m_nSentSize));
}

// ---- request headers and cookies

void CHttpClient::AddRequestHeader(const char* name, const char* value, bool overwrite) {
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
  if (*value == '\0') {
    m_mapRequestHeaders.erase(name);
    return;
  }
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

std::string CHttpClient::GetRequestHeader(const char* name) const {
  if (name == nullptr || *name == '\0') {
    BRANTEL_LOG(5, "invalid parameter, pszName : %d", static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
    return std::string();
  }
  std::lock_guard<std::mutex> lock(m_mtHeader);
  auto it = m_mapRequestHeaders.find(name);
  return it == m_mapRequestHeaders.end() ? std::string() : it->second;
}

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
  for (const auto& entry : m_mapCookies) m_strCookies += entry.first + "=" + entry.second + ";";
}

std::string CHttpClient::GetCookies() {
  std::lock_guard<std::mutex> lock(m_mtCookies);
  return m_strCookies;
}

// ---- keep-alive and closing

bool CHttpClient::_IsKeepAlive() const {
  if (!IsConnected()) return false;
  std::lock_guard<std::mutex> lock(m_mtHeader);
  if (!m_mapResponseHeaders.empty()) {
    auto it = m_mapResponseHeaders.find("connection");
    return it != m_mapResponseHeaders.end() && EqualsNoCase(it->second, kHttpKeepAlive);
  }
  auto it = m_mapRequestHeaders.find(kHttpConnection);
  return it != m_mapRequestHeaders.end() && EqualsNoCase(it->second, kHttpKeepAlive);
}

bool CHttpClient::Close(bool force) {
  // The caller's own Close ends the exchange: no listener call follows. An
  // exchange that has not completed takes its connection with it, kept alive
  // or not: its late reply must reach neither the output stream (which the
  // caller may point elsewhere at once) nor the next request.
  m_bCompletionClaimed = true;
  _CloseImpl(force || !m_bCompleted, true);
  return true;
}

bool CHttpClient::_MayKeepConnection() const { return m_bReusable && _IsKeepAlive(); }

void CHttpClient::_CloseImpl(bool force, bool wakeWaiter) {
  if (force || !_MayKeepConnection()) {
    __closeCommunicator();
    m_bCompleted = true;
    std::lock_guard<std::mutex> lock(m_mtSession);
    m_strSavedSession.clear();
  }
  if (wakeWaiter && m_eMode == HTTP_CLIENT_MODE_SYNC) _SignalWaiter();
  m_bRequestClosed = true;
  std::lock_guard<std::mutex> lock(m_mtBuilder);
  m_parameterBuilder.Clear();
}

// ---- simple accessors

void CHttpClient::SetTimeout(int seconds) { m_nTimeout = seconds; }

void CHttpClient::SetOutputStream(std::streambuf* stream) {
  std::lock_guard<std::mutex> lock(m_mtOutput);
  m_pOutputStream = stream;
}

std::streambuf* CHttpClient::GetOutputStream() {
  std::lock_guard<std::mutex> lock(m_mtOutput);
  return m_pOutputStream;
}

void CHttpClient::SetEventHandler(IHttpClientEvent* handler) { m_pListener = handler; }
void CHttpClient::SetRequestType(HTTP_METHOD method) { m_eHttpMethod = method; }
std::string CHttpClient::GetUrl() const { return m_target.strUrl; }
void CHttpClient::SetClientMode(HTTP_CLIENT_MODE mode) { m_eMode = mode; }
bool CHttpClient::IsConnected() const { return m_bConnected; }
bool CHttpClient::IsCompleted() const { return m_bCompleted; }
void CHttpClient::SetUserData(CDataSet& data) { m_userData = data; }
CDataSet& CHttpClient::GetUserData() { return m_userData; }
time_t CHttpClient::GetConnectedTime() { return m_tConnectedTime; }
void CHttpClient::EnableCustomHeader(bool enable) { m_bCustomHeader = enable; }
bool CHttpClient::IsCustomEncryptionEnabled() const { return m_bCustomEncryption; }

void CHttpClient::EnableCustomEncryption(bool enable) {
  m_bCustomEncryption = enable;
  if (!enable) {
    IHttpClient* self = this;
    self->Close(false);
  }
}

std::string CHttpClient::GetSavedSession() const {
  std::lock_guard<std::mutex> lock(m_mtSession);
  return m_strSavedSession;
}

}  // namespace Brantel
