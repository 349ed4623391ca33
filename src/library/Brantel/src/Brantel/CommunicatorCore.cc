#include "CommunicatorCore.h"

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include <boost/exception/diagnostic_information.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace Brantel {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// Everything of one connection. Created by Connect, shared by the core and the
// connection's I/O thread; handlers refer to it by raw pointer because they
// only ever run inside that thread's run(), which holds a shared pointer.
struct CCommunicatorCore::Connection {
  asio::io_context io;  // first member: destroyed last
  std::string host;
  unsigned short port = 0;
  std::unique_ptr<ssl::context> tlsContext;
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<ssl::stream<tcp::socket>> stream;
  std::unique_ptr<tcp::resolver> resolver;
  std::unique_ptr<asio::steady_timer> timeoutTimer;
  std::unique_ptr<asio::steady_timer> bandwidthTimer;
  tcp::endpoint endpoint;
  // Bumped whenever the time-out timer is restarted or cancelled: an expiry
  // already queued when that happened no longer counts.
  std::atomic<unsigned> timerGeneration{0};
  // The wait pending on timeoutTimer, I/O thread only: its kind (-1 when no
  // wait is pending) and generation. A receive wait is not restarted on every
  // read: each read only moves receiveDeadline, and the wait, when it expires
  // before that deadline, waits again for the remainder. So the time-out still
  // fires when nothing has arrived for the set time, without a timer system
  // call and a cancelled-wait callback per read.
  int armedKind = -1;
  unsigned armedGeneration = 0;
  asio::steady_timer::time_point receiveDeadline;
  // Set by CloseSocket: nothing of this connection reports anything again.
  std::atomic<bool> closed{false};
  char receiveBuffer[kReceiveBufferSize];

  tcp::socket& Lowest() { return stream ? stream->next_layer() : *socket; }
};

namespace {
// The default CA file is read by connections that may still be starting
// while the process's static objects end (a load in flight at exit): the
// path and its lock are made on first use and never destroyed.
std::mutex& DefaultCAFileLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::string& DefaultCAFile() {
  static std::string* const path = new std::string;
  return *path;
}

bool IsAborted(const boost::system::error_code& ec) { return ec == asio::error::operation_aborted; }

// Socket options, set on the open socket before it connects: Linux sizes the
// receive window and chooses its scale at connect time, and a buffer shrunk
// after the handshake leaves the peer sending into a window that has closed,
// so downloads crawl on its persist timer.
// The send buffer is held at kSocketBufferSize: upload pacing and the upload
// rate measured by the bandwidth timer follow the data as it leaves the
// buffer. The receive buffer is left to the kernel's automatic tuning: pinned
// at 16 KiB, even when set before the connect, it holds a 256 MiB download
// from a local server to about a third of the rate an unpinned socket gets.
void ApplySocketOptions(asio::ip::tcp::socket& s) {
  boost::system::error_code ignored;
  s.set_option(asio::ip::tcp::no_delay(true), ignored);
  s.set_option(asio::socket_base::send_buffer_size(CCommunicatorCore::kSocketBufferSize), ignored);
}

// How long the I/O thread keeps polling after its last event before it blocks
// in the kernel. A request and its answer on a kept-alive connection arrive
// within this window, so the thread that sends them and the thread that
// receives them need no wake-up through the kernel each time; an idle
// connection costs nothing beyond the window.
constexpr std::chrono::microseconds kIoSpinWindow(100);

// io_context::run, except that the thread stays awake for kIoSpinWindow after
// each burst of work. Returns when the service is stopped or out of work.
void RunWithSpin(asio::io_context& io) {
  using Clock = std::chrono::steady_clock;
  while (io.run_one() != 0) {
    Clock::time_point until = Clock::now() + kIoSpinWindow;
    while (!io.stopped() && Clock::now() < until) {
      if (io.poll() != 0) until = Clock::now() + kIoSpinWindow;
      else std::this_thread::yield();
    }
    if (io.stopped()) return;
  }
}

// The communicator whose I/O loop the running thread runs, if any: its
// events, and what they call back, run there.
thread_local const CCommunicatorCore* t_ioCore = nullptr;

class IoThreadMark {
 public:
  explicit IoThreadMark(const CCommunicatorCore* core) : previous_(t_ioCore) { t_ioCore = core; }
  ~IoThreadMark() { t_ioCore = previous_; }
  IoThreadMark(const IoThreadMark&) = delete;
  IoThreadMark& operator=(const IoThreadMark&) = delete;

 private:
  const CCommunicatorCore* previous_;
};
}  // namespace

CCommunicatorCore::CCommunicatorCore(bool tls) : m_bTls(tls) {}

CCommunicatorCore::~CCommunicatorCore() {
  if (m_thread && m_thread->joinable()) m_thread->detach();
}

void CCommunicatorCore::SetDefaultCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  DefaultCAFile() = path ? path : "";
}

