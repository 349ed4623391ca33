// The updater's configuration and platform layer on this system: settings
// from the environment, the sandbox data folder, property lists, bundle
// executables and detached launches of real programs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/FolderProvider.h>

#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;

using update_test::ReadFile;
using update_test::WriteFile;

// Waits until `path` holds something, or the deadline passes.
std::string WaitForContent(const std::string& path) {
  // The twenty-second deadline bounds the wait for the detached program; if nothing has arrived by
  // then, the empty string comes back and the caller's search in it fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string content = ReadFile(path);
    // A file that does not exist yet also reads as empty, so this loop covers both "not created"
    // and "created but not yet written".
    if (!content.empty()) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

using testing_support::ScopedEnvironment;

// Each row pairs an environment variable with the UpdaterConfig member it feeds and that member's
// default. The loop checks three states per variable: unset and empty both give the default, and
// any other text is taken unchanged.
TEST(UpdaterConfig, EachSettingTakesItsVariableElseItsDefault) {
  struct Case {
    const char* variable;
    // A pointer to member lets the same loop read a different field of CurrentConfig() on each
    // pass through `.*`.
    std::string updater::UpdaterConfig::*field;
    const char* fallback;
  };
  const Case cases[] = {
      {updater::kUpdateHostVariable, &updater::UpdaterConfig::updateHost, updater::kDefaultUpdateHost},
      {updater::kBundleIdVariable, &updater::UpdaterConfig::bundleId, updater::kDefaultBundleId},
      {updater::kInstallRootVariable, &updater::UpdaterConfig::installRoot, updater::kDefaultInstallRoot},
      {updater::kStoreAddressVariable, &updater::UpdaterConfig::storeAddress, updater::kDefaultStoreAddress},
      {updater::kVolumesRootVariable, &updater::UpdaterConfig::volumesRoot, updater::kDefaultVolumesRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    {
      // The three states sit in separate blocks so each ScopedEnvironment is destroyed before the
      // next one sets the same variable.
      ScopedEnvironment unset(c.variable, nullptr);
      EXPECT_EQ(updater::CurrentConfig().*c.field, c.fallback);
    }
    {
      ScopedEnvironment empty(c.variable, "");
      EXPECT_EQ(updater::CurrentConfig().*c.field, c.fallback);
    }
    {
      ScopedEnvironment set(c.variable, "configured value");
      EXPECT_EQ(updater::CurrentConfig().*c.field, "configured value");
    }
  }
  ScopedEnvironment host(updater::kUpdateHostVariable, "127.0.0.1:8080");
  EXPECT_EQ(updater::UpdateServiceUrl("/a/b.xml"), "http://127.0.0.1:8080/a/b.xml");
}

// The Library folder is pointed at a temporary directory and the bundle id is fixed, so the
// expected data folder is <library>/Containers/org.test.Client/Data.
class SandboxFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, library_.path().c_str()); }
  // nullptr is passed for the Library override, as UpdateServerTest does, and gtest runs TearDown
  // before library_ is destroyed.
  void TearDown() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr); }

  testing_support::TempDir library_;
  ScopedEnvironment bundleId_{updater::kBundleIdVariable, "org.test.Client"};
};

TEST_F(SandboxFolderTest, IsMadeUnderTheLibraryFolderAndFoundAgain) {
  const std::string expected = library_.path() + "/Containers/org.test.Client/Data";
  EXPECT_EQ(updater::FindSandboxDataFolder(), expected);
  // The first lookup creates the folder as well as naming it.
  EXPECT_TRUE(fs::is_directory(expected));
  WriteFile(expected + "/kept", "x");
  // A second lookup finds the same folder and leaves what is in it untouched.
  EXPECT_EQ(updater::FindSandboxDataFolder(), expected);
  EXPECT_EQ(ReadFile(expected + "/kept"), "x");
}

