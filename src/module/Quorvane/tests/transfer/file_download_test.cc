// The download pipeline against the object store over TLS (and nginx for a
// plain resumed download): results, cache, resume, retries, joins, cancels,
// and the cases where a server's answer must not reach the partial file.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <Brantel/ErrorInfo.h>
#include <Brantel/FileUtility.h>
#include <Brantel/HttpClient.h>
#include <Brantel/StringUtility.h>
#include <ServiceId.h>

#include "NginxFixture.h"
#include "file_transfer_support.h"
#include "transfer/FileDownloader.h"
#include "transfer/FileTransPaths.h"
#include "transfer/ResumeValidator.h"

namespace file_transfer_test {
namespace {

namespace fs = std::filesystem;
using kavo::FileDownloadItem;

// Route the object store serves message downloads on. The first test expects every message item's
// request to arrive with exactly this path, and several tests queue scripted answers on it.
constexpr char kMessageRoute[] = "/talk/m/download.zuv";
// Token given to initialize. The first test expects it back unchanged in the X-Kavo-Access header;
// a downloader built without initialize sends no such header.
constexpr char kToken[] = "token-1";

// Each test builds its own downloader with MakeDownloader, drives the main loop through RunUntil
// or WaitForResults, and inspects the partial, validator and cache files through the same path
// builders the downloader uses.
class DownloaderTest : public FileTransferTest {
 protected:
  // Both the message route and every profile path under /os/p/ answer from the store's download
  // logic. Tests that need other behaviour call ServeDownloads again with options, or queue
  // one-off answers on obs_.
  void SetUp() override {
    FileTransferTest::SetUp();
    store_.ServeDownloads(obs_, kMessageRoute);
    store_.ServeDownloads(obs_, "/os/p/*");
  }
  void TearDown() override {
    // The downloader goes first, while the servers and core set up by the base fixture still exist
    // for it to finish against.
    downloader_.reset();
    FileTransferTest::TearDown();
  }

  // Passing false leaves the token unset. The test near the end uses this to show a download still
  // completes, only without the access header.
  void MakeDownloader(bool initialize = true) {
    downloader_.reset(new kavo::CFileDownloader);
    if (initialize) downloader_->initialize(kToken);
  }

  // A message file download of that object id, recorded by `results`.
  FileDownloadItem* MessageItem(const std::string& oid, const std::shared_ptr<DownloadRecorder>& results,
                                const std::shared_ptr<ProgressRecorder>& progress = nullptr) {
    // The item is created on the heap and handed to downloadAsync. The tests never delete an item
    // once it has been passed in.
    auto* item = new FileDownloadItem;
    item->oid = oid;
    item->svcCode = kavo::SvcCode::TALK;
    item->svcId = kavo::SvcId::MESSAGE;
    item->resultCallback = results;
    item->progressCallback = progress;
    return item;
  }
  // A profile image: plain HTTP from the profile host, the profile pool.
  FileDownloadItem* ProfileItem(const std::string& key, const std::shared_ptr<DownloadRecorder>& results) {
    auto* item = new FileDownloadItem;
    item->oid = key;
    item->svcCode = kavo::SvcCode::TALK;
    item->svcId = kavo::SvcId::PROFILE;
    // This obsPath falls under the /os/p/ route served in SetUp. The spreading test expects these
    // requests over plain HTTP.
    item->obsPath = "os/p/" + key;
    item->resultCallback = results;
    return item;
  }
  std::string TempPathOf(const std::string& oid) {
    // A throwaway item with the same fields MessageItem sets, plus its built url. It gives the
    // partial file's path for an oid without asking the running downloader.
    FileDownloadItem probe;
    probe.oid = oid;
    probe.svcCode = kavo::SvcCode::TALK;
    probe.svcId = kavo::SvcId::MESSAGE;
    probe.url = kavo::buildUrl(&probe);
    return kavo::buildTempPath(&probe);
  }
  std::string CachePathOf(const std::string& oid) {
    // Same probe as TempPathOf, but it yields the final cache location. Every successful message
    // result's path is compared against it.
    FileDownloadItem probe;
    probe.oid = oid;
    probe.svcCode = kavo::SvcCode::TALK;
    probe.svcId = kavo::SvcId::MESSAGE;
    probe.url = kavo::buildUrl(&probe);
    return kavo::buildLocalPath(&probe);
  }
  // A partial file as an earlier attempt leaves it: the object's first
  // bytes, and beside them the validator of the store's answer.
  void WritePartial(const std::string& oid, const std::string& bytes) {
    const std::string path = TempPathOf(oid);
    // The cache folders may not exist yet in a fresh temporary Caches folder.
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, bytes);
    // The store's current ETag for the oid is written beside the bytes. A resume therefore sends
    // it as If-Range, and the store treats the partial file as the version it holds.
    ASSERT_TRUE(kavo::writeStoredValidator(kavo::buildValidatorPath(path), store_.Version(oid).etag));
  }
  bool WaitForResults(const std::shared_ptr<DownloadRecorder>& results, std::size_t count) {
    // Counts results rather than waiting for one result, so a test can wait for its second or
    // third delivery on the same recorder.
    return RunUntil([&] { return results->results.size() >= count; });
  }

  std::unique_ptr<kavo::CFileDownloader> downloader_;
};

TEST_F(DownloaderTest, DownloadsIntoTheCacheAndServesTheNextRequestFromIt) {
  // 300000 bytes is large enough for several progress reports before the last one.
  const std::string object = ObjectBytes(300000);
  store_.Put("m1", object);
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  FileDownloadItem* item = MessageItem("m1", results, progress);
  // Caller-supplied user data. The result must still carry it, next to the counts the downloader
  // adds.
  item->userData.AddData("mine", Brantel::CVariant(7));
  ASSERT_TRUE(downloader_->downloadAsync(item));
  ASSERT_TRUE(WaitForResults(results, 1));

  const DownloadResult& r = results->results[0];
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.oid, "m1");
  EXPECT_EQ(r.path, CachePathOf("m1"));
  EXPECT_EQ(ReadFile(r.path), object);
  // After the move into the cache, no partial file is left behind.
  EXPECT_FALSE(fs::exists(TempPathOf("m1")));
  // The caller's own item is kept; the counts are added.
  EXPECT_EQ(r.data.GetAt("mine").int32Val(), 7);
  // Nothing was resumed, so only the received size is added. It equals the whole object.
  EXPECT_EQ(r.data.GetAt("ReceivedSize").int64Val(), 300000);
  EXPECT_EQ(r.data.count("ReceivedAlready"), 0);
  ASSERT_FALSE(progress->calls.empty());
  // The final progress call reports 100 for this oid. The checks below also require the
  // percentages to never go down and to reach 100 exactly once.
  EXPECT_EQ(progress->calls.back(), std::make_pair(std::string("m1"), 100));
  const std::vector<int> percents = progress->Percents();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);

  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_TRUE(request.tls);
  EXPECT_EQ(request.path, kMessageRoute);
  // Query built from the item: version 1.0 and the object id.
  EXPECT_EQ(request.query, "ver=1.0&oid=m1");
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // Identity encoding keeps the body byte for byte equal to the stored object, so appends by
  // offset stay meaningful.
  EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
  EXPECT_FALSE(request.HasHeader("Range"));

  // From the cache: answered during the call, no request.
  auto again = std::make_shared<DownloadRecorder>();
  // A cached object is answered inside downloadAsync itself, before any loop runs. The request
  // count stays at one.
  EXPECT_TRUE(downloader_->downloadAsync(MessageItem("m1", again)));
  ASSERT_EQ(again->results.size(), 1u);
  EXPECT_EQ(again->results[0].code, 0);
  EXPECT_EQ(again->results[0].path, CachePathOf("m1"));
  EXPECT_EQ(obs_.RequestCount(), 1u);
}

