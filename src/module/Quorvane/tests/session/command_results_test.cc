// What the command session does with each result a worker hands back:
// deliver it, send it again at once, or leave it pending for the resend after
// a recovery; which HTTP status it reports; and which close reason a failed
// Thrift command reports.
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <Brantel/ErrorInfo.h>
#include <Brantel/Logger.h>

#include "command/ResultKeys.h"
#include "command_test_support.h"

namespace command_test {
namespace {

using kavo::SESSION_CLOSE_ACCOUNT_UNAVAILABLE;
using kavo::SESSION_CLOSE_CONNECTION_ERROR;
using kavo::SESSION_CLOSE_CONNECTION_RESET;
using kavo::SESSION_CLOSE_NOT_AUTHENTICATED;
using kavo::SESSION_CLOSE_SERVER_ERROR;
using kavo::SESSION_CLOSE_SERVICE_UNAVAILABLE;
using kavo::SESSION_CLOSE_UNAUTHORIZED;
using Reasons = std::vector<SessionCloseType>;
using Statuses = std::vector<int>;

class CommandResultsTest : public CommandSessionTest {
 protected:
  // How many times the gateway or the REST peer got the command of `label`.
  std::size_t TalkCallsOf(const std::string& label) const {
    std::size_t count = 0;
    for (const std::string& id : ContactCalls()) count += id == label ? 1 : 0;
    return count;
  }
  std::size_t RestCallsOf(const std::string& label) const {
    std::size_t count = 0;
    for (const testing_peers::RecordedRequest& request : rest_.Requests()) {
      count += request.path == "/rest/" + label ? 1 : 0;
    }
    return count;
  }
  bool Delivered(const std::string& label) const {
    for (const std::string& delivered : listener_.Labels()) {
      if (delivered == label) return true;
    }
    return false;
  }
};

// A reply cut inside its message header: status 200, "thrift_err_code" 1003.
GatewayAnswer ShortReply() { return GatewayAnswer::Raw(std::string("\x82\x41", 2)); }

TEST_F(CommandResultsTest, EachThriftResultIsDeliveredSentAgainOrLeftPending) {
  ASSERT_TRUE(session_->login("tok"));
  struct Row {
    const char* what;
    std::function<GatewayAnswer()> answer;
    bool retry;
    std::size_t calls;
    bool delivered;
    Reasons failures;
    Statuses errors;
  };
  const Row rows[] = {
      {"an answer", [] { return ContactNamed("n"); }, true, 1, true, {}, {}},
      {"a service error that is an answer", [] { return TalkError(5); }, true, 1, true, {}, {}},
      {"a service error with a close reason waits for the recovery", [] { return TalkError(8); }, true, 1, false,
       {SESSION_CLOSE_UNAUTHORIZED}, {}},
      {"the same without retry", [] { return TalkError(8); }, false, 1, true, {SESSION_CLOSE_UNAUTHORIZED}, {}},
      {"a service error without close reason is sent again at once", [] { return TalkError(0); }, true, 3, true,
       {}, {}},
      {"a short reply with status 200", ShortReply, true, 3, true, {}, {}},
      {"a status that gives no close reason", [] { return GatewayAnswer::Http(500, "down"); }, true, 3, true, {},
       {500, 500, 500}},
      {"status 401", [] { return GatewayAnswer::Http(401, "who"); }, true, 1, false, {SESSION_CLOSE_UNAUTHORIZED},
       {401}},
      {"status 420", [] { return GatewayAnswer::Http(420, "no"); }, false, 1, true, {SESSION_CLOSE_UNAUTHORIZED},
       {420}},
      {"a connection reset by the gateway", [] { return GatewayAnswer::Reset(); }, true, 1, false,
       {SESSION_CLOSE_CONNECTION_RESET}, {502}},
  };
  std::vector<std::string> pending;
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string label = "row" + std::to_string(n++);
    listener_.Clear();
    gateway_.SetAnswer("getContact", row.answer());
    const std::string uuid = Send(new CTalkCall(label, 0), row.retry);
    ASSERT_TRUE(RunUntilSettled(uuid));
    EXPECT_EQ(TalkCallsOf(label), row.calls);
    EXPECT_EQ(Delivered(label), row.delivered);
    EXPECT_EQ(listener_.received.size(), row.delivered ? 1u : 0u);
    EXPECT_EQ(listener_.failures, row.failures);
    EXPECT_EQ(listener_.errors, row.errors);
    EXPECT_EQ(Pending(uuid) != nullptr, !row.delivered);
    if (!row.delivered) pending.push_back(label);
  }

