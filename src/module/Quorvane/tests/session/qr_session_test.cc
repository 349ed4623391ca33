// The QR-code login session through the module, as the application uses it:
// the stand-in host's core, the service asked for by identifier, the auth host
// set to an HTTPS test peer on 127.0.0.1 (trusted through the test CA), and a
// listener that records what it hears on the main loop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/IQRSessionService.h>

#include "HostCore.h"
#include "HttpPeer.h"
#include "NamespaceRunner.h"
#include "Quorvane.h"
#include "SafeInvoker.h"
#include "ScriptedPeer.h"
#include "TestCertificates.h"
#include "host/HostService.h"
#include "session/QRSessionService.h"

namespace kavo {
namespace thrift {

// The service's inner state, for tests.
class CQRSessionServiceTestAccess {
 public:
  // Connection threads inside OnComplete (holding a delivery back, say).
  static int Completing(CQRSessionService& service) {
    std::lock_guard<std::mutex> lock(service.m_mtComplete);
    return service.m_nCompleting;
  }
};

}  // namespace thrift
}  // namespace kavo

namespace {

using Clock = std::chrono::steady_clock;
using kavo::thrift::CQRSessionService;
using kavo::thrift::CQRSessionServiceTestAccess;
using kavo::thrift::IQRSessionService;
using testing_peers::HttpPeer;
using testing_peers::HttpReply;
using testing_peers::RecordedRequest;
using Events = std::vector<std::string>;

constexpr std::chrono::seconds kWait(30);

std::string Answer(const std::string& verifier) { return "{\"result\":{\"verifier\":\"" + verifier + "\"}}"; }

// What a listener heard, as text: "Created", "Update <id> <name>=<value> ...",
// "Closed <code>".
class RecordingListener : public kavo::IQRSessionEvent {
 public:
  bool Update(Brantel::CDataSet& data) override {
    std::string text = "Update " + std::to_string(data.GetCommandId());
    for (std::size_t i = 0; i < data.size(); ++i) {
      const Brantel::CVariant& value = data.GetAt(static_cast<int>(i));
      text += " " + data.GetKey(static_cast<int>(i)) + "=" + value.toString();
      if (value.GetVariantType() == Brantel::VDT_INT32) text += "(int)";
    }
    Record(text);
    return true;
  }
  void OnQRSessionCreated() override { Record("Created"); }
  void OnQRSessionClosed(int code) override { Record("Closed " + std::to_string(code)); }

  bool Closed() const { return !events.empty() && events.back().compare(0, 6, "Closed") == 0; }

  Events events;                                    // main thread only
  std::vector<Clock::time_point> times;             // of each event
  std::function<void(const std::string&)> onEvent;  // runs after recording

 private:
  void Record(const std::string& text) {
    events.push_back(text);
    times.push_back(Clock::now());
    if (onEvent) onEvent(text);
  }
};

// The host's safe invokers, counting what the service posts (on its
// connection thread, before the main loop runs it) and what reaches it.
class CountingInvokers : public kavo::ISafeInvokerFactory {
 public:
  explicit CountingInvokers(kavo::ISafeInvokerFactory& host) : host_(host) {}

  kavo::ISafeInvoker* CreateSafeInvoker(kavo::ISafeInvokerEvent* listener) override {
    if (!listener) return nullptr;
    return new Invoker(*this, host_, listener);
  }

