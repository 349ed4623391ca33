/*
 * Runs per-connection byte scripts against a client on a loopback TCP or TLS server, and supplies
 * socket and body helpers for failure tests. Script only records Actions. The accept thread hands
 * each new connection the front queued script, else the default one, and one thread per connection
 * runs RunConnection. That thread does the TLS handshake unless the script skips it and executes
 * the actions in order on one pending buffer. It appends every byte read to the connection's
 * record under the shared mutex, notifying the condition variable the Wait methods block on;
 * records are indexed in accept order and outlive their connections.
 */
#include "ScriptedPeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>
#include <zlib.h>

#include "HttpMessages.h"
#include "PeerServer.h"

namespace testing_peers {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---------------------------------------------------------------- Script

namespace {
// Fills only the fields one action kind needs; the others keep their defaults.
Action MakeAction(Action::Kind kind, std::string bytes = std::string(), std::size_t count = 0,
                  Millis delay = Millis(0)) {
  Action a;
  a.kind = kind;
  a.bytes = std::move(bytes);
  a.count = count;
  a.delay = delay;
  return a;
}
}  // namespace

Script& Script::ReadUntil(std::string pattern) {
  actions_.push_back(MakeAction(Action::kReadUntil, std::move(pattern)));
  return *this;
}
Script& Script::ReadBytes(std::size_t count) {
  actions_.push_back(MakeAction(Action::kReadBytes, std::string(), count));
  return *this;
}
Script& Script::ReadHttpRequest() {
  actions_.push_back(MakeAction(Action::kReadHttpRequest));
  return *this;
}
Script& Script::ReadToEnd() {
  actions_.push_back(MakeAction(Action::kReadToEnd));
  return *this;
}
Script& Script::Write(std::string bytes) {
  actions_.push_back(MakeAction(Action::kWrite, std::move(bytes)));
  return *this;
}
Script& Script::WriteSplit(std::string bytes, std::size_t piece, Millis delay) {
  // A piece of 0 becomes 1, so the write loop in RunConnection always advances.
  actions_.push_back(MakeAction(Action::kWriteSplit, std::move(bytes), std::max<std::size_t>(piece, 1), delay));
  return *this;
}
Script& Script::Delay(Millis delay) {
  actions_.push_back(MakeAction(Action::kDelay, std::string(), 0, delay));
  return *this;
}
Script& Script::Close() {
  actions_.push_back(MakeAction(Action::kClose));
  return *this;
}
Script& Script::ShutdownWrite() {
  actions_.push_back(MakeAction(Action::kShutdownWrite));
  return *this;
}
Script& Script::TlsCloseNotify() {
  actions_.push_back(MakeAction(Action::kTlsCloseNotify));
  return *this;
}
Script& Script::Reset() {
  actions_.push_back(MakeAction(Action::kReset));
  return *this;
}
Script& Script::Silent() {
  actions_.push_back(MakeAction(Action::kSilent));
  return *this;
}
Script& Script::Stall() {
  actions_.push_back(MakeAction(Action::kStall));
  return *this;
}
Script& Script::Echo() {
  actions_.push_back(MakeAction(Action::kEcho));
  return *this;
}
Script& Script::Loop() {
  actions_.push_back(MakeAction(Action::kLoop));
  return *this;
}
// This is not an action: the flag covers the whole script and is read once, before the first
// action runs.
Script& Script::SkipHandshake() {
  skip_handshake_ = true;
  return *this;
}

// ---------------------------------------------------------------- peer state

namespace {

// Shared between the connection thread and the query methods; every field is written under
// Core::mu.
struct ScriptedConnRecord {
  // Holds every byte read from the client, including bytes no read action consumed.
  std::string received;
  std::string sni;
  bool handshake_done = false;
  bool finished = false;
  int fd = -1;  // valid while the connection's socket is open
};

}  // namespace

// Adds the scripts to the shared server core; default_script and queued are guarded by mu.
struct ScriptedPeer::Impl : server::Core<ScriptedConnRecord> {
  PeerOptions options;
  Script default_script;
  std::deque<Script> queued;