std::string CCommunicatorCore::GetDefaultCAFile() {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  return DefaultCAFile();
}

void CCommunicatorCore::SetCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  m_strCAFile = path ? path : "";
}

CCommunicatorCore::ConnectionPtr CCommunicatorCore::_Current() {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  return m_spConnection;
}

template <class F>
void CCommunicatorCore::_OnIoThread(Connection* c, F f) {
  if (c->io.get_executor().running_in_this_thread()) {
    f();
  } else if (!c->io.stopped()) {
    asio::post(c->io, f);
  } else {
    // A stopped service starts no more work, but its thread may still be in
    // its last handler while another caller tears it down: the work is done
    // here once that thread has left.
    _AwaitThreadOf(c);
    f();
  }
}

void CCommunicatorCore::_AwaitThreadOf(const Connection* c) {
  std::shared_ptr<ThreadExit> exit;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    for (const std::shared_ptr<ThreadExit>& candidate : {m_threadExit, m_threadLeaving}) {
      if (candidate && candidate->connection.get() == c) exit = candidate;
    }
  }
  if (exit && exit->id != std::this_thread::get_id()) WaitForExit(*exit);
}

// ---------------------------------------------------------------- connect

bool CCommunicatorCore::Connect(const char* host, unsigned short port) {
  if (!host) return false;
  if (m_bConnected.load()) {
    BRANTEL_LOG(5, "already connected");
    return false;
  }
  if (m_bTls) m_nLastCertError.store(0);
  if (!_InitializeAsioMember(host, port)) {
    BRANTEL_LOG(5, "_InitializeAsioMember Failed");
    return false;
  }
  try {
    ConnectionPtr c = _Current();
    Connection* cp = c.get();
    // No thread runs this service yet, so starting the resolution here is
    // safe. The resolver runs the lookup on a thread of its own, which it
    // starts here: that start can fail (threads exhausted) and throws.
    c->resolver->async_resolve(host, num_to_str(static_cast<int>(port)),
                               [this, cp](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                 _OnAsioResolveHandler(cp, ec, results);
                               });
  } catch (...) {
    _RecordCurrentSetupFailure("cannot start the resolution");
    _FinalizeAsioMember();
    return false;
  }
  if (!_CreateThread()) {
    BRANTEL_LOG(9, "_CreateThread failed");
    _FinalizeAsioMember();
    return false;
  }
  return true;
}

namespace {

// The floor of every TLS connection, set on the context after the system's
// OpenSSL configuration has been applied to it, so that a configuration that
// allows less changes nothing (one that demands more keeps its demands):
// TLS 1.2 or later; security level 2 or higher, which refuses keys weaker than
// 112 bits and MD5 or SHA-1 signatures in the chain; under TLS 1.2 only
// forward-secret AEAD suites (ECDHE with AES-GCM or ChaCha20-Poly1305). Every
// TLS 1.3 suite is of that kind; the three standard ones are named so that the
// configuration cannot add others.
constexpr const char* kTls12CipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13CipherSuites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr int kMinimumSecurityLevel = 2;

void ApplyTlsPolicy(SSL_CTX* ctx) {
  const long minimum = SSL_CTX_get_min_proto_version(ctx);
  if ((minimum == 0 || minimum < TLS1_2_VERSION) && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    throw std::runtime_error("cannot set the minimum TLS version");
  if (SSL_CTX_set_cipher_list(ctx, kTls12CipherList) != 1 || SSL_CTX_set_ciphersuites(ctx, kTls13CipherSuites) != 1)
    throw std::runtime_error("cannot set the TLS cipher suites");
  if (SSL_CTX_get_security_level(ctx) < kMinimumSecurityLevel)
    SSL_CTX_set_security_level(ctx, kMinimumSecurityLevel);
}

// Adds the CA file to the context's trusted certificates. On failure, native
// is the system error when the file could not be opened or read (ENOENT,
// EACCES...), else the TLS library's error, and reason says which file and why.
bool LoadCAFile(SSL_CTX* ctx, const std::string& path, int& native, std::string& reason) {
  ERR_clear_error();
  if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) == 1) return true;
  unsigned long first = 0, system = 0;
  while (unsigned long e = ERR_get_error()) {
    if (first == 0) first = e;
    if (system == 0 && ERR_GET_LIB(e) == ERR_LIB_SYS) system = e;
  }
  std::string detail;
  if (system != 0) {
    native = ERR_GET_REASON(system);
    detail = std::strerror(native);
  } else {
    native = static_cast<int>(first);
    char text[256] = {0};
    if (first != 0) ERR_error_string_n(first, text, sizeof text);
    detail = first != 0 ? text : "no certificate found";
  }
  reason = "cannot read the CA file " + path + ": " + detail;
  return false;
}

}  // namespace

