#pragma once
// The stand-in host's core service: what the client application gives the
// modules. A Boost.Asio main loop plays the application's main thread; safe
// invokers and timers deliver on it.
//
// Threading: Run*/Poll drive the main loop and must be called from one thread
// at a time (that thread is "the main thread" while it runs). Post, the safe
// invokers, the channel-token and timeline services and the listener
// registration may be called from any thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "CoreService.h"

namespace host {

class CSafeInvokerFactory;
class CTimerFactory;
class CChannelTokenService;
class CTimelineService;

// QueryService of a loaded module, as exported by it.
using ModuleQueryFn = std::function<void*(const kavo::_SERVICE_ID&)>;

class CHostCore : public kavo::ICoreService {
 public:
  CHostCore();
  ~CHostCore() override;
  CHostCore(const CHostCore&) = delete;
  CHostCore& operator=(const CHostCore&) = delete;

  // kavo::ICoreService
  void* QueryModuleService(int kind, const kavo::_SERVICE_ID& id) override;
  bool RegisterModuleEventListener(kavo::IModuleEventListener* listener) override;
  bool UnregisterModuleEventListener(kavo::IModuleEventListener* listener) override;

  // Routes kind-2 queries to a loaded module's QueryService.
  void AddModuleRoute(int kind, ModuleQueryFn query);
  void ClearModuleRoutes();

  // Main loop.
  boost::asio::io_context& MainLoop() { return m_io; }
  void Post(std::function<void()> fn);
  // Runs the main loop until pred() is true (checked after each handler and at
  // least every 10 ms) or the time is up; returns pred().
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  // Runs the main loop for the given time.
  void RunFor(std::chrono::milliseconds duration);
  // Runs every handler that is ready now.
  size_t Poll();

  CSafeInvokerFactory& SafeInvokerFactory() { return *m_invokers; }
  CTimerFactory& TimerFactory() { return *m_timers; }
  CChannelTokenService& ChannelTokenService() { return *m_channelTokens; }
  CTimelineService& TimelineService() { return *m_timeline; }
  // A withheld host service (kind 4 or 8) is answered with null, as by a
  // host that does not offer it.
  void WithholdService(const kavo::_SERVICE_ID& id, bool withheld);

  // What modules registered, for the host and for tests.
  std::vector<kavo::IModuleEventListener*> Listeners() const;
  int RegistrationCount() const { return m_registrations.load(); }
  int UnregistrationCount() const { return m_unregistrations.load(); }

 private:
  boost::asio::io_context m_io;
  std::unique_ptr<CSafeInvokerFactory> m_invokers;
  std::unique_ptr<CTimerFactory> m_timers;
  std::unique_ptr<CChannelTokenService> m_channelTokens;
  std::unique_ptr<CTimelineService> m_timeline;

  mutable std::mutex m_mutex;
  std::vector<kavo::IModuleEventListener*> m_listeners;
  std::multimap<int, ModuleQueryFn> m_routes;
  std::vector<kavo::_SERVICE_ID> m_withheld;
  std::atomic<int> m_registrations{0};
  std::atomic<int> m_unregistrations{0};
};

}  // namespace host
