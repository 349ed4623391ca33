// The upgrader as a whole: the notes shown and refused, the notes window
// without its controller, and the notes window handing over to the install
// controller ("-appstore" after the notes, "-hidenote" without them).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HttpDownloader.h"
#include "HttpPeer.h"
#include "InfoWindow.h"
#include "Tarrowin.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "hand_over_support.h"
#include "hidden_nesting_cases.h"
#include "scripted_platform.h"
#include "update_test_support.h"

namespace {

using testing_peers::HttpReply;

class TarrowinTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    ::setenv(updater::kInstallRootVariable, apps_.path().c_str(), 1);
    updater::SetProgramLauncher(&launcher_);
    strings_.texts["update.summary.url"] = "/notes.xml";
    strings_.texts["update.summary.url.silent"] = "/notes.xml";
    strings_.texts["dialog.inform.version"] = "Kavo %s";
    platform_.ui = &ui_;
    platform_.rights = &rights_;
    platform_.workspace = &workspace_;
    platform_.strings = &strings_;
    platform_.pause = [](std::chrono::milliseconds) {};
    platform_.libraryPath = PLUVET_LIBRARY_PATH;
    platform_.downloader = downloader_.get();
    Serve(update_test::Document("appId=\"kavo\" version=\"3.2.5\" updateLink=\"http://127.0.0.1/u.tar.gz\""));
    peer_.Route("GET", "/notes.xml",
                HttpReply::Ok("<tessik><document><contents>&lt;p&gt;Calls are clearer.&lt;/p&gt;</contents>"
                              "</document></tessik>"));
  }
  void TearDown() override {
    updater::SetProgramLauncher(nullptr);
    UpdateServerTest::TearDown();
  }

  upgrader_test::ScriptedUi ui_;
  upgrader_test::ScriptedRights rights_;
  upgrader_test::ScriptedWorkspace workspace_;
  upgrader_test::KeyStrings strings_;
  upgrader::Platform platform_;
  hand_over_test::RecordingLauncher launcher_;
  std::unique_ptr<upgrader::IDownloader> downloader_ =
      upgrader::CreateHttpDownloader(upgrader::HttpDownloaderOptions());
};

// The notes are shown; Cancel relaunches the default bundle with "-nu" and the
// upgrader ends with 0, in both window modes, without an install window or
// any privileged step.
TEST_F(TarrowinTest, NotesShownThenCancelRelaunchesAndEndsWithZero) {
  for (const bool forceUpdateWindow : {false, true}) {
    SCOPED_TRACE(forceUpdateWindow ? "force-update window" : "full window");
    ui_ = upgrader_test::ScriptedUi();
    ui_.notesAnswer = false;
    launcher_.launches.clear();
    upgrader::TarrowinOptions options;
    options.forceUpdateWindow = forceUpdateWindow;
    EXPECT_EQ(upgrader::RunTarrowin(options, platform_), 0);
    EXPECT_EQ(ui_.notesWindowShown, 1);
    EXPECT_EQ(ui_.versionSentence, "Kavo 3.2.5");
    ASSERT_EQ(ui_.notes.size(), 1u);
    EXPECT_EQ(ui_.notes[0], std::make_pair(std::string("div"), std::string("<p>Calls are clearer.</p>")));
    EXPECT_EQ(ui_.notesAsked, 1);
    EXPECT_TRUE(ui_.alerts.empty());
    EXPECT_EQ(ui_.installWindowShown, 0);
    ASSERT_EQ(launcher_.launches.size(), 1u);
    EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable(apps_.path() + "/Kavo.app"));
    EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{"-nu"});
  }
  EXPECT_EQ(rights_.obtained, 0);
  EXPECT_TRUE(rights_.calls.empty());
  EXPECT_TRUE(workspace_.opened.empty());
}

