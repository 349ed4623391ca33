// The session service against the test gateway, with the stand-in host core
// playing the application: its main loop delivers every session event, and
// its timers are manual, so a test reads each interval the service asks for
// and fires the timers itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/ICommanderService.h>
#include <ServiceId.h>

#include "GatewayLogin.h"
#include "GatewayPolling.h"
#include "GatewayServices.h"
#include "HostCore.h"
#include "HttpPeer.h"
#include "Quorvane.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "Timer.h"
#include "command/CommanderService.h"
#include "command/MyHomeCommands.h"
#include "command/ResultKeys.h"
#include "gateway/FenkUtil.h"
#include "host/HostService.h"
#include "session/LoginCommands.h"
#include "session/SessionService.h"
#include "stock/TalkService.h"
#include "transfer/FileTransManager.h"

namespace {

using kavo::SessionCloseType;
using kavo::thrift::CSessionService;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::HttpReply;
namespace stock_tv = stock::thriftv1;

constexpr std::chrono::seconds kWait(20);
constexpr char kUser[] = "kim@example.com";
constexpr char kPassword[] = "secret";
constexpr char kToken[] = "token-kim";
constexpr char kMid[] = "u-login";  // the test gateway's profile
constexpr long long kServerTime = 1700000000000;  // the test gateway's server time

std::string AccessLocation() { return "127.0.0.1"; }

// The result codes of downloads.
class DownloadResults
    : public Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
 public:
  void call(int, int code, std::string&, std::string&, Brantel::CDataSet&) override { codes.push_back(code); }
  std::vector<int> codes;
};

// Every session event in order, each with the status the service had when
// it was told.
class SessionEvents : public kavo::ISessionEvent {
 public:
  explicit SessionEvents(CSessionService* service = nullptr) : service_(service) {}

  bool Update(Brantel::CDataSet& data) override {
    updates.push_back(data);
    return true;
  }
  void OnSessionCreated(const char* mid) override { Add("created:" + std::string(mid)); }
  void OnSessionRecovered() override { Add("recovered"); }
  void OnSessionClosed(SessionCloseType reason) override { Add("closed:" + std::to_string(reason)); }
  void OnSessionRecovering(int count) override { Add("recovering:" + std::to_string(count)); }
  void OnSessionAccessTokenUpdated(const char* token) override { Add("token:" + std::string(token)); }
  void OnSessionCertificateCreated(const char* certificate) override {
    Add("certificate:" + std::string(certificate));
  }
  void OnSessionErrorOccured(int code) override { Add("error:" + std::to_string(code)); }

  bool Has(const std::string& event) const {
    for (const std::string& e : events) {
      if (e == event) return true;
    }
    return false;
  }
  std::size_t Count(const std::string& event) const {
    std::size_t n = 0;
    for (const std::string& e : events) n += e == event;
    return n;
  }
  // The updates with that dataset id.
  std::vector<Brantel::CDataSet> UpdatesOf(int id) const {
    std::vector<Brantel::CDataSet> found;
    for (const Brantel::CDataSet& data : updates) {
      if (data.GetCommandId() == id) found.push_back(data);
    }
    return found;
  }

  std::vector<std::string> events;    // "kind:value"
  std::vector<int> statuses;          // the service's status at each event
  std::vector<Brantel::CDataSet> updates;
  std::function<void(const std::string&)> onEvent;

 private:
  void Add(const std::string& event) {
    events.push_back(event);
    statuses.push_back(service_ ? service_->getSessionStatus() : -1);
    if (onEvent) onEvent(event);
  }
  CSessionService* service_;
};

