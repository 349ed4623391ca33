// The authentication session against the test gateway's login roads: the
// identity login whose credential the gateway decrypts and checks, the
// verifier logins, the answers that end a login without a token, the
// headers of the login requests, the server-side logout, and the ordering of
// logins and logouts.
#include <condition_variable>
#include <mutex>

#include <Brantel/Logger.h>

#include "auth_session_support.h"

namespace auth_session_test {
namespace {

using kavo::SESSION_CLOSE_INVALID_CREDENTIAL;
using kavo::SESSION_CLOSE_LOGOUT;
using kavo::SESSION_CLOSE_NOT_CERTIFICATED;
using kavo::SESSION_CLOSE_PIN_REQUIRED;
using kavo::SESSION_CLOSE_UNAUTHORIZED;

TEST_F(AuthSessionTest, IdentityLoginSendsACredentialTheGatewayDecryptsAndAccepts) {
  struct Case {
    const char* identifier;
    const char* password;
    bool keepLoggedIn;
    int provider;
  };
  const Case cases[] = {
      {"kim@example.com", "pa55word!", true, 1},  // an e-mail address: KAVO
      {"01012345678", "secret", false, 2},        // anything else: PELOX_KR
      {"lee", "", true, 2},                       // an empty password still has its length byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const std::string token = std::string("token-") + c.identifier;
    const std::string certificate = std::string("cert-") + c.identifier;
    login_.AddUser(c.identifier, c.password, token, certificate);
    ASSERT_TRUE(session_->login(c.identifier, c.password, c.keepLoggedIn, "device-cert"));

    const Outcome outcome = NextOutcome();
    EXPECT_TRUE(outcome.created);
    EXPECT_EQ(outcome.userId, c.identifier);
    EXPECT_EQ(outcome.token, token);
    EXPECT_EQ(outcome.certificate, certificate);
    EXPECT_EQ(session_->getAuthToken(), token);
    EXPECT_EQ(session_->getCertificate(), certificate);

    const std::vector<GatewayCall> keyCalls = gateway_.CallsOf("getRSAKeyInfo");
    ASSERT_FALSE(keyCalls.empty());
    const auto* keyArgs = keyCalls.back().ArgsAs<stock_tv::TalkService_getRSAKeyInfo_args>();
    ASSERT_NE(keyArgs, nullptr);
    EXPECT_EQ(keyArgs->provider, c.provider);

    ASSERT_FALSE(login_.Credentials().empty());
    const GatewayLogin::Credential credential = login_.Credentials().back();
    EXPECT_TRUE(credential.ok) << credential.why;
    EXPECT_EQ(credential.provider, c.provider);
    const stock_tv::RSAKey key = login_.Key(c.provider);
    EXPECT_EQ(credential.key_name, key.keynm);
    EXPECT_EQ(credential.session_key, key.sessionKey);
    EXPECT_EQ(credential.user_id, c.identifier);
    EXPECT_EQ(credential.password, c.password);
    // The host's flag travels as it was given.
    EXPECT_EQ(credential.keep_logged_in, c.keepLoggedIn);
    EXPECT_EQ(credential.access_location, kAccessLocation);
    EXPECT_EQ(credential.system_name, kSystemName);
    EXPECT_EQ(credential.certificate, "device-cert");
  }
}

TEST_F(AuthSessionTest, LoginRequestsCarryTheApplicationAndLogTheCommandWithoutSendingIt) {
  login_.AddUser("kim@example.com", "pw", "token-kim", "cert-kim");
  ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
  ASSERT_TRUE(NextOutcome().created);

  const std::vector<GatewayCall> calls = gateway_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "getRSAKeyInfo");
  EXPECT_EQ(calls[1].name, "loginWithIdentityCredentialForCertificate");
  for (const GatewayCall& call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(call.path, kavo::thrift::kLoginPath);
    EXPECT_TRUE(call.request.tls);
    EXPECT_EQ(call.request.Header("X-Kavo-Application"), kApplicationName);
    EXPECT_EQ(call.request.Header("Content-Type"), "application/x-thrift");
    EXPECT_FALSE(call.request.HasHeader("X-Kavo-Command"));
    EXPECT_FALSE(call.request.HasHeader("x-fe"));
    EXPECT_FALSE(call.request.HasHeader("x-fcs"));
    EXPECT_FALSE(call.encrypted);
  }
  const std::string log = Brantel::CLogger::GetLogHistory();
  EXPECT_NE(log.find("X-Kavo-Command: N4kavo6thrift11CRsaKeyInfoE"), std::string::npos);
  EXPECT_NE(log.find("X-Kavo-Command: N4kavo6thrift42CLoginWithIdentityCredentialForCertificateE"),
            std::string::npos);
}

TEST_F(AuthSessionTest, LoginResultTypesDecideBetweenSessionAndReason) {
  struct Case {
    const char* what;
    int type;
    SessionCloseType reason;  // when no session is made
  };
  const Case cases[] = {
      {"success", 1, SESSION_CLOSE_LOGOUT},
      {"QR-code confirmation needed", 2, SESSION_CLOSE_NOT_CERTIFICATED},
      {"device confirmation with a PIN code", 3, SESSION_CLOSE_PIN_REQUIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string user = std::string("user-") + std::to_string(c.type);
    login_.AddUser(user, "pw", "unused", "unused");
    stock_tv::LoginResult result;
    result.type = static_cast<stock_tv::LoginResultType::type>(c.type);
    result.authToken = "token-of-type-" + std::to_string(c.type);
    result.certificate = "cert-of-type-" + std::to_string(c.type);
    result.pinCode = "4321";
    result.verifier = "pin-verifier";
    result.__isset.type = result.__isset.authToken = result.__isset.certificate = true;
    result.__isset.pinCode = result.__isset.verifier = true;
    login_.SetLoginResult(user, result);

    ASSERT_TRUE(session_->login(user, "pw", true, "old-cert"));
    const Outcome outcome = NextOutcome();
    if (c.type == 1) {
      EXPECT_TRUE(outcome.created);
      EXPECT_EQ(outcome.token, result.authToken);
      EXPECT_EQ(outcome.certificate, result.certificate);
      continue;
    }
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(session_->getAuthToken(), "");
    EXPECT_EQ(session_->getCertificate(), "");
    EXPECT_EQ(session_->getPinCode(), c.type == 3 ? "4321" : "");
    EXPECT_EQ(session_->getVerifier(), c.type == 3 ? "pin-verifier" : "");
  }
}

TEST_F(AuthSessionTest, VerifierLoginsMakeOneCallEach) {
  login_.AddVerifier("verifier-1", "token-1", "cert-1");
  login_.AddVerifier("verifier-2", "token-2", "cert-2");

  ASSERT_TRUE(session_->login("verifier-1"));
  Outcome outcome = NextOutcome();
  EXPECT_TRUE(outcome.created);
  EXPECT_EQ(outcome.userId, "verifier-1");
  EXPECT_EQ(outcome.token, "token-1");
  EXPECT_EQ(outcome.certificate, "");  // the plain verifier login brings a token only

  ASSERT_TRUE(session_->login("first text", "unused", "verifier-2"));
  outcome = NextOutcome();
  EXPECT_TRUE(outcome.created);
  EXPECT_EQ(outcome.userId, "verifier-2");
  EXPECT_EQ(outcome.token, "token-2");
  EXPECT_EQ(outcome.certificate, "cert-2");
  const std::vector<GatewayCall> forCertificate = gateway_.CallsOf("loginWithVerifierForCertificate");
  ASSERT_EQ(forCertificate.size(), 1u);
  const auto* args = forCertificate[0].ArgsAs<stock_tv::TalkService_loginWithVerifierForCertificate_args>();
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->verifier, "verifier-2");

  ASSERT_TRUE(session_->login("unknown-verifier"));
  outcome = NextOutcome();
  EXPECT_FALSE(outcome.created);
  EXPECT_EQ(outcome.reason, SESSION_CLOSE_INVALID_CREDENTIAL);

  EXPECT_FALSE(session_->login(""));
  EXPECT_FALSE(session_->login("first", "unused", ""));
  std::unique_ptr<CAuthSession> unheard = MakeSession(nullptr);
  EXPECT_FALSE(unheard->login("verifier-1"));
  EXPECT_EQ(gateway_.CallCount(), 3u);
}

TEST_F(AuthSessionTest, LogoutWithTokenSendsOneServerLogoutAndClearsTheCredentials) {
  login_.AddVerifier("verifier-1", "token-1", "cert-1");
  ASSERT_TRUE(session_->login("first", "unused", "verifier-1"));
  ASSERT_TRUE(NextOutcome().created);

  session_->logout(SESSION_CLOSE_LOGOUT);
  EXPECT_EQ(session_->getAuthToken(), "");
  EXPECT_EQ(session_->getUserId(), "");
  EXPECT_EQ(session_->getCertificate(), "");
  ASSERT_TRUE(gateway_.WaitForCalls(2, kWait));
  const GatewayCall call = gateway_.Call(1);
  EXPECT_EQ(call.name, "logout");
  EXPECT_EQ(call.path, kavo::thrift::kLogoutPath);
  EXPECT_EQ(call.request.Header("X-Kavo-Access"), "token-1");
  EXPECT_EQ(call.request.Header("Content-Type"), "application/x-thrift");
  EXPECT_FALSE(call.request.HasHeader("X-Kavo-Command"));
  EXPECT_EQ(login_.LogoutTokens(), std::vector<std::string>{"token-1"});
  // The logout's result is nobody's: nothing reaches the owner.
  EXPECT_EQ(CAuthSessionTestAccess::PostedCount(*session_), 0u);
  core_.Poll();
  EXPECT_EQ(owner_.outcomes.size(), 1u);
}

TEST_F(AuthSessionTest, LogoutForAnyOtherReasonSendsNothing) {
  login_.AddVerifier("verifier-1", "token-1", "");
  ASSERT_TRUE(session_->login("verifier-1"));
  ASSERT_TRUE(NextOutcome().created);

  session_->logout(SESSION_CLOSE_UNAUTHORIZED);
  EXPECT_EQ(session_->getAuthToken(), "");
  EXPECT_EQ(session_->getUserId(), "");
  // Runs after anything the logout could have queued.
  ASSERT_TRUE(session_->login("verifier-1"));
  ASSERT_TRUE(NextOutcome().created);
  EXPECT_TRUE(login_.LogoutTokens().empty());
  EXPECT_EQ(gateway_.CallCount(), 2u);
}

// Holds the identity login's run on the task thread, where it asks for the
// access location, until the test opens it.
class AccessLocationGate {
 public:
  static AccessLocationGate& Instance() {
    static AccessLocationGate gate;
    return gate;
  }
  static std::string Query() { return Instance().Pass(); }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

