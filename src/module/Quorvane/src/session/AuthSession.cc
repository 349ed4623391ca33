/*
 * Runs the login and logout exchanges on the tasker and delivers their results on the host's main
 * thread. Public calls record the credentials, bump m_nGeneration and queue a Task that carries a
 * command and snapshots of the user id and application name. __run executes the command against
 * m_authClient and posts a Result through the safe invoker, which hands it back to OnSafeProc.
 * OnSafeProc drops results from an earlier generation and maps failures through kLoginFailures.
 * For a password login it chains the RSA key reply into a second, identity-credential task before
 * it reports to the listener.
 */
#include "session/AuthSession.h"

#include <algorithm>
#include <utility>

#include <Brantel/Logger.h>

#include "Quorvane.h"
#include "command/CommandTypeName.h"
#include "command/ResultKeys.h"
#include "gateway/FenkHttpClient.h"
#include "protocol/gateway_types.h"
#include "session/CloseReasonTable.h"

namespace kavo {
namespace thrift {

namespace {

namespace LoginResultKey = bramso::thriftv1::constant::LoginResult;

// What a row of the failure table looks at.
enum class LoginFailureField {
  kThriftCode,        // "thrift_err_code": the exception's code, or 1000 + a transport error
  kCertificateError,  // the TLS library's certificate verification result
  kClientError,       // the HTTP client's E_ code
  kHttpStatus,        // "http_status_code"
  kCount,
};

// Why a login failed: the first row that matches; every other failure is
// SESSION_CLOSE_LOGIN_FAILED.
constexpr CloseReasonRow<LoginFailureField> kLoginFailures[] = {
    {LoginFailureField::kThriftCode, {43}, 1, SESSION_CLOSE_NOT_CERTIFICATED},
    {LoginFailureField::kCertificateError, {27}, 1, SESSION_CLOSE_CERT_UNTRUSTED},
    {LoginFailureField::kCertificateError, {10}, 1, SESSION_CLOSE_CERT_EXPIRED},
    {LoginFailureField::kCertificateError, {9}, 1, SESSION_CLOSE_CERT_NOT_YET_VALID},
    {LoginFailureField::kClientError, {Brantel::E_DNS_FAIL, Brantel::E_CONN_FAIL}, 2,
     SESSION_CLOSE_NETWORK_UNAVAILABLE},
    {LoginFailureField::kThriftCode, {1002}, 1, SESSION_CLOSE_NETWORK_UNAVAILABLE},
    {LoginFailureField::kThriftCode, {1, 17, 18, 21, 22}, 5, SESSION_CLOSE_INVALID_CREDENTIAL},
    {LoginFailureField::kThriftCode, {15, 20}, 2, SESSION_CLOSE_SERVICE_UNAVAILABLE},
    {LoginFailureField::kThriftCode, {4, 35}, 2, SESSION_CLOSE_ABUSE_BLOCKED},
    {LoginFailureField::kHttpStatus, {503}, 1, SESSION_CLOSE_SERVICE_UNAVAILABLE},
    {LoginFailureField::kThriftCode, {44}, 1, SESSION_CLOSE_SECONDARY_DEVICE_NOT_ALLOWED},
};

// Example: thrift code 0 and status 503, with certificate and client errors matching no row, reach
// only the 503 row and give SESSION_CLOSE_SERVICE_UNAVAILABLE.
SessionCloseType LoginFailureReason(int code, int status, const Brantel::ERROR_INFO& error) {
  // Kept when no row matches.
  SessionCloseType reason = SESSION_CLOSE_LOGIN_FAILED;
  // The values in the order of LoginFailureField.
  FirstCloseReason(kLoginFailures, {code, error.nCertificateError, error.nErrorCode, status}, &reason);
  return reason;
}

// The text of a map entry; empty when missing.
std::string MapText(const Brantel::CVariantMap& map, const char* name) {
  const auto it = map.find(name);
  return it == map.end() ? std::string() : it->second.toString();
}

}  // namespace

// One queued run: the command it was queued for (a copy of a login command,
// or the session's logout command), the texts it needs and its generation.
class CAuthSession::Task : public Brantel::ITask {
 public:
  // ownCopy is null only for a logout, where command points at the session's m_logout; otherwise
  // command is ownCopy's object, so the task owns what it runs.
  Task(CAuthSession* session, Stage stage, uint64_t generation, std::unique_ptr<ICommand> ownCopy, ICommand* command)
      : session(session), stage(stage), generation(generation), ownCopy(std::move(ownCopy)), command(command) {}