// A host callback that counts its results (main thread).
class CountingCallback : public kavo::thrift::ICmdCallback {
 public:
  void OnCommandResult(kavo::CKavoDataSet& result) override {
    results.push_back(result);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<kavo::CKavoDataSet> results;
  std::vector<std::thread::id> threads;  // the thread of each result
};

class SessionServiceTest : public ::testing::Test {
 protected:
  SessionServiceTest()
      : gateway_(testing_peers::TlsPeerOptions(certs_.leaf(), true)),
        login_(gateway_),
        stream_(gateway_),
        rest_(testing_peers::TlsPeerOptions(certs_.leaf())) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(gateway_.PublicModulusHex()));
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(&AccessLocation);
    core_.TimerFactory().SetManualMode(true);
    core_.AddModuleRoute(kavo::kModuleKindCommunication, [](const kavo::_SERVICE_ID& id) {
      return CSingletonT<kavo::CQuorvane>::Instance()->QueryService(id);
    });
    hosts()->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
    hosts()->enableFenkEncryption(false);
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    service_ = CSingletonT<CSessionService>::m_sInstance;
    ASSERT_NE(service_, nullptr);
    events_.reset(new SessionEvents(service_));
    ASSERT_TRUE(service_->addSessionEventHandler(events_.get()));
    service_->initialize("Linux", "DESKTOP 1.0.0");
    login_.AddUser(kUser, kPassword, kToken, "");
    stream_.SetHoldTime(std::chrono::milliseconds(300));
  }

  void TearDown() override {
    stream_.Shutdown();
    gateway_.peer().ReleaseAll();
    kavo::FinalizeModule();
    gateway_.Stop();
    rest_.ReleaseAll();
    kavo::CFileTransManagerFactory::releaseInstance();
    kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod);
    kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(nullptr);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }
  static kavo::thrift::CCommanderService* commander() {
    return CSingletonT<kavo::thrift::CCommanderService>::Instance();
  }

  bool RunUntil(const std::function<bool()>& done) { return core_.RunUntil(done, kWait); }
  bool RunUntilEvent(const std::string& event) {
    return RunUntil([&] { return events_->Has(event); });
  }

  // Logs in with the identity credential and runs until the session is made
  // and the login's server time has been answered.
  void LogIn() {
    const std::size_t times = events_->UpdatesOf(CSessionService::kServerTimeCommandId).size();
    ASSERT_TRUE(service_->login(kUser, kPassword, false, ""));
    ASSERT_TRUE(RunUntil([&] {
      return events_->Has(std::string("created:") + kMid) &&
             events_->UpdatesOf(CSessionService::kServerTimeCommandId).size() > times;
    })) << Events();
    ASSERT_EQ(service_->getSessionStatus(), CSessionService::kStatusConnected);
  }

  std::string Events() const {
    std::string text;
    for (const std::string& e : events_->events) text += e + " ";
    return text;
  }

  std::vector<GatewayCall> CallsOf(const std::string& method) const { return gateway_.CallsOf(method); }
  bool RunUntilCalls(const std::string& method, std::size_t count) {
    return RunUntil([&] { return CallsOf(method).size() >= count; });
  }

  host::CTimerFactory& timers() { return core_.TimerFactory(); }
  // The interval the timer is armed with; -1 when it is not armed (or does
  // not exist).
  int Armed(const kavo::ITimer* timer) { return timer ? timers().ArmedInterval(timer) : -1; }
  // Runs the main loop until the recovery timer is armed.
  bool RunUntilRecoveryArmed() {
    return RunUntil([&] { return Armed(service_->getRecoveryTimer()) >= 0; });
  }

  static GatewayAnswer ContactNamed(const std::string& name) {
    stock_tv::TalkService_getContact_result reply;
    reply.success.__set_displayName(name);
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  }

  testing_peers::TestCertificates certs_;
  testing_peers::TestGateway gateway_;
  testing_peers::GatewayLogin login_;
  testing_peers::GatewayPolling stream_;
  testing_peers::HttpPeer rest_;
  host::CHostCore core_;
  CSessionService* service_ = nullptr;
  std::unique_ptr<SessionEvents> events_;
};

