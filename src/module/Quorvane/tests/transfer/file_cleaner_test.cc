// The cache cleaner on real files under a temporary Caches folder: when a pass
// is due (no stamp, old, exactly-one-interval, future and damaged stamps), the
// stamp's bytes, which entries of the folder a pass deletes for a maximum age
// (files by age, names kept for running downloads, validators with their
// partial files, subfolders and links to folders left alone), a folder that
// is missing, and a folder path that names
// a file.
//
// The cleaner reads the clock itself. Every run records the second before and
// after the call and is repeated from a fresh setup when the clock ticked in
// between, so that stamps and file times written relative to "now" are exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>

#include "TempDir.h"
#include "transfer/FileCleaner.h"
#include "transfer/FileTransPaths.h"

namespace {

namespace fs = boost::filesystem;

constexpr long kWeek = 604800;
constexpr char kFailureText[] = "An exception has been occurred while file cleaning.";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Seconds as the stamp holds them: 4 bytes, least significant first.
std::string StampBytes(int64_t seconds) {
  const uint32_t v = static_cast<uint32_t>(seconds);
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FileCleanerTest : public ::testing::Test {
 protected:
  void SetUp() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, caches_.path().c_str()); }
  void TearDown() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr); }

  std::string Root() const { return caches_.path() + "/KAVO/"; }
  std::string Stamp() const { return Root() + "cm"; }
  // The folder as the transfer manager names it: the root (ending in "/")
  // followed by "/tmp".
  static std::string Folder() { return kavo::buildCachePath() + "/tmp"; }
  std::string InFolder(const std::string& name) const { return Root() + "tmp/" + name; }

  void ResetCaches() {
    fs::remove_all(Root());
    fs::remove_all(outside_.path() + "/linked");
  }

  // Runs setup(now) and then the cleaner within one second of the clock,
  // trying again from a fresh setup when the second changed. Returns what
  // clean returned; now is the second the run happened in.
  bool RunWithinOneSecond(const std::function<void(int64_t now)>& setup, long interval, long maxAge,
                          const std::set<std::string>& keep, int64_t* now) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      ResetCaches();
      const std::time_t before = std::time(nullptr);
      setup(before);
      kavo::CFileCleaner cleaner;
      cleaner.initialize(Folder(), interval);
      const bool result = cleaner.clean(maxAge, keep);
      if (std::time(nullptr) == before) {
        *now = before;
        return result;
      }
    }
    ADD_FAILURE() << "the clock changed its second during every run";
    return false;
  }

  testing_support::TempDir caches_;
  testing_support::TempDir outside_;
};

