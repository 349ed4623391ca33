// The REST command base against an HTTPS REST server: headers, channel
// tokens, the reply codes 401 and 409, failures, values that need escaping,
// and the host's services called from the REST workers.
#include <Brantel/StringUtility.h>

#include "rest_command_support.h"

namespace rest_test {
namespace {

using kavo::thrift::CMyHomeCreatePost;
using kavo::thrift::CMyHomeGet;
using kavo::thrift::CTimelineTimelineStatus;
using kavo::thrift::CTimelineTimelineStatusNewpost;

constexpr char kStatusKey[] = "http_status_code";

// A home GET (query fields) of user `mid`.
CMyHomeGet* HomeGet(const std::string& mid = "u1") {
  auto* command = new CMyHomeGet;
  command->m_strUserMid = mid;
  command->m_strSourceType = "TIMELINE";
  return command;
}

// A timeline POST (JSON body) of actor `actor`.
CTimelineTimelineStatus* TimelinePost(const std::string& actor = "a1") {
  auto* command = new CTimelineTimelineStatus;
  command->m_strActorId = actor;
  return command;
}

bool HasItem(const Brantel::CDataSet& data, const char* name) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data.GetKey(static_cast<int>(i)) == name) return true;
  }
  return false;
}

TEST(RestCommandWithoutHost, NullClientGivesTheCommandIdOnly) {
  CMyHomeGet command;
  kavo::CKavoDataSet result = command.execute(nullptr);
  EXPECT_EQ(result.GetCommandId(), 21102);
  EXPECT_EQ(result.size(), 0u);
  EXPECT_FALSE(result.OptionalDataExists(kStatusKey));
}

TEST(RestCommandWithoutHost, HelpersFallBackWithoutACore) {
  ASSERT_EQ(kavo::GetHostCore(), nullptr);
  EXPECT_EQ(kavo::thrift::getTimelineAcceptLanguage(), "en_US");
  EXPECT_EQ(kavo::thrift::getChannelAccessToken(kavo::kTimelineChannelId), "");
  EXPECT_EQ(kavo::thrift::getLoginServerTimeStamp(), "");
  kavo::thrift::eraseChannelAccessToken(kavo::kTimelineChannelId);
  kavo::thrift::processTimelineMultiDeviceLoginError();
}

TEST(RestCommandWithoutHost, ChannelIdsFollowBetaInAnyLetterCase) {
  struct Case {
    const char* url;
    bool beta;
  };
  const Case cases[] = {
      {"https://timeline.kavo.example/mapi/v11/activities", false},
      {"https://timeline-beta.kavo.example/mapi/v11/activities", true},
      {"https://TIMELINE-BETA.kavo.example/x", true},
      {"https://127.0.0.1:1/Beta/mapi/v11/like", true},
      {"https://127.0.0.1:1/bet/a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kavo::thrift::getTimelineChannelId(c.url),
              c.beta ? kavo::kTimelineChannelId_Beta : kavo::kTimelineChannelId);
    EXPECT_EQ(kavo::thrift::getMyHomeChannelId(c.url), c.beta ? kavo::kMyHomeChannelId_Beta : kavo::kMyHomeChannelId);
  }
}

// Every header the base sets, for both channels and both methods, through
// the REST worker (which adds the user's mid and drops the access token).
TEST_F(RestCommandTest, SetsTheHeadersOfItsChannelAndMethod) {
  core_.TimelineService().SetAcceptLanguage("ko-KR");
  sessionService_.serverTimeMs = 1700000000123LL;

  Brantel::CDataSet home = Run(HomeGet());
  Brantel::CDataSet timeline = Run(TimelinePost());
  ASSERT_EQ(rest_.RequestCount(), 2u);
  EXPECT_EQ(home.GetOptionalData(kStatusKey).int32Val(), 200);
  EXPECT_EQ(timeline.GetOptionalData(kStatusKey).int32Val(), 200);

  const RecordedRequest get = rest_.Request(0);
  EXPECT_TRUE(get.tls);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.Header("Accept-Language"), "ko-KR");
  EXPECT_EQ(get.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(get.Header("x-flt"), "1700000000123");
  EXPECT_EQ(get.Header("X-Kavo-ChannelToken"), TokenOf(kavo::kMyHomeChannelId));
  EXPECT_EQ(get.Header("X-FHM"), "GET");
  EXPECT_EQ(get.Header("X-Kavo-Mid"), kUserMid);
  EXPECT_FALSE(get.HasHeader("X-Kavo-Access"));
  EXPECT_EQ(get.body, "");

  // The POST on the same worker's client loses the earlier "X-FHM".
  const RecordedRequest post = rest_.Request(1);
  EXPECT_EQ(post.connection, get.connection);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.Header("Accept-Language"), "ko-KR");
  EXPECT_EQ(post.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(post.Header("x-flt"), "1700000000123");
  EXPECT_EQ(post.Header("X-Kavo-ChannelToken"), TokenOf(kavo::kTimelineChannelId));
  EXPECT_FALSE(post.HasHeader("X-FHM"));
  EXPECT_EQ(ParseJson(post.body), ParseJson("{\"actorId\":\"a1\"}"));
  EXPECT_EQ(post.query, "");
}

