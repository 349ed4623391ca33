// The test gateway with the stock code of a small definition: calls written by
// the stock client, posted through the common library's HTTP client (and once
// through the stock HTTP transport), served by the stock processors over
// handlers that report to the gateway as the generated ones do.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <TestCertificates.h>
#include <TestGateway.h>
#include <gtest/gtest.h>

#include "echo_service.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/THttpClient.h>
#include <thrift/transport/TSocket.h>

#include <future>
#include <iterator>
#include <sstream>

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::TestGateway;
using peers_echo_testing::CountHandler;
using peers_echo_testing::EchoHandler;
using peers_echo_testing::EchoSuccess;
using peers_echo_testing::ServeEcho;
using peers_echo_testing::StockEcho;
using Millis = std::chrono::milliseconds;

// Bound for WaitForCalls and WaitForHeld. Replies themselves are not timed out here.
constexpr Millis kWait{10000};

struct Posted {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string content_type;
  // Empty when the response lacks the header; which header is read is set by Post's last
  // parameter.
  std::string header;  // the value of the header asked for
};

// One synchronous POST through the common library's client, the body as one
// raw stream parameter.
Posted Post(const std::string& url, const std::string& body, const char* type = Brantel::kContentTypeThrift,
            const char* header = "X-Kavo-Next-Access") {
  Brantel::CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  client.AddRequestHeader(Brantel::kHttpContentType, type, true);
  std::stringbuf out;
  client.SetOutputStream(&out);
  // An empty body is sent with no stream parameter at all; the exception-reply test posts it with
  // a non-Thrift content type for that reason.
  if (!body.empty()) client.AddStreamParameter("", body.data(), static_cast<int>(body.size()));
  Posted p;
  p.ok = client.Request(url.c_str(), Brantel::HTTP_METHOD_POST);
  p.status = client.GetResponseCode();
  p.body = out.str();
  p.content_type = client.GetResponseHeader(Brantel::kHttpContentType);
  // By default reads X-Kavo-Next-Access, the header that the "delayed with a header" row sets.
  p.header = client.GetResponseHeader(header);
  return p;
}

TEST(TestGatewayTest, DefaultReplyAndTheRecordedCall) {
  TestGateway gateway;
  ServeEcho(gateway);
  StockEcho stock;
  stock.client.send_echo("hello", 3);
  Posted p = Post(gateway.Url("/S4"), stock.Request());
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.content_type, "application/x-thrift");
  // With no answer set for echo, the gateway sends back an empty success, which the stock client
  // reads as "success:" with nothing after the colon.
  EXPECT_EQ(stock.Receive(p.body), "success:");
  // The call is recorded on the gateway's side, so the test waits up to kWait for it rather than
  // assuming it is there once the reply has arrived.
  ASSERT_TRUE(gateway.WaitForCalls(1, kWait));
  GatewayCall call = gateway.Call(0);
  EXPECT_EQ(call.path, "/S4");
  EXPECT_TRUE(call.message_ok);
  EXPECT_EQ(call.name, "echo");
  EXPECT_EQ(call.type, apache::thrift::protocol::T_CALL);
  // A fresh stock client sends its first call with seqid 0.
  EXPECT_EQ(call.seqid, 0);
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(call.service, "EchoService");
  const auto* args = call.ArgsAs<peers_echo::EchoService_echo_args>();
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->text, "hello");
  EXPECT_EQ(args->times, 3);
  EXPECT_EQ(call.request.method, "POST");
  EXPECT_EQ(call.request.Header("Content-Type"), "application/x-thrift");
  // The recorded request body is byte for byte what the stock client wrote.
  EXPECT_EQ(call.request.body, stock.Request());
}

