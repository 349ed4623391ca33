// The resource cache against the scripted peer (exact requests) and nginx
// (real ETag and Last-Modified), with its files in a temporary Caches folder.
#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/StringUtility.h>

#include <gtest/gtest.h>

#include <NginxFixture.h>
#include <ScriptedPeer.h>
#include <TempDir.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "image_fixtures.h"
#include "resource_test_support.h"

namespace {

using Brantel::CHttpResourceCache;
using Brantel::CStreamBuffer;
using resource_testing::Answer;
using resource_testing::BufferText;
using resource_testing::CountRequests;
using resource_testing::Millis;
using resource_testing::Response;
using testing_peers::NginxServer;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// Every cache of this program keeps its files under a temporary Caches folder.
resource_testing::CacheFolderEnvironment* const g_environment =
    static_cast<resource_testing::CacheFolderEnvironment*>(::testing::AddGlobalTestEnvironment(
        new resource_testing::CacheFolderEnvironment("ResourceCacheTest")));

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// index tests rely on when comparing before and after.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so shorter content fully replaces a longer stored body or index instead of
// overwriting only its start.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string PeerUrl(const ScriptedPeer& peer, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// The expectations show that only the host decides: scheme case and a trailing dot are ignored,
// while path, query, user info and look-alike suffixes never make a URL white-listed.
TEST(HttpResourceCacheTest, WhiteListLooksAtHostLabelsOnly) {
  CHttpResourceCache cache;
  struct Case {
    const char* url;
    bool white;
  } cases[] = {
      {"http://kavo.example/a.png", true},
      {"http://os.kavo.example/a.png", true},
      {"https://dl.profile.kavo-cdn.example/x", true},
      {"HTTP://OBS.KAVO.EXAMPLE/A", true},
      {"http://os.kavo.example./a", true},
      {"http://img.kavo.example/a.png", false},  // inside, but no keyword label
      {"http://os.evil.example/a.png", false},   // keyword, but outside
      {"http://evil.example/photos/os/a.jpg", false},
      {"http://evil.example/?host=os.kavo.example", false},
      {"http://kavo.example.evil.example/", false},
      {"http://os.kavo.example@evil.example/", false},
      {"http://evilkavo.example/", false},
      {"http://hosts.example/", false},
      {"ftp://kavo.example/", false},
      {"http://127.0.0.1:8080/a", false},
  };
  // Streaming the URL into each expectation names the failing case among the fifteen.
  for (const Case& c : cases) EXPECT_EQ(cache.IsWhiteListed(c.url), c.white) << c.url;
  cache.AddWhiteListHost("127.0.0.1");
  EXPECT_TRUE(cache.IsWhiteListed("http://127.0.0.1:8080/a"));
  EXPECT_FALSE(cache.IsWhiteListed("http://127.0.0.10/a"));
}

// Each key is expected to be the md5 of the URL with only scheme and host lower-cased; user info,
// port, path and query keep their case.
TEST(HttpResourceCacheTest, FileKeyLowerCasesOnlySchemeAndHost) {
  struct Case {
    const char* url;
    const char* canonical;
  } cases[] = {
      {"HTTP://Host.Example/Path/A.PNG", "http://host.example/Path/A.PNG"},
      {"http://host.example/path/a.png", "http://host.example/path/a.png"},
      {"Https://User:PW@HOST.example:8443/Q?X=Y", "https://User:PW@host.example:8443/Q?X=Y"},
      {"http://HOST.example?Q=1", "http://host.example?Q=1"},
  };
  // Compared against the md5 of the hand-written canonical form, so any extra normalisation in
  // BuildFileKey would fail here.
  for (const Case& c : cases) EXPECT_EQ(CHttpResourceCache::BuildFileKey(c.url), Brantel::md5(c.canonical)) << c.url;
  // Keys for paths that differ only by case must differ, or two resources would share one file.
  EXPECT_NE(CHttpResourceCache::BuildFileKey("http://h.example/A"), CHttpResourceCache::BuildFileKey("http://h.example/a"));

  CHttpResourceCache cache;
  const std::string key = CHttpResourceCache::BuildFileKey("http://h.example/A");
  // The stored path splits the key after its first character: a key starting "3f" lands in folder
  // "3" under a file named from "f" onward.
  EXPECT_EQ(cache.GetCachedResourcePath("http://h.example/A"),
            cache.GetCacheDir() + "/" + key.substr(0, 1) + "/" + key.substr(1));
  // The cache folder is the Caches folder from the global environment plus the name given to
  // CacheFolderEnvironment.
  EXPECT_EQ(cache.GetCacheDir(), g_environment->CachesFolder() + "/ResourceCacheTest");
}

// URLs differing only in the case of their path are two resources.
TEST(HttpResourceCacheTest, CaseDifferentUrlsKeepTheirOwnBodies) {
  // Queued scripts serve the first two connections, giving "UPPER" to /Case/IMG and "lower" to
  // /case/img; the default answers any later connection.
  ScriptedPeer peer(Answer(Response(200, "OK", "lower")));
  peer.QueueScript(Answer(Response(200, "OK", "UPPER")));
  peer.QueueScript(Answer(Response(200, "OK", "lower")));
  CHttpResourceCache cache;
  // White-listing the peer makes the two repeated loads come from disk, so a shared key would show
  // up as "lower" returned for /Case/IMG.
  cache.AddWhiteListHost("127.0.0.1");
  CStreamBuffer upper, lower;
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/Case/IMG").c_str(), false, upper), 200);
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/case/img").c_str(), false, lower), 200);
  CStreamBuffer again;
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/Case/IMG").c_str(), false, again), 200);
  EXPECT_EQ(BufferText(again), "UPPER");
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/case/img").c_str(), false, again), 200);
  EXPECT_EQ(BufferText(again), "lower");
  // Two requests in total prove that both repeats were served from their own stored files.
  EXPECT_EQ(CountRequests(peer), 2u);
}

TEST(HttpResourceCacheTest, WhiteListedUrlIsServedFromDiskAndForceAsksAgain) {
  // A 64 by 32 PNG, so the listener can check the width it reports.
  const std::string png = image_fixtures::Png(64, 32, 13, 100);
  ScriptedPeer peer(Answer(Response(200, "OK", png, {"ETag: \"e1\""})));
  CHttpResourceCache cache;
  cache.AddWhiteListHost("127.0.0.1");
  resource_testing::RecordingResourceListener listener;
  cache.AddEventListener(&listener);
  const std::string url = PeerUrl(peer, "/w.png");

  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  EXPECT_EQ(BufferText(body), png);
  CStreamBuffer second;
  EXPECT_EQ(cache.LoadResource(url.c_str(), false, second), 200);
  EXPECT_EQ(BufferText(second), png);
  // The second load made no request: a white-listed URL with a stored copy is served without
  // revalidation.
  EXPECT_EQ(CountRequests(peer), 1u);
  // The stored copy's metadata reaches the listeners too.
  ASSERT_TRUE(listener.WaitForMeta(2, Millis(2000)));
  EXPECT_EQ(listener.metas().back().width, 64);

  CStreamBuffer forced;
  // Passing true as the second argument forces a network request even though a stored copy exists.
  EXPECT_EQ(cache.LoadResource(url.c_str(), true, forced), 200);
  ASSERT_EQ(CountRequests(peer), 2u);
  // The forced request carries no If-None-Match even though ETag "e1" is stored, so it is
  // unconditional.
  EXPECT_EQ(peer.Received(1).find("If-None-Match"), std::string::npos);
  // The listener lives on the stack, so it is removed before this scope ends.
  cache.RemoveEventListener(&listener);
}

TEST(HttpResourceCacheTest, RevalidationSendsValidatorsAndServes304FromDisk) {
  const char* date = "Wed, 21 Oct 2015 07:28:00 GMT";
  // Queued scripts serve the first connections; the default one the rest.
  ScriptedPeer peer(Answer(Response(200, "OK", "fresh body", {"ETag: \"v2\""})));
  // First connection: the body to store, with both an ETag and a Last-Modified validator.
  peer.QueueScript(Answer(Response(200, "OK", "stored body", {"ETag: \"v1\"", std::string("Last-Modified: ") + date})));
  // Second connection: a 304 that carries no body, so whatever is returned must come from disk.
  peer.QueueScript(Answer("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"));
  // Without white-listing, every load goes to the network, and it is conditional once validators
  // are stored.
  CHttpResourceCache cache;  // 127.0.0.1 is not white-listed here
  const std::string url = PeerUrl(peer, "/r.txt");

  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  EXPECT_EQ(BufferText(body), "stored body");
  // Only the conditional request's answer comes from disk: tamper with the
  // stored file to see it.
  WriteFile(cache.GetCachedResourcePath(url.c_str()), "from disk");
  CStreamBuffer revalidated;
  EXPECT_EQ(cache.LoadResource(url.c_str(), false, revalidated), 200);
  // "from disk" rather than "stored body" shows that the 304 was answered from the file on disk.
  EXPECT_EQ(BufferText(revalidated), "from disk");
  // Waiting for the connections makes sure Received(1) holds the complete second request before
  // its headers are checked.
  ASSERT_TRUE(peer.WaitForConnections(2, Millis(2000)));
  // Each validator must appear as a complete header line with its stored value.
  EXPECT_NE(peer.Received(1).find("If-None-Match: \"v1\"\r\n"), std::string::npos) << peer.Received(1);
  EXPECT_NE(peer.Received(1).find(std::string("If-Modified-Since: ") + date + "\r\n"), std::string::npos);

  // A stored file deleted behind the cache's back makes the next request
  // unconditional.
  Brantel::remove_file(cache.GetCachedResourcePath(url.c_str()).c_str());
  CStreamBuffer fresh;
  EXPECT_EQ(cache.LoadResource(url.c_str(), false, fresh), 200);
  EXPECT_EQ(BufferText(fresh), "fresh body");
  // The third request must carry neither validator, because a 304 could not be served without the
  // file.
  EXPECT_EQ(peer.Received(2).find("If-None-Match"), std::string::npos) << peer.Received(2);
  EXPECT_EQ(peer.Received(2).find("If-Modified-Since"), std::string::npos);
}

// A pooled client must not carry one URL's validators into another's request.
TEST(HttpResourceCacheTest, ValidatorsDoNotLeakBetweenUrls) {
  // Each answer has a 2-byte body "ok" and keeps the connection open so the client can be reused.
  auto keepAlive = [](const std::string& etag) {
    return "HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
  };
  // All four requests share one connection, answered in order; the third answer, a 304, is the
  // reply to the conditional request for /a.
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n").Write(keepAlive("\"a\""))
                        .ReadUntil("\r\n\r\n").Write(keepAlive("\"b\""))
                        .ReadUntil("\r\n\r\n").Write("HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n")
                        .ReadUntil("\r\n\r\n").Write(keepAlive("\"c\"")));
  CHttpResourceCache cache;
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/a").c_str(), false, body), 200);
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/b").c_str(), false, body), 200);
  // /a already has ETag "a" stored and is not white-listed, so this request is conditional and its
  // 304 is served from disk.
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/a").c_str(), false, body), 200);  // conditional
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/c").c_str(), false, body), 200);  // new URL
  // A single connection proves that one pooled client sent all four requests.
  ASSERT_EQ(peer.ConnectionCount(), 1u);
  const std::string bytes = peer.Received(0);
  // Only the bytes after the last request line are searched, so the earlier conditional request
  // for /a does not count.
  const std::size_t last = bytes.rfind("GET /c");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(bytes.find("If-None-Match", last), std::string::npos) << bytes.substr(last);
}