bool CCommunicatorCore::_InitializeAsioMember(const std::string& host, unsigned short port) {
  _FinalizeAsioMember();
  try {
    auto c = std::make_shared<Connection>();
    c->host = host;
    c->port = port;
    c->timeoutTimer = std::make_unique<asio::steady_timer>(c->io);
    c->bandwidthTimer = std::make_unique<asio::steady_timer>(c->io);
    if (m_bTls) {
      // Negotiates the highest protocol version both sides support, within
      // the library's own floor.
      c->tlsContext = std::make_unique<ssl::context>(ssl::context::sslv23_client);
      c->tlsContext->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
      ApplyTlsPolicy(c->tlsContext->native_handle());
      const bool verify = m_bVerifyPeer.load();
      if (verify) {
        c->tlsContext->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        c->tlsContext->set_default_verify_paths();
        std::string caFile;
        {
          std::lock_guard<std::mutex> lock(m_mtMembers);
          caFile = m_strCAFile;
        }
        if (caFile.empty()) caFile = GetDefaultCAFile();
        int native = 0;
        std::string reason;
        if (!caFile.empty() && !LoadCAFile(c->tlsContext->native_handle(), caFile, native, reason)) {
          _RecordSetupFailure(native, reason);  // logs the reason
          return false;
        }
      } else {
        c->tlsContext->set_verify_mode(ssl::verify_none);
      }
      c->stream = std::make_unique<ssl::stream<tcp::socket>>(c->io, *c->tlsContext);
      SSL* handle = c->stream->native_handle();
      boost::system::error_code addressError;
      asio::ip::make_address(host, addressError);
      const bool isAddress = !addressError;
      if (!isAddress && SSL_set_tlsext_host_name(handle, host.c_str()) != 1)
        throw std::runtime_error("cannot set the server name");
      if (verify) {
        c->stream->set_verify_callback(
            [this](bool preverified, ssl::verify_context& ctx) { return _OnVerifyCertificate(preverified, ctx); });
        X509_VERIFY_PARAM* param = SSL_get0_param(handle);
        // The name must be among the certificate's subject alternative names:
        // the subject's common name is never taken for the host name.
        X509_VERIFY_PARAM_set_hostflags(param,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        int rc = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (rc != 1) throw std::runtime_error("cannot set the expected host name");
      }
    } else {
      c->socket = std::make_unique<tcp::socket>(c->io);
    }
    c->resolver = std::make_unique<tcp::resolver>(c->io);
    _ZeroCounters();
    std::lock_guard<std::mutex> lock(m_mtMembers);
    m_spConnection = std::move(c);
    return true;
  } catch (...) {
    _RecordCurrentSetupFailure("cannot set the connection up");
  }
  return false;
}

void CCommunicatorCore::_FinalizeAsioMember() {
  CloseSocket();
  _DestroyThread();
  try {
    ConnectionPtr released;
    {
      std::lock_guard<std::mutex> lock(m_mtMembers);
      released.swap(m_spConnection);
    }
    // Destroyed here unless a detached thread still holds it.
    released.reset();
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "reset error, %s", e.what());
  }
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  m_sendQueue.clear();
}