TEST_F(DownloaderTest, ResumesAPartialFileAndCountsTheBytesAlreadyThere) {
  const std::string object = ObjectBytes(2000);
  store_.Put("m2", object);
  // Half of a 2000-byte object, with the store's validator beside it.
  WritePartial("m2", object.substr(0, 1000));
  testing_peers::DownloadOptions paced;
  // The store sends 500 bytes every 20 ms, so progress reports land between chunks. After the
  // first chunk, (1000 + 500) / 2000 gives the 75 checked below, which shows the bytes already
  // present count towards progress.
  paced.pace_bytes = 500;
  paced.pace_delay = std::chrono::milliseconds(20);
  store_.ServeDownloads(obs_, kMessageRoute, paced);
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  FileDownloadItem* item = MessageItem("m2", results, progress);
  item->userData.AddData("mine", Brantel::CVariant("kept"));
  ASSERT_TRUE(downloader_->downloadAsync(item));
  ASSERT_TRUE(WaitForResults(results, 1));

  // The resume asks for the bytes after the 1000 already held.
  EXPECT_EQ(obs_.Request(0).Header("Range"), "bytes=1000-");
  const DownloadResult& r = results->results[0];
  EXPECT_EQ(r.status, 200);  // 206 is reported as 200
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(r.path), object);
  // ReceivedAlready is the size of the partial file the transfer started from. ReceivedSize is the
  // whole object, 1000 + 1000, not only the new bytes.
  EXPECT_EQ(r.data.GetAt("ReceivedAlready").int64Val(), 1000);
  EXPECT_EQ(r.data.GetAt("ReceivedSize").int64Val(), 2000);
  EXPECT_EQ(std::string(r.data.GetAt("mine").stringVal()), "kept");
  const std::vector<int> percents = progress->Percents();
  EXPECT_NE(std::find(percents.begin(), percents.end(), 75), percents.end());
  EXPECT_EQ(percents.back(), 100);
}

// One row per status of a scripted first answer. The honest store answers any request after it.
struct StatusCase {
  const char* name;
  int first;           // the first answer's status
  int status;          // reported status
  int code;            // reported result code
  std::size_t requests;
};

class DownloadStatusTest : public DownloaderTest, public ::testing::WithParamInterface<StatusCase> {};

// The partial file holds the first 100 of 5000 bytes, so the first request carries a Range. The
// scripted answer has an "error page" body, and where that body goes is part of what is checked.
TEST_P(DownloadStatusTest, RetriesOnlyOutsideTheWhiteList) {
  const StatusCase c = GetParam();
  const std::string object = ObjectBytes(5000);
  store_.Put("s", object);
  WritePartial("s", object.substr(0, 100));
  obs_.Queue("GET", kMessageRoute, HttpReply::Status(c.first, "error page"));
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("s", results)));
  ASSERT_TRUE(WaitForResults(results, 1));
  const DownloadResult& r = results->results[0];
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(obs_.RequestCount(), c.requests);
  if (c.code == 0) {
    EXPECT_EQ(ReadFile(r.path), object);
  } else {
    // A failure reports an empty path.
    EXPECT_EQ(r.path, "");
    // The error page did not reach the partial file, which stays.
    EXPECT_EQ(ReadFile(TempPathOf("s")), object.substr(0, 100));
  }
  // A 416 makes the downloader empty the partial file, so the retry asks for the whole object. A
  // retried 503 keeps the partial and asks again from byte 100.
  if (c.first == 416) {
    // Restarted from an empty file, without Range.
    EXPECT_FALSE(obs_.Request(1).HasHeader("Range"));
  } else if (c.requests == 2) {
    EXPECT_EQ(obs_.Request(1).Header("Range"), "bytes=100-");
  }
}

// Only 416 and 503 are retried, each with one second request. 404, 401, 403 and 500 are final
// after one request: 401 and 403 with result code 111, 404 and 500 with 109.
INSTANTIATE_TEST_SUITE_P(
    Statuses, DownloadStatusTest,
    ::testing::Values(StatusCase{"Retried416", 416, 200, 0, 2}, StatusCase{"Retried503", 503, 200, 0, 2},
                      StatusCase{"NotFound", 404, 404, 109, 1}, StatusCase{"Unauthorized", 401, 401, 111, 1},
                      StatusCase{"Forbidden", 403, 403, 111, 1}, StatusCase{"ServerError", 500, 500, 109, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, ASecondFailureIsFinal) {
  store_.Put("f", ObjectBytes(100));
  // Both queued 503s are consumed, so the retry meets a 503 as well.
  obs_.Queue("GET", kMessageRoute, HttpReply::Status(503));
  obs_.Queue("GET", kMessageRoute, HttpReply::Status(503));
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("f", results, progress)));
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(results->results[0].status, 503);
  EXPECT_EQ(results->results[0].code, 109);
  // One retry and no more. No 100 percent is reported on failure.
  EXPECT_EQ(obs_.RequestCount(), 2u);
  const std::vector<int> percents = progress->Percents();
  EXPECT_EQ(std::find(percents.begin(), percents.end(), 100), percents.end());
}

// ---- An object that changes between two attempts

struct TwoVersionCase {
  const char* name;
  // With this false the store answers any Range with 206, even when If-Range names another
  // version.
  bool honourIfRange;  // the store honours If-Range (else serves any range)
};

// Prints the case by name in gtest's failure messages.
void PrintTo(const TwoVersionCase& c, std::ostream* out) { *out << c.name; }

class TwoVersionTest : public DownloaderTest, public ::testing::WithParamInterface<TwoVersionCase> {};

