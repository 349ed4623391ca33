// The message echo of the test gateway: sendMessage calls written by the stock
// client, posted plain or sealed by the tests' own client through the common
// library's HTTP client, answered with the message given an id, a time and
// its sender, and the same message fetched back from the operation stream.
#include <GatewayMessages.h>
#include <GatewayPolling.h>
#include <GatewayServices.h>
#include <TestGateway.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stock/TalkService.h"
#include "stock_talk.h"

namespace {

namespace stock_tv = stock::thriftv1;
using stock_talk::Exchange;
using stock_talk::StockTalk;
using testing_peers::GatewayMessages;
using testing_peers::GatewayPolling;
using testing_peers::TestGateway;

class GatewayMessagesTest : public ::testing::Test {
 protected:
  GatewayMessagesTest() : polling(gateway), messages(gateway, polling) {
    testing_peers::RegisterGatewayServices(gateway);
    // A poll with nothing to fetch answers at once.
    polling.SetHoldTime(std::chrono::milliseconds(0));
  }
  ~GatewayMessagesTest() override {
    polling.Shutdown();
    gateway.Stop();
  }

  // sendMessage's answer, or nullopt when the call failed.
  std::optional<stock_tv::Message> Send(const stock_tv::Message& message, int32_t seq, const std::string& token,
                                        bool sealed) {
    StockTalk talk;
    talk.client.send_sendMessage(seq, message);
    const std::string reply = Exchange(gateway, "/S4", talk.Take(), token, sealed);
    if (reply.empty()) return std::nullopt;
    talk.Give(reply);
    try {
      stock_tv::Message answered;
      talk.client.recv_sendMessage(answered);
      return answered;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // One fetchOps call on "/P4" (plain) from `localRev`: the operations it
  // answered.
  std::vector<stock_tv::Operation> Fetch(int64_t localRev) {
    StockTalk talk;
    talk.client.send_fetchOps(localRev, 50, 0, 0);
    talk.Give(Exchange(gateway, "/P4", talk.Take(), "poller", false));
    std::vector<stock_tv::Operation> operations;
    talk.client.recv_fetchOps(operations);
    return operations;
  }

  TestGateway gateway;
  GatewayPolling polling;
  GatewayMessages messages;
};

stock_tv::Message Draft(const std::string& text) {
  stock_tv::Message message;
  message.__set_to("u-friend");
  message.__set_toType(0);
  message.__set_text(text);
  return message;
}

TEST_F(GatewayMessagesTest, AnswersTheMessageWithIdTimeAndSenderAndQueuesItOnTheStream) {
  messages.SetSender("tk-alice", "u-alice");
  polling.SetLastRevision(41);
  struct Row {
    const char* name;
    std::string token;
    bool sealed;
    std::string from;  // expected; empty: not set
  } rows[] = {
      {"plain, known token", "tk-alice", false, "u-alice"},
      {"sealed, known token", "tk-alice", true, "u-alice"},
      {"plain, unknown token", "tk-stranger", false, ""},
  };
  int64_t last_time = 0;
  int64_t revision = 41;
  int32_t seq = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++seq;
    ++revision;
    const std::string text = std::string("hello, ") + row.name;
    const std::optional<stock_tv::Message> answered = Send(Draft(text), seq, row.token, row.sealed);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->id, "m" + std::to_string(seq));
    EXPECT_TRUE(answered->__isset.createdTime);
    EXPECT_GT(answered->createdTime, last_time);
    last_time = answered->createdTime;
    EXPECT_EQ(answered->text, text);
    EXPECT_EQ(answered->to, "u-friend");
    EXPECT_EQ(answered->__isset.from_, !row.from.empty());
    EXPECT_EQ(answered->from_, row.from);

    // The stream carries the same message as it was answered, under the
    // next revision: the one operation after the revision before.
    const std::vector<stock_tv::Operation> operations = Fetch(revision - 1);
    ASSERT_EQ(operations.size(), 1u);
    const stock_tv::Operation& operation = operations[0];
    EXPECT_EQ(operation.type, stock_tv::OpType::RECEIVE_MESSAGE);
    EXPECT_EQ(operation.revision, revision);
    EXPECT_EQ(operation.createdTime, answered->createdTime);
    EXPECT_TRUE(operation.__isset.message);
    EXPECT_EQ(operation.message, *answered);

    const std::vector<GatewayMessages::Sent> all = messages.Messages();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(seq));
    const GatewayMessages::Sent& sent = all.back();
    EXPECT_EQ(sent.access_token, row.token);
    EXPECT_EQ(sent.seq, seq);
    EXPECT_EQ(sent.revision, revision);
  }
}

// A failure scripted on top answers the call without the echo: nothing is
// recorded or queued, and the next call is echoed again.
TEST_F(GatewayMessagesTest, ScriptedFailureComesFirstAndQueuesNothing) {
  gateway.QueueAnswer("sendMessage",
                      testing_peers::ServiceExceptionAnswer<stock_tv::TalkService_sendMessage_result>(15));
  EXPECT_FALSE(Send(Draft("refused"), 1, "tk", false).has_value());
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_TRUE(Fetch(0).empty());

  const std::optional<stock_tv::Message> answered = Send(Draft("taken"), 2, "tk", false);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->id, "m1");
  const std::vector<stock_tv::Operation> operations = Fetch(0);
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].revision, 1);
  EXPECT_EQ(operations[0].message.text, "taken");
}

}  // namespace
