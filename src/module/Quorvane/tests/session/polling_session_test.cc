// The polling session against the test gateway: the operation stream and its
// datasets, the revisions, the reply headers, the re-polls and their holds,
// the revision lookup and the connection renewal.
#include "polling_session_support.h"

#include <sys/resource.h>

#include <map>
#include <ostream>

#include "session/PollReplyHeaders.h"

namespace polling_test {
namespace {

using kavo::thrift::__extractTimeoutHeader;
using kavo::thrift::__extractXFSHeader;
using kavo::thrift::buildXKavoAccessToken;

// A message operation (type 25) carrying a nested message.
stock_tv::Operation MessageOperation(int64_t revision) {
  stock_tv::Operation operation = GatewayPolling::MakeOperation(revision, 25);
  operation.message.id = "m-1";
  operation.message.text = "hello";
  operation.message.__isset.id = operation.message.__isset.text = true;
  operation.__isset.message = true;
  operation.createdTime = 1700000000123;
  operation.__isset.createdTime = true;
  return operation;
}

std::vector<std::string> Keys(const Brantel::CDataSet& data) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < data.size(); ++i) keys.push_back(data.GetKey(static_cast<int>(i)));
  return keys;
}

TEST_F(PollingSessionTest, OperationsArriveInOrderWithEventDatasetsAndRevisions) {
  stream_.QueueOperations({MessageOperation(101), GatewayPolling::MakeOperation(102, 13),
                           GatewayPolling::EndOfOperation(103, "7\x1e" "5", "9\x1e" "keyA\x1e" "valA\x1e" "keyB")});
  Login();
  ASSERT_TRUE(RunUntilEvents("revision", 1));

  std::vector<std::string> order;
  for (const Event& event : recorder_.events) {
    order.push_back(event.kind == "data" ? "data:" + std::to_string(event.value) : event.kind);
  }
  // The poll itself marks the session connected, so a poll that answers
  // reports no creation.
  EXPECT_EQ(order, (std::vector<std::string>{"data:2025", "data:2013", "data:7001", "data:7002",
                                             "data:2000", "revision"}));
  const std::vector<Event> data = recorder_.Of("data");

  // Every field of the operation under its own name, in key order, with
  // its kind kept: numbers as 64- and 32-bit integers, the message a map.
  const Brantel::CDataSet& message = data[0].data;
  EXPECT_EQ(Keys(message), (std::vector<std::string>{"createdTime", "message", "revision", "type"}));
  EXPECT_EQ(message["revision"].GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(message["revision"].int64Val(), 101);
  EXPECT_EQ(message["type"].GetVariantType(), Brantel::VDT_INT32);
  EXPECT_EQ(message["createdTime"].int64Val(), 1700000000123);
  EXPECT_EQ(message["message"].mapVal()["text"].toString(), "hello");
  EXPECT_EQ(message["message"].mapVal()["id"].toString(), "m-1");
  EXPECT_EQ(Keys(data[1].data), (std::vector<std::string>{"revision", "type"}));

  EXPECT_EQ(Keys(data[2].data), std::vector<std::string>{"bitmaskedNotificationStatus"});
  EXPECT_EQ(data[2].data["bitmaskedNotificationStatus"].int64Val(), 5);
  // The odd last piece of the global event is no pair.
  EXPECT_EQ(Keys(data[3].data), std::vector<std::string>{"keyA"});
  EXPECT_EQ(data[3].data["keyA"].toString(), "valA");
  EXPECT_EQ(data[4].data["param1"].toString(), "7\x1e" "5");

  const Event revision = recorder_.Of("revision")[0];
  EXPECT_EQ(revision.previous, 0);
  EXPECT_EQ(revision.current, 103);
  EXPECT_EQ(session_->getRevision(), 103);
  EXPECT_EQ(CPollingSessionTestAccess::GlobalRevision(*session_), 9);
  EXPECT_EQ(CPollingSessionTestAccess::IndividualRevision(*session_), 7);

  // The first poll asked from the server's last revision; the next one
  // from the new revisions, and it waits at the gateway.
  ASSERT_TRUE(WaitForHeldPoll());
  ASSERT_EQ(CallsOf("getLastOpRevision").size(), 1u);
  const std::vector<GatewayCall> polls = stream_.Polls();
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].path, "/P4");
  EXPECT_EQ(CallsOf("getLastOpRevision")[0].path, "/S4");
  const auto& first = FetchArgs(polls[0]);
  EXPECT_EQ(first.localRev, 100);
  EXPECT_EQ(first.count, 50);
  EXPECT_EQ(first.globalRev, 0);
  EXPECT_EQ(first.individualRev, 0);
  const auto& second = FetchArgs(polls[1]);
  EXPECT_EQ(second.localRev, 103);
  EXPECT_EQ(second.globalRev, 9);
  EXPECT_EQ(second.individualRev, 7);
  EXPECT_TRUE(session_->IsConnected());
}

