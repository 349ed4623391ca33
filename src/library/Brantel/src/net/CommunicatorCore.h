#pragma once
// The engine behind CAsioCommunicator and CSSLCommunicator: one class for both
// kinds, since TLS differs from plain TCP only in the stream, its context, the
// handshake and a few log texts.
//
// Ownership: the communicator object holds the core in a shared pointer; each
// I/O thread holds the core and its own connection (I/O service, socket or TLS
// stream, resolver, timers, receive buffer) in shared pointers too, so a thread
// that outlives the join of _DestroyThread only touches memory it keeps alive.
// Every socket, stream and timer operation runs on the connection's I/O thread;
// operations called on other threads are posted to it, or, for a write, rung
// through the connection's doorbell. The exceptions are SendWithLateEvent,
// which writes on the owner's thread under the send-queue lock (and, for TLS,
// the engine lock) while the connection is at rest, and an exchange that the
// owner carries on its own thread (BeginOwnExchange to EndOwnExchange), during
// which the I/O thread leaves the socket to the owner.

#include <Brantel/Communicator.h>
#include <Brantel/StreamBuffer.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <condition_variable>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace Brantel {

class CCommunicatorCore : public std::enable_shared_from_this<CCommunicatorCore> {
 public:
  static constexpr int kReceiveBufferSize = 32768;
  static constexpr int kSocketBufferSize = 16384;
  static constexpr int kConnectTimeoutSeconds = 25;
  static constexpr int kJoinTimeoutSeconds = 10;

  explicit CCommunicatorCore(bool tls);
  ~CCommunicatorCore();

  bool Connect(const char* host, unsigned short port);
  bool Close();
  bool IsConnected() const { return m_bConnected.load(); }
  bool Send(CStreamBuffer& buffer);
  // As Send, for an owner that sends nothing in answer to this buffer's
  // OnSent. On a ready connection, called on another thread than the
  // connection's while nothing is being written (for TLS also: the engine at
  // rest, the socket's queue empty, the buffer small), it writes at once on
  // the calling thread, and the OnSent comes with the connection's next event,
  // before it, rather than waking the connection's thread for it; a close by
  // the owner drops it.
  bool SendWithLateEvent(CStreamBuffer& buffer);

  // An exchange carried whole on the owner's thread: the HTTP client's
  // synchronous bodiless request on a kept-alive connection, nobody listening.
  // A connection whose last exchange ended cleanly only watches for the peer's
  // close (WatchIdle); BeginOwnExchange takes the connection over from that
  // watch, which the I/O thread then no longer hears of (the socket's events
  // are turned off in the I/O service's reactor), and writes `head`; the
  // owner reads the reply with ReceiveOwn and hands the connection back with
  // EndOwnExchange. No event of the communicator comes meanwhile: the owner
  // reports the send and the reply to itself. Each exchange so costs no
  // wake-up of the connection's thread and no hand-off between the threads.
  // BeginOwnExchange returns 1 when the head was written; 0, with nothing
  // written, when the connection is not so at rest or where the reactor's
  // watch cannot be turned off; -1 when it took over but the write failed
  // (ReceiveOwn then tells how the connection ended).
  int BeginOwnExchange(const char* head, int size);
  // A piece of the reply: its size (1 to kReceiveBufferSize), `data` pointing
  // at it until the next call; 0 when nothing came within `milliseconds`; -1
  // when the connection ended (recorded as the I/O thread records it, and
  // IsConnected is false); -2 when the owner closed it (nothing recorded).
  int ReceiveOwn(int milliseconds, const char*& data);
  void EndOwnExchange();
  // Called by the owner from inside OnReceived on the I/O thread, when the
  // exchange has ended cleanly and the connection is kept for the owner's
  // next synchronous request: the connection's next read waits until the
  // socket is readable first, so that the owner may take it over until then.
  void WatchIdle();
  void SetTimeout(int seconds) { m_nTimeout.store(seconds); }
  // The record is written on the I/O thread while the owner reads it on its
  // own: every access takes m_mtError. GetErrorInfo hands out a copy kept for
  // the callers of one side (the I/O thread, inside events, or the owner's
  // threads), refreshed by each call; CopyErrorInfo returns one by value.
  ERROR_INFO& GetErrorInfo();
  ERROR_INFO CopyErrorInfo();
  void SetErrorInfo(const ERROR_INFO& info);
  // Sets the error code alone, leaving the other fields as recorded.
  void SetErrorCode(int code);
  void CloseSocket();
  void SetCommunicatorEventHandler(ICommunicatorEvent* handler) { m_pEventHandler.store(handler); }
  void CancelTimeoutTimer();
  void StartTimeoutTimer(int kind);
  bool GetBandwidthInfo(int& upload, int& download);
  void EnableBandwidthCheck(bool on) { m_bBandwidthCheck.store(on); }
  void CancelBandwidthTimer();
  void StartBandwidthTimer();

  void SetVerifyPeer(bool verify) { m_bVerifyPeer.store(verify); }
  void SetCAFile(const char* path);
  void SetConnectTimeout(int seconds) { m_nConnectTimeout.store(seconds); }
  // Called by the owner's destructor: no event reaches the owner afterwards,
  // and everything of the connection is released.
  void Shutdown();

  static void SetDefaultCAFile(const char* path);
  static std::string GetDefaultCAFile();

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  using tcp = boost::asio::ip::tcp;

