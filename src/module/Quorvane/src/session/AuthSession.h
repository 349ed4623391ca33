#pragma once
// The authentication session: turns the host's login into an access token.
//
// It runs its requests one at a time on its own task-runner thread, through
// its own plain HTTP client (never the gateway payload encryption), with the
// five login commands: the identity credential login fetches the server's
// RSA key first and then sends the identifier and password encrypted with it;
// the verifier logins make one call; the server-side logout is sent when the
// host logs out with a token. The outcome reaches the listener on the host's
// main thread: OnAuthSessionCreated(userId, token, certificate) or
// OnAuthSessionFailed(reason).
//
// Each run queued on the task runner is a task object that carries its own
// copy of the command and of the texts it needs, taken when it was queued,
// and the login generation it belongs to. Every login and logout starts a
// new generation; a result of an older one is dropped, so a login answer
// that arrives after a logout or a newer login changes nothing.
//
// Threading: every public operation, and the safe invoker's deliveries, run
// on the host's main thread. The task thread touches only its task, the
// authentication client (headers under the header lock) and the list of
// results posted to the main thread (under its own lock).
// Ownership: the listener is not owned; the safe invoker, the task runner
// and the results not yet delivered are the session's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Brantel/AsyncTasker.h>
#include <Brantel/DataSet.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/HttpClient.h>
#include <CoreService.h>
#include <Quorvane/ISessionService.h>

#include "session/LoginCommands.h"
#include "session/PostedResults.h"
#include "session/SessionEvents.h"

namespace kavo {
namespace thrift {

class CAuthSession : public ISafeInvokerEvent {
 public:
  CAuthSession();
  virtual ~CAuthSession();
  CAuthSession(const CAuthSession&) = delete;
  CAuthSession& operator=(const CAuthSession&) = delete;

  // Stores the system name and the application name.
  void initialize(const SystemInfo& info);
  // Identity credential login (identifier, password, keep logged in,
  // certificate); false without a task runner.
  bool login(const std::string& identifier, const std::string& password, bool keepLoggedIn,
             const std::string& certificate);
  // Verifier login; false without a listener or for an empty verifier.
  bool login(const std::string& verifier);
  // Verifier login for a certificate: `verifier` is sent and becomes the
  // user id; `first` is kept by the command, `unused` is not used. False as
  // the verifier login.
  bool login(const std::string& first, const std::string& unused, const std::string& verifier);
  // Clears the credentials; with reason 0 and a token the server-side logout
  // is sent first. Nothing while the logout is the current stage.
  void logout(SessionCloseType reason);
  // Close(false) on the authentication client.
  void closeSession();
  void updateAuthToken(const std::string& token);

  const std::string& getAuthToken() const { return m_strAuthToken; }
  const std::string& getUserId() const { return m_strUserId; }
  const std::string& getCertificate() const { return m_strCertificate; }
  const std::string& getPinCode() const { return m_strPinCode; }
  const std::string& getVerifier() const { return m_strVerifier; }
  void setEventListener(IAuthSessionEvent* listener) { m_pListener = listener; }

  // A result posted by a task, delivered on the main thread.
  void OnSafeProc(void* result) override;

 private:
  friend class CAuthSessionTestAccess;

  // The stage the session is in: which command's answer it waits for.
  enum class Stage { kNone, kRsaKey, kIdentityCredential, kVerifier, kVerifierForCertificate, kLogout };

  // What a task posts to the main thread.
  struct Result {
    uint64_t generation = 0;
    Stage stage = Stage::kNone;
    bool missingUserId = false;  // the task stopped: the user id was empty
    Brantel::CDataSet data;
    Brantel::ERROR_INFO error;  // the authentication client's, right after the call
  };

  class Task;

  // Queues `command` (a copy of a login command, or the logout command
  // itself) for `stage`; false when the runner refuses it.
  bool __queue(Stage stage, std::unique_ptr<ICommand> ownCopy, ICommand* command);
  // The common part of the two verifier logins: the verifier is the user id.
  bool __startVerifierLogin(Stage stage, std::unique_ptr<ICommand> copy, const std::string& verifier);
  // On the task thread: runs a task's command and posts the result.
  void __run(Task& task);
  void __post(std::unique_ptr<Result> result);

  void __performSecureLogin(Result& result);
  void __performLoginSuccess(Result& result);
  void __performLoginFailure(const Brantel::CDataSet& result, const Brantel::ERROR_INFO& error);

  ISafeInvoker* m_pSafeInvoker;
  IAuthSessionEvent* m_pListener;
  Brantel::CAsyncTasker* m_pTasker;
  Brantel::CHttpClient m_authClient;

  // Written on the main thread under the header lock; tasks take copies.
  std::string m_strAuthToken;
  std::string m_strCertificate;
  std::string m_strPinCode;
  std::string m_strVerifier;
  std::string m_strSystemName;
  std::string m_strApplicationName;
  std::string m_strUserId;
  SplitPassword m_password;
  bool m_bKeepLoggedIn;

  CRsaKeyInfo m_rsaKeyInfo;
  CLoginWithIdentityCredentialForCertificate m_identityLogin;
  CLoginWithVerifier m_verifierLogin;
  CLoginWithVerifierForCertificate m_verifierForCertificateLogin;
  CLogout m_logout;

  Stage m_eStage;
  uint64_t m_nGeneration;  // main thread only
  std::mutex m_mtHeader;   // the header lock

  CPostedResults<Result> m_posted;
};

}  // namespace thrift
}  // namespace kavo
