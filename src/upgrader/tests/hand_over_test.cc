// The hand-over to the upgrader: the install record, the upgrader's place in
// the sandbox data folder, its start-up argument and its start, and the copy
// of the client's data for a move to the application store.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <Brantel/FolderProvider.h>

#include "PluvetHandler.h"
#include "TempDir.h"
#include "UpdaterConfig.h"
#include "hand_over_support.h"

namespace {

using namespace hand_over_test;
using testing_support::TempDir;

constexpr char kRecordVariable[] = "KAVO_TEST_UPGRADER_RECORD";
constexpr char kBundleId[] = "com.example.KavoTest";

// A client installed at <tmp>/Kavo.app with the upgrader bundle beside its
// executable, a Library folder of its own, and a launcher that only records.
class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(updater::kBundleIdVariable, kBundleId, 1);
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, library_.path().c_str());
    UseExecutable(install_.path() + "/Kavo.app/Contents/MacOS/Kavo");
    MakeUpgraderBundle(UpgraderSource(), "from the client's bundle");
    updater::SetProgramLauncher(&launcher_);
    updater::SetSystemLog(&log_);
  }

  void TearDown() override {
    updater::SetRunningProgram(nullptr);
    updater::SetProgramLauncher(nullptr);
    updater::SetSystemLog(nullptr);
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr);
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_HOME, nullptr);
    unsetenv(updater::kBundleIdVariable);
    unsetenv(kRecordVariable);
  }

  void UseExecutable(const std::string& path) {
    program_ = std::make_unique<ScriptedProgram>(path);
    updater::SetRunningProgram(program_.get());
  }

  // The hand-over needs no library: the handler's library path names none.
  static int RunUpgrader(int flags, bool extract) {
    PluvetHandler handler(PluvetHandler::DefaultLibraryPath());
    return handler.runUpgrader(flags, extract);
  }

  std::string UpgraderSource() const { return updater::ExecutableFolder() + "Tarrowin.app"; }
  std::string Sandbox() const { return library_.path() + "/Containers/" + kBundleId + "/Data"; }
  std::string SandboxCopy() const { return Sandbox() + "/Tarrowin.app"; }

  TempDir install_;
  TempDir library_;
  std::unique_ptr<ScriptedProgram> program_;
  RecordingLauncher launcher_;
  RecordingLog log_;
};

