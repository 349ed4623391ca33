#pragma once
// Everything of one connection of a CCommunicatorCore, and what the core's
// parts share to run work on the connection's I/O thread.

#include "net/CommunicatorCore.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ssl.h>

namespace Brantel {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// Everything of one connection. Created by Connect, shared by the core and the
// connection's I/O thread; handlers refer to it by raw pointer because they
// only ever run inside that thread's run(), which holds a shared pointer.
struct CCommunicatorCore::Connection {
  asio::io_context io;  // first member: destroyed last
  std::string host;
  unsigned short port = 0;
  // Shared with every connection of the same TLS configuration.
  std::shared_ptr<ssl::context> tlsContext;
  // The TLS engine (the stream's SSL object and its buffers) is used by the
  // I/O thread and, for a write made on the owner's thread, by that thread:
  // every use holds this lock. The I/O thread holds it while it starts a TLS
  // operation and while asio runs the operation's steps (through the
  // executor bound to the operation's handler, see GuardEngine); the
  // operation's result is then handled, and events delivered, without it.
  std::mutex engineMutex;
  // Whether the steps of TLS operations were seen to run under engineMutex
  // (checked at the handshake): only then does the owner's thread write.
  std::atomic<bool> engineGuarded{false};
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<ssl::stream<tcp::socket>> stream;
  std::unique_ptr<tcp::resolver> resolver;
  std::unique_ptr<asio::steady_timer> timeoutTimer;
  std::unique_ptr<asio::steady_timer> bandwidthTimer;
  tcp::endpoint endpoint;
  // Bumped whenever the time-out timer is restarted or cancelled: an expiry
  // already queued when that happened no longer counts.
  std::atomic<unsigned> timerGeneration{0};
  // The time-out in force, I/O thread only: its kind (-1 when none), the
  // generation it was armed under, and its deadline. A send or receive start
  // does not re-arm the timer when the wait pending is a send or receive wait
  // that expires no later than the new deadline (the usual case, as every
  // start adds the same time-out): only the kind and the deadline move, and
  // the wait, when it expires before the deadline, waits again for the rest.
  // So each request and each read costs no timer system call and no
  // cancelled-wait callback, and the time-out still fires when nothing has
  // started for the set time, with the kind of the most recent start.
  int armedKind = -1;
  unsigned armedGeneration = 0;
  asio::steady_timer::time_point deadline;
  // Set by CloseSocket: nothing of this connection reports anything again.
  std::atomic<bool> closed{false};
  // Under the core's send-queue lock: a write of the queue's front is in
  // flight on the I/O thread; and a write made on the owner's thread whose
  // send time-out has yet to be started on the I/O thread, with its start.
  bool writing = false;
  bool lateSendStart = false;
  asio::steady_timer::time_point lateSendStartAt;
  // Whether a send or receive time-out is armed, readable on any thread: a
  // write made on the owner's thread relies on it to end the connection should
  // nothing follow, and rings the I/O thread when there is none.
  std::atomic<bool> transferTimerArmed{false};
  // The doorbell through which the owner's threads start a write on a ready
  // connection: a pipe whose read end the I/O thread waits on. Writing a byte
  // into it wakes the I/O thread without the I/O service's lock, which a post
  // would hold while it interrupts the I/O thread, so that the woken thread
  // would first block on that lock. Both ends stay open until the connection
  // is destroyed, so a ring from a thread that holds the connection never
  // reaches another file; a close only cancels the wait.
  int doorbellWrite = -1;
  std::unique_ptr<asio::posix::stream_descriptor> doorbell;
  std::atomic<bool> doorbellArmed{false};
  // Who reads the connection, under the core's send-queue lock: the I/O
  // thread (a read pending, or its event being handled); nobody yet (the
  // owner's WatchIdle handed the idle connection over, its wait not started);
  // or a wait for the socket to become readable, pending. `owned`: the
  // owner's thread carries an exchange (BeginOwnExchange to EndOwnExchange);
  // the I/O thread then leaves the socket alone, and the reactor's watch of it
  // is off.
  enum class ReadMode { kReading, kIdle, kWaiting };
  ReadMode readMode = ReadMode::kReading;
  bool owned = false;
  // A receive time-out start made on the owner's thread (the end of its own
  // exchange), applied as the send starts above are.
  bool lateReceiveStart = false;
  asio::steady_timer::time_point lateReceiveStartAt;
  // The reactor watches the socket without the write interest that asio
  // believes registered (see CommunicatorOwnExchange.cc).
  bool writeInterestOff = false;
  // I/O thread only: inside the owner's OnReceived.
  bool inReadEvent = false;
  // The socket's place in the I/O service's reactor, taken when the
  // connection became ready (reactorFd -1 where the watch cannot be turned
  // off), under the send-queue lock.
  int reactorFd = -1;
  int socketFd = -1;
  void* reactorData = nullptr;
  char doorbellBuffer[64];
  char receiveBuffer[kReceiveBufferSize];

  ~Connection() {
    if (doorbellWrite >= 0) ::close(doorbellWrite);
  }
  tcp::socket& Lowest() { return stream ? stream->next_layer() : *socket; }
};

namespace communicator_io {

inline bool IsAborted(const boost::system::error_code& ec) { return ec == asio::error::operation_aborted; }

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

// Whether a TLS write only encrypts: the handshake is over and no
// renegotiation is under way (a write could then want to read).
inline bool EngineAtRest(SSL* ssl) { return SSL_is_init_finished(ssl) && !SSL_renegotiate_pending(ssl); }

// Whether `size` bytes of plain text, encrypted, certainly go into the
// socket's buffer at once: nothing written earlier is still unsent or
// unacknowledged, and the text is small against the buffer. Without a way to
// know, no.
inline bool FitsWithoutWaiting(asio::ip::tcp::socket& s, int size) {
#ifdef SIOCOUTQ
  constexpr int kMostBytes = 4096;
  int queued = 0;
  return size <= kMostBytes && ::ioctl(s.native_handle(), SIOCOUTQ, &queued) == 0 && queued == 0;
#else
  (void)s;
  (void)size;
  return false;
#endif
}

// Whether the TLS engine holds bytes not yet handed out: decrypted text, or
// received bytes still to decrypt. Under the engine lock.
inline bool EngineHoldsInput(SSL* ssl) { return SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0; }

// The communicator whose I/O loop the running thread runs, if any: its
// events, and what they call back, run there.
inline thread_local const CCommunicatorCore* t_ioCore = nullptr;

class IoThreadMark {
 public:
  explicit IoThreadMark(const CCommunicatorCore* core) : previous_(t_ioCore) { t_ioCore = core; }
  ~IoThreadMark() { t_ioCore = previous_; }
  IoThreadMark(const IoThreadMark&) = delete;
  IoThreadMark& operator=(const IoThreadMark&) = delete;

 private:
  const CCommunicatorCore* previous_;
};

}  // namespace communicator_io

template <class F>
void CCommunicatorCore::_OnIoThread(Connection* c, F f) {
  if (c->io.get_executor().running_in_this_thread()) {
    f();
  } else if (!c->io.stopped()) {
    asio::post(c->io, f);
  } else {
    // A stopped service starts no more work, but its thread may still be in
    // its last handler while another caller tears it down: the work is done
    // here once that thread has left. Two owners' threads may both get here
    // (one closing after a failure while another tears the client down):
    // the lock lets the work of one run at a time, as on the I/O thread.
    _AwaitThreadOf(c);
    std::lock_guard<std::recursive_mutex> lock(m_mtStoppedIo);
    f();
  }
}

}  // namespace Brantel
