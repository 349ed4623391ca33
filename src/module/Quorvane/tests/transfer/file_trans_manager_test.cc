// The transfer manager against the object-storage test server: each request
// becomes the right transfer, file sessions answer and cancel per message,
// cache cleaning waits for message downloads and spares running partial
// files, and a manager goes away cleanly with transfers in flight.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Quorvane/IFileTransManager.h>
#include <Quorvane/IFileTransService.h>
#include <ServiceId.h>

#include "file_transfer_support.h"
#include "transfer/FileTransManager.h"
#include "transfer/FileTransPaths.h"

namespace file_transfer_test {
namespace {

using kavo::FileSessionType;
using kavo::FMFileType;
using kavo::ImageSize;
using kavo::SvcCode;
using kavo::SvcId;
using testing_peers::StoredUpload;

// Token given to initialize in SetUp; requests made before any updateAuthToken are expected to
// carry it in the X-Kavo-Access header.
constexpr char kToken[] = "token-1";

// Results of uploads and copies, and progress, recorded per object id.
class CopyRecorder : public Brantel::ICallback_3<int, std::string&, std::string> {
 public:
  // Records every call in arrival order; toMid is kept so the copy test can check that the
  // destination id comes back unchanged in each result.
  void call(int code, std::string& oid, std::string toMid) override { results.push_back({code, oid, toMid}); }
  // One entry per callback call: the result code, the object id and the destination id.
  struct Result {
    int code;
    std::string oid;
    std::string toMid;
  };
  std::vector<Result> results;
};

// Each test gets a freshly initialized manager, store-backed handlers on the download and upload
// routes of the m, g and p services and on the external prefix, and shared recorders that collect
// results and progress.
class FileTransManagerTest : public FileTransferTest {
 protected:
  // Requests that no held answer intercepts are answered from store_. The ASSERT stops the test at
  // once if the manager refuses kToken.
  void SetUp() override {
    FileTransferTest::SetUp();
    store_.ServeDownloads(obs_, "/talk/m/download.zuv");
    store_.ServeDownloads(obs_, "/talk/g/download.zuv");
    store_.ServeDownloads(obs_, "/talk/p/download.zuv");
    store_.ServeDownloads(obs_, "/external/*");
    store_.ServeUploads(obs_, "/talk/m/upload.zuv");
    store_.ServeUploads(obs_, "/talk/p/upload.zuv");
    store_.ServeUploads(obs_, "/talk/g/upload.zuv");
    manager_.reset(new kavo::CFileTransManager());
    ASSERT_TRUE(manager_->initialize(kToken));
  }
  // The manager is destroyed before the base teardown runs, so it goes away while the base
  // fixture's server and state still exist.
  void TearDown() override {
    manager_.reset();
    FileTransferTest::TearDown();
  }

  // A local file of `size` pattern bytes.
  std::string LocalFile(const std::string& name, std::size_t size, unsigned seed = 1) {
    // The same name and seed give the same bytes, so a file can be rewritten with identical
    // content for a repeated upload.
    const std::string path = files_.file(name);
    WriteFile(path, ObjectBytes(size, seed));
    return path;
  }
  // The next answer of that route is held until released (before its head).
  void HoldNextDownload(const std::string& route) {
    testing_peers::DownloadOptions options;
    if (route.back() == '*') options.key_prefix = route.substr(0, route.size() - 1);
    // Queued handlers apply to the next matching request only. Held answers count toward
    // WaitForHeld and go out on ReleaseAll.
    obs_.Queue("GET", route, [this, options](const RecordedRequest& r) {
      return store_.AnswerDownload(r, options).HoldAfter(10);
    });
  }
  // Same as HoldNextDownload for uploads: the next POST on the route is stored, but its answer is
  // held until released.
  void HoldNextUpload(const std::string& route) {
    obs_.Queue("POST", route, [this](const RecordedRequest& r) { return store_.AcceptUpload(r).Held(); });
  }
  // Upload results are (code, object id) pairs. The codes come back in arrival order, and an empty
  // vector means no result was heard for that id.
  std::vector<int> UploadResultsOf(const std::string& oid) const {
    std::vector<int> out;
    for (const auto& r : uploads_->results)
      if (r.second == oid) out.push_back(r.first);
    return out;
  }
  // For external downloads the recorded oid is the URL, or empty when a dataset was passed, so
  // callers look them up by that value.
  std::vector<int> DownloadCodesOf(const std::string& oid) const {
    std::vector<int> out;
    for (const auto& r : downloads_->results)
      if (r.oid == oid) out.push_back(r.code);
    return out;
  }