  int Posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  int Delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  // Waits, without running the main loop, until `count` deliveries in all
  // have been posted.
  bool WaitForPosted(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return posted_ >= count; });
  }

 private:
  // Counts each delivery, then passes it on.
  class Receiver : public kavo::ISafeInvokerEvent {
   public:
    Receiver(CountingInvokers& owner, kavo::ISafeInvokerEvent* target) : owner_(owner), target_(target) {}
    void OnSafeProc(void* a) override {
      owner_.Count(&CountingInvokers::delivered_);
      target_->OnSafeProc(a);
    }

   private:
    CountingInvokers& owner_;
    kavo::ISafeInvokerEvent* target_;
  };

  class Invoker : public kavo::ISafeInvoker {
   public:
    Invoker(CountingInvokers& owner, kavo::ISafeInvokerFactory& host, kavo::ISafeInvokerEvent* target)
        : owner_(owner), receiver_(owner, target), inner_(host.CreateSafeInvoker(&receiver_)) {}
    // The host's invoker goes first: nothing reaches the receiver afterwards.
    ~Invoker() override { inner_.reset(); }
    // Counted first: the main loop may deliver the post before Invoke
    // returns here, and a delivery must never be seen ahead of its post.
    void Invoke(void* a) override {
      owner_.Count(&CountingInvokers::posted_);
      inner_->Invoke(a);
    }
    void Invoke(void* a, void* b) override { inner_->Invoke(a, b); }
    void Invoke(void* a, void* b, void* c) override { inner_->Invoke(a, b, c); }

   private:
    CountingInvokers& owner_;
    Receiver receiver_;
    std::unique_ptr<kavo::ISafeInvoker> inner_;
  };

  void Count(int CountingInvokers::*counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(this->*counter);
    cv_.notify_all();
  }

  kavo::ISafeInvokerFactory& host_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int posted_ = 0;
  int delivered_ = 0;
};

// The stand-in host with counting safe invokers.
class CountingHostCore : public host::CHostCore {
 public:
  CountingHostCore() : invokers_(SafeInvokerFactory()) {}
  void* QueryModuleService(int kind, const kavo::_SERVICE_ID& id) override {
    if (kind == kavo::kModuleKindHost && kavo::IsSameServiceId(id, kavo::IID_SAFE_INVOKER_FACTORY))
      return static_cast<kavo::ISafeInvokerFactory*>(&invokers_);
    return host::CHostCore::QueryModuleService(kind, id);
  }
  CountingInvokers& invokers() { return invokers_; }

 private:
  CountingInvokers invokers_;
};

void* QueryModule(const kavo::_SERVICE_ID& id) { return CSingletonT<kavo::CQuorvane>::Instance()->QueryService(id); }

IQRSessionService* QRService() {
  return static_cast<IQRSessionService*>(QueryModule(kavo::thrift::IID_QRSESSION_SERVICE));
}

void SetAuthHost(const std::string& host) { CSingletonT<kavo::CHostService>::Instance()->setAuthHost(host); }

// The module initialised on the host core, with the listener added to the
// service.
class QRSessionModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeModule(); }
  void TearDown() override { kavo::FinalizeModule(); }

  void InitializeModule() {
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    service_ = QRService();
    ASSERT_NE(service_, nullptr);
    service_->addQRSessionEventHandler(&listener_);
  }

  // Runs the main loop until the listener heard the end of a poll.
  bool WaitForClosed(RecordingListener& listener) {
    return core_.RunUntil([&] { return listener.Closed(); }, kWait);
  }
  bool WaitForClosed() { return WaitForClosed(listener_); }

  CountingInvokers& invokers() { return core_.invokers(); }

  CountingHostCore core_;
  RecordingListener listener_;
  IQRSessionService* service_ = nullptr;
};

// ... with the auth host an HTTPS test peer.
class QRSessionTest : public QRSessionModuleTest {
 protected:
  QRSessionTest() : peer_(testing_peers::TlsPeerOptions(certs_.leaf())) {}

