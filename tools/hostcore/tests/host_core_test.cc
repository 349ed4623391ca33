#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "HostCore.h"
#include "HostServices.h"
#include "SafeInvoker.h"
#include "Timer.h"

using namespace std::chrono_literals;

namespace {

// Records deliveries; only touched on the main loop's thread.
struct Recorder : kavo::ISafeInvokerEvent {
  // Filled in arrival order, so the loop at the end of the ordering test can check each thread's
  // sequence.
  std::vector<std::pair<intptr_t, intptr_t>> got;  // (thread, sequence)
  int ones = 0, twos = 0, threes = 0;
  // Thread of the last one-argument delivery; it is compared with the test thread to show that
  // delivery happens on the main loop.
  std::thread::id deliveredOn;
  void OnSafeProc(void* a) override { ++ones; deliveredOn = std::this_thread::get_id(); (void)a; }
  void OnSafeProc(void* a, void* b) override {
    ++twos;
    got.emplace_back(reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b));
  }
  void OnSafeProc(void*, void*, void*) override { ++threes; }
};

TEST(SafeInvoker, DeliversEveryCallOnceInOrderFromFourThreads) {
  host::CHostCore core;
  auto* factory = static_cast<kavo::ISafeInvokerFactory*>(
      core.QueryModuleService(kavo::kModuleKindHost, kavo::IID_SAFE_INVOKER_FACTORY));
  ASSERT_NE(factory, nullptr);
  Recorder rec;
  std::unique_ptr<kavo::ISafeInvoker> invoker(factory->CreateSafeInvoker(&rec));
  // 4 threads times 2000 calls gives the 8000 two-argument deliveries expected below.
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (intptr_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (intptr_t i = 0; i < kPerThread; ++i) invoker->Invoke(reinterpret_cast<void*>(t), reinterpret_cast<void*>(i));
    });
  for (auto& th : threads) th.join();
  // These are queued from the test thread after every worker has joined, so the three-argument
  // call is the last one queued. Waiting for it (up to 10 s) marks the end of the run, and Poll
  // then runs anything still ready.
  invoker->Invoke(nullptr);
  invoker->Invoke(nullptr, nullptr, nullptr);
  ASSERT_TRUE(core.RunUntil([&] { return rec.threes == 1; }, 10s));
  core.Poll();
  EXPECT_EQ(rec.got.size(), 4u * kPerThread);
  EXPECT_EQ(rec.ones, 1);
  EXPECT_EQ(rec.threes, 1);
  EXPECT_EQ(rec.deliveredOn, std::this_thread::get_id());
  // Per calling thread, the sequence arrives in call order, each number once.
  std::map<intptr_t, intptr_t> next;
  // next[t] starts at 0 through map default-insertion, so each thread's first delivery must carry
  // 0, then 1, 2 and so on, with no gap or repeat.
  for (auto& [t, i] : rec.got) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(SafeInvoker, NothingIsDeliveredAfterDeletion) {
  host::CHostCore core;
  Recorder rec;
  kavo::ISafeInvoker* invoker = core.SafeInvokerFactory().CreateSafeInvoker(&rec);
  invoker->Invoke(nullptr);
  invoker->Invoke(nullptr, nullptr);
  // Deleted before the main loop has run at all, so both calls are still queued; the 50 ms run
  // must drop them.
  delete invoker;
  core.RunFor(50ms);
  EXPECT_EQ(rec.ones + rec.twos, 0);
}

// Deletes its own invoker inside the first delivery; later queued calls vanish.
struct SelfDeleting : kavo::ISafeInvokerEvent {
  kavo::ISafeInvoker* invoker = nullptr;
  int calls = 0;
  void OnSafeProc(void*) override {
    ++calls;
    // The invoker is deleted from inside its own OnSafeProc; the second queued Invoke must then
    // never arrive, so calls stays 1.
    delete invoker;
    invoker = nullptr;
  }
};

TEST(SafeInvoker, MayBeDeletedInsideItsOwnDelivery) {
  host::CHostCore core;
  SelfDeleting listener;
  listener.invoker = core.SafeInvokerFactory().CreateSafeInvoker(&listener);
  listener.invoker->Invoke(nullptr);
  listener.invoker->Invoke(nullptr);
  core.RunFor(50ms);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(listener.invoker, nullptr);
}

TEST(SafeInvoker, NullListenerGivesNoInvoker) {
  host::CHostCore core;
  EXPECT_EQ(core.SafeInvokerFactory().CreateSafeInvoker(nullptr), nullptr);
}

