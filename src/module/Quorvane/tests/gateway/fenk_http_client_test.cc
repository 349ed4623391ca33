// The gateway client through the Thrift transport against an HTTP peer on
// 127.0.0.1 that plays the gateway's part of the encryption with OpenSSL
// directly: it unwraps "x-fcs" with the test's private key (or takes the key
// of the connection's session when the reduced head carries "x-fs" only),
// decrypts and reads the request payload, and answers with an encrypted
// reply of its own making. Covered: the headers and the payload of an
// encrypted call, the empty-token header block, large calls, a new "x-fcs"
// after clear(), plain calls over https, the fall-back to https when no key
// can be wrapped, gzip replies up to the reply limit, replies that are plain
// or malformed (nothing left to read), the
// gateway session of a kept-alive connection before and after clear(), the
// key of one request holding when another thread clears, and a log free of
// the token and the keys.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/StringUtility.h>
#include <HttpPeer.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include "fenk_test_support.h"
#include "gateway/FenkHttpClient.h"
#include "gateway/FenkUtil.h"
#include "gateway/TransportHttp.h"

namespace {

using apache::thrift::transport::TTransportException;
using fenk_testing::GatewayKey;
using kavo::CFenkUtil;
using kavo::thrift::CFenkHttpClient;
using kavo::thrift::CFenkHttpClientCryptor;
using kavo::thrift::CTransportHttp;
using testing_peers::HttpPeer;
using testing_peers::HttpPeerOptions;
using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

constexpr std::chrono::milliseconds kWait(20000);

std::string Pattern(std::size_t size, int seed = 1) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 17 + seed);
  return text;
}

// What the gateway made of one request.
struct Seen {
  std::size_t connection = 0;
  bool encrypted = false;      // "x-fe: 1"
  bool sent_key = false;       // carried "x-fcs"
  bool readable = false;       // decrypted and read (or plain)
  std::vector<char> key;       // the key it was read with
  fenk_testing::RequestPayload payload;
  std::string call;            // the Thrift bytes
};

// How the gateway answers a call it could read.
struct Answer {
  std::string body;  // the reply body (before any gzip)
  std::vector<std::pair<std::string, std::string>> inner;
  bool gzip = false;
  std::size_t gzip_cut = 0;  // bytes cut off the end of the gzip data
  bool encrypt = true;       // false: a plain reply, without "x-fe"
  bool malformed = false;    // a header block that runs past its data
};

// The gateway's front: one route, "/S4".
class FakeGateway {
 public:
  using Answerer = std::function<Answer(const std::string& call)>;

  explicit FakeGateway(HttpPeerOptions options = HttpPeerOptions()) : peer_(std::move(options)) {
    peer_.Route("POST", "/S4", [this](const RecordedRequest& request) { return Handle(request); });
  }

  // Each reply carries "x-fs" (a session per connection) and keeps the
  // connection open.
  void GiveSessions() { sessions_on_ = true; }
  void SetAnswerer(Answerer answerer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerer_ = std::move(answerer);
  }
  // Runs in the handler before each answer is made.
  void BeforeAnswer(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    before_answer_ = std::move(hook);
  }