  void SetUp() override {
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    QRSessionModuleTest::SetUp();
    UsePeer();
  }
  void TearDown() override {
    QRSessionModuleTest::TearDown();
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  void UsePeer() { SetAuthHost("127.0.0.1:" + std::to_string(peer_.port())); }

  // Queues a 410 and then `next` on the poll's path; the reply to `next` is
  // held back three seconds once it arrives.
  void QueueGoneThen(HttpReply next) {
    peer_.Queue("GET", "/Q", HttpReply::Status(410));
    peer_.Queue("GET", "/Q", std::move(next));
  }
  // Waits, without running the main loop, until the connection thread holds
  // a reply back.
  bool WaitForHeldDelivery() {
    auto* service = CSingletonT<CQRSessionService>::m_sInstance;
    const auto deadline = Clock::now() + kWait;
    while (service == nullptr || CQRSessionServiceTestAccess::Completing(*service) == 0) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Logs in and waits until the second poll's reply is held back after a 410
  // (the first delivery, the 410, already ran on the main loop).
  void LoginUntilHeld() {
    const int delivered = invokers().Delivered();
    const std::size_t requests = peer_.RequestCount();
    QueueGoneThen(HttpReply::Ok(Answer("V")));
    service_->login("token");
    ASSERT_TRUE(core_.RunUntil([&] { return invokers().Delivered() > delivered; }, kWait));
    ASSERT_TRUE(peer_.WaitForRequests(requests + 2, kWait));
    ASSERT_TRUE(WaitForHeldDelivery());
  }

  testing_peers::TestCertificates certs_;
  HttpPeer peer_;
};

// ---- the service through the module

TEST_F(QRSessionTest, ModuleHandsOutOneServiceUntilFinalizeDeletesIt) {
  void* service = QueryModule(kavo::thrift::IID_QRSESSION_SERVICE);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(QueryModule(kavo::thrift::IID_QRSESSION_SERVICE), service);
  // The pointer handed out is the object's address.
  EXPECT_EQ(static_cast<void*>(CSingletonT<CQRSessionService>::m_sInstance), service);
  // The session service's identifier differs in its last byte only.
  EXPECT_NE(QueryModule(kavo::thrift::IID_SESSION_SERVICE), service);

  kavo::FinalizeModule();
  EXPECT_EQ(CSingletonT<CQRSessionService>::m_sInstance, nullptr);
}

// ---- the request and its answers

TEST_F(QRSessionTest, PollsTheAuthHostOverHttpsWithTheToken) {
  peer_.Route("GET", "/Q", HttpReply::Ok(Answer("V-1")).Held());
  ASSERT_TRUE(service_->login("access-token-1"));
  ASSERT_TRUE(peer_.WaitForHeld(1, kWait));

  const RecordedRequest request = peer_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/Q");
  EXPECT_TRUE(request.tls);
  EXPECT_EQ(request.HeaderValues("X-Kavo-Access"), std::vector<std::string>{"access-token-1"});
  EXPECT_EQ(request.HeaderValues("Connection"), std::vector<std::string>{"Keep-Alive"});
  // The connection waits for the answer with the poll's time-out plus the
  // client's margin of 7 seconds.
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("timeout seconds : 307"), std::string::npos);

  peer_.ReleaseOne();
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=V-1", "Closed 200"}));
}

TEST_F(QRSessionTest, EachAnswerEndsThePollAsItSays) {
  const struct Case {
    const char* name;
    int status;
    std::string body;
    Events heard;
  } cases[] = {
      {"verifier", 200, Answer("V"), {"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 200"}},
      {"verifier with 201", 201, Answer("W"), {"Created", "Update 2500 opType=2500(int) verifier=W", "Closed 201"}},
      {"error code", 200, "{\"errorCode\":404,\"result\":{\"verifier\":\"V\"}}", {"Created", "Closed 404"}},
      {"error code as text", 200, "{\"errorCode\":\"410\"}", {"Created", "Closed 410"}},
      {"error code 201", 200, "{\"errorCode\":201,\"result\":{\"verifier\":\"V\"}}",
       {"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 201"}},
      {"empty error code", 200, "{\"errorCode\":\"\",\"result\":{\"verifier\":\"V\"}}",
       {"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 200"}},
      {"not JSON", 200, "<html>verifier</html>", {"Created", "Closed 500"}},
      {"empty body", 200, "", {"Created", "Closed 500"}},
      {"server error", 500, Answer("V"), {"Closed 500"}},
      {"not found", 404, "", {"Closed 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.events.clear();
    peer_.Queue("GET", "/Q", HttpReply::Status(c.status, c.body));
    service_->login("token");
    ASSERT_TRUE(WaitForClosed());
    EXPECT_EQ(listener_.events, c.heard);
  }
}

TEST_F(QRSessionTest, GoneSendsTheNextPollAtOnceAndHoldsItsAnswerBack) {
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  const auto stamped = [&](HttpReply reply) {
    return [&mutex, &arrivals, reply](const RecordedRequest&) {
      std::lock_guard<std::mutex> lock(mutex);
      arrivals.push_back(Clock::now());
      return reply;
    };
  };
  peer_.Queue("GET", "/Q", stamped(HttpReply::Status(410)));
  peer_.Queue("GET", "/Q", stamped(HttpReply::Ok(Answer("V-2"))));
  service_->login("token-2");
  ASSERT_TRUE(WaitForClosed());

  EXPECT_EQ(listener_.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=V-2", "Closed 200"}));
  ASSERT_EQ(peer_.RequestCount(), 2u);
  EXPECT_EQ(peer_.Request(1).target, "/Q");
  EXPECT_EQ(peer_.Request(1).Header("X-Kavo-Access"), "token-2");
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(arrivals.size(), 2u);
  // The second poll is not held back; its answer is, by three seconds.
  EXPECT_LT(arrivals[1] - arrivals[0], std::chrono::milliseconds(2500));
  const auto held = listener_.times.front() - arrivals[1];
  EXPECT_GE(held, std::chrono::milliseconds(2500));
  EXPECT_LE(held, std::chrono::seconds(8));
}

TEST_F(QRSessionTest, AnUnusableAuthHostEndsThePollWithAFailure) {
  SetAuthHost("127.0.0.1:99999");
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, Events{"Closed 500"});
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// ---- network failures

TEST_F(QRSessionTest, ThreeRefusedConnectionsEndThePollAndTheNextLoginStartsOver) {
  const testing_peers::RefusingPort closed;
  SetAuthHost("127.0.0.1:" + std::to_string(closed.port()));

  // Two polls more after the first failure, then the poll ends.
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, Events{"Closed 500"});
  EXPECT_EQ(invokers().Posted(), 3);

  // The count starts over with each login: one failure, then a new login
  // gets its own three tries.
  listener_.events.clear();
  service_->login("token");
  ASSERT_TRUE(core_.RunUntil([&] { return invokers().Delivered() >= 4; }, kWait));
  service_->logout();
  const int posted = invokers().Posted();
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, Events{"Closed 500"});
  EXPECT_EQ(invokers().Posted() - posted, 3);
}

TEST_F(QRSessionModuleTest, ThreeFailedNameResolutionsEndThePoll) {
  BRANTEL_RUN_IN_NAMESPACE();
  SetAuthHost("quorvane-no-such-host.invalid");
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, Events{"Closed 500"});
  EXPECT_EQ(invokers().Posted(), 3);
}

// ---- ending a poll

TEST_F(QRSessionTest, LogoutDuringAHeldBackReplyDeliversNothing) {
  ASSERT_NO_FATAL_FAILURE(LoginUntilHeld());
  const auto start = Clock::now();
  service_->logout();
  // The held reply gives up at once instead of waiting its three seconds out.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(invokers().Posted(), 1);
  core_.Poll();
  EXPECT_TRUE(listener_.events.empty());
}

TEST_F(QRSessionTest, LogoutWithAReplyQueuedDeliversNothing) {
  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("V")));
  service_->login("token");
  ASSERT_TRUE(invokers().WaitForPosted(1));
  service_->logout();
  core_.Poll();
  EXPECT_EQ(invokers().Delivered(), 1);
  EXPECT_TRUE(listener_.events.empty());
}