// "X-FHM" marks a GET that goes through the gateway API host, and only that.
TEST_F(RestCommandTest, ForwardMethodHeaderOnlyForAGetThroughTheApiHost) {
  Run(HomeGet());
  hosts()->setAPIHost("127.0.0.9:9");
  hosts()->setUrlScrapHost(Host());
  Run(HomeGet());
  ASSERT_EQ(rest_.RequestCount(), 2u);
  EXPECT_EQ(rest_.Request(0).Header("X-FHM"), "GET");
  EXPECT_FALSE(rest_.Request(1).HasHeader("X-FHM"));
}

// A server time of 0, or no host language service, changes the headers of
// the next request on the same client.
TEST_F(RestCommandTest, ServerTimeZeroRemovesTheHeaderAndNoLanguageServiceGivesEnUs) {
  sessionService_.serverTimeMs = 42;
  Run(HomeGet());
  sessionService_.serverTimeMs = 0;
  core_.WithholdService(kavo::IID_TIMELINE_SERVICE, true);
  Run(HomeGet());
  ASSERT_EQ(rest_.RequestCount(), 2u);
  EXPECT_EQ(rest_.Request(0).Header("x-flt"), "42");
  EXPECT_EQ(rest_.Request(0).Header("Accept-Language"), "en-US");
  EXPECT_FALSE(rest_.Request(1).HasHeader("x-flt"));
  EXPECT_EQ(rest_.Request(1).Header("Accept-Language"), "en_US");

  // Without a session service at all, the header stays away too.
  AnswerSessionServiceWith(nullptr);
  sessionService_.serverTimeMs = 42;
  Run(HomeGet());
  ASSERT_EQ(rest_.RequestCount(), 3u);
  EXPECT_FALSE(rest_.Request(2).HasHeader("x-flt"));
}

// Without a channel token nothing is sent, and the result says 401.
TEST_F(RestCommandTest, NoChannelTokenGives401WithoutARequest) {
  core_.ChannelTokenService().Withhold(kavo::kMyHomeChannelId, true);
  Brantel::CDataSet home = Run(HomeGet());
  EXPECT_EQ(home.GetCommandId(), 21102);
  EXPECT_EQ(home.GetOptionalData(kStatusKey).int32Val(), 401);
  EXPECT_FALSE(HasItem(home, "Request"));
  EXPECT_FALSE(HasItem(home, "Response"));

  core_.WithholdService(kavo::IID_CHANNELTOKEN_SERVICE, true);
  Brantel::CDataSet timeline = Run(TimelinePost());
  EXPECT_EQ(timeline.GetOptionalData(kStatusKey).int32Val(), 401);
  EXPECT_EQ(rest_.RequestCount(), 0u);
}

// A reply whose body says 401 is a 401 whatever the HTTP status, and makes
// the host forget the channel's token, so that the next request carries a
// new one.
TEST_F(RestCommandTest, BodyCode401ErasesTheChannelToken) {
  const std::string first = TokenOf(kavo::kTimelineChannelId);
  rest_.Queue("POST", kavo::kUrlTimelineTimelineStatus, HttpReply::Ok("{\"code\":401,\"message\":\"expired\"}"));
  Brantel::CDataSet refused = Run(TimelinePost());
  EXPECT_EQ(refused.GetOptionalData(kStatusKey).int32Val(), 401);
  EXPECT_EQ(refused["Response"].mapVal()["message"].toString(), "expired");
  EXPECT_EQ(core_.ChannelTokenService().Erased(), std::vector<std::string>{kavo::kTimelineChannelId});

  Brantel::CDataSet next = Run(TimelinePost());
  EXPECT_EQ(next.GetOptionalData(kStatusKey).int32Val(), 200);
  ASSERT_EQ(rest_.RequestCount(), 2u);
  EXPECT_EQ(rest_.Request(0).Header("X-Kavo-ChannelToken"), first);
  EXPECT_NE(rest_.Request(1).Header("X-Kavo-ChannelToken"), first);
  EXPECT_EQ(rest_.Request(1).Header("X-Kavo-ChannelToken"), TokenOf(kavo::kTimelineChannelId));
}

