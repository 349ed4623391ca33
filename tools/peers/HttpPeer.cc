/*
 * Runs the test HTTP server on top of the shared server core: the accept loop hands each accepted
 * socket to RunConnection on a thread of its own, which optionally tells TLS from plain by the
 * first byte, reads requests with HttpRequestParser, records each one, picks its handler with
 * PickLocked and writes the reply as its delay, hold, pace and drop settings shape it. Routes,
 * recorded requests, held answers and errors live in Impl under the core's mutex mu. Each change a
 * waiter watches is followed by cv.notify_all, which wakes the Wait... methods and Hold. The
 * public HttpPeer methods only lock mu and read or edit that state.
 */
#include "HttpPeer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "PeerServer.h"

namespace testing_peers {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Queued handlers are taken from the front, one per request, before `answer` is used again.
struct RouteEntry {
  HttpPeer::Handler answer;               // the default answer
  std::deque<HttpPeer::Handler> queued;  // the next answers, in order
};

// A route's key; which route wins for a request is decided in PickLocked.
struct RouteKey {
  std::string method;
  std::string pattern;  // without the trailing "*" for a prefix
  bool prefix = false;
  // prefix comes first in the tie, so every exact key sorts before every prefix key; PickLocked
  // still compares all matches itself.
  bool operator<(const RouteKey& o) const {
    return std::tie(prefix, method, pattern) < std::tie(o.prefix, o.method, o.pattern);
  }
};

RouteKey MakeKey(const std::string& method, const std::string& pattern) {
  RouteKey key;
  key.method = method;
  key.prefix = !pattern.empty() && pattern.back() == '*';
  key.pattern = key.prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
  return key;
}

// Bodies above this size are moved into a shared buffer once, so that neither
// copying the handler nor answering copies their bytes.
constexpr std::size_t kShareBodyAbove = 65536;

// The reply is held once behind a shared_ptr, so copies of the handler share it; each call returns
// a copy of the reply, whose shared_body copies a pointer rather than the bytes.
HttpPeer::Handler Fixed(HttpReply reply) {
  // A reply that already has a shared body keeps it; a body of exactly 65536 bytes stays inline
  // and is copied on every answer.
  if (!reply.shared_body && reply.body.size() > kShareBodyAbove) {
    reply.shared_body = std::make_shared<const std::string>(std::move(reply.body));
    reply.body = std::string();
    reply.shared_offset = 0;
    reply.shared_length = HttpReply::kWholeBody;
  }
  auto fixed = std::make_shared<const HttpReply>(std::move(reply));
  return [fixed](const RecordedRequest&) { return *fixed; };
}

// Whether the body goes out in one piece, with nothing between its bytes.
bool PlainBody(const HttpReply& reply) {
  // Any of pacing, a hold point or a drop point sends the body through WriteBody instead of the
  // single write.
  return reply.pace_bytes == 0 && reply.hold_after == HttpReply::kWholeBody &&
         reply.drop_after == HttpReply::kWholeBody;
}

// kDropped: the drop point was reached and the caller closes as drop_reset says; kFailed: a write
// failed; kStopped: a hold or pause ended because of Stop.
enum class BodyEnd { kWritten, kDropped, kFailed, kStopped };

struct HttpConnRecord {
  int fd = -1;  // valid while the socket is open
  bool ended = false;
};

// Shared by the waiting connection thread and the Release methods; `released` changes only under
// mu.
struct Held {
  std::size_t request_index;
  bool released = false;
};

// Only a Connection header whose whole value is "close" in any letter case counts; a list such as
// "close, x" does not.
bool ReplySaysClose(const HttpReply& reply) {
  for (const HttpHeader& h : reply.headers)
    if (HeaderNameIs(h.name, "Connection") && HeaderNameIs(h.value, "close")) return true;
  return false;
}

}  // namespace

struct HttpPeer::Impl : server::Core<HttpConnRecord> {
  HttpPeerOptions options;
  std::map<RouteKey, RouteEntry> routes;
  Handler unrouted = Fixed(HttpReply::NotFound());
  std::vector<RecordedRequest> requests;
  std::deque<std::shared_ptr<Held>> held;
  std::vector<std::string> errors;

