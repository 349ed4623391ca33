// Setting a connection up: its members and TLS stream, the resolution, the
// connect, the TLS handshake with its certificate check, and the connection
// made ready.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"
#include "net/SharedTlsContext.h"
#include "net/TlsEngineLock.h"

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Brantel {

using namespace communicator_io;

namespace {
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
}  // namespace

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

bool CCommunicatorCore::_InitializeAsioMember(const std::string& host, unsigned short port) {
  _FinalizeAsioMember();
  try {
    auto c = std::make_shared<Connection>();
    c->host = host;
    c->port = port;
    c->timeoutTimer = std::make_unique<asio::steady_timer>(c->io);
    c->bandwidthTimer = std::make_unique<asio::steady_timer>(c->io);
    if (m_bTls) {
      const bool verify = m_bVerifyPeer.load();
      std::string caFile;
      if (verify) {
        {
          std::lock_guard<std::mutex> lock(m_mtMembers);
          caFile = m_strCAFile;
        }
        if (caFile.empty()) caFile = GetDefaultCAFile();
      }
      int native = 0;
      std::string reason;
      c->tlsContext = SharedTlsContext(verify, caFile, native, reason);
      if (!c->tlsContext) {
        _RecordSetupFailure(native, reason);  // logs the reason
        return false;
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
    int ends[2];
    if (::pipe(ends) != 0) throw std::system_error(errno, std::system_category(), "cannot make the doorbell");
    c->doorbellWrite = ends[1];
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    c->doorbell = std::make_unique<asio::posix::stream_descriptor>(c->io, ends[0]);
    _ZeroCounters();
    std::lock_guard<std::mutex> lock(m_mtMembers);
    m_spConnection = std::move(c);
    return true;
  } catch (...) {
    _RecordCurrentSetupFailure("cannot set the connection up");
  }
  return false;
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
  EngineLock engine(c->engineMutex);
  c->stream->async_handshake(ssl::stream_base::client,
                             GuardEngine(c->engineMutex, c->io, [this, c](bool guarded, const boost::system::error_code& e) {
                               c->engineGuarded.store(guarded);
                               _OnAsioHandshake(c, e);
                             }));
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
  _TakeReactorPlace(c);
  _StartBandwidthTimer(c);
  m_bConnected.store(true);
  _ReceiveData(c);
  _WaitDoorbell(c);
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

}  // namespace Brantel