TEST_F(PollingSessionTest, EndOfOperationNoticesWithFewPieces) {
  // One piece in param1 makes no individual event; "5" alone makes a global
  // event without items and sets the global revision.
  stream_.QueueOperations({GatewayPolling::EndOfOperation(101, "4", "5")});
  Login();
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  const std::vector<Event> data = recorder_.Of("data");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].value, 7002);
  EXPECT_EQ(data[0].data.size(), 0u);
  EXPECT_EQ(data[1].value, 2000);
  EXPECT_EQ(CPollingSessionTestAccess::GlobalRevision(*session_), 5);
  EXPECT_EQ(CPollingSessionTestAccess::IndividualRevision(*session_), 0);
}

TEST_F(PollingSessionTest, PollRequestHeaders) {
  Login(500);
  ASSERT_TRUE(WaitForHeldPoll());
  // A known revision needs no lookup.
  EXPECT_TRUE(CallsOf("getLastOpRevision").empty());
  const GatewayCall poll = stream_.Polls().at(0);
  EXPECT_EQ(FetchArgs(poll).localRev, 500);
  const testing_peers::RecordedRequest& request = poll.request;
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  EXPECT_EQ(request.Header("Content-Type"), "application/x-thrift");
  EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
  // The command name only names the request in the client's log.
  EXPECT_FALSE(request.HasHeader("X-Kavo-Command"));
  EXPECT_EQ(CPollingSessionTestAccess::PollTimeout(*session_), 120);
}

TEST_F(PollingSessionTest, ReplyHeadersRenewTokenTimeoutAndConnectionInfo) {
  Login(100);
  stream_.QueueOperations({GatewayPolling::MakeOperation(101, 13)});
  gateway_.QueueAnswer("fetchOps", stream_.Answer()
                                       .WithHeader("X-Kavo-HTTP", "a=1, to=50")
                                       .WithHeader("X-Kavo-Next-Access", "token-2")
                                       .WithHeader("x-fcr", "3"));
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  EXPECT_EQ(recorder_.Outcomes(), (std::vector<std::string>{"token:token-2", "info:3"}));
  EXPECT_EQ(CPollingSessionTestAccess::PollTimeout(*session_), 60);

  // The next poll carries the new token, over a new connection.
  ASSERT_TRUE(WaitForHeldPoll());
  const std::vector<GatewayCall> polls = stream_.Polls();
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].request.Header("X-Kavo-Access"), "token-2");
  EXPECT_NE(polls[1].request.connection, polls[0].request.connection);

  // A lower connection info is not reported again, TO=30 keeps the time-out,
  // and an x-fcr that is no number counts as 0.
  recorder_.events.clear();
  stream_.QueueOperations({GatewayPolling::MakeOperation(102, 13)});
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  gateway_.QueueAnswer("fetchOps", stream_.Answer().WithHeader("X-Kavo-HTTP", "TO=30").WithHeader("x-fcr", "2"));
  gateway_.QueueAnswer("fetchOps", stream_.Answer().WithHeader("x-fcr", "4x"));
  stream_.QueueOperations({GatewayPolling::MakeOperation(103, 13)});
  ASSERT_TRUE(RunUntil([&] { return recorder_.Of("revision").size() >= 2; }));
  stream_.QueueOperations({GatewayPolling::MakeOperation(104, 13)});
  ASSERT_TRUE(RunUntil([&] { return recorder_.Of("revision").size() >= 3; }));
  EXPECT_TRUE(recorder_.Outcomes().empty());
  EXPECT_EQ(CPollingSessionTestAccess::PollTimeout(*session_), 60);
}