struct TimerListener : kavo::ITimerEvent {
  std::vector<const kavo::ITimer*> fired;
  // Optional hook run after the fire is recorded; used to restart the timer from inside its own
  // callback.
  std::function<void(const kavo::ITimer*)> onFire;
  void OnTimerProc(const kavo::ITimer* t) override {
    fired.push_back(t);
    if (onFire) onFire(t);
  }
};

TEST(Timer, FiresOncePerStartWithItsOwnPointer) {
  host::CHostCore core;
  auto* factory = static_cast<kavo::ITimerFactory*>(
      core.QueryModuleService(kavo::kModuleKindHost, kavo::IID_TIMER_FACTORY));
  ASSERT_NE(factory, nullptr);
  TimerListener l;
  std::unique_ptr<kavo::ITimer> timer(factory->CreateTimer(&l));
  // 150 ms of loop time after a 20 ms Start; the test expects exactly one fire, not repeats.
  timer->Start(20, 1);
  core.RunFor(150ms);
  ASSERT_EQ(l.fired.size(), 1u);
  EXPECT_EQ(l.fired[0], timer.get());
  // A restart inside the callback arms it again: one more call.
  l.onFire = [&](const kavo::ITimer*) { if (l.fired.size() < 3) timer->Start(5, 1); };
  timer->Start(5, 1);
  core.RunFor(150ms);
  EXPECT_EQ(l.fired.size(), 3u);
}

TEST(Timer, StopAndDeletionSilenceIt) {
  host::CHostCore core;
  TimerListener l;
  std::unique_ptr<kavo::ITimer> stopped(core.TimerFactory().CreateTimer(&l));
  kavo::ITimer* deleted = core.TimerFactory().CreateTimer(&l);
  stopped->Start(10, 1);
  deleted->Start(10, 1);
  stopped->Stop();
  delete deleted;
  // Both timers would have been due at 10 ms; 80 ms of running shows that neither Stop nor
  // deletion lets a pending expiry through.
  core.RunFor(80ms);
  EXPECT_TRUE(l.fired.empty());
  // A second Start on an armed timer replaces the first: one call only.
  stopped->Start(30, 1);
  stopped->Start(10, 1);
  core.RunFor(100ms);
  EXPECT_EQ(l.fired.size(), 1u);
}

TEST(Timer, ManualModeRecordsIntervalsAndFiresOnDemand) {
  host::CHostCore core;
  core.TimerFactory().SetManualMode(true);
  TimerListener l;
  std::unique_ptr<kavo::ITimer> a(core.TimerFactory().CreateTimer(&l));
  std::unique_ptr<kavo::ITimer> b(core.TimerFactory().CreateTimer(&l));
  // In manual mode Start arms nothing on the loop. The factory records 7000 and 10000 in call
  // order. Stop leaves b's interval in that record but disarms it, hence -1 below.
  a->Start(7000, 1);
  b->Start(10000, 1);
  b->Stop();
  EXPECT_EQ(core.TimerFactory().RequestedIntervals(), (std::vector<int>{7000, 10000}));
  EXPECT_EQ(core.TimerFactory().ArmedInterval(a.get()), 7000);
  EXPECT_EQ(core.TimerFactory().ArmedInterval(b.get()), -1);
  core.RunFor(20ms);
  EXPECT_TRUE(l.fired.empty());  // nothing fires by itself
  EXPECT_FALSE(core.TimerFactory().Fire(b.get()));
  // Only a is armed, so one timer fires. Firing uses up its Start, so a second FireAll finds none.
  EXPECT_EQ(core.TimerFactory().FireAll(), 1);
  EXPECT_EQ(core.TimerFactory().FireAll(), 0);  // one call per Start
  ASSERT_EQ(l.fired.size(), 1u);
  EXPECT_EQ(l.fired[0], a.get());
}

