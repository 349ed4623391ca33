// The host table: cleaning of host names, the setters' rules and the REST
// fallbacks, stage switches, the URLs of gateway and REST calls, the base
// address and the encryption flag, the table as the module hands it out, and
// the table used from several threads at once. Nothing here resolves or
// connects: the table only builds texts.
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <gtest/gtest.h>

#include "Quorvane.h"
#include "gateway/FenkHttpClient.h"
#include "host/HostConstants.h"
#include "host/HostService.h"

namespace {

using kavo::CHostService;
using kavo::IHostService;

using Setter = void (IHostService::*)(const std::string&);
using Getter = std::string (IHostService::*)();

// Each test starts from a new table, as the module makes it.
class HostServiceTest : public testing::Test {
 protected:
  // Tests the host table through its IHostService interface. Each fixture test gets a fresh
  // CHostService singleton from SetUp, and TearDown destroys it, so no override carries into the
  // next test. Table-driven cases hold setters and getters as member pointers, so one loop checks
  // every role the same way. Stage cases map an argument to an index into the real, beta and rc
  // columns of parallel host arrays. The module test goes through QueryService and FinalizeModule
  // instead of the fixture, and the thread test races writers against readers, counting every
  // value outside the known sets.
  void SetUp() override { NewTable(); }
  void TearDown() override { CSingletonT<CHostService>::Destroy(); }

  // Destroy comes before Instance so Instance builds a new table with its construction values;
  // tests call this mid-way to reset between cases, and host_ must be reassigned because the old
  // pointer dies with Destroy.
  void NewTable() {
    CSingletonT<CHostService>::Destroy();
    host_ = CSingletonT<CHostService>::Instance();
  }

