// The connection's time-out: one timer for the connect, send and receive
// waits, which ends the connection when it expires.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"

#include <Brantel/Logger.h>

#include <chrono>

namespace Brantel {

using namespace communicator_io;

// ---------------------------------------------------------------- timers

void CCommunicatorCore::StartTimeoutTimer(int kind) {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  _OnIoThread(cp, [this, cp, kind] { _StartTimer(cp, kind); });
}

void CCommunicatorCore::_StartTimer(Connection* c, int kind) {
  _StartTimerFrom(c, kind, asio::steady_timer::clock_type::now());
}

void CCommunicatorCore::_StartTimerFrom(Connection* c, int kind, asio::steady_timer::time_point start) {
  if (!c->timeoutTimer || c->closed.load()) return;
  const int seconds = kind == COMMUNICATOR_TIMER_CONNECT ? m_nConnectTimeout.load() : m_nTimeout.load();
  BRANTEL_LOG(1, "start timer, timeout seconds : %d, timer type : %d", m_bTls ? seconds : m_nTimeout.load(), kind);
  const asio::steady_timer::time_point deadline = start + std::chrono::seconds(seconds);
  const auto isTransfer = [](int k) { return k == COMMUNICATOR_TIMER_SEND || k == COMMUNICATOR_TIMER_RECEIVE; };
  c->transferTimerArmed.store(isTransfer(kind));
  if (isTransfer(kind) && isTransfer(c->armedKind) && c->armedGeneration == c->timerGeneration.load() &&
      deadline >= c->timeoutTimer->expiry()) {
    c->armedKind = kind;
    c->deadline = deadline;
    return;
  }
  const unsigned generation = ++c->timerGeneration;
  c->timeoutTimer->cancel();
  c->timeoutTimer->expires_at(deadline);
  c->deadline = deadline;
  c->armedKind = kind;
  c->armedGeneration = generation;
  _WaitTimer(c, generation);
}

void CCommunicatorCore::_WaitTimer(Connection* c, unsigned generation) {
  c->timeoutTimer->async_wait(
      [this, c, generation](const boost::system::error_code& ec) { _OnAsioTimerHandler(c, generation, ec); });
}

void CCommunicatorCore::CancelTimeoutTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  ++cp->timerGeneration;
  cp->transferTimerArmed.store(false);
  _OnIoThread(cp, [cp] {
    cp->armedKind = -1;
    if (cp->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(cp->timeoutTimer->cancel()));
  });
}

void CCommunicatorCore::_OnAsioTimerHandler(Connection* c, unsigned generation, const boost::system::error_code& ec) {
  // An aborted or outdated wait: whoever cancelled or restarted it has already
  // recorded the state of the timer.
  if (IsAborted(ec) || generation != c->timerGeneration.load() || c->closed.load()) return;
  // A write made on the owner's thread since moves the deadline too.
  _DeliverLateEvents(c);
  if (generation != c->timerGeneration.load() || c->closed.load()) return;
  // A wait that expired before its deadline, which later starts moved on:
  // wait for the rest of it.
  if (asio::steady_timer::clock_type::now() < c->deadline) {
    c->timeoutTimer->expires_at(c->deadline);
    _WaitTimer(c, generation);
    return;
  }
  {
    // The owner carries an exchange on its own thread and bounds its wait
    // itself: the time-out counts again from now.
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (c->owned) {
      c->deadline = asio::steady_timer::clock_type::now() + std::chrono::seconds(m_nTimeout.load());
      c->timeoutTimer->expires_at(c->deadline);
      _WaitTimer(c, generation);
      return;
    }
  }
  const int kind = c->armedKind;
  c->armedKind = -1;
  c->transferTimerArmed.store(false);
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

}  // namespace Brantel