// Version 1 is cut half way; before the resume the object becomes version 2
// of the same size. The file that reaches the cache is version 2 whole,
// never version 1's head joined to version 2's tail.
TEST_P(TwoVersionTest, AResumeNeverJoinsTwoVersions) {
  const TwoVersionCase c = GetParam();
  const std::string v1 = ObjectBytes(600000, 1), v2 = ObjectBytes(600000, 2);
  // Version 1 is tagged with a strong ETag, the second field left at 0.
  store_.Put("v", v1, {"\"v1\"", 0});
  testing_peers::DownloadOptions options;
  options.honour_if_range = c.honourIfRange;
  store_.ServeDownloads(obs_, kMessageRoute, options);
  // The first answer breaks after 300000 of 600000 bytes. Right after it the store holds version 2
  // under another tag, so the resume for bytes=300000- meets the new version.
  store_.DropNextAnswerAfter(300000);
  store_.ReplaceAfterNextAnswer("v", v2, {"\"v2\"", 0});
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("v", results)));
  ASSERT_TRUE(WaitForResults(results, 1));

  // At least two requests, because the store that ignores If-Range sends version 2's tail as a
  // 206. That answer has to be thrown away and the whole object fetched again.
  ASSERT_GE(obs_.RequestCount(), 2u);
  EXPECT_EQ(obs_.Request(1).Header("Range"), "bytes=300000-");
  const DownloadResult& r = results->results[0];
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(r.path), v2));
  // No bytes of version 1 were kept, so nothing counts as already received.
  EXPECT_EQ(r.data.count("ReceivedAlready"), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoVersionTest,
                         ::testing::Values(TwoVersionCase{"HonouringIfRange", true},
                                           TwoVersionCase{"IgnoringIfRange", false}),
                         [](const ::testing::TestParamInfo<TwoVersionCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- What a partial file holds, and what the resume's answer says

constexpr std::size_t kResumeSize = 200000;
// The first attempt in the table breaks after half of the 200000 bytes.
constexpr std::size_t kResumeCut = 100000;

// The versions of the object that the store gives, and what the download
// keeps of the first.
struct StoredCase {
  const char* name;
  // An ObjectVersion is an ETag and a Last-Modified time; 0 means no Last-Modified header.
  testing_peers::ObjectVersion v1;
  testing_peers::ObjectVersion v2;
  // Last-Modified of both versions lies after the answers' Date.
  bool future;
  // The If-Range of a resume; empty: nothing usable is kept, the partial
  // file is never resumed.
  std::string ifRange;
};

// How the store answers the resume of the second pipeline. In k200, k206Other and k416 the store
// holds version 2 by then.
enum class ResumeAnswer {
  k200,       // the store ignores Range; the object is version 2
  k206Same,   // the object is still version 1, and the store honours If-Range
  k206Other,  // the object is version 2, and the store ignores If-Range
  k206None,   // version 1, If-Range ignored, 206 answers without a version
  k416,       // 416 first; the object is version 2
};

// Answer part of the generated test names, for example StrongETag_Answer206SameVersion.
const char* AnswerName(ResumeAnswer a) {
  switch (a) {
    case ResumeAnswer::k200: return "Answer200";
    case ResumeAnswer::k206Same: return "Answer206SameVersion";
    case ResumeAnswer::k206Other: return "Answer206OtherVersion";
    case ResumeAnswer::k206None: return "Answer206NoVersion";
    case ResumeAnswer::k416: return "Answer416";
  }
  return "";
}

constexpr std::time_t kDay1 = 1600000000;
// One day after kDay1 (86400 seconds), so the two versions' Last-Modified values differ.
constexpr std::time_t kDay2 = 1600086400;

// Rows where ifRange is empty are the ones expected to store no validator: no validator at all, a
// weak ETag on its own, and a Last-Modified later than the answer. A strong ETag is kept as it is.
// Where a date is present, the listed If-Range is a date, including next to a weak ETag.
const StoredCase kStoredCases[] = {
    {"NoValidator", {"", 0}, {"", 0}, false, ""},
    {"StrongETag", {"\"v1\"", 0}, {"\"v2\"", 0}, false, "\"v1\""},
    {"WeakETag", {"W/\"v1\"", 0}, {"W/\"v2\"", 0}, false, ""},
    {"Date", {"", kDay1}, {"", kDay2}, false, "Sun, 13 Sep 2020 12:26:40 GMT"},
    {"WeakETagAndDate", {"W/\"v1\"", kDay1}, {"W/\"v2\"", kDay2}, false, "Sun, 13 Sep 2020 12:26:40 GMT"},
    {"DateAfterTheAnswer", {"", 0}, {"", 0}, true, ""},
};

void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.name; }

// Every stored case runs against every resume answer, 6 times 5 cases.
class ResumeTableTest : public DownloaderTest,
                        public ::testing::WithParamInterface<std::tuple<StoredCase, ResumeAnswer>> {};

// A first attempt receives version 1 and is cut half way (its item's last
// attempt); then a new pipeline, as after a restart of the process, finds the
// partial file and asks for the object again. The file that reaches the
// cache is one version whole: version 1 appended to only when a usable
// validator was kept and the answer is a 206 that carries it, otherwise the
// version the store holds, from an empty file.
TEST_P(ResumeTableTest, AppendsOnlyToTheVersionItHolds) {
  const StoredCase c = std::get<0>(GetParam());
  const ResumeAnswer answer = std::get<1>(GetParam());
  const std::string v1 = ObjectBytes(kResumeSize, 1), v2 = ObjectBytes(kResumeSize, 2);
  testing_peers::ObjectVersion version1 = c.v1, version2 = c.v2;
  // An hour and two hours ahead of now, which lies after the Date of every answer.
  if (c.future) {
    version1.last_modified = std::time(nullptr) + 3600;
    version2.last_modified = std::time(nullptr) + 7200;
  }
  const bool usable = !c.ifRange.empty();
  store_.Put("r", v1, version1);
  // The first answer breaks after kResumeCut bytes.
  store_.DropNextAnswerAfter(kResumeCut);
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  FileDownloadItem* first = MessageItem("r", results);
  // With no retry the first result is the failure, and the partial file holds exactly the first
  // 100000 bytes.
  first->retryCount = 1;  // the cut attempt is the item's last
  ASSERT_TRUE(downloader_->downloadAsync(first));
  ASSERT_TRUE(WaitForResults(results, 1));
  ASSERT_EQ(results->results[0].status, 502);
  const std::string partial = TempPathOf("r"), side = kavo::buildValidatorPath(partial);
  ASSERT_TRUE(SameBytes(ReadFile(partial), v1.substr(0, kResumeCut)));
  // The validator taken from version 1's first answer. It exists on disk only when the case calls
  // it usable.
  EXPECT_EQ(kavo::readStoredValidator(side), c.ifRange);
  EXPECT_EQ(fs::exists(side), usable);
  // A new downloader below starts with none of the first one's state, only the files on disk.
  downloader_.reset();

  testing_peers::DownloadOptions options;
  switch (answer) {
    case ResumeAnswer::k200:
      // The store sends the whole object with 200 whatever the Range.
      options.honour_range = false;
      break;
    case ResumeAnswer::k206Same:
      // Default options: a matching If-Range yields a 206 of the tail.
      break;
    case ResumeAnswer::k206None:
      // The store sends version 1's tail as a 206 that names no version, so the partial cannot be
      // matched to it.
      options.version_on_partial = false;
      options.honour_if_range = false;
      break;
    case ResumeAnswer::k206Other:
      // The store sends version 2's tail as a 206 carrying version 2's tag.
      options.honour_if_range = false;
      break;
    case ResumeAnswer::k416:
      // A one-off 416 naming the full size. The honest store answers the next request.
      obs_.Queue("GET", kMessageRoute,
                 HttpReply::Status(416).Header("Content-Range", "bytes */" + std::to_string(kResumeSize)));
      break;
  }
  const bool changed =
      answer == ResumeAnswer::k200 || answer == ResumeAnswer::k206Other || answer == ResumeAnswer::k416;
  // The new version is put in place before the second pipeline asks.
  if (changed) store_.Put("r", v2, version2);
  store_.ServeDownloads(obs_, kMessageRoute, options);
  MakeDownloader();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("r", results)));
  ASSERT_TRUE(WaitForResults(results, 2));

  const bool appended = usable && answer == ResumeAnswer::k206Same;
  std::size_t requests = 1;
  // A Range goes out only with a usable validator. Without one the request is a plain GET answered
  // whole, even for k206Other and k206None. A 416 always costs a second request. Example:
  // StrongETag with k206Other has 1 + 2 = 3 requests in all.
  if (answer == ResumeAnswer::k416 || (usable && (answer == ResumeAnswer::k206Other ||
                                                  answer == ResumeAnswer::k206None))) {
    requests = 2;  // a first answer that cannot be used, then the whole object
  }
  const DownloadResult& r = results->results[1];
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(r.path), changed ? v2 : v1));
  EXPECT_EQ(r.data.count("ReceivedAlready"), appended ? 1u : 0u);
  if (appended) EXPECT_EQ(r.data.GetAt("ReceivedAlready").int64Val(), static_cast<long long>(kResumeCut));
  // One request from the cut first attempt, plus those of the second pipeline.
  ASSERT_EQ(obs_.RequestCount(), 2 + requests - 1);
  // Request 1 is the second pipeline's first request.
  const RecordedRequest resume = obs_.Request(1);
  EXPECT_EQ(resume.Header("Range"), usable ? "bytes=" + std::to_string(kResumeCut) + "-" : std::string());
  // Empty when nothing usable was kept. The next line checks the header is then left out entirely,
  // not sent empty.
  EXPECT_EQ(resume.Header("If-Range"), c.ifRange);
  EXPECT_EQ(resume.HasHeader("If-Range"), usable);
  if (requests == 2) {
    // The restart after an unusable answer asks for the whole object.
    EXPECT_FALSE(obs_.Request(2).HasHeader("Range"));
    EXPECT_FALSE(obs_.Request(2).HasHeader("If-Range"));
  }
  // A completed download leaves neither the partial file nor its validator.
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(side));
}

