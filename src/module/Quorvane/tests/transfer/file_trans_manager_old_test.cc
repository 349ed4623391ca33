// The legacy transfer manager against the object-storage test server:
// uploads from a file and from memory, downloads by object id and by URL,
// the reports and their result codes, the channel token of "myhome", image
// sniffing, cancel and finalize, and listeners that go away mid-transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include <Brantel/DataSet.h>
#include <Brantel/FileUtility.h>
#include <Quorvane/IFileTransManagerOld.h>

#include "transfer/FileTransManagerOld.h"
#include "transfer/TransferProgress.h"
#include "command/RestApiCommandBase.h"
#include "file_trans_manager_old_support.h"

namespace file_transfer_test {
namespace {

namespace fs = boost::filesystem;
using testing_peers::HttpReply;
using testing_peers::RecordedRequest;
using testing_peers::StoredUpload;

// A PNG signature, then bytes of no known signature.
std::string PngBytes(std::size_t size) {
  // The explicit length of 8 takes exactly the signature bytes. size must be at least 8, or size -
  // bytes.size() wraps around as an unsigned value.
  std::string bytes("\x89PNG\r\n\x1A\n", 8);
  bytes += ObjectBytes(size - bytes.size());
  return bytes;
}

// The listener is called on the main thread only.
class MainThreadEvents : public TransferEvents {
 public:
  // Notes any call that arrives on a thread other than the one that built the object, then records
  // it as the base class does.
  void OnFileTransProgress(const std::string& oid, int percent) override {
    if (std::this_thread::get_id() != main) offThread = true;
    TransferEvents::OnFileTransProgress(oid, percent);
  }
  void OnFileTransCompleted(int result, const std::string& oid, int kind) override {
    if (std::this_thread::get_id() != main) offThread = true;
    TransferEvents::OnFileTransCompleted(result, oid, kind);
  }
  // Captured when the listener is built, so it must be built on the test's main thread.
  std::thread::id main = std::this_thread::get_id();
  bool offThread = false;
};

class LegacyTransferTest : public LegacyManagerTest {
 protected:
  void SetUp() override {
    LegacyManagerTest::SetUp();
    for (const char* service : {"/talk/m/", "/talk/p/", "/myhome/p/", "/myhome/h/"}) {
      store_.ServeUploads(obs_, std::string(service) + "upload.zuv");
      store_.ServeDownloads(obs_, std::string(service) + "download.zuv");
    }
    store_.ServeDownloads(obs_, "/external/*");
  }