// An identity login: status 1 while logging in, the session's parts started
// with the token, then the profile makes the session (status 2) and the
// server time sets the clock.
TEST_F(SessionServiceTest, IdentityLoginMakesTheSession) {
  login_.AddUser("lee@example.com", "pw", "token-lee", "cert-lee");
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
  ASSERT_TRUE(service_->login("lee@example.com", "pw", false, ""));
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
  EXPECT_FALSE(service_->hasSession());
  bool sessionAtNotice = false;
  events_->onEvent = [&](const std::string& event) {
    if (event == std::string("created:") + kMid) sessionAtNotice = service_->hasSession();
  };

  ASSERT_TRUE(RunUntilEvent(std::string("created:") + kMid)) << Events();
  EXPECT_TRUE(sessionAtNotice);
  EXPECT_EQ(events_->events, (std::vector<std::string>{"created:u-login", "certificate:cert-lee"}));
  EXPECT_EQ(events_->statuses, (std::vector<int>{2, 2}));
  EXPECT_TRUE(service_->hasSession());
  EXPECT_EQ(service_->getAuthToken(), "token-lee");

  // The process-wide transfer manager got the token: its downloads carry it.
  testing_support::TempDir caches;
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, caches.path().c_str());
  hosts()->setObsHost("127.0.0.1:" + std::to_string(rest_.port()));
  rest_.Route("GET", "/talk/m/download.zuv", HttpReply::Ok("object bytes"));
  auto downloaded = std::make_shared<DownloadResults>();
  ASSERT_TRUE(kavo::CFileTransManagerFactory::getInstance()->downloadFileMessage(
      "message-1", "object-1", "", downloaded, kavo::PROGRESS_CALLBACK_EMPTY));
  ASSERT_TRUE(RunUntil([&] { return !downloaded->codes.empty(); }));
  EXPECT_EQ(downloaded->codes, std::vector<int>{kavo::kDownloadSucceeded});
  ASSERT_EQ(rest_.RequestCount(), 1u);
  EXPECT_EQ(rest_.Request(0).Header("X-Kavo-Access"), "token-lee");
  EXPECT_EQ(rest_.Request(0).query, "ver=1.0&oid=object-1");
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);

  // The profile was passed on; the server time too, once it arrived.
  ASSERT_TRUE(RunUntil([&] { return !events_->UpdatesOf(CSessionService::kServerTimeCommandId).empty(); }));
  EXPECT_EQ(events_->UpdatesOf(CSessionService::kProfileCommandId).size(), 1u);
  EXPECT_EQ(service_->getServerTimeMilisecond(), kServerTime);
  EXPECT_NEAR(static_cast<double>(service_->getCurentServerTime()), kServerTime / 1000.0, 5.0);

  // Polling runs with the token, and the session check every 10 s.
  ASSERT_TRUE(stream_.WaitForPolls(1, kWait));
  EXPECT_EQ(stream_.Polls()[0].request.Header("X-Kavo-Access"), "token-lee");
  EXPECT_EQ(Armed(service_->getSessionCheckTimer()), CSessionService::kSessionCheckInterval);
  EXPECT_EQ(Armed(service_->getRecoveryTimer()), -1);
}

// The back-off the recovery timer is started with, by count.
TEST(SessionServiceRecoveryDelay, DoublesThenDrawsBetweenOneAndFiveSeconds) {
  EXPECT_EQ(CSessionService::RecoveryDelay(0, 1), 0);
  EXPECT_EQ(CSessionService::RecoveryDelay(1, 1), 2000);
  EXPECT_EQ(CSessionService::RecoveryDelay(2, 1), 4000);
  std::set<int> drawn;
  for (int count = 3; count <= 36; ++count) {
    for (unsigned long seed : {0ul, 1ul, 1700000000ul, 1700004242ul, 4294967295ul}) {
      const int delay = CSessionService::RecoveryDelay(count, seed);
      EXPECT_GE(delay, 1000) << count << " " << seed;
      EXPECT_LE(delay, 4999) << count << " " << seed;
      drawn.insert(delay);
    }
  }
  EXPECT_GT(drawn.size(), 1u);  // the seed matters
}

// A failing command starts a recovery: the recovery timer fires after the
// back-off and asks for the server time; each failure of that raises the
// count and backs off further (the session key is dropped at counts 2 and 3,
// the listeners hear of counts from 4 on); the answer ends the recovery and
// the failed command is sent again and delivered once.
TEST_F(SessionServiceTest, RecoveryBacksOffUntilTheServerTimeAnswers) {
  LogIn();
  auto callback = std::make_shared<CountingCallback>();
  gateway_.QueueAnswer("getContact", GatewayAnswer::Http(502, "bad gateway"));
  commander()->getContact("u-friend", callback);

  ASSERT_TRUE(RunUntilRecoveryArmed()) << Events();
  EXPECT_EQ(service_->getRecoveryCount(), 1);
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
  EXPECT_EQ(Armed(service_->getRecoveryTimer()), 2000);
  EXPECT_TRUE(callback->results.empty());

  // Three more attempts fail at the server time.
  std::vector<int> delays;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::size_t asked = CallsOf("getServerTime").size();
    gateway_.QueueAnswer("getServerTime", GatewayAnswer::Http(502, "bad gateway"));
    ASSERT_TRUE(timers().Fire(service_->getRecoveryTimer()));
    EXPECT_EQ(Armed(service_->getTimeoutTimer()), CSessionService::kRecoveryTimeout);
    ASSERT_TRUE(RunUntil([&] { return service_->getRecoveryCount() == attempt + 2; })) << Events();
    EXPECT_GT(CallsOf("getServerTime").size(), asked);
    delays.push_back(Armed(service_->getRecoveryTimer()));
  }
  EXPECT_EQ(delays[0], 4000);
  for (int delay : {delays[1], delays[2]}) {
    EXPECT_GE(delay, 1000);
    EXPECT_LE(delay, 4999);
  }
  EXPECT_EQ(events_->Count("recovering:4"), 1u);
  EXPECT_FALSE(events_->Has("recovering:3"));

  // The next attempt gets its answer.
  gateway_.QueueAnswer("getContact", ContactNamed("Friend"));
  ASSERT_TRUE(timers().Fire(service_->getRecoveryTimer()));
  ASSERT_TRUE(RunUntilEvent("recovered")) << Events();
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusConnected);
  EXPECT_EQ(service_->getRecoveryCount(), 0);
  EXPECT_EQ(Armed(service_->getTimeoutTimer()), -1);
  ASSERT_TRUE(RunUntil([&] { return !callback->results.empty(); }));
  core_.RunFor(std::chrono::milliseconds(100));
  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_EQ(callback->results[0]["Response"].mapVal()["displayName"].toString(), "Friend");
  EXPECT_EQ(events_->UpdatesOf(13001).size(), 1u);
  EXPECT_EQ(CallsOf("getContact").size(), 2u);
}