TEST_F(QRSessionTest, TheReplyOfAnEndedPollNeverReachesTheNextLogin) {
  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("old")));
  service_->login("token-a");
  ASSERT_TRUE(invokers().WaitForPosted(1));
  service_->logout();

  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("new")).Held());
  service_->login("token-b");
  ASSERT_TRUE(peer_.WaitForHeld(1, kWait));
  // The old reply's delivery runs now, while the new poll waits.
  core_.Poll();
  EXPECT_EQ(invokers().Delivered(), 1);
  EXPECT_TRUE(listener_.events.empty());

  peer_.ReleaseOne();
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=new", "Closed 200"}));
}

TEST_F(QRSessionTest, DestroyingTheServiceDuringAPollLeavesNothingBehind) {
  const struct Case {
    const char* name;
    bool held;      // a reply held back on the connection thread, else one queued for the main loop
    bool finalize;  // through the module's Finalize, else the service alone
  } cases[] = {
      {"held, service deleted", true, false},
      {"held, module finalized", true, true},
      {"queued, service deleted", false, false},
      {"queued, module finalized", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int posted = invokers().Posted();
    if (c.held) {
      ASSERT_NO_FATAL_FAILURE(LoginUntilHeld());
      ++posted;  // the 410's delivery
    } else {
      peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("V")));
      service_->login("token");
      ASSERT_TRUE(invokers().WaitForPosted(++posted));
    }
    const auto start = Clock::now();
    if (c.finalize) {
      kavo::FinalizeModule();
    } else {
      CSingletonT<CQRSessionService>::Destroy();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(CSingletonT<CQRSessionService>::m_sInstance, nullptr);
    EXPECT_EQ(invokers().Posted(), posted);
    core_.Poll();
    EXPECT_TRUE(listener_.events.empty());

    if (c.finalize) {
      InitializeModule();
      UsePeer();
    } else {
      service_ = QRService();
      service_->addQRSessionEventHandler(&listener_);
    }
  }
}