  void AcceptLoop();
  void RunConnection(std::size_t index, std::shared_ptr<HttpConnRecord> rec, std::unique_ptr<tcp::socket> sock);
  // The handler for `request`, its route's queue popped; under mu.
  Handler PickLocked(const RecordedRequest& request);
  // Holds until released; false when stopping.
  bool Hold(std::size_t request_index) {
    auto entry = std::make_shared<Held>();
    entry->request_index = request_index;
    std::unique_lock<std::mutex> lock(mu);
    // The notify lets WaitForHeld see the new entry before this thread sleeps.
    held.push_back(entry);
    cv.notify_all();
    cv.wait(lock, [&] { return stopping || entry->released; });
    // The entry is removed whichever way the wait ended, so HeldCount never counts a finished
    // hold; a release that races with Stop still returns false.
    held.erase(std::remove(held.begin(), held.end(), entry), held.end());
    cv.notify_all();
    return !stopping;
  }
  // Writes the body's wire bytes as the reply shapes them: paced, held part
  // way, cut short.
  BodyEnd WriteBody(server::Channel& ch, const HttpReply& reply, std::string_view body, std::size_t request_index);
  void AddError(std::string line) {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back(std::move(line));
  }
};

HttpPeer::Handler HttpPeer::Impl::PickLocked(const RecordedRequest& request) {
  // Exact keys sort before prefix keys; among prefixes the longest wins.
  const RouteKey* best = nullptr;
  RouteEntry* entry = nullptr;
  for (auto& [key, route] : routes) {
    if (key.method != "*" && key.method != request.method) continue;
    bool matches = key.prefix ? request.path.compare(0, key.pattern.size(), key.pattern) == 0 : request.path == key.pattern;
    if (!matches) continue;
    bool better = !best || (best->prefix && !key.prefix) ||
                  (best->prefix == key.prefix && key.prefix && key.pattern.size() > best->pattern.size()) ||
                  (best->prefix == key.prefix && key.pattern.size() == best->pattern.size() && best->method == "*" &&
                   key.method != "*");
    if (better) {
      best = &key;
      entry = &route;
    }
  }
  // A copy of the current default, so SetDefaultReply affects only requests picked after it.
  if (!entry) return unrouted;
  // The queued answer is used up here, under mu, even if its handler later throws.
  if (!entry->queued.empty()) {
    Handler next = std::move(entry->queued.front());
    entry->queued.pop_front();
    return next;
  }
  return entry->answer;
}

BodyEnd HttpPeer::Impl::WriteBody(server::Channel& ch, const HttpReply& reply, std::string_view body,
                                  std::size_t request_index) {
  // Body 1000, drop_after 400, hold_after 200: end is 400 and hold is true, so bytes 0–200 go out,
  // the hold waits, bytes 200–400 follow and kDropped is returned. With hold_after 400 the hold
  // comes just before the drop; with hold_after 1000 there is no hold.
  const std::size_t end = std::min(body.size(), reply.drop_after);
  // A hold at or past the body's end would hold nothing back.
  bool hold = reply.hold_after <= end && reply.hold_after < body.size();
  std::size_t pos = 0;
  for (;;) {
    if (hold && pos == reply.hold_after) {
      if (!Hold(request_index)) return BodyEnd::kStopped;
      hold = false;
    }
    if (pos == end) break;
    // Before the hold, writing stops at the hold point so the loop reaches it exactly.
    std::size_t limit = hold ? reply.hold_after : end;
    std::size_t n = limit - pos;
    if (reply.pace_bytes) n = std::min(n, reply.pace_bytes);
    if (!ch.WriteAll(body.data() + pos, n)) return BodyEnd::kFailed;
    pos += n;
    // No pause follows the last piece; a false Sleep means the wait was cut short and the body
    // stops there.
    if (reply.pace_bytes && pos < end && reply.pace_delay.count() > 0 && !Sleep(reply.pace_delay))
      return BodyEnd::kStopped;
  }
  // Any drop point, even one past the body's end, returns kDropped, so the connection closes once
  // the whole body is written.
  return reply.drop_after != HttpReply::kWholeBody ? BodyEnd::kDropped : BodyEnd::kWritten;
}

void HttpPeer::Impl::AcceptLoop() {
  AcceptConnections(true, [this](std::shared_ptr<HttpConnRecord> rec, std::unique_ptr<tcp::socket> sock) {
    // The connection's index is the last position in conns when its thread is made.
    return std::thread(&Impl::RunConnection, this, conns.size() - 1, std::move(rec), std::move(sock));
  });
}

