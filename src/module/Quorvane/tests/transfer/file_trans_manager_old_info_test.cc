// The legacy manager's object information (synchronous and with a callback),
// configuration and temporary-object deletes against the object-storage test
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Brantel/DataSet.h>
#include <Quorvane/IFileTransManagerOld.h>

#include "command/RestApiCommandBase.h"
#include "file_trans_manager_old_support.h"
#include "transfer/FileTransManagerOld.h"

namespace file_transfer_test {
namespace {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

class LegacyInfoTest : public LegacyManagerTest {
 protected:
  // Serves object information at both service prefixes used below and stores a 1234-byte object
  // "obj", so an information request with nothing queued is answered from the store. The base
  // SetUp must run first, because it builds obs_, store_ and the manager.
  void SetUp() override {
    LegacyManagerTest::SetUp();
    store_.ServeObjectInfo(obs_, "/talk/m/object_info.zuv");
    store_.ServeObjectInfo(obs_, "/myhome/h/object_info.zuv");
    store_.Put("obj", std::string(1234, 'x'));
  }
  // Runs the core loop until info_ holds at least count calls and returns RunUntil's answer, so
  // callers wrap it in ASSERT_TRUE. The count adds up over the whole test, which is why loops wait
  // for before + 1 instead of 1.
  bool WaitForCalls(std::size_t count) {
    return RunUntil([&] { return info_.calls.size() >= count; });
  }
};

// ---- Synchronous

TEST_F(LegacyInfoTest, SynchronousInformationFillsTheCallersDataset) {
  Brantel::CDataSet result;
  // The command id is set before the call and is checked afterwards, which shows the reply is
  // merged into the caller's dataset and does not replace it.
  result.SetCommandId(42);
  // This overload takes a dataset, so it returns only once the reply has been handled. Its true or
  // false answer is the whole result.
  ASSERT_TRUE(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_MESSAGE, result));
  EXPECT_STREQ(result.GetAt("oid").stringVal(), "obj");
  EXPECT_EQ(result.GetAt("size").int64Val(), 1234);
  EXPECT_EQ(result.GetCommandId(), 42);

  // The synchronous form is a POST that names the object and the version in headers, with an empty
  // query string.
  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/talk/m/object_info.zuv");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.Header("ver"), "1.0");
  EXPECT_EQ(request.Header("oid"), "obj");
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // Nothing is registered for it.
  EXPECT_EQ(manager_->getSessionCount(), 0u);
}

// A table test: the answer depends on the HTTP status and on whether the body parses, as the
// "notexist" case shows.
TEST_F(LegacyInfoTest, SynchronousInformationAnswersByTheReply) {
  const struct {
    const char* name;
    HttpReply reply;
    bool answer;
  } cases[] = {
      // The reply's "status" is not examined.
      {"notexist", HttpReply::Ok("{\"status\":\"notexist\"}"), true},
      {"404", HttpReply::Status(404, "{\"a\":1}"), false},
      {"500", HttpReply::Status(500), false},
      {"empty 200", HttpReply::Ok(), false},
      {"not JSON", HttpReply::Ok("<html>"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case queues its own reply, so the answer from store_ set up in SetUp is not used here.
    obs_.Queue("POST", "/talk/m/object_info.zuv", c.reply);
    Brantel::CDataSet result;
    // The dataset starts with one member, "earlier", so the test can see whether the call wrote
    // anything into it.
    result.AddData("earlier", 1);
    EXPECT_EQ(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_MESSAGE, result), c.answer);
    // Neither branch runs for "not JSON", so what a failed parse leaves in the dataset is not
    // checked.
    if (c.answer) {
      EXPECT_STREQ(result.GetAt("status").stringVal(), "notexist");
    } else if (std::string(c.name) != "not JSON") {
      // A failed request or an empty body leaves the dataset as it was.
      EXPECT_EQ(result.size(), 1u);
      EXPECT_EQ(result.GetAt("earlier").int32Val(), 1);
    }
  }
}

TEST_F(LegacyInfoTest, SynchronousInformationGivesUpAfterFiveSeconds) {
  // Held() keeps the reply back until it is released, and here it is never released, so only the
  // manager's own timeout can end the call.
  obs_.Queue("POST", "/talk/m/object_info.zuv", HttpReply::Ok("{}").Held());
  Brantel::CDataSet result;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_MESSAGE, result));
  const auto waited = std::chrono::steady_clock::now() - start;
  // 4900 ms leaves some slack on the expected five-second wait, and kWait caps it so a call that
  // hangs fails the test.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, kWait);
}

