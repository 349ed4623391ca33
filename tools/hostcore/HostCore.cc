/*
 * Answers the modules' service queries and drives the main loop that delivers their callbacks.
 * Queries of the two host kinds are answered from the core's own factories and services unless the
 * id is withheld; any other kind goes to the routes added for it, in the order they were added.
 * Listeners, routes and withheld ids share one mutex. RunUntil, RunFor and Poll each call restart
 * first, because a run that ran out of work leaves the io_context stopped and a later run would
 * return at once.
 */
#include "HostCore.h"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "HostServices.h"
#include "SafeInvoker.h"
#include "Timer.h"

namespace host {

// The factories keep a reference to m_io, which is declared first and so is built before them and
// destroyed after them.
CHostCore::CHostCore()
    : m_invokers(new CSafeInvokerFactory(m_io)),
      m_timers(new CTimerFactory(m_io)),
      m_channelTokens(new CChannelTokenService),
      m_timeline(new CTimelineService) {}

CHostCore::~CHostCore() {
  // Drop pending deliveries before the factories and services go away.
  m_io.stop();
}

// The withheld check covers only the two host kinds, and its lock is released before any answer is
// returned.
void* CHostCore::QueryModuleService(int kind, const kavo::_SERVICE_ID& id) {
  if (kind == kavo::kModuleKindHost || kind == kavo::kModuleKindHostService) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const kavo::_SERVICE_ID& withheld : m_withheld) {
      if (kavo::IsSameServiceId(id, withheld)) return nullptr;
    }
  }
  if (kind == kavo::kModuleKindHost) {
    if (kavo::IsSameServiceId(id, kavo::IID_SAFE_INVOKER_FACTORY))
      return static_cast<kavo::ISafeInvokerFactory*>(m_invokers.get());
    if (kavo::IsSameServiceId(id, kavo::IID_TIMER_FACTORY))
      return static_cast<kavo::ITimerFactory*>(m_timers.get());
    return nullptr;
  }
  if (kind == kavo::kModuleKindHostService) {
    if (kavo::IsSameServiceId(id, kavo::IID_CHANNELTOKEN_SERVICE))
      return static_cast<kavo::IChannelTokenService*>(m_channelTokens.get());
    if (kavo::IsSameServiceId(id, kavo::IID_TIMELINE_SERVICE))
      return static_cast<kavo::ITimelineService*>(m_timeline.get());
    return nullptr;
  }
  // The routes are copied under the lock and called without it, so a route's query may call back
  // into the core without deadlocking on the non-recursive mutex.
  std::vector<ModuleQueryFn> routes;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto range = m_routes.equal_range(kind);
    for (auto it = range.first; it != range.second; ++it) routes.push_back(it->second);
  }
  // The first non-null answer wins; if every route of the kind answers null, or the kind has no
  // route, the result is null.
  for (auto& query : routes) {
    if (void* service = query(id)) return service;
  }
  return nullptr;
}

// Null and an already registered listener both give false and leave the registration count
// unchanged.
bool CHostCore::RegisterModuleEventListener(kavo::IModuleEventListener* listener) {
  if (!listener) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return false;
  m_listeners.push_back(listener);
  ++m_registrations;
  return true;
}

bool CHostCore::UnregisterModuleEventListener(kavo::IModuleEventListener* listener) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (it == m_listeners.end()) return false;
  m_listeners.erase(it);
  ++m_unregistrations;
  return true;
}

void CHostCore::AddModuleRoute(int kind, ModuleQueryFn query) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_routes.emplace(kind, std::move(query));
}

// Any equal entry is removed first, so withholding the same id twice stores it once, and passing
// false only removes it.
void CHostCore::WithholdService(const kavo::_SERVICE_ID& id, bool withheld) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_withheld.erase(std::remove_if(m_withheld.begin(), m_withheld.end(),
                                  [&](const kavo::_SERVICE_ID& each) { return kavo::IsSameServiceId(each, id); }),
                   m_withheld.end());
  if (withheld) m_withheld.push_back(id);
}

void CHostCore::ClearModuleRoutes() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_routes.clear();
}

// Returns a copy, so the caller can walk it without the lock while other threads register or
// unregister.
std::vector<kavo::IModuleEventListener*> CHostCore::Listeners() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_listeners;
}

void CHostCore::Post(std::function<void()> fn) { boost::asio::post(m_io, std::move(fn)); }

// Example: with a 25 ms timeout and nothing ready, the loop waits in slices of 10, 10 and 5 ms,
// checking pred() between them.
bool CHostCore::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // Without outstanding work the loop returns at once instead of waiting for
  // the next handler: the guard makes each slice a wait, not a spin that
  // takes a core from the threads being waited for.
  auto guard = boost::asio::make_work_guard(m_io);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    auto now = std::chrono::steady_clock::now();
    // pred() is checked once more at the deadline, so a condition met during the last slice still
    // counts as success.
    if (now >= deadline) return pred();
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10));
    m_io.restart();
    m_io.run_one_for(slice);
  }
  return true;
}

void CHostCore::RunFor(std::chrono::milliseconds duration) {
  // The whole duration, also while nothing is pending.
  auto guard = boost::asio::make_work_guard(m_io);
  m_io.restart();
  m_io.run_for(duration);
}

// No work guard here: poll runs only the handlers ready now and returns their number, 0 when
// nothing is ready.
size_t CHostCore::Poll() {
  m_io.restart();
  return m_io.poll();
}

}  // namespace host
