#pragma once
// The session service: the application's single entry to the gateway
// session (kavo::thrift::IID_SESSION_SERVICE).
//
// It owns the three sessions of a login (authentication, polling, commands),
// runs the login flows, keeps the session status and the server-time offset,
// and turns a failure of the running command or polling session into either
// a recovery (the same token, with back-off) or a close. Everything the
// application must know reaches its session listeners.
//
// Status: 0 no session, 1 logging in or recovering, 2 connected, 3 closed
// after a failed authentication (and during the close notification of a
// logout).
//
// Recovery: from the first accepted failure of a running session until a
// server time arrives. The recovery timer fires after the back-off delay and
// asks for the server time, arming the 20-second time-out; each further
// command failure and each time-out raises the count and starts the timer
// again; the 36th check refuses and logs out. Back-off: 2 s for count 1, 4 s
// for count 2, a random 1 to 5 s from count 3 on. A recovery is under way
// exactly while the count is above 0.
//
// Threading: every operation, every session event (the sessions deliver on
// the host's main thread), the timers and the listener notifications run on
// the host's main thread, without a lock. The one exception is the last
// server time, which the REST commands read from their worker threads: it
// and the offset are atomics.
//
// Ownership: the sessions, the notificator and the timers are the service's;
// listeners are not.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <CoreService.h>
#include <Quorvane/IQRSessionService.h>
#include <Quorvane/ISessionService.h>
#include <Singleton.h>

#include "QuorvaneExport.h"
#include "session/AuthSession.h"
#include "session/CommandSession.h"
#include "session/PollingSession.h"
#include "session/SessionEventNotificator.h"
#include "session/SessionEvents.h"