bool CCommunicatorCore::_CreateThread() {
  _DestroyThread();
  std::lock_guard<std::mutex> lock(m_mtThread);
  // Connect called from inside an event of the previous connection (the HTTP
  // client's listener starting its next request in OnComplete): that thread
  // is the caller and cannot be joined. It keeps what it uses alive through
  // its own shared pointers and ends by itself once its closed connection has
  // no work left.
  if (m_thread && m_thread->joinable()) m_thread->detach();
  m_thread.reset();
  m_threadExit.reset();
  try {
    std::shared_ptr<CCommunicatorCore> self = shared_from_this();
    ConnectionPtr c = _Current();
    if (!c) return false;
    auto exit = std::make_shared<ThreadExit>();
    m_thread = std::make_unique<std::thread>([self, c, exit]() mutable {
      _RunningProc(std::move(self), std::move(c));
      std::lock_guard<std::mutex> lock(exit->mu);
      exit->done = true;
      exit->cv.notify_all();
    });
    exit->id = m_thread->get_id();
    exit->connection = c;
    m_threadExit = std::move(exit);
    return true;
  } catch (...) {
    m_thread.reset();
    _RecordCurrentSetupFailure("cannot start the connection's thread");
  }
  return false;
}

bool CCommunicatorCore::_DestroyThread() {
  // The thread is taken out under the lock and waited for without it: the
  // thread may be inside an event that closes this communicator itself (an
  // HTTP client ending a connection it does not keep), which comes here and
  // must not wait for the lock while we wait for the thread; it would be
  // left behind after the join's time-out and deliver its event later, into
  // whatever the owner has started since.
  std::unique_ptr<std::thread> thread;
  std::shared_ptr<ThreadExit> exit;
  std::shared_ptr<ThreadExit> leaving;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    if (!m_thread) {
      leaving = m_threadLeaving;
    } else if (m_thread->get_id() == std::this_thread::get_id()) {
      return false;
    } else {
      thread = std::move(m_thread);
      exit = std::move(m_threadExit);
      m_threadLeaving = exit;
    }
  }
  if (!thread) {
    // Another caller is tearing the thread down: this one waits for it too,
    // unless it is that thread.
    if (leaving && leaving->id != std::this_thread::get_id()) WaitForExit(*leaving);
    return false;
  }
  // The thread's own connection: the owner may have started another one since.
  const ConnectionPtr c = exit ? exit->connection : _Current();
  try {
    if (c) c->io.stop();
    const bool ended = !exit || WaitForExit(*exit);
    // A thread still inside an event keeps its connection and this core alive
    // through its own shared pointers; it is left to end by itself.
    if (thread->joinable()) {
      if (ended)
        thread->join();
      else
        thread->detach();
    }
    if (c) {
      std::lock_guard<std::mutex> members(m_mtMembers);
      if (m_spConnection == c) m_spConnection.reset();
    }
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  } catch (...) {
    BRANTEL_LOG(9, "unhandled exception");
  }
  std::lock_guard<std::mutex> lock(m_mtThread);
  if (m_threadLeaving == exit) m_threadLeaving.reset();
  return true;
}

bool CCommunicatorCore::WaitForExit(ThreadExit& exit) {
  std::unique_lock<std::mutex> wait(exit.mu);
  return exit.cv.wait_for(wait, std::chrono::seconds(kJoinTimeoutSeconds), [&exit] { return exit.done; });
}

void CCommunicatorCore::_RunningProc(std::shared_ptr<CCommunicatorCore> self, ConnectionPtr c) {
  if (!self || !c) return;
  const IoThreadMark mark(self.get());
  self->_StartTimer(c.get(), COMMUNICATOR_TIMER_CONNECT);
  try {
    RunWithSpin(c->io);
  } catch (const boost::exception& e) {
    BRANTEL_LOG(9, "boost::exception : %s", boost::diagnostic_information(e).c_str());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (...) {
    BRANTEL_LOG(9, "exception : ......");
  }
  if (self->m_bTls) OPENSSL_thread_stop();
}

void CCommunicatorCore::_OnAsioResolveHandler(Connection* c, const boost::system::error_code& ec,
                                              const tcp::resolver::results_type& results) {
  if (IsAborted(ec) || c->closed.load()) return;
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      if (m_bTls) BRANTEL_LOG(9, "bad_descriptor, %s", c->host.c_str());
      return;
    }
    _SetErrorInfo(E_DNS_FAIL, ec);
    return;
  }
  if (results.empty()) {
    _SetErrorInfo(E_DNS_FAIL, asio::error::host_not_found);
    return;
  }
  // Only the first address is tried.
  c->endpoint = results.begin()->endpoint();
  tcp::socket& s = c->Lowest();
  boost::system::error_code openError;
  if (!s.is_open()) s.open(c->endpoint.protocol(), openError);
  if (openError) {
    CancelTimeoutTimer();
    _SetErrorInfo(E_CONN_FAIL, openError);
    return;
  }
  ApplySocketOptions(s);
  s.async_connect(c->endpoint, [this, c](const boost::system::error_code& e) { _OnAsioConnectHandler(c, e); });
}

