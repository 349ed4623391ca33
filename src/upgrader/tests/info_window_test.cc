// The release-notes window against the real update-information library, the
// HTTP test peer (the update document and the notes pages on the update
// host), a scripted desktop and a recording program launcher: what is shown,
// what is fetched, which notes address is chosen, and what each way of
// closing the window leads to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HttpPeer.h"
#include "InfoWindow.h"
#include "UpdateHelpers.h"
#include "InstallPath.h"
#include "MainLoop.h"
#include "ReleaseNotes.h"
#include "ScriptedPeer.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "hand_over_support.h"
#include "record_swap_support.h"
#include "scripted_platform.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_peers::HttpReply;
using upgrader::InfoWindowController;
using upgrader::InfoWindowDelegate;

constexpr char kNotesPath[] = "/notes/summary.xml";
constexpr char kSilentNotesPath[] = "/notes/summary-silent.xml";

std::string NotesPage(const std::string& contents) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tessik><document><title>Kavo</title><contents>" + contents +
         "</contents></document></tessik>\n";
}

std::string UpdateDocument(const std::string& flags = std::string()) {
  return update_test::Document("appId=\"kavo\" version=\"3.2.5\" updateLink=\"http://127.0.0.1/u.tar.gz\"" +
                               std::string(flags.empty() ? "" : " ") + flags);
}

class InfoWindowTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    ::setenv(updater::kInstallRootVariable, apps_.path().c_str(), 1);
    updater::SetProgramLauncher(&launcher_);
    strings_.texts["update.summary.url"] = kNotesPath;
    strings_.texts["update.summary.url.silent"] = kSilentNotesPath;
    strings_.texts["dialog.inform.version"] = "Version %s is here";
    platform_.ui = &ui_;
    platform_.strings = &strings_;
    platform_.libraryPath = PLUVET_LIBRARY_PATH;
  }
  void TearDown() override {
    updater::SetProgramLauncher(nullptr);
    UpdateServerTest::TearDown();
  }

  std::unique_ptr<InfoWindowDelegate> MakeDelegate(std::vector<std::string> arguments,
                                                   upgrader::InfoWindowControllerFactory factory = {}) {
    return std::make_unique<InfoWindowDelegate>(platform_, std::move(arguments),
                                                [this] { ++installWindowOpened_; }, std::move(factory));
  }

  // Runs `delegate`'s start as a task of the loop, the way the program does,
  // and returns the loop's status when the start ended the upgrader.
  std::optional<int> Start(InfoWindowDelegate& delegate) {
    loop_.Post([&delegate] { delegate.awakeFromNib(); });
    loop_.Post([this] { loop_.Quit(kStillRunning); });
    const int status = loop_.Run();
    if (status == kStillRunning) return std::nullopt;
    return status;
  }

  static constexpr int kStillRunning = 12345;
  upgrader::MainLoop loop_;
  upgrader_test::ScriptedUi ui_;
  upgrader_test::KeyStrings strings_;
  upgrader::Platform platform_;
  hand_over_test::RecordingLauncher launcher_;
  int installWindowOpened_ = 0;
};

// What the notes view shows for each kind of answer of the notes page; the
// window is then accepted and the install window opens, once.
TEST_F(InfoWindowTest, TheNotesShownForEachPage) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::string shown;
  };
  const Case cases[] = {
      {"a page with notes", HttpReply::Ok(NotesPage("&lt;h1&gt;New&lt;/h1&gt;&lt;p&gt;Faster sync.&lt;/p&gt;")),
       "<h1>New</h1><p>Faster sync.</p>"},
      {"a page without the notes' node", HttpReply::Ok("<tessik><document><title>x</title></document></tessik>"),
       "<p>No information</p>"},
      {"a body that is not XML", HttpReply::Ok("Service temporarily unavailable"), "<p>No information</p>"},
      {"a 404 that has a notes page as its body: the status is not looked at",
       HttpReply::Status(404, NotesPage("<![CDATA[<p>still shown</p>]]>")), "<p>still shown</p>"},
      {"a 500 with an empty body", HttpReply::Status(500), "message.error.updateinfo"},
      {"an empty page", HttpReply::Ok(""), "message.error.updateinfo"},
      {"an unreachable page (closed without an answer)", HttpReply::Close(), "message.error.updateinfo"},
      {"a page longer than the updater holds",
       HttpReply::Ok(NotesPage("<![CDATA[" + std::string(kMaxDocumentBytes, 'x') + "]]>")),
       "message.error.updateinfo"},
      {"a page cut short: the part that came is not shown",
       HttpReply::Ok(NotesPage("<![CDATA[" + std::string(400, 'x') + "]]>")).DropAfter(200),
       "message.error.updateinfo"},
  };
  Serve(UpdateDocument());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.Route("GET", kNotesPath, c.reply);
    ui_ = upgrader_test::ScriptedUi();
    installWindowOpened_ = 0;
    upgrader::MainLoop loop;
    auto delegate = std::make_unique<InfoWindowDelegate>(platform_, std::vector<std::string>{},
                                                         [this] { ++installWindowOpened_; });
    const std::size_t before = RequestsFor(kNotesPath);
    delegate->awakeFromNib();
    EXPECT_EQ(RequestsFor(kNotesPath), before + 1);
    EXPECT_EQ(ui_.notesWindowShown, 1);
    EXPECT_EQ(ui_.notesCleared, 1);
    ASSERT_EQ(ui_.notes.size(), 1u);
    EXPECT_EQ(ui_.notes[0].first, "div");
    EXPECT_EQ(ui_.notes[0].second, c.shown);
    EXPECT_EQ(ui_.versionSentence, "Version 3.2.5 is here");
    EXPECT_TRUE(ui_.alerts.empty());
    EXPECT_EQ(delegate->agree, 1);
    EXPECT_EQ(installWindowOpened_, 1);
    EXPECT_TRUE(launcher_.launches.empty());
  }
}