// The process's CPU time so far, every thread's (the session's and the
// in-process gateway's).
std::chrono::microseconds ProcessCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto time = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

// Answers that bring nothing new (no content, gone, and revision lookups
// that keep failing) each hold back the next poll's result one step longer,
// as polls without a new revision do, up to the longest hold: a gateway that
// answers nothing else gets one poll per longest hold instead of a poll at
// once for ever. Nothing is reported for them.
TEST_F(PollingSessionTest, AnswersWithoutNewsSettleToTheLongestHold) {
  using LookupResult = stock_tv::TalkService_getLastOpRevision_result;
  struct Case {
    const char* name;
    const char* method;  // the method answered so
    GatewayAnswer answer;
    long long revision;        // of the login: 0 asks for the last revision first
    std::size_t callsPerPoll;  // calls of `method` that one poll makes
  };
  const Case cases[] = {
      {"no content", "fetchOps", GatewayAnswer::Http(204, ""), 100, 1},
      {"gone", "fetchOps", GatewayAnswer::Http(410, "gone"), 100, 1},
      // The looked-up revision is not reported yet, and still the streak grows.
      {"gone after a lookup", "fetchOps", GatewayAnswer::Http(410, "gone"), 0, 1},
      {"lookup gone", "getLastOpRevision", GatewayAnswer::Http(410, "gone"), 0, 2},
      // A failure that is retried after the longest hold.
      {"lookup refused", "getLastOpRevision", TalkFailure<LookupResult>(2), 0, 2},
  };
  // The lookup cases come last: the stream's own lookup answers the others.
  // One poll per 10 steps of 20 ms once settled.
  constexpr std::chrono::milliseconds kUnit(20);
  constexpr int kLongestHold = 10;
  constexpr std::chrono::milliseconds kWindow(1200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.SetAnswer(c.method, c.answer);
    MakeSession(kUnit);
    Login(c.revision);
    ASSERT_TRUE(RunUntil([&] { return CPollingSessionTestAccess::IdleStreak(*session_) >= kLongestHold; }));

    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const std::size_t calls = CallsOf(c.method).size();
    const auto cpu = ProcessCpuTime();
    const auto start = std::chrono::steady_clock::now();
    core_.RunFor(kWindow);
    const long long elapsed = duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
    const long long busy = duration_cast<milliseconds>(ProcessCpuTime() - cpu).count();
    const std::size_t polls = (CallsOf(c.method).size() - calls) / c.callsPerPoll;

    EXPECT_LE(polls, static_cast<std::size_t>(elapsed / (kUnit * kLongestHold).count()) + 1);
    // A few exchanges a second: the process (session and gateway) is idle
    // nearly all the time.
    EXPECT_LT(busy, elapsed / 4) << "ms of CPU over " << polls << " polls";
    EXPECT_TRUE(recorder_.Outcomes().empty());

    session_.reset();
    recorder_.events.clear();
    gateway_.SetAnswer("fetchOps", stream_.Answer());
  }
}

