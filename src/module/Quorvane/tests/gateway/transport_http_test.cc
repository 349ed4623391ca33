// The Thrift-over-HTTP transport against real peers on 127.0.0.1: the POST it
// makes, its buffers and counts, all-or-nothing reads, a second call on the
// same transport, every way an exchange can fail and the exception type each
// gives, hostile counts and lengths in replies read through the module's
// compact protocol (refused without taking memory), and a transport that
// dies while its HTTP client lives on (also in the middle of an exchange
// whose reply comes late).
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/HttpClientFactory.h>
#include <HttpPeer.h>
#include <ScriptedPeer.h>
#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "NamespaceRunner.h"
#include "allocation_watch.h"
#include "gateway/CompactProtocol.h"
#include "gateway/FenkHttpClient.h"
#include "gateway/TransportHttp.h"
#include "protocol/gateway_types.h"

namespace {

namespace tv = bramso::thriftv1;
namespace wire = apache::thrift::protocol;
using allocation_testing::AllocationWatch;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
using kavo::thrift::CTransport;
using kavo::thrift::CTransportHttp;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

constexpr Millis kWait(10000);

std::string Url(unsigned short port, const std::string& path = "/S4") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A complete HTTP response carrying body.
std::string HttpReply(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Script Answer(const std::string& response) { return Script().ReadHttpRequest().Write(response).Close(); }

std::string BodyOf(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// A real HTTP client whose stream parameters are recorded on their way in.
class RecordingHttpClient : public Brantel::CHttpClient {
 public:
  bool AddStreamParameter(const char* key, const char* data, int size) override {
    keys.push_back(key == nullptr ? "(null)" : key);
    return Brantel::CHttpClient::AddStreamParameter(key, data, size);
  }
  std::vector<std::string> keys;
};

// A gateway client as its owners prepare it: the content type set.
template <class Client = Brantel::CHttpClient>
std::unique_ptr<Client> GatewayClient(int timeoutSeconds = 20) {
  auto client = std::make_unique<Client>();
  client->AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  client->SetTimeout(timeoutSeconds);
  return client;
}

void Write(CTransport& transport, const std::string& bytes) {
  transport.write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

// Reads exactly n bytes through readAll, as the protocol does.
std::string ReadAll(CTransport& transport, uint32_t n) {
  std::string bytes(n, '\0');
  transport.readAll(reinterpret_cast<uint8_t*>(&bytes[0]), n);
  return bytes;
}

// What a call ended with: "ok", "transport <type>" or "protocol <type>",
// with the exception's text.
struct Outcome {
  std::string kind = "ok";
  std::string what;
};
Outcome OutcomeOf(const std::function<void()>& step) {
  Outcome outcome;
  try {
    step();
  } catch (const TTransportException& e) {
    outcome.kind = "transport " + std::to_string(e.getType());
    outcome.what = e.what();
  } catch (const TProtocolException& e) {
    outcome.kind = "protocol " + std::to_string(e.getType());
    outcome.what = e.what();
  } catch (const std::exception& e) {
    outcome.kind = "other";
    outcome.what = e.what();
  }
  return outcome;
}

const std::string kOk = "ok";
const std::string kUnknown = "transport " + std::to_string(TTransportException::UNKNOWN);
const std::string kNotOpen = "transport " + std::to_string(TTransportException::NOT_OPEN);
const std::string kTimedOut = "transport " + std::to_string(TTransportException::TIMED_OUT);
const std::string kEndOfFile = "transport " + std::to_string(TTransportException::END_OF_FILE);
const std::string kCorrupted = "transport " + std::to_string(TTransportException::CORRUPTED_DATA);
const std::string kSizeLimit = "protocol " + std::to_string(TProtocolException::SIZE_LIMIT);

// ---- the request

TEST(TransportHttp, PostCarriesTheWrittenCallAsItsRawBody) {
  // The call as the module's protocol writes it, and the same bytes written
  // into memory for comparison.
  const auto writeCall = [](const std::shared_ptr<apache::thrift::transport::TTransport>& transport) {
    const auto protocol = tv::MakeCompactProtocol(transport);
    protocol->writeMessageBegin("fetchOperations", wire::T_CALL, 0);
    tv::Operation operation;
    operation.revision = 0x7f00ff;
    operation.__isset.revision = true;
    operation.param1 = std::string("\0\x82\r\n\r\n", 6);  // bytes that HTTP or C strings could trip on
    operation.__isset.param1 = true;
    operation.write(protocol.get());
    protocol->writeMessageEnd();
  };
  auto expected = std::make_shared<TMemoryBuffer>();
  writeCall(expected);
  const std::string call = expected->getBufferAsString();

  ScriptedPeer peer(Answer(HttpReply("reply")));
  auto client = GatewayClient<RecordingHttpClient>();
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);  // the transport makes it synchronous
  auto transport = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
  transport->initialize();
  writeCall(transport);
  EXPECT_EQ(transport->writeEnd(), call.size());
  transport->flush();

  // flush returned with the whole reply in hand.
  EXPECT_EQ(ReadAll(*transport, 5), "reply");
  EXPECT_EQ(client->keys, std::vector<std::string>{""});
  ASSERT_TRUE(peer.WaitForScriptEnd(0, kWait));
  const std::string request = peer.Received(0);
  EXPECT_EQ(request.rfind("POST /S4 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/x-thrift\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(call.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(request), call);
  EXPECT_EQ(transport->readEnd(), 5u);
}

TEST(TransportHttp, WriteEndCountsTheBytesSinceThePreviousWriteEnd) {
  ScriptedPeer peer(Answer(HttpReply("r")));
  auto client = GatewayClient();
  CTransportHttp transport(client.get(), Url(peer.port()));
  struct Step {
    std::vector<std::string> writes;  // "" writes nothing (a length of 0)
    uint32_t count;                   // what writeEnd then returns
  };
  const std::vector<Step> steps = {
      {{"abc", "", "defgh"}, 8},
      {{"ij"}, 2},
      {{}, 0},
      {{std::string(5000, 'k')}, 5000},  // beyond the buffer's inline storage
  };
  std::string all;
  for (const Step& step : steps) {
    for (const std::string& bytes : step.writes) {
      Write(transport, bytes);
      all += bytes;
    }
    EXPECT_EQ(transport.writeEnd(), step.count);
  }
  transport.write(nullptr, 7);  // ignored
  EXPECT_EQ(transport.writeEnd(), 0u);
  transport.flush();
  ASSERT_TRUE(peer.WaitForScriptEnd(0, kWait));
  EXPECT_EQ(BodyOf(peer.Received(0)), all);  // writeEnd left the buffer whole
}

TEST(TransportHttp, AnEmptyRequestIsRefusedAndNothingIsSent) {
  ScriptedPeer peer(Answer(HttpReply("r")));
  auto client = GatewayClient<RecordingHttpClient>();
  CTransportHttp transport(client.get(), Url(peer.port()));
  Write(transport, "");
  const Outcome outcome = OutcomeOf([&] { transport.flush(); });
  EXPECT_EQ(outcome.kind, kCorrupted);
  EXPECT_EQ(outcome.what, "thrift buffer is empty");
  EXPECT_TRUE(client->keys.empty());
  EXPECT_EQ(client->GetOutputStream(), nullptr);

  // The client is untouched: its next call carries exactly its own bytes.
  Write(transport, "next");
  transport.flush();
  ASSERT_TRUE(peer.WaitForScriptEnd(0, kWait));
  EXPECT_EQ(BodyOf(peer.Received(0)), "next");
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(TransportHttp, WithoutAnHttpClientFlushDoesNothingAndTheReadFails) {
  CTransportHttp transport(nullptr, "http://127.0.0.1:1/S4");
  transport.initialize();
  Write(transport, "call");
  EXPECT_EQ(transport.writeEnd(), 4u);
  EXPECT_EQ(OutcomeOf([&] { transport.flush(); }).kind, kOk);
  uint8_t byte = 0;
  EXPECT_EQ(transport.read(&byte, 1), 0u);
  const Outcome read = OutcomeOf([&] { ReadAll(transport, 1); });
  EXPECT_EQ(read.kind, kEndOfFile);
  EXPECT_EQ(read.what, "No more data to read.");
  transport.close();  // no client to close
  transport.open();
}

// ---- reading the reply

TEST(TransportHttp, ReadsAreAllOrNothing) {
  ScriptedPeer peer(Answer(HttpReply("abcde")));
  auto client = GatewayClient();
  CTransportHttp transport(client.get(), Url(peer.port()));
  Write(transport, "call");
  transport.flush();

  struct Step {
    uint32_t ask;
    std::string got;  // what read hands out
  };
  const std::vector<Step> steps = {
      {3, "abc"},
      {3, ""},  // 2 left: nothing at all, not "de"
      {0, ""},
      {2, "de"},
      {1, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ask);
    std::string buffer(step.ask + 1, '#');
    const uint32_t n = transport.read(reinterpret_cast<uint8_t*>(&buffer[0]), step.ask);
    EXPECT_EQ(n, step.got.size());
    EXPECT_EQ(buffer.substr(0, n), step.got);
    if (n == 0) EXPECT_EQ(buffer, std::string(step.ask + 1, '#'));  // untouched
  }
  const Outcome outcome = OutcomeOf([&] { ReadAll(transport, 1); });
  EXPECT_EQ(outcome.kind, kEndOfFile);
  EXPECT_EQ(outcome.what, "No more data to read.");
  EXPECT_EQ(transport.readEnd(), 5u);

  // The reply is lent from memory too: borrow hands out the bytes from the
  // read offset when as many as asked are there (telling how many are),
  // consume and every read move the same offset, and each reply of a
  // transport that is used again is its own.
  {
    ScriptedPeer peer(Answer(HttpReply("abcdef")));
    peer.QueueScript(Answer(HttpReply("abcdef")));
    peer.QueueScript(Answer(HttpReply("XY")));
    auto client = GatewayClient();
    CTransportHttp transport(client.get(), Url(peer.port()));
    uint32_t ask = 1;
    EXPECT_EQ(transport.borrow(nullptr, &ask), nullptr);  // nothing before the exchange

    enum class Op { kBorrow, kConsume, kRead, kReadAll };
    struct Step {
      Op op;
      uint32_t n;
      std::string seen;  // borrowed or read; "-" for none
      std::string outcome = kOk;
    };
    const std::vector<Step> steps = {
        {Op::kBorrow, 2, "abcdef"},
        {Op::kConsume, 2, ""},
        {Op::kRead, 1, "c"},
        {Op::kBorrow, 4, "-"},  // 3 left
        {Op::kBorrow, 3, "def"},
        {Op::kReadAll, 4, "-", kEndOfFile},  // nothing of the 3 is taken
        {Op::kConsume, 4, "", "transport " + std::to_string(TTransportException::BAD_ARGS)},
        {Op::kReadAll, 2, "de"},
        {Op::kConsume, 1, ""},
        {Op::kBorrow, 1, "-"},
    };
    const auto run = [&transport](const Step& step) {
      std::string seen = "-";
      const Outcome outcome = OutcomeOf([&] {
        switch (step.op) {
          case Op::kBorrow: {
            uint32_t len = step.n;
            const uint8_t* at = transport.borrow(nullptr, &len);
            if (at != nullptr) seen.assign(reinterpret_cast<const char*>(at), len);
            break;
          }
          case Op::kConsume:
            transport.consume(step.n);
            seen.clear();
            break;
          case Op::kRead: {
            std::string bytes(step.n, '#');
            bytes.resize(transport.read(reinterpret_cast<uint8_t*>(&bytes[0]), step.n));
            seen = bytes.empty() ? "-" : bytes;
            break;
          }
          case Op::kReadAll:
            seen = ReadAll(transport, step.n);
            break;
        }
      });
      EXPECT_EQ(outcome.kind, step.outcome) << outcome.what;
      if (step.outcome == kOk) EXPECT_EQ(seen, step.seen);
    };
    Write(transport, "call");
    transport.flush();
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      run(steps[i]);
    }
    EXPECT_EQ(transport.readEnd(), 6u);

    // A second, shorter reply on the same transport: only its own bytes.
    Write(transport, "call two");
    transport.flush();
    run({Op::kBorrow, 1, "XY"});
    run({Op::kReadAll, 3, "-", kEndOfFile});
    run({Op::kReadAll, 2, "XY"});
    EXPECT_EQ(transport.readEnd(), 2u);
  }
}

TEST(TransportHttp, ReadEndEmptiesBothBuffersForTheNextCall) {
  ScriptedPeer peer(Answer(HttpReply("first reply")));
  peer.QueueScript(Answer(HttpReply("first reply")));
  peer.QueueScript(Answer(HttpReply("the second, longer reply")));
  auto client = GatewayClient();
  CTransportHttp transport(client.get(), Url(peer.port()));

  Write(transport, "call one");
  EXPECT_EQ(transport.writeEnd(), 8u);
  transport.flush();
  EXPECT_EQ(ReadAll(transport, 5), "first");  // the rest is left unread
  EXPECT_EQ(transport.readEnd(), 5u);
  EXPECT_EQ(transport.readEnd(), 0u);
  uint8_t byte = 0;
  EXPECT_EQ(transport.read(&byte, 1), 0u);  // nothing left of the first reply
  EXPECT_EQ(OutcomeOf([&] { transport.flush(); }).kind, kCorrupted);  // nor of the first call

  Write(transport, "call two");
  EXPECT_EQ(transport.writeEnd(), 8u);
  transport.flush();
  ASSERT_TRUE(peer.WaitForScriptEnd(1, kWait));
  EXPECT_EQ(BodyOf(peer.Received(0)), "call one");
  EXPECT_EQ(BodyOf(peer.Received(1)), "call two");
  EXPECT_EQ(ReadAll(transport, 24), "the second, longer reply");
  EXPECT_EQ(transport.readEnd(), 24u);
}

// ---- how an exchange ends

TEST(TransportHttp, EachWayAnExchangeEndsGivesItsOutcome) {
  enum class Target { kPeer, kRefused, kFullBacklog };
  struct Case {
    const char* name;
    Target target;
    Script script;
    std::string flush;  // outcome of flush
    std::string reply;  // readable after a successful flush
    int timeoutSeconds;
  };
  const std::string body = "reply bytes";
  const std::vector<Case> cases = {
      {"200", Target::kPeer, Answer(HttpReply(body)), kOk, body, 20},
      {"201", Target::kPeer, Answer(HttpReply(body, "201 Created")), kOk, body, 20},
      {"204", Target::kPeer, Answer(HttpReply("", "204 No Content")), kOk, "", 20},
      {"206", Target::kPeer, Answer(HttpReply(body, "206 Partial Content")), kOk, body, 20},
      {"302 counts as success", Target::kPeer, Answer(HttpReply(body, "302 Found")), kOk, body, 20},
      {"200 with an empty body", Target::kPeer, Answer(HttpReply("")), kOk, "", 20},
      {"chunked 200", Target::kPeer,
       Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + testing_peers::PeerBytes::Chunked(body, 4)),
       kOk, body, 20},
      {"500", Target::kPeer, Answer(HttpReply("failure", "500 Internal Server Error")), kUnknown, "", 20},
      {"404", Target::kPeer, Answer(HttpReply("", "404 Not Found")), kUnknown, "", 20},
      {"connection reset", Target::kPeer, Script().ReadHttpRequest().Reset(), kUnknown, "", 20},
      {"closed without an answer", Target::kPeer, Script().ReadHttpRequest().Close(), kUnknown, "", 20},
      {"body cut short", Target::kPeer,
       Script().ReadHttpRequest().Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort").Close(), kUnknown, "",
       20},
      {"refused connection", Target::kRefused, Script(), kNotOpen, "", 20},
      {"receive time-out", Target::kPeer, Script().ReadHttpRequest().Silent(), kTimedOut, "", 1},
      {"connect time-out", Target::kFullBacklog, Script(), kTimedOut, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<testing_peers::FullBacklogListener> backlog;
    std::unique_ptr<testing_peers::RefusingPort> refusing;
    unsigned short port = 0;
    if (c.target == Target::kPeer) {
      peer = std::make_unique<ScriptedPeer>(c.script);
      port = peer->port();
    } else if (c.target == Target::kRefused) {
      refusing = std::make_unique<testing_peers::RefusingPort>();
      port = refusing->port();
    } else {
      backlog = std::make_unique<testing_peers::FullBacklogListener>();
      // Where the queue cannot be filled the connection is made and never
      // answered: a time-out all the same.
      port = backlog->port();
    }
    auto client = GatewayClient(c.timeoutSeconds);
    auto transport = std::make_shared<CTransportHttp>(client.get(), Url(port));
    Write(*transport, "call");
    const Outcome flushed = OutcomeOf([&] { transport->flush(); });
    EXPECT_EQ(flushed.kind, c.flush) << flushed.what;
    if (flushed.kind == kOk) {
      // The reply is read through the module's protocol: a reply with no
      // bytes fails at its first read with end of file (1003 for a client).
      const auto protocol = tv::MakeCompactProtocol(transport);
      if (c.reply.empty()) {
        std::string name;
        wire::TMessageType type;
        int32_t seqid = 0;
        EXPECT_EQ(OutcomeOf([&] { protocol->readMessageBegin(name, type, seqid); }).kind, kEndOfFile);
      } else {
        EXPECT_EQ(ReadAll(*transport, static_cast<uint32_t>(c.reply.size())), c.reply);
      }
      EXPECT_EQ(transport->readEnd(), c.reply.size());
    }
  }
}

TEST(TransportHttp, FailedNameResolutionIsNotOpen) {
  BRANTEL_RUN_IN_NAMESPACE();
  auto client = GatewayClient();
  CTransportHttp transport(client.get(), "http://quorvane-no-such-host.invalid/S4");
  Write(transport, "call");
  const Outcome outcome = OutcomeOf([&] { transport.flush(); });
  EXPECT_EQ(outcome.kind, kNotOpen) << outcome.what;
  EXPECT_EQ(client->GetErrorInfo().nErrorCode, Brantel::E_DNS_FAIL);
}

// ---- hostile replies

// Reply bytes built with the compact protocol's own writes, with raw bytes
// spliced in where a length is forged.
class ReplyWire {
 public:
  ReplyWire() : buffer_(std::make_shared<TMemoryBuffer>()), out_(buffer_) {}
  apache::thrift::protocol::TCompactProtocol& out() { return out_; }
  ReplyWire& raw(const std::string& bytes) {
    buffer_->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return *this;
  }
  std::string bytes() { return buffer_->getBufferAsString(); }

 private:
  std::shared_ptr<TMemoryBuffer> buffer_;
  apache::thrift::protocol::TCompactProtocol out_;
};

std::string Varint(uint32_t n) {
  std::string bytes;
  while (n >= 0x80) {
    bytes += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  return bytes + static_cast<char>(n);
}

// A reply message whose body the caller writes.
std::string Reply(const std::function<void(ReplyWire&)>& body) {
  ReplyWire w;
  w.out().writeMessageBegin("fetchOperations", wire::T_REPLY, 0);
  body(w);
  return w.bytes();
}

// Reads a reply message holding one T through the module's protocol over the
// transport, as a generated client's receive does.
template <class T>
std::function<void(apache::thrift::protocol::TProtocol&, T&)> ReadReply() {
  return [](apache::thrift::protocol::TProtocol& protocol, T& value) {
    std::string name;
    wire::TMessageType type;
    int32_t seqid = 0;
    protocol.readMessageBegin(name, type, seqid);
    value.read(&protocol);
    protocol.readMessageEnd();
  };
}

struct HostileCase {
  const char* name;
  std::string reply;
  std::function<void(apache::thrift::protocol::TProtocol&)> read;
  std::string outcome;
};

template <class T>
std::function<void(apache::thrift::protocol::TProtocol&)> Reading() {
  return [](apache::thrift::protocol::TProtocol& protocol) {
    T value;
    ReadReply<T>()(protocol, value);
  };
}

TEST(TransportHttp, HostileCountsAndLengthsAreRefusedWithoutTakingMemory) {
  constexpr uint32_t kHuge = 0x7fffffff;
  constexpr uint32_t kWithinLimit = 3 * 1024 * 1024;  // below the string limit, far beyond any reply here
  const auto operationWithParam1Length = [](uint32_t length) {
    return Reply([length](ReplyWire& w) {
      w.out().writeStructBegin("Operation");
      w.out().writeFieldBegin("param1", wire::T_STRING, 10);
      w.raw(Varint(length) + "only a few bytes");
    });
  };
  const auto operationWithTextLength = [](uint32_t length) {
    return Reply([length](ReplyWire& w) {
      w.out().writeStructBegin("Operation");
      w.out().writeFieldBegin("message", wire::T_STRUCT, 20);
      w.out().writeStructBegin("Message");
      w.out().writeFieldBegin("text", wire::T_STRING, 10);
      w.raw(Varint(length));
    });
  };
  const auto messageNameLength = [](uint32_t length) {
    // protocol id, version 1 with type reply, sequence id 0, name length
    return std::string("\x82\x41\x00", 3) + Varint(length) + "fetchOperations";
  };
  const auto boxWithMessages = [](uint32_t count) {
    return Reply([count](ReplyWire& w) {
      w.out().writeStructBegin("TMessageBox");
      w.out().writeFieldBegin("lastMessages", wire::T_LIST, 10);
      w.out().writeListBegin(wire::T_STRUCT, count);
      for (int i = 0; i < 3; ++i) {  // three empty messages, then the reply ends
        w.out().writeStructBegin("Message");
        w.out().writeFieldStop();
        w.out().writeStructEnd();
      }
    });
  };
  const auto metadataOfCount = [](uint32_t count) {
    return Reply([count](ReplyWire& w) {
      w.out().writeStructBegin("Operation");
      w.out().writeFieldBegin("message", wire::T_STRUCT, 20);
      w.out().writeStructBegin("Message");
      w.out().writeFieldBegin("contentMetadata", wire::T_MAP, 18);
      w.out().writeMapBegin(wire::T_STRING, wire::T_STRING, count);
    });
  };
  const auto phonesOfCount = [](uint32_t count) {
    return Reply([count](ReplyWire& w) {
      w.out().writeStructBegin("ContactModification");
      w.out().writeFieldBegin("phones", wire::T_LIST, 11);
      w.out().writeListBegin(wire::T_STRING, count);
    });
  };
  const std::vector<HostileCase> cases = {
      {"string length 2^31-1", operationWithParam1Length(kHuge), Reading<tv::Operation>(), kSizeLimit},
      {"string length within the limit, beyond the reply", operationWithParam1Length(kWithinLimit),
       Reading<tv::Operation>(), kEndOfFile},
      {"nested string length 2^31-1", operationWithTextLength(kHuge), Reading<tv::Operation>(), kSizeLimit},
      {"nested string length beyond the reply", operationWithTextLength(kWithinLimit), Reading<tv::Operation>(),
       kEndOfFile},
      {"message name length 2^31-1", messageNameLength(kHuge), Reading<tv::Operation>(), kSizeLimit},
      {"message name length beyond the reply", messageNameLength(kWithinLimit), Reading<tv::Operation>(),
       kEndOfFile},
      {"list count 2^31-1", boxWithMessages(kHuge), Reading<tv::TMessageBox>(), kSizeLimit},
      {"list count at the container limit, three elements there", boxWithMessages(tv::kProtocolContainerLimit),
       Reading<tv::TMessageBox>(), kSizeLimit},
      {"list count just beyond the elements there", boxWithMessages(4), Reading<tv::TMessageBox>(), kEndOfFile},
      {"map count 2^31-1", metadataOfCount(kHuge), Reading<tv::Operation>(), kSizeLimit},
      {"map count beyond the reply", metadataOfCount(60000), Reading<tv::Operation>(), kEndOfFile},
      {"string list count 2^31-1", phonesOfCount(kHuge), Reading<tv::ContactModification>(), kSizeLimit},
      {"string list count beyond the reply", phonesOfCount(60000), Reading<tv::ContactModification>(), kEndOfFile},
  };
  // Refusing takes no more than a few small allocations: never room for the
  // announced string or container (megabytes at least).
  constexpr size_t kBound = 64 * 1024;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.reply.size(), 200u);
    ScriptedPeer peer(Answer(HttpReply(c.reply)));
    auto client = GatewayClient();
    auto transport = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
    const auto protocol = tv::MakeCompactProtocol(transport);
    Write(*transport, "call");
    transport->flush();
    ASSERT_TRUE(peer.WaitForScriptEnd(0, kWait));
    Outcome outcome;
    size_t largest = 0;
    bool observed = false;
    {
      AllocationWatch watch;
      outcome = OutcomeOf([&] { c.read(*protocol); });
      largest = watch.largest();
      observed = watch.observed();
    }
    EXPECT_EQ(outcome.kind, c.outcome) << outcome.what;
    if (observed) EXPECT_LT(largest, kBound);
  }
  if (!allocation_testing::AllocationsObserved()) {
    GTEST_SKIP() << "no sanitizer allocator: outcomes checked, allocations not measured";
  }
}

TEST(TransportHttp, LongValuesAnywhereInAReplyAreRead) {
  // Two strings of 1 MiB each, the second at the very end of the reply: the
  // transport's known size is the whole reply and no read consumes from it.
  // Thrift's own compact protocol checks each string against that size after
  // reading it, so it too reads the reply whole.
  tv::Message message;
  message.to = "u1";
  message.__isset.to = true;
  message.text = std::string(1 << 20, 't');
  message.__isset.text = true;
  message.contentMetadata = {{"preview", std::string(1 << 20, 'p')}};
  message.__isset.contentMetadata = true;
  const std::string reply = Reply([&](ReplyWire& w) { message.write(&w.out()); });

  using Maker = std::function<std::shared_ptr<apache::thrift::protocol::TProtocol>(
      std::shared_ptr<apache::thrift::transport::TTransport>)>;
  const std::vector<std::pair<const char*, Maker>> protocols = {
      {"the module's protocol", [](auto transport) { return tv::MakeCompactProtocol(transport); }},
      {"Thrift's compact protocol",
       [](auto transport) {
         return std::make_shared<tv::CompactProtocol>(transport, tv::kProtocolStringLimit,
                                                      tv::kProtocolContainerLimit);
       }},
  };
  for (const auto& made : protocols) {
    SCOPED_TRACE(made.first);
    ScriptedPeer peer(Answer(HttpReply(reply)));
    auto client = GatewayClient();
    auto transport = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
    const auto protocol = made.second(transport);
    Write(*transport, "call");
    transport->flush();
    tv::Message back;
    const Outcome outcome = OutcomeOf([&] { ReadReply<tv::Message>()(*protocol, back); });
    EXPECT_EQ(outcome.kind, kOk) << outcome.what;
    EXPECT_EQ(back.text, message.text);
    EXPECT_EQ(back.contentMetadata, message.contentMetadata);
    EXPECT_EQ(transport->readEnd(), reply.size());
  }
}

// Every reply body reaches the reader through the gateway reply limit,
// whatever HTTP client carries it: a reply of exactly the limit is read
// whole; one byte more, or a content coding that inflates beyond it, fails
// the exchange with END_OF_FILE naming the limit, and leaves nothing to read.
TEST(TransportHttp, AReplyBeyondTheGatewayReplyLimitFailsTheExchange) {
  const std::size_t limit = kavo::thrift::kGatewayReplyLimit;
  const std::string inflating = testing_peers::PeerBytes::Gzip(std::string(limit + 1, '\0'));
  struct Case {
    const char* name;
    std::string response;
    std::string outcome;
  };
  const Case cases[] = {
      {"exactly the limit", HttpReply(std::string(limit, 'r')), kOk},
      {"one byte more", HttpReply(std::string(limit + 1, 'r')), kEndOfFile},
      {"gzip that inflates beyond it",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(inflating.size()) +
           "\r\n\r\n" + inflating,
       kEndOfFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Answer(c.response));
    auto client = GatewayClient();
    CTransportHttp transport(client.get(), Url(peer.port()));
    Write(transport, "call");
    const Outcome outcome = OutcomeOf([&] { transport.flush(); });
    EXPECT_EQ(outcome.kind, c.outcome) << outcome.what;
    if (c.outcome == kOk) {
      EXPECT_EQ(ReadAll(transport, static_cast<uint32_t>(limit)), std::string(limit, 'r'));
    } else {
      EXPECT_EQ(outcome.what, "reply longer than 16777216 bytes");
    }
    uint8_t byte = 0;
    EXPECT_EQ(transport.read(&byte, 1), 0u);
  }
}

// ---- lifetime

TEST(TransportHttp, ADestroyedTransportLeavesNothingInTheClient) {
  ScriptedPeer peer(Answer(HttpReply("reply")));
  peer.QueueScript(Answer(HttpReply("reply")));
  peer.QueueScript(Answer(HttpReply("reply")));
  peer.QueueScript(Answer(HttpReply("a later answer")));
  auto client = GatewayClient();
  std::stringbuf own;
  struct Case {
    const char* name;
    bool ownStreamAfterwards;  // the owner set a stream of its own meanwhile
  };
  for (const Case& c : {Case{"the owner's stream", true}, Case{"the transport's stream", false}}) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
    Write(*transport, "call");
    transport->flush();
    EXPECT_NE(client->GetOutputStream(), nullptr);
    if (c.ownStreamAfterwards) client->SetOutputStream(&own);
    transport.reset();
    const void* expected = c.ownStreamAfterwards ? &own : nullptr;
    EXPECT_EQ(static_cast<const void*>(client->GetOutputStream()), expected);
  }
  // The client goes on with its worker: a later reply must land nowhere near
  // the freed transport.
  client->AddStreamParameter("", "plain", 5);
  ASSERT_TRUE(client->Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_POST));
  ASSERT_TRUE(peer.WaitForScriptEnd(2, kWait));
  EXPECT_EQ(own.str(), "");
}

// A worker's client outlives each call's transport. When a call ended
// before its reply came (the client's own time-out, or the connection closed
// under the waiting call by another thread, as a worker's cancel does), the
// connection is gone by the time the transport is: the late reply reaches
// neither the freed buffers nor the next call on the same client.
TEST(TransportHttp, AnExchangeThatDidNotCompleteTakesItsConnectionWithIt) {
  struct Case {
    const char* name;
    int timeoutSeconds;
    bool closedByAnotherThread;
  };
  for (const Case& c : {Case{"time-out", 1, false}, Case{"closed by another thread", 20, true}}) {
    SCOPED_TRACE(c.name);
    testing_peers::HttpPeer peer;
    peer.Queue("POST", "/S4", testing_peers::HttpReply::Ok("a late reply").Held());
    peer.Route("POST", "/S4", testing_peers::HttpReply::Ok("its own reply"));
    auto client = GatewayClient(c.timeoutSeconds);
    client->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);

    auto transport = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
    Write(*transport, "first call");
    std::thread closer;
    if (c.closedByAnotherThread) {
      closer = std::thread([&] {
        if (peer.WaitForHeld(1, kWait)) client->Close(false);
      });
    }
    EXPECT_NE(OutcomeOf([&] { transport->flush(); }).kind, kOk);
    if (closer.joinable()) closer.join();
    transport.reset();
    // The peer sends the late reply into a connection that is gone.
    peer.ReleaseAll();
    EXPECT_TRUE(peer.WaitForConnectionEnd(0, Millis(5000)));

    auto next = std::make_shared<CTransportHttp>(client.get(), Url(peer.port()));
    Write(*next, "second call");
    ASSERT_EQ(OutcomeOf([&] { next->flush(); }).kind, kOk);
    EXPECT_EQ(ReadAll(*next, 13), "its own reply");
    EXPECT_EQ(peer.Request(1).body, "second call");
  }
}

}  // namespace