  void AcceptLoop();
  void RunConnection(std::shared_ptr<ScriptedConnRecord> rec, Script script, std::unique_ptr<tcp::socket> sock);
};

namespace {

// SNI capture: a TLS connection's SSL object carries its peer and record in
// an ex-data slot of our own (the app-data slot belongs to the TLS stream).
struct SniContext {
  // The mutex and record only need to stay valid during the handshake; the context lives on the
  // connection thread's stack.
  std::mutex* mu;
  ScriptedConnRecord* rec;
};

int SniIndex() {
  // The slot is allocated once per process on first use, so every connection uses the same slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int OnServerName(SSL* ssl, int*, void*) {
  auto* ctx = static_cast<SniContext*>(SSL_get_ex_data(ssl, SniIndex()));
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  // A handshake without SNI, or an SSL object with no context, leaves sni empty. The callback
  // always lets the handshake continue.
  if (ctx && name) {
    std::lock_guard<std::mutex> lock(*ctx->mu);
    ctx->rec->sni = name;
  }
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

void ScriptedPeer::Impl::AcceptLoop() {
  // Each connection takes the next queued script, else the default one.
  AcceptConnections(options.no_delay, [this](std::shared_ptr<ScriptedConnRecord> rec,
                                             std::unique_ptr<tcp::socket> sock) {
    // This runs under mu inside AcceptConnections, so taking from queued does not race
    // QueueScript. The connection gets its own script, so a later SetDefaultScript does not change
    // running connections.
    Script script = default_script;
    if (!queued.empty()) {
      script = std::move(queued.front());
      queued.pop_front();
    }
    return std::thread(&Impl::RunConnection, this, std::move(rec), std::move(script), std::move(sock));
  });
}

void ScriptedPeer::Impl::RunConnection(std::shared_ptr<ScriptedConnRecord> rec, Script script,
                                       std::unique_ptr<tcp::socket> sock) {
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> stream;
  // Registered only with the TLS stream below and read during its handshake, while this frame is
  // alive.
  SniContext sni{&mu, rec.get()};
  bool alive = true;
  if (tls && !script.skip_handshake()) {
    stream = std::make_unique<asio::ssl::stream<tcp::socket&>>(*sock, *tls);
    SSL_set_ex_data(stream->native_handle(), SniIndex(), &sni);
    boost::system::error_code ec;
    // A failed handshake sets alive to false, so no action runs; the socket is still closed and
    // the connection marked finished at the end.
    stream->handshake(asio::ssl::stream_base::server, ec);
    std::lock_guard<std::mutex> lock(mu);
    rec->handshake_done = !ec;
    alive = !ec;
    cv.notify_all();
  }
  server::Channel ch(*sock, stream.get());
  std::string pending;  // received and not yet consumed by a read action
  char buf[16384];

  // Reads one chunk into both pending, which the read actions consume, and the record, which keeps
  // all bytes. It returns false on error or end of stream, which ends the script.
  auto read_more = [&]() -> bool {
    boost::system::error_code ec;
    std::size_t n = ch.ReadSome(buf, sizeof buf, ec);
    if (ec || n == 0) return false;
    pending.append(buf, n);
    std::lock_guard<std::mutex> lock(mu);
    rec->received.append(buf, n);
    cv.notify_all();
    return true;
  };
  auto read_until = [&](const std::string& pattern, std::string* consumed) -> bool {
    for (;;) {
      std::size_t pos = pending.find(pattern);
      if (pos != std::string::npos) {
        // Consumes through the end of the pattern, so bytes after it stay for the next action.
        if (consumed) *consumed = pending.substr(0, pos + pattern.size());
        pending.erase(0, pos + pattern.size());
        return true;
      }
      if (!read_more()) return false;
    }
  };
  auto read_bytes = [&](std::size_t n) -> bool {
    while (pending.size() < n)
      if (!read_more()) return false;
    pending.erase(0, n);
    return true;
  };
  // One request, framed as the HTTP peer frames its requests (a chunked body
  // wins over a Content-Length); the bytes after it stay pending.
  auto read_http_request = [&]() -> bool {
    HttpRequestParser parser;
    parser.Append(pending.data(), pending.size());
    for (;;) {
      switch (parser.Parse()) {
        case HttpRequestParser::Result::kRequest:
          // Erases only what the request used. For example, with 120 bytes pending and 20 reported
          // as still buffered, 100 bytes are erased.
          pending.erase(0, pending.size() - parser.buffered());
          return true;
        case HttpRequestParser::Result::kError:
          return false;
        case HttpRequestParser::Result::kNeedMore: {
          const std::size_t held = pending.size();
          if (!read_more()) return false;
          // Feeds only the bytes read_more just added, since the parser already holds the earlier
          // ones.
          parser.Append(pending.data() + held, pending.size() - held);
          break;
        }
      }
    }
  };
  auto close_socket = [&](bool reset) {
    CloseSocket(*rec, *sock, reset);
    alive = false;
  };
  auto graceful_close = [&]() {
    GracefulClose(*rec, *sock);
    alive = false;
  };

  const std::vector<Action>& actions = script.actions();
  std::size_t i = 0;
  while (alive && i < actions.size()) {
    const Action& a = actions[i++];
    switch (a.kind) {
      case Action::kReadUntil:
        alive = read_until(a.bytes, nullptr);
        break;
      case Action::kReadBytes:
        alive = read_bytes(a.count);
        break;
      case Action::kReadHttpRequest:
        alive = read_http_request();
        break;
      // Reads and discards until the client closes or a read fails; kSilent below does the same.
      case Action::kReadToEnd:
        while (read_more()) pending.clear();
        alive = false;
        break;
      case Action::kWrite:
        alive = ch.WriteAll(a.bytes.data(), a.bytes.size());
        break;
      case Action::kWriteSplit:
        // Writes pieces of count bytes with a delay between them and none before the first; Stop
        // during a delay ends the script. For example, 10 bytes in pieces of 4 go out as 4, 4 and
        // 2.
        for (std::size_t off = 0; alive && off < a.bytes.size(); off += a.count) {
          if (off > 0 && !Sleep(a.delay)) alive = false;
          if (alive) alive = ch.WriteAll(a.bytes.data() + off, std::min(a.count, a.bytes.size() - off));
        }
        break;
      case Action::kDelay:
        alive = Sleep(a.delay);
        break;
      case Action::kClose:
        graceful_close();
        break;
      // Sends FIN but leaves reading possible; alive stays true, so later actions run.
      case Action::kShutdownWrite: {
        boost::system::error_code ec;
        sock->shutdown(tcp::socket::shutdown_send, ec);
        break;
      }
      case Action::kTlsCloseNotify:
        // Sends close_notify only on a TLS stream; without one this is a plain close.
        if (stream) {
          boost::system::error_code ec;
          stream->shutdown(ec);
        }
        close_socket(false);
        break;
      case Action::kReset:
        close_socket(true);
        break;
      case Action::kSilent:
        while (read_more()) pending.clear();
        alive = false;
        break;
      // Holds the connection open, without reading, until Stop.
      case Action::kStall: {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return stopping; });
        alive = false;
        break;
      }
      case Action::kEcho:
        while (read_more()) {
          // Echoes each chunk as it arrives, until the client closes or a write fails.
          alive = ch.WriteAll(pending.data(), pending.size());
          pending.clear();
          if (!alive) break;
        }
        alive = false;
        break;
      case Action::kLoop:
        // Restarts from the first action; the script repeats until an action ends the connection
        // or Stop does.
        i = 0;
        break;
    }
  }
  if (alive) {
    // Script ran out without ending the connection: keep it open for the
    // client, recording what it sends.
    while (read_more()) pending.clear();
  }
  // Closing actions have already closed the socket; this closes the ones the script left open,
  // such as after a failed read.
  if (sock->is_open()) close_socket(false);
  std::lock_guard<std::mutex> lock(mu);
  // Set last, after the socket is closed, so WaitForScriptEnd returns only once the client can see
  // the close.
  rec->finished = true;
  cv.notify_all();
}

// ---------------------------------------------------------------- ScriptedPeer

ScriptedPeer::ScriptedPeer(Script script, PeerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  impl_->default_script = std::move(script);
  if (impl_->UseTls(options.certificate_file, options.private_key_file)) {
    // The SNI callback is installed on the shared TLS context, so every handshake records its
    // server name.
    SSL_CTX_set_tlsext_servername_callback(impl_->tls->native_handle(), OnServerName);
  }
  port_ = impl_->Listen();
  // The accept thread starts last, after the options, script and TLS context are in place.
  impl_->accept_thread = std::thread(&Impl::AcceptLoop, impl_.get());
}

// Stop joins the accept and connection threads before the peer goes away.
ScriptedPeer::~ScriptedPeer() { Stop(); }

bool ScriptedPeer::tls() const { return impl_->tls != nullptr; }

void ScriptedPeer::QueueScript(Script script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queued.push_back(std::move(script));
}

void ScriptedPeer::SetDefaultScript(Script script) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->default_script = std::move(script);
}