// Whether a pass is due, for the stamp found before it. A due pass deletes the
// folder's file (maximum age 0) and stamps the current second; a pass that is
// not due changes nothing.
TEST_F(FileCleanerTest, PassIsDueByTheStamp) {
  enum class Kind { kNone, kSeconds, kBytes, kFolder };
  struct Case {
    const char* name;
    Kind kind;
    int64_t stampAgo;   // kSeconds: the stamp is now - stampAgo
    std::string bytes;  // kBytes: the stamp file's content
    long interval;
    bool due;
  };
  const std::vector<Case> cases = {
      {"no stamp", Kind::kNone, 0, "", kWeek, true},
      {"stamped just now", Kind::kSeconds, 0, "", kWeek, false},
      {"stamped a minute ago", Kind::kSeconds, 60, "", kWeek, false},
      {"stamped exactly one interval ago", Kind::kSeconds, kWeek, "", kWeek, false},
      {"stamped one second more than an interval ago", Kind::kSeconds, kWeek + 1, "", kWeek, true},
      {"stamped a year ago", Kind::kSeconds, 365 * 86400, "", kWeek, true},
      {"short interval, exactly elapsed", Kind::kSeconds, 60, "", 60, false},
      {"short interval, passed", Kind::kSeconds, 61, "", 60, true},
      {"stamp one second in the future", Kind::kSeconds, -1, "", kWeek, true},
      {"stamp three years in the future", Kind::kSeconds, -3 * 365 * 86400, "", kWeek, true},
      {"empty stamp", Kind::kBytes, 0, "", kWeek, true},
      {"stamp of three bytes", Kind::kBytes, 0, std::string("\x01\x02\x03", 3), kWeek, true},
      {"stamp path is a folder", Kind::kFolder, 0, "", kWeek, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stampBefore;
    int64_t now = 0;
    const bool ran = RunWithinOneSecond(
        [&](int64_t t) {
          fs::create_directories(Root() + "tmp");
          WriteFile(InFolder("file"), "x");
          switch (c.kind) {
            case Kind::kNone: break;
            case Kind::kSeconds: WriteFile(Stamp(), StampBytes(t - c.stampAgo)); break;
            case Kind::kBytes: WriteFile(Stamp(), c.bytes); break;
            case Kind::kFolder: fs::create_directories(Stamp()); break;
          }
          stampBefore = c.kind == Kind::kFolder ? "" : ReadFile(Stamp());
        },
        c.interval, 0, {}, &now);
    EXPECT_EQ(c.due, ran);
    EXPECT_EQ(c.due, !fs::exists(InFolder("file")));
    if (c.kind == Kind::kFolder) {
      // The stamp cannot be written; the pass went on all the same.
      EXPECT_TRUE(fs::is_directory(Stamp()));
    } else if (c.due) {
      EXPECT_EQ(StampBytes(now), ReadFile(Stamp()));
    } else {
      EXPECT_EQ(stampBefore, ReadFile(Stamp()));
    }
  }
}

// The stamp holds the second of the pass, least significant byte first, and
// holds off the next pass: a second cleaner right after finds nothing to do.
TEST_F(FileCleanerTest, PassStampsAndHoldsOffTheNext) {
  int64_t now = 0;
  ASSERT_TRUE(RunWithinOneSecond([&](int64_t) { fs::create_directories(Root() + "tmp"); }, kWeek, 0, {}, &now));
  const std::string stamp = ReadFile(Stamp());
  ASSERT_EQ(4u, stamp.size());
  const uint32_t read = static_cast<uint8_t>(stamp[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(stamp[1])) << 8) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(stamp[2])) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(stamp[3])) << 24);
  EXPECT_EQ(static_cast<uint32_t>(now), read);

  WriteFile(InFolder("later"), "x");
  kavo::CFileCleaner second;
  second.initialize(Folder(), kWeek);
  EXPECT_FALSE(second.clean(0));
  EXPECT_TRUE(fs::exists(InFolder("later")));
  EXPECT_EQ(stamp, ReadFile(Stamp()));
}