// No server time within 20 s: the time-out raises the count and starts the
// recovery timer again.
TEST_F(SessionServiceTest, TimeOutRestartsTheRecovery) {
  LogIn();
  gateway_.QueueAnswer("getContact", GatewayAnswer::Http(502, "bad gateway"));
  commander()->getContact("u-friend", nullptr);
  ASSERT_TRUE(RunUntilRecoveryArmed());
  gateway_.QueueAnswer("getServerTime", GatewayAnswer::Default().Held());
  ASSERT_TRUE(timers().Fire(service_->getRecoveryTimer()));
  ASSERT_TRUE(RunUntilCalls("getServerTime", 2));
  ASSERT_TRUE(timers().Fire(service_->getTimeoutTimer()));
  EXPECT_EQ(service_->getRecoveryCount(), 2);
  EXPECT_EQ(Armed(service_->getRecoveryTimer()), 4000);
  EXPECT_EQ(Armed(service_->getTimeoutTimer()), -1);
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
}

// What a failure of the running session leads to, by the close reason its
// answer gives: 2, 4, 9 and 10 close the session (status 3 while the
// listeners hear of it, 0 after), every other reason starts a recovery.
TEST_F(SessionServiceTest, ARunningSessionFailureClosesOrRecoversByReason) {
  struct Case {
    const char* what;
    GatewayAnswer answer;
    SessionCloseType reason;
    bool closes;
  };
  const Case cases[] = {
      {"401", GatewayAnswer::Http(401, "no"), kavo::SESSION_CLOSE_UNAUTHORIZED, true},
      {"not authenticated", testing_peers::ServiceExceptionAnswer<stock_tv::TalkService_getContact_result>(17),
       kavo::SESSION_CLOSE_NOT_AUTHENTICATED, true},
      {"account unavailable", testing_peers::ServiceExceptionAnswer<stock_tv::TalkService_getContact_result>(1),
       kavo::SESSION_CLOSE_ACCOUNT_UNAVAILABLE, true},
      {"400", GatewayAnswer::Http(400, "bad"), kavo::SESSION_CLOSE_SERVER_ERROR, false},
      {"502", GatewayAnswer::Http(502, "bad gateway"), kavo::SESSION_CLOSE_CONNECTION_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogIn();
    events_->events.clear();
    events_->statuses.clear();
    gateway_.QueueAnswer("getContact", c.answer);
    commander()->getContact("u-friend", nullptr);
    if (c.closes) {
      const std::string closed = "closed:" + std::to_string(c.reason);
      ASSERT_TRUE(RunUntilEvent(closed)) << Events();
      EXPECT_EQ(events_->statuses.back(), CSessionService::kStatusClosed);
      EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
      EXPECT_FALSE(service_->hasSession());
      EXPECT_EQ(service_->getLastCloseReason(), c.reason);
      EXPECT_EQ(Armed(service_->getSessionCheckTimer()), -1);
      EXPECT_EQ(Armed(service_->getRecoveryTimer()), -1);
    } else {
      ASSERT_TRUE(RunUntilRecoveryArmed()) << Events();
      EXPECT_EQ(service_->getRecoveryCount(), 1);
      EXPECT_TRUE(service_->hasSession());
      EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
      // A polling failure during the recovery changes nothing.
      service_->OnPollingSessionFailed(kavo::SESSION_CLOSE_CONNECTION_ERROR);
      EXPECT_EQ(service_->getRecoveryCount(), 1);
      ASSERT_TRUE(service_->logout(kavo::SESSION_CLOSE_LOGOUT));
    }
  }
}

// The gateway resets the connection in the middle of a message: encryption
// goes off (on the host table too), the session recovers, and the message is
// sent again, plain, and delivered once.
TEST_F(SessionServiceTest, AConnectionResetMidCommandIsRecoveredWithoutEncryption) {
  hosts()->enableFenkEncryption(true);
  service_->enableFenkEncryption(true);
  LogIn();
  auto callback = std::make_shared<CountingCallback>();
  gateway_.QueueAnswer("sendMessage", GatewayAnswer::Reset());
  Brantel::CVariantMap message;
  message["to"] = "u-friend";
  message["text"] = "hello";
  commander()->sendMessage(0, 1234, message, callback);

  ASSERT_TRUE(RunUntilRecoveryArmed()) << Events();
  EXPECT_FALSE(hosts()->fenkEncryptionEnabled());
  EXPECT_EQ(Armed(service_->getRecoveryTimer()), 2000);
  ASSERT_TRUE(timers().Fire(service_->getRecoveryTimer()));
  ASSERT_TRUE(RunUntilEvent("recovered")) << Events();
  ASSERT_TRUE(RunUntil([&] { return !callback->results.empty(); }));
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(callback->results.size(), 1u);
  EXPECT_EQ(events_->UpdatesOf(15000).size(), 1u);

  const std::vector<GatewayCall> sends = CallsOf("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_TRUE(sends[0].encrypted);
  EXPECT_FALSE(sends[1].encrypted);
  EXPECT_EQ(sends[1].request.Header("X-Kavo-Access"), kToken);
}

// The session check runs every 10 s from session creation until logout.
TEST_F(SessionServiceTest, SessionCheckTimerRunsUntilLogout) {
  LogIn();
  const kavo::ITimer* check = service_->getSessionCheckTimer();
  ASSERT_NE(check, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(timers().Fire(check));
    EXPECT_EQ(Armed(check), CSessionService::kSessionCheckInterval);
  }
  ASSERT_TRUE(service_->logout(kavo::SESSION_CLOSE_LOGOUT));
  EXPECT_EQ(Armed(check), -1);
}

// A profile that does not come ends the login: a failure that reports a
// close reason closes it with that reason, any other with 16.
TEST_F(SessionServiceTest, AMissingProfileEndsTheLogin) {
  struct Case {
    const char* what;
    GatewayAnswer answer;
    SessionCloseType reason;
  };
  const Case cases[] = {
      {"final service error", testing_peers::ServiceExceptionAnswer<stock_tv::TalkService_getProfile_result>(5),
       kavo::SESSION_CLOSE_LOGIN_FAILED},
      {"unclassified service error",
       testing_peers::ServiceExceptionAnswer<stock_tv::TalkService_getProfile_result>(2),
       kavo::SESSION_CLOSE_LOGIN_FAILED},
      {"bad gateway", GatewayAnswer::Http(502, "bad gateway"), kavo::SESSION_CLOSE_CONNECTION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events_->events.clear();
    gateway_.QueueAnswer("getProfile", c.answer);
    ASSERT_TRUE(service_->login(kUser, kPassword, false, ""));
    ASSERT_TRUE(RunUntilEvent("closed:" + std::to_string(c.reason))) << Events();
    EXPECT_FALSE(events_->Has(std::string("created:") + kMid));
    EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
    EXPECT_EQ(Armed(service_->getSessionCheckTimer()), -1);
  }
}

// After an authentication that asked for a PIN code (15) or a certificate
// (14), a verifier login asks for a certificate with it; after any other
// reason it is the plain verifier login.
TEST_F(SessionServiceTest, VerifierLoginFollowsTheLastCloseReason) {
  login_.AddVerifier("verifier-1", "token-v", "cert-v");
  struct Case {
    const char* what;
    int loginResultType;  // 0: a wrong password
    SessionCloseType reason;
    const char* method;
  };
  const Case cases[] = {
      {"pin required", 3, kavo::SESSION_CLOSE_PIN_REQUIRED, "loginWithVerifierForCertificate"},
      {"not certificated", 2, kavo::SESSION_CLOSE_NOT_CERTIFICATED, "loginWithVerifierForCertificate"},
      {"wrong password", 0, kavo::SESSION_CLOSE_INVALID_CREDENTIAL, "loginWithVerifier"},
  };
  int user = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "user" + std::to_string(++user) + "@example.com";
    login_.AddUser(id, "pw", "unused", "");
    if (c.loginResultType != 0) {
      stock_tv::LoginResult result;
      result.type = static_cast<stock_tv::LoginResultType::type>(c.loginResultType);
      result.pinCode = "4321";
      result.verifier = "verifier-1";
      result.__isset.type = result.__isset.pinCode = result.__isset.verifier = true;
      login_.SetLoginResult(id, result);
    }
    events_->events.clear();
    events_->statuses.clear();
    ASSERT_TRUE(service_->login(id, c.loginResultType != 0 ? "pw" : "wrong", false, ""));
    const std::string closed = "closed:" + std::to_string(c.reason);
    ASSERT_TRUE(RunUntilEvent(closed)) << Events();
    EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusClosed);
    EXPECT_EQ(service_->getLastCloseReason(), c.reason);

    const std::size_t before = CallsOf(c.method).size();
    ASSERT_TRUE(service_->login("verifier-1"));
    ASSERT_TRUE(RunUntilEvent(std::string("created:") + kMid)) << Events();
    EXPECT_EQ(CallsOf(c.method).size(), before + 1);
    EXPECT_EQ(service_->getAuthToken(), "token-v");
    ASSERT_TRUE(service_->logout(kavo::SESSION_CLOSE_LOGOUT));
  }
}

// The host's logout: the listeners hear of it while the status reads 3, the
// server is told, timers stop and the status ends at 0.
TEST_F(SessionServiceTest, LogoutTellsTheServerAndEndsAtStatusZero) {
  LogIn();
  events_->events.clear();
  events_->statuses.clear();
  ASSERT_TRUE(service_->logout(kavo::SESSION_CLOSE_LOGOUT));
  EXPECT_EQ(events_->events, std::vector<std::string>{"closed:0"});
  EXPECT_EQ(events_->statuses, std::vector<int>{CSessionService::kStatusClosed});
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
  EXPECT_FALSE(service_->hasSession());
  EXPECT_EQ(Armed(service_->getSessionCheckTimer()), -1);
  ASSERT_TRUE(RunUntil([&] { return !login_.LogoutTokens().empty(); }));
  EXPECT_EQ(login_.LogoutTokens()[0], kToken);
}

// A listener that logs in again while hearing of a logout keeps its new
// login.
TEST_F(SessionServiceTest, ALoginFromTheCloseNoticeIsKept) {
  LogIn();
  events_->onEvent = [&](const std::string& event) {
    if (event == "closed:0") service_->login(kUser, kPassword, false, "");
  };
  ASSERT_TRUE(service_->logout(kavo::SESSION_CLOSE_LOGOUT));
  events_->onEvent = nullptr;
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
  ASSERT_TRUE(RunUntil([&] { return events_->Count(std::string("created:") + kMid) == 2; })) << Events();
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusConnected);
}

