// The operation stream of the test gateway, called over HTTP with the stock
// client: fetchOps serves the gateway's log after the caller's revision
// without using it up, holds a caller that has everything until an operation
// after its revision is logged, and getLastOpRevision answers the log's head;
// operations a test scripts are answered as given, once.
#include <GatewayPolling.h>
#include <GatewayServices.h>
#include <TestGateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "stock/TalkService.h"
#include "stock_talk.h"

namespace {

namespace stock_tv = stock::thriftv1;
using stock_talk::Exchange;
using stock_talk::StockTalk;
using testing_peers::GatewayPolling;
using testing_peers::TestGateway;

constexpr std::chrono::seconds kWait(20);
constexpr int kMessageType = 25;

class GatewayPollingTest : public ::testing::Test {
 protected:
  GatewayPollingTest() : polling(gateway) {
    testing_peers::RegisterGatewayServices(gateway);
    // A poll with nothing for its caller answers at once, unless a test
    // holds it.
    polling.SetHoldTime(std::chrono::milliseconds(0));
  }
  ~GatewayPollingTest() override {
    polling.Shutdown();
    gateway.Stop();
  }

  // One fetchOps call on "/P4": the revisions of the operations it answered
  // (0 for one without a revision); {-1} when the call failed.
  std::vector<int64_t> Fetch(int64_t localRev, int32_t count = 50) {
    StockTalk talk;
    talk.client.send_fetchOps(localRev, count, 0, 0);
    talk.Give(Exchange(gateway, "/P4", talk.Take(), "poller", false));
    std::vector<stock_tv::Operation> operations;
    try {
      talk.client.recv_fetchOps(operations);
    } catch (const std::exception&) {
      return {-1};
    }
    std::vector<int64_t> revisions;
    for (const stock_tv::Operation& operation : operations) revisions.push_back(operation.revision);
    return revisions;
  }
  // A fetchOps call on its own thread.
  std::future<std::vector<int64_t>> FetchLater(int64_t localRev) {
    return std::async(std::launch::async, [this, localRev] { return Fetch(localRev); });
  }
  // getLastOpRevision's answer; -1 when the call failed.
  int64_t LastRevision() {
    StockTalk talk;
    talk.client.send_getLastOpRevision();
    talk.Give(Exchange(gateway, "/S4", talk.Take(), "poller", false));
    try {
      return talk.client.recv_getLastOpRevision();
    } catch (const std::exception&) {
      return -1;
    }
  }
  int64_t Log() {
    stock_tv::Operation operation;
    operation.type = kMessageType;
    operation.__isset.type = true;
    return polling.QueueNextOperation(operation);
  }

  TestGateway gateway;
  GatewayPolling polling;
};

TEST_F(GatewayPollingTest, FetchServesTheLogAfterTheCallersRevisionAndKeepsIt) {
  EXPECT_EQ(LastRevision(), 0);
  polling.SetLastRevision(41);
  EXPECT_EQ(LastRevision(), 41);
  for (int64_t expected = 42; expected <= 46; ++expected) EXPECT_EQ(Log(), expected);
  EXPECT_EQ(LastRevision(), 46);

  struct Case {
    int64_t localRev;
    int32_t count;
    std::vector<int64_t> answered;
  };
  // In this order: every fetch leaves the log as it was for the next.
  const Case cases[] = {
      {0, 50, {42, 43, 44, 45, 46}}, {41, 50, {42, 43, 44, 45, 46}}, {43, 50, {44, 45, 46}},
      {41, 2, {42, 43}},             {43, 2, {44, 45}},             {45, 1, {46}},
      {46, 50, {}},                  {1000, 50, {}},                {-1, 50, {42, 43, 44, 45, 46}},
      {41, 0, {}},                   {41, -3, {}},                  {41, 50, {42, 43, 44, 45, 46}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.localRev) + " " + std::to_string(c.count));
    EXPECT_EQ(Fetch(c.localRev, c.count), c.answered);
  }
  EXPECT_EQ(LastRevision(), 46);
}

// A poll the gateway still holds for a caller that has gone (a client that
// closed its connection, or that drops the answer of a poll it has given up)
// takes nothing from the callers that come after it: each held caller gets
// the operations after its own revision, and the next fetch gets them again.
TEST_F(GatewayPollingTest, EveryHeldCallerGetsTheOperationsAfterItsRevision) {
  polling.SetHoldTime(std::chrono::seconds(30));
  std::future<std::vector<int64_t>> abandoned = FetchLater(0);
  ASSERT_TRUE(polling.WaitForHeld(1, kWait));
  std::future<std::vector<int64_t>> current = FetchLater(0);
  std::future<std::vector<int64_t>> ahead = FetchLater(5);
  ASSERT_TRUE(polling.WaitForHeld(3, kWait));

  EXPECT_EQ(Log(), 1);
  ASSERT_EQ(abandoned.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(current.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(abandoned.get(), std::vector<int64_t>{1});
  EXPECT_EQ(current.get(), std::vector<int64_t>{1});
  // The caller ahead of the log has nothing new: held on until released.
  EXPECT_EQ(polling.HeldCount(), 1u);
  polling.ReleaseAll();
  ASSERT_EQ(ahead.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(ahead.get(), std::vector<int64_t>{});

  polling.SetHoldTime(std::chrono::milliseconds(0));
  EXPECT_EQ(Fetch(0), std::vector<int64_t>{1});
  EXPECT_EQ(Fetch(1), std::vector<int64_t>{});
}

// Scripted operations (odd revisions included) come first, as given and
// whatever the caller's revision, and are answered once; they are no part
// of the log, and the revisions logged after them go above theirs.
TEST_F(GatewayPollingTest, ScriptedOperationsAreAnsweredAsGivenOnce) {
  polling.SetLastRevision(41);
  EXPECT_EQ(Log(), 42);
  stock_tv::Operation unnumbered;
  unnumbered.type = kMessageType;
  unnumbered.__isset.type = true;
  polling.QueueOperations({GatewayPolling::MakeOperation(7, 13), GatewayPolling::MakeOperation(50, 13),
                           GatewayPolling::MakeOperation(50, 13), unnumbered});
  EXPECT_EQ(LastRevision(), 42);
  EXPECT_EQ(Fetch(1000, 3), (std::vector<int64_t>{7, 50, 50}));
  EXPECT_EQ(Fetch(1000), std::vector<int64_t>{0});
  EXPECT_EQ(Fetch(41), std::vector<int64_t>{42});
  EXPECT_EQ(Log(), 51);
  EXPECT_EQ(Fetch(41), (std::vector<int64_t>{42, 51}));
  EXPECT_EQ(LastRevision(), 51);
}

}  // namespace