TEST_F(HandOverTest, InstallRecordNamesTheClientBundleWithItsCaseKept) {
  struct Case {
    const char* executable;  // under the install folder
    const char* recorded;    // under the install folder
  };
  const Case cases[] = {
      {"Opt/Kavo.app/Contents/MacOS/Kavo", "Opt/Kavo.app/"},
      {"opt/Kavo.app/contents/MacOS/Kavo", "opt/Kavo.app/"},
      {"Opt/Kavo.app/CONTENTS/MacOS/Kavo", "Opt/Kavo.app/"},
      {"Programs/Kavo/bin/Kavo", "Programs/Kavo/bin/"},
      // Only a whole "Contents" component marks the bundle's inside.
      {"Apps/MyContents/Kavo.app/Contents/MacOS/Kavo", "Apps/MyContents/Kavo.app/"},
      // The first one: a bundle nested in another is recorded as the outer one.
      {"A.app/Contents/Helpers/B.app/Contents/MacOS/B", "A.app/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // A longer record of an earlier launch must not leave its tail behind.
    WriteFile(Sandbox() + "/inst_path.log", "/a/much/longer/path/of/an/earlier/launch/Kavo.app/\n");
    UseExecutable(install_.path() + "/" + c.executable);
    ASSERT_EQ(0, RunUpgrader(0, false));
    EXPECT_EQ(install_.path() + "/" + c.recorded, ReadFile(Sandbox() + "/inst_path.log"));
  }
}

TEST_F(HandOverTest, StartUpArgumentFollowsTheFlagsInPriority) {
  struct Case {
    int flags;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {0x02 | 0x08, {"-force"}},        {0x02 | 0x10, {"-force"}}, {0x08 | 0x10, {"-hidenote"}},
      {0x08, {"-hidenote"}},            {0x10, {"-appstore"}},     {0x01, {}},
      {0x01 | 0x10, {"-appstore"}},     {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    launcher_.launches.clear();
    ASSERT_EQ(0, RunUpgrader(c.flags, false));
    ASSERT_EQ(1u, launcher_.launches.size());
    // The copy in the sandbox folder is started, by the executable its
    // information list names.
    EXPECT_EQ(SandboxCopy() + "/Contents/MacOS/Tarrowin", launcher_.launches[0].program);
    EXPECT_EQ(c.arguments, launcher_.launches[0].arguments);
  }
}

TEST_F(HandOverTest, StartsTheSandboxCopyDetachedWithItsArgument) {
  const std::string record = install_.file("started.txt");
  setenv(kRecordVariable, record.c_str(), 1);
  updater::SetProgramLauncher(nullptr);  // the platform's own launcher

  ASSERT_EQ(0, RunUpgrader(0x10, false));

  const std::string line = WaitForLine(record, std::chrono::seconds(30));
  EXPECT_EQ(SandboxCopy() + "/Contents/MacOS/Tarrowin\t-appstore", line);
}

TEST_F(HandOverTest, CopiesTheBundleWhenThereIsNothingToUnpack) {
  ASSERT_FALSE(fs::exists(Sandbox() + "/upgrader.tar.gz"));
  ASSERT_EQ(0, RunUpgrader(0, true));

  EXPECT_EQ(Snapshot(UpgraderSource()), Snapshot(SandboxCopy()));
  // The link stays a link rather than becoming a copy of what it names.
  EXPECT_TRUE(fs::is_symlink(SandboxCopy() + "/Contents/Current"));
  ASSERT_EQ(1u, launcher_.launches.size());
  EXPECT_EQ(SandboxCopy() + "/Contents/MacOS/Tarrowin", launcher_.launches[0].program);
  // Only the bundle and the record are left in the sandbox folder: no work
  // folder of the copy survives it.
  EXPECT_EQ((std::vector<std::string>{"Tarrowin.app", "inst_path.log"}), Names(Sandbox()));
}

TEST_F(HandOverTest, BundleReachedThroughALinkIsCopiedAsTheFolderItNames) {
  const std::string real = install_.path() + "/elsewhere/Tarrowin.app";
  fs::create_directories(install_.path() + "/elsewhere");
  fs::rename(UpgraderSource(), real);
  fs::create_directory_symlink(real, UpgraderSource());

  ASSERT_EQ(0, RunUpgrader(0, false));

  EXPECT_FALSE(fs::is_symlink(SandboxCopy()));
  EXPECT_EQ(Snapshot(real), Snapshot(SandboxCopy()));
}

TEST_F(HandOverTest, ReplacesAnEarlierSandboxCopyWhole) {
  WriteFile(SandboxCopy() + "/Contents/Stale.txt", "left by an older upgrader");
  WriteFile(SandboxCopy() + "/Contents/Info.plist", "an older information list");
  WriteFile(SandboxCopy() + "/Contents/Resources/marker.txt", "an older marker");

  ASSERT_EQ(0, RunUpgrader(0, false));

  EXPECT_EQ(Snapshot(UpgraderSource()), Snapshot(SandboxCopy()));
  EXPECT_FALSE(fs::exists(SandboxCopy() + "/Contents/Stale.txt"));
}

TEST_F(HandOverTest, UnpacksThePackedUpgraderInPlaceOfACopy) {
  fs::create_directories(Sandbox());
  ASSERT_TRUE(WriteTarGz(Sandbox() + "/upgrader.tar.gz",
                         {{Entry::kFolder, "Tarrowin.app/", ""},
                          {Entry::kFile, "Tarrowin.app/Contents/Resources/marker.txt", "from the archive"}}));

  ASSERT_EQ(0, RunUpgrader(0x08, true));

  EXPECT_EQ("from the archive", ReadFile(SandboxCopy() + "/Contents/Resources/marker.txt"));
  EXPECT_FALSE(fs::exists(SandboxCopy() + "/Contents/Info.plist"));  // nothing of the copy
  EXPECT_TRUE(fs::exists(Sandbox() + "/upgrader.tar.gz"));
  ASSERT_EQ(1u, launcher_.launches.size());
  EXPECT_EQ(std::vector<std::string>{"-hidenote"}, launcher_.launches[0].arguments);
}

TEST_F(HandOverTest, RefusedArchiveFallsBackToTheCopy) {
  fs::create_directories(Sandbox());
  ASSERT_TRUE(WriteTarGz(Sandbox() + "/upgrader.tar.gz", {{Entry::kFile, "../escaped.txt", "x"}}));

  ASSERT_EQ(0, RunUpgrader(0, true));

  EXPECT_EQ(Snapshot(UpgraderSource()), Snapshot(SandboxCopy()));
  EXPECT_FALSE(fs::exists(library_.path() + "/Containers/" + kBundleId + "/escaped.txt"));
  EXPECT_EQ(1u, launcher_.launches.size());
}

TEST_F(HandOverTest, FailedCopyIsLoggedAndTheLaunchStillTried) {
  fs::remove_all(UpgraderSource());
  WriteFile(SandboxCopy() + "/Contents/Info.plist", "an earlier copy");

  ASSERT_EQ(0, RunUpgrader(0x02, false));

  EXPECT_FALSE(log_.messages.empty());
  // The earlier copy is not lost to a copy that could not be made.
  EXPECT_EQ("an earlier copy", ReadFile(SandboxCopy() + "/Contents/Info.plist"));
  ASSERT_EQ(1u, launcher_.launches.size());
  EXPECT_EQ(std::vector<std::string>{"-force"}, launcher_.launches[0].arguments);
}

TEST_F(HandOverTest, UnwritableInstallRecordIsLoggedAndTheLaunchGoesOn) {
  // A folder holds the record's name, so the record cannot be written.
  fs::create_directories(Sandbox() + "/inst_path.log");

  ASSERT_EQ(0, RunUpgrader(0, false));

  EXPECT_FALSE(log_.messages.empty());
  EXPECT_TRUE(fs::is_directory(SandboxCopy()));
  EXPECT_EQ(1u, launcher_.launches.size());
}

TEST_F(HandOverTest, NoSandboxFolderGives1005AndDoesNothing) {
  // The Library folder lies below a regular file, so no folder can be made.
  WriteFile(library_.file("plain"), "a file");
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, (library_.file("plain") + "/Library").c_str());
  const auto before = Snapshot(library_.path());

  std::string folder = "not emptied";
  PluvetHandler::GetSandboxDataFolder(folder);
  EXPECT_EQ("", folder);
  EXPECT_EQ(1005, RunUpgrader(0x02, false));

  EXPECT_TRUE(launcher_.launches.empty());
  EXPECT_EQ(before, Snapshot(library_.path()));
}

TEST_F(HandOverTest, SandboxFolderIsMadeWhenMissing) {
  std::string folder;
  PluvetHandler::GetSandboxDataFolder(folder);
  EXPECT_EQ(Sandbox(), folder);
  EXPECT_TRUE(fs::is_directory(Sandbox()));
}

class MigrationTest : public HandOverTest {
 protected:
  void SetUp() override {
    HandOverTest::SetUp();
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_HOME, home_.path().c_str());
  }
  std::string Migration() const { return home_.path() + "/Kavo-Migration"; }

  TempDir home_;
};

