// The test gateway as the peer of an encrypting gateway client: requests
// sealed by the tests' own client (sealing_client.h) through the common
// library's HTTP client or a raw socket, served by the echo definition's
// stock processor, and the encrypted replies opened again.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <GatewayCrypto.h>
#include <TestCertificates.h>
#include <TestGateway.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "echo_service.h"
#include "sealing_client.h"

namespace {

using apache::thrift::TApplicationException;
using peers_echo_testing::EchoSuccess;
using peers_echo_testing::ServeEcho;
using peers_echo_testing::StockEcho;
using sealing_testing::Chunk;
using sealing_testing::kLastChunk;
using sealing_testing::Payload;
using sealing_testing::SealingClient;
using sealing_testing::U16;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::GatewayKeyPair;
using testing_peers::GatewayKeySource;
using testing_peers::HttpHeaders;
using testing_peers::TestGateway;
using Millis = std::chrono::milliseconds;

// This is the longest the tests wait for the gateway to have recorded a given number of calls.
constexpr Millis kWait{10000};

// These are the compact-protocol bytes of an echo call with times 1, which is the body a plain
// client posts and the payload a sealed one encrypts.
std::string EchoCall(const std::string& text) {
  StockEcho stock;
  stock.client.send_echo(text, 1);
  return stock.Request();
}

// A text whose echo call makes a payload of exactly `size` bytes with a token
// of `token` bytes.
std::string TextForPayload(std::size_t size, std::size_t token) {
  // The search tries shorter texts one by one, because the encoded call grows by more than one
  // byte wherever the string's length prefix gains a byte. A size that falls in such a step
  // matches no text, and the empty result tells the caller.
  const std::string unit = "secret-text-";
  for (std::size_t n = size; n > 0; --n) {
    std::string text;
    while (text.size() < n) text += unit;
    text.resize(n);
    // The 21 bytes are the payload's header block around the token, built the same way as `block`
    // in the refusal test. For example, a size of 8191 with the 9-byte "token-one" needs a call of
    // 8161 bytes.
    if (21 + token + EchoCall(text).size() == size) return text;
  }
  return std::string();
}

HttpHeaders SealedHeaders(const std::string& wrapped) {
  // x-fe marks the body as encrypted, x-fcs carries the wrapped session key, and the body is sent
  // chunked, one encrypted piece per chunk.
  return {{"Content-Type", "application/x-thrift"}, {"x-fe", "1"}, {"x-fcs", wrapped}, {"Transfer-Encoding", "chunked"}};
}

struct Answered {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string fe;    // the reply's "x-fe"
  std::string next;  // the reply's "X-Kavo-Next-Access"
};

// One POST through `client` with `headers` set again (as a gateway client
// sets them for each request) and `body` as the raw body.
Answered Post(Brantel::CHttpClient& client, const std::string& url, const HttpHeaders& headers,
              const std::string& body) {
  for (const auto& h : headers) client.AddRequestHeader(h.name.c_str(), h.value.c_str(), true);
  std::stringbuf out;
  // The reply body is collected into the local buffer.
  client.SetOutputStream(&out);
  client.AddStreamParameter("", body.data(), static_cast<int>(body.size()));
  Answered a;
  a.ok = client.Request(url.c_str(), Brantel::HTTP_METHOD_POST);
  a.status = client.GetResponseCode();
  a.body = out.str();
  a.fe = client.GetResponseHeader("x-fe");
  a.next = client.GetResponseHeader("X-Kavo-Next-Access");
  // The output stream is detached because `out` ends with this function and the client must not
  // keep a pointer to it.
  client.SetOutputStream(nullptr);
  return a;
}

// One POST to "/S4" written byte for byte on a connection of its own, with
// a Host (unless `host` is false), `headers` and `body`, under Content-Length
// unless `headers` frame it themselves; the reply's status, 0 for none.
int RawPost(unsigned short port, const HttpHeaders& headers, const std::string& body, bool host = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A receive timeout of ten seconds bounds the read loop if the gateway never closes the
  // connection.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Connection: close lets the read loop end when the gateway closes after its reply.
    std::string request = std::string("POST /S4 HTTP/1.1\r\n") + (host ? "Host: 127.0.0.1\r\n" : "") +
                          "Connection: close\r\n";
    for (const auto& h : headers) request += h.name + ": " + h.value + "\r\n";
    // A caller that sets either framing header gets no Content-Length added. This is how a row can
    // send both framing headers at once, or a chunked body.
    const bool framed = std::any_of(headers.begin(), headers.end(), [](const testing_peers::HttpHeader& h) {
      return testing_peers::HeaderNameIs(h.name, "Transfer-Encoding") ||
             testing_peers::HeaderNameIs(h.name, "Content-Length");
    });
    if (!framed) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    // MSG_NOSIGNAL keeps an early close by the gateway from raising SIGPIPE. If the send is only
    // partial, nothing is read and the status is 0.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // Only a reply starting with "HTTP/1.1 " yields a status. For example, "HTTP/1.1 400 Bad
  // Request" gives 400.
  return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

TEST(GatewayEncryptionTest, CallsRoundTripEncryptedOrPlainOverPlainHttpAndTlsOnOnePort) {
  testing_peers::TestCertificates certificates;
  // This one gateway answers TLS and plain HTTP on the same port, which the rows use alternately.
  TestGateway gateway(testing_peers::TlsPeerOptions(certificates.leaf(), true));
  ServeEcho(gateway);
  const std::string modulus = gateway.PublicModulusHex();
  struct Row {
    const char* name;
    // The first three rows sit around the 8191 bytes of a full piece: exactly one piece, one piece
    // plus one byte, and three pieces.
    std::size_t payload;  // bytes of the payload; 0: a short call
    std::string token;
    bool tls;
    bool gzip;
    bool sealed;
  } rows[] = {
      {"one full piece", 8191, "token-one", false, false, true},
      {"a full piece and one byte, over TLS", 8192, "token-two", true, false, true},
      {"three pieces, gzipped reply", 20000, "token-three", false, true, true},
      {"empty token, gzipped reply over TLS", 0, "", true, true, true},
      {"plain body beside an x-fcs, over TLS", 0, "", true, false, false},
  };
  // The HTTP client must trust the test CA to reach the TLS URL. The setting is process-wide, so
  // it is cleared again after the loop.
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  std::size_t index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = row.payload ? TextForPayload(row.payload, row.token.size()) : "short";
    ASSERT_FALSE(text.empty());
    const std::string thrift = EchoCall(text);
    // The reply text depends on the row's index, so a row cannot pass on an answer queued for
    // another row.
    const std::string reply_text = "re:" + std::to_string(index);
    GatewayAnswer answer = GatewayAnswer::Result(EchoSuccess(reply_text))
                               .WithHeader("X-Kavo-Next-Access", "next-" + reply_text)
                               .WithInnerHeader("X-Inner", "in-" + reply_text);
    // A gzipped answer adds Content-Encoding: gzip to the inner headers, which `expected_inner`
    // checks for.
    if (row.gzip) answer.Gzipped();
    // A queued answer is used by the next echo call only, so each row queues its own.
    gateway.QueueAnswer("echo", answer);

    SealingClient sealer;
    const std::string wrapped = sealer.Wrapped(modulus);
    // The value is the 4-character key name followed by the Base64 of the 128-byte wrapped key,
    // which is 172 characters.
    ASSERT_EQ(wrapped.size(), 4u + 172u);
    const std::string body = row.sealed ? sealer.Body(Payload(row.token, thrift)) : thrift;
    // The unsealed row still sends an x-fcs but no x-fe. Its body must be read as plain Thrift and
    // its reply left clear.
    const HttpHeaders headers =
        row.sealed ? SealedHeaders(wrapped) : HttpHeaders{{"Content-Type", "application/x-thrift"}, {"x-fcs", wrapped}};
    Brantel::CHttpClient client;
    Answered a = Post(client, row.tls ? gateway.TlsUrl("/S4") : gateway.PlainUrl("/S4"), headers, body);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.next, "next-" + reply_text);
    StockEcho stock;
    // The same echo call is sent first so that this StockEcho's client reads the reply as the
    // answer to its own call.
    stock.client.send_echo(text, 1);
    if (row.sealed) {
      EXPECT_EQ(a.fe, "1");
      HttpHeaders inner;
      std::string reply;
      ASSERT_TRUE(sealer.Open(a.body, &inner, &reply));
      HttpHeaders expected_inner = {{"X-Inner", "in-" + reply_text}};
      if (row.gzip) expected_inner.push_back({"Content-Encoding", "gzip"});
      EXPECT_EQ(inner, expected_inner);
      EXPECT_EQ(stock.Receive(reply), "success:" + reply_text);
    } else {
      EXPECT_EQ(a.fe, "");
      EXPECT_EQ(stock.Receive(a.body), "success:" + reply_text);
    }

    // Each row makes exactly one call, so `index` is both the count of earlier calls and this
    // call's position in the record.
    ASSERT_TRUE(gateway.WaitForCalls(index + 1, kWait));
    const GatewayCall call = gateway.Call(index++);
    EXPECT_EQ(call.refused, "");
    EXPECT_TRUE(call.handled);
    ASSERT_NE(call.ArgsAs<peers_echo::EchoService_echo_args>(), nullptr);
    EXPECT_EQ(call.ArgsAs<peers_echo::EchoService_echo_args>()->text, text);
    EXPECT_EQ(call.request.tls, row.tls);
    EXPECT_EQ(call.body, thrift);
    EXPECT_EQ(call.encrypted, row.sealed);
    EXPECT_EQ(call.reply_encrypted, row.sealed);
    if (!row.sealed) {
      EXPECT_EQ(call.key_source, GatewayKeySource::kNone);
      continue;
    }
    EXPECT_EQ(call.key_source, GatewayKeySource::kWrappedKey);
    EXPECT_EQ(call.wrapped_key, wrapped);
    EXPECT_EQ(call.session_key, sealer.key());
    // The access token travels only inside the encrypted header block, never as an outer header.
    EXPECT_EQ(call.inner_headers, (HttpHeaders{{"X-Kavo-Access", row.token}}));
    EXPECT_EQ(call.access_token, row.token);
    // Nothing of the token or the call in clear: not in a header, not on the wire.
    EXPECT_TRUE(call.request.chunked);
    // The recorded wire body is byte for byte the chunked ciphertext that was posted.
    EXPECT_EQ(call.request.WireBody(), body);
    EXPECT_FALSE(call.request.HasHeader("X-Kavo-Access"));
    for (const auto& h : call.request.headers)
      if (!row.token.empty()) EXPECT_EQ(h.value.find(row.token), std::string::npos) << h.name;
    if (!row.token.empty()) EXPECT_EQ(call.request.WireBody().find(row.token), std::string::npos);
    EXPECT_EQ(call.request.WireBody().find(text), std::string::npos);
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  EXPECT_TRUE(gateway.peer().Errors().empty());
}

TEST(GatewayEncryptionTest, ReplyCarryingXfsMakesASessionForReducedHeads) {
  TestGateway gateway;
  ServeEcho(gateway);
  const std::string modulus = gateway.PublicModulusHex();
  SealingClient sealer;
  Brantel::CHttpClient client;
  // A sealed echo of `text` through `client`, its headers set again as a
  // session sets them for each request (a reduced head leaves none behind):
  // what the stock client reads from the opened reply, or what went wrong.
  auto send = [&](const SealingClient& with, const std::string& text) {
    // The headers are rebuilt for each request, because the client reduces the head itself once it
    // holds a session.
    HttpHeaders headers = SealedHeaders(with.Wrapped(modulus));
    headers.push_back({"Connection", "Keep-Alive"});
    Answered a = Post(client, gateway.PlainUrl("/P4"), headers, with.Body(Payload("tk-" + text, EchoCall(text))));
    HttpHeaders inner;
    std::string reply;
    if (a.status != 200 || a.fe != "1" || !with.Open(a.body, &inner, &reply))
      return "status " + std::to_string(a.status) + ", x-fe '" + a.fe + "'";
    StockEcho stock;
    stock.client.send_echo(text, 1);
    return stock.Receive(reply);
  };
  // The client keeps the "x-fs" of each reply: the first reply names the
  // session, and every reply after it.
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("first")).WithHeader("x-fs", "S-1"));
  // Every reply from here on also names S-1, which is how the client keeps the session after the
  // first reply.
  gateway.SetReplySession("S-1");
  EXPECT_EQ(send(sealer, "one"), "success:first");
  EXPECT_EQ(client.GetSavedSession(), "S-1");
  EXPECT_TRUE(gateway.HasSession("S-1"));
  // Custom encryption on: the reduced head says x-fe and Transfer-Encoding,
  // and no Content-Length.
  client.EnableCustomEncryption(true);
  // No answer is queued, so the echo comes back as an empty success, still encrypted under the
  // session key.
  EXPECT_EQ(send(sealer, "two"), "success:");
  // Off: it says neither, so the framed body comes under Content-Length and
  // is read by that length, framing and all: no ciphertext, refused. A
  // refusal names no session, so the client keeps none.
  client.EnableCustomEncryption(false);
  EXPECT_EQ(send(sealer, "three"), "status 400, x-fe ''");
  EXPECT_EQ(client.GetSavedSession(), "");
  ASSERT_TRUE(gateway.WaitForCalls(3, kWait));
  // calls[0] is the full head that made the session, and calls[1] and calls[2] are the two reduced
  // heads checked below.
  std::vector<GatewayCall> calls = gateway.Calls();
  EXPECT_EQ(calls[0].key_source, GatewayKeySource::kWrappedKey);
  struct Expected {
    std::vector<std::string> header_names;
    bool chunked;
    bool handled;
  } reduced[] = {{{"Host", "Transfer-Encoding", "x-fe", "x-fs"}, true, true},
                 {{"Content-Length", "Host", "x-fs"}, false, false}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const GatewayCall& call = calls[i + 1];
    EXPECT_EQ(call.request.HeaderNames(), reduced[i].header_names);
    EXPECT_EQ(call.request.chunked, reduced[i].chunked);
    EXPECT_TRUE(call.encrypted);
    EXPECT_EQ(call.key_source, GatewayKeySource::kSession);
    EXPECT_EQ(call.session, "S-1");
    EXPECT_EQ(call.session_key, sealer.key());
    EXPECT_EQ(call.handled, reduced[i].handled);
    if (reduced[i].handled) EXPECT_EQ(call.access_token, "tk-two");
    else EXPECT_NE(call.refused.find("the encrypted body"), std::string::npos) << call.refused;
  }
  // All three requests went over the client's one keep-alive connection.
  EXPECT_EQ(gateway.peer().ConnectionCount(), 1u);

  // The session of a plain request keeps its requests plain.
  gateway.SetReplySession("");
  Brantel::CHttpClient plain;
  plain.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("p")).WithHeader("x-fs", "S-plain"));
  const HttpHeaders thrift_type = {{"Content-Type", "application/x-thrift"}};
  EXPECT_TRUE(Post(plain, gateway.PlainUrl("/P4"), thrift_type, EchoCall("p1")).ok);
  Answered second = Post(plain, gateway.PlainUrl("/P4"), thrift_type, EchoCall("p2"));
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.fe, "");
  ASSERT_TRUE(gateway.WaitForCalls(5, kWait));
  GatewayCall plain_call = gateway.Call(4);
  // The second plain request is a reduced head naming S-plain, and without x-fe it is read and
  // recorded as plain.
  EXPECT_EQ(plain_call.request.HeaderNames(), (std::vector<std::string>{"Content-Length", "Host", "x-fs"}));
  EXPECT_FALSE(plain_call.encrypted);
  EXPECT_EQ(plain_call.ArgsAs<peers_echo::EchoService_echo_args>()->text, "p2");

  // A gateway that forgot its sessions refuses the next reduced head. (A
  // full head first, which the reply's session follows.)
  gateway.SetReplySession("S-1");
  client.EnableCustomEncryption(true);
  EXPECT_EQ(send(sealer, "again"), "success:");
  EXPECT_EQ(client.GetSavedSession(), "S-1");
  // This drops S-1 while the client still holds it, so call 6, the reduced head that follows,
  // names a session the gateway no longer knows.
  gateway.ForgetSessions();
  EXPECT_EQ(send(sealer, "four"), "status 400, x-fe ''");
  ASSERT_TRUE(gateway.WaitForCalls(7, kWait));
  EXPECT_NE(gateway.Call(6).refused.find("unknown session"), std::string::npos) << gateway.Call(6).refused;
  EXPECT_FALSE(gateway.Call(6).handled);

  // A client with a new key, on a new connection: a fresh x-fcs.
  client.Close(true);
  SealingClient renewed;
  // After the close the client holds no session, so a full head with the new client's wrapped key
  // is sent, recorded as call 7.
  EXPECT_EQ(send(renewed, "five"), "success:");
  ASSERT_TRUE(gateway.WaitForCalls(8, kWait));
  const GatewayCall fresh = gateway.Call(7);
  EXPECT_EQ(fresh.key_source, GatewayKeySource::kWrappedKey);
  EXPECT_EQ(fresh.session_key, renewed.key());
  EXPECT_NE(fresh.session_key, sealer.key());
  EXPECT_NE(fresh.wrapped_key, calls[0].wrapped_key);
}

