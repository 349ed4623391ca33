// The bandwidth check: upload and download rates sampled by a timer from the
// bytes written and read.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"

#include <Brantel/Logger.h>

#include <chrono>

namespace Brantel {

using namespace communicator_io;

// ---------------------------------------------------------------- bandwidth

void CCommunicatorCore::StartBandwidthTimer() {
  ConnectionPtr c = _Current();
  if (!c) return;
  Connection* cp = c.get();
  // Only the raw pointer is captured, and nothing happens when there is no current connection.
  _OnIoThread(cp, [this, cp] { _StartBandwidthTimer(cp); });
}

void CCommunicatorCore::_StartBandwidthTimer(Connection* c) {
  // Does nothing without a timer, with the check turned off, or once the connection is closed, so
  // the one-second cycle stops there.
  if (!c->bandwidthTimer || !m_bBandwidthCheck.load() || c->closed.load()) return;
  // Cancelling first leaves at most one wait pending when this is called while a wait is armed;
  // the log shows how many waits were cancelled.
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
    // Bytes over the last second times 8 over 1024 gives Kbps: 64000 bytes gives 500. Under 1024
    // bytes the old rate is kept, not zeroed.
    if (written >= 1024) m_nUploadRate.store(static_cast<int>(static_cast<long long>(written) * 8 / 1024));
    if (read >= 1024) m_nDownloadRate.store(static_cast<int>(static_cast<long long>(read) * 8 / 1024));
    BRANTEL_LOG(5, "bandwidth, upload : %d Kbps, download : %d Kbps", m_nUploadRate.load(), m_nDownloadRate.load());
  }
  // The baseline moves on every tick, so a sample covers only the last second, not the five since
  // the previous sample.
  m_nBytesWrittenPrev.store(m_nBytesWritten.load());
  m_nBytesReadPrev.store(m_nBytesRead.load());
  _StartBandwidthTimer(c);
}

bool CCommunicatorCore::GetBandwidthInfo(int& upload, int& download) {
  upload = m_nUploadRate.load();
  download = m_nDownloadRate.load();
  // False while both rates are zero, as after _ZeroCounters and before any sample of at least 1024
  // bytes.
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

}  // namespace Brantel