  // Writes bytes into the test's temporary folder and returns the full path.
  std::string LocalFile(const std::string& name, const std::string& bytes) {
    const std::string path = files_.path() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
  // Only builds a path and creates no file, so a download's target starts absent.
  std::string TargetPath(const std::string& name) const { return files_.path() + "/" + name; }
  // The channel id that the host's channel-token service keys "myhome" by.
  std::string MyHomeChannel() const { return kavo::thrift::getMyHomeChannelId(obs_.TlsUrl("/myhome/p/upload.zuv")); }
};

// ---- Uploads

TEST_F(LegacyTransferTest, UploadFromAFileSendsItsParametersAndReportsTheResult) {
  manager_->setEventListener(&events_);
  const std::string bytes = ObjectBytes(70000);
  // The name has a space in it, and it reaches the server unencoded in the "name" member.
  const std::string path = LocalFile("photo one.jpg", bytes);
  ASSERT_TRUE(manager_->uploadFile("o1", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_IMAGE, path, false));
  EXPECT_EQ(manager_->getSessionCount(), 1u);
  EXPECT_TRUE(manager_->sessionExists("o1"));
  ASSERT_TRUE(WaitForCompletions(1));

  // Completions are copied by value, so later reports cannot change what is checked. kind is 0 for
  // uploads here and 1 for downloads in the download tests.
  const TransferEvents::Completion done = events_.completions[0];
  EXPECT_EQ(done.result, 0);
  EXPECT_EQ(done.oid, "o1");
  EXPECT_EQ(done.kind, 0);
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  ASSERT_EQ(store_.UploadCount(), 1u);
  const StoredUpload upload = store_.Uploads()[0];
  EXPECT_EQ(upload.path, "/talk/m/upload.zuv");
  // The dataset's JSON: members in name order, the size as a string.
  EXPECT_EQ(upload.params,
            "{\"name\":\"photo one.jpg\",\"oid\":\"o1\",\"size\":\"70000\",\"type\":\"image\",\"ver\":\"1.0\"}\n");
  EXPECT_EQ(upload.file, bytes);
  const RecordedRequest request = obs_.Request(upload.request_index);
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // Without "myhome" there is no mid and no channel token.
  EXPECT_FALSE(request.HasHeader("X-Kavo-Mid"));
  EXPECT_FALSE(request.HasHeader("X-Kavo-ChannelToken"));
  // Without the remove flag, the local file is still there after the upload.
  EXPECT_TRUE(fs::exists(path));
}

// Maps the server's status to the reported result: 200 and 201 give 0, 401 and 403 give 111, and
// 404 and 500 give 109.
TEST_F(LegacyTransferTest, UploadResultCodesFollowTheStatus) {
  manager_->setEventListener(&events_);
  const struct {
    int status;
    int result;
  } cases[] = {{200, 0}, {201, 0}, {401, 111}, {403, 111}, {404, 109}, {500, 109}};
  const std::string path = LocalFile("a.bin", ObjectBytes(1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    testing_peers::UploadOptions options;
    options.status = c.status;
    // Registering uploads again with this status replaces the answer for the next upload.
    store_.ServeUploads(obs_, "/talk/m/upload.zuv", options);
    const std::size_t before = events_.completions.size();
    ASSERT_TRUE(manager_->uploadFile("o", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, path, false));
    ASSERT_TRUE(WaitForCompletions(before + 1));
    EXPECT_EQ(events_.completions.back().result, c.result);
  }
  // Service code 0: nothing is erased.
  EXPECT_TRUE(core_.ChannelTokenService().Erased().empty());
}

TEST_F(LegacyTransferTest, FileTypesAreSentAsTheirTexts) {
  manager_->setEventListener(&events_);
  const std::string path = LocalFile("a.bin", "abc");
  // An unknown type, 9, is sent as "file", like OBS_FILE_TYPE_FILE.
  const std::pair<kavo::ObsFileType, const char*> cases[] = {{kavo::OBS_FILE_TYPE_IMAGE, "image"},
                                                             {kavo::OBS_FILE_TYPE_AUDIO, "audio"},
                                                             {kavo::OBS_FILE_TYPE_VIDEO, "video"},
                                                             {kavo::OBS_FILE_TYPE_FILE, "file"},
                                                             {static_cast<kavo::ObsFileType>(9), "file"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(manager_->uploadFile("o", kavo::OBS_SVC_ID_MESSAGE, c.first, path, false));
    ASSERT_TRUE(WaitForCompletions(events_.completions.size() + 1));
    Brantel::CDataSet params;
    // Reads the sent parameters back with FromJson, so only the "type" member is compared.
    ASSERT_TRUE(params.FromJson(store_.Uploads().back().params.c_str()));
    EXPECT_STREQ(params.GetAt("type").stringVal(), c.second);
  }
}

TEST_F(LegacyTransferTest, TheRemoveFlagDeletesTheFileWhenTheRequestEnds) {
  manager_->setEventListener(&events_);
  // Reported: the file goes with the release, before the report.
  {
    const std::string path = LocalFile("reported.bin", "abc");
    ASSERT_TRUE(manager_->uploadFile("r", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, path, true));
    bool goneAtReport = false;
    // events_.then runs inside the completion report, so it sees whether the file still exists at
    // the moment of the report.
    events_.then = [&] { goneAtReport = !fs::exists(path); };
    ASSERT_TRUE(WaitForCompletions(1));
    events_.then = nullptr;
    EXPECT_TRUE(goneAtReport);
  }
  // Cancelled and dropped by finalize, while held by the server.
  obs_.Queue("POST", "/talk/m/upload.zuv", HttpReply::Ok().Held());
  obs_.Queue("POST", "/talk/m/upload.zuv", HttpReply::Ok().Held());
  const std::string cancelled = LocalFile("cancelled.bin", "abc");
  const std::string dropped = LocalFile("dropped.bin", "abc");
  const std::string kept = LocalFile("kept.bin", "abc");
  ASSERT_TRUE(manager_->uploadFile("c", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, cancelled, true));
  ASSERT_TRUE(manager_->uploadFile("d", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, dropped, true));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  EXPECT_TRUE(manager_->cancel("c"));
  // The file is gone as soon as cancel returns, not later.
  EXPECT_FALSE(fs::exists(cancelled));
  manager_->finalize();
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  // Without the flag the file stays.
  ASSERT_TRUE(manager_->uploadFile("k", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, kept, false));
  // Counts 2 because the report for "r" is already there. Neither "c" nor "d" added a report.
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_TRUE(fs::exists(kept));
  // Neither the cancelled nor the dropped upload was reported.
  EXPECT_EQ(events_.completions[1].oid, "k");
}

TEST_F(LegacyTransferTest, UploadFromMemorySendsTheBufferAndOwnsIt) {
  // A memory upload takes ownership of the buffer. Images are sent with a name built from the oid
  // plus ".jpg" and a quality, audio with neither. Neither parameter set has a size.
  manager_->setEventListener(&events_);
  const struct {
    kavo::ObsFileType type;
    const char* oid;
    const char* params;
  } cases[] = {
      {kavo::OBS_FILE_TYPE_IMAGE, "img1",
       "{\"name\":\"img1.jpg\",\"oid\":\"img1\",\"quality\":\"100\",\"type\":\"image\",\"ver\":\"1.0\"}\n"},
      {kavo::OBS_FILE_TYPE_AUDIO, "aud1", "{\"oid\":\"aud1\",\"type\":\"audio\",\"ver\":\"1.0\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oid);
    const std::string bytes = ObjectBytes(5000, 7);
    // Freed by the manager with delete[]: the leak checker sees any other end.
    char* buffer = new char[bytes.size()];
    std::memcpy(buffer, bytes.data(), bytes.size());
    // Ownership of buffer passes to the manager here, so the test never frees it.
    ASSERT_TRUE(manager_->uploadFile(c.oid, kavo::OBS_SVC_ID_MESSAGE, c.type, buffer, bytes.size()));
    ASSERT_TRUE(WaitForCompletions(events_.completions.size() + 1));
    EXPECT_EQ(events_.completions.back().result, 0);
    const StoredUpload upload = store_.Uploads().back();
    EXPECT_EQ(upload.params, c.params);
    EXPECT_EQ(upload.file, bytes);
  }
  // A buffer the manager refuses stays the caller's.
  char* refused = new char[4];
  // OBS_SVC_ID_NONE gives no URL, so the manager refuses the upload and does not take the buffer.
  EXPECT_FALSE(manager_->uploadFile("x", kavo::OBS_SVC_ID_NONE, kavo::OBS_FILE_TYPE_IMAGE, refused, 4));
  delete[] refused;
  // One still in flight is freed by finalize.
  obs_.Queue("POST", "/talk/m/upload.zuv", HttpReply::Ok().Held());
  // This buffer is never freed by the test, so finalize has to free it while the upload is still
  // held.
  ASSERT_TRUE(manager_->uploadFile("held", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_IMAGE, new char[16], 16));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  manager_->finalize();
}

TEST_F(LegacyTransferTest, RefusedUploadsSendAndRegisterNothing) {
  manager_->setEventListener(&events_);
  const std::string path = LocalFile("a.bin", "abc");
  // No URL: service id 3, an unknown service id, an unknown service code.
  EXPECT_FALSE(manager_->uploadFile("a", kavo::OBS_SVC_ID_NONE, kavo::OBS_FILE_TYPE_FILE, path, true));
  EXPECT_FALSE(manager_->uploadFile("b", static_cast<kavo::ObsSvcId>(7), kavo::OBS_FILE_TYPE_FILE, path, true));
  // An unknown service code makes the next upload fail, and initializing again with the talk code
  // restores the normal prefix.
  manager_->initialize(kUserId, static_cast<kavo::ObsSvcCode>(2));
  EXPECT_FALSE(manager_->uploadFile("c", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, path, true));
  manager_->initialize(kUserId, kavo::OBS_SVC_CODE_TALK);
  // A file that cannot be read.
  EXPECT_FALSE(manager_->uploadFile("d", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE,
                                    files_.path() + "/missing.bin", false));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  EXPECT_TRUE(fs::exists(path));
  // The next request is the first one the server sees.
  ASSERT_TRUE(manager_->uploadFile("e", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, path, false));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(obs_.RequestCount(), 1u);
  EXPECT_TRUE(events_.completions[0].oid == "e");
}

// ---- "myhome": the mid and the channel token

TEST_F(LegacyTransferTest, MyHomeRequestsCarryTheMidAndTheChannelToken) {
  manager_->setEventListener(&events_);
  ASSERT_TRUE(manager_->initialize(kUserId, kavo::OBS_SVC_CODE_MYHOME));
  // Reading the token first caches a non-empty token for the channel before any request is made.
  const std::string channelToken = core_.ChannelTokenService().GetChannelToken(MyHomeChannel(), {});
  ASSERT_FALSE(channelToken.empty());
  store_.Put("obj", ObjectBytes(100));
  // With "myhome", OBS_SVC_ID_PROFILE resolves to /myhome/p/, for uploads and downloads alike.
  ASSERT_TRUE(manager_->uploadFile("u", kavo::OBS_SVC_ID_PROFILE, kavo::OBS_FILE_TYPE_IMAGE,
                                   LocalFile("a.jpg", "abc"), false));
  ASSERT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_PROFILE, TargetPath("by-id")));
  ASSERT_TRUE(manager_->downloadFile("ext", obs_.TlsUrl("/external/obj"), TargetPath("by-url")));
  ASSERT_TRUE(WaitForCompletions(3));
  for (const auto& done : events_.completions) EXPECT_EQ(done.result, 0) << done.oid;

  for (const RecordedRequest& request : obs_.Requests()) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
    if (request.path == "/external/obj") {
      // A download from a given URL never carries them.
      EXPECT_FALSE(request.HasHeader("X-Kavo-Mid"));
      EXPECT_FALSE(request.HasHeader("X-Kavo-ChannelToken"));
    } else {
      // "/myhome/p/" is 10 characters long, so this checks the prefix.
      EXPECT_EQ(request.path.substr(0, 10), "/myhome/p/");
      EXPECT_EQ(request.Header("X-Kavo-Mid"), kUserId);
      EXPECT_EQ(request.Header("X-Kavo-ChannelToken"), channelToken);
    }
  }
}

TEST_F(LegacyTransferTest, AForbiddenMyHomeRequestRefreshesTheChannelToken) {
  manager_->setEventListener(&events_);
  ASSERT_TRUE(manager_->initialize(kUserId, kavo::OBS_SVC_CODE_MYHOME));
  const std::string first = core_.ChannelTokenService().GetChannelToken(MyHomeChannel(), {});
  testing_peers::UploadOptions forbidden;
  forbidden.status = 403;
  // Every upload to /myhome/p/ now answers 403.
  store_.ServeUploads(obs_, "/myhome/p/upload.zuv", forbidden);
  ASSERT_TRUE(manager_->uploadFile("u", kavo::OBS_SVC_ID_PROFILE, kavo::OBS_FILE_TYPE_IMAGE,
                                   LocalFile("a.jpg", "abc"), false));
  ASSERT_TRUE(WaitForCompletions(1));
  // The 403 is reported as 111, like on other services.
  EXPECT_EQ(events_.completions[0].result, 111);
  const std::vector<std::string> erased = core_.ChannelTokenService().Erased();
  ASSERT_FALSE(erased.empty());
  // Only the "myhome" channel's token was erased.
  for (const std::string& channel : erased) EXPECT_EQ(channel, MyHomeChannel());

  // The next request carries the new token.
  store_.ServeUploads(obs_, "/myhome/p/upload.zuv");
  ASSERT_TRUE(manager_->uploadFile("v", kavo::OBS_SVC_ID_PROFILE, kavo::OBS_FILE_TYPE_IMAGE,
                                   LocalFile("b.jpg", "abc"), false));
  ASSERT_TRUE(WaitForCompletions(2));
  const std::string second = obs_.Requests().back().Header("X-Kavo-ChannelToken");
  EXPECT_FALSE(second.empty());
  // After the erase, the next request is sent with a newly issued token that differs from the
  // first.
  EXPECT_NE(second, first);
}

// ---- Downloads

TEST_F(LegacyTransferTest, DownloadByObjectIdWritesTheFileAndReportsIt) {
  manager_->setEventListener(&events_);
  // The id contains a space, "&", "=" and "/", so the query shows each one percent-encoded once.
  const std::string oid = "a b&c=d/e";
  const std::string bytes = ObjectBytes(200000, 3);
  store_.Put(oid, bytes);
  const std::string path = TargetPath("object.bin");
  ASSERT_TRUE(manager_->downloadFile(oid, kavo::OBS_SVC_ID_MESSAGE, path));
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(events_.completions[0].result, 0);
  EXPECT_EQ(events_.completions[0].oid, oid);
  // Downloads report kind 1.
  EXPECT_EQ(events_.completions[0].kind, 1);
  EXPECT_EQ(ReadFile(path), bytes);

  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/talk/m/download.zuv");
  // Each value encoded once.
  EXPECT_EQ(request.query, "ver=1.0&oid=a%20b%26c%3Dd%2Fe");
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // Download bodies are requested without compression.
  EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
}

TEST_F(LegacyTransferTest, DownloadResultCodesFollowTheOutcome) {
  manager_->setEventListener(&events_);
  store_.Put("there", ObjectBytes(3000));
  obs_.Queue("GET", "/talk/m/download.zuv", HttpReply::Status(401));
  obs_.Queue("GET", "/talk/m/download.zuv", HttpReply::Status(503));
  // The third reply sends 1000 bytes of the body and then drops the connection.
  obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).DropAfter(1000);
  });
  // Indexed like the queue: 401 gives 111, 503 gives 109, and a body cut short gives 109.
  const int expected[] = {111, 109, 109};
  for (int i = 0; i < 3; ++i) {
    // Each download is waited for before the next starts, so each one takes the next reply in
    // queue order.
    ASSERT_TRUE(manager_->downloadFile("there", kavo::OBS_SVC_ID_MESSAGE, TargetPath("f" + std::to_string(i))));
    ASSERT_TRUE(WaitForCompletions(i + 1));
    EXPECT_EQ(events_.completions[i].result, expected[i]) << i;
  }
}