  // A unique_ptr, so a test can destroy the manager while transfers are in flight and then go on
  // inspecting the recorders.
  std::unique_ptr<kavo::CFileTransManager> manager_;
  // The recorders are shared with the manager as callbacks; the fixture keeps its own reference,
  // so results stay readable after the manager is gone.
  std::shared_ptr<DownloadRecorder> downloads_ = std::make_shared<DownloadRecorder>();
  std::shared_ptr<UploadRecorder> uploads_ = std::make_shared<UploadRecorder>();
  std::shared_ptr<ProgressRecorder> progress_ = std::make_shared<ProgressRecorder>();
};

// Every download operation makes the request of its kind, with the token.
TEST_F(FileTransManagerTest, DownloadsGoWhereTheirKindSays) {
  // Seven objects keyed by oid. "d-url" is fetched only through the explicit URL given for the oid
  // "given".
  for (const char* oid : {"d-profile", "d-group", "d-image", "d-video", "d-audio", "d-file", "d-url"})
    store_.Put(oid, "bytes of " + std::string(oid));
  store_.Put("content", "external bytes");
  store_.Put("os/p/user-1", "profile via path");
  // A separate route for the path-based profile download, which the expected table shows arriving
  // without TLS rather than through the profile download route.
  obs_.Route("GET", "/os/p/user-1", [this](const RecordedRequest&) {
    return HttpReply::Ok(store_.Get("os/p/user-1"));
  });
  const std::string externalUrl = obs_.TlsUrl("/external/content");
  // The URL names oid d-url, while the download is requested under oid "given"; the result is
  // still reported under "given".
  const std::string givenUrl = obs_.TlsUrl("/talk/m/download.zuv?ver=1.0&oid=d-url");

  // Revision "7" shows up in the expected target as "&r=7".
  EXPECT_TRUE(manager_->downloadProfile("d-profile", ImageSize::ORIGINAL, "", "7", downloads_, progress_));
  // An empty oid query with a path: the request goes to that path as given, with no download.zuv
  // query.
  EXPECT_TRUE(manager_->downloadProfile("p-path", ImageSize::ORIGINAL, "os/p/user-1", "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadGroupProfile("d-group", ImageSize::PREVIEW, "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadImageMessage("m", "d-image", ImageSize::PREVIEW, "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadVideoMessage("m", "d-video", "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadAudioMessage("m", "d-audio", "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadFileMessage("m", "d-file", "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadFileMessage("m", "given", givenUrl, "", downloads_, progress_));
  EXPECT_TRUE(manager_->downloadExternalContent(externalUrl, downloads_, progress_));
  // Nine operations started, so nine results are expected. RunUntil drives the loop until the
  // condition holds or the wait runs out.
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 9; }));

  struct Expected {
    std::string oid;
    std::string target;  // as the server saw it
    bool tls;
    std::string bytes;
  };
  // Preview size maps to tid "preview" for a group picture but "preview.170x170" for a message
  // image. Video, audio and file downloads carry no tid, and ORIGINAL profile size adds none.
  const Expected expected[] = {
      {"d-profile", "/talk/p/download.zuv?ver=1.0&oid=d-profile&r=7", true, "bytes of d-profile"},
      {"p-path", "/os/p/user-1", false, "profile via path"},
      {"d-group", "/talk/g/download.zuv?ver=1.0&oid=d-group&tid=preview", true, "bytes of d-group"},
      {"d-image", "/talk/m/download.zuv?ver=1.0&oid=d-image&tid=preview.170x170", true, "bytes of d-image"},
      {"d-video", "/talk/m/download.zuv?ver=1.0&oid=d-video", true, "bytes of d-video"},
      {"d-audio", "/talk/m/download.zuv?ver=1.0&oid=d-audio", true, "bytes of d-audio"},
      {"d-file", "/talk/m/download.zuv?ver=1.0&oid=d-file", true, "bytes of d-file"},
      {"given", "/talk/m/download.zuv?ver=1.0&oid=d-url", true, "bytes of d-url"},
      {externalUrl, "/external/content", true, "external bytes"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.oid);
    const DownloadResult* result = nullptr;
    // Takes the last result for the oid; a missing one stops this case at the ASSERT.
    for (const auto& r : downloads_->results)
      if (r.oid == e.oid) result = &r;
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->code, kavo::kDownloadSucceeded);
    EXPECT_EQ(ReadFile(result->path), e.bytes);
    bool seen = false;
    // Every request with the expected target must be a GET carrying the token, so a repeated
    // request would be checked too.
    for (const RecordedRequest& request : obs_.Requests()) {
      if (request.target != e.target) continue;
      seen = true;
      EXPECT_EQ(request.tls, e.tls);
      EXPECT_EQ(request.method, "GET");
      EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
    }
    EXPECT_TRUE(seen) << e.target;
  }
}

// The path answered by buildLocalPath is the cache file of the same download.
TEST_F(FileTransManagerTest, BuildLocalPathNamesTheCacheFileOfTheDownload) {
  store_.Put("img", "image bytes");
  ASSERT_TRUE(manager_->downloadImageMessage("m", "img", ImageSize::PREVIEW, "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1; }));
  ASSERT_EQ(downloads_->results[0].code, kavo::kDownloadSucceeded);
  // The same oid, service, code and size as the finished download yield the exact path the
  // download reported.
  EXPECT_EQ(manager_->buildLocalPath("img", SvcId::MESSAGE, SvcCode::TALK, ImageSize::PREVIEW, "", ""),
            downloads_->results[0].path);
  // A different size yields a different cache file.
  EXPECT_NE(manager_->buildLocalPath("img", SvcId::MESSAGE, SvcCode::TALK, ImageSize::ORIGINAL, "", ""),
            downloads_->results[0].path);
  // Still only the one download request, so building paths sends nothing.
  EXPECT_EQ(obs_.RequestCount(), 1u);
  // Nothing was sent for the path.
  EXPECT_EQ(manager_->buildLocalPath("img", SvcId::PROFILE, SvcCode::TALK, ImageSize::ORIGINAL, "", "").find(
                CacheRoot() + "p/"),
            0u);
}

// A dataset given with an external download is the one handed back, with
// the received sizes added; the object id is then empty.
TEST_F(FileTransManagerTest, ExternalContentWithADatasetReportsAnEmptyObjectId) {
  // Ten bytes, so the received size written back into userData is 10.
  store_.Put("with-data", "0123456789");
  Brantel::CDataSet userData;
  userData.AddData("caller", Brantel::CVariant("mine"));
  ASSERT_TRUE(manager_->downloadExternalContent(obs_.TlsUrl("/external/with-data"), userData, downloads_,
                                                progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1; }));
  EXPECT_EQ(downloads_->results[0].code, kavo::kDownloadSucceeded);
  EXPECT_EQ(downloads_->results[0].oid, "");
  // The callback's dataset still holds the caller's key, so the caller's entries are kept.
  EXPECT_EQ(std::string(downloads_->results[0].data.GetAt("caller").stringVal()), "mine");
  EXPECT_EQ(userData.GetAt(kavo::kUserDataReceivedSize).int64Val(), 10);
}

// Every upload operation sends to its service with its file type; the
// 64-bit value of a file upload is not sent.
TEST_F(FileTransManagerTest, UploadsGoWhereTheirKindSays) {
  // One row per upload kind; path and type are compared against what the store received.
  struct Case {
    std::string oid;
    std::string path;  // of the request
    std::string type;  // "type" of the file information
  };
  const Case cases[] = {
      {"u-profile", "/talk/p/upload.zuv", "image"}, {"u-group", "/talk/g/upload.zuv", "image"},
      {"u-image", "/talk/m/upload.zuv", "image"},   {"u-video", "/talk/m/upload.zuv", "video"},
      {"u-audio", "/talk/m/upload.zuv", "audio"},   {"u-file", "/talk/m/upload.zuv", "file"},
  };
  // Seeds 1 to 6 give sizes 1001 to 1006 with distinct bytes. The second loop resets the seed and
  // recomputes the same bytes, so both loops must walk cases in the same order.
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string local = LocalFile(c.oid + ".bin", 1000 + seed, seed);
    ++seed;
    bool accepted = false;
    // Each kind has its own method, so the call is chosen by the row's oid.
    if (c.oid == "u-profile") accepted = manager_->uploadProfile(c.oid, local, uploads_, progress_);
    if (c.oid == "u-group") accepted = manager_->uploadGroupProfile(c.oid, local, uploads_, progress_);
    if (c.oid == "u-image") accepted = manager_->uploadImageMessage("m", c.oid, local, uploads_, progress_);
    if (c.oid == "u-video") accepted = manager_->uploadVideoMessage("m", c.oid, local, uploads_, progress_);
    if (c.oid == "u-audio") accepted = manager_->uploadAudioMessage("m", c.oid, local, uploads_, progress_);
    // The 64-bit value 1234567 is passed here only; the params check below looks at a prefix, so
    // it does not depend on any field that follows oid.
    if (c.oid == "u-file") accepted = manager_->uploadFileMessage("m", c.oid, local, uploads_, progress_, 1234567);
    EXPECT_TRUE(accepted) << c.oid;
  }
  // All six uploads must report before any checks run.
  ASSERT_TRUE(RunUntil([&] { return uploads_->results.size() == std::size(cases); }));
  seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    EXPECT_EQ(UploadResultsOf(c.oid), std::vector<int>{200});
    // Takes the last stored upload with that oid; if none matches it stays default, and the path
    // check fails.
    StoredUpload upload;
    for (const StoredUpload& u : store_.Uploads())
      if (u.oid == c.oid) upload = u;
    EXPECT_EQ(upload.path, c.path);
    // The file information must begin with type, ver and oid in that order.
    EXPECT_EQ(upload.params.find("{\"type\":\"" + c.type + "\",\"ver\":\"1.0\",\"oid\":\"" + c.oid + "\""), 0u)
        << upload.params;
    EXPECT_TRUE(upload.file == ObjectBytes(1000 + seed, seed)) << "file bytes differ";
    ++seed;
    // request_index ties the stored upload to the recorded HTTP request, so the header can be
    // checked.
    EXPECT_EQ(obs_.Request(upload.request_index).Header("X-Kavo-Access"), kToken);
  }
  // A refused upload answers false and reports 500.
  EXPECT_FALSE(manager_->uploadImageMessage("m", "u-missing", files_.file("none"), uploads_, progress_));
  // Read right after the call with no RunUntil, so the 500 result has to be delivered before
  // uploadImageMessage returns.
  EXPECT_EQ(UploadResultsOf("u-missing"), std::vector<int>{500});
}