TEST_F(LegacyInfoTest, MyHomeInformationCarriesTheMidAndTheChannelToken) {
  // With the "myhome" service code, OBS_SVC_ID_H resolves to /myhome/h/. Both calls below,
  // synchronous and with a callback, are checked for the mid and the channel token.
  ASSERT_TRUE(manager_->initialize(kUserId, kavo::OBS_SVC_CODE_MYHOME));
  Brantel::CDataSet result;
  ASSERT_TRUE(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_H, result));
  // The listener is set only before the callback form, because a callback is called only while a
  // live listener is set (see CallbacksAreCalledOnlyForALiveListener).
  manager_->setEventListener(&events_);
  ASSERT_TRUE(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_H, info_.Callback()));
  ASSERT_TRUE(WaitForCalls(1));
  // The channel id comes from the TLS URL of the same path. The token is read from the host's
  // service, and this only passes if that service hands out the same token the manager sent.
  const std::string channel = kavo::thrift::getMyHomeChannelId(obs_.TlsUrl("/myhome/h/object_info.zuv"));
  const std::string channelToken = core_.ChannelTokenService().GetChannelToken(channel, {});
  for (const RecordedRequest& request : obs_.Requests()) {
    EXPECT_EQ(request.path, "/myhome/h/object_info.zuv");
    EXPECT_EQ(request.Header("X-Kavo-Mid"), kUserId);
    EXPECT_EQ(request.Header("X-Kavo-ChannelToken"), channelToken);
  }
}

// ---- With a callback