  // Not owned: it points into the singleton that TearDown and NewTable destroy.
  IHostService* host_ = nullptr;
};

// ---------------------------------------------------------------------------
// Cleaning of host names.

struct CleaningCase {
  // Host text handed to __correctHostString; cleaned is what the call leaves in the same string.
  const char* given;
  const char* cleaned;
};

TEST(HostServiceCleaning, CleansSchemeCaseSlashesQuotesAndLegacyLabels) {
  const CleaningCase cases[] = {
      {"HTTPS://Api.Kavo.Example/", "api.kavo.example"},
      {"http://OBS.kavo.EXAMPLE", "obs.kavo.example"},
      {"HtTp://api.kavo.example:8080/", "api.kavo.example:8080"},
      {"\"api.kavo.example\"", "api.kavo.example"},
      {"'api.kavo.example'", "api.kavo.example"},
      {"https://a.example/https://b.example/", "a.exampleb.example"},
      // A path loses its slashes, not its text.
      {"log.kavo.example/sonvex", "log.kavo.examplesonvex"},
      // Legacy gateway labels become the current label of the same stage,
      // after the lower-casing, wherever they stand.
      {"gateway.kavo.example", "gw.kavo.example"},
      {"GATEWAY-BETA.Kavo.Example", "gw-beta.kavo.example"},
      {"https://gateway-rc.kavo.example/", "gw-rc.kavo.example"},
      {"auth.gateway.kavo.example", "auth.gw.kavo.example"},
      // Without its trailing dot the label is not a legacy label.
      {"gateway-beta-kavo.example", "gateway-beta-kavo.example"},
      {"", ""},
  };
  for (const CleaningCase& c : cases) {
    std::string host = c.given;
    // Cleans in place through the reference, so the copy in host is what gets compared.
    CHostService::__correctHostString(host);
    EXPECT_EQ(c.cleaned, host) << "given " << c.given;
  }
}

// ---------------------------------------------------------------------------
// Construction values and the setters' rules.

struct RoleCase {
  const char* name;
  Setter set;
  Getter get;
  bool corrected;  // the setter cleans the host and ignores an empty one
  const char* initial;
  // What the getter returns after an empty host was stored unchanged.
  const char* afterEmpty;
};

// The default REST fallback, e.g. kAPIHost followed by "/tl" for the timeline.
std::string ApiPath(const char* path) { return std::string(kavo::kAPIHost) + path; }

// The fallback strings are static because RoleCase keeps only their c_str pointers, which must
// outlive this call.
std::vector<RoleCase> RoleCases() {
  static const std::string myHome = ApiPath("/mh");
  static const std::string homeApi = ApiPath("/ma");
  static const std::string timeline = ApiPath("/tl");
  // afterEmpty is nullptr for the correcting roles because only the non-correcting branch ever
  // reads it.
  return {
      {"API", &IHostService::setAPIHost, &IHostService::getAPIHost, true, kavo::kAPIHost, nullptr},
      {"auth", &IHostService::setAuthHost, &IHostService::getAuthHost, true, kavo::kAuthHost, nullptr},
      {"OBS", &IHostService::setObsHost, &IHostService::getOBSHost, true, kavo::kObsHost, nullptr},
      {"sticker CDN", &IHostService::setStickerCdn, &IHostService::getStickerCdn, true, kavo::kStickerCdn, nullptr},
      {"shop CDN", &IHostService::setShopCdn, &IHostService::getShopCdn, true, kavo::kShopCdn, nullptr},
      {"Sonvex log", &IHostService::setSonvexLogHost, &IHostService::getSonvexLogHost, true, kavo::kSonvexLogHost,
       nullptr},
      {"CDN OBS", &IHostService::setCdnObsHost, &IHostService::getCdnObsHost, false, "", ""},
      {"MyHome", &IHostService::setMyHomeHost, &IHostService::getMyHomeHost, false, myHome.c_str(),
       myHome.c_str()},
      {"home API", &IHostService::setHomeApiHost, &IHostService::getHomeAPIHost, false, homeApi.c_str(),
       homeApi.c_str()},
      {"timeline", &IHostService::setTimelineHost, &IHostService::getTimelineHost, false, timeline.c_str(),
       timeline.c_str()},
      // In the real stage the profile getter returns the profile host.
      {"profile", &IHostService::setProfileHost, &IHostService::getProfileHost, false, kavo::kProfileHost, ""},
  };
}

TEST_F(HostServiceTest, StartsFromTheRealDefaults) {
  // With one side a std::string, EXPECT_EQ compares text, not pointers.
  for (const RoleCase& role : RoleCases()) EXPECT_EQ(role.initial, (host_->*role.get)()) << role.name;
  EXPECT_EQ(kavo::kUrlScrapHost, host_->getUrlScrapHost());
  EXPECT_EQ("real", host_->getCurrentStage());
  EXPECT_EQ("https", host_->getBaseAddr());
  EXPECT_FALSE(host_->fenkEncryptionEnabled());
}

TEST_F(HostServiceTest, SettersCleanOrKeepTheHostAsTheirRoleSays) {
  const std::string given = "HTTPS://Custom.Kavo.Example/";
  for (const RoleCase& role : RoleCases()) {
    // Without a new table, the API row's custom host would move the MyHome, home API and timeline
    // fallbacks to "custom.kavo.example/..." and their afterEmpty values would no longer match.
    NewTable();  // each role against the defaults
    (host_->*role.set)(given);
    EXPECT_EQ(role.corrected ? std::string("custom.kavo.example") : given, (host_->*role.get)()) << role.name;

    (host_->*role.set)("");
    if (role.corrected) {
      EXPECT_EQ("custom.kavo.example", (host_->*role.get)()) << role.name << ": an empty host is ignored";
    } else {
      EXPECT_EQ(role.afterEmpty, (host_->*role.get)()) << role.name << ": an empty host is stored";
    }
  }
}

TEST_F(HostServiceTest, ACorrectingSetterTestsTheArgumentNotTheCleanedText) {
  // Only an empty argument is ignored: one that cleans to nothing is stored.
  host_->setShopCdn("https://");
  EXPECT_EQ("", host_->getShopCdn());
}

// The fallbacks follow whatever API host is current, an explicit timeline host overrides its
// fallback, and storing an empty one brings the fallback back.
TEST_F(HostServiceTest, RestHostsFallBackToPathsUnderTheCurrentApiHost) {
  host_->setAPIHost("HTTPS://Api.Kavo.Example/");
  EXPECT_EQ("api.kavo.example", host_->getAPIHost());
  EXPECT_EQ("api.kavo.example/tl", host_->getTimelineHost());
  EXPECT_EQ("api.kavo.example/mh", host_->getMyHomeHost());
  EXPECT_EQ("api.kavo.example/ma", host_->getHomeAPIHost());

  host_->setTimelineHost("timeline.kavo.example");
  EXPECT_EQ("timeline.kavo.example", host_->getTimelineHost());
  host_->setTimelineHost("");
  EXPECT_EQ("api.kavo.example/tl", host_->getTimelineHost());
}

struct ApiHostCase {
  const char* given;
  const char* apiHost;
  const char* urlScrapHost;
};

// Only "beta" in the cleaned name picks the beta scrap host; an rc name gets the real one, not
// kUrlScrapHost_RC.
TEST_F(HostServiceTest, ApiHostChoosesTheUrlScrapHostByItsCleanedName) {
  const ApiHostCase cases[] = {
      {"gw-beta.kavo.example", "gw-beta.kavo.example", kavo::kUrlScrapHost_Beta},
      // The marker is looked for after cleaning: the legacy label and the
      // capitals are gone by then.
      {"HTTPS://GATEWAY-BETA.Kavo.Example/", "gw-beta.kavo.example", kavo::kUrlScrapHost_Beta},
      {"gw-rc.kavo.example", "gw-rc.kavo.example", kavo::kUrlScrapHost},
      {"gw.kavo.example", "gw.kavo.example", kavo::kUrlScrapHost},
      {"api-beta.other.example", "api-beta.other.example", kavo::kUrlScrapHost_Beta},
  };
  for (const ApiHostCase& c : cases) {
    // Starting each case from the RC scrap host means a setter that left the scrap host alone
    // would fail every expectation.
    host_->changeStage("rc");  // a URL scrap host that no case expects
    host_->setAPIHost(c.given);
    EXPECT_EQ(c.apiHost, host_->getAPIHost()) << c.given;
    EXPECT_EQ(c.urlScrapHost, host_->getUrlScrapHost()) << c.given;
  }
}

// The empty host is ignored as a whole: both the RC API host and the RC scrap host from
// changeStage survive.
TEST_F(HostServiceTest, EmptyApiHostChangesNothing) {
  host_->changeStage("rc");
  host_->setAPIHost("");
  EXPECT_EQ(kavo::kAPIHost_RC, host_->getAPIHost());
  EXPECT_EQ(kavo::kUrlScrapHost_RC, host_->getUrlScrapHost());
}

// ---------------------------------------------------------------------------
// Stages.

struct StagedRole {
  const char* name;
  Setter set;
  Getter get;
  const char* hosts[3];  // real, beta, rc
  bool gateway;          // switched by changeStage only
};

// Nine rows; with the URL scrap host checked beside them, changeStage switches ten roles.
const StagedRole kStagedRoles[] = {
    {"API", &IHostService::setAPIHost, &IHostService::getAPIHost,
     {kavo::kAPIHost, kavo::kAPIHost_Beta, kavo::kAPIHost_RC}, true},
    {"OBS", &IHostService::setObsHost, &IHostService::getOBSHost,
     {kavo::kObsHost, kavo::kObsHost_Beta, kavo::kObsHost_RC}, true},
    {"auth", &IHostService::setAuthHost, &IHostService::getAuthHost,
     {kavo::kAuthHost, kavo::kAuthHost_Beta, kavo::kAuthHost_RC}, true},
    {"sticker CDN", &IHostService::setStickerCdn, &IHostService::getStickerCdn,
     {kavo::kStickerCdn, kavo::kStickerCdn_Beta, kavo::kStickerCdn_RC}, false},
    {"shop CDN", &IHostService::setShopCdn, &IHostService::getShopCdn,
     {kavo::kShopCdn, kavo::kShopCdn_Beta, kavo::kShopCdn_RC}, false},
    {"Sonvex log", &IHostService::setSonvexLogHost, &IHostService::getSonvexLogHost,
     {kavo::kSonvexLogHost, kavo::kSonvexLogHost_Beta, kavo::kSonvexLogHost_RC}, false},
    {"MyHome", &IHostService::setMyHomeHost, &IHostService::getMyHomeHost,
     {kavo::kMyHomeHost, kavo::kMyHomeHost_Beta, kavo::kMyHomeHost_RC}, false},
    {"timeline", &IHostService::setTimelineHost, &IHostService::getTimelineHost,
     {kavo::kTimelineHost, kavo::kTimelineHost_Beta, kavo::kTimelineHost_RC}, false},
    {"home API", &IHostService::setHomeApiHost, &IHostService::getHomeAPIHost,
     {kavo::kHomeAPIHost, kavo::kHomeAPIHost_Beta, kavo::kHomeAPIHost_RC}, false},
};

// Indexed by StageCase::stage, like StagedRole::hosts.
const char* const kUrlScrapHosts[3] = {kavo::kUrlScrapHost, kavo::kUrlScrapHost_Beta, kavo::kUrlScrapHost_RC};
const char* const kStageNames[3] = {"real", "beta", "rc"};

// "betarc" gives 1 because beta is tested first, "source" gives 2 because it contains "rc", and
// "BETA" gives 0 because the test is case-sensitive.
struct StageCase {
  const char* argument;
  int stage;  // 0 real, 1 beta, 2 rc
};

// Case-sensitive substring tests, "beta" first.
const StageCase kStageCases[] = {
    {"real", 0}, {"beta", 1}, {"rc", 2},     {"source", 2}, {"BETA", 0},
    {"RC", 0},   {"", 0},     {"betarc", 1}, {"rc-beta", 1},
};

// Overrides every role and the values no stage switch may touch.
void OverrideEverything(IHostService* host) {
  // One custom value for every staged role, so any role a switch leaves alone shows up as
  // "custom.example".
  for (const StagedRole& role : kStagedRoles) (host->*role.set)("custom.example");
  host->setCdnObsHost("cdn-obs.example");
  host->setProfileHost("profile.example");
  // Non-default base address and flag, so ExpectUntouched can tell whether a stage switch reset
  // them.
  host->setBaseAddr("http");
  host->enableFenkEncryption(true);
}

// The profile host is not checked here because outside the real stage its getter returns the OBS
// host.
void ExpectUntouched(IHostService* host, const std::string& label) {
  EXPECT_EQ("cdn-obs.example", host->getCdnObsHost()) << label;
  EXPECT_EQ("http", host->getBaseAddr()) << label;
  EXPECT_TRUE(host->fenkEncryptionEnabled()) << label;
}

// Each case starts from the overrides, so every row must end on the column picked by the argument.
TEST_F(HostServiceTest, ChangeStageSwitchesTenRolesByTheArgument) {
  for (const StageCase& c : kStageCases) {
    OverrideEverything(host_);
    host_->changeStage(c.argument);
    const std::string label = std::string("changeStage(\"") + c.argument + "\")";
    for (const StagedRole& role : kStagedRoles) {
      EXPECT_EQ(role.hosts[c.stage], (host_->*role.get)()) << label << " " << role.name;
    }
    EXPECT_EQ(kUrlScrapHosts[c.stage], host_->getUrlScrapHost()) << label;
    EXPECT_EQ(kStageNames[c.stage], host_->getCurrentStage()) << label;
    ExpectUntouched(host_, label);
  }
}

// The current stage stays "real" because the API host is still "custom.example", which holds no
// stage marker, and so the stored profile host is still returned.
TEST_F(HostServiceTest, ChangeUnaffectedHostLeavesTheGatewayRoles) {
  for (const StageCase& c : kStageCases) {
    OverrideEverything(host_);
    host_->changeUnaffectedHost(c.argument);
    const std::string label = std::string("changeUnaffectedHost(\"") + c.argument + "\")";
    for (const StagedRole& role : kStagedRoles) {
      EXPECT_EQ(role.gateway ? "custom.example" : role.hosts[c.stage], (host_->*role.get)())
          << label << " " << role.name;
    }
    EXPECT_EQ(kUrlScrapHosts[c.stage], host_->getUrlScrapHost()) << label;
    EXPECT_EQ("real", host_->getCurrentStage()) << label;
    EXPECT_EQ("profile.example", host_->getProfileHost()) << label;
    ExpectUntouched(host_, label);
  }
}

// Outside the real stage the profile getter returns the current OBS host and follows even an OBS
// host set by hand.
TEST_F(HostServiceTest, ProfileHostIsTheObsHostOutsideTheRealStage) {
  host_->setProfileHost("profile.example");
  host_->changeStage("beta");
  EXPECT_EQ("beta", host_->getCurrentStage());
  EXPECT_EQ(kavo::kObsHost_Beta, host_->getProfileHost());

  host_->setObsHost("obs-own.example");
  EXPECT_EQ("obs-own.example", host_->getProfileHost());

  host_->changeStage("rc");
  EXPECT_EQ(kavo::kObsHost_RC, host_->getProfileHost());

  // A stage change keeps the profile host the application set.
  host_->changeStage("real");
  EXPECT_EQ("profile.example", host_->getProfileHost());
}

struct UrlStageCase {
  const char* url;
  const char* stage;
};

// "x-rc.y-beta.example" shows beta is tested before rc; capitals and "-beta" followed by a hyphen
// count as no marker.
TEST_F(HostServiceTest, StageFromUrlReadsTheMarkers) {
  const UrlStageCase cases[] = {
      {"https://gw-beta.kavo.example/S4", "beta"},
      {"gw-rc.kavo.example", "rc"},
      {"gw.kavo.example", "real"},
      {"x-rc.y-beta.example", "beta"},
      {"GW-BETA.kavo.example", "real"},
      {"gw-beta-kavo.example", "real"},
      {"", "real"},
  };
  // The table's own API host plays no part.
  host_->changeStage("beta");
  for (const UrlStageCase& c : cases) EXPECT_EQ(c.stage, host_->getStageFromUrl(c.url)) << c.url;
}

// The stage comes from the cleaned name "gw-rc.kavo.example", and since that stage is rc the
// profile host is the default OBS host.
TEST_F(HostServiceTest, CurrentStageIsReadFromTheCleanedApiHost) {
  host_->setAPIHost("HTTPS://GW-RC.Kavo.Example/");
  EXPECT_EQ("rc", host_->getCurrentStage());
  EXPECT_EQ(kavo::kObsHost, host_->getProfileHost());
}

// ---------------------------------------------------------------------------
// URLs.

struct UrlCase {
  const char* host;
  const char* path;
  const char* url;
};

// Unlike __correctHostString, the builders keep slashes and any second scheme, lower-case the
// host, append the path verbatim and add nothing for an empty path.
const UrlCase kUrlCases[] = {
    {"HTTP://Gw.Kavo.Example", "/S4", "gw.kavo.example/S4"},
    {"https://Gw-Beta.Kavo.Example", "/api/v4/TalkService.do", "gw-beta.kavo.example/api/v4/TalkService.do"},
    {"127.0.0.1:8443", "/P4", "127.0.0.1:8443/P4"},
    // Only the first of each scheme goes, and nothing else of the host.
    {"http://https://gw.kavo.example", "/Q", "gw.kavo.example/Q"},
    {"http://a.example/http://b.example", "/S4", "a.example/http://b.example/S4"},
    {"gw.kavo.example/", "/S4", "gw.kavo.example//S4"},
    {"gw.kavo.example", "", "gw.kavo.example"},
};

// Both a plain client and a null client get https, with the flag on or off.
TEST_F(HostServiceTest, ThriftUrlIsHttpsForEveryOtherClient) {
  Brantel::CHttpClient plain;
  for (bool encryption : {false, true}) {
    host_->enableFenkEncryption(encryption);
    for (const UrlCase& c : kUrlCases) {
      const std::string expected = std::string("https://") + c.url;
      EXPECT_EQ(expected, CHostService::buildThriftUrl(c.host, c.path, &plain)) << c.host << " " << encryption;
      EXPECT_EQ(expected, CHostService::buildThriftUrl(c.host, c.path, nullptr)) << c.host << " " << encryption;
    }
  }
}

// Only the gateway client, and only while the flag is on, gets http.
TEST_F(HostServiceTest, ThriftUrlIsHttpForTheGatewayClientWhileEncrypting) {
  kavo::thrift::CFenkHttpClient gateway;
  for (bool encryption : {false, true}) {
    host_->enableFenkEncryption(encryption);
    for (const UrlCase& c : kUrlCases) {
      const std::string expected = std::string(encryption ? "http://" : "https://") + c.url;
      EXPECT_EQ(expected, CHostService::buildThriftUrl(c.host, c.path, &gateway)) << c.host << " " << encryption;
    }
  }
}

// The timeline builder ignores the flag and takes no client.
TEST_F(HostServiceTest, TimelineUrlIsAlwaysHttps) {
  host_->enableFenkEncryption(true);
  for (const UrlCase& c : kUrlCases) {
    EXPECT_EQ(std::string("https://") + c.url, CHostService::buildTimelineUrl(c.host, c.path)) << c.host;
  }
  // The default timeline host is the API host plus "/tl", so the feed path lands after it.
  EXPECT_EQ(std::string("https://") + kavo::kAPIHost + "/tl/api/v1/feed",
            CHostService::buildTimelineUrl(host_->getTimelineHost(), "/api/v1/feed"));
}

// ---------------------------------------------------------------------------
// Base address and encryption flag.

struct BaseAddrCase {
  const char* given;
  const char* stored;
};

TEST_F(HostServiceTest, BaseAddressCountsOnlyWhileEncrypting) {
  const BaseAddrCase cases[] = {
      {"http://", "http"},
      {"https://", "https"},
      {"HTTP://", "HTTP"},
      {"//http:////", "http"},
      {"", ""},
  };
  for (const BaseAddrCase& c : cases) {
    host_->setBaseAddr(c.given);
    host_->enableFenkEncryption(false);
    EXPECT_EQ("https", host_->getBaseAddr()) << c.given;
    host_->enableFenkEncryption(true);
    EXPECT_TRUE(host_->fenkEncryptionEnabled());
    EXPECT_EQ(c.stored, host_->getBaseAddr()) << c.given;
  }
}

TEST_F(HostServiceTest, EncryptionSwitchIsLoggedAtLevelFive) {
  const Brantel::LOG_MODE mode = Brantel::CLogger::GetLogMode();
  const int level = Brantel::CLogger::GetLogLevel();
  // Console mode sends the log line to stderr, where CaptureStderr can see it.
  Brantel::CLogger::LogMode(Brantel::LOG_MODE_CONSOLE);

  for (bool enable : {true, false}) {
    const std::string line = std::string("# Fenk Encryption Enabled : ") + (enable ? "true" : "false");
    // Written at threshold 5, below threshold 6: the line's level is 5.
    Brantel::CLogger::LogLevel(5);
    testing::internal::CaptureStderr();
    host_->enableFenkEncryption(enable);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(line));
    EXPECT_NE(std::string::npos, Brantel::CLogger::GetLogHistory().find(line));

    Brantel::CLogger::LogLevel(6);
    testing::internal::CaptureStderr();
    host_->enableFenkEncryption(enable);
    // Only stderr is checked here, since the history already holds the line written at level 5.
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStderr().find(line));
  }

  // Restores the logger for the tests that follow.
  Brantel::CLogger::LogLevel(level);
  Brantel::CLogger::LogMode(mode);
}

