#pragma once
// The plain-TCP communicator: the ICommunicator contract (Communicator.h) over
// Boost.Asio, with one I/O thread per live connection.
//
// Ownership: the caller owns the object (usually through
// CCommunicatorFactory). The per-connection state (I/O service, socket,
// timers, receive buffer) is shared with the I/O thread, so a thread that
// outlives the 10-second join of Close never touches released memory.
// Threading: public operations from any thread; events on the I/O thread.
// Never destroy it on its own I/O thread or from inside one of its events.

#include <Brantel/Communicator.h>
#include <Brantel/Export.h>

#include <memory>

namespace Brantel {

class CCommunicatorCore;

class BRANTEL_API CAsioCommunicator : public ICommunicator {
 public:
  CAsioCommunicator();
  ~CAsioCommunicator() override;
  CAsioCommunicator(const CAsioCommunicator&) = delete;
  CAsioCommunicator& operator=(const CAsioCommunicator&) = delete;

  bool Connect(const char* host, unsigned short port) override;
  bool Close() override;
  bool IsConnected() override;
  bool Send(CStreamBuffer& buffer) override;
  void SetTimeout(int seconds) override;
  ERROR_INFO& GetErrorInfo() override;
  void SetErrorInfo(ERROR_INFO& info) override;
  void CloseSocket() override;
  void SetCommunicatorEventHandler(ICommunicatorEvent* handler) override;
  void CancelTimeoutTimer() override;
  void StartTimeoutTimer(int kind) override;
  COMMUNICATOR_TYPE GetCommunicatorType() override;
  bool GetBandwidthInfo(int& upload, int& download) override;
  void EnableBandwidthCheck(bool on) override;
  void _CancelBandwidthTimer() override;
  void _StartBandwidthTimeoutTimer() override;
  ERROR_INFO CopyErrorInfo() override;
  void SetErrorCode(int code) override;

  // As Send, for an owner that sends nothing in answer to this buffer's
  // OnSent (the HTTP client for a synchronous request without a body or a
  // listener). Called on another thread than the connection's while nothing
  // is being written on a ready connection, it writes at once on the calling
  // thread, and the buffer's OnSent comes with the connection's next event,
  // just before it, instead of waking the connection's thread for it; when
  // the owner closes the connection first, it does not come.
  bool SendWithLateEvent(CStreamBuffer& buffer);

  // The engine behind this communicator, for the library's HTTP client,
  // which carries some exchanges on its own thread through it.
  CCommunicatorCore* _GetCore() { return m_spCore.get(); }

  // Test hook: the connect time-out in seconds (25 unless set); applies from
  // the next Connect.
  void _SetConnectTimeout(int seconds);

 private:
  std::shared_ptr<CCommunicatorCore> m_spCore;
};

}  // namespace Brantel