// A reply whose body says 409 (another device took over) logs the user out
// once, on the main thread, and is final: the command is not sent again even
// with retries left.
TEST_F(RestCommandTest, BodyCode409LogsOutOnceOnTheMainThread) {
  rest_.Queue("GET", kavo::kUrlMyHomeGet, HttpReply::Ok("{\"code\":409}"));
  const std::size_t before = listener_.results.size();
  ASSERT_TRUE(session_->sendCommand(HomeGet(), true, false));
  ASSERT_TRUE(core_.RunUntil(
      [&] { return listener_.results.size() > before && !sessionService_.failures.empty(); }, kWait));
  const Brantel::CDataSet& result = listener_.results.back();
  EXPECT_EQ(result.GetOptionalData(kStatusKey).int32Val(), 409);
  EXPECT_EQ(sessionService_.failures, std::vector<kavo::SessionCloseType>{kavo::SESSION_CLOSE_UNAUTHORIZED});
  EXPECT_TRUE(sessionService_.logouts.empty());
  EXPECT_EQ(rest_.RequestCount(), 1u);
  EXPECT_TRUE(session_->getPendingItems().empty());
}

// A session service that is not the command session's listener is logged
// out directly.
TEST_F(RestCommandTest, BodyCode409LogsOutAPlainSessionService) {
  SessionServiceStandIn plain;
  AnswerSessionServiceWith(&plain);
  rest_.Queue("POST", kavo::kUrlTimelineTimelineStatus, HttpReply::Status(200, "{\"code\":409}"));
  Run(TimelinePost());
  ASSERT_TRUE(core_.RunUntil([&] { return !plain.logouts.empty(); }, kWait));
  EXPECT_EQ(plain.logouts, std::vector<kavo::SessionCloseType>{kavo::SESSION_CLOSE_UNAUTHORIZED});
}

// Without a safe-invoker factory the logout cannot be delivered; nothing is
// left behind.
TEST_F(RestCommandTest, LogoutWithoutAnInvokerFactoryIsDropped) {
  core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, true);
  kavo::thrift::processTimelineMultiDeviceLoginError();
  core_.WithholdService(kavo::IID_SAFE_INVOKER_FACTORY, false);
  core_.Poll();
  EXPECT_TRUE(sessionService_.failures.empty());
}

