#include "session/SessionService.h"

#include <unistd.h>

#include <ctime>
#include <random>
#include <string>

#include <Brantel/Logger.h>
#include <Brantel/Variant.h>

#include "Quorvane.h"
#include "command/CommandNameReference.h"
#include "command/CommanderService.h"
#include "command/ResultKeys.h"
#include "gateway/FenkUtil.h"
#include "host/HostService.h"
#include "transfer/FileTransManager.h"

namespace kavo {
namespace thrift {

namespace {

// Where doubling would exceed 5 s, the delay is random, within these bounds.
constexpr int kRandomDelayLimit = 5000;
constexpr int kMinRandomDelay = 1000;

// From this count on the listeners hear of each recovery attempt; at counts
// 2 and 3 the gateway encryption's session key is dropped, so that the next
// attempts make a new one.
constexpr int kRecoveringNoticeCount = 4;

bool HasResponse(const Brantel::CDataSet& data) {
  return data.count(kResponseKey) != 0 && !data[kResponseKey].empty();
}

long long LocalSeconds() { return static_cast<long long>(std::time(nullptr)); }

// The mid of a profile "Response" map; "" when there is none.
std::string ProfileMid(const Brantel::CVariant& response) {
  if (response.GetVariantType() != Brantel::VDT_TREE) return std::string();
  const Brantel::CVariantMap& profile = response.mapVal();
  const auto mid = profile.find("mid");
  return mid == profile.end() ? std::string() : mid->second.toString();
}

}  // namespace

CSessionService::CSessionService()
    : m_nStatus(kStatusNone),
      m_bHasSession(false),
      m_nRecoveryCount(0),
      m_pRecoveryTimer(nullptr),
      m_pTimeoutTimer(nullptr),
      m_pSessionCheckTimer(nullptr),
      m_llServerTimeOffset(0),
      m_llLastServerTime(0),
      m_eLastCloseReason(SESSION_CLOSE_LOGOUT),
      m_nGeneration(0) {
  m_authSession.setEventListener(this);
  m_pollingSession.setEventListener(this);
  m_commandSession.setEventListener(this);
  m_commandSession.enableFenkEncryption(false);
  m_pollingSession.enableFenkEncryption(false);
}

CSessionService::~CSessionService() {
  // No timer may fire into a service being taken down.
  delete m_pRecoveryTimer;
  delete m_pTimeoutTimer;
  delete m_pSessionCheckTimer;
  m_pRecoveryTimer = m_pTimeoutTimer = m_pSessionCheckTimer = nullptr;
  // The worker and polling threads end here, while the whole service still
  // stands: a REST command on a worker may still ask it for the server time.
  // Nothing is told to anyone.
  m_authSession.setEventListener(nullptr);
  m_pollingSession.setEventListener(nullptr);
  m_commandSession.setEventListener(nullptr);
  m_pollingSession.logout();
  m_commandSession.logout();
}

// ---- timers

bool CSessionService::__ensureTimer(ITimer*& timer) {
  if (!timer) timer = CreateHostTimer(this);
  return timer != nullptr;
}

void CSessionService::__restartTimer(ITimer* timer, int milliseconds) {
  if (!timer) return;
  timer->Stop();
  timer->Start(milliseconds, 1);
}

void CSessionService::__stopTimer(ITimer* timer) {
  if (timer) timer->Stop();
}

int CSessionService::RecoveryDelay(int count, unsigned long seed) {
  if (count <= 0) return 0;
  // 2^count seconds as long as that stays within 5 s: counts 1 and 2.
  if (count < 3) return (1 << count) * 1000;
  std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(seed));
  const int delay = static_cast<int>(generator() % kRandomDelayLimit);
  return delay < kMinRandomDelay ? kMinRandomDelay : delay;
}

void CSessionService::OnTimerProc(const ITimer* timer) {
  if (timer == nullptr) return;
  if (timer == m_pRecoveryTimer) {
    m_nStatus = kStatusLoggingIn;
    CSingletonT<CCommanderService>::Instance()->getServerTime();
    if (__ensureTimer(m_pTimeoutTimer)) __restartTimer(m_pTimeoutTimer, kRecoveryTimeout);
  } else if (timer == m_pTimeoutTimer) {
    BRANTEL_LOG(5, "session recovering timeout, restart recovering");
    ++m_nRecoveryCount;
    __startRecoveringTimer();
  } else if (timer == m_pSessionCheckTimer) {
    if (!isRecovering()) m_pollingSession.checkSessionStatus();
    __restartTimer(m_pSessionCheckTimer, kSessionCheckInterval);
  }
}

// ---- operations

void CSessionService::initialize(const std::string& systemName, const std::string& applicationName) {
  m_systemInfo.systemName = systemName;
  m_systemInfo.applicationName = applicationName;
  m_authSession.initialize(m_systemInfo);
}

void CSessionService::__prepareLogin() {
  ++m_nGeneration;
  if (!isRecovering()) __closeSession();
  m_nStatus = kStatusLoggingIn;
}

bool CSessionService::login(const std::string& id, const std::string& password, bool keepLoggedIn,
                            const std::string& certificate) {
  __prepareLogin();
  return m_authSession.login(id, password, keepLoggedIn, certificate);
}

bool CSessionService::login(const std::string& verifier) {
  __prepareLogin();
  // After a close that asked for a certificate or a PIN code the verifier
  // confirms the device: the login asks for a certificate with it.
  if (m_eLastCloseReason == SESSION_CLOSE_NOT_CERTIFICATED || m_eLastCloseReason == SESSION_CLOSE_PIN_REQUIRED) {
    return m_authSession.login(std::string(), std::string(), verifier);
  }
  return m_authSession.login(verifier);
}

bool CSessionService::login(const std::string& userId, const std::string& accessToken) {
  if (userId.empty() || accessToken.empty()) return false;
  ++m_nGeneration;
  m_nStatus = kStatusLoggingIn;
  m_authSession.updateAuthToken(accessToken);
  OnAuthSessionCreated(userId, accessToken, std::string());
  return true;
}

bool CSessionService::logout(SessionCloseType reason) {
  __stopTimer(m_pRecoveryTimer);
  __stopTimer(m_pTimeoutTimer);
  __stopTimer(m_pSessionCheckTimer);
  const bool userLogout = reason == SESSION_CLOSE_LOGOUT || reason == SESSION_CLOSE_RESERVED_5 ||
                          reason == SESSION_CLOSE_RESERVED_6;
  if (userLogout && m_bHasSession && !isRecovering()) m_nStatus = kStatusClosed;
  m_eLastCloseReason = reason;
  m_authSession.logout(reason);
  const uint64_t generation = ++m_nGeneration;
  m_notificator.notifySessionClosed(reason);
  // A listener that logged in again from the notification has closed this
  // session itself and started the next: that one is left alone.
  if (generation != m_nGeneration) return true;
  __closeSession();
  m_pollingSession.logout();
  m_commandSession.logout();
  m_nStatus = kStatusNone;
  return true;
}

void CSessionService::__closeSession() {
  __stopTimer(m_pTimeoutTimer);
  m_nRecoveryCount = 0;
  m_bHasSession = false;
  m_authSession.closeSession();
  m_commandSession.closeSession();
  m_nStatus = kStatusNone;
}

bool CSessionService::addSessionEventHandler(ISessionEvent* listener) {
  return m_notificator.addListener(listener);
}

void CSessionService::removeSessionEventHandler(ISessionEvent* listener) { m_notificator.removeListener(listener); }

bool CSessionService::sendCommand(ICommand* command, bool retry, bool front) {
  return m_commandSession.sendCommand(command, retry, front);
}

long long CSessionService::getCurentServerTime() { return LocalSeconds() - m_llServerTimeOffset.load(); }

void CSessionService::setAwayMode(bool away) {
  if (!m_bHasSession) return;
  m_commandSession.setAwayMode(away);
  m_pollingSession.setAwayMode(away);
  m_authSession.closeSession();
}

void CSessionService::setRevisoin(long long revision) { m_pollingSession.setRevision(revision); }

long long CSessionService::getRevisoin() { return m_pollingSession.getRevision(); }

void CSessionService::enableFenkEncryption(bool enable) {
  m_commandSession.enableFenkEncryption(enable);
  m_pollingSession.enableFenkEncryption(enable);
  BRANTEL_LOG(5, "# Fenk Encryption Enabled : %s", enable ? "true" : "false");
}

// ---- authentication

void CSessionService::OnAuthSessionCreated(const std::string&, const std::string& accessToken,
                                           const std::string&) {
  m_authSession.closeSession();
  m_commandSession.login(accessToken);
  m_pollingSession.login(accessToken, 0);
  // The transfer manager's answer changes nothing here: a transfer without a
  // token fails on its own.
  CFileTransManagerFactory::getInstance()->initialize(accessToken);
  CCommanderService* commander = CSingletonT<CCommanderService>::Instance();
  commander->getServerTime();
  commander->getProfile(CommanderCallback());
  if (__ensureTimer(m_pSessionCheckTimer)) __restartTimer(m_pSessionCheckTimer, kSessionCheckInterval);
}

void CSessionService::OnAuthSessionFailed(SessionCloseType reason) {
  m_eLastCloseReason = reason;
  m_bHasSession = false;
  m_notificator.notifySessionClosed(reason);
  m_nStatus = kStatusClosed;
}

void CSessionService::OnQRSessionReceivedData(Brantel::CDataSet& data) { __deliverUpdate(data); }

// ---- results

void CSessionService::OnCommandSessionDataReceived(Brantel::CDataSet& data) {
  const int id = data.GetCommandId();
  if (id == kProfileCommandId) {
    if (m_nStatus != kStatusConnected && !isRecovering()) {
      __onProfile(data);
      return;
    }
  } else if (id == kServerTimeCommandId) {
    if (!__onServerTime(data)) return;
  }
  __deliverUpdate(data);
}

void CSessionService::__onProfile(Brantel::CDataSet& data) {
  // A profile request of a session that a login or logout ended: its answer
  // says nothing of the login under way.
  if (IsDropped(data)) return;
  if (!HasResponse(data)) {
    // The profile of a new session did not come. A failure that reports a
    // close reason is about to close the login through the recovery check;
    // any other (a final service error, an answer without a profile) would
    // leave the login waiting for ever: it is closed as a failed login.
    if (m_nStatus == kStatusLoggingIn && !m_commandSession.reportsCloseReason(data)) {
      BRANTEL_LOG(9, "getProfile failed, thrift_code : %d", data.GetOptionalData(kThriftErrorKey).int32Val());
      logout(SESSION_CLOSE_LOGIN_FAILED);
    }
    return;
  }
  const std::string mid = ProfileMid(data[kResponseKey]);
  m_commandSession.setUserMid(mid);
  // The session stands before anyone hears of it: a listener may use it from
  // the notice.
  m_nStatus = kStatusConnected;
  __stopTimer(m_pTimeoutTimer);
  m_nRecoveryCount = 0;
  m_bHasSession = true;
  const uint64_t generation = m_nGeneration;
  m_notificator.notifySessionCreated(mid.c_str());
  if (generation != m_nGeneration) return;
  const std::string certificate = m_authSession.getCertificate();
  if (!certificate.empty()) {
    m_notificator.notifySessionCertificateCreated(certificate.c_str());
    if (generation != m_nGeneration) return;
  }
  __deliverUpdate(data);
}

bool CSessionService::__onServerTime(Brantel::CDataSet& data) {
  if (!HasResponse(data)) {
    BRANTEL_LOG(5, "getServerTime failed, status_code : %d, thrift_code : %d, sys_code : %d",
                data.GetOptionalData(kHttpStatusKey).int32Val(), data.GetOptionalData(kThriftErrorKey).int32Val(),
                data.GetOptionalData(kSystemErrorKey).int32Val());
    return false;
  }
  const long long milliseconds = static_cast<long long>(data[kResponseKey].int64Val());
  if (milliseconds > 0) {
    m_llLastServerTime.store(milliseconds);
    m_llServerTimeOffset.store(LocalSeconds() - milliseconds / 1000);
  }
  if (m_nStatus != kStatusConnected && isRecovering()) __endRecovery();
  return true;
}

void CSessionService::__endRecovery() {
  m_nStatus = kStatusConnected;
  if (!m_pollingSession.IsAwayMode()) m_pollingSession.login(m_authSession.getAuthToken(), 0);
  m_commandSession.sendPendingCommand();
  // The recovery is over before anyone hears of it.
  __stopTimer(m_pTimeoutTimer);
  m_nRecoveryCount = 0;
  m_bHasSession = true;
  m_notificator.notifySessionRecovered();
}

void CSessionService::__deliverUpdate(Brantel::CDataSet& data) {
  if (Brantel::CLogger::GetLogLevel() <= 1) __logReceivedData(data);
  m_notificator.notifyUpdate(data);
}

void CSessionService::__logReceivedData(const Brantel::CDataSet& data) {
  const int id = data.GetCommandId();
  const std::string& name = CSingletonT<CCommandNameReference>::Instance()->getName(static_cast<unsigned int>(id));
  BRANTEL_LOG(1, "------------------------------ Command Log ------------------------------");
  BRANTEL_LOG(1, "[ %s ][%d][0x%x]", name.c_str(), id, static_cast<unsigned int>(id));
  BRANTEL_LOG(1, "-------------------------------------------------------------------------");
}

// ---- the sessions' other events

void CSessionService::OnPollingSessionDataReceived(Brantel::CDataSet& data) {
  if (m_nStatus == kStatusLoggingIn || m_nStatus == kStatusConnected) __deliverUpdate(data);
}

void CSessionService::OnPollingSessionRevisionUpdated(long long revision, long long globalRevision) {
  m_notificator.notifySessionRevisionUpdated(revision, globalRevision);
}

void CSessionService::OnPollingSessionAccessTokenUpdated(const std::string& token) {
  if (token.empty() || !m_bHasSession) return;
  m_authSession.updateAuthToken(token);
  m_commandSession.updateAuthToken(token);
  m_notificator.notifySessionAccessTokenUpdated(token.c_str());
}

void CSessionService::OnPollingSessionConnectionInfoUpdated(int info) {
  m_notificator.notifySessionConnectionInfoUpdated(info);
}

void CSessionService::OnPollingSessionErrorOccured(int code) { m_notificator.notifySessionErrorOccured(code); }

void CSessionService::OnCommandSessionAccessTokenUpdated(const std::string& token) {
  if (token.empty() || !m_bHasSession) return;
  m_authSession.updateAuthToken(token);
  m_pollingSession.updateAuthToken(token);
  m_notificator.notifySessionAccessTokenUpdated(token.c_str());
}

void CSessionService::OnCommandSessionErrorOccured(int code) { m_notificator.notifySessionErrorOccured(code); }

// ---- failures and recovery

void CSessionService::OnCommandSessionFailed(SessionCloseType reason) { __onRunningSessionFailed(reason, false); }

void CSessionService::OnPollingSessionFailed(SessionCloseType reason) { __onRunningSessionFailed(reason, true); }

void CSessionService::__onRunningSessionFailed(SessionCloseType reason, bool fromPolling) {
  if (reason == SESSION_CLOSE_CONNECTION_RESET) {
    // The gateway drops encrypted connections it cannot serve: the next
    // attempts go without encryption, and so does every later client that
    // reads the host table.
    CSingletonT<CHostService>::Instance()->enableFenkEncryption(false);
    enableFenkEncryption(false);
  }
  if (m_nStatus == kStatusNone || m_nStatus == kStatusClosed) return;
  if (fromPolling && isRecovering()) return;
  if (!__checkRecovering(reason)) {
    m_nStatus = kStatusClosed;
    logout(reason);
    return;
  }
  if (fromPolling) {
    BRANTEL_LOG(5, "start polling session recovering : %d", m_nRecoveryCount);
  } else {
    BRANTEL_LOG(5, "start command session recovering : %d %d", static_cast<int>(reason), m_nRecoveryCount);
  }
  __startRecoveringTimer();
}

bool CSessionService::__checkRecovering(SessionCloseType reason) {
  BRANTEL_LOG(5, "recovering : type %d, conn %d, count %d, error %d, %d", static_cast<int>(reason),
              m_bHasSession ? 1 : 0, m_nRecoveryCount, m_commandSession.getErrorInfo()->nErrorCode,
              m_pollingSession.getErrorInfo().nErrorCode);
  if (!m_bHasSession) return false;
  // Every attempt counts, away or not: the count sets the back-off (at least
  // the 2 s of count 1) and ends the attempts after the 35th.
  const int previous = m_nRecoveryCount++;
  if (previous >= kMaxRecoveryCount) return false;
  return !ClosesRunningSession(reason);
}

void CSessionService::__startRecoveringTimer() {
  if (!__ensureTimer(m_pRecoveryTimer)) return;
  m_commandSession.closeSession();
  m_pollingSession.closeSession(false);
  m_nStatus = kStatusLoggingIn;
  if (m_nRecoveryCount >= kRecoveringNoticeCount) {
    const uint64_t generation = m_nGeneration;
    m_notificator.notifySessionRecovering(m_nRecoveryCount);
    // A listener that logged out or in again ended this recovery.
    if (generation != m_nGeneration) return;
  } else if (m_nRecoveryCount == 2 || m_nRecoveryCount == 3) {
    CFenkUtil::getInstance()->clear();
  }
  BRANTEL_LOG(3, "start recovering, count : %d", m_nRecoveryCount);
  __stopTimer(m_pTimeoutTimer);
  __stopTimer(m_pRecoveryTimer);
  const unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) + static_cast<unsigned long>(::getpid());
  __restartTimer(m_pRecoveryTimer, RecoveryDelay(m_nRecoveryCount, seed));
}

}  // namespace thrift
}  // namespace kavo
