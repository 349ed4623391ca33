// The HTTP test peer against what really talks to it: the common library's
// HTTP client (plain and TLS) and raw sockets.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <HttpPeer.h>
#include <ScriptedPeer.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include "peer_clients.h"

#include <future>
#include <sstream>
#include <thread>

namespace {

using testing_peers::HttpHeaders;
using testing_peers::HttpPeer;
using testing_peers::HttpPeerOptions;
using testing_peers::HttpReply;
using testing_peers::RecordedRequest;
using Millis = std::chrono::milliseconds;

// An upper bound for every wait on the peer. Waits return as soon as their condition holds, so
// passing runs do not pay it.
constexpr Millis kWait{10000};

using peer_clients::Call;
using peer_clients::Exchange;
using peer_clients::RawConnection;

// Asking the client for keep-alive makes it reuse one connection. Both requests therefore land on
// connection 0, the second at position 1.
TEST(HttpPeerTest, KeepAliveCarriesTwoRequestsOnOneConnectionOfTheClient) {
  HttpPeer peer;
  peer.Route("GET", "/one", HttpReply::Ok("first"));
  peer.Route("POST", "/two", [](const RecordedRequest& r) { return HttpReply::Ok("echo:" + r.body); });
  Brantel::CHttpClient client;
  // The last argument of AddRequestHeader is passed as true in every call in these tests.
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  Exchange first = Call(client, peer.Url("/one"), Brantel::HTTP_METHOD_GET);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.body, "first");
  EXPECT_TRUE(client.IsConnected());
  const std::string payload = "abc";
  Exchange second = Call(client, peer.Url("/two"), Brantel::HTTP_METHOD_POST, &payload);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.body, "echo:abc");
  ASSERT_TRUE(peer.WaitForRequests(2, kWait));
  EXPECT_EQ(peer.ConnectionCount(), 1u);
  EXPECT_EQ(peer.Request(1).connection, 0u);
  EXPECT_EQ(peer.Request(1).position, 1u);
  // The client's default "Connection: close" ends the connection after the answer.
  Brantel::CHttpClient closing;
  EXPECT_TRUE(Call(closing, peer.Url("/one"), Brantel::HTTP_METHOD_GET).ok);
  // The closing client opened the peer's second connection, index 1, and the peer ends it after
  // answering.
  ASSERT_TRUE(peer.WaitForConnectionEnd(1, kWait));
  EXPECT_EQ(peer.Request(2).Header("Connection"), "close");
}

TEST(HttpPeerTest, PipelinedRequestsOnARawSocketAreAnsweredInOrder) {
  HttpPeer peer;
  peer.Route("*", "/n/*", [](const RecordedRequest& r) { return HttpReply::Ok(r.method + " " + r.path); });
  RawConnection conn(peer.port());
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.Send("GET /n/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                        "POST /n/2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
                        "PUT /n/3 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  // Reading up to the third reply's body shows all three pipelined requests were answered before
  // the fourth is sent.
  std::string first = conn.ReadUntil("PUT /n/3");
  // The fourth request asks for close, so the peer ends the connection after its reply and
  // ReadToEnd can return.
  ASSERT_TRUE(conn.Send("DELETE /n/4 HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string all = first + conn.ReadToEnd();
  EXPECT_EQ(all,
            "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: Keep-Alive\r\n\r\nGET /n/1"
            "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: Keep-Alive\r\n\r\nPOST /n/2"
            "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: Keep-Alive\r\n\r\nPUT /n/3"
            "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nDELETE /n/4");
  ASSERT_TRUE(peer.WaitForRequests(4, kWait));
  std::vector<RecordedRequest> requests = peer.Requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].connection, 0u);
    // Position counts requests within their connection, so on this single connection it matches
    // the order of arrival.
    EXPECT_EQ(requests[i].position, i);
  }
  EXPECT_EQ(requests[1].body, "body");
  EXPECT_EQ(requests[2].body, "abc");
  EXPECT_TRUE(peer.Errors().empty());
}