TEST_F(LegacyTransferTest, DownloadedImagesGetTheExtensionOfTheirType) {
  manager_->setEventListener(&events_);
  store_.Put("png", PngBytes(4000));
  store_.Put("plain", ObjectBytes(4000));
  // PNG content at a ".jpg" target is renamed to ".png". Content with no known signature keeps the
  // name it was given.
  ASSERT_TRUE(manager_->downloadFile("png", kavo::OBS_SVC_ID_MESSAGE, TargetPath("image.jpg")));
  ASSERT_TRUE(manager_->downloadFile("plain", kavo::OBS_SVC_ID_MESSAGE, TargetPath("other.jpg")));
  ASSERT_TRUE(WaitForCompletions(2));
  EXPECT_FALSE(fs::exists(TargetPath("image.jpg")));
  EXPECT_EQ(ReadFile(TargetPath("image.png")), store_.Get("png"));
  EXPECT_EQ(ReadFile(TargetPath("other.jpg")), store_.Get("plain"));

  // A name already taken gets a numbered one.
  WriteFile(TargetPath("second.png"), "taken");
  ASSERT_TRUE(manager_->downloadFile("png", kavo::OBS_SVC_ID_MESSAGE, TargetPath("second.jpg")));
  ASSERT_TRUE(WaitForCompletions(3));
  EXPECT_EQ(ReadFile(TargetPath("second.png")), "taken");
  EXPECT_EQ(ReadFile(TargetPath("second(1).png")), store_.Get("png"));
}

