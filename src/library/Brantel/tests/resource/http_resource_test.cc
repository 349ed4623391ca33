// The resource loader: merged background loads, listeners, Clear, refused
// runners, and loaders deleted while their tasks wait in the library's runner.
#include <Brantel/AsyncTasker.h>
#include <Brantel/Brantel.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/HttpResource.h>

#include <gtest/gtest.h>

#include <ScriptedPeer.h>
#include <TempDir.h>

#include <future>
#include <memory>
#include <thread>

#include "image_fixtures.h"
#include "resource_test_support.h"

namespace {

using Brantel::CHttpResource;
using Brantel::CStreamBuffer;
using resource_testing::Answer;
using resource_testing::BufferText;
using resource_testing::CountRequests;
using resource_testing::Millis;
using resource_testing::RecordingResourceListener;
using resource_testing::Response;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// Every cache of this program keeps its files under a temporary Caches folder.
resource_testing::CacheFolderEnvironment* const g_environment =
    static_cast<resource_testing::CacheFolderEnvironment*>(::testing::AddGlobalTestEnvironment(
        new resource_testing::CacheFolderEnvironment("ResourceLoaderTest")));

std::string PeerUrl(const ScriptedPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// Holds a runner thread until released.
class BlockingTask : public Brantel::ITask {
 public:
  explicit BlockingTask(std::shared_future<void> release) : release_(std::move(release)) {}
  void Run() override { release_.wait(); }
  void Stop() override {}

 private:
  std::shared_future<void> release_;
};

TEST(HttpResourceTest, TwoLoadsOfOneUrlMakeOneRequestAndReachBothListeners) {
  const std::string png = image_fixtures::Png(12, 34, 13, 50);
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Delay(Millis(400)).Write(Response(200, "OK", png)).Close());
  std::unique_ptr<Brantel::IHttpResource> loader(Brantel::CHttpResourceFactory::CreateHttpResource());
  RecordingResourceListener first, second;
  loader->AddEventListener(&first);
  loader->AddEventListener(&second);
  loader->AddEventListener(&first);  // kept once
  const std::string url = PeerUrl(peer, "/merged.png");

  EXPECT_TRUE(loader->AsyncLoad(url.c_str(), true, false));
  EXPECT_TRUE(loader->AsyncLoad(url.c_str(), true, false));
  ASSERT_TRUE(first.WaitForLoaded(1, Millis(5000)));
  ASSERT_TRUE(second.WaitForLoaded(1, Millis(5000)));
  std::this_thread::sleep_for(Millis(300));
  ASSERT_EQ(first.loaded().size(), 1u);
  ASSERT_EQ(second.loaded().size(), 1u);
  EXPECT_EQ(first.loaded()[0].status, 200);
  EXPECT_EQ(first.loaded()[0].body, png);
  EXPECT_EQ(first.loaded()[0].url, url);
  EXPECT_EQ(CountRequests(peer), 1u);
  // The metadata of a URL in flight is passed on as the body arrives.
  ASSERT_FALSE(first.metas().empty());
  EXPECT_EQ(first.metas()[0].width, 12);
  EXPECT_EQ(static_cast<CHttpResource*>(loader.get())->GetInFlightCount(), 0u);

  loader->RemoveEventListener(&first);
  ASSERT_TRUE(loader->AsyncLoad(url.c_str(), true, true));
  ASSERT_TRUE(second.WaitForLoaded(2, Millis(5000)));
  EXPECT_EQ(first.loaded().size(), 1u);
}

TEST(HttpResourceTest, RefusedRunnerLeavesNothingInFlight) {
  ScriptedPeer peer(Answer(Response(200, "OK", "x")));
  CHttpResource loader;
  const std::string url = PeerUrl(peer, "/refused");
  // The library's runner has not been initialised: it refuses tasks.
  EXPECT_FALSE(loader.AsyncLoad(url.c_str(), false, false));
  EXPECT_EQ(loader.GetInFlightCount(), 0u);
  EXPECT_FALSE(loader.AsyncLoad(nullptr, true, false));
  EXPECT_FALSE(loader.AsyncLoad("", true, false));

  // Once it runs, the same URL is loaded (it was not left in flight).
  ASSERT_TRUE(Brantel::g_asyncTasker.Initialize(1, true));
  RecordingResourceListener listener;
  loader.AddEventListener(&listener);
  EXPECT_TRUE(loader.AsyncLoad(url.c_str(), false, false));
  EXPECT_TRUE(listener.WaitForLoaded(1, Millis(5000)));
  loader.RemoveEventListener(&listener);
  Brantel::g_asyncTasker.Finalize();
}

TEST(HttpResourceTest, SynchronousLoadReportsAnyStatus) {
  ScriptedPeer peer(Answer(Response(404, "Not Found", "no such thing")));
  CHttpResource loader;
  RecordingResourceListener listener;
  loader.AddEventListener(&listener);
  CStreamBuffer body;
  EXPECT_TRUE(loader.Load(PeerUrl(peer, "/missing").c_str(), body));
  EXPECT_EQ(BufferText(body), "no such thing");
  EXPECT_FALSE(loader.Load("", body));
  EXPECT_TRUE(listener.loaded().empty());
  loader.RemoveEventListener(&listener);
}

TEST(HttpResourceTest, FailedDownloadIsReportedAsAFailure) {
  // The head says 200, then the body is cut short.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it";
  ScriptedPeer peer(Answer(cut));
  CHttpResource loader;
  RecordingResourceListener listener;
  loader.AddEventListener(&listener);
  CStreamBuffer body;
  EXPECT_FALSE(loader.Load(PeerUrl(peer, "/sync").c_str(), body));
  EXPECT_EQ(body.size(), 0);

  ASSERT_TRUE(loader.AsyncLoad(PeerUrl(peer, "/async").c_str(), true, true));
  ASSERT_TRUE(listener.WaitForLoaded(1, Millis(10000)));
  const auto loaded = listener.loaded();
  EXPECT_EQ(loaded[0].status, 502);
  EXPECT_EQ(loaded[0].body, "");
  loader.RemoveEventListener(&listener);
}

TEST(HttpResourceTest, ClearForgetsADownloadAndANewLoadStartsAfresh) {
  ScriptedPeer peer(Answer(Response(200, "OK", "second load")));
  peer.QueueScript(Script()
                       .ReadUntil("\r\n\r\n")
                       .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")
                       .Stall());
  CHttpResource loader;
  RecordingResourceListener listener;
  loader.AddEventListener(&listener);
  const std::string url = PeerUrl(peer, "/cleared");
  ASSERT_TRUE(loader.AsyncLoad(url.c_str(), true, false));
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(5000)));
  std::this_thread::sleep_for(Millis(100));
  loader.Clear();
  EXPECT_EQ(loader.GetInFlightCount(), 0u);
  ASSERT_TRUE(loader.AsyncLoad(url.c_str(), true, false));
  ASSERT_TRUE(listener.WaitForLoaded(1, Millis(5000)));
  std::this_thread::sleep_for(Millis(300));
  ASSERT_EQ(listener.loaded().size(), 1u);
  EXPECT_EQ(listener.loaded()[0].body, "second load");
  EXPECT_EQ(CountRequests(peer), 2u);
  loader.RemoveEventListener(&listener);
}

