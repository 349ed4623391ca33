/*
 * Tests CLogger: how the line prefix follows the show options and the filter tag, where long
 * fields are cut, the in-memory history of recent lines, and how the level threshold, the mode and
 * the logging flag decide which writer gets a line. Results are read back through GetLogHistory,
 * the files in one shared log folder, or datagrams at a local UDP socket. Options are process-wide
 * statics, so LoggerTest saves them in SetUp and restores them in TearDown. A global test
 * environment sets the log folder before any test body runs, because the file writer picks its
 * file only once per process.
 */
#include <Brantel/Logger.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Brantel::CLogger;

// The file writer picks its file once per process, so every test of this
// program shares one log folder, set before any line reaches the file writer.
const testing_support::TempDir& LogFolder() {
  // Built on the first call and kept on the heap, so the folder is removed by
  // LoggerEnvironment::TearDown and not at static destruction; LogFolder must not be called after
  // that delete.
  static testing_support::TempDir* const dir = [] {
    auto* d = new testing_support::TempDir;
    CLogger::SetLogFolder((d->path() + "/logs").c_str());  // created on first write
    return d;
  }();
  return *dir;
}

class LoggerEnvironment : public ::testing::Environment {
 public:
  // Calling LogFolder here fixes the folder before the first test body can log anything.
  void SetUp() override { LogFolder(); }
  void TearDown() override { delete &LogFolder(); }
};
// Registered during static initialisation so that gtest runs SetUp before any test; gtest owns the
// environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

std::vector<std::string> HistoryLines() {
  std::vector<std::string> lines;
  // getline drops each '\n', and the final newline yields no empty last entry.
  std::istringstream in(CLogger::GetLogHistory());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LastHistoryLine() {
  const std::vector<std::string> lines = HistoryLines();
  // Empty when nothing has been logged yet.
  return lines.empty() ? std::string() : lines.back();
}

std::vector<std::filesystem::path> LogFiles() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code form turns a missing folder (no file line written yet) into an empty list
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(LogFolder().path() + "/logs", ec)) {
    files.push_back(entry.path());
  }
  return files;
}