// With no listener set, both transfers still run to the end, but the PNG keeps its ".jpg" name, so
// the renaming happens only when a listener is set.
TEST_F(LegacyTransferTest, WithoutAListenerTransfersRunUnreportedAndUnsniffed) {
  store_.Put("png", PngBytes(4000));
  ASSERT_TRUE(manager_->downloadFile("png", kavo::OBS_SVC_ID_MESSAGE, TargetPath("image.jpg")));
  ASSERT_TRUE(manager_->uploadFile("u", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE,
                                   LocalFile("a.bin", ObjectBytes(100000)), false));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(ReadFile(TargetPath("image.jpg")), store_.Get("png"));
  EXPECT_EQ(store_.UploadCount(), 1u);
  // A null listener changes nothing.
  manager_->setEventListener(nullptr);
  EXPECT_TRUE(events_.completions.empty());
  EXPECT_TRUE(events_.progress.empty());
}

TEST_F(LegacyTransferTest, RefusedDownloadsTouchNoFileAndRegisterNothing) {
  manager_->setEventListener(&events_);
  const std::string path = LocalFile("keep.bin", "earlier content");
  // No URL can be built.
  EXPECT_FALSE(manager_->downloadFile("a", kavo::OBS_SVC_ID_NONE, path));
  // An unknown service code leaves no URL for a download by service id.
  manager_->initialize(kUserId, static_cast<kavo::ObsSvcCode>(5));
  EXPECT_FALSE(manager_->downloadFile("b", kavo::OBS_SVC_ID_MESSAGE, path));
  manager_->initialize(kUserId, kavo::OBS_SVC_CODE_TALK);
  // URLs that no request can be sent to.
  for (const char* url : {"", "ftp://127.0.0.1/x", "https://127.0.0.1:0/x", "not a url"}) {
    EXPECT_FALSE(manager_->downloadFile("c", url, path)) << url;
  }
  // A target in a folder that does not exist is refused, and the folder is not created.
  EXPECT_FALSE(manager_->downloadFile("c", obs_.TlsUrl("/external/x"), files_.path() + "/no/such/folder/f"));
  // No refused call touched the existing file or left a session behind.
  EXPECT_EQ(ReadFile(path), "earlier content");
  EXPECT_FALSE(fs::exists(files_.path() + "/no"));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  EXPECT_FALSE(manager_->sessionExists("a"));
  EXPECT_EQ(obs_.RequestCount(), 0u);
}

