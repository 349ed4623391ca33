#pragma once
// The install controller's tests: the controller on a real main loop, with
// the real libpluvet and the real HTTP downloader against an update server on
// 127.0.0.1 that serves the update document and the archives; a scripted
// desktop (scripted_platform.h); an install root, a volumes root and a
// Library folder of the test's own; a recording launcher and system log.
//
// The update library keeps the document it loaded for the life of the
// process, so every case needs a fresh process (ctest runs each case in its
// own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/StringUtility.h>

#include "HttpDownloader.h"
#include "InstallController.h"
#include "MainLoop.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"
#include "hand_over_support.h"
#include "scripted_platform.h"
#include "update_test_support.h"

namespace install_test {

namespace fs = std::filesystem;
using hand_over_test::Entry;
using hand_over_test::ReadFile;
using hand_over_test::WriteFile;

// What a run that never ends returns, so that a hung controller fails the
// test instead of hanging it.
inline constexpr int kTimedOut = -99;

// The scripted rights, and a call that fails by a rule of the test: refused
// without running, or run and then reported as failed.
class InstallRights : public upgrader_test::ScriptedRights {
 public:
  std::function<bool(const std::string& tool, const std::vector<std::string>& arguments)> failIf;
  bool failingCallRuns = false;
  // Called before each privileged call is answered: a test changes the file
  // system here, between the controller's checks and the tool's run.
  std::function<void(const std::string& tool, const std::vector<std::string>& arguments)> beforeRun;