INSTANTIATE_TEST_SUITE_P(
    StoredTimesAnswer, ResumeTableTest,
    ::testing::Combine(::testing::ValuesIn(kStoredCases),
                       ::testing::Values(ResumeAnswer::k200, ResumeAnswer::k206Same, ResumeAnswer::k206Other,
                                         ResumeAnswer::k206None, ResumeAnswer::k416)),
    [](const ::testing::TestParamInfo<std::tuple<StoredCase, ResumeAnswer>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + AnswerName(std::get<1>(info.param));
    });

// How a resumed transfer ends; the worker's next request carries neither
// Range nor If-Range.
enum class ResumeEnd { kSuccess, kFailure, kCancel };

// The three ways a resumed transfer on a worker can end. After each, the same worker's next
// request must be plain.
class IfRangeLifetimeTest : public DownloaderTest, public ::testing::WithParamInterface<ResumeEnd> {};

TEST_P(IfRangeLifetimeTest, IfRangeGoesWhereRangeGoes) {
  const ResumeEnd end = GetParam();
  const std::string a = ObjectBytes(20000, 1), b = ObjectBytes(20000, 2);
  store_.Put("a", a);
  store_.Put("b", b);
  // Object a is resumed from 5000 bytes with its validator.
  WritePartial("a", a.substr(0, 5000));
  if (end == ResumeEnd::kFailure) obs_.Queue("GET", kMessageRoute, HttpReply::NotFound());
  if (end == ResumeEnd::kCancel) {
    // The resume's answer is held, so a cancel arrives mid-transfer.
    obs_.Queue("GET", kMessageRoute, [this](const RecordedRequest& r) { return store_.AnswerDownload(r).Held(); });
  }
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  // Both go to the message pool's first worker: it is idle each time.
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("a", results)));
  if (end == ResumeEnd::kCancel) {
    ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
    downloader_->cancel("a");
  } else {
    ASSERT_TRUE(WaitForResults(results, 1));
    // On the failure path the 404 gives code 109.
    EXPECT_EQ(results->results[0].code, end == ResumeEnd::kSuccess ? 0 : 109);
  }
  EXPECT_EQ(obs_.Request(0).Header("Range"), "bytes=5000-");
  EXPECT_EQ(obs_.Request(0).Header("If-Range"), store_.Version("a").etag);

  // Object b has no partial file. Any Range or If-Range on its request would have come from a's
  // transfer.
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("b", results)));
  ASSERT_TRUE(RunUntil([&] { return !results->results.empty() && results->results.back().oid == "b"; }));
  EXPECT_EQ(results->results.back().code, 0);
  const RecordedRequest next = obs_.Request(obs_.RequestCount() - 1);
  EXPECT_EQ(next.query, "ver=1.0&oid=b");
  EXPECT_FALSE(next.HasHeader("Range"));
  EXPECT_FALSE(next.HasHeader("If-Range"));
  // Success and failure keep the worker's connection for b. After a cancel the connection is not
  // compared.
  if (end != ResumeEnd::kCancel) EXPECT_EQ(next.connection, obs_.Request(0).connection);
}

INSTANTIATE_TEST_SUITE_P(Ends, IfRangeLifetimeTest,
                         ::testing::Values(ResumeEnd::kSuccess, ResumeEnd::kFailure, ResumeEnd::kCancel),
                         [](const ::testing::TestParamInfo<ResumeEnd>& info) {
                           return std::string(info.param == ResumeEnd::kSuccess   ? "Success"
                                              : info.param == ResumeEnd::kFailure ? "Failure"
                                                                                  : "Cancel");
                         });

TEST_F(DownloaderTest, A416RestartDeletesTheValidatorWithThePartialFile) {
  const std::string object = ObjectBytes(8000);
  store_.Put("q", object);
  WritePartial("q", object.substr(0, 3000));
  const std::string side = kavo::buildValidatorPath(TempPathOf("q"));
  ASSERT_TRUE(fs::exists(side));
  // The 416 names 8000 bytes as the full size.
  obs_.Queue("GET", kMessageRoute, HttpReply::Status(416).Header("Content-Range", "bytes */8000"));
  // The restart's answer is held, so the files can be inspected between the 416 and the new body.
  obs_.Queue("GET", kMessageRoute, [this](const RecordedRequest& r) { return store_.AnswerDownload(r).Held(); });
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("q", results)));
  // The restart follows the 416's completion on the main thread.
  ASSERT_TRUE(RunUntil([&] { return obs_.HeldCount() >= 1; }));
  // The restart's request is out, its answer not yet in: the partial file
  // starts empty, and no validator is left to name its bytes.
  EXPECT_EQ(Brantel::file_size(TempPathOf("q").c_str()), 0);
  EXPECT_FALSE(fs::exists(side));
  EXPECT_FALSE(obs_.Request(1).HasHeader("If-Range"));
  // Released, the restart brings the whole object.
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(results->results[0].code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(results->results[0].path), object));
  EXPECT_FALSE(fs::exists(side));
}

TEST_F(DownloaderTest, DeletingAPartialFileDeletesItsValidator) {
  // Exposes the protected __clearItem so it can be called without a transfer.
  struct Probe : kavo::CFileDownloader {
    using kavo::CFileDownloader::__clearItem;
  };
  store_.Put("z", ObjectBytes(100));
  WritePartial("z", "partial");
  const std::string partial = TempPathOf("z"), side = kavo::buildValidatorPath(partial);
  ASSERT_TRUE(fs::exists(side));
  Probe probe;
  auto* kept = new FileDownloadItem;
  kept->localPath = partial;
  // With false the partial file and its validator both stay.
  probe.__clearItem(kept, false);
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(side));
  auto* deleted = new FileDownloadItem;
  deleted->localPath = partial;
  // With true the partial file is deleted and its validator with it.
  probe.__clearItem(deleted, true);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(side));
}

// ---- A store whose answers do not bring the whole object

constexpr std::size_t kHostileSize = 600000;
// The version that the store and every answer of these cases name.
constexpr char kHostileTag[] = "\"h1\"";