std::size_t ScriptedPeer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->conns.size();
}

std::string ScriptedPeer::Received(std::size_t index) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Indexes follow accept order; an index not yet accepted gives an empty string.
  return index < impl_->conns.size() ? impl_->conns[index]->received : std::string();
}

std::string ScriptedPeer::Sni(std::size_t index) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return index < impl_->conns.size() ? impl_->conns[index]->sni : std::string();
}

bool ScriptedPeer::HandshakeDone(std::size_t index) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return index < impl_->conns.size() && impl_->conns[index]->handshake_done;
}

bool ScriptedPeer::Finished(std::size_t index) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return index < impl_->conns.size() && impl_->conns[index]->finished;
}

bool ScriptedPeer::WaitForConnections(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // Returns false when fewer than count connections were accepted within the timeout.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->conns.size() >= count; });
}

bool ScriptedPeer::WaitForReceived(std::size_t index, const std::string& pattern, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    // Searches all received bytes, so a pattern split over two reads is still found.
    return index < impl_->conns.size() && impl_->conns[index]->received.find(pattern) != std::string::npos;
  });
}

bool ScriptedPeer::WaitForScriptEnd(std::size_t index, Millis timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout,
                            [&] { return index < impl_->conns.size() && impl_->conns[index]->finished; });
}