std::string ReadLogFile() {
  const std::vector<std::filesystem::path> files = LogFiles();
  // Returns "" unless exactly one file exists, so a second hourly file shows up as failed
  // searches.
  if (files.size() != 1) return std::string();
  std::ifstream in(files[0], std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HourFileName(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char name[32];
  // Eight date digits, an underscore and the two-digit local hour, the form the file-name regex
  // below expects.
  std::strftime(name, sizeof name, "%Y%m%d_%H.txt", &local);
  return name;
}

std::string ThreadField() {
  char field[32];
  // The kernel thread id zero-padded to nine digits, so id 4321 gives "[000004321]", the form the
  // logger uses.
  std::snprintf(field, sizeof field, "[%09d]", static_cast<int>(::syscall(SYS_gettid)));
  return field;
}

// Every test starts from the initial options and leaves them so.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CLogger::GetLogOption(); }
  void TearDown() override {
    // The whole option struct is written back at once, which also restores the filter and the
    // mode; logging is switched back on separately.
    CLogger::s_Option = saved_;
    CLogger::SetLogging(true);
  }
  Brantel::LOG_OPTION saved_;
};

TEST_F(LoggerTest, PrefixFollowsTheOptions) {
  // An hh:mm:ss time in brackets, with an optional six-digit fraction.
  const std::string time = R"(\[\d{2}:\d{2}:\d{2}(\.\d{6})?\])";
  // Escapes the brackets so the thread field matches literally: "[000004321]" becomes
  // "\[000004321\]".
  const std::string thread = std::regex_replace(ThreadField(), std::regex(R"([\[\]])"), R"(\$&)");
  struct Case {
    bool time, file, function, line;
    const char* tag;
    int lineNumber;
    std::string expected;  // regex of the whole line
  };
  // Line numbers are padded to four digits (42 gives [0042]) and longer ones kept whole (12345);
  // the tag field comes after file, function and line, and with every option off only the thread
  // field and the message remain.
  const Case cases[] = {
      {true, true, true, false, "", 42, time + thread + R"(\[log_source\.cc\]\[Handler\] message 7)"},
      {true, true, true, true, "", 42, time + thread + R"(\[log_source\.cc\]\[Handler\]\[0042\] message 7)"},
      {true, true, true, true, "", 12345, time + thread + R"(\[log_source\.cc\]\[Handler\]\[12345\] message 7)"},
      {false, true, false, true, "abc", 7, thread + R"(\[log_source\.cc\]\[0007\]\[abc\] message 7)"},
      {true, true, true, false, "abc", 1, time + thread + R"(\[log_source\.cc\]\[Handler\]\[abc\] message 7)"},
      {false, false, false, false, "", 42, thread + " message 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CLogger::ShowLogTime(c.time);
    CLogger::ShowFileName(c.file);
    CLogger::ShowFunctionName(c.function);
    CLogger::ShowLine(c.line);
    CLogger::SetFilter(c.tag);
    // Only the base name of the path reaches the file field.
    CLogger("/src/deep/path/log_source.cc", "Handler", c.lineNumber)(5, "message %d", 7);
    EXPECT_TRUE(std::regex_match(LastHistoryLine(), std::regex(c.expected))) << LastHistoryLine();
  }
  CLogger::SetFilter("abc");
  CLogger::SetFilter(nullptr);  // ignored: the tag stays
  EXPECT_STREQ(CLogger::GetLogOption().szFilter, "abc");
  // Clears the tag for the tests that follow.
  CLogger::SetFilter("");
}

TEST_F(LoggerTest, NamesAreTakenAtConstruction) {
  CLogger::ShowLogTime(false);
  CLogger nullFile(nullptr, "Handler", 3);
  nullFile(5, "no names");
  // With a null file name both fields come out empty, "[][]", even though a function name was
  // passed.
  EXPECT_EQ(LastHistoryLine(), ThreadField() + "[][] no names");

  CLogger::ShowFileName(false);
  // The file field is decided when the logger is built: made while file names were hidden, it
  // still prints "[]" after they are shown again.
  CLogger withoutFile("/a/b.cc", "Handler", 3);
  CLogger::ShowFileName(true);
  withoutFile(5, "late");
  EXPECT_EQ(LastHistoryLine(), ThreadField() + "[][Handler] late");

  // The macro fills in the source file and the enclosing function, which is TestBody inside a
  // gtest body.
  BRANTEL_LOG(5, "through the macro %s", "ok");
  EXPECT_EQ(LastHistoryLine(), ThreadField() + "[logger_test.cc][" + "TestBody" + "] through the macro ok");
}

TEST_F(LoggerTest, LongTextsAreCut) {
  CLogger::ShowLogTime(false);
  CLogger::ShowFunctionName(false);
  const std::string message(10000, 'm');
  CLogger("f.cc", "F", 1)(5, "%s", message.c_str());
  // The message is cut to 8191 characters.
  EXPECT_EQ(LastHistoryLine(), ThreadField() + "[f.cc] " + std::string(8191, 'm'));

  const std::string longName(3000, 'n');
  // Function names hidden: the long name does not show in this line.
  CLogger("f.cc", longName.c_str(), 1)(5, "x");
  CLogger::ShowFunctionName(true);
  CLogger("f.cc", longName.c_str(), 1)(5, "x");
  // The field "[name]" is cut at 1023 characters: "[" and 1022 of the name.
  EXPECT_EQ(LastHistoryLine(), ThreadField() + "[f.cc][" + std::string(1022, 'n') + " x");

  CLogger::SetFilter(std::string(300, 't').c_str());
  // The filter tag is cut to 127 characters.
  EXPECT_EQ(std::string(CLogger::GetLogOption().szFilter), std::string(127, 't'));
  CLogger::SetFilter("");
}

TEST_F(LoggerTest, ThreadFieldIdentifiesTheThread) {
  CLogger::ShowLogTime(false);
  CLogger::ShowFileName(false);
  CLogger::ShowFunctionName(false);
  // A default-built logger has no file or function, and with all three fields hidden the line is
  // just the thread field and the message.
  CLogger()(5, "main");
  const std::string mine = LastHistoryLine();
  std::string other;
  std::thread worker([&other] {
    CLogger()(5, "worker");
    CLogger()(5, "worker");
    other = LastHistoryLine();
  });
  worker.join();
  EXPECT_EQ(mine, ThreadField() + " main");
  EXPECT_TRUE(std::regex_match(other, std::regex(R"(\[\d{9}\] worker)"))) << other;
  // The first 11 characters are the bracketed nine-digit id, which must differ between the two
  // threads.
  EXPECT_NE(other.substr(0, 11), mine.substr(0, 11));
}

TEST_F(LoggerTest, HistoryKeepsTheLast151Lines) {
  CLogger::ShowLogTime(false);
  // Level 1 is below the file threshold but still reaches the history; after 152 lines the oldest
  // is gone, so lines[i] holds line i + 2.
  for (int i = 1; i <= 152; ++i) CLogger()(1, "history line %d", i);
  const std::vector<std::string> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 151u);
  for (int i = 0; i < 151; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], ThreadField() + "[][] history line " + std::to_string(i + 2));
  }
  const std::string all = CLogger::GetLogHistory();
  // Every line in the history, the last included, ends with '\n'.
  EXPECT_EQ(all.back(), '\n');
}