  // What waits is sent again when the session's recovery ends.
  listener_.Clear();
  gateway_.SetAnswer("getContact", ContactNamed("later"));
  session_->sendPendingCommand();
  ASSERT_TRUE(RunUntilReceived(pending.size()));
  EXPECT_EQ(listener_.Labels(), pending);
  EXPECT_TRUE(session_->getPendingItems().empty());
}

TEST_F(CommandResultsTest, EachRestResultIsDeliveredOrSentAgainAndNoneReportsACloseReason) {
  ASSERT_TRUE(session_->login("tok"));
  const std::chrono::milliseconds unit(20);
  session_->setRetryDelayUnit(unit);
  struct Row {
    int status;
    bool retry;
    std::size_t calls;
    int waitUnits;  // the worker's waits after a 401, in units
  };
  const Row rows[] = {
      {200, true, 1, 0},  {201, true, 1, 0},
      {204, true, 3, 0},  {204, false, 1, 0},  // not an answer: sent again while it may be
      {401, true, 3, 6},  {401, false, 1, 4},  // waits of 1, 2 and 3 units; a last try waits 4
      {409, true, 1, 0},                       // a conflict is final
      {500, true, 3, 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string label = "rest" + std::to_string(n++);
    SCOPED_TRACE(label + " status " + std::to_string(row.status) + (row.retry ? " with retry" : ""));
    listener_.Clear();
    rest_.Route("GET", "/rest/" + label, HttpReply::Status(row.status, row.status == 204 ? "" : "body"));
    const auto start = std::chrono::steady_clock::now();
    const std::string uuid = Send(new CRestCall(label, RestUrl(label)), row.retry);
    ASSERT_TRUE(RunUntilSettled(uuid));
    EXPECT_GE(std::chrono::steady_clock::now() - start, unit * row.waitUnits);
    EXPECT_EQ(RestCallsOf(label), row.calls);
    ASSERT_EQ(listener_.received.size(), 1u);
    EXPECT_EQ(listener_.received[0].GetOptionalData("http_status_code").int32Val(), row.status);
    EXPECT_TRUE(listener_.failures.empty());
    EXPECT_TRUE(listener_.errors.empty());
    EXPECT_EQ(Pending(uuid), nullptr);
  }
}

// A REST worker waiting after a 401 stops waiting when it is cancelled.
TEST_F(CommandResultsTest, CancellingEndsTheWaitAfterAnUnauthorizedRestCall) {
  ASSERT_TRUE(session_->login("tok"));
  session_->setRetryDelayUnit(std::chrono::hours(1));
  rest_.Route("GET", "/rest/r", HttpReply::Status(401, "who"));
  const std::string uuid = Send(new CRestCall("r", RestUrl("r")), true);
  ASSERT_TRUE(rest_.WaitForRequests(1, kWait));
  session_->closeSession();
  core_.Poll();
  EXPECT_TRUE(listener_.received.empty());
  ASSERT_NE(Pending(uuid), nullptr);

  session_->setRetryDelayUnit(std::chrono::milliseconds(1));
  rest_.Route("GET", "/rest/r", HttpReply::Ok("now"));
  session_->sendPendingCommand();
  ASSERT_TRUE(RunUntilReceived(1));
  EXPECT_EQ(listener_.received[0]["body"].toString(), "now");
}

// The close reason of a failure, row by row, with the HTTP status reported
// and the last error kept: results as a worker hands them back, for items
// left pending by workers without a token.
TEST_F(CommandResultsTest, AFailedThriftCommandReportsTheCloseReasonOfTheFirstMatchingRow) {
  constexpr int kNone = -1;
  struct Row {
    const char* what;
    int status;
    int code;
    int brantelCode;
    int native;
    int reason;
    Statuses errors;
  };
  const Row rows[] = {
      {"reset by the peer", 200, 1000, Brantel::E_RCV_FAIL, ECONNRESET, SESSION_CLOSE_CONNECTION_RESET, {}},
      {"reset by the peer, whatever the status", 401, 1000, Brantel::E_RCV_FAIL, ECONNRESET,
       SESSION_CLOSE_CONNECTION_RESET, {401}},
      {"status 400", 400, 1000, 0, 0, SESSION_CLOSE_SERVER_ERROR, {400}},
      {"status 401", 401, 1000, 0, 0, SESSION_CLOSE_UNAUTHORIZED, {401}},
      {"status 403", 403, 1000, 0, 0, SESSION_CLOSE_UNAUTHORIZED, {403}},
      {"status 420", 420, 1000, 0, 0, SESSION_CLOSE_UNAUTHORIZED, {420}},
      {"status 408", 408, 1002, Brantel::E_RCV_TIMEOUT, 0, SESSION_CLOSE_CONNECTION_ERROR, {408}},
      {"status 502", 502, 1001, Brantel::E_CONN_FAIL, ECONNREFUSED, SESSION_CLOSE_CONNECTION_ERROR, {502}},
      {"code 1", 200, 1, 0, 0, SESSION_CLOSE_ACCOUNT_UNAVAILABLE, {}},
      {"code 7", 200, 7, 0, 0, SESSION_CLOSE_ACCOUNT_UNAVAILABLE, {}},
      {"code 22", 200, 22, 0, 0, SESSION_CLOSE_ACCOUNT_UNAVAILABLE, {}},
      {"code 8", 200, 8, 0, 0, SESSION_CLOSE_UNAUTHORIZED, {}},
      {"code 14", 200, 14, 0, 0, SESSION_CLOSE_UNAUTHORIZED, {}},
      {"code 15", 200, 15, 0, 0, SESSION_CLOSE_SERVER_ERROR, {}},
      {"code 20", 200, 20, 0, 0, SESSION_CLOSE_SERVER_ERROR, {}},
      {"code -1", 200, -1, 0, 0, SESSION_CLOSE_SERVER_ERROR, {}},
      {"code 17", 200, 17, 0, 0, SESSION_CLOSE_NOT_AUTHENTICATED, {}},
      {"code 23", 200, 23, 0, 0, SESSION_CLOSE_NOT_AUTHENTICATED, {}},
      {"code 41", 200, 41, 0, 0, SESSION_CLOSE_SERVICE_UNAVAILABLE, {}},
      {"another code with a native value", 200, 1000, Brantel::E_RCV_FAIL, EPIPE, SESSION_CLOSE_CONNECTION_ERROR,
       {}},
      {"another code without native value", 200, 0, 0, 0, kNone, {}},
      {"another status", 500, 1000, 0, 0, kNone, {500}},
      {"closed by the peer before any status", 0, 1003, Brantel::E_KICKOUT, 0, kNone, {}},
      {"no status for another reason", 0, 1000, Brantel::E_RCV_FAIL, 0, kNone, {0}},
  };
  // Without a login no worker has a token: each command is left pending.
  std::vector<std::string> uuids;
  for (const Row& row : rows) uuids.push_back(Send(new CTalkCall(row.what, 0)));
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& uuid : uuids) {
      if (session_->isHeld(uuid)) return false;
    }
    return true;
  }));

  for (std::size_t i = 0; i < uuids.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    listener_.Clear();
    auto* result = new Brantel::CDataSet(kavo::thrift::kTalkCallId);
    result->AddOptionalData("http_status_code", row.status);
    result->AddOptionalData("thrift_err_code", row.code);
    result->AddOptionalData("thrift_err_msg", std::string("why ") + row.what);
    result->AddOptionalData("brantel_err_code", row.brantelCode);
    result->AddOptionalData("sys_err_code", row.native);
    result->AddOptionalData("X-Kavo-Next-Access", "");
    CommandItem* item = Pending(uuids[i]);
    ASSERT_NE(item, nullptr);
    session_->OnCommandCompleted(item, result);

    EXPECT_EQ(listener_.received.size(), 1u);  // sent without retry: delivered
    EXPECT_EQ(listener_.failures, row.reason == kNone ? Reasons() : Reasons{SessionCloseType(row.reason)});
    EXPECT_EQ(listener_.errors, row.errors);
    const Brantel::ERROR_INFO* error = session_->getErrorInfo();
    EXPECT_EQ(error->nErrorCode, row.brantelCode);
    EXPECT_EQ(error->nSystemErrorCode, row.native);
    EXPECT_EQ(error->strSystemErrorMessage, std::string("why ") + row.what);
  }
  EXPECT_TRUE(session_->getPendingItems().empty());
  EXPECT_EQ(session_->getRetiredCount(), uuids.size());
}