TEST(TestGatewayTest, AnswersPerMethodQueuedThenDefault) {
  TestGateway gateway;
  ServeEcho(gateway);
  peers_echo::EchoService_echo_result failure;
  failure.failure.code = 7;
  failure.failure.reason = "refused";
  failure.__isset.failure = true;
  const std::string raw = testing_peers::CompactExceptionReply("echo", 0, TApplicationException::UNKNOWN, "raw");
  struct Row {
    const char* name;
    GatewayAnswer answer;
    bool ok;
    int status;
    std::string outcome;  // of the stock client reading the body; empty: not read
    std::string body;     // expected body when not read by the client
    std::string header;   // expected X-Kavo-Next-Access
  } rows[] = {
      {"default", GatewayAnswer::Default(), true, 200, "success:", "", ""},
      {"success", GatewayAnswer::Result(EchoSuccess("hi")), true, 200, "success:hi", "", ""},
      {"declared exception", GatewayAnswer::Result(failure), true, 200, "failure:7:refused", "", ""},
      {"application exception", GatewayAnswer::Exception(TApplicationException::INTERNAL_ERROR, "broken"), true, 200,
       "exception:6:broken", "", ""},
      {"raw bytes", GatewayAnswer::Raw(raw), true, 200, "exception:0:raw", "", ""},
      {"raw nothing", GatewayAnswer::Raw(""), true, 200, "transport:No more data to read.", "", ""},
      {"http status", GatewayAnswer::Http(503, "busy"), false, 503, "", "busy", ""},
      {"close", GatewayAnswer::Close(), false, 502, "", "", ""},
      {"reset", GatewayAnswer::Reset(), false, 502, "", "", ""},
      {"delayed with a header", GatewayAnswer::Result(EchoSuccess("late")).After(Millis(20)).WithHeader("X-Kavo-Next-Access", "n1"),
       true, 200, "success:late", "", "n1"},
      // Made from the call: its decoded arguments and its request.
      {"computed", GatewayAnswer::Computed([](const GatewayCall& call) -> std::any {
         const auto* args = call.ArgsAs<peers_echo::EchoService_echo_args>();
         // The row is the eleventh, so it is sent with times 10, and the reply text becomes
         // "call#10@application/x-thrift".
         return EchoSuccess(args->text + "#" + std::to_string(args->times) + "@" + call.request.Header("Content-Type"));
       }),
       true, 200, "success:call#10@application/x-thrift", "", ""},
      {"computed nothing", GatewayAnswer::Computed([](const GatewayCall&) { return std::any(); }), true, 200,
       "success:", "", ""},
  };
  // Every row's answer is queued up front, in row order, so the n-th call below takes the n-th
  // row's answer.
  for (const Row& row : rows) gateway.QueueAnswer("echo", row.answer);
  // Set after queueing, this method-wide answer does not displace the queued ones; it is used only
  // once the queue is empty, which the check after the loop shows.
  gateway.SetAnswer("echo", GatewayAnswer::Result(EchoSuccess("fixed")));
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StockEcho stock;
    // times carries the row index. The loop after the calls uses it to show that calls were
    // recorded in the order they were sent.
    stock.client.send_echo("call", i++);
    Posted p = Post(gateway.Url("/S4"), stock.Request());
    EXPECT_EQ(p.ok, row.ok);
    EXPECT_EQ(p.status, row.status);
    // When the stock client cannot read the body, the body is compared as given, and only when a
    // body is expected: the close and reset rows check status alone.
    if (!row.outcome.empty()) EXPECT_EQ(stock.Receive(p.body), row.outcome);
    else if (row.ok || !row.body.empty()) EXPECT_EQ(p.body, row.body);
    EXPECT_EQ(p.header, row.header);
  }
  // The queue is used up: the method's default, then no answer set at all.
  StockEcho stock;
  stock.client.send_echo("after", 0);
  // This call finds the queue empty and gets the method's set answer.
  EXPECT_EQ(stock.Receive(Post(gateway.Url("/S4"), stock.Request()).body), "success:fixed");
  gateway.ClearAnswers();
  // After ClearAnswers, the same call gets the built-in empty success.
  EXPECT_EQ(stock.Receive(Post(gateway.Url("/S4"), stock.Request()).body), "success:");
  // Every call was decoded and recorded, whatever went back.
  std::vector<GatewayCall> calls = gateway.Calls();
  // There are twelve rows plus the two calls after the loop, giving 14 recorded calls.
  ASSERT_EQ(calls.size(), std::size(rows) + 2);
  for (std::size_t n = 0; n < std::size(rows); ++n) {
    // Even calls answered by an HTTP status, a close or a reset count as handled, because the
    // handler ran before the answer was applied.
    ASSERT_TRUE(calls[n].handled) << n;
    EXPECT_EQ(calls[n].ArgsAs<peers_echo::EchoService_echo_args>()->times, static_cast<int32_t>(n));
  }
}

