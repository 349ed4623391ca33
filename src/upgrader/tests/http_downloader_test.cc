// The upgrader's downloader against the HTTP test peer: what is stored, the
// events the main loop receives and their order, redirects, failures, the
// stall time and a download deleted from inside its own event.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpDownloader.h"
#include "HttpDownloaderInternal.h"
#include "HttpPeer.h"
#include "MainLoop.h"
#include "TempDir.h"
#include "update_test_support.h"

namespace upgrader {
namespace {

using testing_peers::HttpReply;
using update_test::ReadFile;

constexpr std::chrono::seconds kDeadline{20};
constexpr int kTimedOut = -99;

// Records the events in order and ends the loop at the last one.
class RecordingDelegate : public IDownloadDelegate {
 public:
  explicit RecordingDelegate(MainLoop& loop) : loop_(loop) {}
  void OnResponse(long long expected) override { events.push_back("response " + std::to_string(expected)); }
  void OnData(long long length) override {
    received += length;
    ++pieces;
    if (onData) onData();
  }
  void OnFailure(const std::string& why) override {
    events.push_back("failure");
    failure = why;
    loop_.Quit(1);
  }
  void OnFinish() override {
    events.push_back("finish");
    loop_.Quit(0);
  }

  std::vector<std::string> events;
  std::string failure;
  long long received = 0;
  int pieces = 0;
  std::function<void()> onData;

 private:
  MainLoop& loop_;
};

// Runs the loop until it ends, or ends it after the deadline so that a fault
// fails the test instead of hanging it.
int RunWithDeadline(MainLoop& loop) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kDeadline, [&] { return finished; })) loop.Quit(kTimedOut);
  });
  const int status = loop.Run();
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_all();
  guard.join();
  return status;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

class HttpDownloaderTest : public ::testing::Test {
 protected:
  std::string Destination() const { return dir_.path() + "/Kavo.tar.gz"; }

  // Downloads `path` of the peer with `options`; the loop's status.
  int Download(const std::string& path, HttpDownloaderOptions options = HttpDownloaderOptions()) {
    downloader_ = CreateHttpDownloader(options);
    download_ = downloader_->Start(peer_.Url(path), Destination(), &delegate_, loop_);
    if (!download_) return -1;
    return RunWithDeadline(loop_);
  }

  testing_support::TempDir dir_;
  testing_peers::HttpPeer peer_;
  MainLoop loop_;
  RecordingDelegate delegate_{loop_};
  std::unique_ptr<IDownloader> downloader_;
  std::unique_ptr<IDownload> download_;
};

TEST_F(HttpDownloaderTest, StoresTheBodyAsSentAndAnnouncesItsLength) {
  struct Case {
    const char* name;
    HttpReply reply;
    long long expected;
  };
  const std::string body = Pattern(300000);
  const Case cases[] = {
      {"with a length", HttpReply::Ok(body).Paced(65536, std::chrono::milliseconds(1)), 300000},
      {"chunked", HttpReply::Ok(body).Chunked(40000), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop loop;
    RecordingDelegate delegate(loop);
    peer_.Route("GET", "/Kavo.tar.gz", c.reply);
    auto downloader = CreateHttpDownloader(HttpDownloaderOptions());
    const std::string destination = dir_.path() + "/" + c.name;
    auto download = downloader->Start(peer_.Url("/Kavo.tar.gz"), destination, &delegate, loop);
    ASSERT_TRUE(download);
    EXPECT_EQ(RunWithDeadline(loop), 0) << delegate.failure;
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"response " + std::to_string(c.expected), "finish"}));
    EXPECT_EQ(delegate.received, 300000);
    EXPECT_EQ(ReadFile(destination), body);
  }
  const auto requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
}

TEST_F(HttpDownloaderTest, FollowsRedirectsWithoutStoringTheirBodies) {
  peer_.Route("GET", "/a", HttpReply::Status(302, "first page").Header("Location", peer_.Url("/b")));
  peer_.Route("GET", "/b", HttpReply::Status(301, "second page").Header("Location", "/dl/c"));
  peer_.Route("GET", "/dl/c", HttpReply::Status(307, "third page").Header("Location", "Kavo.tar.gz"));
  peer_.Route("GET", "/dl/Kavo.tar.gz", HttpReply::Ok("the archive"));
  EXPECT_EQ(Download("/a"), 0) << delegate_.failure;
  EXPECT_EQ(ReadFile(Destination()), "the archive");
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"response 11", "finish"}));
  EXPECT_EQ(peer_.Requests().size(), 4u);
}

