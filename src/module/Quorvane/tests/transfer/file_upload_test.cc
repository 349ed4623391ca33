// The upload pipeline against a real object store over TLS: what reaches the
// server, how uploads spread over the workers, retries and final results,
// progress, refusals, cancellation, finalize and the upload meta check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Brantel/FileUtility.h>

#include "file_transfer_support.h"
#include "transfer/FileMetaChecker.h"
#include "transfer/FileTransPaths.h"
#include "transfer/FileUploader.h"

namespace file_transfer_test {
namespace {

using kavo::FileUploadItem;
using kavo::FMFileType;
using testing_peers::StoredUpload;
using testing_peers::UploadOptions;

constexpr char kUploadPath[] = "/talk/m/upload.zuv";

// What the callbacks heard, in order: progress (oid, percent) and results
// (oid, code) in one list, so that their order shows.
struct Heard {
  bool result;
  std::string oid;
  int value;
};

class EventLog {
 public:
  class Progress : public Brantel::ICallback_2<std::string&, int> {
   public:
    explicit Progress(std::vector<Heard>* log) : log_(log) {}
    void call(std::string& oid, int percent) override { log_->push_back(Heard{false, oid, percent}); }

   private:
    std::vector<Heard>* log_;
  };
  class Result : public Brantel::ICallback_2<int, std::string&> {
   public:
    explicit Result(std::vector<Heard>* log) : log_(log) {}
    void call(int code, std::string& oid) override { log_->push_back(Heard{true, oid, code}); }

   private:
    std::vector<Heard>* log_;
  };

  EventLog() : progress(std::make_shared<Progress>(&heard)), result(std::make_shared<Result>(&heard)) {}

  // The result codes reported for the object id, in order.
  std::vector<int> ResultsOf(const std::string& oid) const {
    std::vector<int> out;
    for (const Heard& h : heard)
      if (h.result && h.oid == oid) out.push_back(h.value);
    return out;
  }
  std::vector<int> PercentsOf(const std::string& oid) const {
    std::vector<int> out;
    for (const Heard& h : heard)
      if (!h.result && h.oid == oid) out.push_back(h.value);
    return out;
  }
  std::set<std::string> ResultOids() const {
    std::set<std::string> out;
    for (const Heard& h : heard)
      if (h.result) out.insert(h.oid);
    return out;
  }
  std::size_t ResultCount() const {
    std::size_t n = 0;
    for (const Heard& h : heard) n += h.result ? 1 : 0;
    return n;
  }

  std::vector<Heard> heard;
  std::shared_ptr<Progress> progress;
  std::shared_ptr<Result> result;
};

// The uploader with a look at the worker that the next upload would get.
class ProbeUploader : public kavo::CFileUploader {
 public:
  kavo::CFileUploadQueueWorker* NextWorker() {
    FileUploadItem probe;
    return __getQueueWorker(&probe);
  }
};

class FileUploadTest : public FileTransferTest {
 protected:
  void SetUp() override {
    FileTransferTest::SetUp();
    if (HasFatalFailure()) return;
    store_.ServeUploads(obs_, kUploadPath);
    uploader_.reset(new ProbeUploader());
  }
  void TearDown() override {
    uploader_.reset();
    FileTransferTest::TearDown();
  }

  // A local file of `size` bytes named `name` in the test's folder.
  std::string MakeFile(const std::string& name, std::size_t size, unsigned seed = 1) {
    const std::string path = files_.file(name);
    WriteFile(path, ObjectBytes(size, seed));
    return path;
  }

  FileUploadItem* Item(const std::string& oid, const std::string& path,
                       FMFileType::type type = FMFileType::IMAGE, const std::string& messageId = std::string()) {
    auto* item = new FileUploadItem();
    item->messageId = messageId;
    item->oid = oid;
    item->localPath = path;
    item->svcCode = kavo::SvcCode::TALK;
    item->svcId = kavo::SvcId::MESSAGE;
    item->fileType = type;
    item->progressCallback = events_.progress;
    item->resultCallback = events_.result;
    return item;
  }

  // Uploads a fresh file under `oid`; true when accepted.
  bool Upload(const std::string& oid, std::size_t size = 2000, const std::string& messageId = std::string()) {
    return uploader_->uploadAsync(Item(oid, MakeFile(oid + ".bin", size), FMFileType::FILE, messageId));
  }

