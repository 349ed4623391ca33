#pragma once
// The common library's HTTP/1.1 client.
//
// One CHttpClient owns at most one connection (a communicator, plain TCP or
// TLS) to one host and carries one request at a time over it. Request(url,
// method) starts an exchange; the response is read on the connection's I/O
// thread and handed over either by blocking inside Request until the exchange
// ends (synchronous mode, the default) or through the IHttpClientEvent
// listener (asynchronous mode). A connection whose response says
// "Connection: Keep-Alive" stays open for the next request to the same host,
// port and scheme, but only when its exchange ended cleanly: the whole
// request handed to the connection and the whole response read. Any other
// end (a failure on either side, a reply that came before the request was all
// sent, the caller closing or giving up) closes it, since bytes of that
// exchange may still be on their way in either direction.
//
// Ownership: the listener and the output stream are not owned. A client is
// deleted through IHttpClient; destruction closes the connection, after which
// no event reaches the listener. In asynchronous mode a listener may delete
// the client from inside any of its events (to stop a download, say): the
// client touches nothing of itself once that event returns. In synchronous
// mode the client belongs to the thread blocked in Request until it returns.
// Threading: Request, Close and the setters run on the caller's thread; the
// connection's events, the response side and the listener calls run on the
// connection's I/O thread (except that a reused connection's head is sent,
// and a head that cannot be built is reported, on the caller's thread).
// Derived classes (the gateway client) override Request and Close; the
// operations of IHttpClient keep their slot order.
#include <Brantel/Communicator.h>
#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/Export.h>
#include <Brantel/HttpChunkedDecoder.h>
#include <Brantel/HttpContentDecoder.h>
#include <Brantel/HttpParameterBuilder.h>
#include <Brantel/HttpResponseHead.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Brantel {

enum HTTP_METHOD {
  HTTP_METHOD_GET = 0,
  HTTP_METHOD_POST = 1,
  HTTP_METHOD_HEAD = 2,
  HTTP_METHOD_PUT = 3,
  HTTP_METHOD_DELETE = 4,
};

enum HTTP_CLIENT_MODE {
  HTTP_CLIENT_MODE_ASYNC = 0,  // any value other than 1
  HTTP_CLIENT_MODE_SYNC = 1,
};

// Header names and values.
inline constexpr char kHttpConnection[] = "Connection";
inline constexpr char kHttpKeepAlive[] = "Keep-Alive";
inline constexpr char kHttpClose[] = "close";
inline constexpr char kHttpUserAgent[] = "User-Agent";
inline constexpr char kHttpAcceptEncoding[] = "Accept-Encoding";
inline constexpr char kHttpAcceptLanguage[] = "Accept-Language";
inline constexpr char kHttpGzipDeflate[] = "gzip, deflate";
inline constexpr char kHttpHost[] = "Host";
inline constexpr char kHttpCookie[] = "Cookie";
inline constexpr char kHttpContentType[] = "Content-Type";
inline constexpr char kHttpContentLength[] = "Content-Length";
inline constexpr char kHttpTransferEncoding[] = "Transfer-Encoding";
inline constexpr char kHttpChunked[] = "chunked";
inline constexpr char kHttpContentEncoding[] = "Content-Encoding";
inline constexpr char kHttpGZip[] = "gzip";
inline constexpr char kHttpSetCookie[] = "Set-Cookie";
inline constexpr char kContentTypeThrift[] = "application/x-thrift";
inline constexpr char kContentTypeFormData[] = "application/x-www-form-urlencoded";
inline constexpr char kXKavoCommand[] = "X-Kavo-Command";
inline constexpr char kDefaultAgentName[] = "HttpClient 1.0 (zuv)";
// Shown in the request log in place of the value of a header that may carry a
// secret (tokens, authorisation, cookies, session values): the log never
// holds credentials.
inline constexpr char kRedactedHeaderValue[] = "<redacted>";
// kHttpToken "http" and kHttpsToken "https" are in StringUtility.h;
// kContentTypeOctetStream in HttpParameterBuilder.h.

// Limits on what a peer can make the client hold.
inline constexpr std::size_t kHttpMaxRequestHeadBytes = 65536;
// No body is held: identity, de-chunked and decompressed bytes are written to
// the output stream as they arrive, in pieces of at most this many bytes.
inline constexpr std::size_t kHttpBodyWindowBytes = 32768;
// Interim (1xx) heads skipped before the final one.
inline constexpr int kHttpMaxInterimHeads = 16;