  HttpPeer& peer() { return peer_; }
  std::string Url(bool tls_scheme = false) const {
    const std::string url = peer_.Url("/S4");
    // The peer names its own scheme; a plain "http://" URL at a TLS peer is
    // what the client turns into https when it cannot encrypt.
    if (tls_scheme || !peer_.tls()) return url;
    return "http://" + url.substr(std::string("https://").size());
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  HttpReply Handle(const RecordedRequest& request) {
    std::function<void()> hook;
    Answerer answerer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = before_answer_;
      answerer = answerer_;
    }
    Seen seen;
    seen.connection = request.connection;
    seen.encrypted = request.Header("x-fe") == "1";
    seen.sent_key = request.HasHeader("x-fcs");
    if (seen.encrypted) {
      if (seen.sent_key) {
        seen.key = GatewayKey().Unwrap(request.Header("x-fcs"));
        std::lock_guard<std::mutex> lock(mutex_);
        session_keys_[request.connection] = seen.key;
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = session_keys_.find(request.connection);
        if (request.HasHeader("x-fs") && it != session_keys_.end()) seen.key = it->second;
      }
      const std::optional<std::string> plain = fenk_testing::DecryptPieces(seen.key, request.body);
      const std::optional<fenk_testing::RequestPayload> payload =
          plain ? fenk_testing::ParseRequestPayload(*plain) : std::nullopt;
      if (payload && request.chunked) {
        seen.readable = true;
        seen.payload = *payload;
        seen.call = payload->call;
      }
    } else {
      seen.readable = true;
      seen.call = request.body;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(seen);
    }
    if (!seen.readable) return HttpReply::Status(400, "unreadable");
    if (hook) hook();

    const Answer answer = answerer ? answerer(seen.call) : Answer{"reply:" + seen.call};
    HttpReply reply = HttpReply::Ok();
    if (sessions_on_) reply.Header("x-fs", "session-" + std::to_string(request.connection));
    if (!seen.encrypted || !answer.encrypt) {
      reply.body = answer.body;
      return reply;
    }
    std::string body = answer.body;
    std::vector<std::pair<std::string, std::string>> inner = answer.inner;
    if (answer.gzip) {
      body = fenk_testing::Gzip(body);
      body.resize(body.size() - answer.gzip_cut);
    }
    std::string block = fenk_testing::ReplyBlock(inner);
    if (answer.malformed) {
      block = std::string("\0\0\0\1\0\1k\1\0", 9);  // a value of 256 bytes that is not there
      body = "b";
    }
    reply.Header("x-fe", "1");
    reply.body = *fenk_testing::Encrypt(seen.key, block + body);
    return reply;
  }

  HttpPeer peer_;
  mutable std::mutex mutex_;
  bool sessions_on_ = false;
  Answerer answerer_;
  std::function<void()> before_answer_;
  std::map<std::size_t, std::vector<char>> session_keys_;
  std::vector<Seen> seen_;
};

struct CallOptions {
  std::string token;
  bool keep_alive = false;
};

// One gateway call as a worker makes it: headers set, a transport for the
// call, the call written and flushed, the whole reply read back.
std::string Call(CFenkHttpClient& client, const std::string& url, const std::string& call,
                 const CallOptions& options = CallOptions()) {
  client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  client.AddRequestHeader(Brantel::kXKavoCommand, "testCall", true);
  if (!options.token.empty()) client.AddRequestHeader("X-Kavo-Access", options.token.c_str(), true);
  if (options.keep_alive) client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  client.SetTimeout(20);
  CTransportHttp transport(&client, url);
  transport.initialize();
  transport.write(reinterpret_cast<const uint8_t*>(call.data()), static_cast<uint32_t>(call.size()));
  transport.writeEnd();
  transport.flush();
  std::string reply;
  uint8_t byte = 0;
  while (transport.read(&byte, 1) == 1) reply.push_back(static_cast<char>(byte));
  transport.readEnd();
  return reply;
}

class FenkHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GatewayKey().ok());
    ASSERT_TRUE(CFenkUtil::getInstance()->setPublicKeyModulus(GatewayKey().ModulusHex()));
  }
};

TEST_F(FenkHttpClientTest, EncryptedCallCarriesTheWrappedKeyAndTheTokenInsideTheBody) {
  FakeGateway gateway;
  gateway.SetAnswerer([](const std::string& call) {
    Answer answer{"reply:" + call};
    answer.inner = {{"X-Reply", "Yes"}};
    return answer;
  });
  CFenkHttpClient client;
  const std::string call = Pattern(100);
  EXPECT_EQ(Call(client, gateway.Url(), call, {"tok-123"}), "reply:" + call);

  ASSERT_EQ(gateway.peer().RequestCount(), 1u);
  const RecordedRequest request = gateway.peer().Request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("x-fe"), "1");
  EXPECT_EQ(request.Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(request.chunked);
  EXPECT_FALSE(request.HasHeader("X-Kavo-Access"));  // only inside the body
  EXPECT_FALSE(request.HasHeader("X-Kavo-Command"));
  const std::string xfcs = request.Header("x-fcs");
  ASSERT_EQ(xfcs.size(), 176u);
  EXPECT_EQ(xfcs.compare(0, 4, "0001"), 0);

  const Seen seen = gateway.seen().at(0);
  ASSERT_TRUE(seen.readable);
  EXPECT_EQ(seen.key, CFenkUtil::getInstance()->getKeySnapshot().key);
  EXPECT_EQ(seen.payload.block_length, 19u + 7u);
  EXPECT_EQ(seen.payload.header_count, 1u);
  EXPECT_EQ(seen.payload.key, "X-Kavo-Access");
  EXPECT_EQ(seen.payload.token, "tok-123");
  EXPECT_EQ(seen.call, call);
  // The inner headers of the reply, and only those, are the Fenk headers.
  const std::map<std::string, std::string> inner{{"x-reply", "yes"}};
  EXPECT_EQ(client.GetFenkResponseHeaderCopy(), inner);
  EXPECT_EQ(client.GetResponseHeader("x-reply"), "");
}

