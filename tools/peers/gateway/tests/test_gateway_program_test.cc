// The test_gateway program on its own: it prints its port, answers on it, and
// ends at SIGTERM or when its standard input closes.
#include <Brantel/HttpClient.h>

#include <GatewayCrypto.h>
#include <TestCertificates.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The program as a child: its standard input and output are pipes.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = {const_cast<char*>(TEST_GATEWAY_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TEST_GATEWAY_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Program() {
    CloseInput();
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The first line of its output, as a port; 0 when none came.
  unsigned short ReadPort() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? 0 : static_cast<unsigned short>(std::stoul(line));
  }
  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Its exit status; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ended_ = false;
};

TEST(TestGatewayProgram, ServesOnThePrintedPortUntilStdinClosesOrSigterm) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    Program program;
    ASSERT_TRUE(program.started());
    unsigned short port = program.ReadPort();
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
    Program program(row.args);
    ASSERT_TRUE(program.started());
    const unsigned short port = program.ReadPort();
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