TEST(HostCore, RoutesQueriesByKind) {
  host::CHostCore core;
  EXPECT_NE(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_CHANNELTOKEN_SERVICE), nullptr);
  EXPECT_NE(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_TIMELINE_SERVICE), nullptr);
  // A factory is not found under another kind.
  EXPECT_EQ(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_TIMER_FACTORY), nullptr);
  int sessionService = 0;
  // The lambda answers only the session service id, and it answers with a local address, so the
  // identity of the returned pointer shows the route was used.
  core.AddModuleRoute(kavo::kModuleKindCommunication, [&](const kavo::_SERVICE_ID& id) -> void* {
    return kavo::IsSameServiceId(id, kavo::thrift::IID_SESSION_SERVICE) ? &sessionService : nullptr;
  });
  EXPECT_EQ(core.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_SESSION_SERVICE),
            &sessionService);
  EXPECT_EQ(core.QueryModuleService(kavo::kModuleKindCommunication, kavo::thrift::IID_QRSESSION_SERVICE), nullptr);

  // A withheld service is answered with null until it is offered again.
  core.WithholdService(kavo::IID_TIMELINE_SERVICE, true);
  EXPECT_EQ(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_TIMELINE_SERVICE), nullptr);
  EXPECT_NE(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_CHANNELTOKEN_SERVICE), nullptr);
  core.WithholdService(kavo::IID_TIMELINE_SERVICE, false);
  EXPECT_NE(core.QueryModuleService(kavo::kModuleKindHostService, kavo::IID_TIMELINE_SERVICE), nullptr);
}

struct Listener : kavo::IModuleEventListener {
  int OnQueryFinalize() override { return 1; }
};

TEST(HostCore, RegistersListenersOnce) {
  host::CHostCore core;
  Listener a;
  // A second registration of the same pointer is refused. The counters below count only the calls
  // that succeeded, one each.
  EXPECT_TRUE(core.RegisterModuleEventListener(&a));
  EXPECT_FALSE(core.RegisterModuleEventListener(&a));
  EXPECT_EQ(core.Listeners().size(), 1u);
  EXPECT_TRUE(core.UnregisterModuleEventListener(&a));
  EXPECT_FALSE(core.UnregisterModuleEventListener(&a));
  EXPECT_EQ(core.RegistrationCount(), 1);
  EXPECT_EQ(core.UnregistrationCount(), 1);
}

TEST(ChannelTokens, OneTokenPerChannelUntilErased) {
  host::CChannelTokenService tokens;
  // The callback is left empty here and below; the tests read the token from the return value.
  std::string first = tokens.GetChannelToken("ch1", boost::function1<void, std::string>());
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(tokens.GetChannelToken("ch1", {}), first);
  EXPECT_NE(tokens.GetChannelToken("ch2", {}), first);
  tokens.EraseChannelToken("ch1");
  EXPECT_NE(tokens.GetChannelToken("ch1", {}), first);
  // An empty channel name yields an empty token. Erased records only the explicit erase of ch1.
  EXPECT_EQ(tokens.GetChannelToken("", {}), "");
  EXPECT_EQ(tokens.Erased(), std::vector<std::string>{"ch1"});

  // A withheld channel has no token until it is offered again.
  tokens.Withhold("ch2", true);
  EXPECT_EQ(tokens.GetChannelToken("ch2", {}), "");
  tokens.Withhold("ch2", false);
  EXPECT_FALSE(tokens.GetChannelToken("ch2", {}).empty());
}

TEST(ChannelTokens, SafeFromManyThreads) {
  host::CChannelTokenService tokens;
  std::vector<std::thread> threads;
  std::atomic<int> empty{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Four threads cycle through channels c0 to c6 while every 50th step erases c3. Every
        // lookup, even one racing an erase, must still return a non-empty token.
        if (tokens.GetChannelToken("c" + std::to_string(i % 7), {}).empty()) ++empty;
        if (i % 50 == 0) tokens.EraseChannelToken("c3");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(empty.load(), 0);
}

}  // namespace

namespace {

// CPU time used by the calling thread so far.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so time spent blocked in a wait
  // does not add to it.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// An idle main loop waits for its next handler: it neither returns early nor
// spins (a spinning loop would take a core from the threads it waits for).
TEST(MainLoop, WaitsWithoutSpinningWhileNothingIsPending) {
  host::CHostCore core;
  const auto wall = std::chrono::steady_clock::now();
  const auto cpu = ThreadCpuTime();
  // 300 ms plus 200 ms of waiting must take at least 500 ms of wall time but under 100 ms of this
  // thread's CPU time, a limit a busy-polling loop would pass.
  EXPECT_FALSE(core.RunUntil([] { return false; }, 300ms));
  core.RunFor(200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - wall, 500ms);
  EXPECT_LT(ThreadCpuTime() - cpu, 100ms);
  // A handler posted from another thread still ends the wait at once.
  std::atomic<bool> done{false};
  // Posts after 20 ms from another thread; RunUntil must wake for it well before its 10 s limit.
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    core.Post([&] { done = true; });
  });
  EXPECT_TRUE(core.RunUntil([&] { return done.load(); }, 10s));
  poster.join();
}

}  // namespace