  void Run() override { session->__run(*this); }
  // Ends the exchange in progress (the session is finalising its runner).
  void Stop() override {
    if (stage == Stage::kLogout) session->m_logout.closeClient();
    else session->closeSession();
  }

  CAuthSession* const session;
  const Stage stage;
  // Copied at queue time and carried into the Result, so OnSafeProc can tell a stale reply.
  const uint64_t generation;
  const std::unique_ptr<ICommand> ownCopy;
  ICommand* const command;
  // Snapshots taken under m_mtHeader in __queue, so the worker never reads the session's own
  // strings for them.
  std::string userId;
  std::string applicationName;
};

CAuthSession::CAuthSession()
    : m_pSafeInvoker(nullptr),
      m_pListener(nullptr),
      m_pTasker(Brantel::CAsyncTaskerFactory::CreateAsyncTasker()),
      m_bKeepLoggedIn(false),
      m_eStage(Stage::kNone),
      m_nGeneration(0) {
  // A tasker that fails Initialize is deleted and left null, so login and __queue return false
  // from then on.
  if (m_pTasker && !m_pTasker->Initialize(1, false)) {
    delete m_pTasker;
    m_pTasker = nullptr;
  }
  // While this is null, __run returns without executing or posting anything.
  m_pSafeInvoker = CreateHostSafeInvoker(this);
}

CAuthSession::~CAuthSession() {
  // End the exchanges in progress so that the runner's thread is free to
  // end; a result it still posts is never delivered and is freed below.
  m_authClient.Close(true);
  m_logout.closeClient();
  // The token is cleared so that the logout command holds no credential after the session is gone.
  m_logout.clearToken();
  delete m_pTasker;
  delete m_pSafeInvoker;
  // Frees results that were posted but never delivered.
  m_posted.Clear();
}

void CAuthSession::initialize(const SystemInfo& info) {
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_strSystemName = info.systemName;
  m_strApplicationName = info.applicationName;
}

bool CAuthSession::login(const std::string& identifier, const std::string& password, bool keepLoggedIn,
                         const std::string& certificate) {
  if (m_pTasker == nullptr) return false;
  m_authClient.Close(false);
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    m_strUserId = identifier;
    m_password = SplitPassword(password);
    m_bKeepLoggedIn = keepLoggedIn;
    m_strCertificate = certificate;
  }
  // Set on the session's command before the copy below, so the queued copy carries the provider; a
  // later login cannot alter a command already queued.
  m_rsaKeyInfo.setIdentityProvider(IdentityProviderOf(identifier));
  // Any result still on its way from an earlier login is now dropped in OnSafeProc.
  ++m_nGeneration;
  m_eStage = Stage::kRsaKey;
  return __queue(Stage::kRsaKey, std::unique_ptr<ICommand>(new CRsaKeyInfo(m_rsaKeyInfo)), nullptr);
}

bool CAuthSession::login(const std::string& verifier) {
  // Unlike the password login, these need a listener up front. An empty verifier is refused before
  // any state changes.
  if (m_pListener == nullptr || verifier.empty()) return false;
  m_verifierLogin.setVerifier(verifier);
  return __startVerifierLogin(Stage::kVerifier, std::unique_ptr<ICommand>(new CLoginWithVerifier(m_verifierLogin)),
                              verifier);
}

bool CAuthSession::login(const std::string& first, const std::string& unused, const std::string& verifier) {
  if (m_pListener == nullptr || verifier.empty()) return false;
  m_verifierForCertificateLogin.setTexts(first, verifier);
  return __startVerifierLogin(
      Stage::kVerifierForCertificate,
      std::unique_ptr<ICommand>(new CLoginWithVerifierForCertificate(m_verifierForCertificateLogin)), verifier);
}

bool CAuthSession::__startVerifierLogin(Stage stage, std::unique_ptr<ICommand> copy, const std::string& verifier) {
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    // The verifier stands in as the user id, so __run's empty check passes and the listener later
    // receives the verifier as userId.
    m_strUserId = verifier;
  }
  ++m_nGeneration;
  m_eStage = stage;
  return __queue(stage, std::move(copy), nullptr);
}

void CAuthSession::logout(SessionCloseType reason) {
  // The stage stays kLogout until the next login sets another, so until then every further logout
  // returns here, whatever its reason.
  if (m_eStage == Stage::kLogout) return;
  ++m_nGeneration;
  // Only an explicit logout with a token is sent to the server; other reasons only clear the local
  // state.
  if (reason == SESSION_CLOSE_LOGOUT && !m_strAuthToken.empty()) {
    m_eStage = Stage::kLogout;
    m_logout.closeClient();
    // The token is copied into the command before m_strAuthToken is cleared below.
    m_logout.setToken(m_strAuthToken);
    __queue(Stage::kLogout, nullptr, &m_logout);
  }
  m_authClient.Close(false);
  m_authClient.Close(true);
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_strPinCode.clear();
  m_strVerifier.clear();
  m_strCertificate.clear();
  m_bKeepLoggedIn = false;
  m_password.clear();
  m_strUserId.clear();
  m_strAuthToken.clear();
}