TEST_F(FenkHttpClientTest, EmptyTokenGivesA21ByteHeaderBlock) {
  FakeGateway gateway;
  CFenkHttpClient client;
  EXPECT_EQ(Call(client, gateway.Url(), "call"), "reply:call");
  const Seen seen = gateway.seen().at(0);
  ASSERT_TRUE(seen.readable);
  EXPECT_EQ(seen.payload.block_size, 21u);
  EXPECT_EQ(seen.payload.block_length, 19u);
  EXPECT_EQ(seen.payload.token, "");
  EXPECT_EQ(seen.call, "call");
}

// Calls whose payload fills whole pieces and spills into the next one.
TEST_F(FenkHttpClientTest, LargeCallsTravelInPieces) {
  FakeGateway gateway;
  CFenkHttpClient client;
  const std::size_t header = 21 + 3;  // token "tok"
  for (std::size_t size : {8191 - header, 8192 - header, std::size_t{3 * 8191 + 5}}) {
    SCOPED_TRACE(size);
    const std::string call = Pattern(size, static_cast<int>(size));
    EXPECT_EQ(Call(client, gateway.Url(), call, {"tok"}), "reply:" + call);
    const Seen seen = gateway.seen().back();
    EXPECT_TRUE(seen.readable);
    EXPECT_EQ(seen.call, call);
  }
}

TEST_F(FenkHttpClientTest, ClearMakesTheNextRequestCarryANewWrappedKey) {
  FakeGateway gateway;
  CFenkHttpClient client;
  EXPECT_EQ(Call(client, gateway.Url(), "one"), "reply:one");
  EXPECT_EQ(Call(client, gateway.Url(), "two"), "reply:two");
  CFenkUtil::getInstance()->clear();
  EXPECT_EQ(Call(client, gateway.Url(), "three"), "reply:three");

  ASSERT_EQ(gateway.peer().RequestCount(), 3u);
  const std::string first = gateway.peer().Request(0).Header("x-fcs");
  EXPECT_EQ(gateway.peer().Request(1).Header("x-fcs"), first);  // one key until clear()
  const std::string third = gateway.peer().Request(2).Header("x-fcs");
  EXPECT_EQ(third.size(), 176u);
  EXPECT_NE(third, first);
  const std::vector<Seen> seen = gateway.seen();
  EXPECT_NE(seen[2].key, seen[0].key);
  EXPECT_EQ(seen[2].key, CFenkUtil::getInstance()->getKeySnapshot().key);
}

// A clear() between taking the key and encrypting with it changes nothing
// for the request: its "x-fcs" and its body share one key.
TEST_F(FenkHttpClientTest, OneKeySnapshotServesTheHeaderAndTheBody) {
  CFenkHttpClient client;
  Brantel::CStreamBuffer request;
  request.Append("call", 4);
  kavo::FenkKeySnapshot key;
  ASSERT_TRUE(CFenkHttpClientCryptor::attachSecretKey(&client, key));
  CFenkUtil::getInstance()->clear();
  client.AddRequestHeader("x-fe", "1", true);
  ASSERT_TRUE(CFenkHttpClientCryptor::encryptRequest(&client, &request, key));
  EXPECT_EQ(GatewayKey().Unwrap(client.GetRequestHeader("x-fcs")), key.key);
  EXPECT_EQ(client.GetRequestHeader("Transfer-Encoding"), "chunked");
  // The body goes out to a capture server, where the key of x-fcs reads it.
  HttpPeer peer;
  peer.Route("POST", "/S4", HttpReply::Ok());
  EXPECT_TRUE(client.Request(peer.Url("/S4").c_str(), Brantel::HTTP_METHOD_POST));
  ASSERT_TRUE(peer.WaitForRequests(1, kWait));
  const RecordedRequest recorded = peer.Request(0);
  const auto plain = fenk_testing::DecryptPieces(GatewayKey().Unwrap(recorded.Header("x-fcs")), recorded.body);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(fenk_testing::ParseRequestPayload(*plain)->call, "call");
}

