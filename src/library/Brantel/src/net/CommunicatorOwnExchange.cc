// An exchange carried whole on the owner's thread, and the idle wait that
// makes it possible.
//
// After a clean exchange whose owner will carry the next one itself (the HTTP
// client's synchronous bodiless request, nobody listening), the connection's
// read is a wait for the socket to become readable, which consumes nothing:
// it tells the I/O thread of the peer's close of the idle connection as the
// pending read did. The owner's next request takes the connection over:
// it turns the socket's events off in the I/O service's reactor, so that
// the reply wakes only the owner, writes its head, reads the reply and hands
// the connection back, with the events on again. Each such exchange so costs
// the owner's own wait for the reply and no wake-up of the connection's
// thread, nor any hand-off between the two threads.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"
#include "net/TlsEngineLock.h"

#include <Brantel/Logger.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

namespace Brantel {

using namespace communicator_io;

namespace {

// ---- the reactor's watch of a socket
//
// The reactor's descriptor and the socket's registration in it are asio's
// own: they are read here through explicit template instantiations, where
// access is not checked. The events are turned back on as asio registers them
// for a connected socket (its connect added the write interest), except for
// the write interest itself: the socket is writable then, and with it the I/O
// thread would be woken at once for nothing. It is given back before the I/O
// thread starts an operation of its own (_GiveBackWriteInterest).
#if defined(BOOST_ASIO_HAS_EPOLL)
template <class Tag, typename Tag::type Member>
struct Expose {
  friend typename Tag::type Get(Tag) { return Member; }
};
struct ReactorFdTag {
  using type = int asio::detail::epoll_reactor::*;
  friend type Get(ReactorFdTag);
};
template struct Expose<ReactorFdTag, &asio::detail::epoll_reactor::epoll_fd_>;
using TcpSocketBase = asio::basic_socket<asio::ip::tcp, asio::any_io_executor>;
using TcpSocketObject =
    asio::detail::io_object_impl<asio::detail::reactive_socket_service<asio::ip::tcp>, asio::any_io_executor>;
struct SocketObjectTag {
  using type = TcpSocketObject TcpSocketBase::*;
  friend type Get(SocketObjectTag);
};
template struct Expose<SocketObjectTag, &TcpSocketBase::impl_>;

constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLET;
constexpr std::uint32_t kAllEvents = kReadEvents | EPOLLOUT;

bool ReactorPlaceOf(asio::io_context& io, asio::ip::tcp::socket& s, int& reactorFd, int& socketFd, void*& data) {
  asio::detail::epoll_reactor& reactor = asio::use_service<asio::detail::epoll_reactor>(io);
  auto& impl = (static_cast<TcpSocketBase&>(s).*Get(SocketObjectTag())).get_implementation();
  if (impl.reactor_data_ == nullptr || impl.socket_ < 0) return false;
  reactorFd = reactor.*Get(ReactorFdTag());
  socketFd = impl.socket_;
  data = impl.reactor_data_;
  return reactorFd >= 0;
}

// Events off, on for reading, or on with the write interest too.
enum class Watch { kOff, kRead, kAll };

bool SetReactorWatch(int reactorFd, int socketFd, void* data, Watch watch) {
  epoll_event ev{};
  ev.events = watch == Watch::kOff ? 0 : watch == Watch::kRead ? kReadEvents : kAllEvents;
  ev.data.ptr = data;
  return ::epoll_ctl(reactorFd, EPOLL_CTL_MOD, socketFd, &ev) == 0;
}
#else
bool ReactorPlaceOf(asio::io_context&, asio::ip::tcp::socket&, int&, int&, void*&) { return false; }
enum class Watch { kOff, kRead, kAll };
bool SetReactorWatch(int, int, void*, Watch) { return false; }
#endif

}  // namespace

// When the connection becomes ready, on the I/O thread.
void CCommunicatorCore::_TakeReactorPlace(Connection* c) {
  tcp::socket& s = c->Lowest();
  boost::system::error_code ec;
  // The synchronous operations of a TLS stream (the owner's writes and reads)
  // return would-block rather than wait inside.
  if (c->stream) s.non_blocking(true, ec);
  int reactorFd = -1, socketFd = -1;
  void* data = nullptr;
  if (ec || !ReactorPlaceOf(c->io, s, reactorFd, socketFd, data)) return;
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  c->reactorFd = reactorFd;
  c->socketFd = socketFd;
  c->reactorData = data;
}

void CCommunicatorCore::WatchIdle() {
  ConnectionPtr c = _Current();
  if (!c || !c->io.get_executor().running_in_this_thread() || !c->inReadEvent) return;
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  if (c->readMode == Connection::ReadMode::kReading) c->readMode = Connection::ReadMode::kIdle;
}

// Waits until the idle connection's socket is readable (the peer's close, or
// a reply to a request the owner wrote). Under the send-queue lock, on the
// I/O thread or on the owner's at the end of its exchange (the I/O thread
// then leaves the socket alone). The wait's start turns the reactor's watch
// of the socket on, asio's events all.
void CCommunicatorCore::_StartIdleWait(Connection* c) {
  c->readMode = Connection::ReadMode::kWaiting;
  c->writeInterestOff = false;
  c->Lowest().async_wait(tcp::socket::wait_read,
                         [this, c](const boost::system::error_code& ec) { _OnReadable(c, ec); });
}

void CCommunicatorCore::_OnReadable(Connection* c, const boost::system::error_code& ec) {
  if (IsAborted(ec) || c->closed.load()) return;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (c->readMode != Connection::ReadMode::kWaiting) return;
    // While the owner carries an exchange, what arrives is its own; it
    // starts the wait again at its end.
    c->readMode = c->owned ? Connection::ReadMode::kIdle : Connection::ReadMode::kReading;
    if (c->owned) return;
  }
  _DeliverLateEvents(c);
  if (c->closed.load()) return;
  _ReceiveData(c);
}