TEST_F(MigrationTest, CopiesDatabasesAndPreferencesOnly) {
  WriteFile(Sandbox() + "/talk.db", "talk");
  WriteFile(Sandbox() + "/storage.db", "storage");
  WriteFile(Sandbox() + "/notes.txt", "not a database");
  WriteFile(Sandbox() + "/talk.db-journal", "not a database either");
  WriteFile(Sandbox() + "/db", "no extension");
  WriteFile(Sandbox() + "/.hidden.db", "hidden");
  fs::create_directories(Sandbox() + "/folder.db");
  WriteFile(Sandbox() + "/preferences/main.plist", "main");
  WriteFile(Sandbox() + "/preferences/sub/deep.plist", "deep");
  // An earlier migration's copies are overwritten.
  WriteFile(Migration() + "/talk.db", "an older talk");
  WriteFile(Migration() + "/preferences/gone.plist", "an older preference");

  PluvetHandler::__copyMigrationData();

  const std::map<std::string, std::string> expected = {
      {"talk.db", "talk"},
      {"storage.db", "storage"},
      {"preferences/main.plist", "main"},
      {"preferences/sub/deep.plist", "deep"},
  };
  std::map<std::string, std::string> copied;
  for (const auto& entry : fs::recursive_directory_iterator(Migration())) {
    if (entry.is_regular_file()) copied[fs::relative(entry.path(), Migration()).string()] = ReadFile(entry.path());
  }
  EXPECT_EQ(expected, copied);
  EXPECT_EQ("talk", ReadFile(Sandbox() + "/talk.db"));  // the originals stay
}

TEST_F(MigrationTest, PreferencesAsAFileReplaceAnEarlierFolder) {
  WriteFile(Sandbox() + "/preferences", "one file of preferences");
  WriteFile(Migration() + "/preferences/old.plist", "old");

  PluvetHandler::__copyMigrationData();

  EXPECT_TRUE(fs::is_regular_file(Migration() + "/preferences"));
  EXPECT_EQ("one file of preferences", ReadFile(Migration() + "/preferences"));
}

TEST_F(MigrationTest, MakesTheMigrationFolderWithNothingToCopy) {
  PluvetHandler::__copyMigrationData();

  ASSERT_TRUE(fs::is_directory(Migration()));
  EXPECT_TRUE(fs::is_empty(Migration()));
}

TEST(ReplaceText, ReplacesEveryOccurrence) {
  struct Case {
    std::wstring text, from, to, expected;
  };
  const Case cases[] = {
      {L"a-b-a", L"a", L"xy", L"xy-b-xy"},
      {L"aaa", L"aa", L"a", L"aa"},  // replaced text is not searched again
      {L"ab", L"ab", L"abab", L"abab"},
      {L"kavo.app/kavo.app", L"kavo.app", L"Kavo.app", L"Kavo.app/Kavo.app"},
      {L"grüße", L"ü", L"ue", L"grueße"},
      {L"abc", L"", L"x", L"abc"},
      {L"", L"a", L"b", L""},
      {L"abc", L"abcd", L"x", L"abc"},
      {L"abc", L"b", L"", L"ac"},
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    PluvetHandler::_replace_txt(text, c.from, c.to);
    EXPECT_EQ(c.expected, text);
  }
}

}  // namespace