// The peer is given the test leaf certificate, and the client trusts the test CA through the
// process-wide default CA file.
TEST(HttpPeerTest, TlsWithTheTestCaThroughTheClient) {
  testing_peers::TestCertificates certificates;
  HttpPeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  HttpPeer peer(options);
  ASSERT_TRUE(peer.tls());
  peer.Route("GET", "/secure", HttpReply::Ok("sealed").Chunked(2));
  // This default applies to every client in the process, so it is reset to nullptr once the calls
  // are done.
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  const std::string url = "https://localhost:" + std::to_string(peer.port()) + "/secure?k=v";
  Exchange first = Call(client, url, Brantel::HTTP_METHOD_GET);
  // Chunked(2) sends "sealed" as three two-byte chunks, which the client must join.
  Exchange second = Call(client, peer.Url("/secure"), Brantel::HTTP_METHOD_GET);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.body, "sealed");
  EXPECT_TRUE(second.ok);  // 127.0.0.1 is another host for the client: a second connection
  ASSERT_TRUE(peer.WaitForRequests(2, kWait));
  EXPECT_EQ(peer.Request(0).target, "/secure?k=v");
  EXPECT_EQ(peer.Request(0).query, "k=v");
  EXPECT_EQ(peer.ConnectionCount(), 2u);
}

