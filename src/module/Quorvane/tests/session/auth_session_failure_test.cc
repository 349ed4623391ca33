// Why a login failed, as the session's owner hears it: the gateway's
// exceptions and statuses, refused connections and certificates that fail
// verification in real TLS handshakes, logins that stop before a request,
// and the failure routine on its own for what no handshake can produce.
#include "ScriptedPeer.h"
#include "auth_session_support.h"

namespace auth_session_test {
namespace {

using kavo::SESSION_CLOSE_ABUSE_BLOCKED;
using kavo::SESSION_CLOSE_CERT_EXPIRED;
using kavo::SESSION_CLOSE_CERT_NOT_YET_VALID;
using kavo::SESSION_CLOSE_CERT_UNTRUSTED;
using kavo::SESSION_CLOSE_INVALID_CREDENTIAL;
using kavo::SESSION_CLOSE_LOGIN_FAILED;
using kavo::SESSION_CLOSE_NETWORK_UNAVAILABLE;
using kavo::SESSION_CLOSE_NOT_CERTIFICATED;
using kavo::SESSION_CLOSE_SECONDARY_DEVICE_NOT_ALLOWED;
using kavo::SESSION_CLOSE_SERVICE_UNAVAILABLE;

// Drives login failures through the authentication session and checks the close reason its owner
// gets, with no session created. Gateway answers are queued per method on the test gateway, and
// TLS gateways are started with certificates that fail verification. The failure routine is also
// called directly through CAuthSessionTestAccess, using hand-built result datasets and error info.
// Every case reuses session_, and NextOutcome reads each login's outcome before the next case
// begins. kIdentityLogin names the second login step, which none of the key-step failures may
// reach.
constexpr char kIdentityLogin[] = "loginWithIdentityCredentialForCertificate";
using KeyResultAnswer = stock_tv::TalkService_getRSAKeyInfo_result;

// Each row queues one answer for the first step, getRSAKeyInfo: either a gateway exception with
// the listed code or a bare HTTP status. A 503 status maps to service unavailable, while 500 falls
// through to the generic login failure.
TEST_F(AuthSessionTest, GatewayFailuresGiveTheirCloseReasons) {
  using KeyResult = stock_tv::TalkService_getRSAKeyInfo_result;
  struct Case {
    const char* what;
    GatewayAnswer answer;
    SessionCloseType reason;
  };
  const Case cases[] = {
      {"NOT_CERTIFICATED", TalkFailure<KeyResult>(43), SESSION_CLOSE_NOT_CERTIFICATED},
      {"AUTHENTICATION_FAILED", TalkFailure<KeyResult>(1), SESSION_CLOSE_INVALID_CREDENTIAL},
      {"NOT_AUTHENTICATED", TalkFailure<KeyResult>(17), SESSION_CLOSE_INVALID_CREDENTIAL},
      {"INVALID_IDENTITY_CREDENTIAL", TalkFailure<KeyResult>(18), SESSION_CLOSE_INVALID_CREDENTIAL},
      {"NO_SUCH_IDENTITY_IDENFIER", TalkFailure<KeyResult>(21), SESSION_CLOSE_INVALID_CREDENTIAL},
      {"DEACTIVATED_ACCOUNT", TalkFailure<KeyResult>(22), SESSION_CLOSE_INVALID_CREDENTIAL},
      {"SYSTEM_ERROR", TalkFailure<KeyResult>(15), SESSION_CLOSE_SERVICE_UNAVAILABLE},
      {"INTERNAL_ERROR", TalkFailure<KeyResult>(20), SESSION_CLOSE_SERVICE_UNAVAILABLE},
      {"EXCESSIVE_ACCESS", TalkFailure<KeyResult>(4), SESSION_CLOSE_ABUSE_BLOCKED},
      {"ABUSE_BLOCK", TalkFailure<KeyResult>(35), SESSION_CLOSE_ABUSE_BLOCKED},
      {"NOT_ALLOWED_SECONDARY_DEVICE", TalkFailure<KeyResult>(44), SESSION_CLOSE_SECONDARY_DEVICE_NOT_ALLOWED},
      {"ILLEGAL_ARGUMENT", TalkFailure<KeyResult>(0), SESSION_CLOSE_LOGIN_FAILED},
      {"NOT_FOUND", TalkFailure<KeyResult>(5), SESSION_CLOSE_LOGIN_FAILED},
      {"HTTP 503", GatewayAnswer::Http(503, "busy"), SESSION_CLOSE_SERVICE_UNAVAILABLE},
      {"HTTP 500", GatewayAnswer::Http(500, "broken"), SESSION_CLOSE_LOGIN_FAILED},
  };
  // SCOPED_TRACE labels any failure with its row, because every row shares the same assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_.QueueAnswer("getRSAKeyInfo", c.answer);
    ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
    const Outcome outcome = NextOutcome();
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(outcome.reason, c.reason);
  }
  // Every row ends at the key step, so the identity login is never sent.
  EXPECT_TRUE(gateway_.CallsOf(kIdentityLogin).empty());