// How the reply's form shows in the result.
TEST_F(RestCommandTest, ReplyShapesTheResult) {
  struct Case {
    const char* name;
    HttpReply reply;
    int status;
    bool response;             // "Response" present
    const char* responseJson;  // its members, as JSON
  };
  const Case cases[] = {
      {"object", HttpReply::Ok("{\"code\":0,\"result\":{\"n\":1}}"), 200, true, "{\"code\":0,\"result\":{\"n\":1}}"},
      {"not JSON", HttpReply::Ok("Service Unavailable"), 200, true, "{}"},
      // A status the client does not take as success is a request that did
      // not complete: its body is not read.
      {"server error with JSON", HttpReply::Status(500, "{\"code\":401}"), 500, false, nullptr},
      {"unavailable", HttpReply::Status(503, "Service Unavailable"), 503, false, nullptr},
      {"an array", HttpReply::Ok("[1,2]"), 200, true, "{}"},
      {"empty", HttpReply::Status(204), 204, true, "{}"},
      {"reset", HttpReply::Reset(), 502, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rest_.Queue("GET", kavo::kUrlMyHomeGet, c.reply);
    Brantel::CDataSet result = Run(HomeGet("mid-1"));
    EXPECT_EQ(result.GetCommandId(), 21102);
    EXPECT_EQ(result.GetOptionalData(kStatusKey).int32Val(), c.status);
    EXPECT_EQ(HasItem(result, "Response"), c.response);
    if (c.response) {
      Brantel::CDataSet members;
      members = result["Response"].mapVal();
      std::string json = "{}";
      members.ToJson(json);
      EXPECT_EQ(ParseJson(json), ParseJson(c.responseJson));
    }
    // The record is there whether or not an answer came.
    ASSERT_TRUE(HasItem(result, "Request"));
    EXPECT_EQ(result["Request"].mapVal()["userMid"].toString(), "mid-1");
  }
}

// Values with characters that mean something in a form or a URL, and text
// outside ASCII, arrive as given, in a query, a form body and a JSON body,
// and add no field of their own.
TEST_F(RestCommandTest, ValuesThatNeedEscapingArriveIntact) {
  const std::string tricky = "a&b=c%d+e f/\xED\x95\x9C\xEA\xB8\x80?#";

  Run(HomeGet(tricky));

  auto* post = new CMyHomeCreatePost;
  post->initialize(tricky, Brantel::CVariantList(), tricky, 3, Brantel::CVariantList(), Brantel::CVariantMap(),
                   Brantel::CVariantMap(), nullptr);
  Run(post);

  auto* newpost = new CTimelineTimelineStatusNewpost;
  newpost->initialize(tricky, "2024-01-02 03:04:05", "7", tricky, tricky, nullptr);
  Brantel::CDataSet newpostResult = Run(newpost);

  Run(TimelinePost(tricky));

  ASSERT_EQ(rest_.RequestCount(), 4u);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(FormFields(rest_.Request(0).query), (Fields{{"userMid", tricky}, {"sourceType", "TIMELINE"}}));
  EXPECT_EQ(FormFields(rest_.Request(1).body),
            (Fields{{"body", tricky}, {"sourceType", tricky}, {"originAppSn", "3"}}));
  EXPECT_EQ(FormFields(rest_.Request(2).query), (Fields{{"userMid", tricky},
                                                        {"createdAt", "2024-01-02 03:04:05"},
                                                        {"appSn", "7"},
                                                        {"postId", tricky},
                                                        {"updatedAt", tricky}}));
  // The record keeps the two dates in the encoded form the service expects.
  Brantel::CVariantMap record = newpostResult["Request"].mapVal();
  EXPECT_EQ(record["createdAt"].toString(), "2024%2D01%2D02+03%3A04%3A05");
  EXPECT_EQ(record["updatedAt"].toString(), Brantel::encode_url(tricky.c_str()));
  EXPECT_EQ(record["userMid"].toString(), tricky);

  Json::Value body = ParseJson(rest_.Request(3).body);
  EXPECT_EQ(body["actorId"].asString(), tricky);
}

// A URL with "beta" in it uses the beta-stage channels, for the token of
// both channels.
TEST_F(RestCommandTest, BetaInTheUrlSelectsTheBetaChannels) {
  // The host table keeps hosts in lower case.
  hosts()->setMyHomeHost(Host() + "/Beta");
  hosts()->setTimelineHost(Host() + "/BETA");
  Run(HomeGet());
  Run(TimelinePost());
  ASSERT_EQ(rest_.RequestCount(), 2u);
  EXPECT_EQ(rest_.Request(0).path, std::string("/beta") + kavo::kUrlMyHomeGet);
  EXPECT_EQ(rest_.Request(0).Header("X-Kavo-ChannelToken"), TokenOf(kavo::kMyHomeChannelId_Beta));
  EXPECT_EQ(rest_.Request(1).path, std::string("/beta") + kavo::kUrlTimelineTimelineStatus);
  EXPECT_EQ(rest_.Request(1).Header("X-Kavo-ChannelToken"), TokenOf(kavo::kTimelineChannelId_Beta));
}

// The command's own callback gets the result on the main thread.
TEST_F(RestCommandTest, CallbackGetsTheResult) {
  auto callback = std::make_shared<KeepingCallback>();
  CMyHomeGet* command = HomeGet();
  command->setCallback(callback);
  EXPECT_TRUE(command->isCustomCallback());
  Run(command);
  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_EQ(callback->results[0].GetCommandId(), 21102);
  EXPECT_EQ(callback->results[0].GetOptionalData(kStatusKey).int32Val(), 200);

  CMyHomeGet bare;
  EXPECT_FALSE(bare.isCustomCallback());
}

// Both REST workers run commands at once while the main thread changes the
// language and the server time and the host's tokens are erased from the
// workers: every command is answered, and the host's services are called
// safely from the worker threads.
TEST_F(RestCommandTest, BothWorkersCallTheHostServicesWhileTheMainThreadChangesThem) {
  constexpr int kCommands = 24;
  // Every fourth reply says 401, which erases a token from a worker thread.
  std::atomic<int> served{0};
  rest_.Route("*", "/*", [&](const RecordedRequest&) {
    return HttpReply::Ok(++served % 4 == 0 ? "{\"code\":401}" : "{\"code\":0}");
  });
  const std::size_t before = listener_.results.size();
  for (int i = 0; i < kCommands; ++i) {
    kavo::thrift::ICommand* command = i % 2 ? static_cast<kavo::thrift::ICommand*>(HomeGet("u" + std::to_string(i)))
                                            : TimelinePost("a" + std::to_string(i));
    ASSERT_TRUE(session_->sendCommand(command, false, false));
  }
  int turn = 0;
  ASSERT_TRUE(core_.RunUntil(
      [&] {
        ++turn;
        core_.TimelineService().SetAcceptLanguage(turn % 2 ? "ja-JP" : "en-GB");
        sessionService_.serverTimeMs = turn;
        return listener_.results.size() >= before + kCommands;
      },
      kWait));
  EXPECT_EQ(rest_.RequestCount(), static_cast<std::size_t>(kCommands));
  EXPECT_FALSE(core_.ChannelTokenService().Erased().empty());
}

}  // namespace
}  // namespace rest_test