TEST(GatewayEncryptionTest, RequestsThatCannotBeOpenedAreRefusedWithTheirReason) {
  TestGateway gateway;
  ServeEcho(gateway);
  const std::string modulus = gateway.PublicModulusHex();
  // Sessions to name: one of an encrypted request, one of a plain request.
  SealingClient known;
  // Two setup calls, 0 and 1, make the sessions the rows name: S-sealed from an encrypted request
  // and S-plain from a plain one. This is why the row calls are counted from 2.
  const std::string thrift = EchoCall("setup");
  gateway.QueueAnswer("echo", GatewayAnswer::Default().WithHeader("x-fs", "S-sealed"));
  gateway.QueueAnswer("echo", GatewayAnswer::Default().WithHeader("x-fs", "S-plain"));
  ASSERT_EQ(RawPost(gateway.port(), SealedHeaders(known.Wrapped(modulus)), known.Body(Payload("t", thrift))), 200);
  ASSERT_EQ(RawPost(gateway.port(), {}, thrift), 200);

  const std::string wrapped = known.Wrapped(modulus);
  const HttpHeaders sealed = SealedHeaders(wrapped);
  const std::string good = Payload("tok", thrift);
  const std::string good_body = known.Body(good);
  // This is the encrypted payload without chunk framing. Rows cut it short, and the missing-Host
  // request sends it by length.
  const std::string cipher = known.Encrypt(good);
  // A key wrapped for this freshly made modulus cannot be opened with the gateway's own private
  // key.
  const std::string other_gateway = GatewayKeyPair::Generate().ModulusHex();
  // The 9000-character text makes the payload longer than one piece, so it can be split with a
  // short first piece.
  const std::string long_payload = Payload("tok", EchoCall(std::string(9000, 'x')));
  // The headers of an encrypted request whose body comes by length.
  const auto sealed_by_length = [&] { return HttpHeaders{{"x-fe", "1"}, {"x-fcs", wrapped}}; };
  const auto with_length = [](HttpHeaders headers, const std::string& body) {
    headers.push_back({"Content-Length", std::to_string(body.size())});
    return headers;
  };
  // A header block of the given length and count, the token pair, then the call.
  auto block = [&](std::size_t length, std::size_t count) {
    // The block is laid out as declared length, header count, name length, name, value length,
    // value, then the call. A length of 19 plus the 3 bytes of "tok" fits the one pair exactly,
    // which the rows below push beyond or below.
    return U16(length) + U16(count) + U16(13) + "X-Kavo-Access" + U16(3) + "tok" + thrift;
  };
  // Each row breaks one thing about an otherwise good request, and `reason` must appear in the
  // recorded refusal.
  struct Row {
    const char* name;
    HttpHeaders headers;
    std::string body;
    std::string reason;  // a piece of GatewayCall::refused
  } rows[] = {
      {"x-fcs with a character outside Base64", SealedHeaders("0001" + std::string(171, 'A') + "*"), good_body, "Base64"},
      {"x-fcs without its padding", SealedHeaders(wrapped.substr(0, wrapped.size() - 1)), good_body, "Base64"},
      {"x-fcs with another key name", SealedHeaders("0002" + wrapped.substr(4)), good_body, "key name"},
      {"wrapped key of 100 bytes", SealedHeaders("0001" + sealing_testing::Base64(std::string(100, 'k'))), good_body,
       "100 bytes, not 128"},
      {"session key of 15 bytes", SealedHeaders(sealing_testing::Wrap(modulus, std::string(15, 'k'))), good_body,
       "15 bytes, not 16"},
      {"key wrapped for another gateway", SealedHeaders(sealing_testing::Wrap(other_gateway, known.key())), good_body,
       "x-fcs"},
      {"x-fe without x-fcs or x-fs", {{"x-fe", "1"}, {"Transfer-Encoding", "chunked"}}, good_body, "no session key"},
      {"unknown x-fs", {{"x-fs", "S-none"}}, good_body, "unknown session"},
      {"x-fe on the session of a plain request", {{"x-fe", "1"}, {"x-fs", "S-plain"}}, good_body, "was plain"},
      {"a piece cut short", sealed, Chunk(cipher.substr(0, cipher.size() - 5)) + kLastChunk, "AES blocks"},
      {"bad padding", sealed, Chunk(known.Encrypt(good.substr(0, 31) + '\0', false)) + kLastChunk, "decryption failed"},
      {"payload of 3 bytes", sealed, Chunk(known.Encrypt(good.substr(0, 3))) + kLastChunk, "3 bytes, too few"},
      {"no piece at all", sealed, kLastChunk, "0 bytes, too few"},
      {"block longer than the payload", sealed, known.Body(block(19 + 3 + thrift.size() + 50, 1)), "declares"},
      {"block longer than its headers", sealed, known.Body(block(19 + 3 + 2, 1)), "take"},
      {"more headers than the block holds", sealed, known.Body(block(19 + 3, 2)), "does not fit"},
      {"a piece before the last not full", sealed,
       Chunk(known.Encrypt(long_payload.substr(0, 8190))) + Chunk(known.Encrypt(long_payload.substr(8190))) + kLastChunk,
       "8191"},
      {"session body framed, under Content-Length", {{"x-fs", "S-sealed"}}, good_body, "encrypted body"},
      {"both Content-Length and Transfer-Encoding", with_length(sealed, good_body), good_body,
       "both Content-Length and Transfer-Encoding"},
      {"session body under another key", {{"x-fs", "S-sealed"}}, SealingClient().Body(good), "encrypted body"},
  };
  std::size_t calls = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row is answered 400 and still recorded as a call, not handled.
    EXPECT_EQ(RawPost(gateway.port(), row.headers, row.body), 400);
    ASSERT_TRUE(gateway.WaitForCalls(++calls, kWait));
    const GatewayCall call = gateway.Call(calls - 1);
    EXPECT_NE(call.refused.find(row.reason), std::string::npos) << call.refused;
    EXPECT_FALSE(call.handled);
  }
  // As a proxy in front of the gateway refuses it: an HTTP/1.1 request
  // without Host.
  EXPECT_EQ(RawPost(gateway.port(), sealed_by_length(), cipher, false), 400);
  ASSERT_TRUE(gateway.WaitForCalls(++calls, kWait));
  EXPECT_NE(gateway.Call(calls - 1).refused.find("without Host"), std::string::npos) << gateway.Call(calls - 1).refused;
  // Nothing was used up, nothing broke: the same key still serves.
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("still")));
  Brantel::CHttpClient client;
  // The sealing client's key and wrapped key from before the refusals are used unchanged.
  Answered a = Post(client, gateway.Url("/S4"), sealed, good_body);
  HttpHeaders inner;
  std::string reply;
  ASSERT_TRUE(known.Open(a.body, &inner, &reply));
  StockEcho stock;
  stock.client.send_echo("setup", 1);
  EXPECT_EQ(stock.Receive(reply), "success:still");
  EXPECT_TRUE(gateway.peer().Errors().empty());
}