TEST(HttpResourceCacheTest, MetadataArrivesWhileTheBodyIsStillComing) {
  // A 640 by 480 PNG; only its first 100 bytes arrive before the pause.
  const std::string png = image_fixtures::Png(640, 480, 13, 20000);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(png.size()) +
                           "\r\nConnection: close\r\n\r\n";
  // The header and the start of the body are sent, then 1.5 s pass before the rest, so the load is
  // blocked mid-body.
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Write(head + png.substr(0, 100))
                        .Delay(Millis(1500))
                        .Write(png.substr(100))
                        .Close());
  CHttpResourceCache cache;
  resource_testing::RecordingResourceListener listener;
  cache.AddEventListener(&listener);
  const std::string url = PeerUrl(peer, "/big.png");
  // Set only once LoadResource returns, to show whether the metadata arrived before that.
  std::atomic<bool> returned{false};
  CStreamBuffer body;
  std::thread loader([&] {
    EXPECT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
    returned = true;
  });
  // The 5 s wait covers the 1.5 s pause; seeing the metadata while returned is still false shows
  // it came from the partial body.
  ASSERT_TRUE(listener.WaitForMeta(1, Millis(5000)));
  EXPECT_FALSE(returned.load());
  loader.join();
  // After the full body has arrived there is still exactly one metadata event, so the completed
  // download does not report it a second time.
  ASSERT_EQ(listener.metas().size(), 1u);
  EXPECT_EQ(listener.metas()[0].url, url);
  EXPECT_EQ(listener.metas()[0].width, 640);
  EXPECT_EQ(listener.metas()[0].height, 480);
  EXPECT_EQ(BufferText(body), png);
  cache.RemoveEventListener(&listener);
}