void CCommunicatorCore::_OnAsioConnectHandler(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  // The TLS handshake stays under the connect timer, so a server that never
  // answers the hello cannot hold the connection open for ever; a failed
  // connect ends the timer of either kind, so that its failure is the only
  // report.
  if (!m_bTls || ec) CancelTimeoutTimer();
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      BRANTEL_LOG(9, "bad_descriptor, %d, %s", ec.value(), ec.message().c_str());
      return;
    }
    BRANTEL_LOG(9, "ep : %s:%d", c->endpoint.address().to_string().c_str(), c->endpoint.port());
    _SetErrorInfo(E_CONN_FAIL, ec);
    return;
  }
  if (!m_bTls) {
    _OnConnectionReady(c);
    return;
  }
  m_bConnected.store(true);
  c->stream->async_handshake(ssl::stream_base::client,
                             [this, c](const boost::system::error_code& e) { _OnAsioHandshake(c, e); });
}

void CCommunicatorCore::_OnAsioHandshake(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  CancelTimeoutTimer();
  if (ec) {
    if (ec.value() == EBADF && ec.category() == boost::system::system_category() && !m_bConnected.load()) {
      BRANTEL_LOG(9, "bad_descriptor");
      return;
    }
    BRANTEL_LOG(9, "_OnAsioHandshake failed");
    _SetErrorInfo(E_CONN_FAIL, ec);
    return;
  }
  _OnConnectionReady(c);
}

void CCommunicatorCore::_OnConnectionReady(Connection* c) {
  _StartBandwidthTimer(c);
  m_bConnected.store(true);
  _ReceiveData(c);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnConnected(c->host.c_str(), c->endpoint.port());
}

bool CCommunicatorCore::_OnVerifyCertificate(bool preverified, ssl::verify_context& ctx) {
  X509_STORE_CTX* store = ctx.native_handle();
  if (!store || !X509_STORE_CTX_get_current_cert(store)) return false;
  const int depth = X509_STORE_CTX_get_error_depth(store);
  const int result = X509_STORE_CTX_get_error(store);
  bool decision = preverified;
  if (result == X509_V_ERR_CERT_HAS_EXPIRED || result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN) decision = false;
  BRANTEL_LOG(9, "Verification status, ok:%d, depth:%d, err:%d, %d, %s", decision ? 1 : 0, depth, result, result,
              X509_verify_cert_error_string(result));
  m_nLastCertError.store(result);
  return decision;
}

// ---------------------------------------------------------------- close

bool CCommunicatorCore::Close() {
  CloseSocket();
  return _DestroyThread();
}

void CCommunicatorCore::Shutdown() {
  m_pEventHandler.store(nullptr);
  _FinalizeAsioMember();
}

void CCommunicatorCore::CloseSocket() {
  m_bConnected.store(false);
  ConnectionPtr c = _Current();
  if (c) {
    Connection* cp = c.get();
    cp->closed.store(true);
    ++cp->timerGeneration;
    _OnIoThread(cp, [this, cp] { _CloseSocketOnIoThread(cp); });
  }
  if (m_bTls) m_nLastCertError.store(0);
  _ZeroCounters();
}

void CCommunicatorCore::_CloseSocketOnIoThread(Connection* c) {
  boost::system::error_code ignored;
  c->armedKind = -1;
  if (c->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->timeoutTimer->cancel()));
  if (c->bandwidthTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->bandwidthTimer->cancel()));
  if (c->resolver) c->resolver->cancel();
  if (!c->socket && !c->stream) return;
  tcp::socket& s = c->Lowest();
  if (!s.is_open()) return;
  // Shut down first, then close also when the shutdown failed (as it does
  // while a connect is pending: the close cancels that connect). For TLS no
  // close notification goes out: the socket is gone before the stream's own
  // shutdown would write one.
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

// ---------------------------------------------------------------- send