  // The next `count` upload requests are stored and answered with `status`,
  // each answer held until released.
  void HoldNext(int count, int status = 200) {
    for (int i = 0; i < count; ++i) {
      obs_.Queue("POST", kUploadPath, [this, status](const RecordedRequest& request) {
        UploadOptions options;
        options.status = status;
        HttpReply reply = store_.AcceptUpload(request, options);
        reply.Held();
        return reply;
      });
    }
  }

  std::vector<StoredUpload> UploadsOf(const std::string& oid) const {
    std::vector<StoredUpload> out;
    for (const StoredUpload& u : store_.Uploads())
      if (u.oid == oid) out.push_back(u);
    return out;
  }
  // The server's record of the (first) request of that upload.
  RecordedRequest RequestOf(const std::string& oid) const {
    const auto uploads = UploadsOf(oid);
    return uploads.empty() ? RecordedRequest() : obs_.Request(uploads.front().request_index);
  }
  bool ReleaseAnswerOf(const std::string& oid) {
    const auto uploads = UploadsOf(oid);
    return !uploads.empty() && obs_.Release(uploads.back().request_index);
  }

  bool WaitForResult(const std::string& oid) {
    return RunUntil([&] { return !events_.ResultsOf(oid).empty(); });
  }

  EventLog events_;
  std::unique_ptr<ProbeUploader> uploader_;
};

// The "params" part is the file information as compact JSON: members in the
// order type, ver, oid, name, size (a number), a line end last.
TEST_F(FileUploadTest, SendsFileInformationAndBytes) {
  struct Case {
    std::string oid;
    std::string fileName;
    FMFileType::type type;
    std::size_t size;
    std::vector<std::string> params;  // the "params" part as the server read it (one of)
  };
  const Case cases[] = {
      {"o-image", "photo.jpg", FMFileType::IMAGE, 1,
       {"{\"type\":\"image\",\"ver\":\"1.0\",\"oid\":\"o-image\",\"name\":\"photo.jpg\",\"size\":1}\n"}},
      {"o-video", "clip.mov", FMFileType::VIDEO, 300000,
       {"{\"type\":\"video\",\"ver\":\"1.0\",\"oid\":\"o-video\",\"name\":\"clip.mov\",\"size\":300000}\n"}},
      {"o-audio", "voice.m4a", FMFileType::AUDIO, 4096,
       {"{\"type\":\"audio\",\"ver\":\"1.0\",\"oid\":\"o-audio\",\"name\":\"voice.m4a\",\"size\":4096}\n"}},
      // A name with "e" and a combining acute accent goes out precomposed
      // (U+00E9, as UTF-8 or as a JSON escape).
      {"o-file", "cafe\xCC\x81 menu.txt", FMFileType::FILE, 777,
       {"{\"type\":\"file\",\"ver\":\"1.0\",\"oid\":\"o-file\",\"name\":\"caf\xC3\xA9 menu.txt\",\"size\":777}\n",
        "{\"type\":\"file\",\"ver\":\"1.0\",\"oid\":\"o-file\",\"name\":\"caf\\u00e9 menu.txt\",\"size\":777}\n"}},
      {"o-none", "data", FMFileType::NONE, 0,
       {"{\"type\":\"file\",\"ver\":\"1.0\",\"oid\":\"o-none\",\"name\":\"data\",\"size\":0}\n"}},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string path = files_.file(c.fileName);
    WriteFile(path, ObjectBytes(c.size, seed++));
    ASSERT_TRUE(uploader_->uploadAsync(Item(c.oid, path, c.type))) << c.oid;
  }
  ASSERT_TRUE(RunUntil([&] { return events_.ResultCount() == std::size(cases); }));

  seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    EXPECT_EQ(events_.ResultsOf(c.oid), std::vector<int>{200});
    const auto uploads = UploadsOf(c.oid);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].stored()) << uploads[0].error;
    EXPECT_EQ(uploads[0].path, kUploadPath);
    EXPECT_NE(std::find(c.params.begin(), c.params.end(), uploads[0].params), c.params.end()) << uploads[0].params;
    EXPECT_TRUE(uploads[0].file == ObjectBytes(c.size, seed++)) << "file bytes differ, " << uploads[0].file.size()
                                                                 << " bytes arrived";
    const RecordedRequest request = obs_.Request(uploads[0].request_index);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.Header("Connection"), "Keep-Alive");
  }
}