// A 206 with bytes [start, end] of the object and the Content-Range the
// store claims for them.
HttpReply Part206(const std::string& object, std::size_t start, std::size_t end, const std::string& range) {
  // end is inclusive: Part206(o, 0, 99, ...) carries 100 bytes.
  return HttpReply::Status(206, object.substr(start, end - start + 1)).Header("Content-Range", range);
}
// Content-Range taken from the same start and end as the body, with the given total.
HttpReply Part206(const std::string& object, std::size_t start, std::size_t end, std::size_t total) {
  return Part206(object, start, end,
                 "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total));
}
// A 206 without Content-Length, its body ended by closing the connection.
HttpReply ToClose206(const std::string& object, std::size_t from, std::size_t to, const std::string& range) {
  // to is exclusive here: ToClose206(o, 1000, 3000, ...) sends 2000 bytes, whatever the
  // Content-Range claims.
  return HttpReply::Status(206, object.substr(from, to - from))
      .Header("Content-Range", range)
      .RawFraming()
      .ThenClose();
}

// One hostile store. The scripted replies are answered first, and how the download ends is checked
// against the row.
struct HostileCase {
  const char* name;
  std::size_t partial;  // bytes of the object in the partial file before the request
  // The store's first answers, in order; the honest store answers after them.
  std::vector<HttpReply (*)(const std::string& object)> replies;
  int status;
  int code;
  std::size_t requests;
  const char* retryRange;  // the second request's Range; "" for none
  // After a failure: the bytes of the object left in the partial file.
  std::size_t partialAfter;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileStoreTest : public DownloaderTest, public ::testing::WithParamInterface<HostileCase> {};

// Every answer ends as the whole object in the cache or as a failure with no
// cache file and a partial file that holds only the object's own first
// bytes, from which the next request (answered honestly) completes it.
TEST_P(HostileStoreTest, EndsWithTheWholeObjectOrAFailure) {
  const HostileCase c = GetParam();
  const std::string object = ObjectBytes(kHostileSize);
  store_.Put("h", object, {kHostileTag, 0});
  // With partial at 0 no partial file or validator is written, so the first request carries no
  // Range.
  if (c.partial > 0) WritePartial("h", object.substr(0, c.partial));
  // Each answer names the version held: what is tested is where its bytes go.
  for (auto reply : c.replies) obs_.Queue("GET", kMessageRoute, reply(object).Header("ETag", kHostileTag));
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("h", results, progress)));
  ASSERT_TRUE(WaitForResults(results, 1));

  const DownloadResult& r = results->results[0];
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.code, c.code);
  ASSERT_EQ(obs_.RequestCount(), c.requests);
  // The second request is the retry inside the same download.
  if (c.requests > 1) EXPECT_EQ(obs_.Request(1).Header("Range"), c.retryRange);
  const std::vector<int> percents = progress->Percents();
  if (c.code == 0) {
    EXPECT_EQ(r.path, CachePathOf("h"));
    EXPECT_TRUE(SameBytes(ReadFile(CachePathOf("h")), object));
    EXPECT_EQ(percents.back(), 100);
    // On success the validator is gone along with the partial file.
    EXPECT_FALSE(fs::exists(kavo::buildValidatorPath(TempPathOf("h"))));
    return;
  }
  EXPECT_EQ(r.path, "");
  EXPECT_FALSE(fs::exists(CachePathOf("h")));
  EXPECT_EQ(std::find(percents.begin(), percents.end(), 100), percents.end());
  // Only the object's own leading bytes may remain, partialAfter of them.
  EXPECT_TRUE(SameBytes(ReadFile(TempPathOf("h")), object.substr(0, c.partialAfter)));
  // Bytes are left with the validator of their version, and only then.
  EXPECT_EQ(kavo::readStoredValidator(kavo::buildValidatorPath(TempPathOf("h"))),
            c.partialAfter ? kHostileTag : "");

  // The honest store answers this request, so it must complete from what the failure left.
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("h", results)));
  ASSERT_TRUE(WaitForResults(results, 2));
  // c.requests is the index of this new request. It resumes from partialAfter, or starts without
  // Range when nothing was kept.
  EXPECT_EQ(obs_.Request(c.requests).Header("Range"),
            c.partialAfter ? "bytes=" + std::to_string(c.partialAfter) + "-" : std::string());
  EXPECT_EQ(results->results[1].code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(CachePathOf("h")), object));
}