  // A failure of the second step: the gateway refuses a wrong password.
  login_.AddUser("kim@example.com", "right", "token-kim", "");
  // Nothing is queued for the key step here, so it succeeds. The gateway then checks the
  // credential against the registered password "right" and rejects "wrong", recording why.
  ASSERT_TRUE(session_->login("kim@example.com", "wrong", true, ""));
  const Outcome outcome = NextOutcome();
  EXPECT_FALSE(outcome.created);
  EXPECT_EQ(outcome.reason, SESSION_CLOSE_INVALID_CREDENTIAL);
  // Only one credential was ever checked, because none of the earlier rows got past the key step.
  ASSERT_EQ(login_.Credentials().size(), 1u);
  EXPECT_EQ(login_.Credentials()[0].why, "wrong password for kim@example.com");
}

// The gateway is moved to a port that refuses connections, and that refusal becomes network
// unavailable rather than a generic login failure.
TEST_F(AuthSessionTest, ARefusedConnectionIsNoNetwork) {
  const testing_peers::RefusingPort closed;
  UseGateway(closed.port());
  ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
  const Outcome outcome = NextOutcome();
  EXPECT_FALSE(outcome.created);
  EXPECT_EQ(outcome.reason, SESSION_CLOSE_NETWORK_UNAVAILABLE);
}

// Each case starts its own gateway serving one bad certificate. That gateway lives only for its
// iteration, which ends after the outcome is read.
TEST_F(AuthSessionTest, CertificatesThatFailVerificationGiveTheirReasons) {
  struct Case {
    const char* what;
    const testing_peers::CertificateFiles& files;
    SessionCloseType reason;
  };
  const Case cases[] = {
      {"expired (verification error 10)", certs_.expired(), SESSION_CLOSE_CERT_EXPIRED},
      {"not yet valid (verification error 9)", certs_.not_yet_valid(), SESSION_CLOSE_CERT_NOT_YET_VALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestGateway refusing(testing_peers::TlsPeerOptions(c.files));
    UseGateway(refusing.port());
    ASSERT_TRUE(session_->login("kim@example.com", "pw", true, ""));
    const Outcome outcome = NextOutcome();
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(outcome.reason, c.reason);
    // No call reached this gateway, so the failure came from the handshake, before any request.
    EXPECT_EQ(refusing.CallCount(), 0u);
  }
}

TEST_F(AuthSessionTest, LoginsThatCannotBeSentStopBeforeTheirRequest) {
  // The key the gateway gives, with one part broken.
  const auto brokenKey = [this](void (*breakIt)(stock_tv::RSAKey&)) {
    KeyResultAnswer answer;
    answer.success = login_.Key(1);
    breakIt(answer.success);
    answer.__isset.success = true;
    return GatewayAnswer::Result(answer);
  };
  struct Case {
    const char* what;
    std::string userId, password;
    GatewayAnswer keyAnswer;
    SessionCloseType reason;
    std::size_t requests;  // sent before the login stopped
  };
  // Adding anything to this 256-byte text puts it past the 255-byte limit that the row labels
  // name.
  const std::string longText(256, 'x');
  const Case cases[] = {
      {"an empty user id", "", "pw", GatewayAnswer::Default(), SESSION_CLOSE_INVALID_CREDENTIAL, 0},
      {"a user id over 255 bytes", longText + "@example.com", "pw", GatewayAnswer::Default(),
       SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a password over 255 bytes", "kim@example.com", longText, GatewayAnswer::Default(),
       SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a credential longer than the key takes", std::string(120, 'k') + "@example.com", "pw",
       GatewayAnswer::Default(), SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a key without a name", "kim@example.com", "pw",
       brokenKey([](stock_tv::RSAKey& key) { key.__isset.keynm = false; }), SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a key with an empty modulus", "kim@example.com", "pw",
       brokenKey([](stock_tv::RSAKey& key) { key.nvalue.clear(); }), SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a key whose exponent is no number", "kim@example.com", "pw",
       brokenKey([](stock_tv::RSAKey& key) { key.evalue = "1000g"; }), SESSION_CLOSE_LOGIN_FAILED, 1},
      {"a key without a session key", "kim@example.com", "pw",
       brokenKey([](stock_tv::RSAKey& key) { key.__isset.sessionKey = false; }), SESSION_CLOSE_LOGIN_FAILED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = gateway_.CallCount();
    // Rows with the default answer queue nothing, so the gateway's normal key answer is used.
    if (c.keyAnswer.kind != GatewayAnswer::Kind::kDefault) gateway_.QueueAnswer("getRSAKeyInfo", c.keyAnswer);
    ASSERT_TRUE(session_->login(c.userId, c.password, true, ""));
    const Outcome outcome = NextOutcome();
    EXPECT_FALSE(outcome.created);
    EXPECT_EQ(outcome.reason, c.reason);
    // The calls counted since before show where the login stopped: an empty user id before any
    // request, and every other row after the key request.
    EXPECT_EQ(gateway_.CallCount() - before, c.requests);
  }
  EXPECT_TRUE(gateway_.CallsOf(kIdentityLogin).empty());
}

// The failure routine on its own, for the rows that no gateway exchange here
// can produce: verification error 27 (OpenSSL 3 reports an untrusted chain
// otherwise) and a connection closed by the peer with no status at all.
TEST_F(AuthSessionTest, TheFailureRoutineFollowsItsTableInOrder) {
  struct Case {
    const char* what;
    int code;    // "thrift_err_code"
    int status;  // "http_status_code"
    int clientError;
    int certificateError;
    SessionCloseType reason;
  };
  // The rows follow the routine's precedence. A certificate error on a failed connection wins over
  // the transport code: row one gives untrusted for error 27 with code 1001. Gateway code 43 on a
  // successful exchange wins over certificate error 27.
  const Case cases[] = {
      {"untrusted certificate", 1001, 502, Brantel::E_CONN_FAIL, 27, SESSION_CLOSE_CERT_UNTRUSTED},
      {"expired certificate on a failed connection", 1001, 502, Brantel::E_CONN_FAIL, 10, SESSION_CLOSE_CERT_EXPIRED},
      {"NOT_CERTIFICATED before the certificate", 43, 200, Brantel::E_SUCCESS, 27, SESSION_CLOSE_NOT_CERTIFICATED},
      {"peer closed with no status and no code", 0, 0, Brantel::E_KICKOUT, 0, SESSION_CLOSE_NETWORK_UNAVAILABLE},
      {"name resolution failed", 1001, 502, Brantel::E_DNS_FAIL, 0, SESSION_CLOSE_NETWORK_UNAVAILABLE},
      {"transport code 1002", 1002, 408, Brantel::E_RCV_TIMEOUT, 0, SESSION_CLOSE_NETWORK_UNAVAILABLE},
      {"NOT_ALLOWED_SECONDARY_DEVICE", 44, 200, Brantel::E_SUCCESS, 0, SESSION_CLOSE_SECONDARY_DEVICE_NOT_ALLOWED},
      {"503 behind a transport error", 1000, 503, Brantel::E_SUCCESS, 0, SESSION_CLOSE_SERVICE_UNAVAILABLE},
      {"anything else", 7, 200, Brantel::E_KICKOUT, 0, SESSION_CLOSE_LOGIN_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Brantel::CDataSet result(kavo::thrift::CRsaKeyInfo::kCommandId);
    result.AddOptionalData("thrift_err_code", c.code);
    result.AddOptionalData("http_status_code", c.status);
    Brantel::ERROR_INFO error;
    error.nErrorCode = c.clientError;
    error.nCertificateError = c.certificateError;
    // Calls the failure routine without any request. The outcome is checked without polling, so
    // the owner hears it before this call returns.
    CAuthSessionTestAccess::Failure(*session_, result, error);
    ASSERT_FALSE(owner_.outcomes.empty());
    EXPECT_FALSE(owner_.outcomes.back().created);
    EXPECT_EQ(owner_.outcomes.back().reason, c.reason);
    // Cleared so that the next row's back() can only be its own outcome.
    owner_.outcomes.clear();
  }
}

}  // namespace
}  // namespace auth_session_test
