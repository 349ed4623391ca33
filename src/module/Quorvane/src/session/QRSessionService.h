#pragma once
// The QR-code login session: one long-polling HTTPS GET to the
// authentication host ("/Q", the access token as "X-Kavo-Access") that the
// gateway answers once another device has scanned the code shown by the
// application. A JSON answer with the login verifier reaches the listeners as
// the verifier dataset; a 410 answer asks for the next poll, which is sent at
// once and whose answer is held back three seconds before it is delivered; a
// failed name resolution or connection is tried again twice in the same way,
// and the third one in a row ends the poll with OnQRSessionClosed(500).
//
// Threading:
//   - login, logout, the listener operations and the destructor: the host's
//     main thread.
//   - OnComplete: the HTTP connection's thread. It holds the delivery back
//     there (up to kMaxTime seconds, one second at a time, woken at once when
//     the session stops) and posts it through the safe invoker.
//   - OnSafeProc, and every listener call: the main thread.
// What the two threads share: the stopped flag, the delay and the poll
// generation (atomics); the reply's status and error code and the response
// text, written on the connection thread before the delivery is posted and
// read on the main thread after it arrives; the count of connection threads
// inside OnComplete (under its lock).
//
// Ending a poll (logout, a new login, destruction) stops the session, closes
// the HTTP client and waits until the connection thread has left OnComplete;
// a delivery of the ended poll that is still queued is recognised by its
// generation and dropped. Deliveries carry only that number, never memory, so
// one that never arrives (the invoker deleted first) leaves nothing behind.
// A listener may end the poll (logout, a new login) or finalize the module
// from inside a notification; the ended poll notifies nothing more.
//
// Ownership: a process-wide singleton, deleted by the module's Finalize;
// listeners are not owned; the safe invoker is the service's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <Brantel/HttpClient.h>
#include <CoreService.h>
#include <Quorvane/IQRSessionService.h>
#include <Singleton.h>

#include "session/SessionEventNotificator.h"

namespace kavo {
namespace thrift {

class CQRSessionService : public IQRSessionService,
                          public CSingletonT<CQRSessionService>,
                          public Brantel::IHttpClientEvent,
                          public ISafeInvokerEvent {
 public:
  // The longest a delivery is held back, in seconds.
  static constexpr int kMaxTime = 50;
  // The long poll's time-out, in seconds.
  static constexpr int kPollTimeoutSeconds = 300;
  // How long the delivery of a repeated poll is held back, in seconds.
  static constexpr int kRepeatDelaySeconds = 3;
  // Name resolution or connection failures in a row that end a poll.
  static constexpr int kMaxNetworkFailures = 3;
  // The code the listeners get for every failure without a code of its own.
  static constexpr int kFailureCode = 500;
  static constexpr char kQRPath[] = "/Q";

  // Creates the safe invoker when the module has the host's core (without
  // one, replies are never delivered) and sets the HTTP time-out.
  CQRSessionService();
  // Ends the poll in progress (waiting for the connection thread to leave
  // OnComplete), then deletes the safe invoker, then the members.
  ~CQRSessionService() override;

  bool login(const std::string& token) override;
  bool logout() override;
  bool addQRSessionEventHandler(IQRSessionEvent* listener) override;
  void removeQRSessionEventHandler(IQRSessionEvent* listener) override;

  // Brantel::IHttpClientEvent, on the connection's thread.
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override {}
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override {}
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

  // The delivery of a reply, on the main thread.
  using ISafeInvokerEvent::OnSafeProc;
  void OnSafeProc(void* delivery) override;

 private:
  friend class CQRSessionServiceTestAccess;

  // Sends the next poll; its reply is delivered `delay` seconds after it
  // arrives. Nothing when stopped.
  void __startPolling(int delay);
  // Stops the session and ends the exchange in flight: closes the HTTP client
  // and waits until no connection thread is inside OnComplete.
  void __endExchange();
  // Waits `seconds` seconds, one at a time; false as soon as the session is
  // stopped. Connection thread.
  bool __holdDelivery(int seconds);
  // Posts the current poll's delivery.
  void __post(uint32_t generation);
  // A 200 or 201 reply: Created, then Update with the verifier when the
  // answer is one, then Closed.
  void __deliverAnswer(int status);
  // A failed name resolution or connection.
  void __onNetworkFailure();

  std::stringbuf m_response;
  Brantel::CHttpClient m_httpClient;
  ISafeInvoker* m_pSafeInvoker;
  std::atomic<bool> m_bStopped;
  int m_nFailureCount;  // main thread only
  std::string m_strToken;
  std::atomic<int> m_nDelay;
  CQRSessionEventNotificator m_notificator;

  // Each login and logout starts a new generation; a delivery of an earlier
  // one is dropped.
  std::atomic<uint32_t> m_nGeneration;
  // The reply as OnComplete found it: the HTTP status and the client's E_
  // code.
  std::atomic<int> m_nReplyStatus;
  std::atomic<int> m_nReplyError;

  // Wakes a held delivery when the session stops, and the owner when the
  // last connection thread leaves OnComplete.
  std::mutex m_mtComplete;
  std::condition_variable m_cvComplete;
  int m_nCompleting;  // under m_mtComplete

  // Expires when the service is destroyed.
  std::shared_ptr<char> m_spAlive;
};

}  // namespace thrift
}  // namespace kavo