TEST_F(PollingSessionTest, IdleStreakHoldsBackPollsWithoutNews) {
  MakeSession(std::chrono::milliseconds(40));
  stream_.SetHoldTime(std::chrono::milliseconds(1));
  std::vector<stock_tv::Operation> full;
  for (int i = 1; i <= 50; ++i) full.push_back(GatewayPolling::MakeOperation(100 + i, 13));
  stream_.QueueOperations(full);
  std::vector<int> streaks;
  std::vector<std::chrono::steady_clock::time_point> times;
  recorder_.onEvent = [&](const Event& event) {
    if (event.kind != "revision") return;
    streaks.push_back(CPollingSessionTestAccess::IdleStreak(*session_));
    times.push_back(std::chrono::steady_clock::now());
  };
  Login(100);
  // 50 operations: streak 1; then polls without a new revision: 2, 3.
  ASSERT_TRUE(RunUntil([&] { return streaks.size() >= 3; }));
  EXPECT_EQ((std::vector<int>{streaks[0], streaks[1], streaks[2]}), (std::vector<int>{1, 2, 3}));
  // A poll with news but fewer than 50 operations: streak 0.
  stream_.QueueOperations({GatewayPolling::MakeOperation(151, 13)});
  ASSERT_TRUE(RunUntil([&] {
    for (const Event& event : recorder_.Of("revision")) {
      if (event.current == 151) return true;
    }
    return false;
  }));
  const std::vector<Event> revisions = recorder_.Of("revision");
  std::size_t at = 0;
  while (revisions[at].current != 151) ++at;
  EXPECT_EQ(streaks[at], 0);

  // Each poll's result was held back by its streak: at least that many hold
  // steps between the results.
  EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(1 * 40));
  EXPECT_GE(times[2] - times[1], std::chrono::milliseconds(2 * 40));
}

TEST_F(PollingSessionTest, FailedRevisionLookupsNeverPollFromMinusOne) {
  using Result = stock_tv::TalkService_getLastOpRevision_result;
  // Two system errors: a failed poll, retried after its hold; the third
  // lookup answers.
  gateway_.QueueAnswer("getLastOpRevision", TalkFailure<Result>(15));
  gateway_.QueueAnswer("getLastOpRevision", TalkFailure<Result>(15));
  Login();
  ASSERT_TRUE(WaitForHeldPoll());
  EXPECT_EQ(CallsOf("getLastOpRevision").size(), 3u);
  for (const GatewayCall& poll : stream_.Polls()) EXPECT_EQ(FetchArgs(poll).localRev, 100);
  EXPECT_TRUE(recorder_.Outcomes().empty());

  // Lookups refused for authentication: the session reports it and polls
  // nothing.
  stream_.ReleaseAll();
  recorder_.events.clear();
  session_->logout();
  const std::size_t polled = stream_.Polls().size();
  gateway_.QueueAnswer("getLastOpRevision", TalkFailure<Result>(1));
  gateway_.QueueAnswer("getLastOpRevision", TalkFailure<Result>(1));
  Login();
  ASSERT_TRUE(RunUntilEvents("failed", 1));
  EXPECT_EQ(recorder_.Outcomes(), std::vector<std::string>{"failed:4"});
  EXPECT_EQ(stream_.Polls().size(), polled);
}

TEST_F(PollingSessionTest, ConnectionThirteenHoursOldIsRenewed) {
  MakeSession();
  std::atomic<std::time_t> offset{0};
  CPollingSessionTestAccess::SetClock(*session_, [&] { return std::time(nullptr) + offset.load(); });
  stream_.QueueOperations({GatewayPolling::MakeOperation(101, 13)});
  Login(100);
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  ASSERT_TRUE(WaitForHeldPoll());
  // A young kept-alive connection carries the next poll.
  std::vector<GatewayCall> polls = stream_.Polls();
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].request.connection, polls[0].request.connection);

  offset.store(46800);
  stream_.QueueOperations({GatewayPolling::MakeOperation(102, 13)});
  ASSERT_TRUE(RunUntilEvents("revision", 2));
  ASSERT_TRUE(stream_.WaitForPolls(3, kWait));
  polls = stream_.Polls();
  EXPECT_NE(polls[2].request.connection, polls[1].request.connection);
}