TEST(HttpResourceCacheTest, CancelEndsALoadWithZero) {
  for (bool all : {false, true}) {
    // The head promises 100000 bytes, the peer sends 10 and then stalls, so only a cancel can end
    // the load.
    ScriptedPeer peer(Script()
                          .ReadUntil("\r\n\r\n")
                          .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789")
                          .Stall());
    CHttpResourceCache cache;
    const std::string url = PeerUrl(peer, "/stall");
    CStreamBuffer body;
    auto result = std::async(std::launch::async, [&] { return cache.LoadResource(url.c_str(), false, body); });
    // The load is known to be waiting on the body once its whole request has arrived.
    ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(5000)));
    // A short pause so the cancel reaches a load that is already reading the body.
    std::this_thread::sleep_for(Millis(200));
    if (all) {
      cache.CancelAll();
    } else {
      // Cancelling a URL with no load in progress must leave the real load running.
      cache.Cancel("http://127.0.0.1/other");  // no such load: nothing happens
      cache.Cancel(url.c_str());
    }
    // A bound of 5 s turns a cancel that is ignored into a test failure instead of a hang.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << all;
    // A cancelled load returns 0 rather than an HTTP status.
    EXPECT_EQ(result.get(), 0) << all;
    // The partly received body is not stored.
    EXPECT_EQ(cache.GetCacheCount(), 0u);
    // The peer is stopped so its stalled connection does not outlast this iteration.
    peer.Stop();
  }
}