TEST_F(LegacyInfoTest, CallbackInformationReportsTheStatusAndTheMembers) {
  // Unlike the synchronous form, this one uses GET, registers a session under the key until the
  // callback has run, and reports a numeric status through call.Status().
  manager_->setEventListener(&events_);
  const struct {
    const char* name;
    HttpReply reply;
    int status;
    std::vector<std::string> items;
  } cases[] = {
      // A 200's "status" is looked up, and appended empty when missing.
      {"members", HttpReply::Ok("{\"oid\":\"obj\",\"size\":5}"), 200, {"oid", "size", "status"}},
      {"notexist", HttpReply::Ok("{\"status\":\"notexist\"}"), 404, {"status"}},
      {"NotExist", HttpReply::Ok("{\"status\":\"NotExist\",\"x\":1}"), 404, {"status", "x"}},
      {"other status", HttpReply::Ok("{\"status\":\"ok\"}"), 200, {"status"}},
      // Not read: no items.
      {"404", HttpReply::Status(404, "{\"status\":\"ok\"}"), 404, {}},
      {"503", HttpReply::Status(503), 503, {}},
      // A body that does not parse: one empty "status".
      {"not JSON", HttpReply::Ok("<html>"), 200, {"status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queued reply is used once, so each case gets exactly its own answer.
    obs_.Queue("GET", "/talk/m/object_info.zuv", c.reply);
    ASSERT_TRUE(manager_->getFileInfo("key", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
    // While the reply is pending, the key counts as one session. By the time the callback has run,
    // the session count is back to 0.
    EXPECT_TRUE(manager_->sessionExists("key"));
    EXPECT_EQ(manager_->getSessionCount(), 1u);
    const std::size_t before = info_.calls.size();
    ASSERT_TRUE(WaitForCalls(before + 1));
    const InfoCall& call = info_.calls.back();
    EXPECT_EQ(call.key, "key");
    EXPECT_EQ(call.Status(), c.status);
    std::vector<std::string> items;
    // Collects the member names in the dataset's own order, so the expected lists also check where
    // "status" ends up: appended last when the body lacks it.
    for (std::size_t i = 0; i < call.result.size(); ++i) items.push_back(call.result.GetKey(static_cast<int>(i)));
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(manager_->getSessionCount(), 0u);
  }
  // The indices follow the table, because info_ keeps every call. Entry 2 is "NotExist", whose
  // value keeps its case, and entry 6 is "not JSON", whose added "status" is empty.
  EXPECT_TRUE(info_.calls[2].result.GetAt("status").toString() == "NotExist");
  EXPECT_TRUE(info_.calls[6].result.GetAt("status").toString().empty());
  // Information replies go only to the callback and never to the listener's completion reports.
  EXPECT_TRUE(events_.completions.empty());

  // The request by service id names its object in headers.
  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.Header("ver"), "1.0");
  EXPECT_EQ(request.Header("oid"), "key");
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // The callback form asks for a compressed body. Downloads, in the other test file, ask for
  // "identity".
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(LegacyInfoTest, PathInformationAndConfigurationGoToTheirAddresses) {
  manager_->setEventListener(&events_);
  // Route answers every matching request, unlike Queue, which answers once. The path form requests
  // the given path followed by "/object_info.zuv".
  obs_.Route("GET", "/os/m/obj/object_info.zuv", HttpReply::Ok("{\"size\":3}"));
  obs_.Route("GET", "/r/talk/m/limit:all/config.zuv", HttpReply::Ok("{\"limit\":10}"));
  ASSERT_TRUE(manager_->getFileInfo("by-path", "os/m/obj", info_.Callback()));
  // For the message service, configuration goes to /r/talk/m/limit:all/config.zuv.
  ASSERT_TRUE(manager_->getConfigInfo("config", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(WaitForCalls(2));
  for (const InfoCall& call : info_.calls) {
    EXPECT_EQ(call.Status(), 200) << call.key;
    // Each routed body has a single member, so the added "status" makes the count 2.
    EXPECT_EQ(call.result.size(), 2u) << call.key;  // the member and "status"
  }
  for (const RecordedRequest& request : obs_.Requests()) {
    // Neither names an object in headers.
    EXPECT_FALSE(request.HasHeader("oid")) << request.path;
    EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  }
  // Configuration needs a URL: no service id, no request.
  EXPECT_FALSE(manager_->getConfigInfo("config", kavo::OBS_SVC_ID_NONE, info_.Callback()));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
}

TEST_F(LegacyInfoTest, CallbacksAreCalledOnlyForALiveListener) {
  // None set: sent and released, not called.
  ASSERT_TRUE(manager_->getFileInfo("a", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(obs_.RequestCount(), 1u);
  // Gone before the reply.
  {
    // This listener is destroyed at the end of the block while it is still the one set, so the
    // call for "b" runs with a dangling listener, and the test expects no callback.
    TransferEvents gone;
    manager_->setEventListener(&gone);
  }
  ASSERT_TRUE(manager_->getFileInfo("b", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_TRUE(info_.calls.empty());
  // A live one.
  manager_->setEventListener(&events_);
  ASSERT_TRUE(manager_->getFileInfo("c", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(info_.calls[0].key, "c");
}

// Both replies are held, so both sessions exist at the same time. cancel removes one and finalize
// the other, and after release plus 300 ms of loop no callback has run.
TEST_F(LegacyInfoTest, CancelAndFinalizeSuppressTheCallback) {
  manager_->setEventListener(&events_);
  obs_.Queue("GET", "/talk/m/object_info.zuv", HttpReply::Ok("{}").Held());
  obs_.Route("GET", "/r/talk/m/limit:all/config.zuv", HttpReply::Ok("{}").Held());
  ASSERT_TRUE(manager_->getFileInfo("cancelled", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(manager_->getConfigInfo("dropped", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  // Waits until the server holds both requests, so both sessions are certainly in flight before
  // they are cancelled.
  ASSERT_TRUE(obs_.WaitForHeld(2, kWait));
  EXPECT_EQ(manager_->getSessionCount(), 2u);
  EXPECT_TRUE(manager_->cancel("cancelled"));
  manager_->finalize();
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  obs_.ReleaseAll();
  core_.RunFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(info_.calls.empty());
}

TEST_F(LegacyInfoTest, ATakenOverCallbackRequestEndsWithoutItsCallback) {
  manager_->setEventListener(&events_);
  // The first reply is held and the second is not, so the second request, under the same key, is
  // answered first.
  obs_.Queue("GET", "/talk/m/object_info.zuv", HttpReply::Ok("{\"n\":1}").Held());
  obs_.Queue("GET", "/talk/m/object_info.zuv", HttpReply::Ok("{\"n\":2}"));
  std::vector<int> heard;
  // Builds a callback that records which request it belongs to. heard outlives both callbacks,
  // because the test waits for the manager to go idle.
  auto record = [&](int which) {
    return [&heard, which](const std::string&, Brantel::CDataSet&) { heard.push_back(which); };
  };
  ASSERT_TRUE(manager_->getFileInfo("same", kavo::OBS_SVC_ID_MESSAGE, record(1)));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(manager_->getFileInfo("same", kavo::OBS_SVC_ID_MESSAGE, record(2)));
  ASSERT_TRUE(RunUntil([&] { return !heard.empty(); }));
  // Releasing the first reply afterwards must not add its number, even after the extra 300 ms of
  // loop.
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitUntilIdle());
  core_.RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(heard, std::vector<int>{2});
}

TEST_F(LegacyInfoTest, AnEmptyCallbackIsRefusedAtOnce) {
  manager_->setEventListener(&events_);
  // Each of the three callback entry points rejects an empty std::function before registering or
  // sending anything. The 100 ms loop below confirms nothing goes out later.
  EXPECT_FALSE(manager_->getFileInfo("a", kavo::OBS_SVC_ID_MESSAGE, kavo::ObsInfoCallback()));
  EXPECT_FALSE(manager_->getFileInfo("b", "os/m/obj", kavo::ObsInfoCallback()));
  EXPECT_FALSE(manager_->getConfigInfo("c", kavo::OBS_SVC_ID_MESSAGE, kavo::ObsInfoCallback()));
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  core_.RunFor(std::chrono::milliseconds(100));
  EXPECT_EQ(obs_.RequestCount(), 0u);
}

TEST_F(LegacyInfoTest, ACallbackMayEndTheManager) {
  manager_->setEventListener(&events_);
  bool called = false;
  // The callback destroys the manager from inside its own call. The test passes if the run returns
  // without a crash and the pointer is null afterwards.
  ASSERT_TRUE(manager_->getFileInfo("obj", kavo::OBS_SVC_ID_MESSAGE, [&](const std::string&, Brantel::CDataSet&) {
    called = true;
    manager_.reset();
  }));
  ASSERT_TRUE(RunUntil([&] { return called; }));
  EXPECT_EQ(manager_, nullptr);
}

// ---- Temporary-object deletes

TEST_F(LegacyInfoTest, ADeleteSendsItsFormAndReportsNothing) {
  manager_->setEventListener(&events_);
  // The held reply keeps the delete in flight while the session checks run.
  obs_.Route("POST", "/talk/m/delete.zuv", HttpReply::Ok().Held());
  // The id holds a space and an "&", so the encoding can be seen in the form body.
  ASSERT_TRUE(manager_->deleteTempObsObject("a b&c", kavo::OBS_SVC_ID_MESSAGE));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  // Never counted, never cancelled.
  EXPECT_EQ(manager_->getSessionCount(), 0u);
  EXPECT_FALSE(manager_->sessionExists("a b&c"));
  // A delete is not registered under its id, so cancel finds nothing and returns false.
  EXPECT_FALSE(manager_->cancel("a b&c"));
  obs_.ReleaseAll();
  // Waits until the server sees the delete's connection end after its reply is released.
  ASSERT_TRUE(obs_.WaitForConnectionEnd(0, kWait));

  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.method, "POST");
  // The value encoded once.
  EXPECT_EQ(request.body, "oid=a%20b%26c");
  EXPECT_EQ(request.Header("X-Kavo-Access"), kToken);
  // Gives any late completion or callback time to arrive before checking there were none.
  core_.RunFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(events_.completions.empty());
  EXPECT_TRUE(info_.calls.empty());
  // No URL, no request.
  EXPECT_FALSE(manager_->deleteTempObsObject("x", kavo::OBS_SVC_ID_NONE));
}

TEST_F(LegacyInfoTest, ADeleteLeavesARequestUnderTheEmptyKeyAlone) {
  manager_->setEventListener(&events_);
  // An information request under the same key as the delete below is held, to show the two do not
  // interfere.
  obs_.Queue("GET", "/talk/m/object_info.zuv", HttpReply::Ok("{}").Held());
  obs_.Route("POST", "/talk/m/delete.zuv", HttpReply::Ok());
  ASSERT_TRUE(manager_->getFileInfo("", kavo::OBS_SVC_ID_MESSAGE, info_.Callback()));
  ASSERT_TRUE(obs_.WaitForHeld(1, kWait));
  ASSERT_TRUE(manager_->deleteTempObsObject("", kavo::OBS_SVC_ID_MESSAGE));
  // Two requests: the held information request and the delete.
  ASSERT_TRUE(obs_.WaitForRequests(2, kWait));
  core_.RunFor(std::chrono::milliseconds(300));
  // The delete ended without touching the request registered under "".
  EXPECT_TRUE(manager_->sessionExists(""));
  obs_.ReleaseAll();
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_EQ(info_.calls[0].key, "");
  EXPECT_EQ(info_.calls[0].Status(), 200);
}

TEST_F(LegacyInfoTest, AForbiddenDeleteOfMyHomeRefreshesTheChannelToken) {
  ASSERT_TRUE(manager_->initialize(kUserId, kavo::OBS_SVC_CODE_MYHOME));
  // A 403 on a "myhome" delete makes the manager erase the channel's token. The wait ends when the
  // host service records an erase.
  obs_.Route("POST", "/myhome/h/delete.zuv", HttpReply::Status(403));
  ASSERT_TRUE(manager_->deleteTempObsObject("obj", kavo::OBS_SVC_ID_H));
  ASSERT_TRUE(RunUntil([&] { return !core_.ChannelTokenService().Erased().empty(); }));
  const RecordedRequest request = obs_.Request(0);
  EXPECT_EQ(request.Header("X-Kavo-Mid"), kUserId);
  // The failed delete was still sent with the mid and a token.
  EXPECT_FALSE(request.Header("X-Kavo-ChannelToken").empty());
}

}  // namespace
}  // namespace file_transfer_test