TEST_F(PollingSessionTest, EncryptedPolling) {
  hosts()->enableFenkEncryption(true);
  MakeSession();
  session_->enableFenkEncryption(true);
  stream_.QueueOperations({MessageOperation(101)});
  Login(100);
  ASSERT_TRUE(RunUntilEvents("revision", 1));
  const GatewayCall poll = stream_.Polls().at(0);
  EXPECT_TRUE(poll.encrypted);
  EXPECT_EQ(poll.access_token, kToken);
  EXPECT_EQ(recorder_.Of("data").at(0).data["message"].mapVal()["text"].toString(), "hello");
}

TEST_F(PollingSessionTest, ListenerLogoutDuringDeliveryEndsIt) {
  stream_.QueueOperations({GatewayPolling::MakeOperation(101, 13), GatewayPolling::MakeOperation(102, 13)});
  recorder_.onEvent = [&](const Event& event) {
    if (event.kind == "data") session_->logout();
  };
  Login(100);
  ASSERT_TRUE(RunUntilEvents("data", 1));
  core_.RunFor(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder_.Count("data"), 1u);
  EXPECT_EQ(recorder_.Count("revision"), 0u);
}

// ---- operations logged while no poll is out

// A session stops polling for a while (the session service closes it when
// it starts recovering and logs it in again with revision 0 once it has;
// away mode) while the gateway logs an operation. The poll the gateway still
// held for the closed connection takes the operation and answers nobody; the
// next poll of the session must get it all the same, from the revision the
// session had: the 100 it logged in with, or, for an account whose log was
// empty, the 0 its first poll looked up.
struct BetweenPollsCase {
  const char* name;
  long long accountHead;  // the gateway's last revision
  long long loginRevision;
  bool away;  // away and back; else closed and logged in again with 0
};

void PrintTo(const BetweenPollsCase& c, std::ostream* out) { *out << c.name; }

class BetweenPollsTest : public PollingSessionTest, public ::testing::WithParamInterface<BetweenPollsCase> {};

TEST_P(BetweenPollsTest, AnOperationLoggedWhileNoPollIsOutIsDelivered) {
  const BetweenPollsCase& c = GetParam();
  stream_.SetLastRevision(c.accountHead);
  MakeSession();
  Login(c.loginRevision);
  ASSERT_TRUE(WaitForHeldPoll());
  ASSERT_EQ(FetchArgs(stream_.Polls().back()).localRev, c.accountHead);

  if (c.away) {
    session_->setAwayMode(true);
  } else {
    session_->closeSession(false);
    ASSERT_TRUE(RunUntil([&] { return !CPollingSessionTestAccess::IsRunning(*session_); }));
  }
  const long long logged = stream_.QueueNextOperation(MessageOperation(0));
  // The poll held for the closed connection has answered it.
  ASSERT_TRUE(RunUntil([&] { return stream_.HeldCount() == 0; }));
  if (c.away)
    session_->setAwayMode(false);
  else
    Login(0);

  const bool delivered = RunUntil([&] {
    for (const Event& event : recorder_.Of("revision"))
      if (event.current == logged) return true;
    return false;
  });
  std::string polledFrom;
  for (const GatewayCall& poll : stream_.Polls()) polledFrom += " " + std::to_string(FetchArgs(poll).localRev);
  ASSERT_TRUE(delivered) << "operation " << logged << " not delivered; " << CallsOf("getLastOpRevision").size()
                         << " revision lookups; polls from" << polledFrom;
  const std::vector<Event> data = recorder_.Of("data");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].value, 2025);
  EXPECT_EQ(data[0].data["revision"].int64Val(), logged);
  EXPECT_EQ(session_->getRevision(), logged);
  // Only a session without a revision asks for the last one: the first poll
  // of the new account's, once.
  EXPECT_EQ(CallsOf("getLastOpRevision").size(), c.loginRevision == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BetweenPollsTest,
    ::testing::Values(BetweenPollsCase{"KnownRevisionLoggedInAgain", 100, 100, false},
                      BetweenPollsCase{"KnownRevisionAwayAndBack", 100, 100, true},
                      BetweenPollsCase{"NewAccountLoggedInAgain", 0, 0, false},
                      BetweenPollsCase{"NewAccountAwayAndBack", 0, 0, true}),
    [](const ::testing::TestParamInfo<BetweenPollsCase>& info) { return info.param.name; });