// Every command the host queued is answered once, on the main thread, also
// when the session that was to run it ends first: by the host's logout, by a
// new login (one that came before the last login's profile too), by a
// command refused for authentication, or by a recovery that gives up. Such
// a command is answered as dropped; the answers of an ended session leave
// the next login alone.
TEST_F(SessionServiceTest, EveryCommandIsAnsweredOnceWhenItsSessionEnds) {
  struct Case {
    const char* what;
    bool profileWaits;  // the first login's profile is still on its way
    bool refused;       // the first command is refused for authentication
    std::function<void()> end;
    const char* closed;  // the close event it leads to; "" for none
    bool loginAgain;     // the case logs in again: that session must stand
  };
  const auto login = [&] { ASSERT_TRUE(service_->login(kUser, kPassword, false, "")); };
  const Case cases[] = {
      {"the host logs out", false, false, [&] { service_->logout(kavo::SESSION_CLOSE_LOGOUT); }, "closed:0", false},
      {"a new login", false, false, login, "", true},
      {"a new login before the last profile", true, false, login, "", true},
      {"a command refused for authentication", false, true, [] {}, "closed:9", false},
      {"a recovery that gives up", false, false,
       [&] {
         for (int attempt = 0; attempt <= CSessionService::kMaxRecoveryCount; ++attempt) {
           service_->OnCommandSessionFailed(kavo::SESSION_CLOSE_CONNECTION_ERROR);
         }
       },
       "closed:3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the case before heard says nothing of this one's login.
    events_->events.clear();
    events_->updates.clear();
    gateway_.SetAnswer("getContact", GatewayAnswer::Default().Held());
    if (c.profileWaits) {
      gateway_.QueueAnswer("getProfile", GatewayAnswer::Default().Held());
      login();
      ASSERT_TRUE(RunUntilCalls("getServerTime", CallsOf("getServerTime").size() + 1));
    } else {
      LogIn();
    }
    events_->events.clear();
    if (c.refused) gateway_.QueueAnswer("getContact", GatewayAnswer::Http(401, "refused"));
    // They run on the two general workers, the last waits behind them.
    std::vector<std::shared_ptr<CountingCallback>> callbacks;
    const std::size_t held = gateway_.peer().HeldCount();
    for (int i = 0; i < 3; ++i) {
      callbacks.push_back(std::make_shared<CountingCallback>());
      commander()->getContact("c" + std::to_string(i), callbacks.back());
    }
    if (!c.refused) ASSERT_TRUE(RunUntil([&] { return gateway_.peer().HeldCount() > held; }));

    c.end();
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& callback : callbacks) {
        if (callback->results.empty()) return false;
      }
      return true;
    })) << Events();
    gateway_.SetAnswer("getContact", GatewayAnswer::Default());
    gateway_.peer().ReleaseAll();
    if (c.loginAgain) {
      ASSERT_TRUE(RunUntilEvent(std::string("created:") + kMid)) << Events();
      EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusConnected);
    }
    core_.RunFor(std::chrono::milliseconds(100));
    for (const auto& callback : callbacks) {
      ASSERT_EQ(callback->results.size(), 1u);
      EXPECT_EQ(callback->threads[0], std::this_thread::get_id());
      EXPECT_EQ(callback->results[0].GetCommandId(), 13001);
      EXPECT_EQ(callback->results[0].GetOptionalData("thrift_err_code").int32Val(), kavo::thrift::kDroppedCode);
    }
    if (*c.closed != '\0') EXPECT_TRUE(events_->Has(c.closed)) << Events();
    EXPECT_FALSE(events_->Has("closed:16")) << Events();
    service_->logout(kavo::SESSION_CLOSE_LOGOUT);
    core_.RunFor(std::chrono::milliseconds(50));
  }
}

