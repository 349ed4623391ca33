// The host's update step as the main job runs it, in process: the real update
// library bound through the handler, a bundle of the test's own, the
// documents served by the step itself; and a step that cannot bind the
// library fails and gives the update host setting back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <Brantel/FolderProvider.h>

#include "TempDir.h"
#include "UpdateDemo.h"
#include "UpdaterConfig.h"
#include "update_test_support.h"

namespace {

class UpdateDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, library_.path().c_str());
    ::setenv(updater::kUpdateHostVariable, "set.before.example", 1);
  }
  void TearDown() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr); }

  testing_support::TempDir library_;
  testing_support::TempDir apps_;
};

// 3.2.9 against the step's 3.2.10: an update (numeric parts), then none
// against the installed version; the log of the last query stays.
TEST_F(UpdateDemoTest, OffersTheNewerVersionThenNone) {
  UpdateDemoSetup setup;
  setup.libraryPath = PLUVET_LIBRARY_PATH;
  setup.bundlePath = apps_.path() + "/Kavo.app";
  update_test::WriteBundle(setup.bundlePath, "3.2.9");
  EXPECT_EQ(RunUpdateDemo(setup), 0);
  EXPECT_EQ(update_test::ReadFile(updater::FindSandboxDataFolder() + "/update_check.log"),
            "same version \nneed not update.");
  EXPECT_STREQ(std::getenv(updater::kUpdateHostVariable), "set.before.example");
}

TEST_F(UpdateDemoTest, FailsWithoutTheLibraryOrTheBundle) {
  UpdateDemoSetup setup;
  setup.bundlePath = apps_.path() + "/Kavo.app";
  update_test::WriteBundle(setup.bundlePath, "1.0.0");
  setup.libraryPath = apps_.file("missing/libpluvet.so");
  EXPECT_EQ(RunUpdateDemo(setup), 1);
  EXPECT_STREQ(std::getenv(updater::kUpdateHostVariable), "set.before.example");

  setup.libraryPath = PLUVET_LIBRARY_PATH;
  setup.bundlePath = apps_.file("NoBundle.app");
  EXPECT_EQ(RunUpdateDemo(setup), 1);
}

}  // namespace
