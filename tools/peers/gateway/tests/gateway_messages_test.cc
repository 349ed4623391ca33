// The message echo of the test gateway: sendMessage calls written by the stock
// client, posted plain or sealed by the tests' own client through the common
// library's HTTP client, answered with the message given an id, a time and
// its sender, and the same message fetched back from the operation stream.
#include <Brantel/HttpClient.h>

#include <GatewayMessages.h>
#include <GatewayPolling.h>
#include <GatewayServices.h>
#include <TestGateway.h>
#include <gtest/gtest.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sealing_client.h"
#include "stock/TalkService.h"

namespace {

namespace stock_tv = stock::thriftv1;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;
using testing_peers::GatewayMessages;
using testing_peers::GatewayPolling;
using testing_peers::HttpHeaders;
using testing_peers::TestGateway;

// The stock talk-service client over memory: writes one call, reads one reply.
struct StockTalk {
  std::shared_ptr<TMemoryBuffer> in = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TMemoryBuffer> out = std::make_shared<TMemoryBuffer>();
  stock_tv::TalkServiceClient client{std::make_shared<TCompactProtocol>(in), std::make_shared<TCompactProtocol>(out)};

  std::string Take() {
    std::string call = out->getBufferAsString();
    out->resetBuffer();
    return call;
  }
  void Give(const std::string& reply) {
    in->resetBuffer();
    in->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
  }
};

// One call posted to `path` through the common library's client: plain with
// the token as the "X-Kavo-Access" header, or sealed with the token inside
// the encrypted body. The reply body, opened when it came encrypted; empty
// when the exchange or the opening failed.
std::string Exchange(TestGateway& gateway, const std::string& path, const std::string& call, const std::string& token,
                     bool sealed) {
  sealing_testing::SealingClient sealer;
  HttpHeaders headers = {{"Content-Type", "application/x-thrift"}};
  std::string body = call;
  if (sealed) {
    headers.push_back({"x-fe", "1"});
    headers.push_back({"x-fcs", sealer.Wrapped(gateway.PublicModulusHex())});
    headers.push_back({"Transfer-Encoding", "chunked"});
    body = sealer.Body(sealing_testing::Payload(token, call));
  } else {
    headers.push_back({"X-Kavo-Access", token});
  }
  Brantel::CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  for (const auto& h : headers) client.AddRequestHeader(h.name.c_str(), h.value.c_str(), true);
  std::stringbuf out;
  client.SetOutputStream(&out);
  client.AddStreamParameter("", body.data(), static_cast<int>(body.size()));
  const bool ok = client.Request(gateway.Url(path).c_str(), Brantel::HTTP_METHOD_POST);
  client.SetOutputStream(nullptr);
  if (!ok || client.GetResponseCode() != 200) return std::string();
  if (client.GetResponseHeader("x-fe").empty()) return sealed ? std::string() : out.str();
  HttpHeaders inner;
  std::string reply;
  return sealer.Open(out.str(), &inner, &reply) ? reply : std::string();
}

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

  // One fetchOps call on "/P4" (plain): the operations it answered.
  std::vector<stock_tv::Operation> Fetch() {
    StockTalk talk;
    talk.client.send_fetchOps(0, 50, 0, 0);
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
    // next revision.
    const std::vector<stock_tv::Operation> operations = Fetch();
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
  EXPECT_TRUE(Fetch().empty());

  const std::optional<stock_tv::Message> answered = Send(Draft("taken"), 2, "tk", false);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->id, "m1");
  const std::vector<stock_tv::Operation> operations = Fetch();
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0].revision, 1);
  EXPECT_EQ(operations[0].message.text, "taken");
}

}  // namespace