void HttpPeer::Impl::RunConnection(std::size_t index, std::shared_ptr<HttpConnRecord> rec,
                                   std::unique_ptr<tcp::socket> sock) {
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> stream;
  bool alive = true;
  bool use_tls = tls != nullptr;
  // The peek leaves the byte in the socket for the TLS handshake or the parser; EINTR is retried
  // and 0 or an error marks the connection dead.
  if (use_tls && options.plain_too) {
    // The first byte says which: a TLS client opens with a handshake record.
    // Stop's shutdown of the socket ends the wait with 0.
    unsigned char first = 0;
    ssize_t n;
    do {
      n = ::recv(sock->native_handle(), &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    alive = n == 1;
    use_tls = alive && first == 0x16;
  }
  if (alive && use_tls) {
    stream = std::make_unique<asio::ssl::stream<tcp::socket&>>(*sock, *tls);
    boost::system::error_code ec;
    stream->handshake(asio::ssl::stream_base::server, ec);
    // After a failed handshake no request is read and the socket is closed at the end of the
    // method.
    alive = !ec;
  }
  // A null stream makes the channel use the plain socket.
  server::Channel ch(*sock, stream.get());

  auto close_socket = [&](bool reset) {
    CloseSocket(*rec, *sock, reset);
    alive = false;
  };
  auto graceful_close = [&]() {
    GracefulClose(*rec, *sock);
    alive = false;
  };

  // One parser for the whole connection keeps pipelined bytes that follow a request for the next
  // round of the loop.
  HttpRequestParser parser(options.max_head_bytes, options.max_body_bytes);
  std::vector<char> buf(65536);
  std::size_t position = 0;
  while (alive) {
    HttpRequestParser::Result result;
    bool continued = false;
    while ((result = parser.Parse()) == HttpRequestParser::Result::kNeedMore) {
      // 100 Continue is sent at most once per request, only once its head is read and its body is
      // still awaited.
      if (parser.head_done() && !continued && HeaderNameIs(parser.current().Header("Expect"), "100-continue")) {
        continued = true;
        if (!ch.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) break;
      }
      boost::system::error_code ec;
      std::size_t n = ch.ReadSome(buf.data(), buf.size(), ec);
      // A read error or end of stream leaves result at kNeedMore, handled just below.
      if (ec || n == 0) break;
      parser.Append(buf.data(), n);
    }
    if (result == HttpRequestParser::Result::kNeedMore) {
      // A close between requests, with nothing buffered, is not an error.
      if (parser.buffered() > 0 || parser.head_done())
        AddError("connection " + std::to_string(index) + ": closed in the middle of a request");
      break;
    }
    if (result == HttpRequestParser::Result::kError) {
      AddError("connection " + std::to_string(index) + ": " + parser.error());
      HttpReply reply = HttpReply::Status(parser.error_status(), parser.error());
      ch.WriteAll(SerializeReply(reply, RecordedRequest(), true));
      graceful_close();
      break;
    }
    RecordedRequest request = parser.Take();
    request.connection = index;
    request.position = position++;
    request.tls = use_tls;
    Handler handler;
    {
      // Recording and picking under one lock give each request its index and its queued answer in
      // the same order; the notify wakes WaitForRequests.
      std::lock_guard<std::mutex> lock(mu);
      request.index = requests.size();
      requests.push_back(request);
      handler = PickLocked(request);
      cv.notify_all();
    }
    HttpReply reply;
    try {
      // The handler runs without mu, so it may call the peer's public methods.
      reply = handler(request);
    } catch (const std::exception& e) {
      AddError("request " + std::to_string(request.index) + ": handler failed: " + e.what());
      reply = HttpReply::Status(500, e.what());
    }
    // The delay comes before the hold; a false return from either ends the connection unanswered.
    if (reply.delay.count() > 0 && !Sleep(reply.delay)) break;
    if (reply.hold && !Hold(request.index)) break;
    switch (reply.action) {
      case HttpReply::Action::kClose:
        graceful_close();
        break;
      case HttpReply::Action::kReset:
        close_socket(true);
        break;
      case HttpReply::Action::kAnswer:
      case HttpReply::Action::kAnswerThenClose: {
        // The connection closes after the answer when the action, the client or the reply's own
        // Connection header asks for it.
        bool close = reply.action == HttpReply::Action::kAnswerThenClose || RequestWantsClose(request) ||
                     ReplySaysClose(reply);
        HttpReplyWire wire = SerializeReplyParts(reply, request, close);
        const std::string_view body = wire.Body(reply);
        // A plain body of up to 64 KiB is copied behind the head so both go out in one write.
        if (PlainBody(reply) && body.size() <= kShareBodyAbove) {
          // Small answers go out in one write, as one segment where they fit.
          wire.head.append(body.data(), body.size());
          if (!ch.WriteAll(wire.head)) {
            alive = false;
            break;
          }
          if (close) graceful_close();
          break;
        }
        if (!ch.WriteAll(wire.head)) {
          alive = false;
          break;
        }
        // The head is already out, announcing the whole body, before any shaping of the body.
        switch (WriteBody(ch, reply, body, request.index)) {
          case BodyEnd::kWritten:
            if (close) graceful_close();
            break;
          case BodyEnd::kDropped:
            if (reply.drop_reset)
              close_socket(true);
            else
              graceful_close();
            break;
          case BodyEnd::kFailed:
          case BodyEnd::kStopped:
            alive = false;
            break;
        }
        break;
      }
    }
  }
  // Sockets still open after a read end, a failed write or a stop are closed without a reset.
  if (sock->is_open()) close_socket(false);
  std::lock_guard<std::mutex> lock(mu);
  // Set under mu with a notify so WaitForConnectionEnd wakes.
  rec->ended = true;
  cv.notify_all();
}

// ---------------------------------------------------------------- HttpPeer

HttpPeer::HttpPeer(HttpPeerOptions options) : impl_(std::make_shared<Impl>()) {
  // Options are set before Listen and before the accept thread starts, as RunConnection reads
  // them.
  impl_->options = options;
  tls_ = impl_->UseTls(options.certificate_file, options.private_key_file);
  // A peer without TLS always serves plain; with TLS only when plain_too is set.
  plain_ = !tls_ || options.plain_too;
  port_ = impl_->Listen();
  impl_->accept_thread = std::thread(&Impl::AcceptLoop, impl_.get());
}

HttpPeer::~HttpPeer() { Stop(); }

std::string HttpPeer::Url(const std::string& target) const { return tls_ ? TlsUrl(target) : PlainUrl(target); }

std::string HttpPeer::PlainUrl(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::string HttpPeer::TlsUrl(const std::string& target) const {
  return "https://127.0.0.1:" + std::to_string(port_) + target;
}

void HttpPeer::Route(const std::string& method, const std::string& pattern, HttpReply reply) {
  Route(method, pattern, Fixed(std::move(reply)));
}

void HttpPeer::Route(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // operator[] makes the route when new; an existing route keeps its queue and only its default
  // answer is replaced.
  impl_->routes[MakeKey(method, pattern)].answer = std::move(handler);
}

void HttpPeer::Queue(const std::string& method, const std::string& pattern, HttpReply reply) {
  Queue(method, pattern, Fixed(std::move(reply)));
}

void HttpPeer::Queue(const std::string& method, const std::string& pattern, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto [it, made] = impl_->routes.try_emplace(MakeKey(method, pattern));
  // A route made here copies the default answer as it is now; a later SetDefaultReply does not
  // change it.
  if (made) it->second.answer = impl_->unrouted;
  it->second.queued.push_back(std::move(handler));
}

void HttpPeer::SetDefaultReply(HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->unrouted = Fixed(std::move(reply));
}

std::size_t HttpPeer::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

std::vector<RecordedRequest> HttpPeer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

RecordedRequest HttpPeer::Request(std::size_t index) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // An index past the end gives a default-constructed request rather than an error.
  return index < impl_->requests.size() ? impl_->requests[index] : RecordedRequest();
}

bool HttpPeer::WaitForRequests(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t HttpPeer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->conns.size();
}

bool HttpPeer::WaitForConnections(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->conns.size() >= count; });
}

