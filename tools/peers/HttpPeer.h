#pragma once
// A request-handling HTTP/1.1 server for tests, on 127.0.0.1 at a free port,
// plain or TLS (with a certificate from TestCertificates). One kind of peer for
// every HTTP server the tests need: the gateway's front (see
// gateway/TestGateway.h), a REST server, an object store (ObjectStore.h:
// objects in memory, downloads with byte ranges, multipart uploads, installed
// as routes of a peer), an update-document server.
//
// Requests are read in order on each connection (keep-alive and pipelined
// requests included; "Connection: close" or HTTP/1.0 ends the connection after
// the answer; a TLS peer may serve plain HTTP on the same port too, see
// HttpPeerOptions::plain_too), each one recorded (HttpMessages.h:
// RecordedRequest) and answered by the route that matches its method and path:
//   - a route's pattern is an exact path ("/S4"), or a prefix ending in "*"
//     ("/objects/*" matches "/objects/a/b"); its method is a method name or
//     "*" for any. The query is never part of the match. An exact pattern
//     wins over a prefix, a longer prefix over a shorter one, a named method
//     over "*".
//   - a route answers with a scripted HttpReply (status, reason, headers in
//     order, body, chunked or with Content-Length, a delay, held until
//     released, closed unanswered, reset, answered then closed), or with a
//     Handler that computes the reply from the recorded request. Queued
//     answers of a route come first, in order; then its default answer. So
//     "503 once, then the handler" is Route(handler) and Queue(503), in
//     either order.
//   - the body of an answer can be shaped (HttpMessages.h: HttpReply):
//     Paced(bytes, delay) writes it in pieces with pauses; HoldAfter(n) sends
//     the head and n body bytes, then holds the rest as a held answer until
//     the test releases it (WaitForHeld, Release...), so a test can act while
//     a download is in the middle of its body; DropAfter(n, reset) sends the
//     head (announcing the whole body) and n body bytes, then closes the
//     connection with a FIN or a reset. SharedBody(buffer, offset, length)
//     answers from a buffer shared with the test without copying it; a
//     scripted body above 64 KiB is shared the same way, so large bodies
//     (64 MiB and more) cost one copy at most.
//   - unrouted requests get the peer's default answer (404 unless set).
// A request the server cannot read (HttpMessages.h: HttpRequestParser) is
// answered with 400, 413 or 431 and "Connection: close", and its connection
// closed; the reason is listed in Errors(). A Handler that throws is answered
// with 500, also listed there. "Expect: 100-continue" is honoured.
//
// Threads: the peer accepts on a thread of its own and runs each connection
// on its own thread with blocking I/O; handlers run on the connection threads,
// several at once when several connections are busy, so a handler must be
// callable from any thread. All public members are callable from any thread.
// Stop (or the destructor) stops accepting, releases every held answer
// unanswered (a body held part way stays cut there), wakes every delay, pause
// and blocked read or write, closes the sockets and joins every thread.
//
// Example:
//   testing_peers::HttpPeer peer;
//   peer.Route("GET", "/ping", testing_peers::HttpReply::Ok("pong"));
//   ... GET peer.Url("/ping?x=1") ...
//   ASSERT_TRUE(peer.WaitForRequests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(peer.Request(0).query, "x=1");

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpMessages.h"

namespace testing_peers {

struct HttpPeerOptions {
  // TLS when both are set: the certificate chain (PEM, leaf first) and its
  // private key (PEM), e.g. TestCertificates::leaf().
  std::string certificate_file;
  std::string private_key_file;
  // With TLS: serve plain HTTP on the same port too. Each connection is told
  // apart by its first byte, looked at without taking it: 0x16 (a TLS
  // handshake record) starts TLS, anything else is plain HTTP. Ignored
  // without TLS.
  bool plain_too = false;
  std::size_t max_head_bytes = kHttpPeerMaxHeadBytes;
  std::size_t max_body_bytes = kHttpPeerMaxBodyBytes;
};

class HttpPeer {
 public:
  using Millis = std::chrono::milliseconds;
  // Computes the answer to a recorded request; runs on a connection thread.
  using Handler = std::function<HttpReply(const RecordedRequest&)>;

  // Listens at once.
  explicit HttpPeer(HttpPeerOptions options = HttpPeerOptions());
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  unsigned short port() const { return port_; }
  bool tls() const { return tls_; }
  // Whether plain HTTP is served: without TLS, or with TLS and plain_too.
  bool plain() const { return plain_; }
  // "http://127.0.0.1:<port>" (https for TLS) followed by `target`.
  std::string Url(const std::string& target = "/") const;
  // The same with the scheme given: "http" and "https", whatever the peer
  // serves (a TLS peer with plain_too serves both).
  std::string PlainUrl(const std::string& target = "/") const;
  std::string TlsUrl(const std::string& target = "/") const;

  // Routing. Setting a route again (same method and pattern) replaces its
  // default answer and keeps its queue.
  void Route(const std::string& method, const std::string& pattern, HttpReply reply);
  void Route(const std::string& method, const std::string& pattern, Handler handler);
  // Answers for the next requests of the route, before its default. On a
  // route not set yet, the route is made with the peer's default answer as
  // its own.
  void Queue(const std::string& method, const std::string& pattern, HttpReply reply);
  void Queue(const std::string& method, const std::string& pattern, Handler handler);
  // The answer to unrouted requests (404 "Not Found" until set).
  void SetDefaultReply(HttpReply reply);

  // Records, in arrival order over every connection.
  std::size_t RequestCount() const;
  std::vector<RecordedRequest> Requests() const;
  // The request of that index; a default one for an unknown index.
  RecordedRequest Request(std::size_t index) const;
  bool WaitForRequests(std::size_t count, Millis timeout) const;
  std::size_t ConnectionCount() const;
  bool WaitForConnections(std::size_t count, Millis timeout) const;
  // Whether connection `index` has ended (closed by either side).
  bool WaitForConnectionEnd(std::size_t index, Millis timeout) const;
  // Unreadable requests and failing handlers, one line each.
  std::vector<std::string> Errors() const;

  // Held answers (HttpReply::Held, and bodies held part way by
  // HttpReply::HoldAfter, counted once their first bytes are written): those
  // waiting now, oldest first. A reply with both holds twice, one release
  // each.
  std::size_t HeldCount() const;
  bool WaitForHeld(std::size_t count, Millis timeout) const;
  // Lets the oldest held answer go; false when none is held.
  bool ReleaseOne();
  // Lets the answer to request `index` go; false when it is not held.
  bool Release(std::size_t request_index);
  // Lets every held answer go; returns how many.
  std::size_t ReleaseAll();

  void Stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  unsigned short port_ = 0;
  bool tls_ = false;
  bool plain_ = true;
};

}  // namespace testing_peers