TEST(TestGatewayTest, BodiesThatAreNoCallGetAnExceptionReply) {
  TestGateway gateway;
  ServeEcho(gateway);
  // Writes a message with a compact protocol into memory and returns its bytes, for rows the stock
  // client cannot produce.
  auto compact = [](auto write) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TCompactProtocol protocol(buffer);
    write(protocol);
    return buffer->getBufferAsString();
  };
  StockEcho full;
  // The header of an echo call is well under 20 bytes, so the cut at 20 below falls inside the
  // 50-character text.
  full.client.send_echo(std::string(50, 'x'), 1);
  // Only a message header, written in the binary protocol, which the compact reader on /P4 does
  // not accept as a message.
  const std::string binary = [] {
    auto buffer = std::make_shared<TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    protocol.writeMessageBegin("echo", apache::thrift::protocol::T_CALL, 0);
    return buffer->getBufferAsString();
  }();
  struct Row {
    const char* name;
    std::string body;
    bool message_ok;
    std::string reply_name;
    int32_t reply_seqid;
    TApplicationException::TApplicationExceptionType type;
  } rows[] = {
      {"empty body", "", false, "", 0, TApplicationException::PROTOCOL_ERROR},
      {"not a message", "\x01\x02\x03", false, "", 0, TApplicationException::PROTOCOL_ERROR},
      {"binary protocol", binary, false, "", 0, TApplicationException::PROTOCOL_ERROR},
      {"a reply", compact([](TCompactProtocol& p) {
         p.writeMessageBegin("echo", apache::thrift::protocol::T_REPLY, 5);
         p.writeStructBegin("r");
         p.writeFieldStop();
         p.writeStructEnd();
         p.writeMessageEnd();
       }),
       true, "echo", 5, TApplicationException::INVALID_MESSAGE_TYPE},
      {"arguments cut short", full.Request().substr(0, 20), true, "echo", 0, TApplicationException::PROTOCOL_ERROR},
      {"unknown method", compact([](TCompactProtocol& p) {
         p.writeMessageBegin("nosuch", apache::thrift::protocol::T_CALL, 9);
         p.writeStructBegin("a");
         p.writeFieldStop();
         p.writeStructEnd();
         p.writeMessageEnd();
       }),
       true, "nosuch", 9, TApplicationException::UNKNOWN_METHOD},
  };
  std::size_t n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // (Our client refuses an empty body of the Thrift type.)
    Posted p = Post(gateway.Url("/P4"), row.body, row.body.empty() ? "application/octet-stream" : "application/x-thrift");
    EXPECT_TRUE(p.ok);
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(p.body.data()), static_cast<uint32_t>(p.body.size()));
    TCompactProtocol protocol(buffer);
    std::string name;
    apache::thrift::protocol::TMessageType type;
    // Starts at -1 so that a reply whose header leaves it unset cannot match an expected seqid of
    // 0.
    int32_t seqid = -1;
    TApplicationException x;
    try {
      // Every reply, even for an unreadable body, must parse as a compact exception message. When
      // the header could not be read, it carries an empty name and seqid 0, as the first three
      // rows expect.
      protocol.readMessageBegin(name, type, seqid);
      x.read(&protocol);
    } catch (const apache::thrift::TException& e) {
      ADD_FAILURE() << "reply unreadable: " << e.what();
      continue;
    }
    EXPECT_EQ(type, apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ(name, row.reply_name);
    EXPECT_EQ(seqid, row.reply_seqid);
    EXPECT_EQ(x.getType(), row.type) << x.what();
    // Each row adds exactly one recorded call, so row n is call n - 1. None of them is handled,
    // yet each keeps the body as sent.
    ASSERT_TRUE(gateway.WaitForCalls(++n, kWait));
    GatewayCall call = gateway.Call(n - 1);
    EXPECT_EQ(call.message_ok, row.message_ok);
    EXPECT_EQ(call.name, row.reply_name);
    EXPECT_FALSE(call.handled);
    EXPECT_EQ(call.request.body, row.body);
  }
}