// Logins and logouts follow one another while commands are on their way:
// every command the host queued hears back exactly once, on the main thread,
// with its answer or as dropped.
TEST_F(SessionServiceTest, UnderLoginAndLogoutChurnEveryCommandHearsBackOnce) {
  gateway_.SetAnswer("getContact", ContactNamed("n").After(std::chrono::milliseconds(3)));
  std::vector<std::shared_ptr<CountingCallback>> callbacks;
  constexpr int kRounds = 12;
  constexpr int kPerRound = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t created = events_->Count(std::string("created:") + kMid);
    ASSERT_TRUE(service_->login(kUser, kPassword, false, ""));
    // Some rounds send while the login is under way, the others once the
    // session stands.
    if (round % 3 != 0) {
      ASSERT_TRUE(RunUntil([&] { return events_->Count(std::string("created:") + kMid) > created; })) << Events();
    }
    const std::size_t requests = gateway_.peer().RequestCount();
    for (int i = 0; i < kPerRound; ++i) {
      callbacks.push_back(std::make_shared<CountingCallback>());
      commander()->getContact("c" + std::to_string(callbacks.size()), callbacks.back());
    }
    core_.RunUntil([&] { return gateway_.peer().RequestCount() >= requests + 2; }, std::chrono::seconds(2));
    // Then a logout, or the next round's login, while they are under way.
    if (round % 2 == 0) service_->logout(kavo::SESSION_CLOSE_LOGOUT);
  }
  service_->logout(kavo::SESSION_CLOSE_LOGOUT);

  const auto answered = [&] {
    for (const auto& callback : callbacks) {
      if (callback->results.empty()) return false;
    }
    return true;
  };
  EXPECT_TRUE(RunUntil(answered)) << Events();
  core_.RunFor(std::chrono::milliseconds(100));
  std::size_t unanswered = 0, answeredTwice = 0, dropped = 0;
  for (const auto& callback : callbacks) {
    unanswered += callback->results.empty();
    answeredTwice += callback->results.size() > 1;
    for (std::thread::id thread : callback->threads) EXPECT_EQ(thread, std::this_thread::get_id());
    for (const kavo::CKavoDataSet& result : callback->results) dropped += kavo::thrift::IsDropped(result);
  }
  EXPECT_EQ(unanswered, 0u) << "of " << callbacks.size() << " commands";
  EXPECT_EQ(answeredTwice, 0u);
  EXPECT_GT(dropped, 0u);
  EXPECT_FALSE(events_->Has("closed:16")) << Events();
}