// A proxy in front of the gateway reads a chunked body whole and passes it
// on de-chunked, by length: the encrypted pieces back to back. The gateway
// reads them so, with the key of an "x-fcs" and with that of a session.
TEST(GatewayEncryptionTest, EncryptedBodiesPassedOnByLengthAreRead) {
  TestGateway gateway;
  ServeEcho(gateway);
  const std::string modulus = gateway.PublicModulusHex();
  SealingClient sealer;
  // A 20000-byte payload with a 3-byte token spans three pieces.
  const std::string text = TextForPayload(20000, 3);
  ASSERT_FALSE(text.empty());
  const std::string payload = Payload("tok", EchoCall(text));
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("a")).WithHeader("x-fs", "S-proxied"));
  gateway.QueueAnswer("echo", GatewayAnswer::Result(EchoSuccess("b")));
  // The first request's answer names S-proxied, which the second request then uses instead of an
  // x-fcs.
  EXPECT_EQ(RawPost(gateway.port(), {{"x-fe", "1"}, {"x-fcs", sealer.Wrapped(modulus)}}, sealer.Pieces(payload)), 200);
  EXPECT_EQ(RawPost(gateway.port(), {{"x-fe", "1"}, {"x-fs", "S-proxied"}}, sealer.Pieces(payload)), 200);
  ASSERT_TRUE(gateway.WaitForCalls(2, kWait));
  const GatewayKeySource sources[] = {GatewayKeySource::kWrappedKey, GatewayKeySource::kSession};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const GatewayCall call = gateway.Call(i);
    EXPECT_EQ(call.refused, "");
    // With the body read by length, the recorded body is exactly the encrypted pieces back to
    // back.
    EXPECT_FALSE(call.request.chunked);
    EXPECT_EQ(call.request.body, sealer.Pieces(payload));
    EXPECT_EQ(call.key_source, sources[i]);
    EXPECT_EQ(call.access_token, "tok");
    ASSERT_NE(call.ArgsAs<peers_echo::EchoService_echo_args>(), nullptr);
    EXPECT_EQ(call.ArgsAs<peers_echo::EchoService_echo_args>()->text, text);
  }
}