// With plain_too, one port takes both kinds of connection, and Url gives the TLS form.
TEST(HttpPeerTest, PlainAndTlsOnOnePortToldApartByTheFirstByte) {
  testing_peers::TestCertificates certificates;
  HttpPeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  options.plain_too = true;
  HttpPeer peer(options);
  ASSERT_TRUE(peer.tls());
  ASSERT_TRUE(peer.plain());
  EXPECT_EQ(peer.Url("/x"), peer.TlsUrl("/x"));
  EXPECT_EQ(peer.PlainUrl("/x"), "http://127.0.0.1:" + std::to_string(peer.port()) + "/x");
  // The handler answers with the connection's tls flag, so each body shows how the peer read the
  // first byte.
  peer.Route("GET", "/which", [](const RecordedRequest& r) { return HttpReply::Ok(r.tls ? "tls" : "plain"); });
  // A connection that ends before its first byte, and one that sends
  // nothing until Stop.
  { RawConnection gone(peer.port()); }
  RawConnection silent(peer.port());
  ASSERT_TRUE(silent.connected());
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  Brantel::CHttpClient tls_client, plain_client;
  Exchange secure = Call(tls_client, peer.TlsUrl("/which"), Brantel::HTTP_METHOD_GET);
  Exchange plain = Call(plain_client, peer.PlainUrl("/which"), Brantel::HTTP_METHOD_GET);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  EXPECT_TRUE(secure.ok);
  EXPECT_EQ(secure.body, "tls");
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.body, "plain");
  // A raw socket speaking plain HTTP is taken as plain, like the client without TLS.
  RawConnection raw(peer.port());
  ASSERT_TRUE(raw.Send("GET /which HTTP/1.1\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(raw.ReadToEnd().find("\r\n\r\nplain"), std::string::npos);
  // The three requests are the TLS call, the plain call and the raw one, in that order. The
  // connections that sent nothing add no request and no error.
  ASSERT_TRUE(peer.WaitForRequests(3, kWait));
  EXPECT_TRUE(peer.Request(0).tls);
  EXPECT_FALSE(peer.Request(1).tls);
  EXPECT_TRUE(peer.Errors().empty());
  // Five connections: the one gone at once, the silent one, the two clients and the raw socket.
  ASSERT_TRUE(peer.WaitForConnections(5, kWait));
  peer.Stop();  // wakes the connection still waiting for its first byte
}

// Body size is sent back as the reply body: 100000 'c' plus "end" gives "100003".
TEST(HttpPeerTest, ChunkedBodyIsDeChunkedWhateverContentLengthSays) {
  HttpPeer peer;
  peer.Route("POST", "/S4", [](const RecordedRequest& r) { return HttpReply::Ok(std::to_string(r.body.size())); });
  // The client sends what its caller chunked under Transfer-Encoding:
  // chunked alone, as the encrypting gateway client does.
  const std::string chunked = testing_peers::PeerBytes::Chunked(std::string(100000, 'c') + "end", 4096);
  Brantel::CHttpClient client;
  // Setting Transfer-Encoding means the client sends no Content-Length, which the request below
  // confirms.
  client.AddRequestHeader(Brantel::kHttpTransferEncoding, Brantel::kHttpChunked, true);
  client.AddRequestHeader(Brantel::kHttpContentType, "application/x-anything", true);
  Exchange e = Call(client, peer.Url("/S4"), Brantel::HTTP_METHOD_POST, &chunked);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.body, "100003");
  ASSERT_TRUE(peer.WaitForRequests(1, kWait));
  RecordedRequest r = peer.Request(0);
  EXPECT_TRUE(r.chunked);
  EXPECT_FALSE(r.HasHeader("Content-Length"));
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(r.body, std::string(100000, 'c') + "end");
  EXPECT_EQ(r.WireBody(), chunked);

  // A sender that says both: the chunking wins, as HTTP/1.1 has it.
  RawConnection conn(peer.port());
  ASSERT_TRUE(conn.connected());
  // This sender declares Content-Length 3 yet sends a five-byte chunked body. A reply body of "5"
  // shows the peer read the chunks, and the recorded header still says "3".
  ASSERT_TRUE(conn.Send("POST /S4 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
                        "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
  EXPECT_NE(conn.ReadToEnd().find("\r\n\r\n5"), std::string::npos);
  ASSERT_TRUE(peer.WaitForRequests(2, kWait));
  r = peer.Request(1);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.Header("Content-Length"), "3");
  EXPECT_EQ(r.body, "hello");
}

TEST(HttpPeerTest, BodiesOfAnySizeAndTypeComeBackWhole) {
  HttpPeer peer;
  peer.Route("POST", "/echo", [](const RecordedRequest& r) {
    // The echo copies the request's Content-Type and chunks its reply in 64 KiB pieces, so the 8
    // MiB body comes back as 128 chunks.
    return HttpReply::Ok(r.body).Header("Content-Type", r.Header("Content-Type")).Chunked(65536);
  });
  // 8 << 20 is 8 MiB of bytes that vary with i, covering every byte value rather than one repeated
  // byte.
  std::string large(8 << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 7);
  // (Our client refuses an empty body of type application/x-thrift.)
  const struct {
    std::string body;
    const char* type;
  } rows[] = {{std::string(), "text/plain"}, {std::string("\0\x01\xff", 3), "application/octet-stream"},
              {large, Brantel::kContentTypeThrift}};
  for (const auto& row : rows) {
    Brantel::CHttpClient client;
    client.AddRequestHeader(Brantel::kHttpContentType, row.type, true);
    // An empty body is passed as nullptr, and the peer then records "Content-Length: 0" for the
    // first request.
    Exchange e = Call(client, peer.Url("/echo"), Brantel::HTTP_METHOD_POST, row.body.empty() ? nullptr : &row.body);
    EXPECT_TRUE(e.ok) << row.body.size();
    // EXPECT_TRUE is used so that a mismatch on megabytes of data is not printed in full.
    EXPECT_TRUE(e.body == row.body) << row.body.size();
  }
  ASSERT_TRUE(peer.WaitForRequests(3, kWait));
  EXPECT_EQ(peer.Request(0).Header("Content-Length"), "0");
  EXPECT_TRUE(peer.Request(2).body == large);
}

TEST(HttpPeerTest, HeldRepliesWaitForTheTest) {
  HttpPeer peer;
  // A held reply is not sent until the test releases it, so each client thread blocks inside Call.
  peer.Route("GET", "/held", HttpReply::Ok("late").Held());
  auto run = [&] {
    Brantel::CHttpClient client;
    return Call(client, peer.Url("/held"), Brantel::HTTP_METHOD_GET);
  };
  std::future<Exchange> a = std::async(std::launch::async, run);
  ASSERT_TRUE(peer.WaitForHeld(1, kWait));
  // The second client starts only after the first is held, so held index 0 is the first request
  // and index 1 the second.
  std::future<Exchange> b = std::async(std::launch::async, run);
  ASSERT_TRUE(peer.WaitForHeld(2, kWait));
  EXPECT_EQ(a.wait_for(Millis(0)), std::future_status::timeout);
  // Release the second request first: its client finishes, the first waits on.
  ASSERT_TRUE(peer.Release(1));
  EXPECT_FALSE(peer.Release(1));
  Exchange done = b.get();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.body, "late");
  EXPECT_EQ(peer.HeldCount(), 1u);
  EXPECT_EQ(a.wait_for(Millis(0)), std::future_status::timeout);
  // ReleaseAll returns how many it let go. After that ReleaseOne has nothing left to release.
  EXPECT_EQ(peer.ReleaseAll(), 1u);
  EXPECT_TRUE(a.get().ok);
  EXPECT_FALSE(peer.ReleaseOne());

  // Stop lets a held request go unanswered: the client sees a failure.
  peer.Queue("GET", "/held", HttpReply::Ok().Held());
  std::future<Exchange> c = std::async(std::launch::async, run);
  ASSERT_TRUE(peer.WaitForHeld(1, kWait));
  peer.Stop();
  EXPECT_FALSE(c.get().ok);
}