// The notes page's 30 seconds are counted from the start: a server that
// sends the page a byte every half second (each well inside the HTTP
// client's idle time-out) gets no notes shown from it at the 30-second mark.
TEST_F(InfoWindowTest, ANotesPageTrickledAByteAtATimeEndsAtThirtySeconds) {
  const std::string page = NotesPage("trickled");
  const std::string answer = update_test::WholeAnswer(page);
  // Well past the deadline at this pace.
  ASSERT_GT(answer.size(), 120u);
  testing_peers::ScriptedPeer trickler(update_test::Trickled(answer));
  InfoWindowController controller(PLUVET_LIBRARY_PATH);

  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> notes = controller.loadUpdateInfo(
      "http://127.0.0.1:" + std::to_string(trickler.port()) + "/notes.xml", "tessik/document/contents");
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  EXPECT_FALSE(notes.has_value());
  EXPECT_GE(elapsedMs, 29500);
  EXPECT_LT(elapsedMs, 45000);
}

// A notes page that is not on this host at all (nothing listens there): the
// updateinfo text is shown, and a full address is used as it is.
TEST_F(InfoWindowTest, ANotesAddressWhereNothingListensShowsTheUpdateinfoText) {
  Serve(UpdateDocument());
  std::string address;
  {
    testing_peers::HttpPeer gone;
    address = gone.Url("/notes.xml");
  }
  strings_.texts["update.summary.url"] = address;
  auto delegate = MakeDelegate({});
  delegate->loadInformation();
  ASSERT_EQ(ui_.notes.size(), 1u);
  EXPECT_EQ(ui_.notes[0].second, "message.error.updateinfo");

  peer_.Route("GET", "/elsewhere.xml", HttpReply::Ok(NotesPage("full address")));
  strings_.texts["update.summary.url"] = peer_.Url("/elsewhere.xml");
  delegate->loadInformation();
  ASSERT_EQ(ui_.notes.size(), 1u);
  EXPECT_EQ(ui_.notes[0].second, "full address");
}

