#pragma once
// A scripted TCP or TLS server for tests, listening on 127.0.0.1 at a free port.
//
// Every accepted connection runs a Script: a list of byte-exact actions (read
// until a pattern or N bytes, write, write in pieces, delay, close, reset, stay
// silent, stall, echo, loop). The peer records the raw bytes each connection
// received (after decryption for TLS) and, for TLS, the server name (SNI) the
// client sent. It knows nothing of HTTP beyond two reading helpers: response
// bodies (chunked, gzip, deflate, wrong lengths) are composed by the test as
// bytes, see PeerBytes below.
//
// Threads: the peer accepts on a thread of its own and runs each connection on
// its own thread with blocking I/O. All public members are callable from any
// thread. The destructor (or Stop) wakes every blocked connection, closes the
// sockets and joins every thread.
//
// Example:
//   testing_peers::ScriptedPeer peer(testing_peers::Script()
//       .ReadUntil("\r\n\r\n")
//       .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")
//       .Close());
//   ... connect to 127.0.0.1:peer.port() ...
//   peer.WaitForScriptEnd(0, std::chrono::seconds(5));
//   EXPECT_EQ(peer.Received(0), "GET / HTTP/1.1\r\n...");

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_peers {

using Millis = std::chrono::milliseconds;

// One step of a connection's script. Built through Script's members.
struct Action {
  enum Kind {
    kReadUntil,      // read until `bytes` has been received (consumed with it)
    kReadBytes,      // read exactly `count` bytes
    kReadHttpRequest,// one request head, then its Content-Length body or its
                     // chunked body (up to "\r\n0\r\n\r\n" or "0\r\n\r\n")
    kReadToEnd,      // read until the client closes
    kWrite,          // one write of `bytes`
    kWriteSplit,     // `bytes` in pieces of `count` bytes, `delay` between them
    kDelay,          // wait `delay` (woken early by Stop)
    kClose,          // graceful close: FIN (for TLS without close_notify)
    kShutdownWrite,  // half-close: FIN, the connection stays readable
    kTlsCloseNotify, // TLS only: send close_notify, then close
    kReset,          // SO_LINGER 0 and close: the client sees a reset
    kSilent,         // read and record until the client closes, write nothing
    kStall,          // neither read nor write until Stop (fills the client's
                     // send buffer once the socket buffers are full)
    kEcho,           // write back everything read, until the client closes
    kLoop,           // start the script again from its first action
  };
  Kind kind;
  std::string bytes;
  std::size_t count = 0;
  Millis delay{0};
};

// A connection's script, built fluently. When the last action is not a close,
// reset, stall or loop, the connection stays open afterwards, reading and
// recording (as Silent) until the client closes or the peer stops, so that a
// client may keep it alive. A read that meets the end of stream or an error
// ends the script there.
class Script {
 public:
  Script& ReadUntil(std::string pattern);
  Script& ReadBytes(std::size_t count);
  Script& ReadHttpRequest();
  Script& ReadToEnd();
  Script& Write(std::string bytes);
  Script& WriteSplit(std::string bytes, std::size_t piece, Millis delay);
  Script& Delay(Millis delay);
  Script& Close();
  Script& ShutdownWrite();
  Script& TlsCloseNotify();
  Script& Reset();
  Script& Silent();
  Script& Stall();
  Script& Echo();
  Script& Loop();
  // TLS peers only: do not run the handshake for this connection. The actions
  // then work on the raw TCP bytes (Stall gives a handshake that never ends,
  // ReadBytes records the client's hello as it arrived).
  Script& SkipHandshake();

  const std::vector<Action>& actions() const { return actions_; }
  bool skip_handshake() const { return skip_handshake_; }

 private:
  std::vector<Action> actions_;
  bool skip_handshake_ = false;
};

struct PeerOptions {
  // TLS when both files are set: the certificate chain (PEM, leaf first) and
  // its private key (PEM), e.g. from TestCertificates.
  std::string certificate_file;
  std::string private_key_file;
  // TCP_NODELAY on accepted sockets, so that split writes leave as pieces.
  bool no_delay = true;
};

class ScriptedPeer {
 public:
  // Listens at once; every connection runs `script` unless a queued script
  // is waiting (see QueueScript).
  explicit ScriptedPeer(Script script, PeerOptions options = PeerOptions());
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  unsigned short port() const { return port_; }
  bool tls() const;

  // Scripts for the next connections, in accept order; the default script
  // runs once the queue is empty.
  void QueueScript(Script script);
  void SetDefaultScript(Script script);

  std::size_t ConnectionCount() const;
  // Raw bytes received on connection `index` (0 = first accepted), empty for
  // an unknown index.
  std::string Received(std::size_t index) const;
  // The server name the client sent in its TLS hello; empty when none.
  std::string Sni(std::size_t index) const;
  // Whether the TLS handshake of connection `index` completed.
  bool HandshakeDone(std::size_t index) const;
  // Whether connection `index` has finished (script ended and socket closed,
  // or the client went away).
  bool Finished(std::size_t index) const;

  bool WaitForConnections(std::size_t count, Millis timeout) const;
  // Waits until connection `index` has received a byte sequence containing
  // `pattern`.
  bool WaitForReceived(std::size_t index, const std::string& pattern, Millis timeout) const;
  bool WaitForScriptEnd(std::size_t index, Millis timeout) const;

  // Stops accepting, wakes and closes every connection, joins every thread.
  void Stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is full: it never accepts and
// holds filler connections, so a further connect neither completes nor is
// refused (the kernel drops its handshake packets). For connect time-outs.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  unsigned short port() const { return port_; }
  // False when the queue could not be filled on this system.
  bool ok() const { return ok_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  unsigned short port_ = 0;
  bool ok_ = false;
};

// A free loopback port with nothing listening on it (connects are refused).
unsigned short UnusedPort();

// A loopback port that refuses every connect while the object lives: it is
// bound but never listens, so no other test can take it meanwhile (a port
// from UnusedPort may be taken again by the time a test connects).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Byte composers for HTTP test responses; they build exactly what they say.
namespace PeerBytes {
// `body` as chunks of `piece` bytes: "<hex>\r\n<data>\r\n" ... "0\r\n\r\n".
std::string Chunked(const std::string& body, std::size_t piece);
// gzip member (RFC 1952) of `data`.
std::string Gzip(const std::string& data);
// zlib stream (RFC 1950, what HTTP calls "deflate") of `data`.
std::string Deflate(const std::string& data);
// raw deflate (RFC 1951) of `data`, as some servers send for "deflate".
std::string RawDeflate(const std::string& data);
}  // namespace PeerBytes

}  // namespace testing_peers