// A regular file standing at Data itself, or at the bundle-id folder one level up, makes the
// lookup return the empty string instead of a path.
TEST_F(SandboxFolderTest, IsEmptyWhenAFileHoldsItsNameOrItsParent) {
  WriteFile(library_.path() + "/Containers/org.test.Client/Data", "a file");
  EXPECT_EQ(updater::FindSandboxDataFolder(), "");
  // A second bundle id lets the file sit at the parent level without the Data file from the first
  // check getting in the way.
  ScopedEnvironment other(updater::kBundleIdVariable, "org.test.Other");
  WriteFile(library_.path() + "/Containers/org.test.Other", "a file");
  EXPECT_EQ(updater::FindSandboxDataFolder(), "");
}

// The list mixes a comment, a boolean, a value on the line after its key, an escaped entity, a
// nested dictionary and a final key with no value.
TEST(PropertyList, ReadsTheStringValueOfAKey) {
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <!-- a comment -->\n"
      "  <key>CFBundleName</key><string>Kavo</string>\n"
      "  <key>LSFlag</key><true/>\n"
      "  <key>CFBundleShortVersionString</key>\n  <string>3.2.10</string>\n"
      "  <key>Escaped</key><string>a &amp; b</string>\n"
      "  <key>Nested</key><dict><key>CFBundleExecutable</key><string>Inner</string></dict>\n"
      "  <key>Last</key>\n"
      "</dict>\n</plist>\n";
  struct Case {
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"CFBundleShortVersionString", true, "3.2.10"},
      {"CFBundleName", true, "Kavo"},
      {"Escaped", true, "a & b"},
      {"LSFlag", false, ""},              // not a text value
      {"CFBundleExecutable", false, ""},  // only the top dictionary's keys count
      {"Last", false, ""},                // a key without a value
      {"Missing", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // "before" is replaced in every case: a found key gives its text, and every other case leaves
    // the output empty.
    std::string value = "before";
    EXPECT_EQ(updater::ReadPropertyListString(list, c.key, value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

// The unclosed text, the wrong root, an array in place of a dictionary and plain text are each
// refused, and the output is cleared.
TEST(PropertyList, RefusesTextThatIsNotAPropertyList) {
  const char* texts[] = {
      "",
      "<plist><dict><key>K</key><string>v</string></dict>",  // unclosed
      "<other><dict><key>K</key><string>v</string></dict></other>",
      "<plist><array><key>K</key><string>v</string></array></plist>",
      "K=v",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string value = "before";
    EXPECT_FALSE(updater::ReadPropertyListString(text, "K", value));
    EXPECT_EQ(value, "");
  }
}

// An information list comes with a bundle the upgrader downloaded: one
// longer than the limit is not read at all, one at the limit is.
TEST(PropertyList, AListLongerThanItsLimitIsNotRead) {
  testing_support::TempDir dir;
  const std::string bundle = dir.path() + "/Kavo.app";
  const std::string list = "<plist><dict><key>CFBundleShortVersionString</key><string>3.2.5</string></dict></plist>";
  for (const bool longer : {false, true}) {
    SCOPED_TRACE(longer ? "one byte longer" : "at the limit");
    // The size is exactly kMaxInfoPlistBytes or one byte more. The padding below assumes the limit
    // is larger than the list's own length.
    const std::size_t size = updater::kMaxInfoPlistBytes + (longer ? 1 : 0);
    // Newlines after the closing tag bring the file to that size without changing what the list
    // says.
    WriteFile(bundle + "/Contents/Info.plist", list + std::string(size - list.size(), '\n'));
    std::string version = "before";
    // ReadInfoValue reads <bundle>/Contents/Info.plist, the file written just above.
    EXPECT_EQ(updater::BundleReader().ReadInfoValue(bundle, updater::kBundleShortVersionKey, version), !longer);
    EXPECT_EQ(version, longer ? "" : "3.2.5");
  }
}

// There are three bundles: one named by its list, one with no list at all, and one whose name
// points outside the MacOS folder.
TEST(BundleExecutable, ComesFromTheInformationListElseTheBundleName) {
  testing_support::TempDir dir;
  const std::string named = dir.path() + "/Named.app";
  WriteFile(named + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>Runner</string></dict></plist>");
  const std::string bare = dir.path() + "/Bare.app";
  fs::create_directories(bare + "/Contents/MacOS");
  const std::string escaping = dir.path() + "/Escaping.app";
  WriteFile(escaping + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>");

  EXPECT_EQ(updater::ApplicationExecutable(named), named + "/Contents/MacOS/Runner");
  // A trailing slash on the bundle path gives the same executable.
  EXPECT_EQ(updater::ApplicationExecutable(named + "/"), named + "/Contents/MacOS/Runner");
  EXPECT_EQ(updater::ApplicationExecutable(bare), bare + "/Contents/MacOS/Bare");
  // "../../x" is not used, so the bundle's own name without ".app" stands in.
  EXPECT_EQ(updater::ApplicationExecutable(escaping), escaping + "/Contents/MacOS/Escaping");
  std::string version = "before";
  // The bare bundle has no Info.plist, so reading fails and clears the output.
  EXPECT_FALSE(updater::BundleReader().ReadInfoValue(bare, updater::kBundleShortVersionKey, version));
  EXPECT_EQ(version, "");
}

// A name that is no file of the program folder ("." or "..", or empty)
// counts as no name: the bundle's own name stands in.
TEST(BundleExecutable, ANameThatIsNoFileGivesTheBundleName) {
  testing_support::TempDir dir;
  // The same bundle's list is rewritten on each pass, so only the name differs between cases.
  for (const char* name : {".", "..", ""}) {
    SCOPED_TRACE(name);
    const std::string bundle = dir.path() + "/Dotted.app";
    WriteFile(bundle + "/Contents/Info.plist",
              std::string("<plist><dict><key>CFBundleExecutable</key><string>") + name + "</string></dict></plist>");
    EXPECT_EQ(updater::ApplicationExecutable(bundle), bundle + "/Contents/MacOS/Dotted");
  }
}

TEST(RunningProgram, IsThisTestProgram) {
  const std::string path = updater::RunningProgram().ExecutablePath();
  ASSERT_FALSE(path.empty());
  // fs::equivalent compares the files themselves, so a path reached through links still matches
  // /proc/self/exe.
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
  // The folder keeps its trailing slash; for example "/x/y/test" gives "/x/y/".
  EXPECT_EQ(updater::ExecutableFolder(), path.substr(0, path.rfind('/') + 1));
}

// A real program started detached: its arguments arrive one by one, spaces
// and quotes untouched (no shell reads them), and it inherits the caller's
// environment, updater settings included.
TEST(ProgramLauncher, StartsARealProgramWithItsArgumentsAndEnvironment) {
  testing_support::TempDir dir;
  ScopedEnvironment host(updater::kUpdateHostVariable, "127.0.0.1:9");
  // The file name holds spaces, a semicolon, quotes and "$(x)". A shell would split or expand
  // these, but here cp must receive the name as one argument.
  const std::string copy = dir.file("environment copy; \"quoted\" $(x)");
  // cp reads /proc/self/environ in its own process, so the copy holds the environment the child
  // inherited.
  ASSERT_TRUE(updater::ProgramLauncher().Launch("/usr/bin/cp", {"/proc/self/environ", copy}));
  const std::string environment = WaitForContent(copy);
  // Entries in environ end with a zero byte, so adding '\0' checks that the value ends exactly at
  // ":9".
  EXPECT_NE(environment.find(std::string("KAVO_UPDATE_HOST=127.0.0.1:9") + '\0'), std::string::npos);
}

// A path that does not exist and a file with no execute permission both make Launch return false.
TEST(ProgramLauncher, ReportsAProgramThatCannotStart) {
  testing_support::TempDir dir;
  EXPECT_FALSE(updater::ProgramLauncher().Launch(dir.file("missing"), {}));
  WriteFile(dir.file("not-executable"), "data");
  EXPECT_FALSE(updater::ProgramLauncher().Launch(dir.file("not-executable"), {}));
}

}  // namespace