// Where a redirect's Location leads, taken relative to the address before
// it: a relative one stays on that address's server, whatever its query or
// fragment holds.
TEST(ResolveLocation, StaysOnTheServerOfTheAddressBefore) {
  struct Case {
    const char* base;
    const char* location;
    const char* expected;
  } cases[] = {
      {"http://h.example/a/b.zip", "http://other.example/c", "http://other.example/c"},
      {"http://h.example/a/b.zip", "HTTPS://other.example/c", "HTTPS://other.example/c"},
      {"https://h.example/a/b.zip", "//cdn.example/c", "https://cdn.example/c"},
      {"http://h.example/a/b.zip", "/c.zip", "http://h.example/c.zip"},
      {"http://h.example/a/b.zip?x=1#f", "c.zip", "http://h.example/a/c.zip"},
      {"http://h.example:8080", "c.zip", "http://h.example:8080/c.zip"},
      {"http://h.example/a/?x=/y/z", "c.zip", "http://h.example/a/c.zip"},
      // A query or a fragment right after the server's name ends it.
      {"http://h.example?x=/y", "/c.zip", "http://h.example/c.zip"},
      {"http://h.example?x=/y", "c.zip", "http://h.example/c.zip"},
      {"http://h.example#f/g", "/c.zip", "http://h.example/c.zip"},
      {"http://h.example:81?x=/y/", "c.zip", "http://h.example:81/c.zip"},
      // Slashes after the scheme's are skipped, as the HTTP client skips them.
      {"http:///h.example/a/b.zip", "/c.zip", "http:///h.example/c.zip"},
      {"http:///h.example?x=/y", "c.zip", "http:///h.example/c.zip"},
      {"h.example/a", "/c.zip", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST_F(HttpDownloaderTest, FailsWithATextForAPerson) {
  struct Case {
    const char* name;
    std::function<void(testing_peers::HttpPeer&)> serve;
    std::string path;
    std::string failure;
  };
  const Case cases[] = {
      {"an error status", [](auto& peer) { peer.Route("GET", "/x", HttpReply::Status(404, "no such file")); }, "/x",
       "The server answered with status 404."},
      {"a redirect loop",
       [](auto& peer) { peer.Route("GET", "/loop", HttpReply::Status(302).Header("Location", "/loop")); }, "/loop",
       "Too many redirects."},
      {"a cut body", [](auto& peer) { peer.Route("GET", "/cut", HttpReply::Ok(Pattern(5000)).DropAfter(1000)); },
       "/cut", "The download failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainLoop loop;
    RecordingDelegate delegate(loop);
    c.serve(peer_);
    auto downloader = CreateHttpDownloader(HttpDownloaderOptions());
    const std::string destination = dir_.path() + "/" + c.name;
    auto download = downloader->Start(peer_.Url(c.path), destination, &delegate, loop);
    ASSERT_TRUE(download);
    EXPECT_EQ(RunWithDeadline(loop), 1);
    EXPECT_EQ(delegate.events.back(), "failure");
    EXPECT_EQ(delegate.failure.rfind(c.failure, 0), 0u) << delegate.failure;
    // The error page is not taken for the file.
    EXPECT_NE(ReadFile(destination), "no such file");
  }
}

TEST_F(HttpDownloaderTest, ARefusedConnectionFails) {
  const std::string url = peer_.Url("/Kavo.tar.gz");
  peer_.Stop();
  downloader_ = CreateHttpDownloader(HttpDownloaderOptions());
  download_ = downloader_->Start(url, Destination(), &delegate_, loop_);
  ASSERT_TRUE(download_);
  EXPECT_EQ(RunWithDeadline(loop_), 1);
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"failure"});
}

TEST_F(HttpDownloaderTest, GivesUpWhenNoDataArrivesForTheStallTime) {
  peer_.Route("GET", "/slow", HttpReply::Ok(Pattern(4000)).HoldAfter(1000));
  HttpDownloaderOptions options;
  options.stall = std::chrono::milliseconds(500);
  EXPECT_EQ(Download("/slow", options), 1);
  EXPECT_EQ(delegate_.failure, "No data arrived in 1 s.");
  EXPECT_EQ(delegate_.received, 1000);
}

TEST_F(HttpDownloaderTest, NothingFollowsADownloadDeletedInItsOwnEvent) {
  peer_.Route("GET", "/big", HttpReply::Ok(Pattern(200000)).Paced(1000, std::chrono::milliseconds(1)));
  delegate_.onData = [this] {
    download_.reset();
    // One more turn of the loop: anything queued for the deleted download
    // must be dropped.
    loop_.Post([this] { loop_.Quit(7); });
  };
  EXPECT_EQ(Download("/big"), 7);
  EXPECT_EQ(delegate_.pieces, 1);
  EXPECT_EQ(delegate_.events, std::vector<std::string>{"response 200000"});
}

TEST_F(HttpDownloaderTest, RefusesWhatItCannotStart) {
  auto downloader = CreateHttpDownloader(HttpDownloaderOptions());
  EXPECT_FALSE(downloader->Start("ftp://127.0.0.1/x", Destination(), &delegate_, loop_));
  EXPECT_FALSE(downloader->Start(peer_.Url("/x"), dir_.path() + "/missing/folder/x", &delegate_, loop_));
  EXPECT_FALSE(downloader->Start(peer_.Url("/x"), Destination(), nullptr, loop_));
  EXPECT_TRUE(peer_.Requests().empty());
}

// The download is a new file: whatever already has the destination's name,
// a file, a link or a folder, is left as it is and the download not started.
TEST_F(HttpDownloaderTest, NeverWritesOverWhatIsAlreadyThere) {
  peer_.Route("GET", "/x", HttpReply::Ok("downloaded"));
  update_test::WriteFile(dir_.path() + "/data.db", "the client's data");
  update_test::WriteFile(dir_.path() + "/target.txt", "a link's target");
  std::filesystem::create_symlink(dir_.path() + "/target.txt", dir_.path() + "/link");
  std::filesystem::create_symlink(dir_.path() + "/not-yet", dir_.path() + "/dangling");
  std::filesystem::create_directory(dir_.path() + "/folder");
  auto downloader = CreateHttpDownloader(HttpDownloaderOptions());
  for (const char* name : {"data.db", "link", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(downloader->Start(peer_.Url("/x"), dir_.path() + "/" + name, &delegate_, loop_));
  }
  EXPECT_EQ(ReadFile(dir_.path() + "/data.db"), "the client's data");
  EXPECT_EQ(ReadFile(dir_.path() + "/target.txt"), "a link's target");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_.path() + "/not-yet")));
  EXPECT_TRUE(peer_.Requests().empty());
}

}  // namespace
}  // namespace upgrader