TEST_F(LegacyTransferTest, CancelKeepsThePartialFileAndFinalizeDeletesIt) {
  manager_->setEventListener(&events_);
  store_.Put("big", ObjectBytes(300000));
  // Each queued answer stops after 100000 of the 300000 bytes and waits for release.
  obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(100000);
  });
  obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(100000);
  });
  ASSERT_TRUE(manager_->downloadFile("big", kavo::OBS_SVC_ID_MESSAGE, TargetPath("cancelled")));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  EXPECT_TRUE(manager_->cancel("big"));
  // The session is gone after the first cancel, so a second cancel returns false.
  EXPECT_FALSE(manager_->cancel("big"));
  // cancel leaves the partly written target in place.
  EXPECT_TRUE(fs::exists(TargetPath("cancelled")));

  ASSERT_TRUE(manager_->downloadFile("big", kavo::OBS_SVC_ID_MESSAGE, TargetPath("dropped")));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  manager_->finalize();
  // finalize deletes the target of a download it drops.
  EXPECT_FALSE(fs::exists(TargetPath("dropped")));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  // The releases come after cancel and finalize, and the 200 ms that follow show that neither
  // download reports late.
  obs_.ReleaseAll();
  // Nothing was reported, and nothing comes later.
  core_.RunFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(events_.completions.empty());
}

// ---- What a download leaves at its target