// ---------------------------------------------------------------------------
// The table as the module hands it out.

TEST(HostServiceModule, QueryGivesOneTableUntilFinalize) {
  // Clears any table left by earlier tests, since this TEST has no fixture.
  kavo::FinalizeModule();
  kavo::CQuorvane* module = CSingletonT<kavo::CQuorvane>::Instance();
  auto* first = static_cast<IHostService*>(module->QueryService(kavo::IID_HOST_SERVICE));
  ASSERT_NE(nullptr, first);
  // Each query returns the same object, and it is the CHostService singleton itself.
  EXPECT_EQ(first, module->QueryService(kavo::IID_HOST_SERVICE));
  EXPECT_EQ(static_cast<IHostService*>(CSingletonT<CHostService>::Instance()), first);

  // Changes that a table surviving FinalizeModule would still show.
  first->changeStage("beta");
  first->setCdnObsHost("cdn-obs.example");
  first->enableFenkEncryption(true);

  kavo::FinalizeModule();
  // FinalizeModule destroys the host singleton, not only the module's reference to it.
  EXPECT_EQ(nullptr, CSingletonT<CHostService>::m_sInstance);

  module = CSingletonT<kavo::CQuorvane>::Instance();
  auto* fresh = static_cast<IHostService*>(module->QueryService(kavo::IID_HOST_SERVICE));
  ASSERT_NE(nullptr, fresh);
  // The table the module hands out after that carries construction values only.
  EXPECT_EQ(kavo::kAPIHost, fresh->getAPIHost());
  EXPECT_EQ("", fresh->getCdnObsHost());
  EXPECT_EQ("real", fresh->getCurrentStage());
  EXPECT_FALSE(fresh->fenkEncryptionEnabled());
  // Leaves no table behind for later tests.
  kavo::FinalizeModule();
}

