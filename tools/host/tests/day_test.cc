// The main job as a person runs it: the staged client program (the stand-in
// host in Kavo.app) through the client's day, both days in one run, against
// the local peers it starts; and afterwards no gateway process and no
// listening port, also when a day fails or the program is killed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace {

constexpr char kProgram[] = KAVO_BUNDLE_PATH "/Contents/MacOS/Kavo";
constexpr char kToken[] = "day-access-token";  // the day's user's
constexpr std::chrono::seconds kDayLimit(240);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

// The program with `args`, its output (both streams) into `output`, its
// environment ours with HOME and TMPDIR given.
pid_t Start(const std::vector<std::string>& args, const std::string& output, const std::string& home,
            const std::string& tmp, int outputFd = -1) {
  std::vector<std::string> all = {kProgram};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("TMPDIR=" + tmp);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits for the child to end; its exit status, -1 when killed, -2 when it
// outlived `limit` (it is killed then).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The gateway pids and ports that the output names ("test gateway (pid N)
// on 127.0.0.1:P").
struct Gateway {
  pid_t pid;
  unsigned short port;
};
std::vector<Gateway> GatewaysIn(const std::string& output) {
  std::vector<Gateway> found;
  static const std::regex pattern(R"(test gateway \(pid (\d+)\) on 127\.0\.0\.1:(\d+))");
  for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it)
    found.push_back(Gateway{static_cast<pid_t>(std::stol((*it)[1])), static_cast<unsigned short>(std::stoul((*it)[2]))});
  return found;
}

// Nothing listens on the port of 127.0.0.1.
bool PortClosed(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return connected == -1 && error == ECONNREFUSED;
}

// No process has the id (a zombie counts as ended: its parent is gone).
bool ProcessGone(pid_t pid) {
  if (::kill(pid, 0) == -1 && errno == ESRCH) return true;
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The gateways' reverse proxies that the output names ("behind nginx (pid N)
// on 127.0.0.1:P").
std::vector<Gateway> ProxiesIn(const std::string& output) {
  std::vector<Gateway> found;
  static const std::regex pattern(R"(behind nginx \(pid (\d+)\) on 127\.0\.0\.1:(\d+))");
  for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it)
    found.push_back(Gateway{static_cast<pid_t>(std::stol((*it)[1])), static_cast<unsigned short>(std::stoul((*it)[2]))});
  return found;
}

// The gateways and their proxies (one per day with encryption on) are gone.
void ExpectGatewaysGone(const std::string& output, std::size_t expected, std::size_t proxies) {
  const std::vector<Gateway> gateways = GatewaysIn(output);
  ASSERT_EQ(gateways.size(), expected) << output;
  for (const Gateway& gateway : gateways) {
    EXPECT_TRUE(ProcessGone(gateway.pid)) << "gateway pid " << gateway.pid;
    EXPECT_TRUE(PortClosed(gateway.port)) << "gateway port " << gateway.port;
  }
  const std::vector<Gateway> found = ProxiesIn(output);
  ASSERT_EQ(found.size(), proxies) << output;
  for (const Gateway& proxy : found) {
    EXPECT_TRUE(ProcessGone(proxy.pid)) << "proxy pid " << proxy.pid;
    EXPECT_TRUE(PortClosed(proxy.port)) << "proxy port " << proxy.port;
  }
}

