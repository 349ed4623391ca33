// The install controller's other roads: refused rights, the installer
// package of the licence agreement, the disk image for a client that cannot
// be reached, the move to the application store, errors at the start and in
// the transfer; the progress bar; and what the force-update mode does
// differently.
#include "install_test_support.h"

namespace {

using namespace install_test;
using upgrader::AlertStyle;
using Mode = upgrader::upgraderAppDelegate::Mode;

// Path of the full disk image on the test peer. The unreachable-client tests count requests for it
// to show that the controller turned to it instead of the update archive.
constexpr char kDiskImagePath[] = "/pelox/KAVO/osx/Kavo.dmg";

class PathsTest : public InstalledClientTest {
 protected:
  // The size is asserted before alerts[0] is indexed, so an empty list ends this helper rather
  // than reading past the end. A failed ASSERT returns only from this helper, so the calling
  // test's later EXPECTs still run and report.
  void ExpectOneErrorAlert(const std::string& text) const {
    ASSERT_EQ(1u, ui_.alerts.size());
    EXPECT_EQ("message.error.update", ui_.alerts[0].alert.title);
    EXPECT_EQ(text, ui_.alerts[0].alert.text);
    EXPECT_EQ(AlertStyle::kWarning, ui_.alerts[0].alert.style);
    EXPECT_TRUE(ui_.alerts[0].alert.buttons.empty());
  }
};

// ---- errors and the relaunch after them -------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  Mode mode;
  // Whether the old client is started again after the refusal. In the table it is false only when
  // "-force" is the first argument in full mode. After "-hidenote", or in the force-update mode,
  // the same flag still relaunches.
  bool relaunches;
};

class RefusedRightsTest : public PathsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRightsTest, EndWithTheAlertAndStatusMinusOne) {
  const RefusalCase& c = GetParam();
  // An update is served so that a refusal, not a missing document, is what stops the run.
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  rights_.grant = false;

  EXPECT_EQ(-1, Run(c.arguments, c.mode));