  bool _InitializeAsioMember(const std::string& host, unsigned short port);
  void _FinalizeAsioMember();
  bool _CreateThread();
  bool _DestroyThread();
  static void _RunningProc(std::shared_ptr<CCommunicatorCore> self, ConnectionPtr c);

  ConnectionPtr _Current();
  // Runs f on c's I/O thread: at once when called there, else posted.
  template <class F>
  void _OnIoThread(Connection* c, F f);
  // Waits, bounded, until the thread that runs `c` (if any) has left.
  void _AwaitThreadOf(const Connection* c);

  void _SendData(Connection* c);
  void _WakeWriter(Connection* c);
  void _WriteFront(Connection* c);
  std::size_t _WriteAtOnce(Connection* c, const char* data, std::size_t size);
  static std::size_t _WriteWithoutWaiting(Connection* c, const char* data, std::size_t size);
  void _DeliverLateEvents(Connection* c);
  void _WaitDoorbell(Connection* c);
  void _ReceiveData(Connection* c);
  void _TakeReactorPlace(Connection* c);
  void _OnReadable(Connection* c, const boost::system::error_code& ec);
  void _StartIdleWait(Connection* c);
  void _GiveBackWriteInterest(Connection* c);
  void _RecordFailure(int code, const boost::system::error_code& ec);
  int _OwnFailure(Connection* c, int code, const boost::system::error_code& ec);
  void _CloseSocketOnIoThread(Connection* c);
  void _StartTimer(Connection* c, int kind);
  void _StartTimerFrom(Connection* c, int kind, std::chrono::steady_clock::time_point start);
  void _WaitTimer(Connection* c, unsigned generation);
  void _StartBandwidthTimer(Connection* c);

  void _OnAsioResolveHandler(Connection* c, const boost::system::error_code& ec,
                             const tcp::resolver::results_type& results);
  void _OnAsioConnectHandler(Connection* c, const boost::system::error_code& ec);
  void _OnAsioHandshake(Connection* c, const boost::system::error_code& ec);
  bool _OnVerifyCertificate(bool preverified, boost::asio::ssl::verify_context& ctx);
  void _OnAsioSendHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes);
  void _OnAsioRecvHandler(Connection* c, const boost::system::error_code& ec, std::size_t bytes);
  void _OnAsioTimerHandler(Connection* c, unsigned generation, const boost::system::error_code& ec);
  void _OnAsioBandwidthTimerHandler(Connection* c, const boost::system::error_code& ec);
  void _OnConnectionReady(Connection* c);
  void _SetErrorInfo(int code, const boost::system::error_code& ec);
  void _RecordSetupFailure(int native, const std::string& reason);
  void _RecordCurrentSetupFailure(const char* what);
  bool _IsKickout(const boost::system::error_code& ec) const;
  void _ZeroCounters();

  const bool m_bTls;
  std::atomic<int> m_nBytesWritten{0}, m_nBytesWrittenPrev{0}, m_nUploadRate{0};
  std::atomic<int> m_nBytesRead{0}, m_nBytesReadPrev{0}, m_nDownloadRate{0};
  std::atomic<int> m_nTick{0};
  std::atomic<bool> m_bBandwidthCheck{false};
  std::atomic<bool> m_bConnected{false};
  std::atomic<int> m_nTimeout{25};
  std::atomic<int> m_nConnectTimeout{kConnectTimeoutSeconds};
  std::atomic<bool> m_bVerifyPeer{true};
  std::atomic<int> m_nLastCertError{0};
  std::atomic<ICommunicatorEvent*> m_pEventHandler{nullptr};

  std::deque<CStreamBuffer> m_sendQueue;
  // Under m_mtSendQueue: the bytes of the queue's front already written on
  // the owner's thread, and the sizes of buffers written there whose OnSent is
  // still to come.
  std::size_t m_nFrontWritten = 0;
  std::vector<int> m_lateSent;
  // The connection whose exchange the owner carries (BeginOwnExchange to
  // EndOwnExchange), held alive meanwhile; owner's thread only.
  ConnectionPtr m_spOwnConnection;
  std::mutex m_mtSendQueue;  // the send queue, the late events, closing the socket
  std::mutex m_mtThread;     // starting and tearing down the thread
  // Work meant for the I/O thread, done on an owner's thread after that
  // thread has stopped (recursive: such work may ask for more).
  std::recursive_mutex m_mtStoppedIo;
  std::mutex m_mtMembers;    // m_spConnection, m_strCAFile
  std::mutex m_mtError;      // m_errorInfo

  // Signalled by the I/O thread when it has left its loop and dropped its
  // shared pointers, so that the join can be bounded.
  struct ThreadExit {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread::id id;       // set under m_mtThread once the thread runs
    ConnectionPtr connection;  // the one the thread runs
  };
  // Waits, bounded by kJoinTimeoutSeconds, until the thread has left; false
  // when it has not.
  static bool WaitForExit(ThreadExit& exit);

  ConnectionPtr m_spConnection;
  std::unique_ptr<std::thread> m_thread;
  std::shared_ptr<ThreadExit> m_threadExit;
  std::shared_ptr<ThreadExit> m_threadLeaving;  // of a thread being torn down
  std::string m_strCAFile;
  ERROR_INFO m_errorInfo;
  // What GetErrorInfo returned last: to calls made on an I/O thread of this
  // communicator (from inside its events), and to calls made anywhere else.
  // Each is written only by the calls of its own side.
  ERROR_INFO m_ioErrorView;
  ERROR_INFO m_errorView;
};

}  // namespace Brantel