bool CCommunicatorCore::Send(CStreamBuffer& buffer) {
  const int size = buffer.GetStoredSize();
  ConnectionPtr c = _Current();
  if (!m_bConnected.load() || size <= 0 || !c) {
    BRANTEL_LOG(9, "invalid parameter, conn : %d, data size : %d", m_bConnected.load() ? 1 : 0, size);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  const bool idle = m_sendQueue.empty();
  m_sendQueue.push_back(buffer);
  if (idle) _SendData(c.get(), m_sendQueue.back().GetBuffer(), m_sendQueue.back().GetStoredSize());
  return true;
}

void CCommunicatorCore::_SendData(Connection* c, const char* data, int size) {
  _OnIoThread(c, [this, c, data, size] {
    if (c->closed.load() || (!c->socket && !c->stream)) return;
    _StartTimer(c, COMMUNICATOR_TIMER_SEND);
    auto done = [this, c](const boost::system::error_code& ec, std::size_t bytes) { _OnAsioSendHandler(c, ec, bytes); };
    if (c->stream)
      asio::async_write(*c->stream, asio::buffer(data, size), done);
    else
      asio::async_write(*c->socket, asio::buffer(data, size), done);
  });
}

void CCommunicatorCore::_OnAsioSendHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes) {
  if (IsAborted(ec) || !m_bConnected.load() || c->closed.load()) return;
  if (ec) {
    // Would-block included: the write did not complete, so the connection
    // cannot go on.
    BRANTEL_LOG(9, "_OnAsioSendHandler failed");
    _SetErrorInfo(E_SND_FAIL, ec);
    return;
  }
  m_nBytesWritten += static_cast<int>(bytes);
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (!m_sendQueue.empty()) m_sendQueue.pop_front();
    if (!m_sendQueue.empty())
      _SendData(c, m_sendQueue.front().GetBuffer(), m_sendQueue.front().GetStoredSize());
  }
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnSent(static_cast<int>(bytes));
}

// ---------------------------------------------------------------- receive

void CCommunicatorCore::_ReceiveData(Connection* c) {
  if (c->closed.load() || (!c->socket && !c->stream)) return;
  _ArmReceiveTimer(c);
  auto done = [this, c](const boost::system::error_code& ec, std::size_t bytes) { _OnAsioRecvHandler(c, ec, bytes); };
  if (c->stream)
    c->stream->async_read_some(asio::buffer(c->receiveBuffer, kReceiveBufferSize), done);
  else
    c->socket->async_read_some(asio::buffer(c->receiveBuffer, kReceiveBufferSize), done);
}

bool CCommunicatorCore::_IsKickout(const boost::system::error_code& ec) const {
  if (ec == asio::error::eof) return true;
  if (ec.category() == boost::system::system_category() && ec.value() == ESHUTDOWN) return true;
  if (static_cast<unsigned>(ec.value()) == static_cast<unsigned>(E_UNEXPECTED_ERROR)) return true;
  // OpenSSL 3 reports a peer that closed without a close notification as a
  // truncated stream (or an unexpected end of file).
  if (ec == ssl::error::stream_truncated) return true;
  if (ec.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    return true;
  return false;
}

void CCommunicatorCore::_OnAsioRecvHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes) {
  if (!m_bConnected.load() || IsAborted(ec) || c->closed.load()) return;
  if (!ec) {
    m_nBytesRead += static_cast<int>(bytes);
    if (ICommunicatorEvent* handler = m_pEventHandler.load())
      handler->OnReceived(c->receiveBuffer, static_cast<int>(bytes));
    _ReceiveData(c);
    return;
  }
  m_bConnected.store(false);
  const int code = _IsKickout(ec) ? E_KICKOUT : E_RCV_FAIL;
  if (m_bTls)
    BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
  else
    BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec.value() : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
  _SetErrorInfo(code, ec);
}

// ---------------------------------------------------------------- timers

void CCommunicatorCore::StartTimeoutTimer(int kind) {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [this, cp, kind] { _StartTimer(cp, kind); });
}

void CCommunicatorCore::_StartTimer(Connection* c, int kind) {
  if (!c->timeoutTimer || c->closed.load()) return;
  const unsigned generation = ++c->timerGeneration;
  c->timeoutTimer->cancel();
  const int seconds = kind == COMMUNICATOR_TIMER_CONNECT ? m_nConnectTimeout.load() : m_nTimeout.load();
  BRANTEL_LOG(1, "start timer, timeout seconds : %d, timer type : %d", m_bTls ? seconds : m_nTimeout.load(), kind);
  c->timeoutTimer->expires_after(std::chrono::seconds(seconds));
  c->receiveDeadline = c->timeoutTimer->expiry();
  c->armedKind = kind;
  c->armedGeneration = generation;
  _WaitTimer(c, kind, generation);
}