TEST_F(LoggerTest, FileWriterTakesLinesAtTheThreshold) {
  const std::time_t before = std::time(nullptr);
  CLogger::LogMode(Brantel::LOG_MODE_FILE);
  // The threshold starts at 5: levels 5 and above reach the file.
  EXPECT_EQ(CLogger::GetLogLevel(), 5);
  BRANTEL_LOG(5, "file-visible level 5");
  BRANTEL_LOG(3, "file-hidden level 3");
  // In the file the CRLF becomes "\n", while the history keeps it as logged.
  BRANTEL_LOG(9, "file-visible level 9 with\r\ncrlf");
  // Lowering the threshold to 3 lets level 3 through; level 2 is still held back.
  CLogger::LogLevel(3);
  BRANTEL_LOG(3, "file-visible level 3 after lowering");
  BRANTEL_LOG(2, "file-hidden level 2");
  const std::time_t after = std::time(nullptr);

  const std::vector<std::filesystem::path> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}_\d{2}\.txt)"))) << name;
  // The first line ever written names the file; it may predate this test.
  EXPECT_LE(name, HourFileName(after));

  const std::string file = ReadLogFile();
  EXPECT_NE(file.find("] file-visible level 5\n"), std::string::npos);
  EXPECT_NE(file.find("] file-visible level 9 with\ncrlf\n"), std::string::npos);
  EXPECT_NE(file.find("] file-visible level 3 after lowering\n"), std::string::npos);
  EXPECT_EQ(file.find("file-hidden"), std::string::npos);
  EXPECT_EQ(file.find('\r'), std::string::npos);

  const std::string history = CLogger::GetLogHistory();
  // Lines below the threshold are kept from the file but still enter the history.
  EXPECT_NE(history.find("] file-hidden level 3\n"), std::string::npos);
  EXPECT_NE(history.find("] file-hidden level 2\n"), std::string::npos);
  EXPECT_NE(history.find("] file-visible level 9 with\r\ncrlf\n"), std::string::npos);
  (void)before;
}

TEST_F(LoggerTest, ModeZeroAndLoggingOffKeepLinesFromWriters) {
  // With no mode set a line still reaches the history, but no writer.
  CLogger::LogMode(Brantel::LOG_MODE_NONE);
  BRANTEL_LOG(9, "mode-zero line");
  EXPECT_NE(LastHistoryLine().find("mode-zero line"), std::string::npos);

  CLogger::LogMode(Brantel::LOG_MODE_FILE);
  // With logging off a line reaches neither the history nor the file.
  CLogger::SetLogging(false);
  const std::string historyBefore = CLogger::GetLogHistory();
  BRANTEL_LOG(9, "logging-off line");
  EXPECT_EQ(CLogger::GetLogHistory(), historyBefore);
  CLogger::SetLogging(true);
  BRANTEL_LOG(9, "logging-on again");

  const std::string file = ReadLogFile();
  EXPECT_EQ(file.find("mode-zero line"), std::string::npos);
  EXPECT_EQ(file.find("logging-off line"), std::string::npos);
  EXPECT_NE(file.find("logging-on again"), std::string::npos);

  CLogger(__FILE__, __FUNCTION__, __LINE__)(9, nullptr);  // a null format does nothing
  // The null format left the history as it was.
  EXPECT_NE(LastHistoryLine().find("logging-on again"), std::string::npos);
}

