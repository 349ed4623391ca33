// The command queue with all its workers busy at once while the main thread
// cancels, resends, renews the token and logs in again: every command ends
// delivered once or discarded by a login, and the sanitizers (ThreadSanitizer
// in its own build) find nothing.
#include <chrono>
#include <set>
#include <string>

#include "command_test_support.h"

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
    switch (round % 4) {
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
      default:
        ASSERT_TRUE(session_->login("tok-" + std::to_string(round)));
        break;
    }
  }
  for (int attempt = 0; attempt < 5 && !session_->getPendingItems().empty(); ++attempt) {
    session_->sendPendingCommand();
    RunUntil([&] { return session_->getPendingItems().empty(); }, std::chrono::seconds(10));
  }
  EXPECT_TRUE(session_->getPendingItems().empty());
  EXPECT_FALSE(listener_.received.empty());

  // Nothing delivered twice; everything else was discarded by a login.
  std::set<std::string> delivered;
  for (const std::string& label : listener_.Labels()) EXPECT_TRUE(delivered.insert(label).second) << label;
  session_.reset();
  EXPECT_EQ(log_.destroyed.load(), sent);
}

}  // namespace
}  // namespace command_test