TEST(TestGatewayTest, ServicesByPathAndOtherRequestsGet404) {
  TestGateway gateway;
  ServeEcho(gateway);
  // A later registration takes the path over.
  gateway.AddService({"/CH4"}, std::make_shared<peers_echo::CountServiceProcessor>(std::make_shared<CountHandler>(&gateway)));
  peers_echo::CountService_count_result three;
  three.success = 3;
  three.__isset.success = true;
  gateway.SetAnswer("count", GatewayAnswer::Result(three));

  auto in = std::make_shared<TMemoryBuffer>();
  auto out = std::make_shared<TMemoryBuffer>();
  peers_echo::CountServiceClient counter(std::make_shared<TCompactProtocol>(in), std::make_shared<TCompactProtocol>(out));
  counter.send_count({"a", "b", "c"});
  Posted p = Post(gateway.Url("/CH4"), out->getBufferAsString());
  // The reply bytes are fed into the client's input buffer so recv_count can read them.
  in->write(reinterpret_cast<const uint8_t*>(p.body.data()), static_cast<uint32_t>(p.body.size()));
  EXPECT_EQ(counter.recv_count(), 3);

  StockEcho echo;
  echo.client.send_echo("x", 1);
  for (const std::string& path : {"/api/v4/TalkService.do", "/S4", "/P4", "/C4", "/SHOP4", "/BUDDY4"})
    EXPECT_EQ(echo.Receive(Post(gateway.Url(path), echo.Request()).body), "success:") << path;
  // rfind at position 0 is a prefix test: exception type 1, the standard unknown-method code,
  // whatever the message says.
  EXPECT_EQ(echo.Receive(Post(gateway.Url("/CH4"), echo.Request()).body).rfind("exception:1:", 0), 0u);
  // Neither this 404 nor the GET below is recorded. The 8 calls are one count, six echoes and the
  // echo to /CH4.
  EXPECT_EQ(Post(gateway.Url("/Q"), echo.Request()).status, 404);
  Brantel::CHttpClient get;
  EXPECT_FALSE(get.Request(gateway.Url("/S4").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(get.GetResponseCode(), 404);

  std::vector<GatewayCall> calls = gateway.Calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].service, "CountService");
  EXPECT_EQ(calls[0].ArgsAs<peers_echo::CountService_count_args>()->items, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(calls[1].path, "/api/v4/TalkService.do");
  EXPECT_EQ(calls[7].path, "/CH4");
  EXPECT_FALSE(calls[7].handled);
}

TEST(TestGatewayTest, HeldAnswerWaitsForTheTest) {
  TestGateway gateway;
  ServeEcho(gateway);
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("released")).Held());
  StockEcho stock;
  stock.client.send_echo("wait", 1);
  const std::string body = stock.Request();
  // The held answer blocks the reply, so the POST runs on another thread while the test checks and
  // then releases it.
  std::future<Posted> pending = std::async(std::launch::async, [&] { return Post(gateway.Url("/S4"), body); });
  ASSERT_TRUE(gateway.WaitForCalls(1, kWait));
  // Waiting for the hold, not only for the recorded call, makes sure the not-ready check that
  // follows tests the hold itself.
  ASSERT_TRUE(gateway.peer().WaitForHeld(1, kWait));
  EXPECT_EQ(pending.wait_for(Millis(0)), std::future_status::timeout);
  EXPECT_EQ(gateway.Call(0).ArgsAs<peers_echo::EchoService_echo_args>()->text, "wait");
  // Frees the one held answer, after which the pending POST completes with it.
  ASSERT_TRUE(gateway.peer().ReleaseOne());
  EXPECT_EQ(stock.Receive(pending.get().body), "success:released");
}

