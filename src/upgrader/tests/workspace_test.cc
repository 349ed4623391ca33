// The desktop workspace: the opener's status decides, applications are found
// on the PATH by hand and started detached, and only the volumes directly
// under the volumes root whose names match are unmounted. The opener and
// umount are the stub program, which records its arguments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "UpdaterConfig.h"
#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"
#include "hand_over_support.h"

namespace {

namespace fs = std::filesystem;
using hand_over_test::RecordingLauncher;
using hand_over_test::RecordingLog;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    updater::SetSystemLog(&log_);
    updater::SetProgramLauncher(&launcher_);
  }
  void TearDown() override {
    updater::SetSystemLog(nullptr);
    updater::SetProgramLauncher(nullptr);
  }

  std::string RecordFile() const { return dir_.file("record"); }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    const std::string text = hand_over_test::ReadFile(RecordFile());
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      calls.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return calls;
  }
  void MakeExecutable(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(UPGRADER_STUB_PATH, path);
    fs::permissions(path, fs::perms::owner_all);
  }

  TempDir dir_;
  ScopedEnvironment record_{"KAVO_TEST_UPGRADER_RECORD", dir_.file("record")};
  RecordingLog log_;
  RecordingLauncher launcher_;
};

TEST_F(WorkspaceTest, OpeningSucceedsOnlyWhenTheOpenerExitsWithZero) {
  const struct {
    const char* name;
    std::string opener;
    bool opened;
  } cases[] = {
      {"opener succeeds", UPGRADER_STUB_PATH, true},
      {"opener fails", "/bin/false", false},
      {"no opener", dir_.file("missing-opener"), false},
  };
  const std::string file = dir_.file("Kavo 3.2.dmg");
  const std::string url = "macappstore://store.example/app/id1?mt=12";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(RecordFile());
    upgrader::WorkspaceOptions options;
    options.opener = c.opener;
    auto workspace = upgrader::CreateDesktopWorkspace(options);
    EXPECT_EQ(workspace->OpenFile(file), c.opened);
    EXPECT_EQ(workspace->OpenUrl(url), c.opened);
    if (c.opener == UPGRADER_STUB_PATH) {
      // One argument each, blanks and all: no shell splits it.
      EXPECT_EQ(Calls(), (std::vector<std::string>{c.opener + "\t" + file, c.opener + "\t" + url}));
    }
  }
  EXPECT_TRUE(launcher_.launches.empty());
}

TEST_F(WorkspaceTest, AnApplicationIsFoundOnThePathAndStartedDetached) {
  // A folder listed first holds a file of that name that cannot run, and a
  // folder of that name; the relative entry is never searched.
  const std::string first = dir_.file("first");
  const std::string second = dir_.file("second");
  fs::create_directories(first + "/helper");
  hand_over_test::WriteFile(first + "/installer", "not a program");
  fs::permissions(first + "/installer", fs::perms::owner_read | fs::perms::owner_write);
  MakeExecutable(second + "/installer");
  MakeExecutable(second + "/helper");
  ScopedEnvironment path("PATH", "relative/bin::" + first + ":" + second + "/");

  auto workspace = upgrader::CreateDesktopWorkspace();
  const std::string package = dir_.file("Volumes/Kavo.pkg/Kavo.pkg");
  EXPECT_TRUE(workspace->OpenFileWithApplication(package, "installer"));
  EXPECT_TRUE(workspace->OpenFileWithApplication(package, "helper"));
  for (const char* name : {"absent", "", "../second/installer", second.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(workspace->OpenFileWithApplication(package, name));
  }
  ASSERT_EQ(launcher_.launches.size(), 2u);
  EXPECT_EQ(launcher_.launches[0].program, second + "/installer");
  EXPECT_EQ(launcher_.launches[0].arguments, std::vector<std::string>{package});
  EXPECT_EQ(launcher_.launches[1].program, second + "/helper");
}

TEST_F(WorkspaceTest, TheVolumesUnderTheRootWhoseNamesMatchAreUnmounted) {
  const std::string mountInfo = dir_.file("mountinfo");
  hand_over_test::WriteFile(mountInfo,
                            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                            "40 22 7:0 / /vol/Kavo.pkg rw,nosuid - hfsplus /dev/loop0 rw\n"
                            "41 22 7:1 / /vol/Other rw - hfsplus /dev/loop1 rw\n"
                            "42 22 7:2 / /vol/Kavo.pkg\\0401 rw - hfsplus /dev/loop2 rw\n"
                            "43 40 7:3 / /vol/Kavo.pkg/Kavo.pkg.inner rw - tmpfs none rw\n"
                            "44 22 7:4 / /vol2/Kavo.pkg rw - hfsplus /dev/loop4 rw\n"
                            "45 22 7:5 / /elsewhere/Kavo.pkg rw - hfsplus /dev/loop5 rw\n"
                            "46 22 7:6 / /vol/kavo.pkg rw - hfsplus /dev/loop6 rw\n"
                            "truncated line\n");
  ScopedEnvironment volumes(updater::kVolumesRootVariable, "/vol/");
  const std::string umount = UPGRADER_STUB_PATH;

  upgrader::WorkspaceOptions options;
  options.umount = umount;
  options.mountInfo = mountInfo;
  upgrader::CreateDesktopWorkspace(options)->UnmountVolumes("Kavo.pkg");
  EXPECT_EQ(Calls(), (std::vector<std::string>{umount + "\t/vol/Kavo.pkg", umount + "\t/vol/Kavo.pkg 1"}));
  EXPECT_TRUE(log_.messages.empty());

  // Failures are logged, one message per volume, and nothing else happens.
  options.umount = "/bin/false";
  upgrader::CreateDesktopWorkspace(options)->UnmountVolumes("Kavo.pkg");
  ASSERT_EQ(log_.messages.size(), 2u);
  EXPECT_NE(log_.messages[0].find("/vol/Kavo.pkg"), std::string::npos) << log_.messages[0];
  EXPECT_NE(log_.messages[1].find("/vol/Kavo.pkg 1"), std::string::npos) << log_.messages[1];
}

TEST_F(WorkspaceTest, NothingMountedUnderTheRootRunsNothing) {
  // The process's real mount table: nothing lies under a fresh folder.
  ScopedEnvironment volumes(updater::kVolumesRootVariable, dir_.path());
  upgrader::WorkspaceOptions options;
  options.umount = UPGRADER_STUB_PATH;
  upgrader::CreateDesktopWorkspace(options)->UnmountVolumes("");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(log_.messages.empty());
}

}  // namespace
