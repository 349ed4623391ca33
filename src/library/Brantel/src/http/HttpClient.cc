// The request side of the HTTP client: its set-up and parameters, connection
// reuse, starting the request, the paced body, and closing. The URL is parsed
// in HttpClientUrl.cc, the request head is built in HttpClientRequestHead.cc;
// the response side is in HttpClientResponse.cc.
#include <Brantel/HttpClient.h>

#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/Brantel.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

#include "http/HttpClientSupport.h"
#include "net/CommunicatorCore.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Brantel {

namespace {

constexpr int kConnectionTimeoutMargin = 7;

// The largest body read into the head's buffer to go out in one write with
// it: a call's worth of bytes, not an upload.
constexpr int kBodyInHeadMost = 16 * 1024;

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

using http_client::IsLoggingOn;

// ---- CTimeChecker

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
    m_pOwnCore = nullptr;
    m_bOwnAllowed = true;
    OnConnected(m_target.strHost.c_str(), m_target.nPort);
    m_bOwnAllowed = false;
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

  if (CCommunicatorCore* own = m_pOwnCore) {
    m_pOwnCore = nullptr;
    return _CarryOwnExchange(own);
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
  // A synchronous request whose progress nobody listens to, on a kept
  // connection (called by Request), may carry its whole exchange on this
  // thread: a request without a body, or one whose body is a small piece of
  // memory, which then goes out in the head's write.
  const bool quiet = m_eMode == HTTP_CLIENT_MODE_SYNC && m_pListener == nullptr;
  const bool mayCarry = quiet && m_bOwnAllowed.load();
  bool bodyInHead = false;
  if (mayCarry && _MethodSendsBody()) {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    bodyInHead = m_parameterBuilder.ReadWholeStream(head, kBodyInHeadMost);
  }
  // Counted before it is handed over: written on this thread, the head may be
  // answered, and the exchange completed on the connection's thread, before
  // the send returns here. A send that fails fails the exchange anyway.
  m_nQueuedSize += head.GetStoredSize();
  if (mayCarry && (bodyInHead || !_MethodSendsBody())) {
    if (CCommunicatorCore* core = _CoreOf(communicator.get())) {
      const int own = core->BeginOwnExchange(head.GetBuffer(), head.GetStoredSize());
      if (own != 0) {
        // A failed write is met by the first read.
        m_pOwnCore = core;
        if (own > 0) OnSent(head.GetStoredSize());
        return;
      }
    }
  }
  // A synchronous bodiless request nobody listens to lets a kept-alive
  // connection write the head on this thread with the send event coming
  // later, rather than wake the connection's thread to write it.
  bool sent;
  if (quiet && !_MethodSendsBody()) {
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