// A message with one download and two uploads running counts 3; clearing
// that message cancels its transfers without results and leaves another
// message's transfers running.
TEST_F(FileTransManagerTest, FileSessionsCountAndClearOneMessage) {
  // Two download objects, one for each message.
  store_.Put("a-down", ObjectBytes(5000, 1));
  store_.Put("b-down", ObjectBytes(5000, 2));
  // Five held answers are queued, one for each transfer started below, in the same per-route
  // order.
  HoldNextDownload("/talk/m/download.zuv");
  HoldNextDownload("/talk/m/download.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  ASSERT_TRUE(manager_->downloadFileMessage("msg-a", "a-down", "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadImageMessage("msg-a", "a-up-1", LocalFile("a1", 100, 3), uploads_, progress_));
  ASSERT_TRUE(manager_->uploadVideoMessage("msg-a", "a-up-2", LocalFile("a2", 100, 4), uploads_, progress_));
  ASSERT_TRUE(manager_->downloadFileMessage("msg-b", "b-down", "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadFileMessage("msg-b", "b-up", LocalFile("b1", 100, 5), uploads_, progress_, 0));
  // All five requests have reached the server and are held, so every transfer is still running
  // when the sessions are counted.
  ASSERT_TRUE(obs_.WaitForHeld(5, kWait));

  struct Count {
    FileSessionType::Type type;
    std::string message;
    int expected;
  };
  // BOTH adds downloads and uploads: msg-a has 1 + 2 = 3. Type 0 selects neither kind and gives 0,
  // and an unknown message gives 0.
  const Count counts[] = {
      {FileSessionType::BOTH, "msg-a", 3},     {FileSessionType::DOWNLOAD, "msg-a", 1},
      {FileSessionType::UPLOAD, "msg-a", 2},   {FileSessionType::BOTH, "msg-b", 2},
      {static_cast<FileSessionType::Type>(0), "msg-a", 0}, {FileSessionType::BOTH, "msg-none", 0},
  };
  for (const Count& c : counts)
    EXPECT_EQ(manager_->getFileSessionCount(c.type, c.message), c.expected) << c.message << " " << c.type;

  // Only the uploads of msg-a first, then its download.
  manager_->clearFileSession(FileSessionType::UPLOAD, "msg-a");
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg-a"), 1);
  manager_->clearFileSession(FileSessionType::DOWNLOAD, "msg-a");
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg-a"), 0);
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg-b"), 2);

  // Releases the held answers, including those of the cancelled transfers, whose results must
  // still stay unheard.
  obs_.ReleaseAll();
  // Waits only on msg-b, the sole transfers expected to report.
  ASSERT_TRUE(RunUntil([&] { return !DownloadCodesOf("b-down").empty() && !UploadResultsOf("b-up").empty(); }));
  EXPECT_EQ(DownloadCodesOf("b-down"), std::vector<int>{kavo::kDownloadSucceeded});
  EXPECT_EQ(UploadResultsOf("b-up"), std::vector<int>{200});
  // Finished transfers no longer count as sessions.
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg-b"), 0);
  // The cancelled transfers said nothing, then or later: a new upload of
  // the same object id goes through and is the only result heard for it.
  ASSERT_TRUE(manager_->uploadImageMessage("msg-c", "a-up-1", LocalFile("a1", 100, 3), uploads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return !UploadResultsOf("a-up-1").empty(); }));
  EXPECT_EQ(UploadResultsOf("a-up-1"), std::vector<int>{200});
  EXPECT_TRUE(UploadResultsOf("a-up-2").empty());
  EXPECT_TRUE(DownloadCodesOf("a-down").empty());
}

// Closing the session cancels every transfer of a message and leaves the
// others (profile, group and external downloads, profile uploads) running.
TEST_F(FileTransManagerTest, SessionCloseCancelsOnlyMessageTransfers) {
  // Five 5000-byte objects and uploads: a message download and upload, plus a group, an external
  // and a profile transfer that are not message transfers.
  store_.Put("m-down", ObjectBytes(5000, 1));
  store_.Put("g-down", ObjectBytes(5000, 2));
  store_.Put("ext", ObjectBytes(5000, 3));
  HoldNextDownload("/talk/m/download.zuv");
  HoldNextDownload("/talk/g/download.zuv");
  HoldNextDownload("/external/*");
  HoldNextUpload("/talk/m/upload.zuv");
  HoldNextUpload("/talk/p/upload.zuv");
  const std::string externalUrl = obs_.TlsUrl("/external/ext");
  ASSERT_TRUE(manager_->downloadAudioMessage("msg", "m-down", "", downloads_, progress_));
  ASSERT_TRUE(manager_->downloadGroupProfile("g-down", ImageSize::ORIGINAL, "", downloads_, progress_));
  ASSERT_TRUE(manager_->downloadExternalContent(externalUrl, downloads_, progress_));
  ASSERT_TRUE(manager_->uploadAudioMessage("msg", "m-up", LocalFile("m", 100, 4), uploads_, progress_));
  ASSERT_TRUE(manager_->uploadProfile("p-up", LocalFile("p", 100, 5), uploads_, progress_));
  // All five transfers are held at the server before the session closes.
  ASSERT_TRUE(obs_.WaitForHeld(5, kWait));

  // Clears the msg sessions at once, before any held answer is released.
  manager_->onSessionClosed();
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg"), 0);
  obs_.ReleaseAll();
  // Exactly two downloads (group and external) and one upload (profile) are expected.
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 2 && uploads_->results.size() == 1; }));
  EXPECT_EQ(DownloadCodesOf("g-down"), std::vector<int>{kavo::kDownloadSucceeded});
  EXPECT_EQ(DownloadCodesOf(externalUrl), std::vector<int>{kavo::kDownloadSucceeded});
  EXPECT_EQ(UploadResultsOf("p-up"), std::vector<int>{200});
  // A later transfer lets any late result of the cancelled ones show.
  store_.Put("later", "later");
  // Uses the same message id, so it also shows that new transfers for msg work after the close.
  ASSERT_TRUE(manager_->downloadFileMessage("msg", "later", "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return !DownloadCodesOf("later").empty(); }));
  EXPECT_TRUE(DownloadCodesOf("m-down").empty());
  EXPECT_TRUE(UploadResultsOf("m-up").empty());
}

// cancel stops the downloads, then the upload, of one object id. (The
// upload sends the object's own bytes: the store keeps what it receives.)
TEST_F(FileTransManagerTest, CancelStopsBothPipelines) {
  store_.Put("both", ObjectBytes(5000, 1));
  HoldNextDownload("/talk/m/download.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  ASSERT_TRUE(manager_->downloadImageMessage("msg", "both", ImageSize::ORIGINAL, "", downloads_, progress_));
  // The upload uses the same oid as the download, so a single cancel call reaches both.
  ASSERT_TRUE(manager_->uploadImageMessage("msg", "both", LocalFile("both", 5000, 1), uploads_, progress_));
  // Both requests are held, so both transfers are in flight when cancel runs.
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  manager_->cancel("both");
  EXPECT_EQ(manager_->getFileSessionCount(FileSessionType::BOTH, "msg"), 0);
  // The held answers of the cancelled transfers go out now and must produce no results.
  obs_.ReleaseAll();
  // The same requests again go through: the cancelled ones are gone.
  ASSERT_TRUE(manager_->downloadImageMessage("msg", "both", ImageSize::ORIGINAL, "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadImageMessage("msg", "both", LocalFile("both", 5000, 1), uploads_, progress_));
  // Exactly one result of each kind: nothing arrived from the cancelled pair.
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1 && uploads_->results.size() == 1; }));
  EXPECT_EQ(downloads_->results[0].code, kavo::kDownloadSucceeded);
  const std::string bytes = ReadFile(downloads_->results[0].path);
  // The file holds the whole object, so the cancelled download's partial data did not end up in
  // it.
  EXPECT_TRUE(bytes == ObjectBytes(5000, 1)) << bytes.size() << " bytes in " << downloads_->results[0].path;
  EXPECT_EQ(uploads_->results[0].first, 200);
}

// An empty token is refused and the previous one stays; updateAuthToken
// passes an empty one on.
TEST_F(FileTransManagerTest, TokenHandling) {
  // Each object's bytes equal its oid.
  for (const char* oid : {"t1", "t2", "t3"}) store_.Put(oid, oid);
  // Refused; the manager keeps kToken from SetUp.
  EXPECT_FALSE(manager_->initialize(""));
  ASSERT_TRUE(manager_->downloadFileMessage("m", "t1", "", downloads_, progress_));
  // Starts in parallel with the t1 download; both carry kToken, so their order among the recorded
  // requests does not matter.
  ASSERT_TRUE(manager_->uploadFileMessage("m", "t1-up", LocalFile("t1", 10), uploads_, progress_, 0));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1 && uploads_->results.size() == 1; }));
  manager_->updateAuthToken("token-2");
  ASSERT_TRUE(manager_->downloadFileMessage("m", "t2", "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 2; }));
  // An empty token is passed on, and the next request goes out with no access header at all.
  manager_->updateAuthToken("");
  ASSERT_TRUE(manager_->downloadFileMessage("m", "t3", "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 3; }));

  std::vector<std::string> tokens;
  for (const RecordedRequest& r : obs_.Requests())
    tokens.push_back(r.HasHeader("X-Kavo-Access") ? r.Header("X-Kavo-Access") : "(none)");
  // Four requests in all: two with kToken, then t2 and t3.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], kToken);
  EXPECT_EQ(tokens[1], kToken);
  EXPECT_EQ(tokens[2], "token-2");
  EXPECT_EQ(tokens[3], "(none)");
}

// Cleaning deletes old partial downloads, but not while a message download
// runs, and never the partial file of a download still running.
TEST_F(FileTransManagerTest, CleanCacheFilesWaitsForMessageDownloadsAndKeepsRunningPartials) {
  // The partial-download directory under the cache root, with a stale file for cleaning to remove.
  const std::string tmp = CacheRoot() + "tmp/";
  boost::filesystem::create_directories(tmp);
  WriteFile(tmp + "stale", "left over");
  // File left by a cleaning run; its absence shows cleaning did not run.
  const std::string stamp = CacheRoot() + "cm";

  // A message download running: nothing happens, not even the stamp.
  store_.Put("msg-file", ObjectBytes(5000, 1));
  HoldNextDownload("/talk/m/download.zuv");
  ASSERT_TRUE(manager_->downloadFileMessage("msg", "msg-file", "", downloads_, progress_));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  // Called while the message download is held.
  manager_->cleanCacheFiles(0);
  EXPECT_TRUE(boost::filesystem::exists(tmp + "stale"));
  EXPECT_FALSE(boost::filesystem::exists(stamp));
  obs_.ReleaseAll();
  // The message download finishes before cleaning is tried again.
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1; }));

  // A group picture and an upload running do not hold the cleaning back;
  // the picture's partial file stays and the picture arrives whole.
  store_.Put("group", ObjectBytes(5000, 2));
  HoldNextDownload("/talk/g/download.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  ASSERT_TRUE(manager_->downloadGroupProfile("group", ImageSize::ORIGINAL, "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadImageMessage("msg", "up", LocalFile("up", 100), uploads_, progress_));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  // Rebuilds the download item the manager uses for the group picture, with the same oid, code and
  // service, so buildTempPath names the same partial file. The URL is set first, as the item the
  // manager would use carries one.
  kavo::FileDownloadItem probe;
  probe.oid = "group";
  probe.svcCode = SvcCode::TALK;
  probe.svcId = SvcId::GROUP;
  probe.url = kavo::buildUrl(&probe);
  const std::string partial = kavo::buildTempPath(&probe);
  // Waits until the partial file exists, so cleaning actually has a running partial to spare.
  ASSERT_TRUE(RunUntil([&] { return boost::filesystem::exists(partial); }));
  manager_->cleanCacheFiles(0);
  EXPECT_FALSE(boost::filesystem::exists(tmp + "stale"));
  EXPECT_TRUE(boost::filesystem::exists(partial));
  // The stamp appears, showing cleaning ran this time.
  EXPECT_TRUE(boost::filesystem::exists(stamp));
  obs_.ReleaseAll();
  // The second download result is the group picture, since the upload reports through uploads_.
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 2 && uploads_->results.size() == 1; }));
  EXPECT_EQ(downloads_->results[1].code, kavo::kDownloadSucceeded);
  // The kept partial file finishes into the whole object.
  EXPECT_EQ(ReadFile(downloads_->results[1].path), ObjectBytes(5000, 2));
}