TEST_F(FileUploadTest, AccessHeaderOnlyAfterInitialize) {
  // Before initialize the upload goes out without the header, and its
  // result still arrives.
  ASSERT_TRUE(Upload("before"));
  ASSERT_TRUE(WaitForResult("before"));
  EXPECT_EQ(events_.ResultsOf("before"), std::vector<int>{200});
  EXPECT_FALSE(RequestOf("before").HasHeader("X-Kavo-Access"));

  uploader_->initialize("token-1");
  ASSERT_TRUE(Upload("after"));
  ASSERT_TRUE(WaitForResult("after"));
  EXPECT_EQ(RequestOf("after").HeaderValues("X-Kavo-Access"), std::vector<std::string>{"token-1"});

  uploader_->updateAuthToken("token-2");
  ASSERT_TRUE(Upload("updated"));
  ASSERT_TRUE(WaitForResult("updated"));
  EXPECT_EQ(RequestOf("updated").HeaderValues("X-Kavo-Access"), std::vector<std::string>{"token-2"});
}

TEST_F(FileUploadTest, FourUploadsSpreadOverTheWorkersLeastLoadedFirst) {
  uploader_->initialize("token");
  HoldNext(3);
  std::vector<kavo::CFileUploadQueueWorker*> workers;
  for (const char* oid : {"u1", "u2", "u3", "u4"}) {
    workers.push_back(uploader_->NextWorker());
    ASSERT_TRUE(Upload(oid)) << oid;
  }
  // Three different workers, then the first again (all equally loaded, the
  // lowest index wins).
  EXPECT_NE(workers[0], workers[1]);
  EXPECT_NE(workers[0], workers[2]);
  EXPECT_NE(workers[1], workers[2]);
  EXPECT_EQ(workers[3], workers[0]);
  EXPECT_EQ(workers[0]->getQueueCount(), 2u);
  EXPECT_EQ(workers[1]->getQueueCount(), 1u);
  EXPECT_EQ(workers[2]->getQueueCount(), 1u);

  // Three requests at once, on three connections.
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));
  std::set<std::size_t> connections;
  for (const char* oid : {"u1", "u2", "u3"}) connections.insert(RequestOf(oid).connection);
  EXPECT_EQ(connections.size(), 3u);

  // The other two workers finish: the fourth upload still waits for the first.
  ASSERT_TRUE(ReleaseAnswerOf("u2"));
  ASSERT_TRUE(ReleaseAnswerOf("u3"));
  ASSERT_TRUE(RunUntil([&] { return events_.ResultCount() == 2; }));
  EXPECT_EQ(events_.ResultOids(), (std::set<std::string>{"u2", "u3"}));
  EXPECT_EQ(workers[0]->getQueueCount(), 2u);
  EXPECT_EQ(workers[1]->getQueueCount(), 0u);
  EXPECT_EQ(workers[2]->getQueueCount(), 0u);

  // The first one done, the fourth goes out on the first worker's connection.
  ASSERT_TRUE(ReleaseAnswerOf("u1"));
  ASSERT_TRUE(RunUntil([&] { return events_.ResultCount() == 4; }));
  EXPECT_EQ(events_.ResultsOf("u1"), std::vector<int>{200});
  EXPECT_EQ(events_.ResultsOf("u4"), std::vector<int>{200});
  EXPECT_EQ(RequestOf("u4").connection, RequestOf("u1").connection);
  EXPECT_EQ(RequestOf("u4").position, 1u);
  EXPECT_EQ(workers[0]->getQueueCount(), 0u);
}

