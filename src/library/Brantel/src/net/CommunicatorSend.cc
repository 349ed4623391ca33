// Sending: the send queue written on the I/O thread, the doorbell through
// which the owner's threads wake that thread, and writes made at once on the
// owner's thread whose events come late.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"
#include "net/TlsEngineLock.h"

#include <Brantel/Logger.h>

#include <cerrno>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <openssl/ssl.h>

namespace Brantel {

using namespace communicator_io;

// ---------------------------------------------------------------- send

bool CCommunicatorCore::Send(CStreamBuffer& buffer) {
  const int size = buffer.GetStoredSize();
  ConnectionPtr c = _Current();
  if (!m_bConnected.load() || size <= 0 || !c) {
    BRANTEL_LOG(9, "invalid parameter, conn : %d, data size : %d", m_bConnected.load() ? 1 : 0, size);
    return false;
  }
  bool idle;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    idle = m_sendQueue.empty();
    m_sendQueue.push_back(buffer);
  }
  // The write is started with the queue's lock released: the I/O thread that
  // performs it takes that lock in the write's completion, at once for a
  // small buffer.
  if (idle) _SendData(c.get());
  return true;
}

// Gets the queue's front written on the I/O thread: at once when called
// there, else by waking that thread.
void CCommunicatorCore::_SendData(Connection* c) {
  if (c->io.get_executor().running_in_this_thread()) {
    _WriteFront(c);
    return;
  }
  _WakeWriter(c);
}

// Wakes the I/O thread to write the queue's front and deliver what is due:
// through the doorbell while the connection is ready, else posted.
void CCommunicatorCore::_WakeWriter(Connection* c) {
  if (c->doorbellArmed.load()) {
    const char bell = 1;
    ssize_t n;
    do {
      n = ::write(c->doorbellWrite, &bell, 1);
    } while (n < 0 && errno == EINTR);
    // A full pipe is unread already: the I/O thread will come.
    if (n == 1 || errno == EAGAIN || errno == EWOULDBLOCK) return;
  }
  _OnIoThread(c, [this, c] {
    _DeliverLateEvents(c);
    _WriteFront(c);
  });
}

bool CCommunicatorCore::SendWithLateEvent(CStreamBuffer& buffer) {
  const int size = buffer.GetStoredSize();
  ConnectionPtr c = _Current();
  if (!c || size <= 0 || !m_bConnected.load() || !c->doorbellArmed.load() ||
      (m_bTls && !c->engineGuarded.load()) || c->io.get_executor().running_in_this_thread())
    return Send(buffer);
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    // The TLS engine busy means the I/O thread is awake: it takes the write
    // at once, without a wake-up.
    std::unique_lock<std::mutex> engine(c->engineMutex, std::defer_lock);
    if (!m_sendQueue.empty() || c->writing || c->closed.load() || !c->Lowest().is_open() ||
        (c->stream && (!FitsWithoutWaiting(c->Lowest(), size) || !engine.try_lock() ||
                       !EngineAtRest(c->stream->native_handle())))) {
      const bool idle = m_sendQueue.empty();
      m_sendQueue.push_back(buffer);
      if (!idle) return true;
    } else {
      // With the engine lock held, nothing is in flight on the I/O thread's
      // side: a TLS message it wrote (an alert, a renegotiation's) would
      // still be in the socket's queue, which is empty.
      const std::size_t written = _WriteWithoutWaiting(c.get(), buffer.GetBuffer(), static_cast<std::size_t>(size));
      m_nBytesWritten += static_cast<int>(written);
      complete = written == static_cast<std::size_t>(size);
      if (complete) {
        m_lateSent.push_back(size);
        c->lateSendStart = true;
        c->lateSendStartAt = asio::steady_timer::clock_type::now();
      } else {
        m_sendQueue.push_back(buffer);
        m_nFrontWritten = written;
      }
    }
  }
  // Written: the connection's next event brings the OnSent, unless no
  // time-out is armed to end it should nothing follow.
  if (!complete || !c->transferTimerArmed.load()) _WakeWriter(c.get());
  return true;
}

// The events of writes made on the owner's thread, and the start of their
// send time-out, before anything else the I/O thread reports. I/O thread.
// The lock is taken every time: a write on the owner's thread records its
// event under it right after the write, and what the I/O thread is about to
// report (a reply, say) may already answer that write.
void CCommunicatorCore::_DeliverLateEvents(Connection* c) {
  std::vector<int> sizes;
  bool start, receiveStart;
  asio::steady_timer::time_point at, receiveAt;
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    if (!m_lateSent.empty()) sizes.swap(m_lateSent);
    start = c->lateSendStart;
    at = c->lateSendStartAt;
    c->lateSendStart = false;
    receiveStart = c->lateReceiveStart;
    receiveAt = c->lateReceiveStartAt;
    c->lateReceiveStart = false;
  }
  if (start) _StartTimerFrom(c, COMMUNICATOR_TIMER_SEND, at);
  if (receiveStart) _StartTimerFrom(c, COMMUNICATOR_TIMER_RECEIVE, receiveAt);
  for (int size : sizes) {
    if (c->closed.load()) return;
    if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnSent(size);
  }
}