TEST(TestGatewayTest, StockHttpTransportOnOneKeptConnection) {
  TestGateway gateway;
  ServeEcho(gateway);
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("one")));
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", gateway.port());
  // One socket opened once, so every call below shares the same connection, which ConnectionCount
  // checks at the end.
  auto http = std::make_shared<apache::thrift::transport::THttpClient>(socket, "127.0.0.1", "/S4");
  peers_echo::EchoServiceClient client(std::make_shared<TCompactProtocol>(http));
  http->open();
  std::string value;
  client.echo(value, "a", 1);
  EXPECT_EQ(value, "one");
  client.echo(value, "b", 2);
  // The second call finds the queue empty and no answer set, so the default empty success
  // overwrites value with "".
  EXPECT_EQ(value, "");
  client.ping();
  peers_echo::Note note;
  note.__set_text("n");
  note.__set_marks({1, 2});
  client.notify(note);  // oneway: nothing is read back
  // notify reads nothing back, so the test waits for its recording before closing the connection.
  ASSERT_TRUE(gateway.WaitForCalls(4, kWait));
  http->close();
  std::vector<GatewayCall> calls = gateway.Calls();
  EXPECT_EQ(calls[2].name, "ping");
  EXPECT_EQ(calls[3].type, apache::thrift::protocol::T_ONEWAY);
  EXPECT_EQ(calls[3].ArgsAs<peers_echo::EchoService_notify_args>()->note, note);
  EXPECT_EQ(gateway.peer().ConnectionCount(), 1u);
}

TEST(TestGatewayTest, TlsFrontWithTheTestCa) {
  testing_peers::TestCertificates certificates;
  testing_peers::HttpPeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  TestGateway gateway(options);
  ServeEcho(gateway);
  gateway.SetAnswer("echo", GatewayAnswer::Result(EchoSuccess("sealed")));
  StockEcho stock;
  stock.client.send_echo("t", 1);
  // The CA file is a process-wide default; it is cleared right after the request so later tests
  // are unaffected.
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  Posted p = Post("https://localhost:" + std::to_string(gateway.port()) + "/api/v4/TalkService.do", stock.Request());
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(stock.Receive(p.body), "success:sealed");
}

TEST(TestGatewayTest, HandlerDrivenOutsideARequestIsRecordedToo) {
  TestGateway gateway;
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("direct")));
  EchoHandler handler(&gateway);
  std::string value;
  // The handler is called directly, with no HTTP request: the call is still recorded, but with an
  // empty path.
  handler.echo(value, "d", 4);
  EXPECT_EQ(value, "direct");
  // The queue was used up by the first call; the default answer does not write value, so "direct"
  // stays.
  handler.echo(value, "e", 5);
  EXPECT_EQ(value, "direct");  // the default answer leaves the value as it was
  ASSERT_EQ(gateway.CallCount(), 2u);
  GatewayCall call = gateway.Call(0);
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(call.name, "echo");
  EXPECT_TRUE(call.path.empty());
  EXPECT_EQ(call.ArgsAs<peers_echo::EchoService_echo_args>()->times, 4);
}

}  // namespace