// Under the send-queue lock, on the I/O thread, before it starts an
// operation on the socket.
void CCommunicatorCore::_GiveBackWriteInterest(Connection* c) {
  if (!c->writeInterestOff) return;
  c->writeInterestOff = false;
  SetReactorWatch(c->reactorFd, c->socketFd, c->reactorData, Watch::kAll);
}

int CCommunicatorCore::BeginOwnExchange(const char* head, int size) {
  ConnectionPtr c = _Current();
  if (!c || size <= 0 || !m_bConnected.load() || c->io.get_executor().running_in_this_thread()) return 0;
  if (m_bTls && !c->engineGuarded.load()) return 0;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (c->reactorFd < 0 || c->owned || c->readMode == Connection::ReadMode::kReading || c->closed.load() ||
        !m_bConnected.load() || !m_sendQueue.empty() || c->writing || !m_lateSent.empty() || c->lateSendStart ||
        !c->Lowest().is_open())
      return 0;
    if (c->stream) {
      // The engine at rest, nothing received left in it, and the head small
      // enough to go into the socket's buffer at once.
      std::unique_lock<std::mutex> engine(c->engineMutex, std::try_to_lock);
      SSL* ssl = c->stream->native_handle();
      if (!engine.owns_lock() || !EngineAtRest(ssl) || EngineHoldsInput(ssl) || !FitsWithoutWaiting(c->Lowest(), size))
        return 0;
    }
    if (!SetReactorWatch(c->reactorFd, c->socketFd, c->reactorData, Watch::kOff)) return 0;
    c->owned = true;
  }
  m_spOwnConnection = c;
  boost::system::error_code ec;
  int written = 0;
  if (c->stream) {
    EngineLock engine(c->engineMutex);
    while (written < size && !ec)
      written += static_cast<int>(
          c->stream->write_some(asio::buffer(head + written, static_cast<std::size_t>(size - written)), ec));
  } else {
    while (written < size && !ec) {
      const ssize_t n = ::send(c->socketFd, head + written, static_cast<std::size_t>(size - written), kSendFlags);
      if (n > 0) {
        written += static_cast<int>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket's buffer is full: wait for room, at most the send
        // time-out.
        pollfd p{c->socketFd, POLLOUT, 0};
        const int r = ::poll(&p, 1, m_nTimeout.load() * 1000);
        if (r == 0) return _OwnFailure(c.get(), E_SND_TIMEOUT, boost::system::error_code());
        if (r < 0 && errno != EINTR) ec = boost::system::error_code(errno, boost::system::system_category());
      } else {
        ec = boost::system::error_code(n < 0 ? errno : EPIPE, boost::system::system_category());
      }
    }
  }
  m_nBytesWritten += written;
  if (ec || written < size) {
    if (!c->closed.load()) BRANTEL_LOG(9, "_OnAsioSendHandler failed");
    return _OwnFailure(c.get(), E_SND_FAIL, ec);
  }
  return 1;
}

