// The end of an HTTP exchange: the verdict, whether the connection is kept,
// and the listener's completion, after the response ended or the connection
// closed.
#include <Brantel/HttpClient.h>

#include <Brantel/Logger.h>

#include "net/CommunicatorCore.h"

#include <boost/asio/error.hpp>

#include <mutex>

namespace Brantel {

namespace {

constexpr int kSuccessCodes[] = {200, 201, 302, 204, 206};

bool __isSuccess(int code) {
  for (int success : kSuccessCodes) {
    if (success == code) return true;
  }
  return false;
}

}  // namespace

// ---- completion

// A compressed body is complete only when its compressed stream ended.
bool CHttpClient::_FinishContent() {
  if (!m_pContentDecoder) return true;
  if (m_pContentDecoder->Finish()) return true;
  _LogDecodingFailure();
  return false;
}


void CHttpClient::OnComplete(bool ok) {
  // Exactly one completion per exchange, whichever thread gets here first.
  if (m_bCompletionClaimed.exchange(true)) return;
  const bool responseWhole = m_eResponseState == ResponseState::kFinished;
  if (ok && !_FinishContent()) {
    ok = false;
    _RecordReceiveFailure();
  }
  m_pContentDecoder.reset();
  const bool success = ok && __isSuccess(m_nStatusCode);
  m_bVerdict = success;
  m_eResponseState = ResponseState::kFinished;
  // The connection is kept (when its response asks for it) only after a clean
  // exchange. After any other end, bytes of this exchange may still be in
  // flight: the rest of a body the client stopped reading, or the rest of a
  // request body the server still waits for; the next request on the same
  // connection would read the one or be read as the other.
  const bool requestWhole =
      m_nQueuedSize >= static_cast<long long>(m_nHeadLength) + static_cast<long long>(m_nRequestLength);
  m_bReusable = ok && responseWhole && requestWhole;
  _CloseImpl(false, false);
  m_bCompleted = true;
  // A synchronous client that nobody listens to, its connection kept: the
  // connection only watches for the peer's close until the next request,
  // which may then carry its exchange on the caller's thread.
  if (m_bReusable && m_eMode == HTTP_CLIENT_MODE_SYNC && m_pListener == nullptr && m_bConnected) {
    if (CCommunicatorCore* core = _CoreOf(_Communicator().get())) core->WatchIdle();
  }

  IHttpClientEvent* listener = m_pListener;
  if (m_eMode == HTTP_CLIENT_MODE_SYNC) {
    // The caller is blocked in Request and cannot delete the client yet:
    // tell the listener first, then release the caller.
    if (listener != nullptr) listener->OnComplete(this, success);
    _SignalWaiter();
  } else {
    _SignalWaiter();
    // Last: the listener may delete the client.
    if (listener != nullptr) listener->OnComplete(this, success);
  }
}

void CHttpClient::OnClose(bool closedByOwner) {
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    if (!m_spCommunicator) return;
  }
  const EventScope scope(this);
  m_tConnectedTime = 0;
  m_bConnected = false;
  if (m_bCompleted || m_bRequestClosed) return;
  if (!m_strRequestSummary.empty()) {
    BRANTEL_LOG(3, "%s", m_strRequestSummary.c_str());
    m_strRequestSummary.clear();
  }
  // Read as a copy: the record that GetErrorInfo hands out inside events is
  // left to the listener's calls.
  const ERROR_INFO info = _CopyErrorInfo();
  const int code = info.nErrorCode;
  // The peer's close ends a response only when the response is delimited by
  // the close; anywhere else the response was cut short.
  bool ok = closedByOwner;
  if (!ok && code == E_KICKOUT) {
    ok = m_eResponseState == ResponseState::kBodyToClose;
    if (!ok) {
      BRANTEL_LOG(5, "connection closed before the response ended, received : %lld, expected : %lld",
                  static_cast<long long>(m_nReceivedSize), static_cast<long long>(m_nContentLength));
    } else if (m_target.bSSL && info.nSystemErrorCode != static_cast<int>(boost::asio::error::eof)) {
      // Over TLS only a close notification ends a body delimited by the
      // close: a bare TCP close may be an attacker's cut (truncation).
      BRANTEL_LOG(5, "connection closed without a TLS close notification, received : %lld, %d, %s",
                  static_cast<long long>(m_nReceivedSize), info.nSystemErrorCode,
                  info.strSystemErrorMessage.c_str());
      ok = false;
    }
    if (!ok) _RecordReceiveFailure();
  } else if (!ok) {
    BRANTEL_LOG(9, "error info : %d, %s, %d, %d, %s", code, m_target.strPath.c_str(), m_target.nPort,
                info.nSystemErrorCode, info.strSystemErrorMessage.c_str());
  }
  OnComplete(ok);
}

}  // namespace Brantel