// A short 206 leads to a retry from its end. A second short 206 is a final 502 with the bytes
// gathered so far kept, for example 300000 + 10 + 10 = 300020. Ranges that cannot be placed
// restart from 0 without Range. A misplaced range answered twice is a final 416 with nothing kept.
INSTANTIATE_TEST_SUITE_P(
    Answers, HostileStoreTest,
    ::testing::Values(
        // A range that ends before the object does: the rest is asked for.
        HostileCase{"FreshShort206", 0, {[](const std::string& o) { return Part206(o, 0, 99, kHostileSize); }},
                    200, 0, 2, "bytes=100-", 0},
        HostileCase{"FreshShort206Twice",
                    0,
                    {[](const std::string& o) { return Part206(o, 0, 99, kHostileSize); },
                     [](const std::string& o) { return Part206(o, 100, 199, kHostileSize); }},
                    502, 109, 2, "bytes=100-", 200},
        HostileCase{"ResumedShort206",
                    300000,
                    {[](const std::string& o) { return Part206(o, 300000, 300009, kHostileSize); }},
                    200, 0, 2, "bytes=300010-", 0},
        HostileCase{"ResumedShort206Twice",
                    300000,
                    {[](const std::string& o) { return Part206(o, 300000, 300009, kHostileSize); },
                     [](const std::string& o) { return Part206(o, 300010, 300019, kHostileSize); }},
                    502, 109, 2, "bytes=300010-", 300020},
        // Fewer or more bytes than the range, the body ended by a close.
        HostileCase{"BodyShorterThanItsRange",
                    1000,
                    {[](const std::string& o) {
                      // The range claims the rest of the object, but the body ends after 2000
                      // bytes at the close. The retry asks from byte 3000.
                      return ToClose206(o, 1000, 3000, "bytes 1000-599999/600000");
                    }},
                    200, 0, 2, "bytes=3000-", 0},
        HostileCase{"BodyLongerThanItsRange",
                    1000,
                    {[](const std::string& o) { return ToClose206(o, 1000, 3000, "bytes 1000-1999/600000"); }},
                    200, 0, 2, "bytes=1000-", 0},
        HostileCase{"LengthOtherThanItsRange",
                    1000,
                    {[](const std::string& o) {
                      // Content-Length 10 contradicts the claimed range of 599000 bytes. The
                      // partial is given up and the retry carries no Range.
                      return Part206(o, 1000, 1009, "bytes 1000-599999/600000").Header("Content-Length", "10");
                    }},
                    200, 0, 2, "", 0},
        // A range that cannot be placed: the transfer starts again from 0.
        HostileCase{"NoContentRange",
                    1000,
                    {[](const std::string& o) { return HttpReply::Status(206, o.substr(1000)); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangeWithoutTotal",
                    1000,
                    {[](const std::string& o) { return Part206(o, 1000, 599999, "bytes 1000-599999"); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangeWithUnknownTotal",
                    1000,
                    {[](const std::string& o) { return Part206(o, 1000, 599999, "bytes 1000-599999/*"); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangeEndingBeforeItStarts",
                    1000,
                    {[](const std::string& o) { return Part206(o, 1000, 1999, "bytes 1000-999/600000"); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangePastItsTotal",
                    1000,
                    {[](const std::string& o) { return Part206(o, 1000, 599999, "bytes 1000-599999/599999"); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangeInAnotherUnit",
                    1000,
                    {[](const std::string& o) { return Part206(o, 1000, 599999, "items 1000-599999/600000"); }},
                    200, 0, 2, "", 0},
        HostileCase{"RangeElsewhereTwice",
                    1000,
                    {[](const std::string& o) { return Part206(o, 500, 599999, kHostileSize); },
                     [](const std::string& o) { return Part206(o, 500, 599999, kHostileSize); }},
                    416, 109, 2, "", 0},
        // The object changed between two answers: nothing of the first stays.
        HostileCase{"TotalChanged",
                    0,
                    {[](const std::string& o) { return HttpReply::Ok(o).DropAfter(300000); },
                     [](const std::string& o) {
                       // The first 200 breaks after 300000 bytes. The resume's 206 is cut from a
                       // 700000-byte object and claims a total of 700000 instead of 600000. The
                       // download fails with 416 and nothing is kept, so the next request starts
                       // from 0.
                       return Part206(o + o.substr(0, 100000), 300000, 699999, 700000);
                     }},
                    416, 109, 2, "bytes=300000-", 0},
        // A status that the HTTP client calls a success, with no object.
        HostileCase{"Created201Twice",
                    0,
                    {[](const std::string& o) { return HttpReply::Status(201, o); },
                     [](const std::string& o) { return HttpReply::Status(201, o); }},
                    201, 109, 2, "", 0},
        // A 200 cut short: resumed once, then the failure is final.
        HostileCase{"Cut200",
                    0,
                    {[](const std::string& o) { return HttpReply::Ok(o).DropAfter(300000); }},
                    200, 0, 2, "bytes=300000-", 0},
        HostileCase{"Cut200Twice",
                    0,
                    {[](const std::string& o) { return HttpReply::Ok(o).DropAfter(300000); },
                     [](const std::string& o) { return Part206(o, 300000, 599999, kHostileSize).DropAfter(100000); }},
                    502, 109, 2, "bytes=300000-", 400000}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, AServerIgnoringRangeDoesNotCorruptTheFile) {
  const std::string object = ObjectBytes(4000);
  store_.Put("r", object);
  WritePartial("r", object.substr(0, 1000));
  testing_peers::DownloadOptions whole;
  // The store sends the whole object with 200 despite the Range below.
  whole.honour_range = false;
  store_.ServeDownloads(obs_, kMessageRoute, whole);
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("r", results)));
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(obs_.Request(0).Header("Range"), "bytes=1000-");
  EXPECT_EQ(results->results[0].code, 0);
  // The 200 body replaced the 1000 partial bytes instead of being appended to them.
  EXPECT_EQ(ReadFile(results->results[0].path), object);
  EXPECT_EQ(results->results[0].data.count("ReceivedAlready"), 0);
}

// The tag is right but the start is wrong. The part is discarded, and the second request asks for
// the whole object.
TEST_F(DownloaderTest, APartOtherThanTheOneAskedForIsDiscardedAndTheTransferRestarted) {
  const std::string object = ObjectBytes(3000);
  store_.Put("w", object);
  WritePartial("w", object.substr(0, 1000));
  // A 206 that starts at 500 instead of 1000.
  obs_.Queue("GET", kMessageRoute,
             HttpReply::Status(206, object.substr(500))
                 .Header("Content-Range", "bytes 500-2999/3000")
                 .Header("ETag", store_.Version("w").etag));
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("w", results)));
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(obs_.RequestCount(), 2u);
  EXPECT_FALSE(obs_.Request(1).HasHeader("Range"));
  EXPECT_EQ(results->results[0].code, 0);
  EXPECT_EQ(ReadFile(results->results[0].path), object);
}

TEST_F(DownloaderTest, AMidBodyDropLeavesAPartialThatTheRetryAndTheNextRequestResume) {
  const std::string object = ObjectBytes(50000);
  store_.Put("d", object);
  // The first answer drops after 20000 bytes, the retry's after 10000 more.
  for (std::size_t drop : {20000u, 10000u}) {
    // Each queued answer is the store's own answer to that request, cut after drop bytes.
    obs_.Queue("GET", kMessageRoute, [this, drop](const RecordedRequest& r) {
      return store_.AnswerDownload(r).DropAfter(drop);
    });
  }
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("d", results, progress)));
  ASSERT_TRUE(WaitForResults(results, 1));
  // The retry broke as well, so the failure is final.
  EXPECT_EQ(results->results[0].status, 502);  // a body cut short
  EXPECT_EQ(results->results[0].code, 109);
  EXPECT_EQ(results->results[0].path, "");
  ASSERT_EQ(obs_.RequestCount(), 2u);
  EXPECT_EQ(obs_.Request(1).Header("Range"), "bytes=20000-");
  const std::vector<int> percents = progress->Percents();
  EXPECT_EQ(std::find(percents.begin(), percents.end(), 100), percents.end());
  // 20000 from the first answer plus 10000 from the retry, all kept in order.
  EXPECT_EQ(ReadFile(TempPathOf("d")), object.substr(0, 30000));

  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("d", results)));
  ASSERT_TRUE(WaitForResults(results, 2));
  EXPECT_EQ(obs_.Request(2).Header("Range"), "bytes=30000-");
  EXPECT_EQ(results->results[1].code, 0);
  EXPECT_EQ(ReadFile(results->results[1].path), object);
  // The partial file's 30000 bytes count as already received.
  EXPECT_EQ(results->results[1].data.GetAt("ReceivedAlready").int64Val(), 30000);
}

TEST_F(DownloaderTest, ARequestForARunningTransferJoinsIt) {
  const std::string object = ObjectBytes(100000);
  store_.Put("j", object);
  // The transfer is held after 30000 bytes, so it is still running when the second request
  // arrives.
  obs_.Queue("GET", kMessageRoute, [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(30000);
  });
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto firstProgress = std::make_shared<ProgressRecorder>();
  auto secondProgress = std::make_shared<ProgressRecorder>();
  FileDownloadItem* first = MessageItem("j", results, firstProgress);
  first->messageId = "msg-1";
  ASSERT_TRUE(downloader_->downloadAsync(first));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  // Same URL, given by the caller, under another key.
  FileDownloadItem* second = MessageItem("j-copy", results, secondProgress);
  // The caller's url resolves to the same URL the first item built from its oid. That URL, not the
  // key, is what joins the two.
  second->url = kavo::buildUrl(std::string("talk/m/download.zuv?ver=1.0&oid=j"));
  second->messageId = "msg-2";
  ASSERT_TRUE(downloader_->downloadAsync(second));
  EXPECT_TRUE(downloader_->isRegistered(second->url));
  // The joined item is counted in its own message's sessions.
  EXPECT_EQ(downloader_->getFileSessionCount("msg-2"), 1u);
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForResults(results, 2));

  // One request served both items.
  EXPECT_EQ(obs_.RequestCount(), 1u);
  ASSERT_EQ(results->results.size(), 2u);
  EXPECT_EQ(results->results[0].oid, "j");
  EXPECT_EQ(results->results[1].oid, "j-copy");
  for (const DownloadResult& r : results->results) {
    EXPECT_EQ(r.code, 0);
    // Both results point at the first item's cache file.
    EXPECT_EQ(r.path, CachePathOf("j"));
  }
  EXPECT_EQ(ReadFile(CachePathOf("j")), object);
  EXPECT_EQ(firstProgress->Percents().back(), 100);
  EXPECT_EQ(secondProgress->Percents().back(), 100);
  // Every delivered transfer leaves its message's sessions.
  EXPECT_EQ(downloader_->getFileSessionCount("msg-1"), 0u);
  EXPECT_EQ(downloader_->getFileSessionCount("msg-2"), 0u);
}

TEST_F(DownloaderTest, CancellingTheFirstOfAJoinedTransferLeavesItToTheOthers) {
  const std::string object = ObjectBytes(60000);
  store_.Put("c", object);
  obs_.Queue("GET", kMessageRoute, [this](const RecordedRequest& r) {
    return store_.AnswerDownload(r).HoldAfter(10000);
  });
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("c", results)));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  FileDownloadItem* joiner = MessageItem("c-join", results);
  joiner->url = kavo::buildUrl(std::string("talk/m/download.zuv?ver=1.0&oid=c"));
  ASSERT_TRUE(downloader_->downloadAsync(joiner));
  // Cancels by the first item's oid while its transfer is held.
  downloader_->cancel("c");
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForResults(results, 1));
  ASSERT_EQ(results->results.size(), 1u);
  // Only the joiner is delivered. The cancelled first item gets no result.
  EXPECT_EQ(results->results[0].oid, "c-join");
  EXPECT_EQ(results->results[0].code, 0);
  EXPECT_EQ(ReadFile(results->results[0].path), object);
  EXPECT_EQ(obs_.RequestCount(), 1u);
}