int CCommunicatorCore::_OwnFailure(Connection* c, int code, const boost::system::error_code& ec) {
  // A close by the owner reports nothing.
  if (c->closed.load()) return -2;
  _RecordFailure(code, ec);
  return -1;
}

int CCommunicatorCore::ReceiveOwn(int milliseconds, const char*& data) {
  Connection* c = m_spOwnConnection.get();
  if (c == nullptr) return -2;
  for (;;) {
    if (c->closed.load()) return -2;
    if (!m_bConnected.load()) return -1;
    boost::system::error_code ec;
    std::size_t bytes = 0;
    bool wouldBlock = false;
    if (c->stream) {
      EngineLock engine(c->engineMutex);
      bytes = c->stream->read_some(asio::buffer(c->receiveBuffer, kReceiveBufferSize), ec);
      wouldBlock = ec == asio::error::would_block;
    } else {
      const ssize_t n = ::recv(c->socketFd, c->receiveBuffer, kReceiveBufferSize, MSG_DONTWAIT);
      if (n > 0) {
        bytes = static_cast<std::size_t>(n);
      } else if (n == 0) {
        ec = asio::error::eof;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wouldBlock = true;
      } else {
        ec = boost::system::error_code(errno, boost::system::system_category());
      }
    }
    if (!ec && bytes > 0) {
      m_nBytesRead += static_cast<int>(bytes);
      data = c->receiveBuffer;
      return static_cast<int>(bytes);
    }
    if (wouldBlock) {
      // A close from another thread shuts the socket down, which ends this
      // wait too.
      pollfd p{c->socketFd, POLLIN, 0};
      if (::poll(&p, 1, milliseconds) == 0) return 0;
      continue;  // readable, or interrupted
    }
    if (c->closed.load()) return -2;
    if (!ec) ec = asio::error::eof;
    if (m_bTls)
      BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
    else
      BRANTEL_LOG(9, "_OnAsioRecvHandler failed, ec.value() : %08X, %d", static_cast<unsigned>(ec.value()), ec.value());
    return _OwnFailure(c, _IsKickout(ec) ? E_KICKOUT : E_RCV_FAIL, ec);
  }
}

void CCommunicatorCore::EndOwnExchange() {
  const ConnectionPtr c = std::move(m_spOwnConnection);
  if (!c) return;
  bool closed;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    c->owned = false;
    closed = c->closed.load();
    if (!closed && m_bConnected.load()) {
      // The idle time-out counts from here, as from the end of a read.
      c->lateReceiveStart = true;
      c->lateReceiveStartAt = asio::steady_timer::clock_type::now();
      if (c->readMode == Connection::ReadMode::kWaiting)
        c->writeInterestOff = SetReactorWatch(c->reactorFd, c->socketFd, c->reactorData, Watch::kRead);
      else
        _StartIdleWait(c.get());
    }
  }
  // A close asked for meanwhile only shut the socket down (which ended the
  // owner's wait): its descriptor is closed now.
  if (closed) {
    Connection* cp = c.get();
    _OnIoThread(cp, [this, cp] { _CloseSocketOnIoThread(cp); });
  }
}

}  // namespace Brantel