void CCommunicatorCore::_WaitTimer(Connection* c, int kind, unsigned generation) {
  c->timeoutTimer->async_wait([this, c, kind, generation](const boost::system::error_code& ec) {
    _OnAsioTimerHandler(c, kind, generation, ec);
  });
}

// Called before each read: the receive time-out counts from now. When the
// pending wait is a receive wait that nothing has restarted or cancelled since,
// and it expires no later than the new deadline, only the deadline moves;
// otherwise (another kind, cancelled, or a time-out shortened by SetTimeout)
// the timer is restarted.
void CCommunicatorCore::_ArmReceiveTimer(Connection* c) {
  if (!c->timeoutTimer || c->closed.load()) return;
  const asio::steady_timer::time_point deadline =
      asio::steady_timer::clock_type::now() + std::chrono::seconds(m_nTimeout.load());
  if (c->armedKind == COMMUNICATOR_TIMER_RECEIVE && c->armedGeneration == c->timerGeneration.load() &&
      deadline >= c->timeoutTimer->expiry()) {
    c->receiveDeadline = deadline;
    return;
  }
  _StartTimer(c, COMMUNICATOR_TIMER_RECEIVE);
}

void CCommunicatorCore::CancelTimeoutTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  ++cp->timerGeneration;
  _OnIoThread(cp, [cp] {
    cp->armedKind = -1;
    if (cp->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(cp->timeoutTimer->cancel()));
  });
}

void CCommunicatorCore::_OnAsioTimerHandler(Connection* c, int kind, unsigned generation,
                                            const boost::system::error_code& ec) {
  // An aborted or outdated wait: whoever cancelled or restarted it has already
  // recorded the state of the timer.
  if (IsAborted(ec) || generation != c->timerGeneration.load() || c->closed.load()) return;
  // A receive wait that expired before its deadline, which reads moved on:
  // data has arrived within the time-out, so wait for the rest of it.
  if (kind == COMMUNICATOR_TIMER_RECEIVE && asio::steady_timer::clock_type::now() < c->receiveDeadline) {
    c->timeoutTimer->expires_at(c->receiveDeadline);
    _WaitTimer(c, kind, generation);
    return;
  }
  c->armedKind = -1;
  // CloseSocket for this connection, done here on its own thread.
  m_bConnected.store(false);
  c->closed.store(true);
  ++c->timerGeneration;
  _CloseSocketOnIoThread(c);
  _ZeroCounters();
  int code = 0;
  switch (kind) {
    case COMMUNICATOR_TIMER_CONNECT: code = E_CONN_TIMEOUT; break;
    case COMMUNICATOR_TIMER_SEND: code = E_SND_TIMEOUT; break;
    case COMMUNICATOR_TIMER_RECEIVE: code = E_RCV_TIMEOUT; break;
    default: return;
  }
  _SetErrorInfo(code, boost::system::error_code());
}

// ---------------------------------------------------------------- bandwidth

void CCommunicatorCore::StartBandwidthTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [this, cp] { _StartBandwidthTimer(cp); });
}

void CCommunicatorCore::_StartBandwidthTimer(Connection* c) {
  if (!c->bandwidthTimer || !m_bBandwidthCheck.load() || c->closed.load()) return;
  BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->bandwidthTimer->cancel()));
  c->bandwidthTimer->expires_after(std::chrono::microseconds(1000000));
  c->bandwidthTimer->async_wait(
      [this, c](const boost::system::error_code& ec) { _OnAsioBandwidthTimerHandler(c, ec); });
}

void CCommunicatorCore::CancelBandwidthTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [cp] {
    if (cp->bandwidthTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(cp->bandwidthTimer->cancel()));
  });
}

void CCommunicatorCore::_OnAsioBandwidthTimerHandler(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  const int tick = ++m_nTick;
  // The TLS connection also samples its first second.
  if (tick % 5 == 0 || (m_bTls && tick == 1)) {
    const int written = m_nBytesWritten.load() - m_nBytesWrittenPrev.load();
    const int read = m_nBytesRead.load() - m_nBytesReadPrev.load();
    if (written >= 1024) m_nUploadRate.store(static_cast<int>(static_cast<long long>(written) * 8 / 1024));
    if (read >= 1024) m_nDownloadRate.store(static_cast<int>(static_cast<long long>(read) * 8 / 1024));
    BRANTEL_LOG(5, "bandwidth, upload : %d Kbps, download : %d Kbps", m_nUploadRate.load(), m_nDownloadRate.load());
  }
  m_nBytesWrittenPrev.store(m_nBytesWritten.load());
  m_nBytesReadPrev.store(m_nBytesRead.load());
  _StartBandwidthTimer(c);
}