// Many loads and cancels at once: each client is released exactly once.
TEST(HttpResourceCacheTest, ConcurrentLoadsAndCancelAll) {
  // Every connection gets the same stalling script, so all six loads block in their bodies.
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789")
                        .Stall());
  CHttpResourceCache cache;
  std::vector<std::thread> threads;
  std::atomic<int> zeros{0};
  for (int i = 0; i < 6; ++i) {
    // Each thread loads its own URL, so every load has a client of its own to release.
    threads.emplace_back([&, i] {
      CStreamBuffer body;
      if (cache.LoadResource(PeerUrl(peer, "/s" + std::to_string(i)).c_str(), false, body) == 0) ++zeros;
    });
  }
  ASSERT_TRUE(peer.WaitForConnections(6, Millis(5000)));
  // CancelAll is called only after all six requests have been fully received, so no load can start
  // after it.
  for (std::size_t i = 0; i < 6; ++i) ASSERT_TRUE(peer.WaitForReceived(i, "\r\n\r\n", Millis(5000)));
  cache.CancelAll();
  for (std::thread& t : threads) t.join();
  // All six loads must end cancelled with 0.
  EXPECT_EQ(zeros.load(), 6);
}

TEST(HttpResourceCacheTest, EvictionRemovesTheOldestTenPercentPlusOne) {
  ScriptedPeer peer(Answer(Response(200, "OK", "body")));
  CHttpResourceCache cache;
  // With a maximum of 10, storing an 11th entry triggers eviction.
  cache.SetMaxCacheCount(10);
  std::vector<std::string> urls;
  // Eleven distinct URLs; the peer's default answer serves them all.
  for (int i = 0; i < 11; ++i) urls.push_back(PeerUrl(peer, "/evict" + std::to_string(i)));
  CStreamBuffer body;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(cache.LoadResource(urls[i].c_str(), false, body), 200);
  EXPECT_EQ(cache.GetCacheCount(), 10u);
  ASSERT_EQ(cache.LoadResource(urls[10].c_str(), false, body), 200);
  // 11 entries minus the oldest two (one tenth of ten, plus one) leaves 9.
  EXPECT_EQ(cache.GetCacheCount(), 9u);
  for (int i = 0; i < 11; ++i) {
    // Loaded in order, so /evict0 and /evict1 are the two oldest, and they are the ones evicted.
    const bool kept = i >= 2;
    EXPECT_EQ(Brantel::file_exists(cache.GetCachedResourcePath(urls[i].c_str()).c_str()), kept) << i;
    CStreamBuffer stored;
    // An evicted entry has neither its file nor its index record.
    EXPECT_EQ(cache.LoadCachedResource(urls[i].c_str(), stored), kept) << i;
  }
}