// The session service sends the pending commands again, or logs in again,
// from inside its listener calls: the item being delivered is no longer
// pending by then, so it is neither sent a second time nor freed under the
// delivery.
TEST_F(CommandResultsTest, AListenerThatResendsOrLogsInFindsTheDeliveredItemGone) {
  ASSERT_TRUE(session_->login("tok"));
  listener_.onData = [&](Brantel::CDataSet& data) {
    if (data["label"].toString() == "a") session_->sendPendingCommand();
  };
  const std::string a = Send(new CTalkCall("a", 0, &log_));
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_TRUE(RunUntilSettled(a));
  EXPECT_EQ(TalkCallsOf("a"), 1u);
  EXPECT_TRUE(session_->getPendingItems().empty());

  gateway_.QueueAnswer("getContact", ContactNamed("b"));
  gateway_.QueueAnswer("getContact", GatewayAnswer::Default().Held());
  listener_.onData = [&](Brantel::CDataSet& data) {
    if (data["label"].toString() == "b") session_->login("tok-2");
  };
  Send((new CTalkCall("b", 0, &log_))->WithCallback("b"));
  Send(new CTalkCall("c", 1, &log_));
  // `c`, pending when the listener logged in again, is answered as dropped
  // once the delivery of `b` is over.
  ASSERT_TRUE(RunUntilReceived(3));
  EXPECT_EQ(listener_.Labels(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(listener_.received[2].GetOptionalData("thrift_err_code").int32Val(), kavo::thrift::kDroppedCode);
  EXPECT_EQ(log_.callbacks, std::vector<std::string>{"b:b"});
  EXPECT_TRUE(log_.destroyedLabels.empty());
  EXPECT_EQ(session_->getRetiredCount(), 3u);
  EXPECT_EQ(session_->getAuthToken(), "tok-2");
}

TEST_F(CommandResultsTest, AResultForAnItemNoLongerPendingIsDropped) {
  const std::string uuid = Send(new CTalkCall("gone", 0));
  ASSERT_TRUE(RunUntilSettled(uuid));
  CommandItem* item = Pending(uuid);
  ASSERT_NE(item, nullptr);
  auto* first = new Brantel::CDataSet(kavo::thrift::kTalkCallId);
  session_->OnCommandCompleted(item, first);
  ASSERT_EQ(listener_.received.size(), 1u);
  // The item is retired now; a second result for it is only counted.
  session_->OnCommandCompleted(item, new Brantel::CDataSet(kavo::thrift::kTalkCallId));
  EXPECT_EQ(listener_.received.size(), 1u);
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("commandItem not found"), std::string::npos);
  EXPECT_EQ((*session_->getCallHistory())["N4kavo6thrift9CTalkCallE"], 2);
}

}  // namespace
}  // namespace command_test
