// The communicator core's life: its settings, the connection's I/O thread
// (started, run, torn down with a bounded join) and closing the connection.
#include "net/CommunicatorCore.h"
#include "net/CommunicatorConnection.h"

#include <Brantel/Logger.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include <boost/exception/diagnostic_information.hpp>
#include <openssl/crypto.h>

namespace Brantel {

using namespace communicator_io;

namespace {
// The default CA file is read by connections that may still be starting
// while the process's static objects end (a load in flight at exit): the
// path and its lock are made on first use and never destroyed.
std::mutex& DefaultCAFileLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::string& DefaultCAFile() {
  static std::string* const path = new std::string;
  return *path;
}
}  // namespace

CCommunicatorCore::CCommunicatorCore(bool tls) : m_bTls(tls) {}

CCommunicatorCore::~CCommunicatorCore() {
  if (m_thread && m_thread->joinable()) m_thread->detach();
}

void CCommunicatorCore::SetDefaultCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  DefaultCAFile() = path ? path : "";
}

std::string CCommunicatorCore::GetDefaultCAFile() {
  std::lock_guard<std::mutex> lock(DefaultCAFileLock());
  return DefaultCAFile();
}

void CCommunicatorCore::SetCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  m_strCAFile = path ? path : "";
}

CCommunicatorCore::ConnectionPtr CCommunicatorCore::_Current() {
  std::lock_guard<std::mutex> lock(m_mtMembers);
  return m_spConnection;
}

void CCommunicatorCore::_AwaitThreadOf(const Connection* c) {
  std::shared_ptr<ThreadExit> exit;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    for (const std::shared_ptr<ThreadExit>& candidate : {m_threadExit, m_threadLeaving}) {
      if (candidate && candidate->connection.get() == c) exit = candidate;
    }
  }
  if (exit && exit->id != std::this_thread::get_id()) WaitForExit(*exit);
}

// ---------------------------------------------------------------- I/O thread

void CCommunicatorCore::_FinalizeAsioMember() {
  CloseSocket();
  _DestroyThread();
  {
    std::lock_guard<std::mutex> lock(m_mtSendQueue);
    m_lateSent.clear();
    m_nFrontWritten = 0;
  }
  try {
    ConnectionPtr released;
    {
      std::lock_guard<std::mutex> lock(m_mtMembers);
      released.swap(m_spConnection);
    }
    // Destroyed here unless a detached thread still holds it.
    released.reset();
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "reset error, %s", e.what());
  }
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  m_sendQueue.clear();
}

bool CCommunicatorCore::_CreateThread() {
  _DestroyThread();
  std::lock_guard<std::mutex> lock(m_mtThread);
  // Connect called from inside an event of the previous connection (the HTTP
  // client's listener starting its next request in OnComplete): that thread
  // is the caller and cannot be joined. It keeps what it uses alive through
  // its own shared pointers and ends by itself once its closed connection has
  // no work left.
  if (m_thread && m_thread->joinable()) m_thread->detach();
  m_thread.reset();
  m_threadExit.reset();
  try {
    std::shared_ptr<CCommunicatorCore> self = shared_from_this();
    ConnectionPtr c = _Current();
    if (!c) return false;
    auto exit = std::make_shared<ThreadExit>();
    m_thread = std::make_unique<std::thread>([self, c, exit]() mutable {
      _RunningProc(std::move(self), std::move(c));
      std::lock_guard<std::mutex> lock(exit->mu);
      exit->done = true;
      exit->cv.notify_all();
    });
    exit->id = m_thread->get_id();
    exit->connection = c;
    m_threadExit = std::move(exit);
    return true;
  } catch (...) {
    m_thread.reset();
    _RecordCurrentSetupFailure("cannot start the connection's thread");
  }
  return false;
}

