// Receiving: the read kept pending on a ready connection (a wait for the
// socket to become readable while the connection is idle, see
// CommunicatorOwnExchange.cc), and how a failed read ends it (the peer gone,
// or a receive failure).
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"
#include "net/TlsEngineLock.h"

#include <Brantel/Logger.h>

#include <cerrno>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Brantel {

using namespace communicator_io;

// ---------------------------------------------------------------- receive

void CCommunicatorCore::_ReceiveData(Connection* c) {
  if (c->closed.load() || (!c->socket && !c->stream)) return;
  _StartTimer(c, COMMUNICATOR_TIMER_RECEIVE);
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    // The owner carries an exchange (it starts the idle wait at its end), or
    // the wait is pending already.
    if (c->owned || c->readMode == Connection::ReadMode::kWaiting) return;
    if (c->readMode == Connection::ReadMode::kIdle) {
      bool holds = false;
      if (c->stream) {
        EngineLock engine(c->engineMutex);
        holds = EngineHoldsInput(c->stream->native_handle());
      }
      if (!holds) {
        _StartIdleWait(c);
        return;
      }
      c->readMode = Connection::ReadMode::kReading;
    }
    _GiveBackWriteInterest(c);
  }
  if (c->stream) {
    EngineLock engine(c->engineMutex);
    c->stream->async_read_some(asio::buffer(c->receiveBuffer, kReceiveBufferSize),
                               GuardEngine(c->engineMutex, c->io,
                                           [this, c](bool, const boost::system::error_code& ec, std::size_t bytes) {
                                             _OnAsioRecvHandler(c, ec, bytes);
                                           }));
    return;
  }
  c->socket->async_read_some(
      asio::buffer(c->receiveBuffer, kReceiveBufferSize),
      [this, c](const boost::system::error_code& ec, std::size_t bytes) { _OnAsioRecvHandler(c, ec, bytes); });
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
  _DeliverLateEvents(c);
  if (c->closed.load()) return;
  if (!ec) {
    m_nBytesRead += static_cast<int>(bytes);
    if (ICommunicatorEvent* handler = m_pEventHandler.load()) {
      c->inReadEvent = true;
      handler->OnReceived(c->receiveBuffer, static_cast<int>(bytes));
      c->inReadEvent = false;
    }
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

}  // namespace Brantel