// The reply is read with the key of its request even when the process key
// was cleared while the gateway was answering.
TEST_F(FenkHttpClientTest, ReplyIsDecryptedWithTheKeyOfItsRequestAfterAClear) {
  FakeGateway gateway;
  gateway.BeforeAnswer([] { CFenkUtil::getInstance()->clear(); });
  CFenkHttpClient client;
  EXPECT_EQ(Call(client, gateway.Url(), "call"), "reply:call");
}

TEST_F(FenkHttpClientTest, HttpsGoesPlainUnlessCustomEncryptionIsOn) {
  testing_peers::TestCertificates certs;
  Brantel::CSSLCommunicator::SetDefaultCAFile(certs.ca_file().c_str());
  FakeGateway gateway(testing_peers::TlsPeerOptions(certs.leaf()));
  const std::string url = gateway.Url(true);
  ASSERT_EQ(url.compare(0, 8, "https://"), 0);

  CFenkHttpClient client;
  EXPECT_EQ(Call(client, url, "plain-call", {"tok"}), "reply:plain-call");
  client.EnableCustomEncryption(true);
  EXPECT_EQ(Call(client, url, "secret-call", {"tok"}), "reply:secret-call");
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);

  ASSERT_EQ(gateway.peer().RequestCount(), 2u);
  const RecordedRequest plain = gateway.peer().Request(0);
  EXPECT_FALSE(plain.HasHeader("x-fe"));
  EXPECT_FALSE(plain.HasHeader("x-fcs"));
  EXPECT_FALSE(plain.HasHeader("Transfer-Encoding"));
  EXPECT_FALSE(plain.chunked);
  EXPECT_EQ(plain.Header("X-Kavo-Access"), "tok");
  EXPECT_EQ(plain.body, "plain-call");

  const RecordedRequest secret = gateway.peer().Request(1);
  EXPECT_EQ(secret.Header("x-fe"), "1");
  EXPECT_TRUE(secret.chunked);
  EXPECT_FALSE(secret.HasHeader("X-Kavo-Access"));
  const Seen seen = gateway.seen().at(1);
  EXPECT_TRUE(seen.readable);
  EXPECT_EQ(seen.payload.token, "tok");
  EXPECT_EQ(seen.call, "secret-call");
}

// No key can be wrapped (the tree's placeholder modulus): the call goes out
// plain, and over https although its URL said http.
TEST_F(FenkHttpClientTest, WithoutAWrappedKeyTheCallGoesPlainOverHttps) {
  testing_peers::TestCertificates certs;
  Brantel::CSSLCommunicator::SetDefaultCAFile(certs.ca_file().c_str());
  FakeGateway gateway(testing_peers::TlsPeerOptions(certs.leaf()));
  ASSERT_TRUE(CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod));

  CFenkHttpClient client;
  const std::string url = gateway.Url();
  ASSERT_EQ(url.compare(0, 7, "http://"), 0);
  EXPECT_EQ(Call(client, url, "call", {"tok"}), "reply:call");
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  EXPECT_EQ(client.GetUrl().compare(0, 8, "https://"), 0);

  ASSERT_EQ(gateway.peer().RequestCount(), 1u);  // the TLS peer read it
  const RecordedRequest request = gateway.peer().Request(0);
  EXPECT_FALSE(request.HasHeader("x-fe"));
  EXPECT_FALSE(request.HasHeader("x-fcs"));
  EXPECT_FALSE(request.chunked);
  EXPECT_EQ(request.Header("X-Kavo-Access"), "tok");
  EXPECT_EQ(request.body, "call");
}