void ScriptedPeer::Stop() { impl_->Stop(); }

// ---------------------------------------------------------------- helpers

namespace {
int LoopbackSocket(unsigned short* port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog >= 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

// The port was free when the socket closed, though another socket may take it later; 0 means no
// socket could be made.
unsigned short UnusedPort() {
  unsigned short port = 0;
  int fd = LoopbackSocket(&port, -1);
  if (fd >= 0) ::close(fd);
  return port;
}

// Keeps a bound socket that never listens, so the port stays taken while connections to it find no
// listener.
RefusingPort::RefusingPort() { fd_ = LoopbackSocket(&port_, -1); }

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

FullBacklogListener::FullBacklogListener() {
  // Backlog 0 keeps the accept queue as short as the kernel allows, and nothing accepts from it.
  listen_fd_ = LoopbackSocket(&port_, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // Connect fillers until one no longer completes: from then on the queue is
  // full and the kernel drops further handshakes.
  for (int i = 0; i < 16 && !ok_; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fillers_.push_back(fd);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // An immediate connect means there was still room, so another filler is tried.
    if (rc == 0) continue;
    // Any error other than a pending connect stops the search with ok_ false.
    if (errno != EINPROGRESS) break;
    pollfd p{fd, POLLOUT, 0};
    // If the socket is not writable within 300 ms, this filler's handshake is not completing, so
    // the queue counts as full.
    if (::poll(&p, 1, 300) == 0) ok_ = true;
  }
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

namespace PeerBytes {

// Each piece is a hex size line, the bytes and CRLF, followed by the terminating zero chunk. For
// example, 10 bytes in pieces of 4 give sizes 4, 4 and 2.
std::string Chunked(const std::string& body, std::size_t piece) {
  piece = std::max<std::size_t>(piece, 1);
  std::string out;
  char size[32];
  for (std::size_t off = 0; off < body.size(); off += piece) {
    std::size_t n = std::min(piece, body.size() - off);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, off, n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

namespace {
std::string Compress(const std::string& data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // Output room of deflateBound plus slack lets one Z_FINISH call finish the stream; it is then
  // trimmed to total_out.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so the stream is freed on failure too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}
}  // namespace

// zlib window bits choose the wrapper: 15 + 16 writes gzip, 15 writes zlib, and -15 writes raw
// deflate with no wrapper.
std::string Gzip(const std::string& data) { return Compress(data, 15 + 16); }
std::string Deflate(const std::string& data) { return Compress(data, 15); }
std::string RawDeflate(const std::string& data) { return Compress(data, -15); }

}  // namespace PeerBytes

}  // namespace testing_peers
