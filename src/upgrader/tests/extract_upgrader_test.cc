// Unpacking the packed upgrader: a good archive replaces the earlier bundle;
// an archive with any entry that could reach outside its folder is refused
// whole, with nothing written anywhere and the earlier bundle left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "PluvetHandler.h"
#include "TempDir.h"
#include "hand_over_support.h"

namespace {

using namespace hand_over_test;
using testing_support::TempDir;

// <tmp>/outside/sentinel.txt beside <tmp>/sandbox, which holds an earlier
// Tarrowin.app and, once a test writes it, the archive.
class ExtractUpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Outside() + "/sentinel.txt", "sentinel");
    WriteFile(Sandbox() + "/Tarrowin.app/Contents/Old.txt", "old");
    updater::SetSystemLog(&log_);
  }
  void TearDown() override { updater::SetSystemLog(nullptr); }

  std::string Root() const { return root_.path(); }
  std::string Sandbox() const { return root_.path() + "/sandbox"; }
  std::string Outside() const { return root_.path() + "/outside"; }
  std::string Archive() const { return Sandbox() + "/upgrader.tar.gz"; }
  std::string Bundle() const { return Sandbox() + "/Tarrowin.app"; }

  TempDir root_;
  RecordingLog log_;
};

TEST_F(ExtractUpgraderTest, GoodArchiveReplacesTheEarlierBundle) {
  struct Case {
    const char* name;
    std::string prefix;  // put before every entry's name
    bool topFolder;      // the archive starts with an entry for its own top folder
  };
  const Case cases[] = {
      {"plain names", "", false},
      {"names under ./", "./", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries;
    if (c.topFolder) entries.push_back({Entry::kFolder, "./", ""});
    const std::string app = c.prefix + "Tarrowin.app/";
    entries.push_back({Entry::kFolder, app, ""});
    entries.push_back({Entry::kFile, app + "Contents/Info.plist", "new information list"});
    entries.push_back({Entry::kFile, app + "Contents/MacOS/Tarrowin", "#!program", 0755});
    entries.push_back({Entry::kFile, app + "Contents/Resources/private.txt", "owner only", 0600});
    entries.push_back({Entry::kSymlink, app + "Contents/Current", "MacOS"});
    entries.push_back({Entry::kSymlink, app + "Contents/Resources/Up", "../MacOS/Tarrowin"});
    entries.push_back({Entry::kHardlink, app + "Contents/Same.plist", app + "Contents/Info.plist"});
    ASSERT_TRUE(WriteTarGz(Archive(), entries));
    const std::string archiveBytes = ReadFile(Archive());

    ASSERT_TRUE(PluvetHandler::ExtractUpgrader("not read", Sandbox()));

    EXPECT_FALSE(fs::exists(Bundle() + "/Contents/Old.txt"));
    EXPECT_EQ("new information list", ReadFile(Bundle() + "/Contents/Info.plist"));
    EXPECT_EQ("new information list", ReadFile(Bundle() + "/Contents/Same.plist"));
    EXPECT_EQ(2u, fs::hard_link_count(Bundle() + "/Contents/Info.plist"));
    EXPECT_EQ("#!program", ReadFile(Bundle() + "/Contents/MacOS/Tarrowin"));
    struct stat info {};
    ASSERT_EQ(0, ::stat((Bundle() + "/Contents/MacOS/Tarrowin").c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
    EXPECT_EQ(1500000000, info.st_mtime);
    ASSERT_EQ(0, ::stat((Bundle() + "/Contents/Resources/private.txt").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(fs::path("MacOS"), fs::read_symlink(Bundle() + "/Contents/Current"));
    EXPECT_EQ("#!program", ReadFile(Bundle() + "/Contents/Resources/Up"));
    // The archive stays; no work folder is left beside it.
    EXPECT_EQ(archiveBytes, ReadFile(Archive()));
    EXPECT_EQ((std::vector<std::string>{"Tarrowin.app", "upgrader.tar.gz"}), Names(Sandbox()));
    EXPECT_EQ((std::vector<std::string>{"sentinel.txt"}), Names(Outside()));
    WriteFile(Bundle() + "/Contents/Old.txt", "old");  // for the next case
  }
}

TEST_F(ExtractUpgraderTest, FolderWithTrailingSlashIsTheSame) {
  ASSERT_TRUE(WriteTarGz(Archive(), {{Entry::kFile, "Tarrowin.app/Contents/Info.plist", "new"}}));
  ASSERT_TRUE(PluvetHandler::ExtractUpgrader("", Sandbox() + "/"));
  EXPECT_EQ("new", ReadFile(Bundle() + "/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(Bundle() + "/Contents/Old.txt"));
}

TEST_F(ExtractUpgraderTest, UnsafeArchiveIsRefusedWhole) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // Each archive starts with harmless entries, so that a refusal part-way
  // has something to undo. The extraction folder is a work folder inside the
  // sandbox folder: "../../" from an entry at the top of the archive reaches
  // <tmp>, whatever the work folder's name.
  const std::vector<Entry> harmless = {{Entry::kFolder, "Tarrowin.app/", ""},
                                       {Entry::kFile, "Tarrowin.app/Contents/Info.plist", "new"}};
  const std::string outsideFile = Outside() + "/written.txt";
  const Case cases[] = {
      {"a ../ entry", {{Entry::kFile, "../../outside/written.txt", "x"}}},
      {"a ../ inside the name", {{Entry::kFile, "Tarrowin.app/../../../outside/written.txt", "x"}}},
      {"a ../ that stays inside", {{Entry::kFile, "Tarrowin.app/Contents/../Old.txt", "x"}}},
      {"an absolute path", {{Entry::kFile, outsideFile, "x"}}},
      {"a link to an absolute outside folder", {{Entry::kSymlink, "Tarrowin.app/out", Outside()}}},
      {"a link climbing out",
       {{Entry::kSymlink, "Tarrowin.app/Contents/out", "../../../../outside"},
        {Entry::kFile, "Tarrowin.app/Contents/out/written.txt", "x"}}},
      {"a file written through a link climbing out",
       {{Entry::kSymlink, "Tarrowin.app/Contents/out", "../../.."},
        {Entry::kFile, "Tarrowin.app/Contents/out/outside/written.txt", "x"}}},
      // Each link alone stays inside on its text, but the first leads through
      // the second, which points two levels up, so the first leaves the folder.
      {"a chain of links climbing out",
       {{Entry::kSymlink, "Tarrowin.app/a/b/up", "../.."},
        {Entry::kSymlink, "Tarrowin.app/a/b/out", "up/../../../outside"}}},
      {"a chain of links written through",
       {{Entry::kSymlink, "Tarrowin.app/a/b/up", "../.."},
        {Entry::kSymlink, "Tarrowin.app/a/b/out", "up/../../../outside"},
        {Entry::kFile, "Tarrowin.app/a/b/out/written.txt", "x"}}},
      {"a hard link to an absolute outside path",
       {{Entry::kHardlink, "Tarrowin.app/Contents/sentinel", Outside() + "/sentinel.txt"}}},
      {"a hard link climbing out", {{Entry::kHardlink, "Tarrowin.app/Contents/sentinel", "../../outside/sentinel.txt"}}},
      {"a hard link through a link climbing out",
       {{Entry::kSymlink, "Tarrowin.app/a/b/up", "../.."},
        {Entry::kSymlink, "Tarrowin.app/a/b/out", "up/../../../outside"},
        {Entry::kHardlink, "Tarrowin.app/sentinel", "Tarrowin.app/a/b/out/sentinel.txt"}}},
      {"a named pipe", {{Entry::kFifo, "Tarrowin.app/pipe", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> entries = harmless;
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    ASSERT_TRUE(WriteTarGz(Archive(), entries));
    const auto before = Snapshot(Root());

    EXPECT_FALSE(PluvetHandler::ExtractUpgrader("", Sandbox()));

    // Nothing anywhere under <tmp> changed: the earlier bundle, the sentinel
    // (with no second link to it) and the archive are as they were, and no
    // work folder is left.
    EXPECT_EQ(before, Snapshot(Root()));
    EXPECT_FALSE(fs::exists(root_.path() + "/../written.txt"));
    EXPECT_FALSE(fs::exists(root_.path() + "/../outside"));
  }
}

TEST_F(ExtractUpgraderTest, NoUsableBundleLeavesTheEarlierOne) {
  struct Case {
    const char* name;
    std::string bytes;                 // written as the archive when not empty
    std::vector<Entry> entries;        // else packed
  };
  const Case cases[] = {
      {"no archive", "", {}},
      {"not an archive", "this is not a tar file at all, not even compressed", {}},
      {"no Tarrowin.app in it", "", {{Entry::kFile, "Other.app/Contents/Info.plist", "other"}}},
      {"Tarrowin.app is a file", "", {{Entry::kFile, "Tarrowin.app", "a file"}}},
      {"Tarrowin.app is a link", "", {{Entry::kFolder, "Real.app/", ""}, {Entry::kSymlink, "Tarrowin.app", "Real.app"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Archive());
    if (!c.bytes.empty()) WriteFile(Archive(), c.bytes);
    if (!c.entries.empty()) ASSERT_TRUE(WriteTarGz(Archive(), c.entries));
    const auto before = Snapshot(Root());

    EXPECT_FALSE(PluvetHandler::ExtractUpgrader("", Sandbox()));

    EXPECT_EQ(before, Snapshot(Root()));
  }
}

TEST_F(ExtractUpgraderTest, TruncatedArchiveIsRefusedWhole) {
  std::string payload(256 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) >> 5);
  ASSERT_TRUE(WriteTarGz(Archive(), {{Entry::kFile, "Tarrowin.app/Contents/Info.plist", "new"},
                                     {Entry::kFile, "Tarrowin.app/Contents/MacOS/Tarrowin", payload}}));
  const std::string bytes = ReadFile(Archive());
  WriteFile(Archive(), bytes.substr(0, bytes.size() / 2));
  const auto before = Snapshot(Root());

  EXPECT_FALSE(PluvetHandler::ExtractUpgrader("", Sandbox()));

  EXPECT_EQ(before, Snapshot(Root()));
}

TEST_F(ExtractUpgraderTest, LeavesTheWorkingDirectoryAsItWas) {
  const fs::path earlier = fs::current_path();
  ASSERT_TRUE(WriteTarGz(Archive(), {{Entry::kFile, "Tarrowin.app/Contents/Info.plist", "new"}}));
  ASSERT_TRUE(PluvetHandler::ExtractUpgrader("", Sandbox()));
  EXPECT_EQ(earlier, fs::current_path());

  ASSERT_TRUE(WriteTarGz(Archive(), {{Entry::kFile, "../escaped", "x"}}));
  ASSERT_FALSE(PluvetHandler::ExtractUpgrader("", Sandbox()));
  EXPECT_EQ(earlier, fs::current_path());
}

}  // namespace