// Each row uses a fresh peer, so the client's only connection is index 0. The client asks for
// keep-alive, so it is the peer that ends the connection.
TEST(HttpPeerTest, CloseAndResetAnswersAreFailuresForTheClient) {
  struct Row {
    const char* name;
    HttpReply reply;
    bool ok;
    int status;
  } rows[] = {
      {"close unanswered", HttpReply::Close(), false, 502},
      {"reset", HttpReply::Reset(), false, 502},
      {"reset after a delay", HttpReply::Reset().After(Millis(50)), false, 502},
      {"answer then close", HttpReply::Ok("x").ThenClose(), true, 200},
      {"short body then close", HttpReply::Ok("x").Header("Content-Length", "5").ThenClose(), false, 502},
  };
  for (const Row& row : rows) {
    HttpPeer peer;
    peer.Route("GET", "/", row.reply);
    Brantel::CHttpClient client;
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    Exchange e = Call(client, peer.Url("/"), Brantel::HTTP_METHOD_GET);
    EXPECT_EQ(e.ok, row.ok) << row.name;
    EXPECT_EQ(e.status, row.status) << row.name;
    EXPECT_FALSE(client.IsConnected()) << row.name;
    EXPECT_TRUE(peer.WaitForConnectionEnd(0, kWait)) << row.name;
  }
}