// Copies and information requests reach the provider with the file type of
// the operation.
TEST_F(FileTransManagerTest, CopiesCarryTheirFileType) {
  // Every copy request gets an empty JSON object as its answer.
  obs_.Route("POST", "/talk/m/copy.zuv", HttpReply::Ok("{}"));
  auto copies = std::make_shared<CopyRecorder>();
  ASSERT_TRUE(manager_->copyFileMessage(SvcCode::TALK, SvcId::MESSAGE, "c-file", "u1", copies, 0));
  ASSERT_TRUE(manager_->copyImageMessage(SvcCode::TALK, SvcId::MESSAGE, "c-image", "u1", copies, 0));
  // Only the audio copy passes a nonzero length, 3210.
  ASSERT_TRUE(manager_->copyAudioMessage(SvcCode::TALK, SvcId::MESSAGE, "c-audio", "u1", copies, 3210));
  ASSERT_TRUE(manager_->copyVideoMessage(SvcCode::TALK, SvcId::MESSAGE, "c-video", "u1", copies, 0));
  ASSERT_TRUE(RunUntil([&] { return copies->results.size() == 4; }));
  const std::pair<std::string, std::string> expected[] = {
      {"c-file", "type=file"}, {"c-image", "type=image"}, {"c-audio", "type=audio"}, {"c-video", "type=video"}};
  for (const auto& e : expected) {
    bool seen = false;
    for (const RecordedRequest& r : obs_.Requests()) {
      // "%2Fos%2Fm%2F" is the percent-encoded "/os/m/", so each body names its source object under
      // that path.
      if (r.body.find("copyFrom=%2Fos%2Fm%2F" + e.first) == std::string::npos) continue;
      seen = true;
      EXPECT_NE(r.body.find(e.second), std::string::npos) << r.body;
      // "audlen=" must appear in the audio copy body and in no other.
      EXPECT_EQ(r.body.find("audlen=") != std::string::npos, e.first == "c-audio") << r.body;
    }
    EXPECT_TRUE(seen) << e.first;
  }
  for (const auto& r : copies->results) {
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.toMid, "u1");
  }
  Brantel::CDataSet info;
  // The test expects getFileInfo to answer false here.
  EXPECT_FALSE(manager_->getFileInfo("c-file", SvcCode::TALK, SvcId::MESSAGE, info));
}