// Whether an error code leaves an exchange's response complete: no failure,
// or the peer's end of stream after a body read to the close or a finished
// chunked body. Any other code means no complete response came back.
inline constexpr bool IsCompleteExchangeCode(int code) {
  return code == E_SUCCESS || code == E_KICKOUT || code == E_END_OF_FILE;
}

class IHttpClient;
class CCommunicatorCore;

// Listener of a client's progress and completion; not owned by the client.
// All calls come on the connection's I/O thread (OnComplete for a reused
// connection whose head cannot be built, or a synchronous wait that gives
// up, on the thread that called Request).
class BRANTEL_API IHttpClientEvent {
 public:
  virtual ~IHttpClientEvent() {}
  virtual void OnSendProgress(IHttpClient* client, long long total, long long sent) = 0;
  // data: the response head (received 0), then each body piece as received
  // (neither de-chunked nor decompressed); total is the announced length.
  virtual void OnReceiveProgress(IHttpClient* client, const char* data, long long total, long long received) = 0;
  // At most once per Request; never after Close(true) or a failed Request.
  // success is false for a failed exchange (cut short, undecodable, refused
  // head, transport failure); GetResponseCode and GetErrorInfo say so too.
  virtual void OnComplete(IHttpClient* client, bool success) = 0;
};

// The parsed target of the current request.
struct BRANTEL_API HOST_INFO {
  HOST_INFO();
  void init_host();

  std::string strUrl;   // the URL as passed to Request
  std::string strHost;  // host without port
  std::string strPath;  // path (and query) starting with "/"
  unsigned short nPort;
  bool bSSL;
};

// Measures one request: wall-clock local times with microseconds.
class BRANTEL_API CTimeChecker {
 public:
  CTimeChecker();
  virtual ~CTimeChecker();
  // Record the current local time; return its time of day ("HH:MM:SS" with a
  // six-digit fraction when it is not zero).
  std::string start();
  std::string end();
  // end minus start in the same form.
  std::string getElapsedTime() const;

 private:
  boost::posix_time::ptime m_tStart;
  boost::posix_time::ptime m_tEnd;
};

class BRANTEL_API IHttpClient {
 public:
  virtual ~IHttpClient() {}
  virtual bool AddParameter(const char* key, const char* value, HTTP_PARAM_TYPE type) = 0;
  virtual bool AddParameter(const char* key, const wchar_t* value, HTTP_PARAM_TYPE type) = 0;
  virtual bool AddParameter(const char* key, long long value, HTTP_PARAM_TYPE type) = 0;
  virtual bool AddStreamParameter(const char* key, const char* data, int size) = 0;
  virtual bool AddFileParameter(const char* path, unsigned long offset) = 0;
  virtual bool Request(const char* url, HTTP_METHOD method) = 0;
  virtual bool Close(bool force) = 0;
  virtual void SetTimeout(int seconds) = 0;
  virtual void SetOutputStream(std::streambuf* stream) = 0;
  virtual std::streambuf* GetOutputStream() = 0;
  virtual void SetEventHandler(IHttpClientEvent* handler) = 0;
  virtual void SetRequestType(HTTP_METHOD method) = 0;
  virtual void AddRequestHeader(const char* name, const char* value, bool overwrite) = 0;
  virtual void RemoveRequestHeader(const char* name) = 0;
  virtual std::string GetRequestHeader(const char* name) const = 0;
  virtual bool AddResponseHeader(const char* name, const char* value) = 0;
  virtual std::string GetResponseHeader(const char* name) const = 0;
  virtual std::map<std::string, std::string> GetResponseHeaderCopy() = 0;
  virtual std::string GetCookies() = 0;
  virtual std::string GetUrl() const = 0;
  virtual void SetCookies(const char* cookies) = 0;
  virtual void SetClientMode(HTTP_CLIENT_MODE mode) = 0;
  virtual int GetResponseCode() const = 0;
  virtual ERROR_INFO& GetErrorInfo() = 0;
  virtual bool IsConnected() const = 0;
  virtual bool IsCompleted() const = 0;
  virtual void SetUserData(CDataSet& data) = 0;
  virtual CDataSet& GetUserData() = 0;
  virtual bool StandbyUntilCompletion() = 0;
  virtual time_t GetConnectedTime() = 0;
  virtual void EnableCustomHeader(bool enable) = 0;
  virtual void EnableCustomEncryption(bool enable) = 0;
  virtual bool IsCustomEncryptionEnabled() const = 0;
};