TEST(DayTest, BothDaysSucceedAndTheTokenCrossesPlainHttpOnlyEncrypted) {
  testing_support::TempDir dir;
  const std::string home = dir.file("home"), tmp = dir.file("tmp"), output = dir.file("output.txt");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(tmp);
  const pid_t pid = Start({"--keep"}, output, home, tmp);
  ASSERT_GT(pid, 0);
  const int status = WaitFor(pid, kDayLimit);
  const std::string text = ReadAll(output);
  ASSERT_EQ(status, 0) << text;

  const std::vector<std::string> lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("host: every step succeeded: day with gateway encryption on ok, off ok", 0), 0u)
      << lines.back();
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
  for (const char* step : {"  ok    initialise the common library:", "  ok    log in:", "  ok    poll:",
                           "  ok    connection reset:", "  ok    send a message:", "  ok    hear it back:",
                           "  ok    store the messages:", "  ok    upload a file:", "  ok    download it:",
                           "  ok    download the profile image:", "  ok    read a timeline page:",
                           "  ok    check for an update:", "  ok    log out:", "  ok    release the transfer manager:",
                           "  ok    finalise:", "  ok    stop the peers:", "  ok    the gateway's journal:",
                           "  ok    the gateway's capture:"})
    EXPECT_EQ(CountOf(text, step), 2u) << step;
  EXPECT_NE(text.find("the access token crossed plain HTTP only inside encrypted bodies"), std::string::npos);
  EXPECT_NE(text.find("came over TLS"), std::string::npos);
  // The day with encryption on reached the gateway through its proxy, which
  // refused none of the module's requests.
  EXPECT_EQ(CountOf(text, "  ok    the proxy's log: nginx refused none"), 1u) << text;
  ExpectGatewaysGone(text, 2, 1);

  // The run folder and both days' own folders under it; the user's folders
  // were left alone.
  std::vector<std::string> runs;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) runs.push_back(entry.path().string());
  ASSERT_EQ(runs.size(), 1u);
  const std::string on = runs[0] + "/encryption-on", off = runs[0] + "/encryption-off";
  for (const std::string& day : {on, off}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(day + "/Library/Containers/Kavo/Data/messages.db")) << day;
    EXPECT_TRUE(std::filesystem::is_directory(day + "/Caches")) << day;
  }
  EXPECT_TRUE(std::filesystem::is_empty(home));

  // The gateway's own files say the same. With encryption on, behind the
  // proxy: the first sendMessage was reset, which the module saw as the
  // proxy's 502, and the second went encrypted too and was answered; the
  // token never crossed plain HTTP in the clear, and every plain request
  // carried it inside its encrypted header block.
  const std::string journal = ReadAll(on + "/Gateway/journal.txt");
  const std::size_t reset = journal.find(" /S4 sendMessage http encrypted reset\n");
  ASSERT_NE(reset, std::string::npos) << journal;
  EXPECT_NE(journal.find(" /S4 sendMessage http encrypted\n", reset), std::string::npos) << journal;
  EXPECT_EQ(journal.find(" /S4 sendMessage https"), std::string::npos) << journal;
  EXPECT_EQ(CountOf(journal, " sendMessage "), 2u);
  std::size_t plain = 0, sealed = 0;
  bool inPlain = false;
  for (const std::string& line : Lines(ReadAll(on + "/Gateway/capture.txt"))) {
    if (line.rfind("call ", 0) == 0) {
      inPlain = line.find(" http ") != std::string::npos;
      plain += inPlain;
    } else if (inPlain && line.rfind("inner ", 0) == 0) {
      sealed += line == std::string("inner X-Kavo-Access: ") + kToken;
    } else if (inPlain) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    }
  }
  EXPECT_GT(plain, 0u);
  EXPECT_EQ(sealed, plain);
  // With encryption off every gateway call came over TLS.
  const std::string offJournal = ReadAll(off + "/Gateway/journal.txt");
  EXPECT_EQ(offJournal.find(" http "), std::string::npos) << offJournal;
  EXPECT_EQ(offJournal.find(" encrypted"), std::string::npos) << offJournal;
}

// A day that fails (the gateway refuses the password) says where, ends the
// rest of the day and stops its peers.
TEST(DayTest, FailingDaySaysWhereAndStopsItsPeers) {
  testing_support::TempDir dir;
  const std::string output = dir.file("output.txt");
  const pid_t pid = Start({"--day", "on", "--run-folder", dir.file("run"), "--login-password", "wrong"}, output,
                          dir.path(), dir.path());
  ASSERT_GT(pid, 0);
  const int status = WaitFor(pid, kDayLimit);
  const std::string text = ReadAll(output);
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find("  FAIL  log in: the session closed with reason"), std::string::npos) << text;
  EXPECT_EQ(text.find("  ok    poll:"), std::string::npos) << text;
  EXPECT_NE(text.find("  ok    finalise:"), std::string::npos) << text;
  EXPECT_NE(text.find("  ok    stop the peers:"), std::string::npos) << text;
  EXPECT_NE(text.find("day (gateway encryption on): FAILED"), std::string::npos) << text;
  ExpectGatewaysGone(text, 1, 1);
}

// A day killed half way leaves no gateway behind: the program sees its
// standard input close and ends.
TEST(DayTest, KilledDayLeavesNoGatewayRunning) {
  // Orphans of the killed day become children of this process, which then
  // reaps them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testing_support::TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = Start({"--day", "on", "--run-folder", dir.file("run")}, "", dir.path(), dir.path(), fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  // Read until the gateway has been started and the login is under way.
  std::string text;
  char buffer[4096];
  for (ssize_t got; text.find("  ok    log in:") == std::string::npos && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ASSERT_NE(text.find("  ok    log in:"), std::string::npos) << text;
  ::kill(pid, SIGKILL);
  EXPECT_EQ(WaitFor(pid, kDayLimit), -1);
  const std::vector<Gateway> gateways = GatewaysIn(text);
  ASSERT_EQ(gateways.size(), 1u) << text;
  // The gateway, now our child, ends by itself; its proxy dies with the day.
  EXPECT_GE(WaitFor(gateways[0].pid, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(PortClosed(gateways[0].port));
  const std::vector<Gateway> proxies = ProxiesIn(text);
  ASSERT_EQ(proxies.size(), 1u) << text;
  EXPECT_NE(WaitFor(proxies[0].pid, std::chrono::seconds(60)), -2);
  EXPECT_TRUE(PortClosed(proxies[0].port));
  ::close(fds[0]);
}

}  // namespace