// The notes address follows the document's flags: any flag makes the update
// silent, but only when the update query itself succeeds (the library reads
// the local version from the installed client, the default bundle here).
TEST_F(InfoWindowTest, TheSilentNotesAddressIsChosenByTheDocumentsFlags) {
  struct Case {
    const char* what;
    bool documentServed;
    std::string flags;
    bool localBundle;
    const char* localVersion;
    const char* expectedPath;
  };
  // 3.1.0 -> 3.2.5 is an ordinary update; 3.2.1 -> 3.2.5 is an emergency
  // patch, whose flag the query adds to the document's.
  const Case cases[] = {
      {"only the silent flag", true, "silent=\"1\"", true, "3.1.0", kSilentNotesPath},
      {"only the appstore flag", true, "appstore=\"1\"", true, "3.1.0", kSilentNotesPath},
      {"only the force flag", true, "force=\"1\"", true, "3.1.0", kSilentNotesPath},
      {"no flags", true, "", true, "3.1.0", kNotesPath},
      {"no flags, the same version", true, "", true, "3.2.5", kNotesPath},
      {"no document flags, but an emergency patch", true, "", true, "3.2.1", kSilentNotesPath},
      {"flags other than \"1\" set nothing", true, "silent=\"yes\" appstore=\"0\"", true, "3.1.0", kNotesPath},
      {"the query fails: no document on the server", false, "", true, "3.1.0", kNotesPath},
      {"the query fails: no local version, even with a flag", true, "silent=\"1\"", false, "3.1.0", kNotesPath},
  };
  peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("ordinary")));
  peer_.Route("GET", kSilentNotesPath, HttpReply::Ok(NotesPage("silent")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.documentServed) {
      Serve(UpdateDocument(c.flags));
    } else {
      peer_.Route("GET", update_test::kDocumentPath, HttpReply::NotFound());
    }
    if (c.localBundle) {
      update_test::WriteBundle(AppPath(), c.localVersion);
    } else {
      fs::remove_all(AppPath());
    }
    ui_ = upgrader_test::ScriptedUi();
    auto delegate = MakeDelegate({});
    const std::size_t ordinary = RequestsFor(kNotesPath);
    const std::size_t silent = RequestsFor(kSilentNotesPath);
    EXPECT_EQ(delegate->infoWindowController->isSilentMode(), c.expectedPath == kSilentNotesPath);
    delegate->loadInformation();
    const bool silentChosen = c.expectedPath == kSilentNotesPath;
    EXPECT_EQ(RequestsFor(kSilentNotesPath), silent + (silentChosen ? 1 : 0));
    EXPECT_EQ(RequestsFor(kNotesPath), ordinary + (silentChosen ? 0 : 1));
    ASSERT_EQ(ui_.notes.size(), 1u);
    EXPECT_EQ(ui_.notes[0].second, silentChosen ? "silent" : "ordinary");
  }
}

// The version sentence: the remote version in place of the first "%s", as
// text; without a version the sentence still comes (with an empty version);
// without the library's handler the "Warning" alert comes instead.
TEST_F(InfoWindowTest, TheVersionSentenceOrTheWarning) {
  Serve(UpdateDocument());
  peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("n")));
  struct Case {
    const char* what;
    std::string format;
    std::string sentence;
  };
  const Case cases[] = {
      {"one %s", "Version %s is here", "Version 3.2.5 is here"},
      {"only the first %s", "%s, not %s", "3.2.5, not %s"},
      {"printf sequences stay text", "%n%x %d%% %s %p", "%n%x %d%% 3.2.5 %p"},
      {"no %s at all", "A new version", "A new version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    strings_.texts["dialog.inform.version"] = c.format;
    ui_ = upgrader_test::ScriptedUi();
    auto delegate = MakeDelegate({});
    delegate->loadInformation();
    EXPECT_EQ(ui_.versionSentence, c.sentence);
    EXPECT_TRUE(ui_.alerts.empty());
  }

  // A library that is not there: the handler exists, the version is empty.
  {
    ui_ = upgrader_test::ScriptedUi();
    strings_.texts["dialog.inform.version"] = "Version %s is here";
    testing_support::TempDir nowhere;
    platform_.libraryPath = nowhere.file(kPluvetLibraryName);
    auto delegate = MakeDelegate({});
    delegate->loadVersionInfo("Version %s is here");
    EXPECT_EQ(ui_.versionSentence, "Version  is here");
    EXPECT_TRUE(ui_.alerts.empty());
    platform_.libraryPath = PLUVET_LIBRARY_PATH;
  }

  // No handler: the warning, and the window goes on to the notes.
  ui_ = upgrader_test::ScriptedUi();
  auto delegate = MakeDelegate({});
  delegate->infoWindowController->cleanUp();
  EXPECT_EQ(delegate->infoWindowController->loadLocalizedVersionString("%s"), std::nullopt);
  delegate->loadInformation();
  EXPECT_EQ(ui_.versionSentence, "");
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].alert.title, "Warning");
  EXPECT_EQ(ui_.alerts[0].alert.text, "message.error.productversion");
  ASSERT_EQ(ui_.notes.size(), 1u);
  EXPECT_EQ(ui_.notes[0].second, "n");
}