  int RunPrivileged(const std::string& tool, const std::vector<std::string>& arguments, bool withSudo) override {
    if (beforeRun) beforeRun(tool, arguments);
    if (failIf && failIf(tool, arguments)) {
      if (failingCallRuns) upgrader::RunProgramAndWait(tool, arguments);
      calls.push_back({tool, arguments, withSudo, 1});
      return 1;
    }
    return ScriptedRights::RunPrivileged(tool, arguments, withSudo);
  }
};

inline std::string Md5Hex(const std::string& bytes) { return Brantel::md5(bytes); }

inline std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline int ModeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// The entries of a new client bundle whose marker file holds `marker`; the
// executable is packed owner-only, to show the modes the install gives.
inline std::vector<Entry> BundleEntries(const std::string& marker, const std::string& top = "Kavo.app/") {
  return {
      {Entry::kFolder, top, ""},
      {Entry::kFile, top + "Contents/Info.plist",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>CFBundleExecutable</key><string>Kavo</string>"
       "<key>CFBundleShortVersionString</key><string>2.0</string></dict></plist>\n"},
      {Entry::kFile, top + "Contents/MacOS/Kavo", "#!new client", 0700},
      {Entry::kFile, top + "Contents/Resources/marker.txt", marker, 0600},
      {Entry::kSymlink, top + "Contents/Current", "MacOS"},
  };
}

class InstallTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    updater::SetProgramLauncher(&launcher_);
    updater::SetSystemLog(&log_);
    platform_.ui = &ui_;
    platform_.rights = &rights_;
    platform_.downloader = downloader_.get();
    platform_.workspace = &workspace_;
    platform_.strings = &strings_;
    platform_.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait); };
    platform_.libraryPath = PLUVET_LIBRARY_PATH;
  }
  void TearDown() override {
    updater::SetProgramLauncher(nullptr);
    updater::SetSystemLog(nullptr);
    UpdateServerTest::TearDown();
  }

  std::string Root() const { return root_.path(); }
  std::string VolumesRoot() const { return volumes_.path(); }
  std::string RecordPath() const { return SandboxFolder() + "/inst_path.log"; }
  std::string Package() const { return VolumesRoot() + "/Kavo.pkg/Kavo.pkg"; }

  // An installed client at `bundle` whose marker holds `marker`.
  static void MakeInstalled(const std::string& bundle, const std::string& marker) {
    update_test::WriteBundle(bundle, "1.0");
    WriteFile(bundle + "/Contents/Resources/marker.txt", marker);
  }
  void WriteRecord(const std::string& text) { WriteFile(RecordPath(), text); }
  // The marker of the client at `bundle`.
  static std::string Marker(const std::string& bundle) {
    return ReadFile(bundle + "/Contents/Resources/marker.txt");
  }

  // A tar.gz of `entries`, as bytes.
  std::string Archive(const std::vector<Entry>& entries) {
    const std::string path = scratch_.path() + "/archive-" + std::to_string(archives_++) + ".tar.gz";
    EXPECT_TRUE(hand_over_test::WriteTarGz(path, entries));
    return ReadFile(path);
  }

  // The update document: `attributes` after the version, served at the
  // document's path.
  void ServeDocument(const std::string& attributes) {
    Serve(update_test::Document("version=\"2.0\" " + attributes));
  }
  // A document whose update link is `path` on the peer, with `hash`, and
  // `bytes` served there.
  void ServeUpdate(const std::string& path, const std::string& bytes, const std::string& hash) {
    peer_.Route("GET", path, testing_peers::HttpReply::Ok(bytes));
    ServeDocument("updateLink=\"" + peer_.Url(path) + "\" updateHash=\"" + hash + "\"");
  }

  // Runs the controller from its start to the end of the process; the
  // status it ended with (kTimedOut when it did not end in time).
  int Run(std::vector<std::string> arguments = {},
          upgrader::upgraderAppDelegate::Mode mode = upgrader::upgraderAppDelegate::Mode::kFull) {
    controller_.reset();
    loop_ = std::make_unique<upgrader::MainLoop>();
    upgrader::MainLoop& loop = *loop_;
    controller_ = std::make_unique<upgrader::upgraderAppDelegate>(loop, platform_, std::move(arguments), mode);
    loop.Post([this] { controller_->awakeFromNib(); });
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) loop.Quit(kTimedOut);
    });
    const int status = loop.Run();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    return status;
  }

  // The programs started, as (program, arguments).
  std::vector<hand_over_test::Launch> Launches() const { return launcher_.launches; }
  bool Relaunched(const std::string& bundle) const {
    const std::string program = updater::ApplicationExecutable(bundle);
    for (const auto& launch : launcher_.launches) {
      if (launch.program == program && launch.arguments == std::vector<std::string>{"-nu"}) return true;
    }
    return false;
  }
  bool Logged(const std::string& message) const {
    return std::find(log_.messages.begin(), log_.messages.end(), message) != log_.messages.end();
  }
  // Whether the controller downloaded into a file named `name` in a new
  // folder of its own, directly inside the sandbox folder (where the work
  // folders lie).
  ::testing::AssertionResult DownloadedInOwnFolder(const std::string& name) const {
    const fs::path download(controller_->downloadPath());
    const fs::path folder = download.parent_path();
    if (download.filename() != name) return ::testing::AssertionFailure() << download << " is not named " << name;
    if (folder.parent_path() != fs::path(SandboxFolder()) || folder.filename().string().rfind(".upgrader-", 0) != 0) {
      return ::testing::AssertionFailure() << download << " is not in a work folder of the sandbox folder";
    }
    return ::testing::AssertionSuccess();
  }
  // Names in the sandbox folder that an install leaves behind: work folders
  // (the download's own among them) and bundles set aside.
  std::vector<std::string> Leftovers(const std::string& folder) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".upgrader-", 0) == 0 || name.find(".previous-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

  testing_support::TempDir root_;
  testing_support::TempDir volumes_;
  testing_support::TempDir scratch_;
  testing_support::ScopedEnvironment installRoot_{updater::kInstallRootVariable, apps_.path()};
  testing_support::ScopedEnvironment volumesRootEnv_{updater::kVolumesRootVariable, volumes_.path()};
  testing_support::ScopedEnvironment store_{updater::kStoreAddressVariable, "macappstore://store.test/app/id42?mt=12"};

  upgrader_test::ScriptedUi ui_;
  InstallRights rights_;
  upgrader_test::ScriptedWorkspace workspace_;
  upgrader_test::KeyStrings strings_;
  std::unique_ptr<upgrader::IDownloader> downloader_ = upgrader::CreateHttpDownloader();
  upgrader::Platform platform_;
  std::vector<std::chrono::milliseconds> pauses_;
  hand_over_test::RecordingLauncher launcher_;
  hand_over_test::RecordingLog log_;
  // The loop outlives the controller, whose download may still post to it.
  std::unique_ptr<upgrader::MainLoop> loop_;
  std::unique_ptr<upgrader::upgraderAppDelegate> controller_;
  int archives_ = 0;
};

// Where the update document's archive is served.
inline constexpr char kArchivePath[] = "/files/Kavo-2.0.tar.gz";

// An installed client marked "old", named by the client's install record,
// and the archive of a new one marked "new".
class InstalledClientTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    MakeInstalled(AppPath(), "old");
    WriteRecord(AppPath() + "\n");
    archive_ = Archive(BundleEntries("new"));
  }

  std::string archive_;
};

}  // namespace install_test
