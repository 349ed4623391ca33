// The test_gateway program on its own: it prints its port, answers on it, and
// ends at SIGTERM or when its standard input closes.
#include <Brantel/HttpClient.h>

#include <GatewayCrypto.h>
#include <GatewayProgram.h>
#include <TestCertificates.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_peers::GatewayProgram;

constexpr std::chrono::seconds kWait(20);

// The program started with `args` (an empty reason when it started).
std::string Start(GatewayProgram& program, const std::vector<std::string>& args = {}) {
  std::string error;
  program.Start(TEST_GATEWAY_PROGRAM, args, &error);
  return error;
}

TEST(TestGatewayProgram, ServesOnThePrintedPortUntilStdinClosesOrSigterm) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    GatewayProgram program;
    ASSERT_EQ(Start(program), "");
    unsigned short port = program.ReadPort(kWait);
    ASSERT_NE(port, 0);
    // The talk service answers a call of getServerTime (no arguments) with
    // its reply, under the call's name.
    const std::string name = "getServerTime";
    const std::string call = std::string("\x82\x21\x00", 3) + static_cast<char>(name.size()) + name + '\0';
    Brantel::CHttpClient client;
    std::stringbuf reply;
    client.SetOutputStream(&reply);
    client.AddStreamParameter("", call.data(), static_cast<int>(call.size()));
    client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
    EXPECT_TRUE(client.Request(("http://127.0.0.1:" + std::to_string(port) + "/S4").c_str(), Brantel::HTTP_METHOD_POST));
    EXPECT_EQ(client.GetResponseCode(), 200);
    EXPECT_EQ(reply.str().substr(0, 4 + name.size()),
              std::string("\x82\x41\x00", 3) + static_cast<char>(name.size()) + name);
    client.SetOutputStream(nullptr);
    if (by_signal)
      program.Signal(SIGTERM);
    else
      program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
  }
}

TEST(TestGatewayProgram, GatewayKeyAndPlainHttpBesideTls) {
  testing_support::TempDir dir;
  testing_peers::TestCertificates certificates;
  const std::string key_file = dir.file("gateway.pem");
  std::ofstream(key_file) << testing_peers::GatewayKeyPair::Generate().PrivateKeyPem();
  const std::string certificate = certificates.leaf().certificate, private_key = certificates.leaf().private_key;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_status;  // at start-up; 0: it serves
  } rows[] = {
      {"no such key file", {"--gateway-key", dir.file("none.pem")}, 1},
      {"a key file without a gateway key", {"--gateway-key", certificate}, 1},
      {"plain too without TLS", {"--plain-too"}, 2},
      {"a user without a token", {"--user", "someone@example.test:password"}, 2},
      {"a user with an empty token", {"--user", "someone@example.test:password:"}, 2},
      {"a hold time that is no number", {"--poll-hold-ms", "soon"}, 2},
      {"users, a hold time and a journal",
       {"--user", "a@example.test:pw:tk-a", "--user", "b:pw:tk-b:cert-b", "--poll-hold-ms", "0", "--journal",
        dir.file("calls.txt")},
       0},
      {"TLS and plain with a gateway key",
       {"--certificate", certificate, "--private-key", private_key, "--plain-too", "--gateway-key", key_file}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatewayProgram program;
    ASSERT_EQ(Start(program, row.args), "");
    const unsigned short port = program.ReadPort(kWait);
    if (row.exit_status != 0) {
      EXPECT_EQ(port, 0);
      EXPECT_EQ(program.Wait(), row.exit_status);
      continue;
    }
    ASSERT_NE(port, 0);
    Brantel::CHttpClient client;
    EXPECT_FALSE(client.Request(("http://127.0.0.1:" + std::to_string(port) + "/nowhere").c_str(),
                                Brantel::HTTP_METHOD_GET));
    EXPECT_EQ(client.GetResponseCode(), 404);  // answered over plain HTTP on the TLS port
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
  }
}

}  // namespace