bool HttpPeer::WaitForConnectionEnd(std::size_t index, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // The bound check lets a test wait for a connection not yet accepted.
  return impl_->cv.wait_for(lock, timeout,
                            [&] { return index < impl_->conns.size() && impl_->conns[index]->ended; });
}

std::vector<std::string> HttpPeer::Errors() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->errors;
}

std::size_t HttpPeer::HeldCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Entries already released but not yet removed by their thread are not counted.
  return static_cast<std::size_t>(std::count_if(impl_->held.begin(), impl_->held.end(),
                                                [](const std::shared_ptr<Held>& h) { return !h->released; }));
}

bool HttpPeer::WaitForHeld(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(impl_->held.begin(), impl_->held.end(),
                                                  [](const std::shared_ptr<Held>& h) { return !h->released; })) >=
           count;
  });
}

bool HttpPeer::ReleaseOne() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Entries are appended as holds start, so the first unreleased one is the oldest.
  for (auto& h : impl_->held)
    if (!h->released) {
      h->released = true;
      impl_->cv.notify_all();
      return true;
    }
  return false;
}

bool HttpPeer::Release(std::size_t request_index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto& h : impl_->held)
    if (!h->released && h->request_index == request_index) {
      h->released = true;
      impl_->cv.notify_all();
      return true;
    }
  return false;
}

std::size_t HttpPeer::ReleaseAll() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::size_t n = 0;
  for (auto& h : impl_->held)
    if (!h->released) {
      h->released = true;
      ++n;
    }
  // One notify wakes every released holder, since each waits on the same cv with its own
  // condition.
  impl_->cv.notify_all();
  return n;
}

void HttpPeer::Stop() { impl_->Stop(); }

}  // namespace testing_peers