struct TargetCase {
  // Gives the test-name suffix and the text PrintTo prints.
  const char* name;
  // Builds the server's answer from the stored object's bytes.
  HttpReply (*reply)(const std::string& object);
  // The result code expected in the completion report.
  int result;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class LegacyTargetTest : public LegacyTransferTest, public ::testing::WithParamInterface<TargetCase> {};

// Only a whole body reaches the target. A failed download leaves it as it
// was (absent, or holding its earlier bytes) and nothing beside it.
TEST_P(LegacyTargetTest, OnlyAWholeBodyReachesTheTarget) {
  const TargetCase c = GetParam();
  manager_->setEventListener(&events_);
  const std::string object = ObjectBytes(600000);
  store_.Put("obj", object);
  // Runs each case twice: against an absent target, and against one that already holds other
  // bytes.
  for (const char* name : {"absent.bin", "existing.bin"}) {
    SCOPED_TRACE(name);
    const bool existed = std::string(name) == "existing.bin";
    if (existed) WriteFile(TargetPath(name), "earlier bytes");
    // One queued reply per download, so both get this case's answer.
    obs_.Queue("GET", "/talk/m/download.zuv", c.reply(object));
    ASSERT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_MESSAGE, TargetPath(name)));
    ASSERT_TRUE(WaitForCompletions(events_.completions.size() + 1));
    EXPECT_EQ(events_.completions.back().result, c.result);
    if (c.result == 0) {
      EXPECT_TRUE(SameBytes(ReadFile(TargetPath(name)), object));
    } else if (existed) {
      EXPECT_TRUE(SameBytes(ReadFile(TargetPath(name)), "earlier bytes"));
    } else {
      EXPECT_FALSE(fs::exists(TargetPath(name)));
    }
  }
  std::vector<std::string> left;
  // Lists the temporary folder, so any leftover partial or temporary file would show up in the
  // comparison.
  for (const auto& entry : fs::directory_iterator(files_.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  const std::vector<std::string> expected =
      c.result == 0 ? std::vector<std::string>{"absent.bin", "existing.bin"} : std::vector<std::string>{"existing.bin"};
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LegacyTargetTest,
    ::testing::Values(
        TargetCase{"Whole", [](const std::string& o) { return HttpReply::Ok(o); }, 0},
        TargetCase{"CutBody", [](const std::string& o) { return HttpReply::Ok(o).DropAfter(300000); }, 109},
        TargetCase{"Short206",
                   [](const std::string& o) {
                     // A 206 with only the first 100 bytes and a Content-Range stating the full
                     // 600000.
                     return HttpReply::Status(206, o.substr(0, 100)).Header("Content-Range", "bytes 0-99/600000");
                   },
                   109},
        TargetCase{"NotFound", [](const std::string&) { return HttpReply::Status(404, "no such file"); }, 109},
        TargetCase{"Forbidden", [](const std::string&) { return HttpReply::Status(403, "forbidden"); }, 111},
        TargetCase{"LengthLied",
                   [](const std::string& o) { return HttpReply::Ok(o).Header("Content-Length", "700000").ThenClose(); },
                   109},
        TargetCase{"ResetUnanswered", [](const std::string&) { return HttpReply::Reset(); }, 109}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// A cancelled download leaves what it received at the target; one dropped
// by finalize leaves the target as it was.
TEST_F(LegacyTransferTest, CancelLeavesThePartialAtTheTargetAndFinalizeTheEarlierFile) {
  manager_->setEventListener(&events_);
  const std::string object = ObjectBytes(300000);
  store_.Put("big", object);
  for (int i = 0; i < 2; ++i) {
    // Two held answers, one for the cancelled download and one for the dropped download.
    obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
      return store_.AnswerDownload(r).HoldAfter(100000);
    });
  }
  WriteFile(TargetPath("cancelled"), "earlier bytes");
  WriteFile(TargetPath("dropped"), "earlier bytes");
  ASSERT_TRUE(manager_->downloadFile("big", kavo::OBS_SVC_ID_MESSAGE, TargetPath("cancelled")));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  EXPECT_TRUE(manager_->cancel("big"));
  const std::string partial = ReadFile(TargetPath("cancelled"));
  // The server stops after 100000 bytes, so the partial body can be no longer than that. It must
  // match the start of the object, and the earlier bytes must be gone.
  EXPECT_LE(partial.size(), 100000u);
  EXPECT_TRUE(SameBytes(partial, object.substr(0, partial.size())));

  ASSERT_TRUE(manager_->downloadFile("big", kavo::OBS_SVC_ID_MESSAGE, TargetPath("dropped")));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  manager_->finalize();
  // The dropped download did not replace the target, which still holds its earlier bytes.
  EXPECT_TRUE(SameBytes(ReadFile(TargetPath("dropped")), "earlier bytes"));
  obs_.ReleaseAll();
  core_.RunFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(events_.completions.empty());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(files_.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the two targets are left, with no partial or temporary file beside them.
  EXPECT_EQ(left, (std::vector<std::string>{"cancelled", "dropped"}));
}

// ---- Object ids that a dataset does not hold as they are

struct OddIdCase {
  const char* name;
  // Stored in a std::string so that an embedded NUL and its length are kept.
  std::string oid;
};

// Prints the case name rather than the raw id bytes.
void PrintTo(const OddIdCase& c, std::ostream* out) { *out << c.name; }

class LegacyOddIdTest : public LegacyTransferTest, public ::testing::WithParamInterface<OddIdCase> {};

// Every kind of request is reported once, under the id the caller gave.
TEST_P(LegacyOddIdTest, EachRequestIsReportedOnceUnderTheIdAsGiven) {
  // Each request below runs to the end before the next starts, so each adds exactly one report,
  // under exactly these bytes.
  const std::string oid = GetParam().oid;
  manager_->setEventListener(&events_);
  store_.ServeObjectInfo(obs_, "/talk/m/object_info.zuv");
  // The URL download fetches "x", but it is still reported under oid.
  store_.Put(oid, ObjectBytes(5000));
  store_.Put("x", ObjectBytes(5000));
  const std::string local = LocalFile("local.bin", ObjectBytes(3000));
  const struct {
    const char* what;
    int kind;
    std::function<bool()> start;
  } requests[] = {
      {"download by id", 1, [&] { return manager_->downloadFile(oid, kavo::OBS_SVC_ID_MESSAGE, TargetPath("a")); }},
      {"download by url", 1, [&] { return manager_->downloadFile(oid, obs_.TlsUrl("/external/x"), TargetPath("b")); }},
      {"upload from a file", 0,
       [&] { return manager_->uploadFile(oid, kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, local, false); }},
      {"upload from memory", 0,
       [&] {
         // The value-initialized 8-byte buffer is owned by the manager once the call accepts it.
         return manager_->uploadFile(oid, kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, new char[8](), 8);
       }},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.what);
    const std::size_t before = events_.completions.size();
    ASSERT_TRUE(request.start());
    // The session is found under the same bytes that were given.
    EXPECT_TRUE(manager_->sessionExists(oid));
    ASSERT_TRUE(WaitUntilIdle());
    // The extra 50 ms shows that no second report follows.
    core_.RunFor(std::chrono::milliseconds(50));
    ASSERT_EQ(events_.completions.size(), before + 1);
    EXPECT_EQ(events_.completions.back().oid, oid);
    EXPECT_EQ(events_.completions.back().kind, request.kind);
    EXPECT_EQ(events_.completions.back().result, 0);
  }
  // An object-information request answers its callback the same way.
  ASSERT_TRUE(manager_->getFileInfo(oid, kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(WaitUntilIdle());
  core_.RunFor(std::chrono::milliseconds(50));
  ASSERT_EQ(info_.calls.size(), 1u);
  EXPECT_EQ(info_.calls[0].key, oid);
}

INSTANTIATE_TEST_SUITE_P(Ids, LegacyOddIdTest,
                         ::testing::Values(OddIdCase{"WithANul", std::string("ab\0cd", 5)},
                                           OddIdCase{"NotUtf8", std::string("ab\xff\xfe" "cd\xc3")}),
                         [](const ::testing::TestParamInfo<OddIdCase>& info) { return std::string(info.param.name); });

// ---- Progress

TEST(LegacyTransferProgressTest, PercentsAndReportsFollowTheSinglePrecisionQuotient) {
  // Upload of 100 bytes: 2/100 and 3/100 fall just short of 2 % and 3 %.
  const struct {
    // The number of bytes sent out of a total of 100.
    long long sent;
    int percent;
    // Whether Advance reports at this step. Going by the table, a report comes only when the
    // percent is at least 2 above the last one reported (3 then 5 are reported, 4 is not, and 51's
    // 50 repeats 50).
    bool reported;
  } steps[] = {{2, 1, false}, {3, 2, true}, {4, 3, false}, {5, 5, true}, {50, 50, true}, {51, 50, false}, {53, 52, true}};
  // A single object carries the last reported percent from one step to the next, so the order of
  // the steps matters.
  kavo::CTransferProgress progress;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sent);
    EXPECT_EQ(kavo::CTransferProgress::Percent(100, step.sent), step.percent);
    int percent = -1;
    EXPECT_EQ(progress.Advance(100, step.sent, percent), step.reported);
    if (step.reported) EXPECT_EQ(percent, step.percent);
  }
  // 100 after a report of 99 is not reported; a total of 0 reports nothing.
  kavo::CTransferProgress nearEnd;
  int percent = 0;
  // From a fresh object, 99 is more than 2 above zero and is reported. 100 then rises by only 1
  // and is not reported.
  ASSERT_TRUE(nearEnd.Advance(100, 99, percent));
  EXPECT_FALSE(nearEnd.Advance(100, 100, percent));
  EXPECT_EQ(kavo::CTransferProgress::Percent(0, 10), 0);
  kavo::CTransferProgress empty;
  // A total of zero, or a negative total, never reports.
  EXPECT_FALSE(empty.Advance(0, 0, percent));
  EXPECT_FALSE(empty.Advance(-1, 500, percent));
}

TEST_F(LegacyTransferTest, ProgressReachesTheListenerOnTheMainThreadInStepsOfTwo) {
  MainThreadEvents events;
  manager_->setEventListener(&events);
  // 2 << 20 is 2 MiB. The download is paced at 64 << 10 (64 KiB) per 2 ms, so progress arrives
  // over many steps.
  store_.Put("obj", ObjectBytes(2 << 20));
  testing_peers::DownloadOptions paced;
  paced.pace_bytes = 64 << 10;
  paced.pace_delay = std::chrono::milliseconds(2);
  store_.ServeDownloads(obs_, "/talk/m/download.zuv", paced);
  ASSERT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_MESSAGE, TargetPath("obj")));
  ASSERT_TRUE(manager_->uploadFile("up", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE,
                                   LocalFile("up.bin", ObjectBytes(2 << 20)), false));
  // events here is the local MainThreadEvents, not the fixture's events_.
  ASSERT_TRUE(RunUntil([&] { return events.completions.size() == 2; }));
  EXPECT_FALSE(events.offThread);
  for (const char* oid : {"obj", "up"}) {
    SCOPED_TRACE(oid);
    int last = 0;
    int reports = 0;
    for (const auto& report : events.progress) {
      if (report.first != oid) continue;
      // Within one oid, each report is at least 2 above the last and no more than 100.
      EXPECT_GE(report.second, last + 2);
      EXPECT_LE(report.second, 100);
      last = report.second;
      ++reports;
    }
    EXPECT_GT(reports, 0);
  }
}