// The answers of one upload and what comes of them. Each attempt's body ends
// with a send progress of 100; a success adds one more 100 just before the
// result.
TEST_F(FileUploadTest, FinalStatusesRetriesAndProgress) {
  struct Case {
    std::string oid;
    std::vector<HttpReply> answers;  // queued before the store's own 200
    int result;
    std::size_t requests;
  };
  const Case cases[] = {
      {"ok-200", {}, 200, 1},
      {"ok-201", {HttpReply::Status(201)}, 201, 1},
      {"locked-423", {HttpReply::Status(423)}, 423, 1},
      {"forbidden-403", {HttpReply::Status(403)}, 403, 1},
      {"unauthorized-401", {HttpReply::Status(401)}, 401, 1},
      {"bad-400", {HttpReply::Status(400)}, 400, 1},
      {"error-500", {HttpReply::Status(500)}, 500, 1},
      {"missing-404-then-ok", {HttpReply::Status(404)}, 200, 2},
      {"missing-404-twice", {HttpReply::Status(404), HttpReply::Status(404)}, 404, 2},
      {"unavailable-503-then-ok", {HttpReply::Status(503)}, 200, 2},
      {"unavailable-503-then-403", {HttpReply::Status(503), HttpReply::Status(403)}, 403, 2},
      {"cut-then-ok", {HttpReply::Close()}, 200, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    const std::size_t before = obs_.RequestCount();
    for (const HttpReply& answer : c.answers) obs_.Queue("POST", kUploadPath, answer);
    ASSERT_TRUE(Upload(c.oid, 50000));
    ASSERT_TRUE(WaitForResult(c.oid));
    EXPECT_EQ(events_.ResultsOf(c.oid), std::vector<int>{c.result});
    // The result arrives only after the last attempt, so no later request
    // can be missing here.
    ASSERT_EQ(obs_.RequestCount() - before, c.requests);
    if (c.requests == 2) {
      const RecordedRequest first = obs_.Request(before);
      const RecordedRequest second = obs_.Request(before + 1);
      EXPECT_NE(second.connection, first.connection) << "the retry must go out on a new connection";
      EXPECT_EQ(second.path, kUploadPath);
    }
    const bool success = c.result == 200 || c.result == 201;
    const std::vector<int> percents = events_.PercentsOf(c.oid);
    const std::size_t hundreds = std::count(percents.begin(), percents.end(), 100);
    EXPECT_EQ(hundreds, c.requests + (success ? 1 : 0));
    // The last thing heard before the result.
    const auto result = std::find_if(events_.heard.begin(), events_.heard.end(),
                                     [&](const Heard& h) { return h.result && h.oid == c.oid; });
    ASSERT_NE(result, events_.heard.begin());
    EXPECT_FALSE(std::prev(result)->result);
    EXPECT_EQ(std::prev(result)->value, 100);
  }
}

TEST_F(FileUploadTest, RefusedUploadsReport500AtOnce) {
  // A second upload of an object id that is still running.
  HoldNext(1);
  ASSERT_TRUE(Upload("dup", 3000));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  EXPECT_FALSE(uploader_->uploadAsync(Item("dup", MakeFile("dup-2.bin", 10, 9))));
  EXPECT_EQ(events_.ResultsOf("dup"), std::vector<int>{500});

  // A local file that does not exist.
  EXPECT_FALSE(uploader_->uploadAsync(Item("nofile", files_.file("no-such-file"))));
  EXPECT_EQ(events_.ResultsOf("nofile"), std::vector<int>{500});

  // The first "dup" goes on and completes with its own file.
  ASSERT_TRUE(ReleaseAnswerOf("dup"));
  ASSERT_TRUE(RunUntil([&] { return events_.ResultsOf("dup").size() == 2; }));
  EXPECT_EQ(events_.ResultsOf("dup"), (std::vector<int>{500, 200}));
  ASSERT_EQ(UploadsOf("dup").size(), 1u);
  EXPECT_TRUE(UploadsOf("dup")[0].file == ObjectBytes(3000));
  EXPECT_TRUE(UploadsOf("nofile").empty());
}

TEST_F(FileUploadTest, StartThatFailsReports500DuringTheCall) {
  hosts()->setObsHost("bad host");  // an upload URL that the client refuses
  ASSERT_TRUE(Upload("refused"));
  EXPECT_EQ(events_.ResultsOf("refused"), std::vector<int>{500});

  // The item was freed and unregistered: the same object id is taken again
  // and sent once a usable host is set.
  hosts()->setObsHost(Host());
  ASSERT_TRUE(Upload("refused"));
  ASSERT_TRUE(RunUntil([&] { return events_.ResultsOf("refused").size() == 2; }));
  EXPECT_EQ(events_.ResultsOf("refused"), (std::vector<int>{500, 200}));
  EXPECT_EQ(UploadsOf("refused").size(), 1u);
}

TEST_F(FileUploadTest, WorkerWithoutSafeInvokerRefusesEveryStart) {
  uploader_.reset();
  core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, true);
  uploader_.reset(new ProbeUploader());
  for (const char* oid : {"n1", "n2"}) {
    ASSERT_TRUE(Upload(oid)) << oid;
    EXPECT_EQ(events_.ResultsOf(oid), std::vector<int>{500}) << oid;
  }
  EXPECT_EQ(obs_.RequestCount(), 0u);
}