// Resuming with a known token skips the authentication.
TEST_F(SessionServiceTest, LoginWithAKnownTokenSkipsTheAuthentication) {
  EXPECT_FALSE(service_->login("", "token-known"));
  EXPECT_FALSE(service_->login("u-login", ""));
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
  ASSERT_TRUE(service_->login("u-login", "token-known"));
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusLoggingIn);
  ASSERT_TRUE(RunUntilEvent(std::string("created:") + kMid)) << Events();
  EXPECT_EQ(service_->getAuthToken(), "token-known");
  EXPECT_TRUE(CallsOf("loginWithIdentityCredentialForCertificate").empty());
  EXPECT_EQ(CallsOf("getProfile").back().request.Header("X-Kavo-Access"), "token-known");
}

// Listeners: one registration each, null refused, a destroyed one skipped,
// and one removed during a notice still hears that notice but not the next.
TEST_F(SessionServiceTest, ListenersAreToldOnceAndInOrder) {
  EXPECT_FALSE(service_->addSessionEventHandler(nullptr));
  SessionEvents second(service_);
  EXPECT_TRUE(service_->addSessionEventHandler(&second));
  EXPECT_TRUE(service_->addSessionEventHandler(&second));
  auto gone = std::make_unique<SessionEvents>(service_);
  ASSERT_TRUE(service_->addSessionEventHandler(gone.get()));
  gone.reset();

  events_->onEvent = [&](const std::string&) { service_->removeSessionEventHandler(&second); };
  service_->OnPollingSessionErrorOccured(503);
  service_->OnPollingSessionErrorOccured(504);
  EXPECT_EQ(events_->events, (std::vector<std::string>{"error:503", "error:504"}));
  EXPECT_EQ(second.events, std::vector<std::string>{"error:503"});
}