TEST_F(LegacyTransferTest, AListenerDestroyedMidTransferHearsNothingMore) {
  auto events = std::unique_ptr<TransferEvents>(new TransferEvents);
  manager_->setEventListener(events.get());
  store_.Put("obj", ObjectBytes(1 << 20));
  // The body stops after 300000 of the 1 MiB, so progress has started but the download cannot
  // finish until release.
  obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(300000);
  });
  ASSERT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_MESSAGE, TargetPath("obj")));
  ASSERT_TRUE(RunUntil([&] { return !events->progress.empty(); }));
  // Gone on the main thread while progress may still be on its way.
  events.reset();
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitUntilIdle());
  // Released, not reported; the body was written whole.
  EXPECT_EQ(ReadFile(TargetPath("obj")), store_.Get("obj"));
}

// ---- Several requests under one object id

TEST_F(LegacyTransferTest, ANewerRequestTakesTheObjectIdOver) {
  manager_->setEventListener(&events_);
  store_.Put("same", ObjectBytes(5000));
  // Only the first request is held, after 10 bytes. The second request under the same id is
  // answered in full.
  obs_.Queue("GET", "/talk/m/download.zuv", [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(10);
  });
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("older")));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("newer")));
  // Both downloads are in flight, but only one session is counted under the id.
  EXPECT_EQ(manager_->getSessionCount(), 1u);
  // The newer one finishes first and is reported; the older one then ends
  // without a report.
  ASSERT_TRUE(WaitForCompletions(1));
  EXPECT_EQ(events_.completions[0].result, 0);
  EXPECT_EQ(ReadFile(TargetPath("newer")), store_.Get("same"));
  obs_.ReleaseAll();
  ASSERT_TRUE(obs_.WaitForRequests(2, kWait));
  // Unreported, the older one still brings its whole body to its own target.
  EXPECT_TRUE(RunUntil([&] { return fs::exists(TargetPath("older")); }));
  EXPECT_EQ(ReadFile(TargetPath("older")), store_.Get("same"));
  core_.RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(events_.completions.size(), 1u);

  // cancel reaches the newer request; the older one still ends unreported.
  obs_.Queue("GET", "/talk/m/download.zuv", HttpReply::Ok("x").Held());
  obs_.Queue("GET", "/talk/m/download.zuv", HttpReply::Ok("y").Held());
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("a")));
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("b")));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  // cancel ends the newer request and clears the id, and the older request adds no report after
  // its release.
  EXPECT_TRUE(manager_->cancel("same"));
  EXPECT_FALSE(manager_->sessionExists("same"));
  obs_.ReleaseAll();
  core_.RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(events_.completions.size(), 1u);
}