 private:
  std::string Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
    return kAccessLocation;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
};

// A logout and the next login queued while the task thread is still busy
// with an earlier login: each runs the command it was queued for. The
// logout goes out with the old token, the new login asks for one key, and
// only the new login's answer makes a session.
TEST_F(AuthSessionTest, LoginRightAfterLogoutKeepsTheServerLogoutAndMakesOneSession) {
  login_.AddUser("kim@example.com", "pw", "token-kim", "cert-kim");
  AccessLocationGate& gate = AccessLocationGate::Instance();
  kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(&AccessLocationGate::Query);
  gate.Close();
  ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
  const bool held = core_.RunUntil([&] { return gate.Waiting() == 1; }, kWait);
  if (!held) gate.Open();
  ASSERT_TRUE(held);

  session_->updateAuthToken("token-1");
  session_->logout(SESSION_CLOSE_LOGOUT);
  ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
  gate.Open();
  const Outcome outcome = NextOutcome();
  EXPECT_TRUE(outcome.created);
  EXPECT_EQ(outcome.token, "token-kim");

  // The first key, the held login, the logout, the second key and login.
  ASSERT_TRUE(gateway_.WaitForCalls(5, kWait));
  EXPECT_EQ(login_.LogoutTokens(), std::vector<std::string>{"token-1"});
  EXPECT_EQ(gateway_.CallsOf("getRSAKeyInfo").size(), 2u);
  EXPECT_EQ(gateway_.CallsOf("loginWithIdentityCredentialForCertificate").size(), 2u);
  ASSERT_TRUE(core_.RunUntil([&] { return CAuthSessionTestAccess::PostedCount(*session_) == 0; }, kWait));
  core_.Poll();
  EXPECT_EQ(gateway_.CallCount(), 5u);
  EXPECT_EQ(owner_.outcomes.size(), 1u);
}

TEST_F(AuthSessionTest, ALoginAnswerThatArrivesAfterLogoutIsDropped) {
  login_.AddUser("kim@example.com", "pw", "token-kim", "cert-kim");
  stock_tv::TalkService_loginWithIdentityCredentialForCertificate_result answer;
  answer.success.type = stock_tv::LoginResultType::SUCCESS;
  answer.success.authToken = "late-token";
  answer.success.__isset.type = answer.success.__isset.authToken = true;
  answer.__isset.success = true;
  gateway_.QueueAnswer("loginWithIdentityCredentialForCertificate", GatewayAnswer::Result(answer).Held());

  ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
  ASSERT_TRUE(core_.RunUntil([&] { return gateway_.peer().HeldCount() == 1; }, kWait));
  // The answer comes back while the host's main thread is busy elsewhere;
  // the host logs out before the answer is delivered.
  gateway_.peer().ReleaseAll();
  ASSERT_TRUE(WaitForPosted(1));
  session_->logout(SESSION_CLOSE_UNAUTHORIZED);
  ASSERT_TRUE(core_.RunUntil([&] { return CAuthSessionTestAccess::PostedCount(*session_) == 0; }, kWait));
  core_.Poll();

  EXPECT_TRUE(owner_.outcomes.empty());
  EXPECT_EQ(session_->getAuthToken(), "");
  EXPECT_EQ(session_->getUserId(), "");
}

// The texts a run needs are its own copies, taken when it was queued: the
// host may change the session's texts at once, while the run reads them on
// the task thread (ThreadSanitizer watches this).
TEST_F(AuthSessionTest, TheHostChangesTheTextsRightAfterALogin) {
  login_.AddVerifier("verifier-1", "token-1", "");
  login_.AddVerifier("verifier-2", "token-2", "");
  ASSERT_TRUE(session_->login("verifier-1"));
  kavo::thrift::SystemInfo info;
  info.systemName = "another system";
  info.applicationName = "another application";
  session_->initialize(info);
  session_->updateAuthToken("token-from-elsewhere");
  ASSERT_TRUE(session_->login("verifier-2"));  // a newer login: the first one's answer is dropped

  const Outcome outcome = NextOutcome();
  EXPECT_TRUE(outcome.created);
  EXPECT_EQ(outcome.userId, "verifier-2");
  EXPECT_EQ(outcome.token, "token-2");
  ASSERT_TRUE(gateway_.WaitForCalls(2, kWait));
  EXPECT_EQ(gateway_.Call(0).request.Header("X-Kavo-Application"), kApplicationName);
  EXPECT_EQ(gateway_.Call(1).request.Header("X-Kavo-Application"), "another application");
  ASSERT_TRUE(core_.RunUntil([&] { return CAuthSessionTestAccess::PostedCount(*session_) == 0; }, kWait));
  core_.Poll();
  EXPECT_EQ(owner_.outcomes.size(), 1u);
}

// What the session posted and nobody received is freed with the session
// (the leak checker watches this).
TEST_F(AuthSessionTest, ASessionDeletedBeforeItsResultIsDeliveredLeaksNothing) {
  login_.AddVerifier("verifier-1", "token-1", "");
  ASSERT_TRUE(session_->login("verifier-1"));
  ASSERT_TRUE(WaitForPosted(1));
  session_.reset();
  core_.Poll();
  EXPECT_TRUE(owner_.outcomes.empty());
}

}  // namespace
}  // namespace auth_session_test
