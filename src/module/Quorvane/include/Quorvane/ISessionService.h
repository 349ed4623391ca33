#pragma once
// The session service as the client application and the command service call
// it, the reasons a session closes, and the application's session listener.
#include <map>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/InstanceValidator.h>
#include <Brantel/Observer.h>
#include <SharedModule.h>

#include "Command.h"

namespace kavo {

// Why a session closed or failed. A running command or polling session that
// fails with 2, 4, 9 or 10 is closed; with any other reason it is recovered.
// 5, 6 and 11 are never reported by the module.
enum SessionCloseType : int {
  SESSION_CLOSE_LOGOUT = 0,
  SESSION_CLOSE_NETWORK_UNAVAILABLE = 1,
  SESSION_CLOSE_INVALID_CREDENTIAL = 2,
  SESSION_CLOSE_CONNECTION_ERROR = 3,
  SESSION_CLOSE_NOT_AUTHENTICATED = 4,
  SESSION_CLOSE_RESERVED_5 = 5,
  SESSION_CLOSE_RESERVED_6 = 6,
  SESSION_CLOSE_SERVER_ERROR = 7,
  SESSION_CLOSE_SERVICE_UNAVAILABLE = 8,
  SESSION_CLOSE_UNAUTHORIZED = 9,
  SESSION_CLOSE_ACCOUNT_UNAVAILABLE = 10,
  SESSION_CLOSE_RESERVED_11 = 11,
  SESSION_CLOSE_SECONDARY_DEVICE_NOT_ALLOWED = 12,
  SESSION_CLOSE_ABUSE_BLOCKED = 13,
  SESSION_CLOSE_NOT_CERTIFICATED = 14,
  SESSION_CLOSE_PIN_REQUIRED = 15,
  SESSION_CLOSE_LOGIN_FAILED = 16,
  SESSION_CLOSE_CERT_NOT_YET_VALID = 17,
  SESSION_CLOSE_CERT_EXPIRED = 18,
  SESSION_CLOSE_CERT_UNTRUSTED = 19,
  SESSION_CLOSE_CONNECTION_RESET = 20,
};

// Whether a running session that fails with `reason` is closed (true) or
// recovered (false).
inline bool ClosesRunningSession(SessionCloseType reason) {
  return reason == SESSION_CLOSE_INVALID_CREDENTIAL || reason == SESSION_CLOSE_NOT_AUTHENTICATED ||
         reason == SESSION_CLOSE_UNAUTHORIZED || reason == SESSION_CLOSE_ACCOUNT_UNAVAILABLE;
}

// The application's session listener. Every operation but Update does
// nothing unless overridden; calls come on the application's main thread.
// The liveness token lets the service skip a listener that was destroyed.
class ISessionEvent : public Brantel::IBrantelEvent, public Brantel::CInstanceValidator {
 public:
  ~ISessionEvent() override {}
  bool Update(Brantel::CDataSet& data) override { return true; }
  void OnConnectionCreated(const char* host, unsigned short port) override {}
  void OnClose(Brantel::ERROR_INFO& error) override {}
  // Never called by the module.
  virtual void OnSessionReceiveDataFailed(Brantel::CDataSet& data) {}
  // mid: the user's mid.
  virtual void OnSessionCreated(const char* mid) {}
  virtual void OnSessionRecovered() {}
  virtual void OnSessionClosed(SessionCloseType reason) {}
  virtual void OnSessionRecovering(int count) {}
  virtual void OnSessionRevisionUpdated(long long revision, long long globalRevision) {}
  virtual void OnSessionAccessTokenUpdated(const char* token) {}
  virtual void OnSessionCertificateCreated(const char* certificate) {}
  virtual void OnSessionConnectionInfoUpdated(int info) {}
  virtual void OnSessionErrorOccured(int code) {}
};

namespace thrift {

// The system name (sent with the identity credential login) and the
// application name (the "X-Kavo-Application" header of every authentication
// request).
struct SystemInfo {
  std::string systemName;
  std::string applicationName;
};

class ISessionService : public IService {
 public:
  ~ISessionService() override {}
  // System name, application name.
  virtual void initialize(const std::string& systemName, const std::string& applicationName) = 0;
  // Identity credential login: identifier, password, keep logged in, certificate.
  virtual bool login(const std::string& id, const std::string& password, bool keepLoggedIn,
                     const std::string& certificate) = 0;
  // Verifier login.
  virtual bool login(const std::string& verifier) = 0;
  // Resumes with a known access token.
  virtual bool login(const std::string& mid, const std::string& accessToken) = 0;
  // Always true.
  virtual bool logout(SessionCloseType reason) = 0;
  virtual Brantel::ERROR_INFO* getErrorInfo() = 0;
  virtual bool addSessionEventHandler(ISessionEvent* listener) = 0;
  virtual void removeSessionEventHandler(ISessionEvent* listener) = 0;
  virtual bool hasSession() = 0;
  // Queues a command (owned by the session from here on): retry gives the
  // queue item three retries; front queues it at the head of its worker.
  virtual bool sendCommand(ICommand* command, bool retry, bool front) = 0;
  virtual const SystemInfo& getSystemInfo() = 0;
  // The estimated current server time, in seconds.
  virtual long long getCurentServerTime() = 0;
  // The last server time received, in milliseconds.
  virtual long long getServerTimeMilisecond() = 0;
  virtual int getSessionStatus() = 0;
  virtual void setAwayMode(bool away) = 0;
  // The polling session's operation revision.
  virtual void setRevisoin(long long revision) = 0;
  virtual long long getRevisoin() = 0;
  virtual const std::string& getAuthToken() const = 0;
  virtual const std::string& getPinCode() const = 0;
  virtual const std::string& getVerifier() const = 0;
  virtual void enableFenkEncryption(bool enable) = 0;
  // The command session's call history: command type name to the number
  // of results handed back for it.
  virtual std::map<std::string, int>* getCallHistory() = 0;
};

}  // namespace thrift
}  // namespace kavo
