// The object-information provider against a real object store over TLS: what
// each kind of request sends (method, URL, headers, form), how replies reach
// the callbacks, that each request's completion reaches its own callback
// only, and that requests in flight, refused or never delivered are freed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/DataSet.h>
#include <CoreService.h>

#include "file_transfer_support.h"
#include "session/SessionService.h"
#include "transfer/ObsInfoProvider.h"

namespace file_transfer_test {
namespace {

using kavo::CObsInfoProvider;
using kavo::FMFileType;
using kavo::SvcCode;
using kavo::SvcId;

using Form = std::vector<std::pair<std::string, std::string>>;

// A form body's fields in order, names and values percent-decoded once.
Form FormFields(const std::string& body) {
  Form out;
  if (body.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('&', start);
    const std::string pair = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t eq = pair.find('=');
    out.emplace_back(testing_peers::PercentDecode(pair.substr(0, eq)),
                     eq == std::string::npos ? std::string() : testing_peers::PercentDecode(pair.substr(eq + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The dataset's compact JSON; "" for a dataset without items.
std::string JsonOf(const Brantel::CDataSet& data) {
  std::string json;
  return data.ToJson(json) ? json : std::string();
}

// The compact JSON of the dataset read from a JSON object's text.
std::string CanonicalJson(const std::string& text) {
  Brantel::CDataSet data;
  EXPECT_TRUE(data.FromJson(text.c_str())) << text;
  return JsonOf(data);
}

struct InfoHeard {
  int code;
  std::string oid;
  std::string json;
  std::size_t items;
};

// Every information or streaming-URL result, in order.
class InfoRecorder : public Brantel::ICallback_3<int, std::string&, Brantel::CDataSet&> {
 public:
  void call(int code, std::string& oid, Brantel::CDataSet& data) override {
    heard.push_back(InfoHeard{code, oid, JsonOf(data), data.size()});
  }
  std::vector<InfoHeard> heard;
};

struct CopyHeard {
  int code;
  std::string oid;
  std::string toMid;
};

// Every copy result, in order.
class CopyRecorder : public Brantel::ICallback_3<int, std::string&, std::string> {
 public:
  void call(int code, std::string& oid, std::string toMid) override { heard.push_back(CopyHeard{code, oid, toMid}); }
  std::vector<CopyHeard> heard;
};

// A provider that also tells the test when a completion has been posted
// from a connection's thread.
class WatchedProvider : public CObsInfoProvider {
 public:
  void OnComplete(Brantel::IHttpClient* client, bool success) override {
    CObsInfoProvider::OnComplete(client, success);
    std::lock_guard<std::mutex> lock(mutex_);
    ++completions_;
    changed_.notify_all();
  }
  bool WaitForCompletions(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return completions_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int completions_ = 0;
};

constexpr char kInfoPath[] = "/talk/m/object_info.zuv";
constexpr char kRtsPath[] = "/talk/m/rts_url.zuv";
constexpr char kCopyPath[] = "/talk/m/copy.zuv";

class ObsInfoProviderTest : public FileTransferTest {
 protected:
  void SetUp() override {
    FileTransferTest::SetUp();
    if (HasFatalFailure()) return;
    // Unless a test routes otherwise: an empty JSON object for every request.
    obs_.SetDefaultReply(HttpReply::Ok("{}"));
    provider_.reset(new CObsInfoProvider());
  }
  void TearDown() override {
    provider_.reset();
    FileTransferTest::TearDown();
  }

  // The session service's token as the provider reads it.
  static void SetToken(const std::string& token) {
    CSingletonT<kavo::thrift::CSessionService>::Instance()->authSession().updateAuthToken(token);
  }

  // A route whose answers wait until the test releases them.
  void HoldRoute(const std::string& method, const std::string& path, HttpReply reply) {
    obs_.Route(method, path, reply.Held());
  }

  std::unique_ptr<CObsInfoProvider> provider_;
};

// Every kind of request sends its own method, URL, headers and form; the
// access header carries the session's token and is left out without one.
TEST_F(ObsInfoProviderTest, RequestsCarryTheirMethodUrlHeadersAndForm) {
  // Values that a form must encode: blanks, "&", "=", "+", "%", "/" and
  // non-ASCII bytes.
  const std::string oid = "obj 1&x=2+%/\xC3\xA9";
  const std::string appVersion = "7.1 (beta)&lang=ko";
  struct Case {
    const char* name;
    std::function<bool(CObsInfoProvider&, kavo::FileTransResultCallback)> start;
    const char* method;
    const char* path;
    bool infoHeaders;  // "ver" and "oid" as request headers, no body
    Form form;
  };
  const Case cases[] = {
      {"information by service",
       [&](CObsInfoProvider& p, kavo::FileTransResultCallback cb) {
         return p.getFileInfo(oid, SvcCode::TALK, SvcId::MESSAGE, cb);
       },
       "GET", kInfoPath, true, {}},
      {"information by service, group",
       [&](CObsInfoProvider& p, kavo::FileTransResultCallback cb) {
         return p.getFileInfo(oid, SvcCode::MYHOME, SvcId::GROUP, cb);
       },
       "GET", "/myhome/g/object_info.zuv", true, {}},
      {"information by path",
       [&](CObsInfoProvider& p, kavo::FileTransResultCallback cb) { return p.getFileInfo(oid, "os/h/abc", cb); },
       "GET", "/os/h/abc/object_info.zuv", true, {}},
      {"streaming URL",
       [&](CObsInfoProvider& p, kavo::FileTransResultCallback cb) {
         return p.getRtsUrl(oid, SvcCode::TALK, SvcId::MESSAGE, appVersion, cb);
       },
       "POST", kRtsPath, false,
       {{"ver", "1.0"}, {"oid", oid}, {"networkType", "WiFi"}, {"applicationVersion", appVersion}}},
  };
  const char* const tokens[] = {"token-A1", ""};

  for (const char* token : tokens) {
    SetToken(token);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", token \"" + token + "\"");
      const std::size_t index = obs_.RequestCount();
      auto recorder = std::make_shared<InfoRecorder>();
      ASSERT_TRUE(c.start(*provider_, recorder));
      ASSERT_TRUE(RunUntil([&] { return !recorder->heard.empty(); }));
      ASSERT_EQ(recorder->heard.size(), 1u);
      EXPECT_EQ(recorder->heard[0].code, 200);
      EXPECT_EQ(recorder->heard[0].oid, oid);

      ASSERT_EQ(obs_.RequestCount(), index + 1);
      const RecordedRequest r = obs_.Request(index);
      EXPECT_TRUE(r.tls);
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.query, "");
      if (*token) {
        EXPECT_EQ(r.HeaderValues("X-Kavo-Access"), std::vector<std::string>{token});
      } else {
        EXPECT_FALSE(r.HasHeader("X-Kavo-Access"));
      }
      if (c.infoHeaders) {
        EXPECT_EQ(r.HeaderValues("ver"), std::vector<std::string>{"1.0"});
        EXPECT_EQ(r.HeaderValues("oid"), std::vector<std::string>{oid});
        EXPECT_EQ(r.body, "");
      } else {
        EXPECT_FALSE(r.HasHeader("ver"));
        EXPECT_FALSE(r.HasHeader("oid"));
        EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(FormFields(r.body), c.form) << r.body;
      }
    }
  }
}

// A copy names the object by "copyFrom", sends "oid" = "reqseq" literally,
// numbers its requests process-wide, names the file type, and adds the audio
// length for audio only. Its callback hears the recipient id.
TEST_F(ObsInfoProviderTest, CopyRequestsCarryTheirForm) {
  SetToken("token-C");
  const std::string toMid = "u 9&k=v";
  struct Case {
    FMFileType::type fileType;
    SvcId::type svcId;
    const char* oid;
    const char* copyFrom;
    const char* path;
    const char* type;
    const char* audioLength;  // null: no "audlen"
  };
  const Case cases[] = {
      {FMFileType::IMAGE, SvcId::MESSAGE, "img/1 a", "/os/m/img/1 a", kCopyPath, "image", nullptr},
      {FMFileType::VIDEO, SvcId::MESSAGE, "vid-2", "/os/m/vid-2", kCopyPath, "video", nullptr},
      {FMFileType::AUDIO, SvcId::MESSAGE, "aud&3", "/os/m/aud&3", kCopyPath, "audio", "12345678901"},
      {FMFileType::FILE, SvcId::GROUP, "file=4", "/os/g/file=4", "/talk/g/copy.zuv", "file", nullptr},
      {FMFileType::NONE, SvcId::H, "none-5", "/os/h/none-5", "/talk/h/copy.zuv", "file", nullptr},
  };
  long long previousSeq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + std::string(" ") + c.oid);
    const std::size_t index = obs_.RequestCount();
    auto recorder = std::make_shared<CopyRecorder>();
    ASSERT_TRUE(provider_->copyFileToTalk(c.fileType, SvcCode::TALK, c.svcId, c.oid, toMid, recorder,
                                          12345678901LL));
    ASSERT_TRUE(RunUntil([&] { return !recorder->heard.empty(); }));
    ASSERT_EQ(recorder->heard.size(), 1u);
    EXPECT_EQ(recorder->heard[0].code, 200);
    EXPECT_EQ(recorder->heard[0].oid, c.oid);
    EXPECT_EQ(recorder->heard[0].toMid, toMid);

    ASSERT_EQ(obs_.RequestCount(), index + 1);
    const RecordedRequest r = obs_.Request(index);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.Header("X-Kavo-Access"), "token-C");
    EXPECT_FALSE(r.HasHeader("ver"));
    EXPECT_FALSE(r.HasHeader("oid"));
    const Form form = FormFields(r.body);
    ASSERT_GE(form.size(), 4u) << r.body;
    // The counter is the process's: this test reads where it stands from the
    // first request and expects one more at every copy after it.
    const long long seq = std::stoll(form[3].second);
    if (previousSeq == 0) {
      EXPECT_GE(seq, 1);
    } else {
      EXPECT_EQ(seq, previousSeq + 1);
    }
    previousSeq = seq;
    Form expected = {{"copyFrom", c.copyFrom},
                     {"oid", "reqseq"},
                     {"tomid", toMid},
                     {"reqseq", std::to_string(seq)},
                     {"type", c.type}};
    if (c.audioLength) expected.emplace_back("audlen", c.audioLength);
    EXPECT_EQ(form, expected) << r.body;
  }
}

// A 200 reply's JSON object is the dataset; any other status gives an empty
// one, and a 200 body that is no JSON object gives what could be read of it.
TEST_F(ObsInfoProviderTest, RepliesBecomeTheDataset) {
  const std::string object = R"({"size":42,"url":"rtsp://s/x","meta":{"w":3}})";
  struct Case {
    const char* name;
    HttpReply reply;
    int code;
    std::string json;  // the dataset's compact JSON; "" for no items
  };
  const Case cases[] = {
      {"object", HttpReply::Ok(object), 200, CanonicalJson(object)},
      {"not found", HttpReply::Status(404, R"({"error":"gone"})"), 404, ""},
      {"server error with JSON", HttpReply::Status(500, R"({"a":1})"), 500, ""},
      {"text", HttpReply::Ok("not json at all"), 200, ""},
      {"array", HttpReply::Ok("[1,\"two\"]"), 200, CanonicalJson("[1,\"two\"]")},
      {"empty body", HttpReply::Ok(""), 200, ""},
      {"connection closed unanswered", HttpReply::Close(), 502, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    obs_.Route("GET", kInfoPath, c.reply);
    auto recorder = std::make_shared<InfoRecorder>();
    ASSERT_TRUE(provider_->getFileInfo("o-1", SvcCode::TALK, SvcId::MESSAGE, recorder));
    ASSERT_TRUE(RunUntil([&] { return !recorder->heard.empty(); }));
    ASSERT_EQ(recorder->heard.size(), 1u);
    EXPECT_EQ(recorder->heard[0].code, c.code);
    EXPECT_EQ(recorder->heard[0].oid, "o-1");
    EXPECT_EQ(recorder->heard[0].json, c.json);
    if (c.json.empty()) {
      EXPECT_EQ(recorder->heard[0].items, 0u);
    }
  }
}

// Requests for one object id in flight together each hear their own reply,
// whichever completes first: an information request and a copy, and two
// information requests.
TEST_F(ObsInfoProviderTest, EachRequestHearsItsOwnCompletion) {
  // Every answer names the request it answers, and waits for the test.
  obs_.Route("*", "/talk/*", [](const RecordedRequest& r) {
    return HttpReply::Ok("{\"request\":" + std::to_string(r.index) + "}").Held();
  });
  obs_.Route("POST", kCopyPath, HttpReply::Status(403).Held());

  auto info = std::make_shared<InfoRecorder>();
  auto copy = std::make_shared<CopyRecorder>();
  auto secondInfo = std::make_shared<InfoRecorder>();
  // Started one after another, so that the peer's indexes follow the order.
  ASSERT_TRUE(provider_->getFileInfo("same", SvcCode::TALK, SvcId::MESSAGE, info));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(provider_->copyFileToTalk(FMFileType::IMAGE, SvcCode::TALK, SvcId::MESSAGE, "same", "bob", copy, 0));
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  ASSERT_TRUE(provider_->getRtsUrl("same", SvcCode::TALK, SvcId::MESSAGE, "1.0", secondInfo));
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));
  ASSERT_EQ(obs_.Request(1).path, kCopyPath);