TEST_F(LegacyTransferTest, FinalizeClosesEveryClientAndTheManagerCanGoAtOnce) {
  manager_->setEventListener(&events_);
  store_.Put("same", ObjectBytes(5000));
  // Three held downloads and one held delete, which make four connections.
  for (int i = 0; i < 3; ++i) obs_.Queue("GET", "/talk/m/download.zuv", HttpReply::Ok("x").Held());
  obs_.Queue("POST", "/talk/m/delete.zuv", HttpReply::Ok().Held());
  // Two under one id (the first taken over), one under another, a delete.
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("1")));
  ASSERT_TRUE(manager_->downloadFile("same", kavo::OBS_SVC_ID_MESSAGE, TargetPath("2")));
  ASSERT_TRUE(manager_->downloadFile("other", kavo::OBS_SVC_ID_MESSAGE, TargetPath("3")));
  ASSERT_TRUE(manager_->deleteTempObsObject("tmp", kavo::OBS_SVC_ID_MESSAGE));
  ASSERT_TRUE(obs_.WaitForHeld(4, kWait));
  // Waits for all four connections, so destroying the manager happens with every request open.
  ASSERT_TRUE(obs_.WaitForConnections(4, kWait));
  manager_.reset();
  // Destroying the manager deletes every download target, the taken-over one included.
  for (const char* name : {"1", "2", "3"}) EXPECT_FALSE(fs::exists(TargetPath(name))) << name;
  // Every connection was closed by the manager, none left to call it: once
  // answered, the server finds each one ended.
  obs_.ReleaseAll();
  // Each of the four connections is found ended once its reply is released.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(obs_.WaitForConnectionEnd(i, kWait)) << i;
  core_.RunFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(events_.completions.empty());
}

// A report may delete the manager, or start the next request.
TEST_F(LegacyTransferTest, AReportMayEndTheManagerOrStartAnother) {
  manager_->setEventListener(&events_);
  store_.Put("obj", ObjectBytes(1000));
  std::size_t seen = 0;
  // The hook runs on every report, progress included. seen keeps progress apart from a new
  // completion.
  events_.then = [&] {
    if (events_.completions.size() == seen) return;  // a progress report
    seen = events_.completions.size();
    if (seen == 1) {
      // The first completion starts the second download from inside the report.
      EXPECT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_MESSAGE, TargetPath("second")));
    } else {
      // The second completion destroys the manager from inside its own report.
      manager_.reset();
    }
  };
  ASSERT_TRUE(manager_->downloadFile("obj", kavo::OBS_SVC_ID_MESSAGE, TargetPath("first")));
  ASSERT_TRUE(WaitForCompletions(2));
  // The reset inside the report ended the manager, and both downloads finished with result 0.
  EXPECT_EQ(manager_, nullptr);
  for (const auto& done : events_.completions) EXPECT_EQ(done.result, 0) << done.oid;
  EXPECT_EQ(ReadFile(TargetPath("second")), store_.Get("obj"));
}

TEST_F(LegacyTransferTest, WithoutASessionServiceNothingIsRequested) {
  // Removes the host's module routes, so the manager constructed next has no session service to
  // use.
  core_.ClearModuleRoutes();
  kavo::CFileTransManagerOld manager;
  manager.setEventListener(&events_);
  const std::string path = LocalFile("a.bin", "abc");
  Brantel::CDataSet result;
  // Every entry point returns false. The local file survives even with the remove flag, no target
  // is created, and the server sees no request.
  EXPECT_FALSE(manager.uploadFile("a", kavo::OBS_SVC_ID_MESSAGE, kavo::OBS_FILE_TYPE_FILE, path, true));
  EXPECT_FALSE(manager.downloadFile("b", kavo::OBS_SVC_ID_MESSAGE, TargetPath("b")));
  EXPECT_FALSE(manager.downloadFile("c", obs_.TlsUrl("/external/c"), TargetPath("c")));
  EXPECT_FALSE(manager.getFileInfo("d", kavo::OBS_SVC_ID_MESSAGE, result));
  EXPECT_FALSE(manager.getFileInfo("e", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  EXPECT_FALSE(manager.getConfigInfo("f", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  EXPECT_FALSE(manager.deleteTempObsObject("g", kavo::OBS_SVC_ID_MESSAGE));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(TargetPath("b")));
  EXPECT_EQ(obs_.RequestCount(), 0u);
}

}  // namespace
}  // namespace file_transfer_test
