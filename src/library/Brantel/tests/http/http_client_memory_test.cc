// How much memory the HTTP client takes for bodies that are large once
// decoded: a compressed body that inflates a thousandfold, and a long chunked
// body. Each exchange runs in the library probe, a child process, so that its
// peak resident size is its own: the peer stays in this process and the
// probe reports the growth of its peak during the exchange (VmHWM of
// /proc/self/status).
#include <ScriptedPeer.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "child_process_support.h"
#include "http_client_test_support.h"

namespace {

using testing_peers::Script;
using testing_peers::ScriptedPeer;
namespace bytes = testing_peers::PeerBytes;

// The most the probe's peak may grow during one exchange. The client holds
// no body, only a decoding window; the rest is allocator and sanitizer slack.
constexpr long kGrowthLimitKiB = 48 * 1024;

struct ChildReport {
  bool ran = false;
  bool result = false;
  long long delivered = 0;
  long growthKiB = 0;
};

// Runs one exchange against url in the probe and reads its report.
ChildReport RunChild(const std::string& url, bool withOutput) {
  testing_support::TempDir dir;
  child_process::Child child(BRANTEL_LIBRARY_PROBE, {"exchange", dir.path(), url, withOutput ? "count" : "none"},
                             dir.path());
  ChildReport report;
  if (!child.started()) return report;
  // The watchdog's own memory limit stands far above the growth limit: it
  // only stops a probe that would take the machine's memory.
  const bool ended = child.Wait(std::chrono::minutes(5), 4l << 20);
  EXPECT_TRUE(ended) << "probe killed for " << child.killedFor();
  EXPECT_FALSE(child_process::HasSanitizerReport(child.Errors())) << child.Errors();
  if (!ended || !child.exitedNormally() || child.exitCode() != 0) return report;
  std::istringstream in(child.Output());
  std::string resultKey, deliveredKey, growthKey;
  int result = 0;
  if (in >> resultKey >> result >> deliveredKey >> report.delivered >> growthKey >> report.growthKiB) report.ran = true;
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
