// A synchronous bodiless request on a kept-alive connection, nobody
// listening, is carried whole on the caller's thread: OnConnected, called by
// Request, has the connection taken over and the head written there; the
// reply is read and parsed here, and the connection handed back to its own
// thread, which meanwhile only watched the idle connection. What the client
// does with each piece, and when the exchange ends, is what it does on the
// connection's thread; no listener is there to tell the difference.
#include <Brantel/HttpClient.h>

#include <Brantel/AsioCommunicator.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>

#include "net/CommunicatorCore.h"

namespace Brantel {

CCommunicatorCore* CHttpClient::_CoreOf(ICommunicator* communicator) {
  if (auto* plain = dynamic_cast<CAsioCommunicator*>(communicator)) return plain->_GetCore();
  if (auto* secure = dynamic_cast<CSSLCommunicator*>(communicator)) return secure->_GetCore();
  return nullptr;
}

bool CHttpClient::_CarryOwnExchange(CCommunicatorCore* core) {
  BRANTEL_LOG(1, "start timed_wait");
  int idle = 0;
  bool gaveUp = false;
  // How the connection ended: -1 a failure (reported as the connection's
  // thread reports it), -2 a close by the client itself (which reports
  // nothing).
  int end = 0;
  while (end == 0 && !m_bExchangeDone.load()) {
    const int activity = m_nActivityCount;
    const char* data = nullptr;
    const int size = core->ReceiveOwn(1000, data);
    if (size > 0) {
      OnReceived(data, size);
    } else if (size < 0) {
      end = size;
    } else if (!m_bExchangeDone.load() && _QuietSecondEndsWait(activity, idle)) {
      gaveUp = true;
      break;
    }
  }
  // The end of the connection is reported while the connection is still
  // this thread's, so that its own thread cannot report it at the same time.
  if (end == -1) OnClose(false);
  core->EndOwnExchange();
  BRANTEL_LOG(1, "end timed_wait");
  if (gaveUp) {
    _FinishGiveUp();
    return false;
  }
  // A close from another thread that has not woken this one yet.
  if (!m_bExchangeDone.load()) return StandbyUntilCompletion();
  return m_bVerdict;
}

}  // namespace Brantel
