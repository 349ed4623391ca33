// The polling session's failures: the failure table with this system's
// native values, the server-error retries, failures as the gateway gives
// them, the health check, and away mode and logout stopping the poll.
#include "polling_session_support.h"

#include <cerrno>

#include <boost/asio/ssl/error.hpp>

namespace polling_test {
namespace {

Brantel::ERROR_INFO Error(int code, int native) {
  Brantel::ERROR_INFO error;
  error.nErrorCode = code;
  error.nSystemErrorCode = native;
  return error;
}

class PollingFailureTest : public PollingSessionTest {
 protected:
  // A logged-in session whose first poll waits at the gateway.
  void LoginAndHold() {
    Login(100);
    ASSERT_TRUE(WaitForHeldPoll());
  }
  // Polls the gateway got.
  std::size_t Polls() const { return stream_.Polls().size(); }
  // Ends the session of the case before, lets its held poll go and forgets
  // its events.
  void ResetSession() {
    session_.reset();
    stream_.ReleaseAll();
    ASSERT_TRUE(RunUntil([&] { return stream_.HeldCount() == 0; }));
    recorder_.events.clear();
  }
};

TEST_F(PollingFailureTest, FailureTable) {
  struct Case {
    const char* name;
    int status, code;
    Brantel::ERROR_INFO error;
    std::vector<std::string> outcomes;
    bool repolls;  // the next poll starts, held back 10 steps
  };
  const int shortRead = static_cast<int>(boost::asio::ssl::error::stream_truncated);
  const Case cases[] = {
      {"403", 403, 0, {}, {"error:403", "failed:9"}, false},
      {"420", 420, 1000, {}, {"error:420", "failed:9"}, false},
      {"authentication failed", 200, 1, {}, {"failed:4"}, false},
      {"not authenticated", 200, 17, {}, {"failed:4"}, false},
      {"illegal credential", 200, 23, {}, {"failed:4"}, false},
      {"user not available", 200, 7, {}, {"failed:10"}, false},
      {"device not authorized", 200, 8, {}, {"failed:9"}, false},
      {"session not authorized", 200, 14, {}, {"failed:9"}, false},
      {"unknown exception", 200, -1, {}, {"failed:7"}, false},
      {"abuse block", 200, 35, {}, {"failed:13"}, false},
      {"connection reset", 502, 1001, Error(Brantel::E_RCV_FAIL, ECONNRESET), {"error:502", "failed:20"}, false},
      {"time-out", 408, 1002, Error(Brantel::E_RCV_TIMEOUT, 0), {"error:408", "failed:3"}, false},
      {"bad gateway", 502, 1001, Error(Brantel::E_CONN_FAIL, ECONNREFUSED), {"error:502", "failed:3"}, false},
      {"another code", 200, 2, {}, {}, true},
      {"another status", 404, 1000, {}, {"error:404"}, true},
      {"server error", 500, 1000, {}, {"error:500"}, true},
      {"system error", 200, 15, {}, {}, true},
      {"internal error", 200, 20, {}, {}, true},
      {"short-read value", 0, 1001, Error(Brantel::E_KICKOUT, Brantel::E_UNEXPECTED_ERROR), {"error:503"}, true},
      {"TLS cut", 502, 1001, Error(Brantel::E_RCV_FAIL, shortRead), {"error:503"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSession();
    LoginAndHold();
    const std::size_t polls = Polls();
    CPollingSessionTestAccess::Failure(*session_, c.status, c.code, c.error);
    EXPECT_EQ(recorder_.Outcomes(), c.outcomes);
    EXPECT_EQ(CPollingSessionTestAccess::IdleStreak(*session_), c.repolls ? 10 : 0);
    // A failure of the table leaves the session unconnected; 403 and 420
    // are reported before it.
    if (!c.repolls && c.status != 403 && c.status != 420) EXPECT_FALSE(session_->IsConnected());
    // A re-poll reaches the gateway once the held one lets go.
    stream_.ReleaseAll();
    if (c.repolls) EXPECT_TRUE(RunUntil([&] { return Polls() > polls && stream_.HeldCount() == 1; }));
  }
}

TEST_F(PollingFailureTest, TransportUnknownReportsAndPollsNothing) {
  core_.TimerFactory().SetManualMode(true);
  LoginAndHold();
  // A poll that ended without an answer: nothing is reported and nothing
  // polled (the health check restarts the poll later).
  const std::size_t polls = Polls();
  const std::size_t events = recorder_.events.size();
  CPollingSessionTestAccess::Failure(*session_, 0, 1000, Brantel::ERROR_INFO());
  core_.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder_.events.size(), events);
  EXPECT_EQ(Polls(), polls);
  EXPECT_EQ(CPollingSessionTestAccess::IdleStreak(*session_), 0);
}

TEST_F(PollingFailureTest, ServerErrorsAreRetriedThreeTimes) {
  struct Case {
    int status, code;
    Brantel::ERROR_INFO error;
    int reason;
  };
  const Case cases[] = {
      {503, 1000, {}, kavo::SESSION_CLOSE_SERVICE_UNAVAILABLE},
      {500, 1000, {}, kavo::SESSION_CLOSE_SERVER_ERROR},
      {200, 20, {}, kavo::SESSION_CLOSE_SERVER_ERROR},
      // The short-read value with status 0 counts as 503.
      {0, 1001, Error(Brantel::E_KICKOUT, Brantel::E_UNEXPECTED_ERROR), kavo::SESSION_CLOSE_SERVICE_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status * 10000 + c.code);
    ResetSession();
    LoginAndHold();
    for (int i = 0; i < 3; ++i) {
      const std::size_t polls = Polls();
      CPollingSessionTestAccess::Failure(*session_, c.status, c.code, c.error);
      EXPECT_EQ(CPollingSessionTestAccess::IdleStreak(*session_), 10);
      // As after a real failure, the re-poll is under way (and has marked the
      // session connected) before the next result comes: it reaches the
      // gateway once the held one lets go.
      stream_.ReleaseAll();
      ASSERT_TRUE(RunUntil([&] { return Polls() > polls && stream_.HeldCount() == 1; }));
    }
    EXPECT_EQ(recorder_.Count("failed"), 0u);
    CPollingSessionTestAccess::Failure(*session_, c.status, c.code, c.error);
    ASSERT_EQ(recorder_.Count("failed"), 1u);
    EXPECT_EQ(recorder_.Of("failed")[0].value, c.reason);
    EXPECT_EQ(recorder_.Count("error"), c.status == 200 ? 0u : 4u);
    EXPECT_FALSE(session_->IsConnected());
  }
}

TEST_F(PollingFailureTest, FailuresFromTheGateway) {
  // A refused poll, an exception, a reset connection, and the service
  // unavailable four times: each as the gateway gives it.
  using FetchResult = stock_tv::TalkService_fetchOps_result;
  struct Case {
    const char* name;
    std::vector<GatewayAnswer> answers;
    std::vector<std::string> outcomes;
  };
  const Case cases[] = {
      {"forbidden", {GatewayAnswer::Http(403, "no")}, {"error:403", "failed:9"}},
      {"device not authorized", {TalkFailure<FetchResult>(8)}, {"failed:9"}},
      {"reset", {GatewayAnswer::Reset()}, {"error:502", "failed:20"}},
      {"unavailable",
       {GatewayAnswer::Http(503, ""), GatewayAnswer::Http(503, ""), GatewayAnswer::Http(503, ""),
        GatewayAnswer::Http(503, "")},
       {"error:503", "error:503", "error:503", "error:503", "failed:8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSession();
    for (const GatewayAnswer& answer : c.answers) gateway_.QueueAnswer("fetchOps", answer);
    Login(100);
    ASSERT_TRUE(RunUntilEvents("failed", 1));
    EXPECT_EQ(recorder_.Outcomes(), c.outcomes);
  }
}

TEST_F(PollingFailureTest, TlsStreamCutCountsAsServiceUnavailable) {
  // The gateway closes the TLS connection without a close notification
  // instead of answering: the short read, retried as a 503.
  gateway_.QueueAnswer("fetchOps", GatewayAnswer::Close());
  Login(100);
  ASSERT_TRUE(RunUntilEvents("error", 1));
  EXPECT_EQ(recorder_.Outcomes(), std::vector<std::string>{"error:503"});
  EXPECT_TRUE(Brantel::IsTlsShortRead(session_->getErrorInfo()))
      << session_->getErrorInfo().nErrorCode << " " << session_->getErrorInfo().nSystemErrorCode;
  // Retried: the next poll reaches the gateway.
  EXPECT_TRUE(WaitForHeldPoll());
}

TEST_F(PollingFailureTest, HealthCheckRestartsAStalledPoll) {
  struct Case {
    const char* header;  // X-Kavo-HTTP of a first reply; null for none
    int ticks;           // timer ticks until the restart
  };
  const Case cases[] = {{nullptr, 12}, {"TO=50", 6}, {"TO=400", 30}};
  core_.TimerFactory().SetManualMode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    ResetSession();
    MakeSession();
    if (c.header) {
      stream_.QueueOperations({GatewayPolling::MakeOperation(101, 13)});
      gateway_.QueueAnswer("fetchOps", stream_.Answer().WithHeader("X-Kavo-HTTP", c.header));
    }
    Login(100);
    if (c.header) ASSERT_TRUE(RunUntilEvents("revision", 1));
    ASSERT_TRUE(WaitForHeldPoll());
    core_.Poll();
    const kavo::ITimer* timer = CPollingSessionTestAccess::Timer(*session_);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(core_.TimerFactory().ArmedInterval(timer), 10000);
    for (int tick = 1; tick < c.ticks; ++tick) {
      ASSERT_TRUE(core_.TimerFactory().Fire(timer));
      EXPECT_EQ(CPollingSessionTestAccess::TickCount(*session_), tick);
      EXPECT_EQ(core_.TimerFactory().ArmedInterval(timer), 10000);
    }
    const std::size_t polls = Polls();
    ASSERT_TRUE(core_.TimerFactory().Fire(timer));
    // Restarted: ticks from 0, a poll with streak 1, the timer armed again.
    EXPECT_EQ(CPollingSessionTestAccess::TickCount(*session_), 0);
    EXPECT_EQ(CPollingSessionTestAccess::IdleStreak(*session_), 1);
    EXPECT_EQ(core_.TimerFactory().ArmedInterval(timer), 10000);
    // The stalled poll answers late and is dropped; the restarted one goes
    // out.
    stream_.ReleaseAll();
    EXPECT_TRUE(RunUntil([&] { return Polls() > polls && stream_.HeldCount() == 1; }));
    EXPECT_EQ(recorder_.Count("failed"), 0u);
  }
}

TEST_F(PollingFailureTest, AwayAndLogoutStopThePollWithinASecond) {
  struct Case {
    const char* name;
    std::function<void(CPollingSession&)> stop;
    bool dropsResult;
  };
  const Case cases[] = {
      {"away", [](CPollingSession& session) { session.setAwayMode(true); }, false},
      {"logout", [](CPollingSession& session) { session.logout(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A poll waiting at the gateway.
    ResetSession();
    LoginAndHold();
    auto started = std::chrono::steady_clock::now();
    c.stop(*session_);
    EXPECT_FALSE(CPollingSessionTestAccess::IsRunning(*session_));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // A poll holding back its result (hold steps of 30 s).
    ResetSession();
    MakeSession(std::chrono::seconds(30));
    stream_.SetHoldTime(std::chrono::milliseconds(1));
    const std::size_t before = Polls();
    Login(100);
    // The second empty answer raises the streak: the third poll holds back
    // its result.
    ASSERT_TRUE(RunUntilEvents("revision", 2));
    ASSERT_TRUE(RunUntil([&] { return Polls() >= before + 3 && CPollingSessionTestAccess::IsRunning(*session_); }));
    const std::size_t events = recorder_.events.size();
    started = std::chrono::steady_clock::now();
    c.stop(*session_);
    // The run has ended when the call returns.
    EXPECT_FALSE(CPollingSessionTestAccess::IsRunning(*session_));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    stream_.SetHoldTime(std::chrono::seconds(30));

    // No poll follows. Away keeps what the cut poll brought (it is
    // delivered); after a logout nothing is.
    const std::size_t polls = Polls();
    core_.RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(Polls(), polls);
    if (c.dropsResult) EXPECT_EQ(recorder_.events.size(), events);
  }
}

TEST_F(PollingFailureTest, NewLoginCutsAHoldShort) {
  // Hold steps of 30 s: a poll that waited out its hold would come too late.
  MakeSession(std::chrono::seconds(30));
  stream_.SetHoldTime(std::chrono::milliseconds(1));
  Login(100);
  // The second empty answer raises the streak: the third poll holds back
  // its result.
  ASSERT_TRUE(RunUntilEvents("revision", 2));
  ASSERT_TRUE(RunUntil([&] { return Polls() >= 3 && CPollingSessionTestAccess::IsRunning(*session_); }));
  stream_.SetHoldTime(std::chrono::seconds(30));
  // The third poll may not have reached the gateway yet, or be holding.
  Login(200);
  EXPECT_TRUE(RunUntil([&] { return Polls() >= 4; }, std::chrono::seconds(10)));
  EXPECT_EQ(FetchArgs(stream_.Polls().back()).localRev, 200);
}

TEST_F(PollingFailureTest, AwayResumesAndLogoutDropsAResultOnItsWay) {
  MakeSession(std::chrono::milliseconds(1));
  stream_.QueueOperations({GatewayPolling::MakeOperation(101, 13)});
  Login(100);
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  ASSERT_TRUE(WaitForHeldPoll());

  session_->setAwayMode(true);
  EXPECT_TRUE(session_->IsAwayMode());
  ASSERT_TRUE(RunUntil([&] { return !CPollingSessionTestAccess::IsRunning(*session_); }));
  // The gateway still holds the poll whose connection went: let it go.
  stream_.ReleaseAll();
  ASSERT_TRUE(RunUntil([&] { return stream_.HeldCount() == 0; }));
  const std::size_t polls = Polls();
  session_->setAwayMode(false);
  ASSERT_TRUE(RunUntil([&] { return Polls() > polls && stream_.HeldCount() == 1; }));
  EXPECT_EQ(FetchArgs(stream_.Polls().back()).localRev, 101);

  // A result posted to the main thread before the logout is not delivered.
  stream_.QueueOperations({GatewayPolling::MakeOperation(102, 13)});
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (CPollingSessionTestAccess::PostedCount(*session_) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(CPollingSessionTestAccess::PostedCount(*session_), 1u);
  session_->logout();
  const std::size_t events = recorder_.events.size();
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder_.events.size(), events);
  EXPECT_EQ(session_->getRevision(), 0);
}

}  // namespace
}  // namespace polling_test