namespace kavo {
namespace thrift {

class QUORVANE_API CSessionService : public ISessionService,
                                     public CSingletonT<CSessionService>,
                                     public ITimerEvent,
                                     public IAuthSessionEvent,
                                     public IQRSessionEvent,
                                     public IPollingSessionEvent,
                                     public ICommandSessionEvent {
 public:
  // Session status.
  static constexpr int kStatusNone = 0;
  static constexpr int kStatusLoggingIn = 1;
  static constexpr int kStatusConnected = 2;
  static constexpr int kStatusClosed = 3;

  // Timers, in milliseconds.
  static constexpr int kRecoveryTimeout = 20000;
  static constexpr int kSessionCheckInterval = 10000;
  // The recovery check refuses once the count was already this high.
  static constexpr int kMaxRecoveryCount = 35;

  // Result ids the service handles itself.
  static constexpr int kProfileCommandId = 12000;
  static constexpr int kServerTimeCommandId = 11002;

  CSessionService();
  ~CSessionService() override;
  CSessionService(const CSessionService&) = delete;
  CSessionService& operator=(const CSessionService&) = delete;

  // ISessionService
  void initialize(const std::string& systemName, const std::string& applicationName) override;
  bool login(const std::string& id, const std::string& password, bool keepLoggedIn,
             const std::string& certificate) override;
  bool login(const std::string& verifier) override;
  bool login(const std::string& userId, const std::string& accessToken) override;
  bool logout(SessionCloseType reason) override;
  Brantel::ERROR_INFO* getErrorInfo() override { return &m_errorInfo; }
  bool addSessionEventHandler(ISessionEvent* listener) override;
  void removeSessionEventHandler(ISessionEvent* listener) override;
  bool hasSession() override { return m_bHasSession; }
  bool sendCommand(ICommand* command, bool retry, bool front) override;
  const SystemInfo& getSystemInfo() override { return m_systemInfo; }
  long long getCurentServerTime() override;
  long long getServerTimeMilisecond() override { return m_llLastServerTime.load(); }
  int getSessionStatus() override { return m_nStatus; }
  void setAwayMode(bool away) override;
  void setRevisoin(long long revision) override;
  long long getRevisoin() override;
  const std::string& getAuthToken() const override { return m_authSession.getAuthToken(); }
  const std::string& getPinCode() const override { return m_authSession.getPinCode(); }
  const std::string& getVerifier() const override { return m_authSession.getVerifier(); }
  void enableFenkEncryption(bool enable) override;
  std::map<std::string, int>* getCallHistory() override { return m_commandSession.getCallHistory(); }

  // IAuthSessionEvent
  void OnAuthSessionCreated(const std::string& userId, const std::string& accessToken,
                            const std::string& certificate) override;
  void OnAuthSessionFailed(SessionCloseType reason) override;

  // IQRSessionEvent: a dataset is handed to the listeners; nothing in the
  // module calls it. The other operations keep the interface's defaults.
  virtual void OnQRSessionReceivedData(Brantel::CDataSet& data);

  // IPollingSessionEvent
  void OnPollingSessoinCreated() override {}
  void OnPollingSessionFailed(SessionCloseType reason) override;
  void OnPollingSessionDataReceived(Brantel::CDataSet& data) override;
  void OnPollingSessionRevisionUpdated(long long revision, long long globalRevision) override;
  void OnPollingSessionAccessTokenUpdated(const std::string& token) override;
  void OnPollingSessionConnectionInfoUpdated(int info) override;
  void OnPollingSessionErrorOccured(int code) override;

  // ICommandSessionEvent
  void OnCommandSessionFailed(SessionCloseType reason) override;
  void OnCommandSessionDataReceived(Brantel::CDataSet& data) override;
  void OnCommandSessionAccessTokenUpdated(const std::string& token) override;
  void OnCommandSessionErrorOccured(int code) override;

  // ITimerEvent: the recovery, time-out and session-check timers.
  void OnTimerProc(const ITimer* timer) override;

  // Inspection, for diagnostics and tests.
  int getRecoveryCount() const { return m_nRecoveryCount; }
  bool isRecovering() const { return m_nRecoveryCount > 0; }
  SessionCloseType getLastCloseReason() const { return m_eLastCloseReason; }
  const ITimer* getRecoveryTimer() const { return m_pRecoveryTimer; }
  const ITimer* getTimeoutTimer() const { return m_pTimeoutTimer; }
  const ITimer* getSessionCheckTimer() const { return m_pSessionCheckTimer; }
  CAuthSession& authSession() { return m_authSession; }
  CPollingSession& pollingSession() { return m_pollingSession; }
  CCommandSession& commandSession() { return m_commandSession; }

  // The recovery timer's delay for `count`: 0 for 0, 2^count seconds up to
  // 5 s, else a random 1000 to 4999 ms from a generator seeded with
  // `seed` (the service seeds it with the current time plus the process id).
  static int RecoveryDelay(int count, unsigned long seed);

 private:
  // Starts the logins' common preparation: closes the current sessions unless
  // a recovery is under way; status 1.
  void __prepareLogin();
  void __onProfile(Brantel::CDataSet& data);
  // False when the result must not be passed on.
  bool __onServerTime(Brantel::CDataSet& data);
  void __endRecovery();
  void __onRunningSessionFailed(SessionCloseType reason, bool fromPolling);
  bool __checkRecovering(SessionCloseType reason);
  void __startRecoveringTimer();
  void __closeSession();
  void __deliverUpdate(Brantel::CDataSet& data);
  void __logReceivedData(const Brantel::CDataSet& data);

  // Creates the timer on first use; false when the host gives none.
  bool __ensureTimer(ITimer*& timer);
  // Stops, then starts the timer; nothing when it does not exist.
  static void __restartTimer(ITimer* timer, int milliseconds);
  static void __stopTimer(ITimer* timer);

  Brantel::ERROR_INFO m_errorInfo;
  int m_nStatus;
  bool m_bHasSession;
  int m_nRecoveryCount;
  ITimer* m_pRecoveryTimer;
  ITimer* m_pTimeoutTimer;
  ITimer* m_pSessionCheckTimer;

  CAuthSession m_authSession;
  CPollingSession m_pollingSession;
  CCommandSession m_commandSession;
  CSessionEventNotificator m_notificator;

  SystemInfo m_systemInfo;
  // Seconds (local time minus server time), and the last server time in
  // milliseconds: read by REST commands on their worker threads.
  std::atomic<long long> m_llServerTimeOffset;
  std::atomic<long long> m_llLastServerTime;
  SessionCloseType m_eLastCloseReason;
  // Grows with every login and logout, so that a logout whose close
  // notification led a listener to log in again leaves the new login alone.
  uint64_t m_nGeneration;
};

}  // namespace thrift
}  // namespace kavo
