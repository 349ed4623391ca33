#pragma once
// The communicator contract: one TCP connection, plain or TLS, running its own
// I/O thread, and the events it reports to its owner (the HTTP client).
//
// Events of one connection, after a Connect that returned true, all on the
// connection's I/O thread and with no communicator lock held:
//   1. exactly one of OnConnected, or OnClose(false) with E_DNS_FAIL,
//      E_CONN_FAIL, E_CONN_TIMEOUT or E_UNKNOWN recorded;
//   2. after OnConnected, OnReceived per read and OnSent per completed buffer;
//   3. one OnClose(false) when the connection ends (E_KICKOUT, E_RCV_FAIL,
//      E_SND_FAIL, E_SND_TIMEOUT, E_RCV_TIMEOUT or E_UNKNOWN recorded); no
//      OnReceived or OnSent after it;
//   4. Close, CloseSocket and destruction report nothing;
//   5. when the owner does not close after a failure, the still running
//      time-out timer may report a second OnClose(false) when it expires.
// A handler may call Send, SetErrorInfo, CloseSocket or Close from inside an
// event. A communicator is never destroyed on its own I/O thread.

#include <Brantel/ErrorInfo.h>
#include <Brantel/Export.h>

namespace Brantel {

class CStreamBuffer;

enum COMMUNICATOR_TYPE {
  COMMUNICATOR_TYPE_TCP = 1,
  COMMUNICATOR_TYPE_SSL = 2,
};

// Time-out timer kinds of StartTimeoutTimer.
enum {
  COMMUNICATOR_TIMER_CONNECT = 0,
  COMMUNICATOR_TIMER_SEND = 1,
  COMMUNICATOR_TIMER_RECEIVE = 2,
};

// Receiver of a communicator's events; implemented by the HTTP client. Not
// owned by the communicator.
class BRANTEL_API ICommunicatorEvent {
 public:
  virtual ~ICommunicatorEvent() {}
  // The connection is ready for Send (for TLS: after the handshake). host is
  // the text given to Connect, port the port of the address connected to.
  virtual void OnConnected(const char* host, unsigned short port) = 0;
  // One queued buffer was written completely; size is its size. One call per
  // buffer, in queue order.
  virtual void OnSent(int size) = 0;
  // Bytes arrived: 1 to 32768 of them, valid only during the call.
  virtual void OnReceived(const char* data, int size) = 0;
  // The connection failed or the peer ended it. The error is already recorded
  // (GetErrorInfo) and IsConnected is already false. Always false.
  virtual void OnClose(bool closedByOwner) = 0;
};

// One connection. The owner calls it from any thread.
class BRANTEL_API ICommunicator {
 public:
  virtual ~ICommunicator() {}

  // Starts an asynchronous connection and returns at once; true means the
  // outcome will arrive as an event. False, with no event, for a null host,
  // when already connected ("already connected"), or when the members or the
  // I/O thread cannot be set up; in the last two cases E_CONN_FAIL is recorded
  // (GetErrorInfo) with the system error and the reason. Never throws.
  virtual bool Connect(const char* host, unsigned short port) = 0;
  // CloseSocket, then stops the I/O loop and waits up to 10 s for the thread.
  // True when a thread was torn down; false when there was none or when called
  // on the I/O thread itself (then only the socket is closed).
  virtual bool Close() = 0;
  // True from the TCP connection (for TLS already during the handshake) until
  // CloseSocket, Close or a failure.
  virtual bool IsConnected() = 0;
  // Queues a copy of the buffer (sharing its bytes: leave them unchanged until
  // the matching OnSent). False ("invalid parameter, conn : %d, data size : %d")
  // when not connected or the buffer is empty.
  virtual bool Send(CStreamBuffer& buffer) = 0;
  // Send and receive time-out in seconds (default 25); applies at the next
  // start of the time-out timer.
  virtual void SetTimeout(int seconds) = 0;
  // The communicator's own record: the last failure, until the next failure or
  // SetErrorInfo. Written on the I/O thread; the reference is to a copy taken
  // by this call, which the next call from the same side (the I/O thread
  // inside an event, or the owner) refreshes and no other thread writes.
  // From several owner threads at once, use CopyErrorInfo.
  virtual ERROR_INFO& GetErrorInfo() = 0;
  // Copies all four fields into the record.
  virtual void SetErrorInfo(ERROR_INFO& info) = 0;
  // Marks the connection closed, cancels the timers, shuts down and closes the
  // socket, zeroes the bandwidth figures. Reports nothing.
  virtual void CloseSocket() = 0;
  // The receiver of the events, not owned; null means no events. Set it before
  // Connect.
  virtual void SetCommunicatorEventHandler(ICommunicatorEvent* handler) = 0;
  // Cancels the one time-out timer.
  virtual void CancelTimeoutTimer() = 0;
  // Restarts the time-out timer for kind 0 (connect, 25 s), 1 (send) or 2
  // (receive). The communicator calls both timer operations itself.
  virtual void StartTimeoutTimer(int kind) = 0;
  virtual COMMUNICATOR_TYPE GetCommunicatorType() = 0;
  // The last measured upload and download rates in kilobits (1024 bits) per
  // second; true when either is non-zero.
  virtual bool GetBandwidthInfo(int& upload, int& download) = 0;
  // Turns the rate measurement on or off (default off); set before Connect.
  virtual void EnableBandwidthCheck(bool on) = 0;
  // Cancels the 1-second measurement timer.
  virtual void _CancelBandwidthTimer() = 0;
  // Arms the measurement timer for one second when the measurement is on.
  virtual void _StartBandwidthTimeoutTimer() = 0;
  // A copy of the record, taken under the lock that guards it against the
  // I/O thread: callable from any thread.
  virtual ERROR_INFO CopyErrorInfo() { return GetErrorInfo(); }
  // Sets the record's error code alone, under the same lock; the other
  // fields stay as recorded.
  virtual void SetErrorCode(int code) {
    ERROR_INFO info = CopyErrorInfo();
    info.nErrorCode = code;
    SetErrorInfo(info);
  }
};

class BRANTEL_API CCommunicatorFactory {
 public:
  CCommunicatorFactory() {}
  ~CCommunicatorFactory() {}
  // 1 gives a new CAsioCommunicator, 2 a new CSSLCommunicator, anything else
  // null; while a maker is set (SetMaker), whatever the maker gives. The
  // caller owns the object.
  static ICommunicator* CreateCommunicator(COMMUNICATOR_TYPE type);

  // Makes the communicators in place of the library's own: the seam through
  // which tests and fuzz targets put a connection of their own under the HTTP
  // client. Null puts the library's own back. Set it while no communicator
  // is being made; callable from any thread.
  using Maker = ICommunicator* (*)(COMMUNICATOR_TYPE type);
  static void SetMaker(Maker maker);
};

}  // namespace Brantel