// Lines logged from many threads at once each reach the history and the file
// whole, one line at a time.
TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  // 8 threads log 100 lines of 200 'c' each, so lines torn apart or mixed together would break the
  // searches below.
  CLogger::LogMode(Brantel::LOG_MODE_FILE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) BRANTEL_LOG(5, "concurrent %d-%d %s", t, i, std::string(200, 'c').c_str());
    });
  }
  for (std::thread& th : threads) th.join();

  const std::string file = ReadLogFile();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 100; ++i) {
      const std::string needle = "] concurrent " + std::to_string(t) + "-" + std::to_string(i) + " " + std::string(200, 'c') + "\n";
      ASSERT_NE(file.find(needle), std::string::npos) << needle;
    }
  }
  const std::vector<std::string> lines = HistoryLines();
  // The history holds only the last 151 of the 800 lines, each of which must end in its full run
  // of 200 'c'.
  ASSERT_EQ(lines.size(), 151u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(\] concurrent \d-\d+ c{200}$)"))) << line;
  }
}

TEST_F(LoggerTest, WriterFactory) {
  using Brantel::CLogWriterFactory;
  // The factory hands out one shared writer per mode: NONE and an unknown value such as 7 both map
  // to the console writer.
  Brantel::ILogWriter* console = CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_CONSOLE);
  ASSERT_NE(console, nullptr);
  EXPECT_EQ(CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_NONE), console);
  EXPECT_EQ(CLogWriterFactory::CreateLogWriter(static_cast<Brantel::LOG_MODE>(7)), console);
  Brantel::ILogWriter* others[] = {CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_FILE),
                                   CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_UDP),
                                   CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_DEBUG)};
  for (Brantel::ILogWriter* w : others) EXPECT_NE(w, console);
  EXPECT_NE(others[0], others[1]);
  EXPECT_NE(others[1], others[2]);
  EXPECT_NE(others[0], others[2]);
  // A second request for FILE returns the same writer and not a new one.
  EXPECT_EQ(CLogWriterFactory::CreateLogWriter(Brantel::LOG_MODE_FILE), others[0]);
}

// A UDP socket bound on 127.0.0.1 with a receive time-out.
class UdpCollector {
 public:
  UdpCollector() {
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
    // recv waits at most 5 seconds, so a datagram that never comes makes Receive return "" instead
    // of hanging.
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~UdpCollector() { ::close(fd_); }
  const std::string& port() const { return port_; }
  // One datagram, or "" after the time-out.
  std::string Receive() {
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A time-out or error gives -1 from recv, which also becomes "".
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  std::string port_;
};

TEST_F(LoggerTest, UdpWriterSendsPrefixedLines) {
  UdpCollector collector;
  // Host and port are stored in the options, which the next two checks read back.
  CLogger::SetRemoteAddr("127.0.0.1", collector.port().c_str());
  EXPECT_STREQ(CLogger::GetLogOption().szRemoteHost, "127.0.0.1");
  EXPECT_EQ(CLogger::GetLogOption().szRemotePort, collector.port());
  CLogger::LogMode(Brantel::LOG_MODE_UDP);

  BRANTEL_LOG(5, "to the collector %d", 1);
  // Searching back from size() - 2 skips the history's final newline, so line is the last line
  // with its '\n' kept.
  const std::string line = CLogger::GetLogHistory().substr(CLogger::GetLogHistory().rfind('\n', CLogger::GetLogHistory().size() - 2) + 1);
  EXPECT_EQ(collector.Receive(), "|Brantel|" + line);

  // Level 3 is below the threshold and sends nothing, so the next datagram is the following line.
  BRANTEL_LOG(3, "below the threshold");
  BRANTEL_LOG(5, "after the quiet one");
  EXPECT_EQ(collector.Receive(), "|Brantel|" + LastHistoryLine() + "\n");

  // A null host, or a port that does not resolve, leaves the collector alone.
  CLogger::SetRemoteAddr(nullptr, "1");
  // A null host is ignored, and the port stays as it was.
  EXPECT_EQ(CLogger::GetLogOption().szRemotePort, collector.port());
  // An unresolvable port leaves the writer sending to the collector.
  CLogger::SetRemoteAddr("127.0.0.1", "nosuchport");
  BRANTEL_LOG(5, "still to the collector");
  EXPECT_EQ(collector.Receive(), "|Brantel|" + LastHistoryLine() + "\n");
}

}  // namespace