// setRevision gives the revision the next poll starts from; 0 leaves the
// session without one, and the next poll asks for the server's last revision
// again.
TEST_F(PollingSessionTest, SetRevisionChoosesWhereTheNextPollStarts) {
  struct Case {
    long long revision;
    std::size_t lookups;
    long long polledFrom;
  };
  const Case cases[] = {{250, 0, 250}, {0, 1, 300}, {-5, 0, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    stream_.SetLastRevision(100);
    MakeSession();
    Login(100);
    ASSERT_TRUE(WaitForHeldPoll());
    session_->setAwayMode(true);
    stream_.ReleaseAll();
    ASSERT_TRUE(RunUntil([&] { return stream_.HeldCount() == 0; }));
    stream_.SetLastRevision(300);
    const std::size_t lookups = CallsOf("getLastOpRevision").size();
    session_->setRevision(c.revision);
    EXPECT_EQ(session_->getRevision(), c.revision);
    session_->setAwayMode(false);
    ASSERT_TRUE(WaitForHeldPoll());
    EXPECT_EQ(CallsOf("getLastOpRevision").size() - lookups, c.lookups);
    EXPECT_EQ(FetchArgs(stream_.Polls().back()).localRev, c.polledFrom);
    session_.reset();
    stream_.ReleaseAll();
    ASSERT_TRUE(RunUntil([&] { return stream_.HeldCount() == 0; }));
  }
}

// ---- the header helpers

TEST(PollingHeaders, TimeoutEntry) {
  struct Case {
    const char* header;  // null: no header
    int expected;
  };
  const Case cases[] = {
      {nullptr, 0}, {"TO=50", 60}, {"to=50", 60}, {"TO=30", 0}, {"TO=31", 41},
      {"x=1, TO = 45 ,TO=90", 55}, {"TO=abc", 0}, {"T=50", 0}, {"", 0},
      // Read as atoi reads: white space and a sign before the digits, the rest ignored.
      {"TO= +45s", 55}, {"TO=-45", 0},
      // A hold time beyond the limit counts as the limit, however long its number.
      {"TO=86400", 86410}, {"TO=86401", 86410}, {"TO=2147483647", 86410}, {"TO=2147483648", 86410},
      {"TO=99999999999999999999999999", 86410}, {"TO=-99999999999999999999", 0},
  };
  static_assert(kavo::thrift::kMaxPollHoldSeconds == 86400, "the cases above use the limit's value");
  for (const Case& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.header) headers["x-kavo-http"] = c.header;
    EXPECT_EQ(__extractTimeoutHeader(headers), c.expected) << (c.header ? c.header : "(none)");
  }
}

TEST(PollingHeaders, AccessTokenEntry) {
  const std::pair<const char*, const char*> cases[] = {
      {"ka=abc", "abc"}, {" x = 1 ; ka = abc ; ka=def", "abc"}, {"=abc;ka=", ""}, {"kb=1", ""}, {"", ""},
      {"ka", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(buildXKavoAccessToken(c.first), c.second) << c.first;
  EXPECT_EQ(__extractXFSHeader(nullptr), "");
}

}  // namespace
}  // namespace polling_test
