// How much memory the HTTP client takes for bodies that are large once
// decoded: a compressed body that inflates a thousandfold, and a long chunked
// body. Each exchange runs in a child process (this program again, with one
// test selected), so that its peak resident size is its own: the peer stays in
// this process and the child's report gives the growth of its peak during the
// exchange (VmHWM of /proc/self/status).
#include <Brantel/HttpClient.h>

#include <ScriptedPeer.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

#include "http_client_test_support.h"

extern char** environ;

namespace {

using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
namespace bytes = testing_peers::PeerBytes;

constexpr char kChildUrl[] = "BRANTEL_MEMORY_CHILD_URL";
constexpr char kChildOutput[] = "BRANTEL_MEMORY_CHILD_OUTPUT";
constexpr char kChildReport[] = "BRANTEL_MEMORY_CHILD_REPORT";

// The most the child's peak may grow during one exchange. The client holds
// no body, only a decoding window; the rest is allocator and sanitizer slack.
constexpr long kGrowthLimitKiB = 48 * 1024;

// Counts what it is given and keeps nothing.
class CountingOutput : public std::streambuf {
 public:
  long long count() const { return count_; }

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += n;
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count_;
    return traits_type::not_eof(c);
  }

 private:
  long long count_ = 0;
};

// The peak resident size of this process's own memory. (ru_maxrss would not
// do: a process started by posix_spawn inherits its parent's peak.)
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The child's side: one exchange, then "<result> <bytes delivered> <peak
// growth in KiB>" into the report file. Skipped unless started by the parent.
TEST(HttpClientMemoryChild, Exchange) {
  const char* url = std::getenv(kChildUrl);
  const char* report = std::getenv(kChildReport);
  if (url == nullptr || report == nullptr) GTEST_SKIP() << "run by HttpClientMemoryTest only";
  const bool withOutput = std::string(std::getenv(kChildOutput) ? std::getenv(kChildOutput) : "") == "count";
  CountingOutput output;
  const long before = PeakKiB();
  bool result = false;
  {
    Brantel::CHttpClient client;
    client.SetTimeout(20);
    if (withOutput) client.SetOutputStream(&output);
    result = client.Request(url, Brantel::HTTP_METHOD_GET);
  }
  const long after = PeakKiB();
  const long growth = before < 0 || after < 0 ? -1 : after - before;
  std::ofstream out(report);
  out << (result ? 1 : 0) << " " << output.count() << " " << growth << "\n";
}

struct ChildReport {
  bool ran = false;
  bool result = false;
  long long delivered = 0;
  long growthKiB = 0;
};

// Runs this program's child test against `url` and reads its report.
ChildReport RunChild(const std::string& url, bool withOutput) {
  testing_support::TempDir dir;
  const std::string reportPath = dir.file("report.txt");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildUrl) + "=" + url);
  env.push_back(std::string(kChildOutput) + "=" + (withOutput ? "count" : "none"));
  env.push_back(std::string(kChildReport) + "=" + reportPath);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=HttpClientMemoryChild.Exchange";
  char* argv[] = {&self[0], &filter[0], nullptr};
  pid_t pid = 0;
  ChildReport report;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return report;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return report;
  std::ifstream in(reportPath);
  int result = 0;
  if (in >> result >> report.delivered >> report.growthKiB) report.ran = true;
  report.result = result != 0;
  return report;
}

TEST(HttpClientMemoryTest, LargeDecodedBodiesStayInBoundedMemory) {
  // 256 MiB of zeros as sixteen gzip members of 16 MiB each: about 256 KiB
  // on the wire.
  const long long inflated = 256ll << 20;
  const std::string member = bytes::Gzip(std::string(16 << 20, '\0'));
  std::string bomb;
  for (int i = 0; i < 16; ++i) bomb += member;
  ASSERT_LT(bomb.size(), 1u << 20);
  // A chunked body of 64 MiB.
  std::string chunkedBody(64 << 20, 'c');
  for (std::size_t i = 0; i < chunkedBody.size(); i += 4093) chunkedBody[i] = static_cast<char>('a' + i % 26);
  const long long chunkedSize = static_cast<long long>(chunkedBody.size());
  const std::string chunked = bytes::Chunked(chunkedBody, 30000);
  std::string().swap(chunkedBody);

  struct Case {
    const char* name;
    std::string response;
    bool withOutput;
    long long delivered;
  } cases[] = {
      {"gzip with length", http_testing::Response("Content-Encoding: gzip\r\nContent-Length: " +
                                                      std::to_string(bomb.size()) + "\r\n", bomb),
       true, inflated},
      {"chunked gzip", http_testing::Response("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                                              bytes::Chunked(bomb, 16384)),
       true, inflated},
      {"chunked gzip without an output stream",
       http_testing::Response("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", bytes::Chunked(bomb, 16384)),
       false, 0},
      {"chunked identity", http_testing::Response("Transfer-Encoding: chunked\r\n", chunked), true, chunkedSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(c.response).Silent());
    const ChildReport report = RunChild(http_testing::Url(peer.port()), c.withOutput);
    ASSERT_TRUE(report.ran);
    ASSERT_GE(report.growthKiB, 0);
    std::printf("%s: peak grew by %ld KiB\n", c.name, report.growthKiB);
    EXPECT_TRUE(report.result);
    EXPECT_EQ(report.delivered, c.delivered);
    EXPECT_LT(report.growthKiB, kGrowthLimitKiB) << "peak grew by " << report.growthKiB / 1024 << " MiB";
  }
}

}  // namespace
