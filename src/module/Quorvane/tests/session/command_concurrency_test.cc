// The command queue with all its workers busy at once while the main thread
// cancels, resends, renews the token and logs in and out again: every
// command is answered once, with its result or as dropped by a login or
// logout, and the sanitizers (ThreadSanitizer in its own build) find
// nothing. Then the authentication session logging in
// on its own thread while four workers send.
#include <chrono>
#include <set>
#include <string>

#include "GatewayLogin.h"
#include "command_test_support.h"
#include "session/AuthSession.h"
#include "session/LoginCommands.h"

namespace command_test {
namespace {

TEST_F(CommandSessionTest, WorkersRunWhileTheMainThreadCancelsResendsAndLogsIn) {
  ASSERT_TRUE(session_->login("tok-0"));
  gateway_.SetAnswer("getContact", ContactNamed("n").After(std::chrono::milliseconds(2)));
  rest_.Route("GET", "/rest/*", HttpReply::Ok("r").After(std::chrono::milliseconds(2)));
  constexpr int kRounds = 16;
  int sent = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      Send(new CTalkCall("t" + std::to_string(sent++), 1, &log_), true);
      const std::string label = "r" + std::to_string(sent++);
      Send(new CRestCall(label, RestUrl(label), &log_), true);
    }
    Send(new CTalkCall("d" + std::to_string(sent++), 0, &log_), true);
    // Let the workers get going, then disturb them.
    const std::size_t arrived = gateway_.peer().RequestCount() + rest_.RequestCount();
    RunUntil([&] { return gateway_.peer().RequestCount() + rest_.RequestCount() >= arrived + 3; },
             std::chrono::seconds(5));
    switch (round % 5) {
      case 0:
        session_->closeSession();
        session_->sendPendingCommand();
        break;
      case 1:
        session_->updateAuthToken("renewed-" + std::to_string(round));
        break;
      case 2:
        session_->setAwayMode(true);
        session_->setAwayMode(false);
        break;
      case 3:
        ASSERT_TRUE(session_->login("tok-" + std::to_string(round)));
        break;
      default:
        session_->logout();
        ASSERT_TRUE(session_->login("tok-" + std::to_string(round)));
        break;
    }
  }
  for (int attempt = 0; attempt < 5 && !session_->getPendingItems().empty(); ++attempt) {
    session_->sendPendingCommand();
    RunUntil([&] { return session_->getPendingItems().empty(); }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(session_->getPendingItems().empty());
  // Every command answered, none twice; those a login let go of as dropped.
  ASSERT_TRUE(RunUntil([&] { return listener_.received.size() >= static_cast<std::size_t>(sent); }));
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(listener_.received.size(), static_cast<std::size_t>(sent));
  std::set<std::string> delivered;
  for (const std::string& label : listener_.Labels()) EXPECT_TRUE(delivered.insert(label).second) << label;
  session_.reset();
  EXPECT_EQ(log_.destroyed.load(), sent);
}

std::string LoopbackAccessLocation() { return "127.0.0.1"; }

// The session service's side of the authentication session: the outcomes.
struct AuthOwner : kavo::thrift::IAuthSessionEvent {
  void OnAuthSessionCreated(const std::string&, const std::string& token, const std::string&) override {
    tokens.push_back(token);
  }
  void OnAuthSessionFailed(SessionCloseType reason) override { failures.push_back(reason); }
  std::vector<std::string> tokens;
  std::vector<SessionCloseType> failures;
};

TEST_F(CommandSessionTest, AuthenticationLogsInWhileFourWorkersSend) {
  testing_peers::GatewayLogin roads(gateway_);
  roads.AddUser("user@example.com", "secret", "tok-login", "cert-1");
  kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(&LoopbackAccessLocation);
  AuthOwner owner;
  {
    kavo::thrift::CAuthSession auth;
    kavo::thrift::SystemInfo info;
    info.systemName = "system";
    info.applicationName = "application";
    auth.initialize(info);
    auth.setEventListener(&owner);

    ASSERT_TRUE(session_->login("tok-0"));
    gateway_.SetAnswer("getContact", ContactNamed("n").After(std::chrono::milliseconds(2)));
    rest_.Route("GET", "/rest/*", HttpReply::Ok("r").After(std::chrono::milliseconds(2)));
    constexpr int kRounds = 6;
    int sent = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The dedicated worker, both general workers and a REST worker.
      Send(new CTalkCall("d" + std::to_string(sent++), 0, &log_), true);
      Send(new CTalkCall("g" + std::to_string(sent++), 1, &log_), true);
      Send(new CTalkCall("g" + std::to_string(sent++), 1, &log_), true);
      const std::string label = "r" + std::to_string(sent++);
      Send(new CRestCall(label, RestUrl(label), &log_), true);
      ASSERT_TRUE(auth.login("user@example.com", "secret", round % 2 == 0, ""));
      ASSERT_TRUE(RunUntil([&] { return owner.tokens.size() + owner.failures.size() > static_cast<size_t>(round); }));
      // The session service hands the new token to the queue.
      session_->updateAuthToken(auth.getAuthToken());
    }
    ASSERT_TRUE(RunUntil([&] { return session_->getPendingItems().empty(); }));
    EXPECT_EQ(owner.tokens, std::vector<std::string>(kRounds, "tok-login"));
    EXPECT_TRUE(owner.failures.empty());
    EXPECT_EQ(static_cast<int>(listener_.received.size()), sent);
    // The server-side logout goes out with the token before the session goes.
    const std::size_t calls = gateway_.CallCount();
    auth.logout(kavo::SESSION_CLOSE_LOGOUT);
    ASSERT_TRUE(gateway_.WaitForCalls(calls + 1, kWait));
  }
  EXPECT_EQ(roads.LogoutTokens(), std::vector<std::string>{"tok-login"});
  std::vector<testing_peers::GatewayLogin::Credential> credentials = roads.Credentials();
  ASSERT_EQ(credentials.size(), static_cast<std::size_t>(6));
  for (const auto& credential : credentials) EXPECT_TRUE(credential.ok) << credential.why;
  // The roads end with this test; the gateway outlives them.
  gateway_.ClearAnswers();
  kavo::thrift::CLoginWithIdentityCredentialForCertificate::setAccessLocationQuery(nullptr);
}

}  // namespace
}  // namespace command_test