TEST_F(DownloaderTest, AStaleCompletionAfterACancelDoesNotReachTheNextItem) {
  // Profile pool (two workers): a and c go to the first worker, b to the
  // second, whose answer is held to keep it busy.
  const std::string a = ObjectBytes(3000, 1), b = ObjectBytes(3000, 2), c = ObjectBytes(3000, 3);
  store_.Put("a", a);
  store_.Put("b", b);
  store_.Put("c", c);
  // Only b's answer is held, keeping the second worker busy. The options make the store read the
  // key after the /os/p/ prefix.
  obs_.Route("GET", "/os/p/b", [this](const RecordedRequest& r) { return store_.AnswerDownload(r,
      [] { testing_peers::DownloadOptions o; o.key_prefix = "/os/p/"; return o; }()).Held(); });
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  FileDownloadItem* itemA = ProfileItem("a", results);
  ASSERT_TRUE(downloader_->downloadAsync(itemA));
  // downloadAsync has filled in the partial file path on the item by now.
  const std::string tempA = itemA->localPath;
  ASSERT_TRUE(downloader_->downloadAsync(ProfileItem("b", results)));
  ASSERT_TRUE(downloader_->downloadAsync(ProfileItem("c", results)));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));

  // a's whole body is in its partial file once the completion has closed it:
  // the completion is posted, not delivered (the main loop does not run).
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Polls for up to kWait, every 2 ms, without running the main loop.
  while (Brantel::file_size(tempA.c_str()) != 3000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(Brantel::file_size(tempA.c_str()), 3000);
  // Cancelled after a's completion is posted but before it is delivered.
  downloader_->cancel("a");

  ASSERT_TRUE(RunUntil([&] { return !results->results.empty(); }));
  ASSERT_EQ(results->results.size(), 1u);
  // The first delivery is c's own result. a's posted completion neither reaches c nor yields a
  // result for a.
  EXPECT_EQ(results->results[0].oid, "c");
  EXPECT_EQ(results->results[0].code, 0);
  EXPECT_EQ(ReadFile(results->results[0].path), c);
  // Releasing b's held answer brings the second result.
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForResults(results, 2));
  EXPECT_EQ(results->results[1].oid, "b");
}

TEST_F(DownloaderTest, WorkersArePickedByPoolAndLoad) {
  struct Probe : kavo::CFileDownloader {
    using kavo::CFileDownloader::__getQueueWorker;
  };
  Probe probe;
  // The pick depends only on svcId and obsPath, with a stack item that is never queued.
  auto pick = [&](kavo::SvcId::type id, const std::string& obsPath) {
    FileDownloadItem item;
    item.svcId = id;
    item.obsPath = obsPath;
    return probe.__getQueueWorker(&item);
  };
  const auto* message = pick(kavo::SvcId::MESSAGE, "");
  const auto* gcdn = pick(kavo::SvcId::GROUP, "G/Photo/1");
  const auto* profileByToken = pick(kavo::SvcId::PROFILE, "OS/P/abc");
  const auto* profileEmpty = pick(kavo::SvcId::GROUP, "");
  const auto* fallback = pick(kavo::SvcId::H, "");
  // GROUP with no path shares the worker of a PROFILE path written in upper case.
  EXPECT_EQ(profileByToken, profileEmpty);  // letter case of the token ignored
  // A cdn/ path sends a PROFILE item to the worker of a G/ group path.
  EXPECT_EQ(pick(kavo::SvcId::PROFILE, "cdn/x"), gcdn);
  // T with os/p/ is given the same worker as H with no path.
  EXPECT_EQ(pick(kavo::SvcId::T, "os/p/x"), fallback);
  EXPECT_EQ(pick(kavo::SvcId::MESSAGE, "cdn/x"), message);
  // Message, group path, profile and fallback are four different workers.
  std::vector<const void*> distinct{message, gcdn, profileByToken, fallback};
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // A null item yields no worker.
  EXPECT_EQ(probe.__getQueueWorker(nullptr), nullptr);
}

TEST_F(DownloaderTest, ThreeProfileRequestsSpreadOverTheTwoWorkersTiesToTheFirst) {
  for (const char* key : {"p1", "p2", "p3"}) store_.Put(key, ObjectBytes(1000));
  // Every profile answer is held, so both workers stay busy until released.
  obs_.Route("GET", "/os/p/*", [this](const RecordedRequest& r) {
    testing_peers::DownloadOptions o;
    o.key_prefix = "/os/p/";
    return store_.AnswerDownload(r, o).Held();
  });
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  for (const char* key : {"p1", "p2", "p3"}) ASSERT_TRUE(downloader_->downloadAsync(ProfileItem(key, results)));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  // Two requests on two connections; the third waits for a worker.
  EXPECT_EQ(obs_.RequestCount(), 2u);  // p3 waits behind p1
  EXPECT_NE(obs_.Request(0).connection, obs_.Request(1).connection);
  // The two requests may arrive in either order.
  const std::size_t first = obs_.Request(0).path == "/os/p/p1" ? 0 : 1;
  ASSERT_EQ(obs_.Request(first).path, "/os/p/p1");
  ASSERT_TRUE(obs_.Release(first));
  ASSERT_TRUE(RunUntil([&] { return obs_.RequestCount() >= 3; }));
  EXPECT_EQ(obs_.Request(2).path, "/os/p/p3");
  // p3 runs on the worker p1 freed, the first of the two.
  EXPECT_EQ(obs_.Request(2).connection, obs_.Request(first).connection);
  EXPECT_FALSE(obs_.Request(2).tls);  // profile images come over plain HTTP
  // The wait is for two held answers again, p2's and p3's.
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));  // p2 and p3
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForResults(results, 3));
}

TEST_F(DownloaderTest, ADownloadBeforeInitializeCompletesWithoutTheAccessHeader) {
  store_.Put("n", ObjectBytes(500));
  MakeDownloader(false);
  auto results = std::make_shared<DownloadRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("n", results)));
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(results->results[0].code, 0);
  // Without initialize no token header is sent at all.
  EXPECT_FALSE(obs_.Request(0).HasHeader("X-Kavo-Access"));
}