TEST_F(FenkHttpClientTest, GzipReplyIsInflatedWhateverTheLetterCaseOfItsMark) {
  FakeGateway gateway;
  const std::string big = Pattern(50000) + std::string(50000, 'z');
  gateway.SetAnswerer([&big](const std::string& call) {
    Answer answer{call == "gzip" ? big : "tail-cut"};
    answer.inner = {{"Content-Encoding", "GZIP"}};
    answer.gzip = true;
    if (call == "cut") {
      answer.body = big;
      answer.gzip_cut = 20;  // the trailer and part of the data
    }
    return answer;
  });
  CFenkHttpClient client;
  EXPECT_EQ(Call(client, gateway.Url(), "gzip"), big);
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("cmd:testCall - Response body is decompressed."),
            std::string::npos);
  // A body that does not inflate whole leaves what did.
  const std::string partial = Call(client, gateway.Url(), "cut");
  EXPECT_LT(partial.size(), big.size());
  EXPECT_EQ(partial, big.substr(0, partial.size()));
}

TEST_F(FenkHttpClientTest, PlainReplyKeepsItsBodyAndAMalformedEncryptedOneLeavesNothing) {
  FakeGateway gateway;
  gateway.SetAnswerer([](const std::string& call) {
    Answer answer{"plain-reply"};
    answer.encrypt = call != "plain";
    answer.malformed = call == "malformed";
    return answer;
  });
  CFenkHttpClient client;
  EXPECT_EQ(Call(client, gateway.Url(), "plain"), "plain-reply");
  // Nothing of the encrypted body is left to read (the Thrift read fails).
  EXPECT_EQ(Call(client, gateway.Url(), "malformed"), "");
  EXPECT_TRUE(client.GetFenkResponseHeaderCopy().empty());
}

// An encrypted gzip body inflates up to the reply limit; one byte more and
// nothing is left to read.
TEST_F(FenkHttpClientTest, GzipReplyInflatesUpToTheReplyLimit) {
  FakeGateway gateway;
  gateway.SetAnswerer([](const std::string& call) {
    const std::size_t size = kavo::thrift::kGatewayReplyLimit + (call == "beyond" ? 1 : 0);
    Answer answer{std::string(size, 'z')};
    answer.inner = {{"Content-Encoding", "gzip"}};
    answer.gzip = true;
    return answer;
  });
  for (const char* call : {"at", "beyond"}) {
    SCOPED_TRACE(call);
    CFenkHttpClient client;
    client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
    client.AddRequestHeader(Brantel::kXKavoCommand, "testCall", true);
    client.SetTimeout(20);
    CTransportHttp transport(&client, gateway.Url());
    transport.initialize();
    transport.write(reinterpret_cast<const uint8_t*>(call), static_cast<uint32_t>(std::strlen(call)));
    transport.writeEnd();
    transport.flush();
    std::string reply(kavo::thrift::kGatewayReplyLimit, '\0');
    const bool at = std::string(call) == "at";
    if (at) {
      transport.readAll(reinterpret_cast<uint8_t*>(&reply[0]), static_cast<uint32_t>(reply.size()));
      EXPECT_EQ(reply, std::string(reply.size(), 'z'));
    }
    uint8_t byte = 0;
    EXPECT_EQ(transport.read(&byte, 1), 0u);  // nothing (more) to read
    transport.readEnd();
  }
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("cmd:testCall - Response body inflates beyond 16777216 bytes"),
            std::string::npos);
}