// ---------------------------------------------------------------------------
// Several threads at once.

TEST_F(HostServiceTest, ThreadsGetAndSetTogether) {
  constexpr int kWriters = 2;
  constexpr int kReaders = 3;
  constexpr int kRounds = 400;
  // Writers only ever pick among the three default API hosts, so any other text is a torn or bad
  // read.
  const std::set<std::string> apiHosts = {kavo::kAPIHost, kavo::kAPIHost_Beta, kavo::kAPIHost_RC};
  const std::set<std::string> scrapHosts = {kavo::kUrlScrapHost, kavo::kUrlScrapHost_Beta, kavo::kUrlScrapHost_RC};
  // The stage is read before the profile host, so a stage change between the
  // two can pair any stage with any OBS host.
  const std::set<std::string> profileHosts = {kavo::kProfileHost, kavo::kObsHost, kavo::kObsHost_Beta,
                                              kavo::kObsHost_RC};
  // "http" is the stored base address while encrypting, and "https" is returned while not.
  const std::set<std::string> baseAddrs = {"https", "http"};

  // The shared future holds every thread until all are created, so they really run at the same
  // time.
  std::promise<void> start;
  std::shared_future<void> started = start.get_future().share();
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;

  // Set before the threads start, so the only base addresses a reader can see are "http" and
  // "https".
  host_->setBaseAddr("http://");
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      started.wait();
      for (int i = 0; i < kRounds; ++i) {
        // The offset w puts the two writers on different operations in each round.
        switch ((i + w) % 4) {
          case 0: host_->changeStage(i % 3 == 0 ? "beta" : i % 3 == 1 ? "rc" : "real"); break;
          case 1: host_->setAPIHost(i % 2 ? kavo::kAPIHost_Beta : kavo::kAPIHost); break;
          case 2: host_->changeUnaffectedHost(i % 2 ? "beta" : "rc"); break;
          case 3: host_->enableFenkEncryption(i % 2 == 0); break;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      // A plain client, so every thrift URL must start with https whatever the flag is at that
      // moment.
      Brantel::CHttpClient client;
      started.wait();
      for (int i = 0; i < kRounds; ++i) {
        if (!apiHosts.count(host_->getAPIHost())) ++unexpected;
        if (!scrapHosts.count(host_->getUrlScrapHost())) ++unexpected;
        if (!profileHosts.count(host_->getProfileHost())) ++unexpected;
        if (!baseAddrs.count(host_->getBaseAddr())) ++unexpected;
        const std::string stage = host_->getCurrentStage();
        if (stage != "real" && stage != "beta" && stage != "rc") ++unexpected;
        // Results not checked: these calls only add reads to the race.
        host_->fenkEncryptionEnabled();
        const std::string url = CHostService::buildThriftUrl(host_->getAPIHost(), "/S4", &client);
        if (url.compare(0, 8, "https://") != 0) ++unexpected;
        host_->getTimelineHost();
      }
    });
  }
  start.set_value();
  for (std::thread& t : threads) t.join();
  // Any value outside its set was counted, so zero means every read was one the writers could
  // produce.
  EXPECT_EQ(0, unexpected.load());
}

}  // namespace