bool CCommunicatorCore::GetBandwidthInfo(int& upload, int& download) {
  upload = m_nUploadRate.load();
  download = m_nDownloadRate.load();
  return upload != 0 || download != 0;
}

void CCommunicatorCore::_ZeroCounters() {
  m_nBytesWritten.store(0);
  m_nBytesWrittenPrev.store(0);
  m_nUploadRate.store(0);
  m_nBytesRead.store(0);
  m_nBytesReadPrev.store(0);
  m_nDownloadRate.store(0);
  m_nTick.store(0);
}

// ---------------------------------------------------------------- errors

// A connection that could not even be started (Connect returns false, no
// event follows) is recorded as a connection failure with its reason, so that
// the owner can tell it from success and from a refused certificate (whose
// certificate error is set).
void CCommunicatorCore::_RecordSetupFailure(int native, const std::string& reason) {
  BRANTEL_LOG(9, "ec : %s(%d), sec : %d, sec msg : %s", __get_error_string(E_CONN_FAIL).c_str(), E_CONN_FAIL, native,
              reason.c_str());
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo.nErrorCode = E_CONN_FAIL;
  m_errorInfo.nSystemErrorCode = native;
  m_errorInfo.strSystemErrorMessage = reason;
  m_errorInfo.nCertificateError = 0;
}

// Called inside a catch block: records the exception being handled, with the
// system error it carries where it carries one (logged by the call below).
void CCommunicatorCore::_RecordCurrentSetupFailure(const char* what) {
  int native = 0;
  std::string reason = what;
  try {
    throw;
  } catch (const std::exception& e) {
    if (const auto* boostError = dynamic_cast<const boost::system::system_error*>(&e))
      native = boostError->code().value();
    else if (const auto* stdError = dynamic_cast<const std::system_error*>(&e))
      native = stdError->code().value();
    else if (dynamic_cast<const std::bad_alloc*>(&e))
      native = ENOMEM;
    reason += std::string(": ") + e.what();
  } catch (...) {
  }
  _RecordSetupFailure(native, reason);
}

ERROR_INFO& CCommunicatorCore::GetErrorInfo() {
  ERROR_INFO& view = t_ioCore == this ? m_ioErrorView : m_errorView;
  std::lock_guard<std::mutex> lock(m_mtError);
  view = m_errorInfo;
  return view;
}

ERROR_INFO CCommunicatorCore::CopyErrorInfo() {
  std::lock_guard<std::mutex> lock(m_mtError);
  return m_errorInfo;
}

void CCommunicatorCore::SetErrorInfo(const ERROR_INFO& info) {
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo = info;
}

void CCommunicatorCore::SetErrorCode(int code) {
  std::lock_guard<std::mutex> lock(m_mtError);
  m_errorInfo.nErrorCode = code;
}

void CCommunicatorCore::_SetErrorInfo(int code, const boost::system::error_code& ec) {
  {
    std::lock_guard<std::mutex> lock(m_mtError);
    m_errorInfo.nErrorCode = code;
    m_errorInfo.nSystemErrorCode = ec.value();
    m_errorInfo.strSystemErrorMessage = ec.message();
    m_errorInfo.nCertificateError = m_bTls ? m_nLastCertError.load() : 0;
  }
  if (m_bTls)
    BRANTEL_LOG(9, "ec : %s(%d), tm:%d, sec : %s(%d), sec msg : %s", __get_error_string(code).c_str(), code,
                m_nTimeout.load(), __get_error_string(ec).c_str(), ec.value(), ec.message().c_str());
  else
    BRANTEL_LOG(9, "ec : %s(%d), sec : %s(%d), sec msg : %s", __get_error_string(code).c_str(), code,
                __get_error_string(ec).c_str(), ec.value(), ec.message().c_str());
  m_bConnected.store(false);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnClose(false);
  if (m_bTls) m_nLastCertError.store(0);
}

}  // namespace Brantel