// Without the notes controller: the "Memory Error" alert and nothing else is
// shown, fetched or started; with no window left, the upgrader ends with -1
// rather than waiting for ever.
TEST_F(TarrowinTest, NoNotesControllerIsAMemoryErrorAndTheEnd) {
  for (const char* argument : {"", "-hidenote", "-force"}) {
    SCOPED_TRACE(argument);
    ui_ = upgrader_test::ScriptedUi();
    upgrader::TarrowinOptions options;
    if (*argument != '\0') options.arguments = {argument};
    EXPECT_EQ(upgrader::RunTarrowin(options, platform_,
                                    [] { return std::unique_ptr<upgrader::InfoWindowController>(); }),
              -1);
    ASSERT_EQ(ui_.alerts.size(), 1u);
    EXPECT_EQ(ui_.alerts[0].alert.title, "Memory Error");
    EXPECT_EQ(ui_.alerts[0].alert.text, "");
    EXPECT_EQ(ui_.notesWindowShown, 0);
    EXPECT_EQ(ui_.installWindowShown, 0);
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(launcher_.launches.empty());
  EXPECT_EQ(rights_.obtained, 0);
}

// "-appstore": the notes come first; once they are accepted the install
// controller asks twice, removes the installed client and opens the store's
// page, and the upgrader ends with 0 without starting the client.
TEST_F(TarrowinTest, AppStoreShowsTheNotesThenTheTwoQuestionsAndOpensTheStore) {
  update_test::WriteBundle(AppPath(), "3.2.0");
  upgrader::TarrowinOptions options;
  options.arguments = {"-appstore"};
  EXPECT_EQ(upgrader::RunTarrowin(options, platform_), 0);
  EXPECT_EQ(ui_.notesWindowShown, 1);
  EXPECT_EQ(RequestsFor("/notes.xml"), 1u);
  EXPECT_EQ(ui_.installWindowShown, 1);
  ASSERT_EQ(ui_.alerts.size(), 2u);
  EXPECT_EQ(ui_.alerts[0].alert.title, "message.mas.migration.info.title");
  EXPECT_EQ(ui_.alerts[1].alert.title, "message.mas.migration.alert.title");
  EXPECT_FALSE(std::filesystem::exists(AppPath()));
  ASSERT_EQ(workspace_.opened.size(), 1u);
  EXPECT_EQ(workspace_.opened[0].what, "url");
  EXPECT_EQ(workspace_.opened[0].target, updater::CurrentConfig().storeAddress);
  EXPECT_TRUE(launcher_.launches.empty());
}

// "-hidenote": no notes are fetched, the install window opens at once, and an
// error of the install controller (the update is not on the server) still
// starts the client again before the upgrader ends with -1.
TEST_F(TarrowinTest, HidenoteSkipsTheNotesAndAnInstallErrorStillRelaunches) {
  update_test::WriteBundle(AppPath(), "3.2.0");
  Serve(update_test::Document("version=\"3.2.5\" updateLink=\"" + peer_.Url("/missing.tar.gz") + "\""));
  upgrader::TarrowinOptions options;
  options.arguments = {"-hidenote"};
  EXPECT_EQ(upgrader::RunTarrowin(options, platform_), -1);
  EXPECT_EQ(ui_.notesWindowShown, 0);
  EXPECT_EQ(RequestsFor("/notes.xml"), 0u);
  EXPECT_EQ(ui_.installWindowShown, 1);
  EXPECT_EQ(RequestsFor("/missing.tar.gz"), 1u);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].alert.title, "message.error.update");
  EXPECT_EQ(ui_.alerts[0].alert.text, "The server answered with status 404.");
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable(AppPath()));
  EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{"-nu"});
}

// A hostile server's document and notes page, nested far deeper than they
// look: the notes window shows no notes, the install controller gets no
// link, and the upgrader ends with its alert and starts the client again.
TEST_F(TarrowinTest, HiddenNestingEndsWithTheAlertAndARelaunch) {
  update_test::WriteBundle(AppPath(), "3.2.0");
  Serve("<description version=\"3.2.5\">" + xml_cases::HiddenByDoctypeSubsets());
  peer_.Route("GET", "/notes.xml",
              HttpReply::Ok("<tessik><document><contents>" + xml_cases::HiddenByDoctypeSubsets()));
  EXPECT_EQ(upgrader::RunTarrowin(upgrader::TarrowinOptions(), platform_), -1);
  EXPECT_EQ(ui_.notesWindowShown, 1);
  ASSERT_EQ(ui_.notes.size(), 1u);
  EXPECT_EQ(ui_.notes[0].second, "<p>No information</p>");
  EXPECT_EQ(ui_.installWindowShown, 1);
  ASSERT_FALSE(ui_.alerts.empty());
  EXPECT_EQ(ui_.alerts.back().alert.title, "message.error.update");
  EXPECT_EQ(ui_.alerts.back().alert.text, "message.error.updateinfo");
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].program, updater::ApplicationExecutable(AppPath()));
  EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{"-nu"});
}

}  // namespace