// Writes the queue, front first, unless a write is in flight. I/O thread.
// What the socket takes at once is written here, and a buffer written whole
// has its OnSent recorded at once (delivered, like the owner's late writes,
// before anything else the I/O thread reports): a reply to it cannot be
// reported before it, even when the socket's readiness was noticed before the
// write and its bytes are read after it. The rest of a buffer that the socket
// does not take at once is written asynchronously.
void CCommunicatorCore::_WriteFront(Connection* c) {
  bool recorded = false;
  for (;;) {
    if (c->closed.load() || (!c->socket && !c->stream)) break;
    const char* data;
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(m_mtSendQueue);
      if (c->writing || m_sendQueue.empty()) break;
      _GiveBackWriteInterest(c);
      data = m_sendQueue.front().GetBuffer() + m_nFrontWritten;
      size = static_cast<std::size_t>(m_sendQueue.front().GetStoredSize()) - m_nFrontWritten;
      c->writing = true;
    }
    _StartTimer(c, COMMUNICATOR_TIMER_SEND);
    const std::size_t written = _WriteAtOnce(c, data, size);
    m_nBytesWritten += static_cast<int>(written);
    {
      std::lock_guard<std::mutex> lock(m_mtSendQueue);
      if (written == size) {
        c->writing = false;
        m_lateSent.push_back(m_sendQueue.front().GetStoredSize());
        m_sendQueue.pop_front();
        m_nFrontWritten = 0;
        recorded = true;
        continue;
      }
      m_nFrontWritten += written;
    }
    data += written;
    size -= written;
    if (c->stream) {
      EngineLock engine(c->engineMutex);
      asio::async_write(*c->stream, asio::buffer(data, size),
                        GuardEngine(c->engineMutex, c->io,
                                    [this, c](bool, const boost::system::error_code& ec, std::size_t bytes) {
                                      _OnAsioSendHandler(c, ec, bytes);
                                    }));
    } else {
      asio::async_write(*c->socket, asio::buffer(data, size),
                        [this, c](const boost::system::error_code& ec, std::size_t bytes) {
                          _OnAsioSendHandler(c, ec, bytes);
                        });
    }
    break;
  }
  // The OnSent of what was written whole comes as the connection's next
  // event, not from inside the call that queued the buffer.
  if (recorded) asio::post(c->io, [this, c] { _DeliverLateEvents(c); });
}

// Writes what the socket takes of `data` at once: over TLS only when the
// encrypted records certainly fit and the engine only encrypts (the
// conditions of a write on the owner's thread), else nothing. I/O thread.
std::size_t CCommunicatorCore::_WriteAtOnce(Connection* c, const char* data, std::size_t size) {
  if (!c->stream) return _WriteWithoutWaiting(c, data, size);
  EngineLock engine(c->engineMutex);
  if (!FitsWithoutWaiting(c->Lowest(), static_cast<int>(size)) || !EngineAtRest(c->stream->native_handle()))
    return 0;
  return _WriteWithoutWaiting(c, data, size);
}

// Writes what the socket takes of `data` without waiting, and returns how
// much that was. Over TLS the caller holds the engine lock and has found that
// the records fit in the socket's buffer: a record cut short could not be
// finished later. A failure writes nothing more; the asynchronous write of
// the rest on the I/O thread then reports it.
std::size_t CCommunicatorCore::_WriteWithoutWaiting(Connection* c, const char* data, std::size_t size) {
  std::size_t written = 0;
  if (c->stream) {
    boost::system::error_code ec;
    while (written < size && !ec) written += c->stream->write_some(asio::buffer(data + written, size - written), ec);
    return written;
  }
  while (written < size) {
    const ssize_t n = ::send(c->socket->native_handle(), data + written, size - written, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void CCommunicatorCore::_WaitDoorbell(Connection* c) {
  if (c->closed.load() || !c->doorbell) return;
  c->doorbellArmed.store(true);
  c->doorbell->async_read_some(asio::buffer(c->doorbellBuffer, sizeof c->doorbellBuffer),
                               [this, c](const boost::system::error_code& ec, std::size_t) {
                                 if (IsAborted(ec) || c->closed.load()) return;
                                 if (ec) {
                                   // Not expected of a pipe: later writes are posted,
                                   // and a ring that may be lost is answered here.
                                   c->doorbellArmed.store(false);
                                   _WriteFront(c);
                                   return;
                                 }
                                 _DeliverLateEvents(c);
                                 _WriteFront(c);
                                 _WaitDoorbell(c);
                               });
}

void CCommunicatorCore::_OnAsioSendHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes) {
  if (IsAborted(ec) || !m_bConnected.load() || c->closed.load()) return;
  _DeliverLateEvents(c);
  if (ec) {
    // Would-block included: the write did not complete, so the connection
    // cannot go on.
    BRANTEL_LOG(9, "_OnAsioSendHandler failed");
    _SetErrorInfo(E_SND_FAIL, ec);
    return;
  }
  m_nBytesWritten += static_cast<int>(bytes);
  // The buffer's whole size: a part of it may have been written on the
  // owner's thread before.
  int written = static_cast<int>(bytes);
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    c->writing = false;
    if (!m_sendQueue.empty()) {
      written = m_sendQueue.front().GetStoredSize();
      m_sendQueue.pop_front();
    }
    m_nFrontWritten = 0;
  }
  _WriteFront(c);
  if (ICommunicatorEvent* handler = m_pEventHandler.load()) handler->OnSent(written);
}

}  // namespace Brantel
