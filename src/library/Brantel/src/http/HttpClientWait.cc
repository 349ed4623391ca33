// The synchronous caller's wait for the end of its exchange, and giving up on
// an exchange that shows no activity for the time-out.
#include <Brantel/HttpClient.h>

#include <Brantel/Logger.h>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace Brantel {

// The synchronous caller sleeps on a futex word with a one-second time-out,
// and the end of the exchange bumps the word and wakes it: one system call on
// each side, and only when the caller is asleep or about to be. (A condition
// variable costs the caller one more: the lock it takes back on waking is
// marked contended, so its release enters the kernel.) Elsewhere than Linux
// a lock and a condition variable serve.
struct CHttpClient::CompletionSignal {
  std::atomic<bool> sleeping{false};
#ifdef __linux__
  std::atomic<int> word{0};
#else
  std::mutex mu;
  std::condition_variable cv;
#endif
};

std::shared_ptr<CHttpClient::CompletionSignal> CHttpClient::MakeCompletionSignal() {
  return std::make_shared<CompletionSignal>();
}

void CHttpClient::_SignalWaiter() {
  // Kept here: once the exchange is marked done the caller may return from
  // Request and delete the client.
  const std::shared_ptr<CompletionSignal> signal = m_spCompletion;
  m_bExchangeDone.store(true);
#ifdef __linux__
  signal->word.fetch_add(1);
  if (signal->sleeping.exchange(false))
    ::syscall(SYS_futex, reinterpret_cast<int*>(&signal->word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
  if (!signal->sleeping.exchange(false)) return;
  std::lock_guard<std::mutex> lock(signal->mu);
  signal->cv.notify_all();
#endif
}

bool CHttpClient::_SleepUntilSignal() {
  CompletionSignal& signal = *m_spCompletion;
#ifdef __linux__
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");
  const int seen = signal.word.load();
  signal.sleeping.store(true);
  if (m_bExchangeDone.load()) return true;
  const timespec second{1, 0};
  const long rc = ::syscall(SYS_futex, reinterpret_cast<int*>(&signal.word), FUTEX_WAIT_PRIVATE, seen, &second,
                            nullptr, 0);
  return rc == 0 || errno != ETIMEDOUT;
#else
  std::unique_lock<std::mutex> lock(signal.mu);
  signal.sleeping.store(true);
  return signal.cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_bExchangeDone.load(); });
#endif
}

bool CHttpClient::StandbyUntilCompletion() {
  BRANTEL_LOG(1, "start timed_wait");
  int idle = 0;
  bool gaveUp = false;
  while (!m_bExchangeDone.load()) {
    const int activity = m_nActivityCount;
    if (_SleepUntilSignal()) continue;
    if (m_bExchangeDone.load()) break;
    if (_QuietSecondEndsWait(activity, idle)) {
      gaveUp = true;
      break;
    }
  }
  BRANTEL_LOG(1, "end timed_wait");
  if (gaveUp) {
    _FinishGiveUp();
    return false;
  }
  return m_bVerdict;
}

bool CHttpClient::_QuietSecondEndsWait(int activityBefore, int& idle) const {
  if (activityBefore != m_nActivityCount) {
    idle = 0;
    return false;
  }
  return idle++ >= m_nTimeout;
}

void CHttpClient::_FinishGiveUp() {
  {
    std::lock_guard<std::mutex> lock(m_mtError);
    if (m_errorInfo.nErrorCode == 0) m_errorInfo.nErrorCode = E_RCV_TIMEOUT;
  }
  // Late bytes must not reach an output the caller may free once Request
  // returns: the exchange is closed and the connection with it.
  m_bRequestClosed = true;
  __closeCommunicator();
  m_bCompleted = true;
  {
    std::lock_guard<std::mutex> lock(m_mtSession);
    m_strSavedSession.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_mtBuilder);
    m_parameterBuilder.Clear();
  }
  if (!m_bCompletionClaimed.exchange(true)) {
    m_bVerdict = false;
    if (IHttpClientEvent* listener = m_pListener) listener->OnComplete(this, false);
  }
  _SignalWaiter();
}

}  // namespace Brantel