  ExpectOneErrorAlert("message.error.authFail");
  // No request for the archive means the rights are asked for before the download, so a refusal
  // fetches nothing.
  EXPECT_EQ(0u, RequestsFor(kArchivePath));
  // The fake records no call, because no privileged tool may run without the rights.
  EXPECT_TRUE(rights_.calls.empty());
  EXPECT_EQ("old", Marker(AppPath()));
  // The launch count is asserted first, so Relaunched only ever inspects exactly one launch.
  if (c.relaunches) {
    ASSERT_EQ(1u, Launches().size());
    EXPECT_TRUE(Relaunched(AppPath()));
  } else {
    EXPECT_TRUE(Launches().empty());
  }
  // The record stays for the next start.
  EXPECT_EQ(AppPath() + "\n", ReadFile(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRightsTest,
    ::testing::Values(RefusalCase{"no_argument", {}, Mode::kFull, true},
                      RefusalCase{"hidenote", {"-hidenote"}, Mode::kFull, true},
                      RefusalCase{"force", {"-force"}, Mode::kFull, false},
                      RefusalCase{"force_not_first", {"-hidenote", "-force"}, Mode::kFull, true},
                      RefusalCase{"force_update_window", {"-force"}, Mode::kForceUpdate, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The record names a bundle other than the default. The relaunch must follow the record, because
// the refusal comes before the controller has chosen an install path. The record is left as it
// was.
TEST_F(PathsTest, AnErrorBeforeTheInstallPathIsKnownRelaunchesTheRecordedClient) {
  const std::string elsewhere = Root() + "/elsewhere/Kavo.app";
  MakeInstalled(elsewhere, "elsewhere");
  WriteRecord(elsewhere + "\n");
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  rights_.grant = false;

  EXPECT_EQ(-1, Run());

  ASSERT_EQ(1u, Launches().size());
  EXPECT_TRUE(Relaunched(elsewhere));
  EXPECT_EQ(elsewhere + "\n", ReadFile(RecordPath()));
}

struct StartErrorCase {
  const char* name;
  // Arranges what the peer answers for the update document. Leaving it empty serves no document at
  // all.
  std::function<void(PathsTest&)> serve;
  // Message key of the one error alert the run must end with.
  std::string text;
};

// The table's lambdas receive a PathsTest&. The public using-declarations let them reach the
// protected ServeDocument and peer_ after casting down to this class.
class StartErrorTest : public PathsTest, public ::testing::WithParamInterface<StartErrorCase> {
 public:
  using PathsTest::ServeDocument;
  using PathsTest::peer_;
};

// Whatever the start error, the run ends with status -1 and one warning alert, relaunches the
// client and leaves the bundle unchanged.
TEST_P(StartErrorTest, EndsWithItsMessage) {
  GetParam().serve(*this);

  EXPECT_EQ(-1, Run());

  ExpectOneErrorAlert(GetParam().text);
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_EQ("old", Marker(AppPath()));
}

INSTANTIATE_TEST_SUITE_P(
    StartErrors, StartErrorTest,
    ::testing::Values(
        // No document: the library gives no link.
        StartErrorCase{"no_document", [](PathsTest&) {}, "message.error.updateinfo"},
        // A link the downloader cannot use.
        StartErrorCase{"no_link", [](PathsTest& t) { static_cast<StartErrorTest&>(t).ServeDocument(""); },
                       "message.error.invalidfile"},
        StartErrorCase{"not_http",
                       [](PathsTest& t) {
                         // A link with a scheme other than http: is reported with the same message
                         // as an empty document.
                         static_cast<StartErrorTest&>(t).ServeDocument("updateLink=\"ftp://127.0.0.1/Kavo.tar.gz\"");
                       },
                       "message.error.invalidfile"}),
    [](const ::testing::TestParamInfo<StartErrorCase>& info) { return std::string(info.param.name); });

// The archive route answers 404. The alert has no fixed message key here: only its text is
// required to contain the status code, so the transfer's own description reaches the user.
TEST_F(PathsTest, AFailedTransferEndsWithItsOwnDescription) {
  peer_.Route("GET", kArchivePath, testing_peers::HttpReply::Status(404, "gone"));
  ServeDocument("updateLink=\"" + peer_.Url(kArchivePath) + "\"");

  EXPECT_EQ(-1, Run());

  ASSERT_EQ(1u, ui_.alerts.size());
  EXPECT_EQ("message.error.update", ui_.alerts[0].alert.title);
  EXPECT_NE(std::string::npos, ui_.alerts[0].alert.text.find("404"));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_EQ("old", Marker(AppPath()));
}

// ---- the installer package (licence agreement) ------------------------------

struct LicenceCase {
  const char* name;
  // All four rows expect "Kavo.pkg" to be unmounted whether or not this is set. The unmount
  // therefore happens before the image is opened in every case.
  bool staleVolume;     // a volume of an earlier attempt is mounted
  bool mounts;          // opening the disk image mounts it
  bool opens;           // the disk image opens at all
  // Exit status of the run. It is -1 only when the image fails to open.
  int status;
  std::size_t pauses;   // one-second waits for the package
};

class LicenceTest : public PathsTest, public ::testing::WithParamInterface<LicenceCase> {};

TEST_P(LicenceTest, DownloadsTheSetupLinkAndOpensItsPackageWithTheInstaller) {
  const LicenceCase& c = GetParam();
  const std::string setup = "/files/Kavo-setup.dmg";
  const std::string image = "disk image bytes";
  peer_.Route("GET", setup, testing_peers::HttpReply::Ok(image));
  // With eula="1" the document carries both links, but only the setup link is fetched (one request
  // for it, none for the archive). The setup digest is the MD5 of the image bytes served, so the
  // check passes.
  ServeDocument("eula=\"1\" updateLink=\"" + peer_.Url(kArchivePath) + "\" updateHash=\"" + Md5Hex(archive_) +
                "\" setupLink=\"" + peer_.Url(setup) + "\" setupHash=\"" + Md5Hex(image) + "\"");
  // Writing the package file stands for a volume already mounted by an earlier attempt.
  if (c.staleVolume) WriteFile(Package(), "stale package");
  workspace_.mountOnOpen = c.mounts;
  workspace_.openSucceeds = c.opens;

  EXPECT_EQ(c.status, Run());

  EXPECT_TRUE(controller_->needLicenseAgree());
  EXPECT_EQ(1u, RequestsFor(setup));
  EXPECT_EQ(0u, RequestsFor(kArchivePath));
  // The disk image stays where it was downloaded, for the installer.
  EXPECT_TRUE(DownloadedInOwnFolder("Kavo-setup.dmg"));
  const std::string download = controller_->downloadPath();
  EXPECT_EQ(image, ReadFile(download));
  // The expected list holds exactly one entry, so the volume is unmounted once per run.
  EXPECT_EQ((std::vector<std::string>{"Kavo.pkg"}), workspace_.unmounted);
  ASSERT_FALSE(workspace_.opened.empty());
  EXPECT_EQ("file", workspace_.opened[0].what);
  EXPECT_EQ(download, workspace_.opened[0].target);
  // One one-second pause per check that misses the package. In "package_never_appears" there are
  // five pauses, and status 0 still opens the installer afterwards.
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(c.pauses, std::chrono::seconds(1)), pauses_);
  // The installed bundle is the installer's business.
  EXPECT_EQ("old", Marker(AppPath()));
  EXPECT_TRUE(rights_.CallsOf("/bin/mv").empty());
  // On success the second open hands the package to the installer application, and no relaunch or
  // alert follows. On failure only the image open was attempted.
  if (c.status == 0) {
    ASSERT_EQ(2u, workspace_.opened.size());
    EXPECT_EQ("application", workspace_.opened[1].what);
    EXPECT_EQ(Package(), workspace_.opened[1].target);
    EXPECT_EQ("installer", workspace_.opened[1].application);
    EXPECT_TRUE(ui_.alerts.empty());
    EXPECT_TRUE(Launches().empty());
  } else {
    EXPECT_EQ(1u, workspace_.opened.size());
    ExpectOneErrorAlert("message.error.opensetup");
    EXPECT_TRUE(Relaunched(AppPath()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Licence, LicenceTest,
    ::testing::Values(LicenceCase{"mounted_at_once", false, true, true, 0, 0},
                      LicenceCase{"stale_volume_unmounted_first", true, true, true, 0, 0},
                      LicenceCase{"package_never_appears", false, false, true, 0, 5},
                      LicenceCase{"image_does_not_open", false, true, false, -1, 0}),
    [](const ::testing::TestParamInfo<LicenceCase>& info) { return std::string(info.param.name); });

// The setup hash is taken from different bytes than those served. The download is rejected as an
// invalid file before anything is opened.
TEST_F(PathsTest, ASetupDownloadWithAnotherDigestIsNotOpened) {
  const std::string setup = "/files/Kavo-setup.dmg";
  peer_.Route("GET", setup, testing_peers::HttpReply::Ok("disk image bytes"));
  ServeDocument("eula=\"1\" setupLink=\"" + peer_.Url(setup) + "\" setupHash=\"" + Md5Hex("another image") + "\"");

  EXPECT_EQ(-1, Run());

  ExpectOneErrorAlert("message.error.invalidfile");
  EXPECT_TRUE(workspace_.opened.empty());
}

// ---- the client cannot be reached -------------------------------------------

TEST_F(PathsTest, AnUnreachableClientGetsTheDefaultDiskImageOpened) {
  // No installed client anywhere: the check on the default bundle fails.
  fs::remove_all(AppPath());
  // Removing the record as well leaves no recorded or default bundle to check.
  fs::remove(RecordPath());
  const std::string image = "the full disk image";
  peer_.Route("GET", kDiskImagePath, testing_peers::HttpReply::Ok(image));
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  // Status 0 even though nothing was installed: opening the disk image counts as the end of this
  // road.
  EXPECT_EQ(0, Run());

  // No update is reported as available, and the archive is never requested.
  EXPECT_FALSE(controller_->updateAvailable());
  EXPECT_EQ(0u, RequestsFor(kArchivePath));
  EXPECT_EQ(1u, RequestsFor(kDiskImagePath));
  EXPECT_TRUE(DownloadedInOwnFolder("Kavo.dmg"));
  const std::string download = controller_->downloadPath();
  EXPECT_EQ(image, ReadFile(download));
  ASSERT_EQ(1u, workspace_.opened.size());
  EXPECT_EQ("file", workspace_.opened[0].what);
  EXPECT_EQ(download, workspace_.opened[0].target);
  EXPECT_TRUE(Launches().empty());
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_FALSE(fs::exists(AppPath()));
  // The reachability check is a single chmod -R 775 of the default bundle, run with sudo. It fails
  // here because the bundle is gone.
  const auto checks = rights_.CallsOf("/bin/chmod");
  ASSERT_EQ(1u, checks.size());
  EXPECT_EQ((std::vector<std::string>{"-R", "775", AppPath()}), checks[0].arguments);
  EXPECT_TRUE(checks[0].withSudo);
}

TEST_F(PathsTest, AFailedReachabilityCheckOfAnExistingClientAlsoFallsBackToTheDiskImage) {
  peer_.Route("GET", kDiskImagePath, testing_peers::HttpReply::Ok("image"));
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  // Exit code 1 from chmod takes the same disk-image road, even though the bundle exists and stays
  // "old".
  rights_.failing["/bin/chmod"] = 1;

  EXPECT_EQ(0, Run());

  EXPECT_EQ(1u, RequestsFor(kDiskImagePath));
  EXPECT_EQ("old", Marker(AppPath()));
  // The record is only read here, not consumed.
  EXPECT_TRUE(fs::exists(RecordPath()));
}

// ---- the move to the application store --------------------------------------

TEST_F(PathsTest, TheAppStoreMoveRemovesTheDefaultBundleAndOpensTheStore) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  // Requests are counted before the run, so the check at the end covers only the requests the run
  // made.
  const std::size_t before = peer_.RequestCount();

  EXPECT_EQ(0, Run({"-appstore"}));

  // Two confirmations are shown. The informational one comes first, then the warning, and both
  // offer update and cancel in that order.
  ASSERT_EQ(2u, ui_.alerts.size());
  const std::vector<std::string> buttons = {"message.mas.migration.button.update",
                                            "message.mas.migration.button.cancel"};
  EXPECT_EQ("message.mas.migration.info.title", ui_.alerts[0].alert.title);
  EXPECT_EQ("message.mas.migration.info", ui_.alerts[0].alert.text);
  EXPECT_EQ(AlertStyle::kInformational, ui_.alerts[0].alert.style);
  EXPECT_EQ(buttons, ui_.alerts[0].alert.buttons);
  EXPECT_EQ("message.mas.migration.alert.title", ui_.alerts[1].alert.title);
  EXPECT_EQ("message.mas.migration.alert", ui_.alerts[1].alert.text);
  EXPECT_EQ(AlertStyle::kWarning, ui_.alerts[1].alert.style);
  EXPECT_EQ(buttons, ui_.alerts[1].alert.buttons);
  EXPECT_FALSE(fs::exists(AppPath()));
  ASSERT_EQ(1u, workspace_.opened.size());
  EXPECT_EQ("url", workspace_.opened[0].what);
  // The store address is opened as a URL. No launch follows, so the client is not restarted.
  EXPECT_EQ("macappstore://store.test/app/id42?mt=12", workspace_.opened[0].target);
  EXPECT_TRUE(Launches().empty());
  // Nothing is fetched or downloaded.
  EXPECT_EQ(before, peer_.RequestCount());
}

TEST_F(PathsTest, AnAppStoreMoveWhoseRemovalFailsIsLoggedAndGoesOn) {
  // Every rm call reports failure (-1).
  rights_.failing["/bin/rm"] = -1;

  EXPECT_EQ(0, Run({"-appstore"}));

  const auto removals = rights_.CallsOf("/bin/rm");
  // Removal is tried twice: first without sudo, then with it. After both fail, a warning is
  // logged, the bundle stays, and the store URL is still opened with status 0.
  ASSERT_EQ(2u, removals.size());
  EXPECT_EQ((std::vector<std::string>{"-rf", AppPath()}), removals[0].arguments);
  EXPECT_FALSE(removals[0].withSudo);
  EXPECT_TRUE(removals[1].withSudo);
  EXPECT_TRUE(Logged("Warning: error removing Kavo.app file."));
  EXPECT_TRUE(fs::exists(AppPath()));
  ASSERT_EQ(1u, workspace_.opened.size());
  EXPECT_EQ("url", workspace_.opened[0].what);
}

struct CancelCase {
  const char* name;
  // Queued button indexes, one per alert. 1 is the second button, cancel, and 0 is update. {0, 1}
  // passes the first alert and cancels at the second.
  std::deque<int> answers;
  std::size_t alerts;  // the migration's alerts shown before the error
};

class AppStoreCancelTest : public PathsTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(AppStoreCancelTest, RelaunchesTheClientAndEndsWithMinusOne) {
  ui_.alertAnswers = GetParam().answers;

  EXPECT_EQ(-1, Run({"-appstore"}));

  const std::size_t shown = GetParam().alerts;
  // The cancel error is shown right after the alerts already answered. {1} gives alerts[1], and
  // {0, 1} gives alerts[2].
  ASSERT_EQ(shown + 1, ui_.alerts.size());
  EXPECT_EQ("message.error.update", ui_.alerts[shown].alert.title);
  EXPECT_EQ("message.mas.migration.cancel", ui_.alerts[shown].alert.text);
  EXPECT_EQ("old", Marker(AppPath()));
  EXPECT_TRUE(workspace_.opened.empty());
  ASSERT_EQ(1u, Launches().size());
  EXPECT_TRUE(Relaunched(AppPath()));
}

INSTANTIATE_TEST_SUITE_P(Cancels, AppStoreCancelTest,
                         ::testing::Values(CancelCase{"first_alert", {1}, 1}, CancelCase{"second_alert", {0, 1}, 2}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           return std::string(info.param.name);
                         });

// Refused rights stop the move before any removal, so the bundle stays and the store is not
// opened.
TEST_F(PathsTest, TheAppStoreMoveNeedsTheRights) {
  rights_.grant = false;

  EXPECT_EQ(-1, Run({"-appstore"}));

  ExpectOneErrorAlert("message.error.authFail");
  EXPECT_TRUE(fs::exists(AppPath()));
  EXPECT_TRUE(workspace_.opened.empty());
  EXPECT_TRUE(Relaunched(AppPath()));
}

// ---- progress ---------------------------------------------------------------

// The values the bar was set to once the download was over: the install's
// own steps.
std::vector<double> After70(const std::vector<double>& values) {
  // The search is for the first value strictly above 70, so the 70 that ends the download is
  // dropped. For example, {35, 70, 80, 85, 90, 100} gives {80, 85, 90, 100}. This relies on the
  // values being in ascending order.
  auto at = std::find_if(values.begin(), values.end(), [](double v) { return v > 70; });
  return std::vector<double>(at, values.end());
}

TEST_F(PathsTest, AKnownLengthFillsTheBarTo70ThenTheInstallTakesItToTheEnd) {
  // The first quarter of the body, then the rest once the bar has shown a
  // value for it: a loaded machine may otherwise read the whole body at once,
  // and the bar would only ever show its end.
  std::vector<Entry> entries = BundleEntries("new");
  // 300000 bytes of padding make the quarter held back large enough to be seen separately.
  entries.push_back({Entry::kFile, "Kavo.app/Contents/Resources/padding.bin", std::string(300000, 'p')});
  const std::string big = Archive(entries);
  // The peer sends the first quarter of the body, then holds the rest until ReleaseOne.
  peer_.Route("GET", kArchivePath, testing_peers::HttpReply::Ok(big).HoldAfter(big.size() / 4));
  ServeDocument("updateLink=\"" + peer_.Url(kArchivePath) + "\"");
  bool released = false;
  // Only the first value strictly between 0 and 70 releases the body, and only once. WaitForHeld
  // waits up to 30 seconds for the peer to reach its hold.
  ui_.onShownProgress = [&](double value) {
    if (released || value <= 0 || value >= 70) return;
    released = peer_.WaitForHeld(1, std::chrono::seconds(30)) && peer_.ReleaseOne();
  };

  ASSERT_EQ(0, Run());

  EXPECT_TRUE(released);
  const std::vector<double>& shown = ui_.shownProgress;
  // At least one download value below 70, plus the five final values.
  ASSERT_GE(shown.size(), 6u);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // The shown values end with 70 and the four install steps. The set values past 70 (checked
  // below) are those same four steps.
  EXPECT_EQ((std::vector<double>{70, 80, 85, 90, 100}), std::vector<double>(shown.end() - 5, shown.end()));
  EXPECT_GT(shown.front(), 0);
  EXPECT_LT(shown.front(), 70);
  EXPECT_EQ((std::vector<double>{80, 85, 90, 100}), After70(ui_.setProgress));
}

TEST_F(PathsTest, WithoutALengthTheBarCountsPiecesAndTheInstallStillEndsFull) {
  // The chunked body carries no length, so progress falls back to counting pieces.
  peer_.Route("GET", kArchivePath, testing_peers::HttpReply::Ok(archive_).Chunked(64));
  ServeDocument("updateLink=\"" + peer_.Url(kArchivePath) + "\"");

  ASSERT_EQ(0, Run());

  ASSERT_FALSE(ui_.setProgress.empty());
  const auto installSteps = After70(ui_.setProgress);
  EXPECT_EQ((std::vector<double>{80, 85, 90, 100}), installSteps);
  // The download's own values are whole tick counts over 150: a few hundred
  // pieces at most here, so the bar stayed at 0, 1 or 2.
  const std::size_t downloadValues = ui_.setProgress.size() - installSteps.size();
  ASSERT_GT(downloadValues, 0u);
  for (std::size_t i = 0; i < downloadValues; ++i) {
    // Integer division: pieces 1 to 149 give 0, piece 150 gives 1 and piece 300 gives 2.
    EXPECT_EQ(static_cast<double>((i + 1) / 150), ui_.setProgress[i]) << "piece " << i + 1;
  }
  EXPECT_EQ("new", Marker(AppPath()));
}

TEST_F(PathsTest, ProgressFollowsTheAnnouncedLengthOrTheTicks) {
  upgrader::MainLoop loop;
  // The controller is built directly with no arguments, so OnResponse and OnData can be driven by
  // hand.
  upgrader::upgraderAppDelegate controller(loop, platform_, {});

  // A known length: single-precision share of 70, redrawn each time.
  controller.OnResponse(3);
  // 1 of 3 bytes gives 1/3 × 70, computed in float (about 23.33). It is compared exactly, so the
  // float rounding is part of the rule.
  controller.OnData(1);
  // The total reaches 3, so the value is exactly 70.
  controller.OnData(2);
  ASSERT_EQ(2u, ui_.setProgress.size());
  EXPECT_EQ(static_cast<double>(1.0f / 3.0f * 70.0f), ui_.setProgress[0]);
  EXPECT_EQ(70.0, ui_.setProgress[1]);
  EXPECT_EQ((std::vector<double>{ui_.setProgress[0], 70.0}), ui_.shownProgress);

  // A new response starts the count again.
  controller.OnResponse(1000);
  // 500 of 1000 gives 35, which shows the count restarted rather than adding to the 3 already
  // received.
  controller.OnData(500);
  EXPECT_EQ(35.0, ui_.setProgress.back());

  // No length: one tick per piece, whatever its size, shown as ticks / 150,
  // wrapping after 10000 ticks.
  controller.OnResponse(-1);
  ui_.setProgress.clear();
  // 10001 pieces cover the wrap at 10000 and one piece beyond it.
  for (int piece = 0; piece < 10001; ++piece) controller.OnData(4096);
  ASSERT_EQ(10001u, ui_.setProgress.size());
  EXPECT_EQ(0.0, ui_.setProgress[148]);   // 149 ticks
  EXPECT_EQ(1.0, ui_.setProgress[149]);   // 150 ticks
  EXPECT_EQ(66.0, ui_.setProgress[9998]); // 9999 ticks
  EXPECT_EQ(0.0, ui_.setProgress[9999]);  // 10000 wraps to 0
  EXPECT_EQ(0.0, ui_.setProgress[10000]);
  // The maximum is 66, because 67 would need 10050 ticks and the count wraps at 10000 first.
  EXPECT_EQ(66.0, *std::max_element(ui_.setProgress.begin(), ui_.setProgress.end()));
}

// ---- the force-update mode ---------------------------------------------------

TEST_F(PathsTest, TheForceUpdateWindowInstallsWithoutShowingProgress) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  // "-appstore" is passed in the force-update mode to show that this mode ignores it.
  ASSERT_EQ(0, Run({"-appstore"}, Mode::kForceUpdate));

  // "-appstore" is not looked at: the update is installed.
  EXPECT_EQ(1u, RequestsFor(kArchivePath));
  EXPECT_EQ("new", Marker(AppPath()));
  EXPECT_TRUE(ui_.setProgress.empty());
  EXPECT_TRUE(ui_.shownProgress.empty());
  EXPECT_TRUE(ui_.alerts.empty());
  EXPECT_TRUE(workspace_.opened.empty());
  EXPECT_TRUE(Relaunched(AppPath()));
  // The sandbox folder holds nothing afterwards, so no staging leftovers remain after the install.
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());

  // Pieces are still counted, silently.
  controller_->OnResponse(-1);
  // One piece with no length would set a value in full mode. Here the list stays empty.
  controller_->OnData(10);
  EXPECT_TRUE(ui_.setProgress.empty());
}

TEST_F(PathsTest, TheForceUpdateWindowWritesNoMoveWarning) {
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  // The move of the unpacked bundle into place fails.
  rights_.failIf = [](const std::string& tool, const std::vector<std::string>& arguments) {
    // Only the mv with four arguments whose third contains "/.upgrader-" fails. That is the move
    // of the unpacked bundle out of its staging folder, while other moves still succeed.
    return tool == "/bin/mv" && arguments.size() == 4 && arguments[2].find("/.upgrader-") != std::string::npos;
  };

  // The failed move ends the run with -1 even with "-force".
  EXPECT_EQ(-1, Run({"-force"}, Mode::kForceUpdate));

  ExpectOneErrorAlert("message.error.replacefile");
  // The replace-file alert is still shown, but the move warning that the log would otherwise carry
  // is absent in this mode.
  EXPECT_FALSE(Logged("Warning: error moving Kavo.app file."));
  EXPECT_EQ("old", Marker(AppPath()));
  EXPECT_TRUE(Relaunched(AppPath()));
}

}  // namespace
