// The host's session round as the main job runs it, in process: the test
// gateway program as a child, the module loaded with dlopen, a real login,
// a message sent and heard back through polling, a logout; and afterwards no
// gateway process and no listening port, also when the round fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "HostCore.h"
#include "SessionDemo.h"

namespace {

SessionDemoSetup RoundSetup() {
  SessionDemoSetup setup;
  setup.quorvanePath = QUORVANE_LIBRARY_PATH;
  setup.gatewayProgram = TEST_GATEWAY_PROGRAM;
  return setup;
}

// The gateway program was reaped (it is no child of ours any more and no
// process has its id) and nothing listens on its port.
void ExpectGatewayGone(const SessionDemoReport& report) {
  ASSERT_GT(report.gatewayPid, 0);
  EXPECT_EQ(::waitpid(report.gatewayPid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(::kill(report.gatewayPid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  ASSERT_NE(report.gatewayPort, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(report.gatewayPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(connected, -1);
  EXPECT_EQ(error, ECONNREFUSED);
}

bool JournalHas(const SessionDemoReport& report, const std::string& text) {
  return std::any_of(report.gatewayCalls.begin(), report.gatewayCalls.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(SessionDemoTest, RoundLogsInHearsItsMessageBackAndLeavesNothingRunning) {
  host::CHostCore core;
  SessionDemoReport report;
  EXPECT_EQ(RunSessionDemo(core, RoundSetup(), &report), 0) << report.failure;
  EXPECT_EQ(report.failure, "");

  // The gateway's profile names the user; the login went from no session
  // through logging in to connected.
  EXPECT_EQ(report.mid, "u-login");
  ASSERT_GE(report.statuses.size(), 3u);
  EXPECT_EQ(report.statuses[0], 0);
  EXPECT_NE(std::find(report.statuses.begin(), report.statuses.end(), 1), report.statuses.end());
  EXPECT_NE(std::find(report.statuses.begin(), report.statuses.end(), 2), report.statuses.end());
  EXPECT_EQ(report.closeReasons, std::vector<int>{0});

  // The message that came back is the one the gateway answered.
  EXPECT_FALSE(report.sentMessageId.empty());
  EXPECT_EQ(report.receivedMessageId, report.sentMessageId);

  // The gateway saw the login in the clear over TLS and the message and the
  // polls encrypted over plain HTTP: the module took the gateway's key from
  // the environment.
  EXPECT_EQ(report.gatewayExitStatus, 0);
  EXPECT_TRUE(JournalHas(report, "/api/v4/TalkService.do loginWithIdentityCredentialForCertificate https clear"));
  EXPECT_TRUE(JournalHas(report, "/S4 sendMessage http encrypted"));
  EXPECT_TRUE(JournalHas(report, "/P4 fetchOps http encrypted"));
  EXPECT_FALSE(JournalHas(report, "refused"));
  ExpectGatewayGone(report);
}

// A round that fails (the gateway refuses the password) says so, and still
// stops the gateway.
TEST(SessionDemoTest, FailedLoginEndsTheRoundAndStillStopsTheGateway) {
  host::CHostCore core;
  SessionDemoSetup setup = RoundSetup();
  setup.loginPassword = "not-the-password";
  SessionDemoReport report;
  EXPECT_EQ(RunSessionDemo(core, setup, &report), 1);
  EXPECT_EQ(report.failure.rfind("log in: ", 0), 0u) << report.failure;
  EXPECT_EQ(report.closeReasons, std::vector<int>{2});  // invalid credential
  EXPECT_TRUE(report.mid.empty());
  EXPECT_TRUE(report.sentMessageId.empty());
  EXPECT_EQ(report.gatewayExitStatus, 0);
  EXPECT_TRUE(JournalHas(report, "loginWithIdentityCredentialForCertificate https clear"));
  EXPECT_FALSE(JournalHas(report, "sendMessage"));
  ExpectGatewayGone(report);
}

}  // namespace