bool CCommunicatorCore::_DestroyThread() {
  // The thread is taken out under the lock and waited for without it: the
  // thread may be inside an event that closes this communicator itself (an
  // HTTP client ending a connection it does not keep), which comes here and
  // must not wait for the lock while we wait for the thread; it would be
  // left behind after the join's time-out and deliver its event later, into
  // whatever the owner has started since.
  std::unique_ptr<std::thread> thread;
  std::shared_ptr<ThreadExit> exit;
  std::shared_ptr<ThreadExit> leaving;
  {
    std::lock_guard<std::mutex> lock(m_mtThread);
    if (!m_thread) {
      leaving = m_threadLeaving;
    } else if (m_thread->get_id() == std::this_thread::get_id()) {
      return false;
    } else {
      thread = std::move(m_thread);
      exit = std::move(m_threadExit);
      m_threadLeaving = exit;
    }
  }
  if (!thread) {
    // Another caller is tearing the thread down: this one waits for it too,
    // unless it is that thread.
    if (leaving && leaving->id != std::this_thread::get_id()) WaitForExit(*leaving);
    return false;
  }
  // The thread's own connection: the owner may have started another one since.
  const ConnectionPtr c = exit ? exit->connection : _Current();
  try {
    if (c) c->io.stop();
    const bool ended = !exit || WaitForExit(*exit);
    // A thread still inside an event keeps its connection and this core alive
    // through its own shared pointers; it is left to end by itself.
    if (thread->joinable()) {
      if (ended)
        thread->join();
      else
        thread->detach();
    }
    if (c) {
      std::lock_guard<std::mutex> members(m_mtMembers);
      if (m_spConnection == c) m_spConnection.reset();
    }
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  } catch (...) {
    BRANTEL_LOG(9, "unhandled exception");
  }
  std::lock_guard<std::mutex> lock(m_mtThread);
  if (m_threadLeaving == exit) m_threadLeaving.reset();
  return true;
}

bool CCommunicatorCore::WaitForExit(ThreadExit& exit) {
  std::unique_lock<std::mutex> wait(exit.mu);
  return exit.cv.wait_for(wait, std::chrono::seconds(kJoinTimeoutSeconds), [&exit] { return exit.done; });
}

void CCommunicatorCore::_RunningProc(std::shared_ptr<CCommunicatorCore> self, ConnectionPtr c) {
  if (!self || !c) return;
  const IoThreadMark mark(self.get());
  self->_StartTimer(c.get(), COMMUNICATOR_TIMER_CONNECT);
  try {
    c->io.run();
  } catch (const boost::exception& e) {
    BRANTEL_LOG(9, "boost::exception : %s", boost::diagnostic_information(e).c_str());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
    self->_SetErrorInfo(E_UNKNOWN, boost::system::error_code(ENETDOWN, boost::system::system_category()));
  } catch (...) {
    BRANTEL_LOG(9, "exception : ......");
  }
  if (self->m_bTls) OPENSSL_thread_stop();
}

// ---------------------------------------------------------------- close

bool CCommunicatorCore::Close() {
  CloseSocket();
  return _DestroyThread();
}

void CCommunicatorCore::Shutdown() {
  m_pEventHandler.store(nullptr);
  _FinalizeAsioMember();
}

void CCommunicatorCore::CloseSocket() {
  m_bConnected.store(false);
  ConnectionPtr c = _Current();
  if (c) {
    Connection* cp = c.get();
    cp->closed.store(true);
    ++cp->timerGeneration;
    cp->transferTimerArmed.store(false);
    {
      // An exchange the owner carries on another thread waits on the socket:
      // shutting it down here ends that wait at once, whether or not the
      // I/O thread still gets to the close below before it is stopped.
      std::lock_guard<std::mutex> lock(m_mtSendQueue);
      if (cp->owned) ::shutdown(cp->socketFd, SHUT_RDWR);
    }
    _OnIoThread(cp, [this, cp] { _CloseSocketOnIoThread(cp); });
  }
  if (m_bTls) m_nLastCertError.store(0);
  _ZeroCounters();
}

void CCommunicatorCore::_CloseSocketOnIoThread(Connection* c) {
  boost::system::error_code ignored;
  c->armedKind = -1;
  if (c->timeoutTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->timeoutTimer->cancel()));
  if (c->bandwidthTimer) BRANTEL_LOG(1, "cancel : %d", static_cast<int>(c->bandwidthTimer->cancel()));
  if (c->resolver) c->resolver->cancel();
  if (c->doorbell) c->doorbell->cancel(ignored);
  if (!c->socket && !c->stream) return;
  // Under the send-queue lock: the owner's thread may be writing on the
  // socket's descriptor (SendWithLateEvent).
  std::lock_guard<std::mutex> lock(m_mtSendQueue);
  tcp::socket& s = c->Lowest();
  if (!s.is_open()) return;
  if (c->owned) {
    // The owner's thread uses the descriptor: shutting it down ends the
    // owner's wait, and the owner has it closed at the end of its exchange.
    ::shutdown(s.native_handle(), SHUT_RDWR);
    return;
  }
  // Shut down first, then close also when the shutdown failed (as it does
  // while a connect is pending: the close cancels that connect). For TLS no
  // close notification goes out: the socket is gone before the stream's own
  // shutdown would write one.
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

}  // namespace Brantel