TEST(GatewayEncryptionTest, AnswersChooseWhetherTheReplyIsEncrypted) {
  TestGateway gateway;
  ServeEcho(gateway);
  const std::string modulus = gateway.PublicModulusHex();
  // These are the bytes of a compact exception reply, which a Raw answer can send as they are or
  // encrypted.
  const std::string exception_bytes =
      testing_peers::CompactExceptionReply("echo", 0, TApplicationException::UNKNOWN, "raw");
  SealingClient sealer;
  struct Row {
    const char* name;
    GatewayAnswer answer;
    std::string thrift;  // the call; empty: an echo call
    int status;
    std::string fe;
    bool read;            // the (opened) body is read by the stock client
    std::string outcome;  // what the stock client reads, or the (opened) body
  } rows[] = {
      {"result: as the request", GatewayAnswer::Result(EchoSuccess("a")), "", 200, "1", true, "success:a"},
      {"result sent plain", GatewayAnswer::Result(EchoSuccess("b")).Plain(), "", 200, "", true, "success:b"},
      {"exception: as the request", GatewayAnswer::Exception(TApplicationException::INTERNAL_ERROR, "x"), "", 200, "1",
       true, "exception:6:x"},
      {"raw bytes stay plain", GatewayAnswer::Raw("raw"), "", 200, "", false, "raw"},
      {"raw bytes encrypted", GatewayAnswer::Raw(exception_bytes).Encrypted(), "", 200, "1", true, "exception:0:raw"},
      {"HTTP status encrypted", GatewayAnswer::Http(503, "busy").Encrypted(), "", 503, "1", false, "busy"},
      {"own x-fe over the test's own ciphertext",
       GatewayAnswer::Raw(sealer.Encrypt(U16(2) + U16(0) + "zz")).WithHeader("x-fe", "7"), "", 200, "7", false, "zz"},
      {"a body that is no call: the exception reply, encrypted", GatewayAnswer::Default(), "\x01\x02", 200, "1", true,
       "exception:7:"},
  };
  const std::string wrapped = sealer.Wrapped(modulus);
  // One wrapped key serves every row. The numbers in the exception outcomes are Thrift's
  // TApplicationException types: 6 for INTERNAL_ERROR, 0 for UNKNOWN and 7 for PROTOCOL_ERROR.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gateway.QueueAnswer("echo", row.answer);
    Brantel::CHttpClient client;
    const std::string thrift = row.thrift.empty() ? EchoCall("e") : row.thrift;
    Answered a = Post(client, gateway.Url("/S4"), SealedHeaders(wrapped), sealer.Body(Payload("t", thrift)));
    EXPECT_EQ(a.status, row.status);
    EXPECT_EQ(a.fe, row.fe);
    std::string body = a.body;
    // Only a reply that carries x-fe is opened. The row with its own x-fe of "7" shows that the
    // value is not checked when opening, only that it is present.
    if (!row.fe.empty()) {
      HttpHeaders inner;
      ASSERT_TRUE(sealer.Open(a.body, &inner, &body));
      // No answer in these rows adds an inner header, so every opened block must be empty.
      EXPECT_TRUE(inner.empty());
    }
    if (!row.read) {
      EXPECT_EQ(body, row.outcome);
      continue;
    }
    StockEcho stock;
    stock.client.send_echo("e", 1);
    // Only a prefix is compared, because an exception with an empty message may carry default text
    // from what().
    EXPECT_EQ(stock.Receive(body).substr(0, row.outcome.size()), row.outcome);
  }
  // The last row's body is no call, yet it is still recorded as an encrypted request with an
  // encrypted reply.
  ASSERT_TRUE(gateway.WaitForCalls(std::size(rows), kWait));
  const GatewayCall no_call = gateway.Call(std::size(rows) - 1);
  EXPECT_FALSE(no_call.message_ok);
  EXPECT_TRUE(no_call.encrypted);
  EXPECT_TRUE(no_call.reply_encrypted);
}