class BRANTEL_API CHttpClient : public ICommunicatorEvent, public IHttpClient {
 public:
  CHttpClient();
  ~CHttpClient() override;
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // ICommunicatorEvent: the connection's events.
  void OnConnected(const char* host, unsigned short port) override;
  void OnSent(int size) override;
  void OnReceived(const char* data, int size) override;
  void OnClose(bool closedByOwner) override;

  // IHttpClient, in slot order.
  bool AddParameter(const char* key, const char* value, HTTP_PARAM_TYPE type) override;
  bool AddParameter(const char* key, const wchar_t* value, HTTP_PARAM_TYPE type) override;
  bool AddParameter(const char* key, long long value, HTTP_PARAM_TYPE type) override;
  bool AddStreamParameter(const char* key, const char* data, int size) override;
  bool AddFileParameter(const char* path, unsigned long offset) override;
  // Starts a request. False, with no listener call, for a null or unusable
  // URL (another scheme, a bad port, CR/LF or blanks), a missing file
  // parameter, or a connection that cannot be started. In synchronous mode it
  // returns the exchange's verdict: true only for a complete response with
  // status 200, 201, 204, 206 or 302.
  bool Request(const char* url, HTTP_METHOD method) override;
  // Ends the current request: with force, or when the connection is not kept
  // alive (an exchange that has not ended, or did not end cleanly, included),
  // the connection is closed. Parameters are dropped. Always true.
  bool Close(bool force) override;
  void SetTimeout(int seconds) override;
  void SetOutputStream(std::streambuf* stream) override;
  std::streambuf* GetOutputStream() override;
  void SetEventHandler(IHttpClientEvent* handler) override;
  void SetRequestType(HTTP_METHOD method) override;
  // An empty value erases the header; names are compared exactly. A name or
  // value holding CR or LF is refused (logged), as is a null or empty name.
  void AddRequestHeader(const char* name, const char* value, bool overwrite) override;
  void RemoveRequestHeader(const char* name) override;
  std::string GetRequestHeader(const char* name) const override;
  bool AddResponseHeader(const char* name, const char* value) override;
  std::string GetResponseHeader(const char* name) const override;
  std::map<std::string, std::string> GetResponseHeaderCopy() override;
  std::string GetCookies() override;
  std::string GetUrl() const override;
  void SetCookies(const char* cookies) override;
  void SetClientMode(HTTP_CLIENT_MODE mode) override;
  // The status of the last response, except after a failed exchange: 502
  // for a failed connection, send or receive (a body cut short, undecodable
  // or badly framed, a refused head included), 408 for a time-out.
  int GetResponseCode() const override;
  // The client's own record when it recorded a failure itself (E_RCV_FAIL
  // for a failed receive, with the connection's native value and message),
  // else the connection's record. The connection's thread writes these while
  // the caller reads them: the reference is to a copy taken by this call
  // under their locks. Calls from inside the client's own events (a listener
  // on the connection's thread) and calls from elsewhere (the thread that
  // owns the client) get copies of their own, each refreshed by the next call
  // from the same side and written by no other thread.
  ERROR_INFO& GetErrorInfo() override;
  bool IsConnected() const override;
  bool IsCompleted() const override;
  void SetUserData(CDataSet& data) override;
  CDataSet& GetUserData() override;
  bool StandbyUntilCompletion() override;
  // Seconds since the epoch at which the current connection was opened; 0
  // while there is no connection (never opened, ended, or closed by Close).
  time_t GetConnectedTime() override;
  void EnableCustomHeader(bool enable) override;
  void EnableCustomEncryption(bool enable) override;
  bool IsCustomEncryptionEnabled() const override;

  // The saved value of the last response's "x-fs" header.
  std::string GetSavedSession() const;