TEST_F(QRSessionTest, AListenerMayEndThePollInsideANotification) {
  const struct Case {
    const char* name;
    std::function<void()> end;  // run by the listener at the poll's first event
    Events heard;
  } cases[] = {
      {"logout", [this] { service_->logout(); }, {"Created"}},
      {"new login", [this] { service_->login("token-2"); },
       {"Created", "Created", "Update 2500 opType=2500(int) verifier=second", "Closed 200"}},
      {"module finalized", [] { kavo::FinalizeModule(); }, {"Created"}},
  };
  // Every poll after the first is answered with the second verifier.
  peer_.Route("GET", "/Q", HttpReply::Ok(Answer("second")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.events.clear();
    bool first = true;
    listener_.onEvent = [&](const std::string&) {
      if (first) c.end();
      first = false;
    };
    peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("first")));
    service_->login("token");
    ASSERT_TRUE(core_.RunUntil([&] { return listener_.events.size() >= c.heard.size(); }, kWait));
    core_.Poll();
    EXPECT_EQ(listener_.events, c.heard);
  }
  EXPECT_EQ(CSingletonT<CQRSessionService>::m_sInstance, nullptr);
}

// ---- listeners

TEST_F(QRSessionTest, AListenerAddedTwiceIsNotifiedOnce) {
  EXPECT_TRUE(service_->addQRSessionEventHandler(&listener_));
  EXPECT_FALSE(service_->addQRSessionEventHandler(nullptr));
  service_->removeQRSessionEventHandler(nullptr);
  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("V")));
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 200"}));
}

TEST_F(QRSessionTest, DeletedListenersAreSkipped) {
  // One deleted before the poll, one deleted by another listener in the
  // middle of a notification (after it had been copied for it).
  auto before = std::make_unique<RecordingListener>();
  auto during = std::make_unique<RecordingListener>();
  service_->addQRSessionEventHandler(before.get());
  service_->addQRSessionEventHandler(during.get());
  before.reset();
  listener_.onEvent = [&](const std::string& event) {
    if (event == "Created") during.reset();
  };
  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("V")));
  service_->login("token");
  ASSERT_TRUE(WaitForClosed());
  EXPECT_EQ(listener_.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 200"}));
  EXPECT_EQ(during, nullptr);
}

TEST_F(QRSessionTest, ListenersChangedDuringANotificationTakePartFromTheNextOne) {
  RecordingListener leaving, staying, joining;
  service_->removeQRSessionEventHandler(&listener_);
  service_->addQRSessionEventHandler(&leaving);
  service_->addQRSessionEventHandler(&staying);
  leaving.onEvent = [&](const std::string& event) {
    if (event != "Created") return;
    service_->removeQRSessionEventHandler(&leaving);
    service_->addQRSessionEventHandler(&joining);
  };
  peer_.Queue("GET", "/Q", HttpReply::Ok(Answer("V")));
  service_->login("token");
  ASSERT_TRUE(WaitForClosed(staying));
  EXPECT_EQ(leaving.events, Events{"Created"});
  EXPECT_EQ(staying.events, (Events{"Created", "Update 2500 opType=2500(int) verifier=V", "Closed 200"}));
  EXPECT_EQ(joining.events, (Events{"Update 2500 opType=2500(int) verifier=V", "Closed 200"}));
  service_->removeQRSessionEventHandler(&staying);
  service_->removeQRSessionEventHandler(&joining);
}

}  // namespace