TEST(HttpResourceCacheTest, OnlySuccessfulCompleteBodiesAreStored) {
  struct Case {
    std::string response;
    bool stored;
  } cases[] = {
      {Response(200, "OK", "a"), true},
      {Response(201, "Created", "b"), true},
      {Response(404, "Not Found", "missing"), false},
      {Response(200, "OK", ""), false},
      {Response(200, "OK", "no length", {}, false), true},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(Answer(c.response));
    CHttpResourceCache cache;
    const std::string url = PeerUrl(peer, "/s");
    CStreamBuffer body;
    // The status is ignored here; only what ends up stored is checked.
    cache.LoadResource(url.c_str(), false, body);
    CStreamBuffer stored;
    EXPECT_EQ(cache.LoadCachedResource(url.c_str(), stored), c.stored) << c.response;
    // RemoveResource must leave no file behind, including for cases that were never stored.
    cache.RemoveResource(url.c_str());
    EXPECT_FALSE(Brantel::file_exists(cache.GetCachedResourcePath(url.c_str()).c_str()));
  }
}

TEST(HttpResourceCacheTest, FailedDownloadIsReportedAndNeverStored) {
  // A response that went wrong after its head said 200: the load reports the
  // failure, hands out no body and stores nothing.
  const std::string gz = "\x1f\x8b\x08\x00" + std::string(16, 'g');
  const struct {
    const char* name;
    std::string response;
  } cases[] = {
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
      {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nwor"},
      {"badly chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"},
      {"undecodable", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n" + gz},
      {"refused head", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(Answer(c.response));
    CHttpResourceCache cache;
    const std::string url = PeerUrl(peer, "/failed");
    CStreamBuffer body;
    bool failed = false;
    // Each case must return 502 and set the failure flag even though the head said 200.
    EXPECT_EQ(cache.LoadResource(url.c_str(), false, body, &failed), 502);
    EXPECT_TRUE(failed);
    // No partial body is handed out.
    EXPECT_EQ(body.size(), 0);
    CStreamBuffer stored;
    EXPECT_FALSE(cache.LoadCachedResource(url.c_str(), stored));
    EXPECT_EQ(cache.GetCacheCount(), 0u);
  }
}

// ---- the index file

TEST(HttpResourceCacheTest, IndexRoundTripAndArchiveHeader) {
  // Both URLs get the same answer with both validators, so the index holds two entries with ETag
  // and Last-Modified.
  ScriptedPeer peer(Answer(Response(200, "OK", "indexed", {"ETag: \"x\"", "Last-Modified: today"})));
  CHttpResourceCache cache;
  CStreamBuffer body;
  const std::string first = PeerUrl(peer, "/i1");
  const std::string second = PeerUrl(peer, "/i2");
  ASSERT_EQ(cache.LoadResource(first.c_str(), false, body), 200);
  ASSERT_EQ(cache.LoadResource(second.c_str(), false, body), 200);
  // The index is written explicitly here.
  cache.SaveCacheInfo();

  const std::string path = cache.GetCacheDir() + "/cache_info.dat";
  const std::string bytes = ReadFile(path);
  // The signature's length (22) in the platform's size type, then the text.
  const std::size_t width = sizeof(std::size_t);
  ASSERT_GT(bytes.size(), width + 22);
  // The prefix is expected as 22 in its first byte followed by zeros, which assumes little-endian
  // byte order.
  EXPECT_EQ(bytes.substr(0, width), std::string("\x16", 1) + std::string(width - 1, '\0'));
  // "serialization::archive" is exactly 22 characters, which matches the prefix.
  EXPECT_EQ(bytes.substr(width, 22), "serialization::archive");
  // The save's temporary file must not be left next to the index.
  EXPECT_FALSE(Brantel::file_exists((path + ".tmp").c_str()));

  // A second cache object sharing the same folder must rebuild both entries from the index alone.
  CHttpResourceCache reloaded;
  reloaded.LoadCacheInfo();
  ASSERT_EQ(reloaded.GetCacheCount(), 2u);
  CStreamBuffer stored;
  ASSERT_TRUE(reloaded.LoadCachedResource(second.c_str(), stored));
  EXPECT_EQ(BufferText(stored), "indexed");
}

TEST(HttpResourceCacheTest, FailedOrEmptySaveKeepsThePreviousIndex) {
  ScriptedPeer peer(Answer(Response(200, "OK", "kept")));
  CHttpResourceCache cache;
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/k").c_str(), false, body), 200);
  // This index, with one entry for /k, becomes the baseline that every failed save below must
  // leave untouched.
  cache.SaveCacheInfo();
  const std::string path = cache.GetCacheDir() + "/cache_info.dat";
  const std::string before = ReadFile(path);
  ASSERT_FALSE(before.empty());

  // An empty index is never written.
  CHttpResourceCache empty;
  // The empty cache shares this program's folder, so writing it would overwrite the one-entry
  // index.
  empty.SaveCacheInfo();
  EXPECT_EQ(ReadFile(path), before);

  // A save that cannot write its temporary file leaves the index whole.
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/k2").c_str(), false, body), 200);
  // A folder at the temporary path makes opening the temporary file fail.
  ASSERT_TRUE(Brantel::create_dir((path + ".tmp").c_str()));
  cache.SaveCacheInfo();
  EXPECT_EQ(ReadFile(path), before);
  Brantel::remove_file((path + ".tmp").c_str());

  // A save whose writing fails part way (the file size limit makes every
  // write beyond 16 bytes fail) leaves the index whole as well.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the test
  // process.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  // Only the soft limit drops to 16 bytes; the hard limit stays, so restoring the old values is
  // allowed.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  cache.SaveCacheInfo();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(ReadFile(path), before);
  // The partly written temporary file must be removed after the failed save.
  EXPECT_FALSE(Brantel::file_exists((path + ".tmp").c_str()));

  cache.SaveCacheInfo();
  // With the limit lifted, the save succeeds and the index now holds both entries.
  EXPECT_NE(ReadFile(path), before);
}

TEST(HttpResourceCacheTest, BrokenIndexFileLeavesTheIndexAsItWas) {
  ScriptedPeer peer(Answer(Response(200, "OK", "x")));
  CHttpResourceCache cache;
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(PeerUrl(peer, "/b").c_str(), false, body), 200);
  const std::string path = cache.GetCacheDir() + "/cache_info.dat";
  const std::string saved = ReadFile(path);
  // The three broken inputs are plain text, an empty file, and a 27-byte file whose valid
  // signature is followed by a truncated archive.
  for (const std::string& junk : {std::string("not an archive"), std::string(), std::string("\x16\0\0\0serialization::archive\x12", 27)}) {
    WriteFile(path, junk);
    cache.LoadCacheInfo();
    // Loading a broken index must keep the one entry already in memory.
    EXPECT_EQ(cache.GetCacheCount(), 1u);
  }
  // The original bytes are put back so the index file stays usable for later tests in this
  // program.
  WriteFile(path, saved);
}

// ---- against nginx: real validators

class HttpResourceCacheNginxTest : public ::testing::Test {
 protected:
  // One nginx server is shared by the whole suite and started only if nginx is installed.
  static void SetUpTestSuite() {
    if (!NginxServer::Available()) return;
    nginx_ = new NginxServer();
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    // Each test is skipped when no server was started, and fails when the server could not start.
    if (nginx_ == nullptr) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  }
  // URLs use BaseUrl, which the host added in the first test must match for that load to be served
  // from disk.
  static std::string Url(const std::string& name) { return nginx_->BaseUrl() + "/" + name; }

  static NginxServer* nginx_;
};
NginxServer* HttpResourceCacheNginxTest::nginx_ = nullptr;

TEST_F(HttpResourceCacheNginxTest, WhiteListedLoadCostsOneRequest) {
  nginx_->WriteFile("w.bin", "version one");
  CHttpResourceCache cache;
  cache.AddWhiteListHost("127.0.0.1");
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(Url("w.bin").c_str(), false, body), 200);
  EXPECT_EQ(BufferText(body), "version one");
  // Changed on the server: a request would see it; the stored copy is served.
  ::sleep(1);  // a different Last-Modified second and ETag
  nginx_->WriteFile("w.bin", "version two!");
  ASSERT_EQ(cache.LoadResource(Url("w.bin").c_str(), false, body), 200);
  // White-listed: the stored copy is returned without asking nginx.
  EXPECT_EQ(BufferText(body), "version one");
  ASSERT_EQ(cache.LoadResource(Url("w.bin").c_str(), true, body), 200);
  EXPECT_EQ(BufferText(body), "version two!");
}

// Not white-listed, so each load after the first is a conditional request to nginx.
TEST_F(HttpResourceCacheNginxTest, NotModifiedIsServedFromDisk) {
  nginx_->WriteFile("r.bin", "server copy");
  CHttpResourceCache cache;
  const std::string url = Url("r.bin");
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  WriteFile(cache.GetCachedResourcePath(url.c_str()), "disk copy");
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  // nginx's 304 is answered with the tampered disk copy.
  EXPECT_EQ(BufferText(body), "disk copy");  // nginx said 304
  ::sleep(1);
  nginx_->WriteFile("r.bin", "new server copy");
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  // After the file changes, nginx answers 200 and the new body replaces the stored one.
  EXPECT_EQ(BufferText(body), "new server copy");
}

TEST_F(HttpResourceCacheNginxTest, ElevenFilesWithAMaximumOfTen) {
  CHttpResourceCache cache;
  cache.SetMaxCacheCount(10);
  CStreamBuffer body;
  for (int i = 0; i < 11; ++i) {
    nginx_->WriteFile("e" + std::to_string(i) + ".bin", "file " + std::to_string(i));
    ASSERT_EQ(cache.LoadResource(Url("e" + std::to_string(i) + ".bin").c_str(), false, body), 200);
  }
  // Same arithmetic as the scripted eviction test: 11 entries minus the oldest two leaves 9.
  EXPECT_EQ(cache.GetCacheCount(), 9u);
  CStreamBuffer stored;
  EXPECT_FALSE(cache.LoadCachedResource(Url("e0.bin").c_str(), stored));
  EXPECT_FALSE(cache.LoadCachedResource(Url("e1.bin").c_str(), stored));
  EXPECT_TRUE(cache.LoadCachedResource(Url("e2.bin").c_str(), stored));
}

TEST_F(HttpResourceCacheNginxTest, BodyOf100MiBIsReturnedButNotStored) {
  const std::string path = nginx_->WriteFile("huge.bin", "");
  // Extends the empty file to exactly kHttpCacheMaxStoredBody bytes.
  ASSERT_EQ(::truncate(path.c_str(), Brantel::kHttpCacheMaxStoredBody), 0);
  CHttpResourceCache cache;
  const std::string url = Url("huge.bin");
  CStreamBuffer body;
  ASSERT_EQ(cache.LoadResource(url.c_str(), false, body), 200);
  // The whole body reaches the caller even though it is too large to store.
  EXPECT_EQ(body.size(), Brantel::kHttpCacheMaxStoredBody);
  EXPECT_EQ(cache.GetCacheCount(), 0u);
  EXPECT_FALSE(Brantel::file_exists(cache.GetCachedResourcePath(url.c_str()).c_str()));
  // Removes the large file from nginx's folder.
  Brantel::remove_file(path.c_str());
}

}  // namespace