  // URL parsing on its own: scheme (http or https, any letter case), host,
  // port (1 to 65535; 80 or 443 when none), and the path with doubled
  // slashes collapsed, followed by the query exactly as given. False for
  // anything else, user information ("user@host") included.
  static bool ParseUrl(const char* url, HOST_INFO& target);

 protected:
  // Completes the exchange (see the response side); `ok` is the transport's
  // and the parser's verdict.
  void OnComplete(bool ok);
  // Ends the connection and detaches the client from it, so that no event
  // reaches the client any more. The destructor does it; a derived class
  // calls it first thing in its own destructor, before its part of the
  // object goes (the connection's thread calls the client's virtual event
  // operations until then). Calling it again does nothing.
  void _DetachCommunicator();

  std::shared_ptr<ICommunicator> m_spCommunicator;
  HTTP_METHOD m_eHttpMethod;
  CHttpParameterBuilder m_parameterBuilder;

 private:
  // Reading of the response: one state per part of the message.
  enum class ResponseState {
    kHead,         // collecting the head (interim heads are skipped)
    kBodyLength,   // identity or compressed body of a known length
    kBodyToClose,  // no length and not chunked: the body ends at close
    kBodyChunked,  // chunked body, de-chunked as it arrives
    kFinished,     // the exchange is complete
  };

  bool _ParseUrl(const char* url);
  bool __createCommunicator();
  void __closeCommunicator();
  void _Clear();
  bool _IsKeepAlive() const;
  // Whether the connection may carry the next request: the last exchange on
  // it ended cleanly and its response keeps it alive.
  bool _MayKeepConnection() const;
  std::string __BuildRequstPath(std::string* logPath);
  bool _BuildRequestHeaders(CStreamBuffer& out);
  const char* _GetMethod() const;
  bool _MethodSendsBody() const;
  void __selectBufferSize(int uploadRate);
  void _CloseImpl(bool force, bool wakeWaiter);

  // Response side.
  bool _HandleHead(const char* data, std::size_t size, std::size_t& used);
  bool _ApplyHead();
  bool _ParseContent(const char* data, std::size_t size);
  bool _ParseChunkedContent(const char* data, std::size_t size);
  bool _DeliverBody(const char* data, std::size_t size);
  bool _WriteOutput(const char* data, std::size_t size);
  bool _FinishContent();
  void _RecordReceiveFailure();
  int _RecordedErrorCode() const;
  // The same with m_mtError held and the connection taken already.
  int _RecordedErrorCodeLocked(ICommunicator* communicator) const;
  void _LogDecodingFailure();
  bool _NotifyReceiveProgress(const char* data, long long total, long long received);
  bool _AddResponseHeader(const char* name, const char* value);
  bool _IsChunked() const;
  bool _IsCompressed() const;
  // Writes an error code into the record that GetErrorInfo reports at this
  // moment: the connection's while the client's own code is clear.
  void _SetCurrentErrorCode(int code);
  // What GetErrorInfo reports, as a copy; callable from any thread.
  ERROR_INFO _CopyErrorInfo();
  std::shared_ptr<ICommunicator> _Communicator() const;
  struct CompletionSignal;
  void _SignalWaiter();
  // Sleeps until _SignalWaiter, at most one second; false after the second.
  // May return early without a signal.
  bool _SleepUntilSignal();
  static std::shared_ptr<CompletionSignal> MakeCompletionSignal();
  void _FinishGiveUp();
  // The synchronous wait's rule, after a second of waiting that began with
  // `activityBefore` counted: a second without activity adds to `idle`, any
  // activity starts it again; true once the wait is to be given up (after the
  // time-out plus one quiet seconds).
  bool _QuietSecondEndsWait(int activityBefore, int& idle) const;
  // The engine of one of the library's communicators, else null.
  static CCommunicatorCore* _CoreOf(ICommunicator* communicator);
  // Reads the reply of an exchange carried on the caller's thread (see
  // OnConnected) and hands the connection back; the synchronous result.
  bool _CarryOwnExchange(CCommunicatorCore* core);

  mutable std::mutex m_mtCommunicator;
  std::streambuf* m_pOutputStream;
  std::mutex m_mtOutput;