TEST_F(FileUploadTest, FileGoneBeforeItsStartReports500) {
  HoldNext(3);
  ASSERT_TRUE(Upload("g1"));
  ASSERT_TRUE(Upload("g2"));
  ASSERT_TRUE(Upload("g3"));
  ASSERT_TRUE(Upload("gone"));  // waits behind g1
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));
  ASSERT_TRUE(Brantel::remove_file(files_.file("gone.bin").c_str()));
  ASSERT_TRUE(ReleaseAnswerOf("g1"));
  ASSERT_TRUE(RunUntil([&] { return !events_.ResultsOf("gone").empty(); }));
  EXPECT_EQ(events_.ResultsOf("g1"), std::vector<int>{200});
  EXPECT_EQ(events_.ResultsOf("gone"), std::vector<int>{500});
  EXPECT_TRUE(UploadsOf("gone").empty());
  // The worker is free again: the next upload goes out.
  ASSERT_TRUE(Upload("g5"));
  ASSERT_TRUE(WaitForResult("g5"));
  EXPECT_EQ(events_.ResultsOf("g5"), std::vector<int>{200});
}

TEST_F(FileUploadTest, CancelOfAWaitingUploadThroughItsMessage) {
  HoldNext(3);
  ASSERT_TRUE(Upload("w1"));
  ASSERT_TRUE(Upload("w2"));
  ASSERT_TRUE(Upload("w3"));
  ASSERT_TRUE(Upload("waiting", 2000, "msg-1"));  // behind w1
  EXPECT_EQ(uploader_->getFileSessionCount("msg-1"), 1u);
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));

  uploader_->clearFileSessionMap("msg-1");
  EXPECT_EQ(uploader_->getFileSessionCount("msg-1"), 0u);
  EXPECT_FALSE(uploader_->isRegistered("waiting"));

  obs_.ReleaseAll();
  ASSERT_TRUE(RunUntil([&] { return events_.ResultCount() == 3; }));
  EXPECT_EQ(events_.ResultOids(), (std::set<std::string>{"w1", "w2", "w3"}));
  // Its worker has nothing left to send; the next upload is sent at once
  // and only it is heard.
  ASSERT_TRUE(Upload("next"));
  ASSERT_TRUE(WaitForResult("next"));
  EXPECT_EQ(events_.ResultOids(), (std::set<std::string>{"w1", "w2", "w3", "next"}));
  EXPECT_TRUE(UploadsOf("waiting").empty());
  EXPECT_TRUE(events_.PercentsOf("waiting").empty());
}

TEST_F(FileUploadTest, CancelOfTheRunningUploadStartsTheNextAtOnce) {
  HoldNext(3);
  auto* worker = uploader_->NextWorker();
  ASSERT_TRUE(Upload("running", 2000, "msg-2"));
  ASSERT_TRUE(Upload("c2"));
  ASSERT_TRUE(Upload("c3"));
  ASSERT_TRUE(Upload("queued"));  // behind "running", on the same worker
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));
  const std::size_t connection = RequestOf("running").connection;

  uploader_->cancel("running");
  EXPECT_FALSE(uploader_->isRegistered("running"));
  EXPECT_EQ(uploader_->getFileSessionCount("msg-2"), 0u);
  EXPECT_EQ(worker->getQueueCount(), 1u) << "the waiting upload must be under way";

  // "queued" is answered by the store at once, on a new connection (the old
  // one was closed by force).
  ASSERT_TRUE(WaitForResult("queued"));
  EXPECT_EQ(events_.ResultsOf("queued"), std::vector<int>{200});
  EXPECT_NE(RequestOf("queued").connection, connection);

  // The held answer of the cancelled upload finds its connection gone.
  obs_.ReleaseAll();
  EXPECT_TRUE(obs_.WaitForConnectionEnd(connection, kWait));
  ASSERT_TRUE(RunUntil([&] { return events_.ResultCount() == 3; }));
  EXPECT_EQ(events_.ResultOids(), (std::set<std::string>{"queued", "c2", "c3"}));
  EXPECT_TRUE(events_.ResultsOf("running").empty());
}

