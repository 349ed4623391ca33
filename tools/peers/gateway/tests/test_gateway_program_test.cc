// The test_gateway program on its own: it prints its port, answers on it, and
// ends at SIGTERM or when its standard input closes.
#include <Brantel/HttpClient.h>

#include <GatewayCrypto.h>
#include <GatewayProgram.h>
#include <TestCertificates.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing_peers::GatewayProgram;

// Upper bound for each wait in these tests: reading the printed port and polling the journal for
// its lines.
constexpr std::chrono::seconds kWait(20);

// The program started with `args` (an empty reason when it started).
std::string Start(GatewayProgram& program, const std::vector<std::string>& args = {}) {
  // The bool result of Start is not checked; the error text alone decides, and an empty text means
  // the program is running.
  std::string error;
  program.Start(TEST_GATEWAY_PROGRAM, args, &error);
  return error;
}

// A call of getServerTime (no arguments) in the compact protocol.
std::string ServerTimeCall() {
  // The call is framed by hand, with the name's length written as a single byte, so the name must
  // stay short. For "getServerTime" that byte is 13, which the capture test expects to see as
  // \x0d.
  const std::string name = "getServerTime";
  return std::string("\x82\x21\x00", 3) + static_cast<char>(name.size()) + name + '\0';
}

// Posts `call` to `url`; the HTTP status the client reports.
int Post(const std::string& url, const std::string& call, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  Brantel::CHttpClient client;
  std::stringbuf reply;
  client.SetOutputStream(&reply);
  client.AddStreamParameter("", call.data(), static_cast<int>(call.size()));
  client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  for (const auto& header : headers) client.AddRequestHeader(header.first.c_str(), header.second.c_str(), true);
  client.Request(url.c_str(), Brantel::HTTP_METHOD_POST);
  // Detaches the local reply buffer before it goes out of scope at the return.
  client.SetOutputStream(nullptr);
  return client.GetResponseCode();
}

// Reads the whole file again on each call; a file that is missing or cannot be opened gives an
// empty vector, which the journal poll treats as not yet written.
std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TestGatewayProgram, ServesOnThePrintedPortUntilStdinClosesOrSigterm) {
  // Runs the same check twice, each time with a fresh program: first ending it by closing stdin,
  // then by SIGTERM. Both ways must exit with status 0.
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    GatewayProgram program;
    ASSERT_EQ(Start(program), "");
    // A port of 0 means none was printed within kWait.
    unsigned short port = program.ReadPort(kWait);
    ASSERT_NE(port, 0);
    // The talk service answers a call of getServerTime (no arguments) with
    // its reply, under the call's name.
    const std::string name = "getServerTime";
    const std::string call = ServerTimeCall();
    Brantel::CHttpClient client;
    std::stringbuf reply;
    client.SetOutputStream(&reply);
    client.AddStreamParameter("", call.data(), static_cast<int>(call.size()));
    client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
    EXPECT_TRUE(client.Request(("http://127.0.0.1:" + std::to_string(port) + "/S4").c_str(), Brantel::HTTP_METHOD_POST));
    EXPECT_EQ(client.GetResponseCode(), 200);
    // Only the first 4 + name.size() bytes are compared: the three framing bytes, the length byte
    // and the name. The result struct that follows is not checked.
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
  // A real gateway key for the last row; the leaf certificate file is reused below as a key file
  // that holds no gateway key.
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
    // Rows that must fail print no port and exit at start-up: 1 for an unusable key file, 2 for
    // bad arguments.
    if (row.exit_status != 0) {
      EXPECT_EQ(port, 0);
      EXPECT_EQ(program.Wait(), row.exit_status);
      continue;
    }
    ASSERT_NE(port, 0);
    Brantel::CHttpClient client;
    // Request reports false for the 404, but the status is still readable afterwards. In the TLS
    // row this shows that --plain-too also serves plain HTTP on the same port.
    EXPECT_FALSE(client.Request(("http://127.0.0.1:" + std::to_string(port) + "/nowhere").c_str(),
                                Brantel::HTTP_METHOD_GET));
    EXPECT_EQ(client.GetResponseCode(), 404);  // answered over plain HTTP on the TLS port
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
  }
}

// --reset answers the next call of the method by resetting its connection;
// the journal and the capture have each call while the program still runs.
TEST(TestGatewayProgram, ResetsTheNamedCallAndWritesJournalAndCaptureAsItGoes) {
  testing_support::TempDir dir;
  GatewayProgram program;
  const std::string journal = dir.file("calls.txt"), capture = dir.file("capture.txt");
  ASSERT_EQ(Start(program, {"--reset", "getServerTime", "--journal", journal, "--capture", capture}), "");
  const unsigned short port = program.ReadPort(kWait);
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/S4";
  // In C++ source "tok\\en" holds one backslash. The capture must write it as \x5c, so the escapes
  // it emits stay unambiguous.
  EXPECT_NE(Post(url, ServerTimeCall(), {{"X-Kavo-Access", "tok\\en"}}), 200);  // reset: no reply
  EXPECT_EQ(Post(url, ServerTimeCall()), 200);

  // The journal is written while the program runs, so poll every 20 ms until both lines are there
  // or kWait runs out before the exact comparison.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (Lines(journal).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Lines are numbered from 0 in call order, and only the call that was reset carries the trailing
  // "reset".
  EXPECT_EQ(Lines(journal), (std::vector<std::string>{"0 /S4 getServerTime http clear reset",
                                                      "1 /S4 getServerTime http clear"}));
  const std::vector<std::string> records = Lines(capture);
  // The first call's records must be at least its call line, its request line and something after
  // them; headers and body are then searched for rather than expected at fixed places.
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[0], "call 0 /S4 getServerTime http clear");
  EXPECT_EQ(records[1], "line POST /S4 HTTP/1.1");
  EXPECT_NE(std::find(records.begin(), records.end(), "header X-Kavo-Access: tok\\x5cen"), records.end());
  // Printable body bytes appear as themselves and the rest as \xNN, so the byte 0x21 of the
  // hand-made call shows as "!".
  EXPECT_NE(std::find(records.begin(), records.end(), "body \\x82!\\x00\\x0dgetServerTime\\x00"), records.end());
  EXPECT_NE(std::find(records.begin(), records.end(), "call 1 /S4 getServerTime http clear"), records.end());
  program.CloseInput();
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