TEST(HttpPeerTest, RoutingByMethodAndPathWithQueuesAndDefaults) {
  HttpPeer peer;
  peer.Route("GET", "/a", HttpReply::Ok("exact a"));
  peer.Route("*", "/a", HttpReply::Ok("any a"));
  peer.Route("GET", "/files/*", HttpReply::Ok("files"));
  peer.Route("GET", "/files/deep/*", HttpReply::Ok("deep"));
  peer.Route("*", "/files/*", HttpReply::Ok("any files"));
  peer.Route("GET", "/files/deep/exact", HttpReply::Ok("deep exact"));
  peer.Route("GET", "/q", HttpReply::Ok("q default"));
  // Queued replies for GET /q answer the next two requests in order. After that the route's
  // default answers again.
  peer.Queue("GET", "/q", HttpReply::Status(503, "q first"));
  peer.Queue("GET", "/q", [](const RecordedRequest& r) { return HttpReply::Ok("q second " + r.query); });
  // POST /new has only one queued reply and no route, so its second request falls to the 404
  // default.
  peer.Queue("POST", "/new", HttpReply::Status(201, "made"));
  struct Row {
    Brantel::HTTP_METHOD method;
    std::string target;
    int status;
    std::string body;
  } rows[] = {
      {Brantel::HTTP_METHOD_GET, "/a?x=1", 200, "exact a"},
      {Brantel::HTTP_METHOD_POST, "/a", 200, "any a"},
      {Brantel::HTTP_METHOD_GET, "/a/b", 404, "not found"},
      {Brantel::HTTP_METHOD_GET, "/files/x/y?z", 200, "files"},
      {Brantel::HTTP_METHOD_GET, "/files/deep/1", 200, "deep"},
      {Brantel::HTTP_METHOD_GET, "/files/deep/exact", 200, "deep exact"},
      {Brantel::HTTP_METHOD_PUT, "/files/deep/1", 200, "any files"},
      {Brantel::HTTP_METHOD_GET, "/q", 503, "q first"},
      {Brantel::HTTP_METHOD_GET, "/q?n=2", 200, "q second n=2"},
      {Brantel::HTTP_METHOD_GET, "/q", 200, "q default"},
      {Brantel::HTTP_METHOD_POST, "/new", 201, "made"},
      {Brantel::HTTP_METHOD_POST, "/new", 404, "not found"},
      {Brantel::HTTP_METHOD_DELETE, "/nowhere", 404, "not found"},
  };
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  for (const Row& row : rows) {
    Exchange e = Call(client, peer.Url(row.target), row.method);
    EXPECT_EQ(e.status, row.status) << row.target;
    EXPECT_EQ(e.body, row.body) << row.target;
  }
  // SetDefaultReply replaces the 404 given to unmatched requests.
  peer.SetDefaultReply(HttpReply::Status(410, "gone"));
  EXPECT_EQ(Call(client, peer.Url("/nowhere"), Brantel::HTTP_METHOD_GET).status, 410);
  // All fourteen calls, including the 404 and 503 answers, ran on the single keep-alive
  // connection.
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(HttpPeerTest, RecordsHeadersInArrivalOrderWithTheirSpelling) {
  HttpPeer peer;
  RawConnection conn(peer.port());
  ASSERT_TRUE(conn.connected());
  // No route is set, so the 404 shows an unrouted request is still recorded in full.
  ASSERT_TRUE(conn.Send("POST /rec?a=b&c HTTP/1.1\r\nx-fe: 0001\r\nHOST: h\r\nX-Kavo-Command: sendMessage\r\n"
                        "x-kavo-command: again\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"));
  std::string reply = conn.ReadToEnd();
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 404 Not Found");
  ASSERT_TRUE(peer.WaitForRequests(1, kWait));
  RecordedRequest r = peer.Request(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/rec?a=b&c");
  EXPECT_EQ(r.path, "/rec");
  EXPECT_EQ(r.query, "a=b&c");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.headers, (HttpHeaders{{"x-fe", "0001"},
                                    {"HOST", "h"},
                                    {"X-Kavo-Command", "sendMessage"},
                                    {"x-kavo-command", "again"},
                                    {"Content-Length", "2"},
                                    {"Connection", "close"}}));
  EXPECT_EQ(r.body, "hi");

  // What our client sends, in its order.
  Brantel::CHttpClient client;
  client.AddRequestHeader("x-order", "last", true);
  client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  const std::string body = "x";
  Call(client, peer.Url("/S4"), Brantel::HTTP_METHOD_POST, &body);
  ASSERT_TRUE(peer.WaitForRequests(2, kWait));
  EXPECT_EQ(peer.Request(1).HeaderNames(),
            (std::vector<std::string>{"Accept-Encoding", "Connection", "Content-Length", "Content-Type", "Host",
                                      "User-Agent", "x-order"}));
}

TEST(HttpPeerTest, UnreadableRequestsAndFailingHandlersAreAnsweredAndListed) {
  HttpPeer peer;
  // A throwing handler becomes a 500, and its message is added to the peer's errors.
  peer.Route("GET", "/throw", [](const RecordedRequest&) -> HttpReply { throw std::runtime_error("boom"); });
  {
    RawConnection conn(peer.port());
    ASSERT_TRUE(conn.Send("GET /throw HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string reply = conn.ReadToEnd();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
  }
  {
    RawConnection conn(peer.port());
    // The bad chunk size gets a 400 with Connection: close, although the request did not ask to
    // close.
    ASSERT_TRUE(conn.Send("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nnot-hex\r\n"));
    std::string reply = conn.ReadToEnd();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  }
  std::vector<std::string> errors = peer.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
  // Errors are listed in the order they happened, one per failing connection here.
  EXPECT_NE(errors[1].find("bad chunk size line"), std::string::npos);
}

TEST(HttpPeerTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  HttpPeer peer;
  peer.Route("PUT", "/up", [](const RecordedRequest& r) { return HttpReply::Status(201, r.body); });
  RawConnection conn(peer.port());
  // With Expect: 100-continue the peer sends the interim answer before the body arrives, so the
  // client waits for it before sending the three bytes.
  ASSERT_TRUE(conn.Send("PUT /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(conn.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("abc"));
  // The 201 carries the body that followed the interim answer, so that answer was not taken as
  // part of the request.
  EXPECT_EQ(conn.ReadToEnd(), "HTTP/1.1 201 Created\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
}

}  // namespace