// A completion that reached the main loop's queue before the cancel must not
// be taken for the next upload of that worker.
TEST_F(FileUploadTest, CompletionPostedBeforeCancelIsDropped) {
  // The answer of "stale" closes its connection once written, so the
  // server's end of that connection says the answer went out.
  obs_.Queue("POST", kUploadPath, [this](const RecordedRequest& request) {
    HttpReply reply = store_.AcceptUpload(request);
    reply.Held().ThenClose();
    return reply;
  });
  ASSERT_TRUE(Upload("stale"));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  // Let its send progress arrive first, so that nothing but the completion
  // is left to come from it.
  ASSERT_TRUE(RunUntil([&] {
    const auto p = events_.PercentsOf("stale");
    return !p.empty() && p.back() == 100;
  }));
  const std::size_t connection = RequestOf("stale").connection;
  ASSERT_TRUE(ReleaseAnswerOf("stale"));
  ASSERT_TRUE(obs_.WaitForConnectionEnd(connection, kWait));
  // Not running the main loop: the client reads the answer and posts its
  // completion meanwhile. Were the cancel to come first, nothing would be
  // posted at all and the expectations below hold the same.
  uploader_->cancel("stale");

  // The next upload on that worker is held: a result before its answer is
  // released could only be the stale completion.
  HoldNext(1, 201);
  ASSERT_TRUE(Upload("fresh"));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(RunUntil([&] {
    const auto p = events_.PercentsOf("fresh");
    return !p.empty() && p.back() == 100;
  }));
  EXPECT_EQ(events_.ResultCount(), 0u);
  ASSERT_TRUE(ReleaseAnswerOf("fresh"));
  ASSERT_TRUE(WaitForResult("fresh"));
  EXPECT_EQ(events_.ResultsOf("fresh"), std::vector<int>{201});
  EXPECT_TRUE(events_.ResultsOf("stale").empty());
}

TEST_F(FileUploadTest, FinalizeFreesEverythingAndReportsNothing) {
  HoldNext(3);
  ASSERT_TRUE(Upload("f1", 2000, "msg-f"));
  ASSERT_TRUE(Upload("f2"));
  ASSERT_TRUE(Upload("f3"));
  ASSERT_TRUE(Upload("f4"));
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));
  uploader_->finalize();
  for (const char* oid : {"f1", "f2", "f3", "f4"}) EXPECT_FALSE(uploader_->isRegistered(oid)) << oid;
  // The message links stay until their session is cleared.
  EXPECT_EQ(uploader_->getFileSessionCount("msg-f"), 1u);
  obs_.ReleaseAll();

  // The uploader still works; the only result heard is the new upload's.
  ASSERT_TRUE(Upload("after"));
  ASSERT_TRUE(WaitForResult("after"));
  EXPECT_EQ(events_.ResultOids(), std::set<std::string>{"after"});
  uploader_.reset();
  EXPECT_EQ(events_.ResultOids(), std::set<std::string>{"after"});
}

TEST_F(FileUploadTest, CheckUploadMeta) {
  const std::string path = MakeFile("resumable.bin", 100000, 4);

  std::string oid = "unchanged";
  EXPECT_FALSE(uploader_->checkUploadMeta(path, oid));
  EXPECT_EQ(oid, "unchanged");

  kavo::CFileMetaChecker checker(kavo::CFileUploader::kMetaPolynomial);
  ASSERT_TRUE(checker.makeMetaFile(path, kavo::buildUploadMetaPath(path), "stored-oid"));
  oid = "unchanged";
  EXPECT_TRUE(uploader_->checkUploadMeta(path, oid));
  EXPECT_EQ(oid, "stored-oid");

  WriteFile(path, ObjectBytes(100001, 4));
  oid = "unchanged";
  EXPECT_FALSE(uploader_->checkUploadMeta(path, oid));
  EXPECT_EQ(oid, "stored-oid");
}

TEST_F(FileUploadTest, MessageLinksLastUntilTheResult) {
  HoldNext(1);
  ASSERT_TRUE(Upload("linked", 2000, "msg-3"));
  EXPECT_EQ(uploader_->getFileSessionCount("msg-3"), 1u);
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(ReleaseAnswerOf("linked"));
  ASSERT_TRUE(WaitForResult("linked"));
  EXPECT_EQ(uploader_->getFileSessionCount("msg-3"), 0u);
  EXPECT_FALSE(uploader_->isRegistered("linked"));
}

}  // namespace
}  // namespace file_transfer_test
