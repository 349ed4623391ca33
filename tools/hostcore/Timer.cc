/*
 * Makes timers of two kinds, chosen by the factory's m_manual flag. Real timers wait on the main
 * loop's steady_timer; manual timers only record an armed interval, which the caller fires through
 * Fire or FireAll. Both kinds call their listener at most once per Start and never after Stop or
 * deletion. Each manual timer shares a ManualEntry with the factory, which finds it by the timer's
 * pointer; the factory mutex is taken before an entry's lock, never the other way round.
 */
#include "Timer.h"

#include <boost/asio/steady_timer.hpp>

namespace host {

// State of a manual timer that the factory and the timer share.
struct CTimerFactory::ManualEntry {
  std::mutex lock;
  kavo::ITimerEvent* listener = nullptr;
  const kavo::ITimer* self = nullptr;
  // Otherwise the interval passed to the last Start, with negative values clamped to 0.
  int armedInterval = -1;  // -1: not armed
};

namespace {

// Shared between a real timer and its pending wait, so that a wait completing
// after Stop, a new Start or deletion does nothing: each Start bumps the
// generation and a wait only fires for the generation it was armed with.
struct RealState {
  std::recursive_mutex lock;
  kavo::ITimerEvent* listener;
  const kavo::ITimer* self = nullptr;
  unsigned generation = 0;
  explicit RealState(kavo::ITimerEvent* l) : listener(l) {}
};

class CRealTimer : public kavo::ITimer {
 public:
  CRealTimer(boost::asio::io_context& io, kavo::ITimerEvent* listener)
      : m_timer(io), m_state(std::make_shared<RealState>(listener)) {
    m_state->self = this;
  }
  // Clearing the listener and bumping the generation under the lock means a wait already queued
  // finds nothing to call; the state itself outlives the timer through the handler's copy.
  ~CRealTimer() override {
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->listener = nullptr;
    ++m_state->generation;
    m_timer.cancel();
  }
  void Start(int milliseconds, int) override {
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    unsigned generation = ++m_state->generation;
    // A negative delay fires on the next loop turn; the second argument is ignored.
    m_timer.expires_after(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
    std::shared_ptr<RealState> state = m_state;
    // A cancelled wait still runs its handler, with an error code; the code is ignored and the
    // generation alone decides. Example: Start takes generation 1, Stop makes it 2, and the
    // handler armed with 1 returns.
    m_timer.async_wait([state, generation](const boost::system::error_code&) {
      std::lock_guard<std::recursive_mutex> guard(state->lock);
      if (state->generation != generation || !state->listener) return;
      ++state->generation;  // one call per Start
      // The listener runs with the recursive lock held, so on this thread it may Start, Stop or
      // delete this same timer.
      state->listener->OnTimerProc(state->self);
    });
  }
  void Stop() override {
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    ++m_state->generation;
    m_timer.cancel();
  }

 private:
  boost::asio::steady_timer m_timer;
  std::shared_ptr<RealState> m_state;
};

class CManualTimer : public kavo::ITimer {
 public:
  CManualTimer(CTimerFactory& factory, kavo::ITimerEvent* listener)
      : m_factory(factory), m_entry(std::make_shared<CTimerFactory::ManualEntry>()) {
    m_entry->listener = listener;
    m_entry->self = this;
    // Registered so that the factory's Fire and ArmedInterval can find the entry by this timer's
    // pointer.
    m_factory.Track(this, m_entry);
  }
  // The listener is cleared before Untrack, so a Fire that already copied the entry finds no
  // listener and returns false.
  ~CManualTimer() override {
    {
      std::lock_guard<std::mutex> guard(m_entry->lock);
      m_entry->listener = nullptr;
      m_entry->armedInterval = -1;
    }
    m_factory.Untrack(this);
  }
  void Start(int milliseconds, int) override {
    // The raw value is recorded before clamping: Start(-5) records -5 but arms 0.
    m_factory.RecordInterval(milliseconds);
    std::lock_guard<std::mutex> guard(m_entry->lock);
    m_entry->armedInterval = milliseconds < 0 ? 0 : milliseconds;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(m_entry->lock);
    m_entry->armedInterval = -1;
  }

 private:
  CTimerFactory& m_factory;
  std::shared_ptr<CTimerFactory::ManualEntry> m_entry;
};

}  // namespace

CTimerFactory::~CTimerFactory() = default;

// A null listener gets no timer.
kavo::ITimer* CTimerFactory::CreateTimer(kavo::ITimerEvent* listener) {
  if (!listener) return nullptr;
  if (m_manual) return new CManualTimer(*this, listener);
  return new CRealTimer(m_io, listener);
}

void CTimerFactory::Track(const kavo::ITimer* timer, const std::shared_ptr<ManualEntry>& entry) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_manualTimers[timer] = entry;
}

void CTimerFactory::Untrack(const kavo::ITimer* timer) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_manualTimers.erase(timer);
}

void CTimerFactory::RecordInterval(int ms) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_intervals.push_back(ms);
}

std::vector<int> CTimerFactory::RequestedIntervals() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_intervals;
}

// Gives -1 both for an unknown timer and for one not armed; the entry is copied so its lock is
// taken after the factory lock is released.
int CTimerFactory::ArmedInterval(const kavo::ITimer* timer) const {
  std::shared_ptr<ManualEntry> entry;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_manualTimers.find(timer);
    if (it == m_manualTimers.end()) return -1;
    entry = it->second;
  }
  std::lock_guard<std::mutex> guard(entry->lock);
  return entry->armedInterval;
}

bool CTimerFactory::Fire(const kavo::ITimer* timer) {
  std::shared_ptr<ManualEntry> entry;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_manualTimers.find(timer);
    if (it == m_manualTimers.end()) return false;
    entry = it->second;
  }
  kavo::ITimerEvent* listener = nullptr;
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    // False for a timer that is not armed or whose listener was cleared by deletion; disarming
    // before the call keeps it to one call per Start.
    if (entry->armedInterval < 0 || !entry->listener) return false;
    entry->armedInterval = -1;  // one call per Start
    listener = entry->listener;
  }
  // Called without locks: the listener may restart, stop or delete the timer.
  listener->OnTimerProc(timer);
  return true;
}

// Example: with two armed timers where the first listener deletes the second, the second Fire
// finds it untracked and the result is 1.
int CTimerFactory::FireAll() {
  std::vector<const kavo::ITimer*> armed;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& kv : m_manualTimers) {
      std::lock_guard<std::mutex> entryGuard(kv.second->lock);
      if (kv.second->armedInterval >= 0) armed.push_back(kv.first);
    }
  }
  int fired = 0;
  for (const kavo::ITimer* t : armed) fired += Fire(t) ? 1 : 0;  // Fire re-checks: a listener may delete others
  return fired;
}

}  // namespace host