TEST_F(DownloaderTest, WithoutASafeInvokerADownloadIsRefusedAtOnce) {
  // The factory is withheld only while the downloader is built. Restoring it afterwards does not
  // help that downloader.
  core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, true);
  MakeDownloader();
  core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, false);
  auto results = std::make_shared<DownloadRecorder>();
  EXPECT_TRUE(downloader_->downloadAsync(MessageItem("x", results)));
  // Refused inside the call, reporting status 500 and code 109.
  ASSERT_EQ(results->results.size(), 1u);
  EXPECT_EQ(results->results[0].status, 500);
  EXPECT_EQ(results->results[0].code, 109);
  // The refused item is not left registered, and no request was sent.
  EXPECT_FALSE(downloader_->isRegistered(kavo::buildUrl(std::string("talk/m/download.zuv?ver=1.0&oid=x"))));
  EXPECT_EQ(obs_.RequestCount(), 0u);
}

TEST_F(DownloaderTest, AFailedMoveToTheCacheIsAFailureAndKeepsThePartial) {
  const std::string object = ObjectBytes(2000);
  store_.Put("k", object);
  // A file where the cache's folder for message files must go.
  fs::create_directories(CacheRoot());
  // A file named m in the cache root makes moving the result into the cache fail.
  WriteFile(CacheRoot() + "m", "not a folder");
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  auto progress = std::make_shared<ProgressRecorder>();
  ASSERT_TRUE(downloader_->downloadAsync(MessageItem("k", results, progress)));
  ASSERT_TRUE(WaitForResults(results, 1));
  // The transfer itself succeeded, so the status is 200, while the result code is 109.
  EXPECT_EQ(results->results[0].status, 200);
  EXPECT_EQ(results->results[0].code, 109);
  EXPECT_EQ(results->results[0].path, "");
  // The whole object stays in the partial file.
  EXPECT_EQ(ReadFile(TempPathOf("k")), object);
  const std::vector<int> percents = progress->Percents();
  EXPECT_EQ(std::find(percents.begin(), percents.end(), 100), percents.end());
}

TEST_F(DownloaderTest, ASavePathReceivesTheFileAndIsReported) {
  const std::string object = ObjectBytes(1500);
  store_.Put("s1", object);
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  FileDownloadItem* item = MessageItem("s1", results);
  item->savePath = files_.file("saved.bin");
  ASSERT_TRUE(downloader_->downloadAsync(item));
  ASSERT_TRUE(WaitForResults(results, 1));
  EXPECT_EQ(results->results[0].code, 0);
  EXPECT_EQ(results->results[0].path, files_.file("saved.bin"));
  EXPECT_EQ(ReadFile(files_.file("saved.bin")), object);
  // With a save path the file is moved out, not copied, and the cache keeps no copy.
  EXPECT_FALSE(fs::exists(CachePathOf("s1")));  // moved out of the cache

  // From the cache with a save path: moved there as well.
  WriteFile(CachePathOf("s1"), object);
  // This time served from the cache file written above, inside the call and without a request.
  FileDownloadItem* cached = MessageItem("s1", results);
  cached->savePath = files_.file("again.bin");
  ASSERT_TRUE(downloader_->downloadAsync(cached));
  ASSERT_EQ(results->results.size(), 2u);
  EXPECT_EQ(results->results[1].path, files_.file("again.bin"));
  EXPECT_EQ(ReadFile(files_.file("again.bin")), object);
  EXPECT_EQ(obs_.RequestCount(), 1u);
}

TEST_F(DownloaderTest, FinalizeFreesWaitingAndRunningItemsWithoutResults) {
  store_.Put("h", ObjectBytes(1000));
  // The first answer is held, so one item runs while the other two wait.
  obs_.Queue("GET", kMessageRoute, HttpReply::Ok("x").Held());
  MakeDownloader();
  auto results = std::make_shared<DownloadRecorder>();
  for (const char* oid : {"h", "h2", "h3"}) ASSERT_TRUE(downloader_->downloadAsync(MessageItem(oid, results)));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  downloader_->finalize();
  obs_.ReleaseAll();
  // Released answers and queued work get 100 ms of loop time after finalize, and still no result
  // is delivered.
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(results->results.empty());
}

TEST(DownloadAgainstNginx, ResumesWithRange) {
  // Skipped where no nginx binary is found.
  if (!testing_peers::NginxServer::Available()) GTEST_SKIP() << "nginx is not installed";
  testing_support::TempDir caches;
  // A bare TEST with its own Caches folder and core, set up here and undone at the end.
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, caches.path().c_str());
  host::CHostCore core;
  ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core));
  testing_peers::NginxServer nginx;
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string object = ObjectBytes(200000);
  const std::string url = nginx.BaseUrl() + "/objects/big.bin";
  nginx.WriteFile("objects/big.bin", object);
  // nginx's own tag of the file, from a HEAD request.
  std::string etag;
  {
    Brantel::CHttpClient head;
    // HEAD returns nginx's own ETag for the file without its body.
    ASSERT_TRUE(head.Request(url.c_str(), Brantel::HTTP_METHOD_HEAD));
    etag = head.GetResponseHeader("etag");
  }
  // Only a strong tag can be stored and sent as If-Range.
  ASSERT_TRUE(kavo::isStrongEntityTag(etag)) << etag;
  // The partial file with nginx's tag is resumed; with another tag, nginx
  // answers If-Range with the whole file, which replaces it.
  for (const std::string& held : {etag, std::string("\"another\"")}) {
    SCOPED_TRACE(held);
    kavo::CFileDownloader downloader;
    auto results = std::make_shared<DownloadRecorder>();
    auto* item = new FileDownloadItem;
    item->oid = "big";
    // An item with its url given directly instead of built from an oid.
    item->svcId = kavo::SvcId::H;
    item->url = url;
    item->resultCallback = results;
    // The partial path for this url, where 70000 bytes and the tag are written.
    const std::string temp = kavo::buildTempPath(item);
    fs::create_directories(fs::path(temp).parent_path());
    WriteFile(temp, object.substr(0, 70000));
    ASSERT_TRUE(kavo::writeStoredValidator(kavo::buildValidatorPath(temp), held));
    ASSERT_TRUE(downloader.downloadAsync(item));
    ASSERT_TRUE(core.RunUntil([&] { return !results->results.empty(); }, kWait));
    EXPECT_EQ(results->results[0].status, 200);
    EXPECT_EQ(results->results[0].code, 0);
    // Counted only when nginx resumed from the 70000 bytes held.
    EXPECT_EQ(results->results[0].data.count("ReceivedAlready"), held == etag ? 1u : 0u);
    if (held == etag) EXPECT_EQ(results->results[0].data.GetAt("ReceivedAlready").int64Val(), 70000);
    EXPECT_TRUE(SameBytes(ReadFile(results->results[0].path), object));
    EXPECT_FALSE(fs::exists(kavo::buildValidatorPath(temp)));
    // Removing the cached result makes the second round download again instead of being answered
    // from the cache.
    ASSERT_TRUE(Brantel::remove_file(results->results[0].path.c_str()));
  }
  // Module and folder override are undone here, since no fixture does it for this test.
  kavo::FinalizeModule();
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);
}

}  // namespace
}  // namespace file_transfer_test