// On a kept-alive connection with a gateway session ("x-fs"), later requests
// carry no "x-fcs": the session holds the key. After clear() the next
// request must bring the new key, on a connection of its own.
TEST_F(FenkHttpClientTest, KeptSessionGetsTheNewKeyAfterAClear) {
  FakeGateway gateway;
  gateway.GiveSessions();
  CFenkHttpClient client;
  client.EnableCustomEncryption(true);
  const CallOptions keep{"tok", true};
  EXPECT_EQ(Call(client, gateway.Url(), "one", keep), "reply:one");
  EXPECT_EQ(Call(client, gateway.Url(), "two", keep), "reply:two");
  CFenkUtil::getInstance()->clear();
  EXPECT_EQ(Call(client, gateway.Url(), "three", keep), "reply:three");
  EXPECT_EQ(Call(client, gateway.Url(), "four", keep), "reply:four");

  const std::vector<Seen> seen = gateway.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen& s : seen) EXPECT_TRUE(s.readable);
  EXPECT_TRUE(seen[0].sent_key);
  EXPECT_FALSE(seen[1].sent_key);  // the reduced head of the kept session
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(gateway.peer().Request(1).Header("x-fs"), "session-" + std::to_string(seen[0].connection));
  EXPECT_TRUE(seen[2].sent_key);
  EXPECT_NE(seen[2].key, seen[0].key);
  EXPECT_NE(seen[2].connection, seen[0].connection);
  EXPECT_FALSE(seen[3].sent_key);
  EXPECT_EQ(seen[3].connection, seen[2].connection);
}

// The reduced head sends "x-fe" and "Transfer-Encoding" only with custom
// encryption on: an encrypted call over "http://" with it off needs the full
// head every time.
TEST_F(FenkHttpClientTest, KeptSessionIsNotUsedWhenItsHeadWouldDropTheEncryptionMarks) {
  FakeGateway gateway;
  gateway.GiveSessions();
  CFenkHttpClient client;
  const CallOptions keep{"tok", true};
  EXPECT_EQ(Call(client, gateway.Url(), "one", keep), "reply:one");
  EXPECT_EQ(Call(client, gateway.Url(), "two", keep), "reply:two");
  const std::vector<Seen> seen = gateway.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].readable);
  EXPECT_TRUE(seen[1].encrypted);
  EXPECT_TRUE(seen[1].sent_key);
}

// Clients on several threads call while another thread clears the process
// key over and over: every request reaches the gateway under the key that
// its "x-fcs" (or its connection's session) names, and every reply is read.
TEST_F(FenkHttpClientTest, EveryRequestKeepsItsKeyUnderConcurrentClears) {
  FakeGateway gateway;
  gateway.GiveSessions();
  constexpr int kClients = 3;
  constexpr int kCalls = 15;
  std::atomic<int> finished{0};
  std::atomic<int> wrong_replies{0};
  std::atomic<int> failures{0};
  std::thread clearer([&] {
    for (int i = 0; i < 1000000 && finished.load() < kClients; ++i) {
      CFenkUtil::getInstance()->clear();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      CFenkHttpClient client;
      client.EnableCustomEncryption(true);
      for (int i = 0; i < kCalls; ++i) {
        const std::string call = "client-" + std::to_string(c) + "-call-" + std::to_string(i);
        try {
          if (Call(client, gateway.Url(), call, {"tok", true}) != "reply:" + call) ++wrong_replies;
        } catch (const TTransportException&) {
          ++failures;
        }
      }
      ++finished;
    });
  }
  for (std::thread& t : clients) t.join();
  clearer.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(wrong_replies.load(), 0);
  const std::vector<Seen> seen = gateway.seen();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kCalls));
  for (const Seen& s : seen) EXPECT_TRUE(s.readable && s.encrypted);
}

TEST_F(FenkHttpClientTest, LogHoldsNeitherTheTokenNorTheKeys) {
  FakeGateway gateway;
  CFenkHttpClient client;
  const std::string token = "secret-token-7f3a";
  EXPECT_EQ(Call(client, gateway.Url(), "call", {token}), "reply:call");
  const std::string history = Brantel::CLogger::GetLogHistory();
  const kavo::FenkKeySnapshot key = CFenkUtil::getInstance()->getKeySnapshot();
  const std::string xfcs = gateway.peer().Request(0).Header("x-fcs");
  ASSERT_FALSE(xfcs.empty());
  EXPECT_EQ(history.find(token), std::string::npos);
  EXPECT_EQ(history.find(xfcs.substr(4, 40)), std::string::npos);
  EXPECT_EQ(history.find(Brantel::bin_to_hex(key.key.data(), 16)), std::string::npos);
  EXPECT_EQ(history.find(Brantel::base64_encode(key.key.data(), 16)), std::string::npos);
}

}  // namespace
