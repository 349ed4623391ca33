// The client's install record names a bundle whose path another user can
// redirect (a folder on the way is writable by every user). Whatever that
// user does between the controller's check of the record and a step that
// uses the path, no step reaches their chosen folder: the record is not
// used, and the upgrade is done at the default bundle, the place that was
// checked.
#include <map>

#include "install_test_support.h"
#include "record_swap_support.h"

namespace {

using namespace install_test;
using record_swap_test::SwapScene;

class RecordSwapTest : public InstalledClientTest {
 protected:
  void SetUp() override {
    InstalledClientTest::SetUp();
    scene_ = std::make_unique<SwapScene>(Root(), "1.0", "1.0");
    WriteRecord(scene_->Recorded() + "\n");
  }

  // Whether a program started by the controller lies in the victim's folder.
  bool LaunchedIntoVictim() const {
    for (const auto& launch : Launches())
      if (scene_->LeadsToVictim(launch.program)) return true;
    return false;
  }

  std::unique_ptr<SwapScene> scene_;
};

// ---- the privileged steps ---------------------------------------------------

struct SwapCase {
  const char* name;
  // The swap happens right before this call of this tool is run (counted
  // from 0 among the calls of the tool).
  std::string tool;
  int call;
};

class SwapAtStepTest : public RecordSwapTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapAtStepTest, LeavesTheOtherFolderAlone) {
  const SwapCase& c = GetParam();
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));
  std::map<std::string, int> seen;
  rights_.beforeRun = [this, &c, &seen](const std::string& tool, const std::vector<std::string>&) {
    if (tool == c.tool && seen[tool]++ == c.call) scene_->Swap();
  };

  EXPECT_EQ(0, Run());

  EXPECT_TRUE(scene_->swapped());
  EXPECT_TRUE(scene_->VictimUntouched());
  EXPECT_TRUE(scene_->RecordedUntouched());
  // The upgrade took place at the default bundle, which was checked.
  EXPECT_EQ(AppPath(), controller_->appPath());
  EXPECT_EQ("new", Marker(AppPath()));
  EXPECT_TRUE(Relaunched(AppPath()));
  EXPECT_FALSE(LaunchedIntoVictim());
  EXPECT_FALSE(fs::exists(RecordPath()));
  EXPECT_TRUE(Leftovers(SandboxFolder()).empty());
  // No privileged step was given a path under the redirectable folder.
  for (const auto& call : rights_.calls) {
    for (const std::string& argument : call.arguments) {
      EXPECT_EQ(std::string::npos, argument.find(Root() + "/shared")) << call.tool << " " << argument;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SwapAtStepTest,
    ::testing::Values(SwapCase{"at_the_reachability_step", "/bin/chmod", 0},
                      SwapCase{"at_the_move_aside", "/bin/mv", 0}, SwapCase{"at_the_move_in", "/bin/mv", 1},
                      SwapCase{"at_the_removal_of_the_earlier_bundle", "/bin/rm", 0},
                      SwapCase{"at_the_mode_change", "/bin/chmod", 1}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// The same holds without any swap for a record in an ordinary user's folders
// while the tools run as the superuser: that user could redirect the path.
TEST_F(InstalledClientTest, ARecordInAnOrdinaryUsersFoldersIsNotUsedByToolsOfTheSuperuser) {
  const std::string elsewhere = Root() + "/elsewhere/Kavo.app";
  MakeInstalled(elsewhere, "elsewhere");
  WriteRecord(elsewhere + "\n");
  if (::geteuid() == 0) {
    // The folders become another user's; the test's own stay the superuser's.
    ASSERT_EQ(0, ::lchown((Root() + "/elsewhere").c_str(), 65534, -1));
    for (const auto& entry : fs::recursive_directory_iterator(Root() + "/elsewhere"))
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), 65534, -1));
  }
  rights_.runsAs = 0;
  ServeUpdate(kArchivePath, archive_, Md5Hex(archive_));

  ASSERT_EQ(0, Run());

  EXPECT_EQ(AppPath(), controller_->appPath());
  EXPECT_EQ("new", Marker(AppPath()));
  EXPECT_EQ("elsewhere", Marker(elsewhere));
  EXPECT_TRUE(Relaunched(AppPath()));
  for (const auto& call : rights_.calls) {
    for (const std::string& argument : call.arguments) {
      EXPECT_EQ(std::string::npos, argument.find(Root() + "/elsewhere")) << call.tool << " " << argument;
    }
  }
}

// ---- the relaunch after an error ---------------------------------------------

struct RelaunchCase {
  const char* name;
  std::function<void(RecordSwapTest&)> arrange;
};

class SwapAtRelaunchTest : public RecordSwapTest, public ::testing::WithParamInterface<RelaunchCase> {
 public:
  using RecordSwapTest::archive_;
  using RecordSwapTest::Archive;
  using RecordSwapTest::peer_;
  using RecordSwapTest::rights_;
  using RecordSwapTest::ServeDocument;
  using RecordSwapTest::ServeUpdate;
};

TEST_P(SwapAtRelaunchTest, StartsNoProgramOfTheOtherFolder) {
  GetParam().arrange(*this);
  launcher_.beforeLaunch = [this](const std::string&) { scene_->Swap(); };

  EXPECT_EQ(-1, Run());

  ASSERT_EQ(1u, Launches().size());
  EXPECT_EQ(updater::ApplicationExecutable(AppPath()), Launches()[0].program);
  EXPECT_FALSE(LaunchedIntoVictim());
  EXPECT_TRUE(scene_->VictimUntouched());
  EXPECT_TRUE(scene_->RecordedUntouched());
  EXPECT_EQ("old", Marker(AppPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SwapAtRelaunchTest,
    ::testing::Values(
        // Before the install path is known: the record is read for the relaunch.
        RelaunchCase{"rights_refused",
                     [](RecordSwapTest& t) {
                       auto& s = static_cast<SwapAtRelaunchTest&>(t);
                       s.ServeUpdate(kArchivePath, s.archive_, Md5Hex(s.archive_));
                       s.rights_.grant = false;
                     }},
        RelaunchCase{"transfer_failed",
                     [](RecordSwapTest& t) {
                       auto& s = static_cast<SwapAtRelaunchTest&>(t);
                       s.peer_.Route("GET", kArchivePath, testing_peers::HttpReply::Status(404, "gone"));
                       s.ServeDocument("updateLink=\"" + s.peer_.Url(kArchivePath) + "\"");
                     }},
        // After the record was read and removed: the unpack finds no bundle.
        RelaunchCase{"archive_without_bundle",
                     [](RecordSwapTest& t) {
                       auto& s = static_cast<SwapAtRelaunchTest&>(t);
                       const std::string bytes = s.Archive(BundleEntries("new", "Other.app/"));
                       s.ServeUpdate(kArchivePath, bytes, Md5Hex(bytes));
                     }}),
    [](const ::testing::TestParamInfo<RelaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