  std::atomic<int> m_nStatusCode;
  HOST_INFO m_target;
  // Read by the connection's thread in OnSent, which may still be reporting
  // the end of a write of the previous exchange while the owner's thread
  // builds the next request: both are atomic.
  std::atomic<unsigned int> m_nHeadLength;
  std::atomic<long long> m_nRequestLength;  // body length announced in the request head
  std::atomic<long long> m_nContentLength;
  std::atomic<long long> m_nSentSize;
  // Bytes of the current request (head and body) handed to the connection.
  // What is handed over goes out before anything sent later on the same
  // connection, so once it reaches the head length plus the request length
  // the next request cannot land inside this one's body.
  std::atomic<long long> m_nQueuedSize;
  std::atomic<long long> m_nReceivedSize;
  std::atomic<IHttpClientEvent*> m_pListener;
  mutable std::mutex m_mtBuilder;
  mutable std::mutex m_mtHeader;
  std::map<std::string, std::string> m_mapRequestHeaders;
  std::map<std::string, std::string> m_mapResponseHeaders;
  std::map<std::string, std::string> m_mapCookies;
  std::string m_strCookies;
  mutable std::mutex m_mtCookies;
  std::atomic<int> m_nTimeout;
  std::atomic<int> m_nActivityCount;
  std::atomic<bool> m_bCompleted;
  // The last exchange ended cleanly (the whole request handed to the
  // connection, the whole response read, no failure): only then may its
  // connection carry another request. Cleared when an exchange starts and
  // whenever the connection is closed.
  std::atomic<bool> m_bReusable;
  std::atomic<int> m_eMode;
  // What the synchronous caller sleeps on until the exchange ends (defined
  // in the implementation). Shared with the thread that signals the end: by
  // the time it wakes the caller, the caller may have returned and deleted the
  // client.
  const std::shared_ptr<CompletionSignal> m_spCompletion;
  CDataSet m_userData;
  std::string m_strSavedSession;
  mutable std::mutex m_mtSession;
  CTimeChecker m_requestTimer;
  std::string m_strRequestSummary;
  // The client's own error record, written on the connection's thread and on
  // the caller's; m_mtError guards it, and is taken before the connection's
  // own lock of its record.
  mutable std::mutex m_mtError;
  ERROR_INFO m_errorInfo;
  // What GetErrorInfo returned last to calls from inside the client's events,
  // and to calls from anywhere else.
  ERROR_INFO m_eventErrorView;
  ERROR_INFO m_errorView;
  std::atomic<bool> m_bRequestClosed;
  std::atomic<bool> m_bConnected;
  std::atomic<time_t> m_tConnectedTime;
  std::atomic<bool> m_bCustomHeader;
  std::atomic<bool> m_bCustomEncryption;

  // Response parsing.
  ResponseState m_eResponseState;
  CHttpResponseHeadParser m_headParser;
  CHttpChunkedDecoder m_chunkedDecoder;
  std::string m_strChunkPiece;  // de-chunked bytes of the piece being read
  CHttpContentDecoder::Coding m_eContentCoding;
  std::unique_ptr<CHttpContentDecoder> m_pContentDecoder;  // made at the first body byte
  bool m_bLogBody;  // text or JSON bodies are logged as they are decoded
  int m_nInterimHeads;
  bool m_bHasContentLength;
  // The Content-Type that the client chose itself for the current request's
  // body; it goes with that request and is not left for the next one.
  std::string m_strOwnContentType;
  // Exactly one completion per exchange.
  std::atomic<bool> m_bCompletionClaimed;
  std::atomic<bool> m_bVerdict;      // the last exchange's success
  // Set by the end of an exchange, before the synchronous caller is woken.
  std::atomic<bool> m_bExchangeDone;
  // Request on its own thread, about to send on a kept connection: the
  // exchange may be carried whole on this thread. Then the engine carrying
  // it. Caller's thread only.
  std::atomic<bool> m_bOwnAllowed{false};
  CCommunicatorCore* m_pOwnCore = nullptr;
  // False once the destructor has begun. Code that calls a listener keeps a
  // reference and looks at it before it touches the client again, since the
  // listener may have deleted the client.
  std::shared_ptr<std::atomic<bool>> m_spAlive;

  // Marks the running thread as inside one of a client's connection events.
  class EventScope {
   public:
    explicit EventScope(const CHttpClient* client);
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    static bool IsInside(const CHttpClient* client);

   private:
    const CHttpClient* previous_;
  };
};

}  // namespace Brantel