// The sentence is cut to 127 bytes, never inside a UTF-8 character.
TEST(VersionSentence, CutTo127BytesOnACharacterBoundary) {
  const std::string e = "\xC3\xA9";          // 2 bytes
  const std::string euro = "\xE2\x82\xAC";   // 3 bytes
  const std::string emoji = "\xF0\x9F\x8E\x89";  // 4 bytes
  struct Case {
    const char* what;
    std::string format;
    std::string version;
    std::string sentence;
  };
  const Case cases[] = {
      {"127 bytes stay whole", std::string(122, 'a') + "%s", "3.2.5", std::string(122, 'a') + "3.2.5"},
      {"128 bytes lose the last", std::string(123, 'a') + "%s", "3.2.5", std::string(123, 'a') + "3.2."},
      {"the version itself is cut", "%s", std::string(200, '9'), std::string(127, '9')},
      {"a 2-byte character across the limit goes", std::string(126, 'a') + e + "%s", "1",
       std::string(126, 'a')},
      {"a 2-byte character ending at the limit stays", std::string(125, 'a') + e + "%s", "1",
       std::string(125, 'a') + e},
      {"a 3-byte character across the limit goes", std::string(125, 'a') + euro + "%s", "", std::string(125, 'a')},
      {"a 4-byte character across the limit goes", "%s" + emoji + "tail", std::string(124, '1'),
       std::string(124, '1')},
      {"a 4-byte character ending at the limit stays", "%s" + emoji + "tail", std::string(123, '1'),
       std::string(123, '1') + emoji},
      {"a version with a %s in it is not looked at again", "v%s %s", "%s", "v%s %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sentence = upgrader::VersionSentence(c.format, c.version);
    EXPECT_EQ(sentence, c.sentence);
    EXPECT_LE(sentence.size(), upgrader::kVersionSentenceMaxBytes);
  }
}

// "-hidenote" and "-force" fetch nothing, show nothing and open the install
// window at once; the upgrader keeps running.
TEST_F(InfoWindowTest, HidenoteAndForceSkipTheNotes) {
  Serve(UpdateDocument("silent=\"1\""));
  peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("n")));
  for (const char* argument : {"-hidenote", "-force"}) {
    SCOPED_TRACE(argument);
    installWindowOpened_ = 0;
    upgrader::MainLoop loop;
    InfoWindowDelegate delegate(platform_, {argument, "ignored"}, [this] { ++installWindowOpened_; });
    delegate.awakeFromNib();
    EXPECT_EQ(delegate.agree, std::string(argument) == "-hidenote" ? 1 : 0);
    EXPECT_EQ(delegate.force, std::string(argument) == "-force" ? 1 : 0);
    EXPECT_EQ(installWindowOpened_, 1);
    // A second close does not open a second install window.
    delegate.windowWillClose();
    EXPECT_EQ(installWindowOpened_, 1);
    EXPECT_TRUE(delegate.infoWindowController->hasHandler());
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_EQ(ui_.notesWindowShown, 0);
  EXPECT_EQ(ui_.notesCleared, 0);
  EXPECT_TRUE(ui_.notes.empty());
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_TRUE(launcher_.launches.empty());
}

// Only the first argument counts: "-hidenote" in second place shows the notes.
TEST_F(InfoWindowTest, OnlyTheFirstArgumentCounts) {
  Serve(UpdateDocument());
  peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("n")));
  ui_.notesAnswer = false;
  auto delegate = MakeDelegate({"-other", "-hidenote"});
  EXPECT_EQ(Start(*delegate), 0);
  EXPECT_EQ(ui_.notesWindowShown, 1);
  EXPECT_EQ(installWindowOpened_, 0);
}

// Cancel: the installed client is relaunched with "-nu" (the valid install
// record of the sandbox data folder, else the default bundle), the handler is
// deleted and the upgrader ends with 0; the record stays.
TEST_F(InfoWindowTest, CancelRelaunchesTheClientAndEnds) {
  Serve(UpdateDocument());
  peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("n")));
  testing_support::TempDir elsewhere;
  const std::string recorded = elsewhere.path() + "/kavo.APP";
  fs::create_directories(recorded);
  fs::create_directories(elsewhere.path() + "/Other.app");
  struct Case {
    const char* what;
    std::optional<std::string> record;
    std::string launched;
  };
  const std::string defaultBundle = apps_.path() + "/Kavo.app";
  const Case cases[] = {
      {"no record", std::nullopt, defaultBundle},
      {"a valid record", recorded + "/\n", recorded},
      {"a record of another bundle name", elsewhere.path() + "/Other.app\n", defaultBundle},
      {"a record of a missing folder", elsewhere.path() + "/missing/Kavo.app\n", defaultBundle},
      {"a record with a .. component", elsewhere.path() + "/x/../kavo.APP\n", defaultBundle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string record = SandboxFolder() + "/" + upgrader::kInstallRecordName;
    fs::remove(record);
    if (c.record) update_test::WriteFile(record, *c.record);
    launcher_.launches.clear();
    installWindowOpened_ = 0;
    ui_ = upgrader_test::ScriptedUi();
    ui_.notesAnswer = false;
    upgrader::MainLoop loop;
    InfoWindowDelegate delegate(platform_, {}, [this] { ++installWindowOpened_; });
    loop.Post([&delegate] { delegate.awakeFromNib(); });
    EXPECT_EQ(loop.Run(), 0);
    EXPECT_EQ(delegate.agree, 0);
    EXPECT_EQ(ui_.notesAsked, 1);
    EXPECT_EQ(installWindowOpened_, 0);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable(c.launched));
    EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{"-nu"});
    EXPECT_FALSE(delegate.infoWindowController->hasHandler());
    if (c.record) EXPECT_EQ(update_test::ReadFile(record), *c.record);
  }
}

