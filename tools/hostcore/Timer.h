#pragma once
// Timers of the stand-in host: one OnTimerProc per Start on the main loop,
// none after Stop or deletion.
//
// Manual mode (for tests): timers arm nothing; the factory records each
// requested interval and the test fires armed timers on demand with Fire.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "CoreService.h"

namespace host {

class CTimerFactory : public kavo::ITimerFactory {
 public:
  explicit CTimerFactory(boost::asio::io_context& mainLoop) : m_io(mainLoop) {}
  ~CTimerFactory() override;

  // A new timer owned by the caller; null for a null listener.
  kavo::ITimer* CreateTimer(kavo::ITimerEvent* listener) override;

  // Manual mode applies to timers created afterwards.
  void SetManualMode(bool manual) { m_manual = manual; }
  bool IsManualMode() const { return m_manual; }

  // Manual mode: every interval requested by Start, in order.
  std::vector<int> RequestedIntervals() const;
  // Manual mode: the interval of the last Start of this timer, or -1 when the
  // timer is not armed.
  int ArmedInterval(const kavo::ITimer* timer) const;
  // Manual mode: fires the timer now on the calling thread (call it from the
  // main loop's thread) when it is armed; returns whether it fired.
  bool Fire(const kavo::ITimer* timer);
  // Manual mode: fires every armed timer once; returns how many fired.
  int FireAll();

  // Bookkeeping of the manual timers, called by them.
  struct ManualEntry;
  void Track(const kavo::ITimer* timer, const std::shared_ptr<ManualEntry>& entry);
  void Untrack(const kavo::ITimer* timer);
  void RecordInterval(int ms);

 private:
  boost::asio::io_context& m_io;
  bool m_manual = false;
  mutable std::mutex m_mutex;
  std::vector<int> m_intervals;
  std::map<const kavo::ITimer*, std::shared_ptr<ManualEntry>> m_manualTimers;
};

}  // namespace host