TEST(GatewayEncryptionTest, KeyPairMadeOrGivenAsPem) {
  const GatewayKeyPair made = GatewayKeyPair::Generate();
  const std::string modulus = made.ModulusHex();
  // 256 hex digits for 1024 bits, plus the leading "00".
  ASSERT_EQ(modulus.size(), 258u);
  EXPECT_EQ(modulus.substr(0, 2), "00");
  EXPECT_NE(std::string("89ABCDEF").find(modulus[2]), std::string::npos);  // 1024 bits, the top one set
  EXPECT_EQ(modulus.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // Reading the private key back from PEM yields the same modulus.
  EXPECT_EQ(GatewayKeyPair::FromPem(made.PrivateKeyPem()).ModulusHex(), modulus);
  TestGateway given(testing_peers::HttpPeerOptions(), GatewayKeyPair::FromPem(made.PrivateKeyPem()));
  EXPECT_EQ(given.PublicModulusHex(), modulus);
  TestGateway own;
  EXPECT_EQ(own.PublicModulusHex(), own.PublicModulusHex());  // made once
  EXPECT_NE(own.PublicModulusHex(), modulus);

  testing_peers::TestCertificates certificates;
  // The leaf's private key serves as a well-formed PEM key that is not RSA.
  std::ifstream file(certificates.leaf().private_key);
  std::stringstream ec_key;
  ec_key << file.rdbuf();
  struct Row {
    const char* name;
    std::string pem;
    std::string reason;
  } rows[] = {
      {"nothing", "", "no PEM private key"},
      {"no PEM", "junk", "no PEM private key"},
      {"a key of another kind", ec_key.str(), "not an RSA key"},
  };
  // Each row must be refused with a std::runtime_error whose text contains the row's reason.
  for (const Row& row : rows) {
    try {
      GatewayKeyPair::FromPem(row.pem);
      ADD_FAILURE() << row.name << ": taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << row.name << ": " << e.what();
    }
  }
}

}  // namespace