  // The copy first: only the copy's callback hears it.
  ASSERT_TRUE(obs_.Release(1));
  ASSERT_TRUE(RunUntil([&] { return !copy->heard.empty(); }));
  EXPECT_TRUE(info->heard.empty());
  EXPECT_TRUE(secondInfo->heard.empty());
  EXPECT_EQ(copy->heard[0].code, 403);
  EXPECT_EQ(copy->heard[0].oid, "same");
  EXPECT_EQ(copy->heard[0].toMid, "bob");

  // The later information request before the earlier one.
  ASSERT_TRUE(obs_.Release(2));
  ASSERT_TRUE(RunUntil([&] { return !secondInfo->heard.empty(); }));
  EXPECT_TRUE(info->heard.empty());
  EXPECT_EQ(secondInfo->heard[0].json, CanonicalJson("{\"request\":2}"));

  ASSERT_TRUE(obs_.Release(0));
  ASSERT_TRUE(RunUntil([&] { return !info->heard.empty(); }));
  EXPECT_EQ(info->heard[0].code, 200);
  EXPECT_EQ(info->heard[0].json, CanonicalJson("{\"request\":0}"));

  // One more round trip so that any stray delivery would have come by now.
  auto last = std::make_shared<InfoRecorder>();
  ASSERT_TRUE(provider_->getFileInfo("other", "os/x", last));
  ASSERT_TRUE(RunUntil([&] { return !last->heard.empty(); }));
  EXPECT_EQ(info->heard.size(), 1u);
  EXPECT_EQ(secondInfo->heard.size(), 1u);
  EXPECT_EQ(copy->heard.size(), 1u);
}

// A request that cannot start answers false, keeps nothing and calls
// nothing; the provider goes on serving.
TEST_F(ObsInfoProviderTest, RequestThatCannotStartIsFreed) {
  auto info = std::make_shared<InfoRecorder>();
  auto copy = std::make_shared<CopyRecorder>();
  // A path with a blank makes an unusable URL.
  EXPECT_FALSE(provider_->getFileInfo("b-1", "os/with blank", info));
  // An object-storage host with a port that does not exist.
  hosts()->setObsHost("127.0.0.1:70000");
  EXPECT_FALSE(provider_->getFileInfo("b-2", SvcCode::TALK, SvcId::MESSAGE, info));
  EXPECT_FALSE(provider_->getRtsUrl("b-3", SvcCode::TALK, SvcId::MESSAGE, "1", info));
  EXPECT_FALSE(provider_->copyFileToTalk(FMFileType::AUDIO, SvcCode::TALK, SvcId::MESSAGE, "b-4", "m", copy, 7));
  hosts()->setObsHost(Host());

  auto later = std::make_shared<InfoRecorder>();
  ASSERT_TRUE(provider_->getFileInfo("b-2", SvcCode::TALK, SvcId::MESSAGE, later));
  ASSERT_TRUE(RunUntil([&] { return !later->heard.empty(); }));
  EXPECT_EQ(later->heard.size(), 1u);
  EXPECT_TRUE(info->heard.empty());
  EXPECT_TRUE(copy->heard.empty());
  EXPECT_EQ(obs_.RequestCount(), 1u);
}

// Requests with empty callbacks complete quietly and are freed.
TEST_F(ObsInfoProviderTest, EmptyCallbacksAreNotCalled) {
  WatchedProvider provider;
  ASSERT_TRUE(provider.getFileInfo("e-1", SvcCode::TALK, SvcId::MESSAGE, kavo::FILETRANS_RESULT_CALLBACK_EMPTY));
  ASSERT_TRUE(provider.copyFileToTalk(FMFileType::IMAGE, SvcCode::TALK, SvcId::MESSAGE, "e-1", "m",
                                      kavo::COPY_RESULT_CALLBACK_EMPTY, 0));
  ASSERT_TRUE(provider.WaitForCompletions(2));
  // Posted after both of theirs, so heard after they were delivered.
  auto later = std::make_shared<InfoRecorder>();
  ASSERT_TRUE(provider.getRtsUrl("e-1", SvcCode::TALK, SvcId::MESSAGE, "3", later));
  ASSERT_TRUE(RunUntil([&] { return !later->heard.empty(); }));
  ASSERT_EQ(later->heard.size(), 1u);
  EXPECT_EQ(later->heard[0].code, 200);
  EXPECT_EQ(obs_.RequestCount(), 3u);
}

// The dataset form of getFileInfo answers false and sends nothing.
TEST_F(ObsInfoProviderTest, InformationIntoADatasetSendsNothing) {
  Brantel::CDataSet result;
  result.AddData("kept", "yes");
  EXPECT_FALSE(provider_->getFileInfo("d-1", SvcCode::TALK, SvcId::MESSAGE, result));
  EXPECT_EQ(result["kept"].toString(), "yes");
  EXPECT_EQ(result.size(), 1u);

  // A request sent after it is the first the peer sees.
  auto later = std::make_shared<InfoRecorder>();
  ASSERT_TRUE(provider_->getFileInfo("d-2", "os/y", later));
  ASSERT_TRUE(RunUntil([&] { return !later->heard.empty(); }));
  ASSERT_EQ(obs_.RequestCount(), 1u);
  EXPECT_EQ(obs_.Request(0).Header("oid"), "d-2");
}

// A provider destroyed with requests in flight stops them: their connections
// end, their callbacks are never called, nothing is left behind.
TEST_F(ObsInfoProviderTest, DestroyedWithRequestsInFlight) {
  HoldRoute("*", "/talk/*", HttpReply::Ok("{}"));
  auto info = std::make_shared<InfoRecorder>();
  auto copy = std::make_shared<CopyRecorder>();
  ASSERT_TRUE(provider_->getFileInfo("f-1", SvcCode::TALK, SvcId::MESSAGE, info));
  ASSERT_TRUE(provider_->getRtsUrl("f-1", SvcCode::TALK, SvcId::MESSAGE, "2", info));
  ASSERT_TRUE(provider_->copyFileToTalk(FMFileType::VIDEO, SvcCode::TALK, SvcId::MESSAGE, "f-1", "m", copy, 0));
  ASSERT_TRUE(obs_.WaitForHeld(3, kWait));

  provider_.reset();
  // The peer notices the end of a connection once it is no longer holding
  // its answer; a client still alive would keep its connection open.
  obs_.ReleaseAll();
  for (std::size_t connection = 0; connection < 3; ++connection) {
    EXPECT_TRUE(obs_.WaitForConnectionEnd(connection, kWait)) << connection;
  }
  core_.Poll();
  EXPECT_TRUE(info->heard.empty());
  EXPECT_TRUE(copy->heard.empty());
}

// A completion posted to the main thread but not yet delivered when the
// provider goes is dropped with it; so are completions of a provider that
// has no safe invoker, which never deliver.
TEST_F(ObsInfoProviderTest, UndeliveredCompletionsEndWithTheProvider) {
  struct Case {
    const char* name;
    bool withInvoker;
  };
  const Case cases[] = {{"posted, not delivered", true}, {"without a safe invoker", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, !c.withInvoker);
    std::unique_ptr<WatchedProvider> provider(new WatchedProvider());
    core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, false);

    auto info = std::make_shared<InfoRecorder>();
    auto copy = std::make_shared<CopyRecorder>();
    // Without an invoker a request still starts and is answered.
    ASSERT_TRUE(provider->getFileInfo("p-1", SvcCode::TALK, SvcId::MESSAGE, info));
    ASSERT_TRUE(provider->copyFileToTalk(FMFileType::AUDIO, SvcCode::TALK, SvcId::MESSAGE, "p-1", "m", copy, 5));
    // The main loop does not run meanwhile, so nothing is delivered yet.
    ASSERT_TRUE(provider->WaitForCompletions(2));
    provider.reset();
    core_.Poll();
    EXPECT_TRUE(info->heard.empty());
    EXPECT_TRUE(copy->heard.empty());
  }
}

}  // namespace
}  // namespace file_transfer_test