// Away mode: nothing without a session; with one, a failure still backs off
// from count 1.
TEST_F(SessionServiceTest, AwayModeKeepsTheBackOff) {
  service_->setAwayMode(true);
  EXPECT_FALSE(service_->pollingSession().IsAwayMode());
  LogIn();
  service_->setAwayMode(true);
  EXPECT_TRUE(service_->pollingSession().IsAwayMode());
  service_->OnCommandSessionFailed(kavo::SESSION_CLOSE_CONNECTION_ERROR);
  EXPECT_EQ(service_->getRecoveryCount(), 1);
  EXPECT_EQ(Armed(service_->getRecoveryTimer()), 2000);
}

// The server time keeps the last answer above 0.
TEST_F(SessionServiceTest, ServerTimeKeepsTheLastPositiveAnswer) {
  LogIn();
  ASSERT_TRUE(RunUntil([&] { return service_->getServerTimeMilisecond() == kServerTime; }));
  // An answer below 1 is passed on and changes nothing (one of 0 makes no
  // "Response" at all, and is dropped).
  login_.SetServerTime(-5);
  commander()->getServerTime();
  ASSERT_TRUE(RunUntil([&] { return events_->UpdatesOf(CSessionService::kServerTimeCommandId).size() == 2; }));
  EXPECT_EQ(service_->getServerTimeMilisecond(), kServerTime);
  login_.SetServerTime(1800000000000);
  commander()->getServerTime();
  ASSERT_TRUE(RunUntil([&] { return service_->getServerTimeMilisecond() == 1800000000000; }));
  EXPECT_NEAR(static_cast<double>(service_->getCurentServerTime()), 1800000000.0, 5.0);
}

// A renewed token in a command's reply reaches the listeners and the
// authentication session.
TEST_F(SessionServiceTest, ARenewedTokenFromACommandIsAnnounced) {
  LogIn();
  gateway_.QueueAnswer("getContact", ContactNamed("Friend").WithHeader("X-Kavo-Next-Access", "token-next"));
  commander()->getContact("u-friend", nullptr);
  ASSERT_TRUE(RunUntilEvent("token:token-next")) << Events();
  EXPECT_EQ(service_->getAuthToken(), "token-next");
}

// A REST command of the session: it carries the login's server time as
// "x-flt"; a 409 (another device took over) logs the session out.
TEST_F(SessionServiceTest, RestCommandCarriesTheLoginTimeAndA409LogsOut) {
  const std::string restHost = "127.0.0.1:" + std::to_string(rest_.port());
  hosts()->setMyHomeHost(restHost);
  hosts()->setHomeApiHost(restHost);
  LogIn();
  ASSERT_TRUE(RunUntil([&] { return service_->getServerTimeMilisecond() == kServerTime; }));
  rest_.Queue("GET", kavo::kUrlMyHomeGet, HttpReply::Ok("{\"code\":0,\"result\":{}}"));
  rest_.Queue("GET", kavo::kUrlMyHomeGet, HttpReply::Ok("{\"code\":409}"));
  auto callback = std::make_shared<CountingCallback>();
  commander()->getMyHomeInfo(kMid, "", callback);
  ASSERT_TRUE(RunUntil([&] { return callback->results.size() == 1; }));
  ASSERT_EQ(rest_.RequestCount(), 1u);
  EXPECT_EQ(rest_.Request(0).Header("x-flt"), std::to_string(kServerTime));

  commander()->getMyHomeInfo(kMid, "", callback);
  ASSERT_TRUE(RunUntilEvent("closed:9")) << Events();
  EXPECT_EQ(service_->getSessionStatus(), CSessionService::kStatusNone);
  EXPECT_FALSE(service_->hasSession());
}

}  // namespace