// finalize drops what is pending without results; the manager stays usable.
// A manager deleted with transfers in flight reports nothing either.
TEST_F(FileTransManagerTest, FinalizeAndDestructionDropPendingTransfersSilently) {
  store_.Put("pending", ObjectBytes(5000, 1));
  HoldNextDownload("/talk/m/download.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  // One download and one upload are held in flight before finalize.
  ASSERT_TRUE(manager_->downloadFileMessage("msg", "pending", "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadFileMessage("msg", "pending-up", LocalFile("p", 100), uploads_, progress_, 0));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  manager_->finalize();
  obs_.ReleaseAll();
  store_.Put("after", "after");
  // After finalize the same manager still takes and completes new downloads.
  ASSERT_TRUE(manager_->downloadFileMessage("msg", "after", "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1; }));
  EXPECT_EQ(downloads_->results[0].oid, "after");
  // The finalized upload never reported, even after its answer was released.
  EXPECT_TRUE(uploads_->results.empty());

  HoldNextDownload("/talk/m/download.zuv");
  HoldNextUpload("/talk/m/upload.zuv");
  ASSERT_TRUE(manager_->downloadFileMessage("msg", "pending", "", downloads_, progress_));
  ASSERT_TRUE(manager_->uploadFileMessage("msg", "pending-up", LocalFile("p", 100), uploads_, progress_, 0));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  // Destroys the manager while both transfers are held.
  manager_.reset();
  obs_.ReleaseAll();
  // Let anything that was posted arrive: the held answers' connections end.
  const std::size_t connections = obs_.ConnectionCount();
  // Waits for every connection to close, so any result that would be posted has been posted;
  // RunFor then runs the loop for 100 ms to deliver it.
  for (std::size_t i = 0; i < connections; ++i) ASSERT_TRUE(obs_.WaitForConnectionEnd(i, kWait));
  core_.RunFor(std::chrono::milliseconds(100));
  // Still only the "after" result from before destruction.
  EXPECT_EQ(downloads_->results.size(), 1u);
  EXPECT_TRUE(uploads_->results.empty());
}

// The service makes a new, separate manager at every call; the caller owns it.
TEST_F(FileTransManagerTest, ServiceMakesSeparateManagers) {
  // The file-transfer service is looked up through the Quorvane singleton.
  auto* service = static_cast<kavo::IFileTransService*>(
      CSingletonT<kavo::CQuorvane>::Instance()->QueryService(kavo::IID_FILETRANS_SERVICE));
  ASSERT_NE(service, nullptr);
  // The caller owns each created manager, so unique_ptr deletes it.
  std::unique_ptr<kavo::IFileTransManager> first(service->createFileTransManager());
  std::unique_ptr<kavo::IFileTransManager> second(service->createFileTransManager());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  // Neither created manager is the factory's shared instance.
  EXPECT_NE(first.get(), static_cast<kavo::IFileTransManager*>(kavo::CFileTransManagerFactory::getInstance()));

  store_.Put("own", "own bytes");
  ASSERT_TRUE(first->initialize("first-token"));
  ASSERT_TRUE(first->downloadFileMessage("m", "own", "", downloads_, progress_));
  ASSERT_TRUE(RunUntil([&] { return downloads_->results.size() == 1; }));
  // The first recorded request is first's download, carrying first's own token.
  EXPECT_EQ(obs_.Request(0).Header("X-Kavo-Access"), "first-token");
  // The second manager shares no sessions with the first.
  EXPECT_EQ(second->getFileSessionCount(FileSessionType::BOTH, "m"), 0);
  // Releases the factory instance fetched by getInstance above.
  kavo::CFileTransManagerFactory::releaseInstance();
}

}  // namespace
}  // namespace file_transfer_test