// Which entries of the folder one pass deletes. Every case also has a
// subfolder holding an old file and a link to a folder elsewhere; both stay,
// with their content.
TEST_F(FileCleanerTest, PassDeletesTopLevelFilesByAgeAndKeepsNamedOnes) {
  struct File {
    const char* name;
    int64_t age;  // seconds since its last write; negative: in the future
    bool gone;
  };
  struct Case {
    const char* name;
    long maxAge;
    std::set<std::string> keep;
    std::vector<File> files;
  };
  const int64_t kDay = 86400;
  const std::vector<Case> cases = {
      {"any age",
       0,
       {},
       {{"fresh", 0, true}, {"month", 30 * kDay, true}, {"future", -kDay, true}, {"name with space.jpg", kDay, true}}},
      {"an hour",
       3600,
       {},
       {{"just over", 3601, true},
        {"exactly", 3600, false},
        {"recent", 10, false},
        {"future", -kDay, false},
        {"month", 30 * kDay, true}}},
      {"kept names at any age",
       0,
       {"3f2a9c", "fresh"},
       {{"3f2a9c", 30 * kDay, false}, {"fresh", 0, false}, {"3f2a9", 30 * kDay, true}, {"other", 0, true}}},
      {"kept names over a maximum age",
       3600,
       {"3f2a9c"},
       {{"3f2a9c", 30 * kDay, false}, {"other", 30 * kDay, true}, {"recent", 10, false}}},
      // A partial file's validator is deleted and kept with it, whatever its
      // own age; one without its partial file is judged on its own.
      {"validators with their partial files",
       3600,
       {"running", "waiting"},
       {{"old", 30 * kDay, true},
        {"old.validator", 30 * kDay, true},
        {"old-newer-validator", 30 * kDay, true},
        {"old-newer-validator.validator", 10, true},
        {"recent", 10, false},
        {"recent.validator", 30 * kDay, false},
        {"running", 30 * kDay, false},
        {"running.validator", 30 * kDay, false},
        {"waiting.validator", 30 * kDay, false},
        {"orphan.validator", 30 * kDay, true},
        {"recent-orphan.validator", 10, false},
        {".validator", 30 * kDay, true}}},
      {"validators at any age",
       0,
       {"running"},
       {{"a", 0, true}, {"a.validator", 0, true}, {"running", 0, false}, {"running.validator", 0, false},
        {"orphan.validator", 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = 0;
    const bool ran = RunWithinOneSecond(
        [&](int64_t t) {
          fs::create_directories(Root() + "tmp/sub");
          WriteFile(InFolder("sub/old"), "x");
          fs::last_write_time(InFolder("sub/old"), t - 30 * kDay);
          fs::last_write_time(InFolder("sub"), t - 30 * kDay);
          fs::create_directories(outside_.path() + "/linked");
          WriteFile(outside_.path() + "/linked/old", "x");
          fs::last_write_time(outside_.path() + "/linked/old", t - 30 * kDay);
          fs::create_directory_symlink(outside_.path() + "/linked", InFolder("link"));
          for (const File& f : c.files) {
            WriteFile(InFolder(f.name), "x");
            fs::last_write_time(InFolder(f.name), t - f.age);
          }
        },
        kWeek, c.maxAge, c.keep, &now);
    EXPECT_TRUE(ran);
    for (const File& f : c.files) EXPECT_EQ(f.gone, !fs::exists(InFolder(f.name))) << f.name;
    EXPECT_TRUE(fs::exists(InFolder("sub/old")));
    EXPECT_TRUE(fs::is_symlink(InFolder("link")));
    EXPECT_TRUE(fs::exists(outside_.path() + "/linked/old"));
    EXPECT_EQ(StampBytes(now), ReadFile(Stamp()));
  }
}

// A folder that does not exist: the pass runs, stamps (making the stamp's
// folder), and creates nothing else.
TEST_F(FileCleanerTest, MissingFolderIsAPassThatStamps) {
  int64_t now = 0;
  EXPECT_TRUE(RunWithinOneSecond([](int64_t) {}, kWeek, 0, {}, &now));
  EXPECT_EQ(StampBytes(now), ReadFile(Stamp()));
  EXPECT_FALSE(fs::exists(Root() + "tmp"));
}

// A folder path that names a file: the listing fails, the failure is logged,
// the pass answers false after stamping, and the file is left alone.
TEST_F(FileCleanerTest, FolderPathNamingAFileFails) {
  const size_t logged = Occurrences(Brantel::CLogger::GetLogHistory(), kFailureText);
  int64_t now = 0;
  const bool ran = RunWithinOneSecond(
      [&](int64_t) {
        fs::create_directories(Root());
        WriteFile(Root() + "tmp", "not a folder");
      },
      kWeek, 0, {}, &now);
  EXPECT_FALSE(ran);
  EXPECT_EQ("not a folder", ReadFile(Root() + "tmp"));
  EXPECT_EQ(StampBytes(now), ReadFile(Stamp()));
  EXPECT_LT(logged, Occurrences(Brantel::CLogger::GetLogHistory(), kFailureText));
}

}  // namespace