// Tasks of a deleted loader still queued in the library's runner must never
// reach it (ASan reports any use of the deleted loader).
TEST(HttpResourceTest, DeletedLoaderIsNotReachedByQueuedTasks) {
  ScriptedPeer peer(Answer(Response(200, "OK", "late")));
  ASSERT_TRUE(Brantel::g_asyncTasker.Initialize(1, false));
  std::promise<void> release;
  ASSERT_TRUE(Brantel::g_asyncTasker.AddTask(new BlockingTask(release.get_future().share())));

  RecordingResourceListener listener;
  auto* loader = new CHttpResource();
  loader->AddEventListener(&listener);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(loader->AsyncLoad(PeerUrl(peer, "/q" + std::to_string(i)).c_str(), false, false));
  }
  delete loader;
  release.set_value();
  Brantel::g_asyncTasker.Join();
  EXPECT_TRUE(listener.loaded().empty());
  EXPECT_EQ(CountRequests(peer), 0u);
  Brantel::g_asyncTasker.Finalize();
}

// A loader deleted while its own runner is downloading: the load is cancelled
// and the destructor returns promptly.
TEST(HttpResourceTest, DeletingALoaderCancelsItsRunningLoads) {
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")
                        .Stall());
  RecordingResourceListener listener;
  auto* loader = new CHttpResource();
  loader->AddEventListener(&listener);
  ASSERT_TRUE(loader->AsyncLoad(PeerUrl(peer, "/running").c_str(), true, false));
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(5000)));
  const auto start = std::chrono::steady_clock::now();
  delete loader;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(listener.loaded().empty());
}

// Listeners come and go while deliveries run on runner and connection
// threads (TSan checks the list; a removed listener is never called after
// RemoveEventListener returns).
TEST(HttpResourceTest, ListenersChangeWhileLoadsDeliver) {
  const std::string png = image_fixtures::Png(5, 6, 13, 10);
  ScriptedPeer peer(Answer(Response(200, "OK", png)));
  CHttpResource loader;
  RecordingResourceListener steady;
  loader.AddEventListener(&steady);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      auto transient = std::make_unique<RecordingResourceListener>();
      loader.AddEventListener(transient.get());
      std::this_thread::yield();
      loader.RemoveEventListener(transient.get());
      transient.reset();  // gone right after removal
    }
  });
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(loader.AsyncLoad(PeerUrl(peer, "/churn" + std::to_string(i)).c_str(), true, true));
  }
  EXPECT_TRUE(steady.WaitForLoaded(8, Millis(10000)));
  done = true;
  churn.join();
  loader.RemoveEventListener(&steady);
}

}  // namespace