// A record whose path another user can redirect (a folder on the way that
// every user may write) is used neither for the relaunch nor for the local
// version, however the path changes after it was checked: the default bundle
// stands in.
TEST_F(InfoWindowTest, ARecordOthersCanRedirectIsNotUsed) {
  testing_support::TempDir base;
  // The recorded client is an ordinary update, the victim's the same version
  // as the document's, the default bundle an emergency patch (silent).
  record_swap_test::SwapScene scene(base.path(), "3.1.0", "3.2.5");
  update_test::WriteBundle(AppPath(), "3.2.1");
  update_test::WriteFile(SandboxFolder() + "/" + upgrader::kInstallRecordName, scene.Recorded() + "\n");

  {
    SCOPED_TRACE("the local version, read after the document was fetched");
    peer_.Route("GET", update_test::kDocumentPath, [&scene](const testing_peers::RecordedRequest&) {
      scene.Swap();
      return HttpReply::Ok(UpdateDocument());
    });
    InfoWindowController controller(PLUVET_LIBRARY_PATH);
    EXPECT_TRUE(controller.isSilentMode());
    EXPECT_TRUE(scene.swapped());
  }

  {
    SCOPED_TRACE("the relaunch when the notes are refused");
    record_swap_test::SwapScene again(base.path() + "/again", "3.1.0", "3.2.5");
    update_test::WriteFile(SandboxFolder() + "/" + upgrader::kInstallRecordName, again.Recorded() + "\n");
    Serve(UpdateDocument());
    peer_.Route("GET", kNotesPath, HttpReply::Ok(NotesPage("n")));
    launcher_.beforeLaunch = [&again](const std::string&) { again.Swap(); };
    ui_.notesAnswer = false;
    upgrader::MainLoop loop;
    InfoWindowDelegate delegate(platform_, {}, [this] { ++installWindowOpened_; });
    loop.Post([&delegate] { delegate.awakeFromNib(); });
    EXPECT_EQ(loop.Run(), 0);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable(AppPath()));
    EXPECT_FALSE(again.LeadsToVictim(launcher_.launches[0].program));
    EXPECT_TRUE(again.VictimUntouched());
    launcher_.beforeLaunch = nullptr;
  }
  EXPECT_TRUE(scene.VictimUntouched());
}

// A path given to launchApp is started as it is.
TEST_F(InfoWindowTest, LaunchAppStartsTheGivenBundle) {
  InfoWindowController controller(PLUVET_LIBRARY_PATH);
  controller.launchApp("/opt/elsewhere/Kavo.app");
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable("/opt/elsewhere/Kavo.app"));
  EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{"-nu"});
}

// Without its controller the window says "Memory Error" and does nothing
// else: no fetch, no window, no launch, the upgrader not ended.
TEST_F(InfoWindowTest, NoControllerIsAMemoryError) {
  Serve(UpdateDocument());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-hidenote"}, std::vector<std::string>{"-force"}}) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
    ui_ = upgrader_test::ScriptedUi();
    installWindowOpened_ = 0;
    upgrader::MainLoop loop;
    InfoWindowDelegate delegate(platform_, arguments, [this] { ++installWindowOpened_; },
                                [] { return std::unique_ptr<InfoWindowController>(); });
    delegate.awakeFromNib();
    ASSERT_EQ(ui_.alerts.size(), 1u);
    EXPECT_EQ(ui_.alerts[0].alert.title, "Memory Error");
    EXPECT_EQ(ui_.alerts[0].alert.text, "");
    EXPECT_EQ(ui_.notesWindowShown, 0);
    EXPECT_TRUE(ui_.notes.empty());
    EXPECT_EQ(installWindowOpened_, 0);
    EXPECT_EQ(delegate.agree, 0);
    EXPECT_EQ(delegate.force, 0);
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(launcher_.launches.empty());
}

}  // namespace