void CAuthSession::closeSession() { m_authClient.Close(false); }

void CAuthSession::updateAuthToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(m_mtHeader);
  m_strAuthToken = token;
}

bool CAuthSession::__queue(Stage stage, std::unique_ptr<ICommand> ownCopy, ICommand* command) {
  if (m_pTasker == nullptr) return false;
  ICommand* run = ownCopy ? ownCopy.get() : command;
  // The generation is read now, so the task records the login it was queued for.
  std::unique_ptr<Task> task(new Task(this, stage, m_nGeneration, std::move(ownCopy), run));
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    task->userId = m_strUserId;
    task->applicationName = m_strApplicationName;
  }
  // On failure the unique_ptr still owns the task and frees it.
  if (!m_pTasker->AddTask(task.get())) return false;
  task.release();  // the runner's now
  return true;
}

// ---- task thread

void CAuthSession::__run(Task& task) {
  // With no invoker a result could never be delivered, so the task does nothing at all, the
  // server-side logout included.
  if (m_pSafeInvoker == nullptr) return;
  if (task.stage == Stage::kLogout) {
    // The server-side logout: its result is not wanted.
    task.command->execute(&m_authClient);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    m_authClient.Close(false);
    m_authClient.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    m_authClient.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
    m_authClient.AddRequestHeader(kApplicationHeader, task.applicationName.c_str(), true);
    m_authClient.AddRequestHeader(Brantel::kXKavoCommand, commandTypeName(*task.command).c_str(), true);
    m_authClient.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    // Removing both encryption headers keeps any left by an earlier request out of this one.
    m_authClient.RemoveRequestHeader(kFenkEncryptionHeader);
    m_authClient.RemoveRequestHeader(kFenkSecretKeyHeader);
  }
  std::unique_ptr<Result> result(new Result);
  result->generation = task.generation;
  result->stage = task.stage;
  // An empty snapshot means no user id was set: the exchange is skipped, and OnSafeProc reports an
  // invalid credential.
  if (task.userId.empty()) {
    BRANTEL_LOG(5, "userid is empty.");
    result->missingUserId = true;
    __post(std::move(result));
    return;
  }
  result->data = task.command->execute(&m_authClient);
  // The HTTP status goes into the reply so that __performLoginFailure and the failure table can
  // read it next to the thrift error code.
  result->data.AddOptionalData(kHttpStatusKey, m_authClient.GetResponseCode());
  result->error = m_authClient.GetErrorInfo();
  __post(std::move(result));
}

void CAuthSession::__post(std::unique_ptr<Result> result) {
  // The session keeps what it posts until it is delivered.
  m_pSafeInvoker->Invoke(m_posted.Keep(std::move(result)));
}

// ---- main thread

void CAuthSession::OnSafeProc(void* posted) {
  // Freed on return, whatever the listener does with the session.
  const std::unique_ptr<Result> result = m_posted.Take(posted);
  // Without a listener nothing is delivered, but the result is still freed on return.
  if (!result || m_pListener == nullptr) return;
  // Example: a password login queued as generation 3 and then replaced by a second login
  // (generation 4); the first reply still carries 3 and is dropped here.
  if (result->generation != m_nGeneration) {
    BRANTEL_LOG(5, "result of an earlier login dropped, command : %d", result->data.GetCommandId());
    return;
  }
  if (result->missingUserId) {
    m_pListener->OnAuthSessionFailed(SESSION_CLOSE_INVALID_CREDENTIAL);
    return;
  }
  // A thrift error key marks a failure at any stage.
  if (result->data.OptionalDataExists(kThriftErrorKey)) {
    __performLoginFailure(result->data, result->error);
    return;
  }
  switch (result->stage) {
    case Stage::kRsaKey:
      // The RSA key reply only starts the second stage; the listener hears nothing yet.
      __performSecureLogin(*result);
      break;
    case Stage::kIdentityCredential:
    case Stage::kVerifier:
    case Stage::kVerifierForCertificate:
      __performLoginSuccess(*result);
      break;
    // kNone is never queued, and a logout never posts a result.
    case Stage::kNone:
    case Stage::kLogout:
      break;
  }
}

