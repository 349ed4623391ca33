// The cache's part in Brantel::Initialize and Brantel::Finalize, in a
// temporary home: the index survives, pending loads are cancelled. Each test
// also runs on its own (the cache folder is chosen once per process).
#include <Brantel/AsyncTasker.h>
#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/HttpResource.h>
#include <Brantel/HttpResourceCache.h>

#include <gtest/gtest.h>

#include <NginxFixture.h>
#include <ScriptedPeer.h>
#include <TempDir.h>

#include <future>
#include <thread>

#include <unistd.h>

#include "resource_test_support.h"

namespace {

using Brantel::CStreamBuffer;
using Brantel::g_httpCache;
using resource_testing::BufferText;
using resource_testing::Millis;
using resource_testing::RecordingResourceListener;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// A function-local static, created on first use and kept until exit, so every test points the
// Caches folder at the same home.
testing_support::TempDir& Home() {
  static testing_support::TempDir home;
  return home;
}

class HttpResourceLifecycleTest : public ::testing::Test {
 protected:
  // Each test redirects the Caches folder to the shared home and clears the override in TearDown.
  void SetUp() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, Home().path().c_str()); }
  void TearDown() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr); }
};

TEST_F(HttpResourceLifecycleTest, InitializeWithoutANameUsesTheProgramName) {
  Brantel::Initialize(nullptr);
  EXPECT_STREQ(Brantel::g_szAppName, "");
  // With no name given, the cache folder joins "brantel_" with this test program's name under the
  // overridden Caches folder.
  EXPECT_EQ(g_httpCache.GetCacheDir(), Home().path() + "/brantel_http_resource_lifecycle_test");
}

TEST_F(HttpResourceLifecycleTest, IndexSurvivesFinalizeAndInitialize) {
  if (!testing_peers::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  testing_peers::NginxServer nginx;
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  nginx.WriteFile("kept.bin", "first version");
  const std::string url = nginx.BaseUrl() + "/kept.bin";
  // White-listing lets the load after re-initialisation be served from disk without a request.
  g_httpCache.AddWhiteListHost("127.0.0.1");
  {
    CStreamBuffer body;
    ASSERT_EQ(g_httpCache.LoadResource(url.c_str(), false, body), 200);
    EXPECT_EQ(BufferText(body), "first version");
  }
  // Finalize must write the index that the checks below read.
  Brantel::Finalize();  // finalises the (never initialised) runner too
  const std::string index = g_httpCache.GetCacheDir() + "/cache_info.dat";
  ASSERT_TRUE(Brantel::file_exists(index.c_str()));

  // A separate cache reading the index finds the one stored entry.
  Brantel::CHttpResourceCache fresh;
  fresh.LoadCacheInfo();
  EXPECT_EQ(fresh.GetCacheCount(), 1u);

  ::sleep(1);
  nginx.WriteFile("kept.bin", "second version");
  Brantel::Initialize(nullptr);
  CStreamBuffer body;
  ASSERT_EQ(g_httpCache.LoadResource(url.c_str(), false, body), 200);
  // Since nginx now holds "second version", the old body proves the index was reloaded and no
  // request was sent.
  EXPECT_EQ(BufferText(body), "first version");  // served from disk, no request
}

TEST_F(HttpResourceLifecycleTest, FinalizeCancelsPendingLoads) {
  const Script stall = Script()
                           .ReadUntil("\r\n\r\n")
                           .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")
                           .Stall();
  ScriptedPeer peer(stall);
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  // Two runner threads: one serves the background load, the other is spare.
  ASSERT_TRUE(Brantel::g_asyncTasker.Initialize(2, true));
  RecordingResourceListener listener;
  auto* loader = new Brantel::CHttpResource();
  loader->AddEventListener(&listener);
  ASSERT_TRUE(loader->AsyncLoad((base + "/background").c_str(), false, false));
  // A direct load on its own thread, outside the runner, so Finalize must cancel it through the
  // cache.
  auto direct = std::async(std::launch::async, [&] {
    CStreamBuffer body;
    return g_httpCache.LoadResource((base + "/direct").c_str(), false, body);
  });
  // Both loads have sent their requests before Finalize runs.
  ASSERT_TRUE(peer.WaitForConnections(2, Millis(5000)));
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(5000)));
  ASSERT_TRUE(peer.WaitForReceived(1, "\r\n\r\n", Millis(5000)));

  const auto start = std::chrono::steady_clock::now();
  Brantel::Finalize();
  ASSERT_EQ(direct.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The direct load ends cancelled with 0, within the 5 s bound.
  EXPECT_EQ(direct.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The background load is cancelled without reporting a loaded event.
  EXPECT_TRUE(listener.loaded().empty());
  delete loader;
}

}  // namespace
