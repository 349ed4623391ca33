// The login commands on their own, against the test gateway: the server-side
// logout's own client and time-out, and the identity login's refusal to send
// a credential that cannot be made.
#include <chrono>

#include "auth_session_support.h"

namespace auth_session_test {
namespace {

using kavo::thrift::CLoginWithIdentityCredentialForCertificate;
using kavo::thrift::CLogout;

class LoginCommandsTest : public AuthSessionTest {};

TEST_F(LoginCommandsTest, LogoutUsesItsOwnClientWithTheToken) {
  CLogout logout;
  logout.setToken("token-1");
  kavo::CKavoDataSet result = logout.execute(nullptr);  // the client given does not matter
  EXPECT_EQ(result.GetCommandId(), CLogout::kCommandId);
  EXPECT_FALSE(result.OptionalDataExists("thrift_err_code")) << result.GetOptionalData("thrift_err_msg").toString();
  EXPECT_EQ(result.GetOptionalData("http_status_code").int32Val(), 200);
  ASSERT_EQ(gateway_.CallCount(), 1u);
  const GatewayCall call = gateway_.Call(0);
  EXPECT_EQ(call.name, "logout");
  EXPECT_EQ(call.path, kavo::thrift::kLogoutPath);
  EXPECT_EQ(call.request.Header("X-Kavo-Access"), "token-1");
  EXPECT_FALSE(call.request.HasHeader("X-Kavo-Command"));
}

// The logout never waits longer than its own 5 s, far below the 45 s that
// an HTTP client waits by default.
TEST_F(LoginCommandsTest, LogoutGivesUpAfterItsOwnTimeout) {
  gateway_.QueueAnswer("logout", GatewayAnswer::Default().Held());
  CLogout logout;
  logout.setToken("token-1");
  const auto start = std::chrono::steady_clock::now();
  kavo::CKavoDataSet result = logout.execute(nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  gateway_.peer().ReleaseAll();
  EXPECT_EQ(result.GetOptionalData("thrift_err_code").int32Val(), 1002);  // TIMED_OUT
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(40));
}

TEST_F(LoginCommandsTest, AnIdentityLoginWithoutACredentialSendsNothing) {
  const stock_tv::RSAKey given = login_.Key(1);
  Brantel::CVariantMap map;
  map["keynm"] = given.keynm;
  map["nvalue"] = given.nvalue;
  map["evalue"] = given.evalue;
  map["sessionKey"] = given.sessionKey;
  struct Case {
    const char* what;
    const char* entry;  // changed or removed
    const char* value;  // null: removed
  };
  const Case cases[] = {
      {"modulus not hexadecimal", "nvalue", "12zz"},
      {"modulus zero", "nvalue", "0000"},
      {"exponent beyond 32 bits", "evalue", "100000001"},
      {"exponent empty", "evalue", ""},
      {"no key name", "keynm", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Brantel::CVariantMap broken = map.clone();
    if (c.value) broken[c.entry] = c.value;
    else broken.erase(c.entry);
    CLoginWithIdentityCredentialForCertificate command;
    EXPECT_FALSE(command.initialize(bramso::thriftv1::IdentityProvider::KAVO, "kim@example.com", "pw",
                                    Brantel::CDataSet(broken), true, kSystemName, ""));
    Brantel::CHttpClient http;
    kavo::CKavoDataSet result = command.execute(&http);
    EXPECT_EQ(result.GetOptionalData("thrift_err_code").int32Val(), -1);
  }
  EXPECT_EQ(gateway_.CallCount(), 0u);

  // The whole key makes a credential.
  CLoginWithIdentityCredentialForCertificate command;
  EXPECT_TRUE(command.initialize(bramso::thriftv1::IdentityProvider::KAVO, "kim@example.com", "pw",
                                 Brantel::CDataSet(map), true, kSystemName, ""));
}

}  // namespace
}  // namespace auth_session_test