void CAuthSession::__performSecureLogin(Result& result) {
  m_authClient.Close(false);
  const IdentityProvider::type provider = IdentityProviderOf(m_strUserId);
  const Brantel::CVariant& response = result.data["Response"];
  // A response that is not a tree leaves the key data set empty.
  const Brantel::CDataSet key = response.GetVariantType() == Brantel::VDT_TREE
                                    ? Brantel::CDataSet(response.mapVal().clone())
                                    : Brantel::CDataSet();
  const bool usable = m_identityLogin.initialize(provider, m_strUserId, m_password.join(), key, m_bKeepLoggedIn,
                                                 m_strSystemName, m_strCertificate);
  m_eStage = Stage::kIdentityCredential;
  // A key that makes no credential is never sent anything with.
  if (!usable ||
      !__queue(Stage::kIdentityCredential,
               std::unique_ptr<ICommand>(new CLoginWithIdentityCredentialForCertificate(m_identityLogin)), nullptr)) {
    // Reported both for a key that gives no usable credential and for a task the tasker refused.
    m_pListener->OnAuthSessionFailed(SESSION_CLOSE_LOGIN_FAILED);
  }
}

void CAuthSession::__performLoginSuccess(Result& result) {
  const Brantel::CVariant& response = result.data["Response"];
  const Brantel::CVariantMap map =
      response.GetVariantType() == Brantel::VDT_TREE ? response.mapVal() : Brantel::CVariantMap();
  // Kept when the reply gives no token and has no typed failure, for example a reply carrying none
  // of the expected fields.
  SessionCloseType reason = SESSION_CLOSE_INVALID_CREDENTIAL;
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    // Three reply shapes: a bare returnData token, a typed login result, or token and certificate
    // fields without a type.
    if (map.count("returnData") != 0) {
      m_strAuthToken = MapText(map, "returnData");
    } else if (map.count(LoginResultKey::kType) != 0) {
      const int type = map.find(LoginResultKey::kType)->second.int32Val();
      if (type == bramso::thriftv1::LoginResultType::SUCCESS) {
        m_strAuthToken = MapText(map, LoginResultKey::kAuthToken);
        m_strCertificate = MapText(map, LoginResultKey::kCertificate);
      } else {
        m_strAuthToken.clear();
        m_strCertificate.clear();
        // A device confirmation keeps the pin code and verifier for a later verifier login, and
        // the cleared token makes the listener hear SESSION_CLOSE_PIN_REQUIRED.
        if (type == bramso::thriftv1::LoginResultType::REQUIRE_DEVICE_CONFIRM) {
          m_strPinCode = MapText(map, LoginResultKey::kPinCode);
          m_strVerifier = MapText(map, LoginResultKey::kVerifier);
          reason = SESSION_CLOSE_PIN_REQUIRED;
        } else {
          reason = SESSION_CLOSE_NOT_CERTIFICATED;
        }
      }
    } else {
      m_strAuthToken = MapText(map, LoginResultKey::kAuthToken);
      m_strCertificate = MapText(map, LoginResultKey::kCertificate);
    }
  }
  // Copies: the listener may delete the session.
  const std::string userId = m_strUserId, token = m_strAuthToken, certificate = m_strCertificate;
  // Success is judged by the token alone: a SUCCESS type with an empty token still fails with
  // SESSION_CLOSE_INVALID_CREDENTIAL.
  if (!token.empty()) m_pListener->OnAuthSessionCreated(userId, token, certificate);
  else m_pListener->OnAuthSessionFailed(reason);
}

void CAuthSession::__performLoginFailure(const Brantel::CDataSet& result, const Brantel::ERROR_INFO& error) {
  // Each is 0 when absent.
  const int code = result.GetOptionalData(kThriftErrorKey).int32Val();
  const int status = result.GetOptionalData(kHttpStatusKey).int32Val();
  if (status == 0 && error.nErrorCode == Brantel::E_KICKOUT && code == 0) {
    // The peer closed the connection without an answer: as good as no
    // network, and the host must hear of it.
    BRANTEL_LOG(5, "command failed, thrift_err : %d", code);
    m_pListener->OnAuthSessionFailed(SESSION_CLOSE_NETWORK_UNAVAILABLE);
    return;
  }
  BRANTEL_LOG(9, "__performLoginFailure, thrift:%d, commErr:%d, %s", code, error.nErrorCode,
              error.strSystemErrorMessage.c_str());
  // Example: thrift code 18, with no earlier row matching, gives SESSION_CLOSE_INVALID_CREDENTIAL,
  // and code 1002 gives SESSION_CLOSE_NETWORK_UNAVAILABLE.
  m_pListener->OnAuthSessionFailed(LoginFailureReason(code, status, error));
}

}  // namespace thrift
}  // namespace kavo
