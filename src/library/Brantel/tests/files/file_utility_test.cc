/*
 * Checks the file helpers against real files in a temporary folder. Covered are: numbering a name
 * to avoid a collision, renaming onto an existing name, existence and size, wide UTF-16 paths that
 * must name the same files as UTF-8, the true results of remove and create, replacing a
 * destination by a move within and across file systems, and composing and shortening names.
 * WriteFile and ReadFile use binary mode, so contents compare byte for byte. Wide converts through
 * utf8_to_wcs, so the narrow and wide calls in a test name the same path.
 */
#include <Brantel/FileUtility.h>

#include <Brantel/StringUtility.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Brantel;
using testing_support::TempDir;

// Creates or truncates the file. A failure to open is not reported.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Gives an empty string when the file cannot be opened, so checks on missing files compare against
// "".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::wstring Wide(const std::string& utf8) { return utf8_to_wcs(utf8); }

// A number in parentheses right before the extension goes up by one, and only the last dot starts
// the extension (a.tar.gz). Non-digits, an empty pair, a blank or a number too large for the
// counter get a new "(1)" appended instead. "-3" becomes "-2", so the sign is read. A name without
// an extension is numbered at its end, and an empty path stays empty.
TEST(FileUtilityTest, BuildFileNameNumbersTheStem) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/a/report.txt", "/tmp/a/report(1).txt"},
      {"/tmp/a/report(1).txt", "/tmp/a/report(2).txt"},
      {"/tmp/a/report(9).txt", "/tmp/a/report(10).txt"},
      {"/tmp/a/report(x).txt", "/tmp/a/report(x)(1).txt"},
      {"/tmp/a/report().txt", "/tmp/a/report()(1).txt"},
      {"/tmp/a/report( 2).txt", "/tmp/a/report( 2)(1).txt"},
      {"/tmp/a/report(-3).txt", "/tmp/a/report(-2).txt"},
      {"/tmp/a/report(99999999999999999999).txt", "/tmp/a/report(99999999999999999999)(1).txt"},
      {"/tmp/a/README", "/tmp/a/README(1)"},
      {"/tmp/a/a.tar.gz", "/tmp/a/a.tar(1).gz"},
      {"/tmp/a/caf\xC3\xA9.txt", "/tmp/a/caf\xC3\xA9(1).txt"},
      {"/report.txt", "/report(1).txt"},
      {"report.txt", "report(1).txt"},
      {"", ""},
  };
  // The round trip through the wide form also checks that multi-byte UTF-8 names are rebuilt
  // unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(wcs_to_utf8(build_file_name(Wide(c.path).c_str())), c.expected) << c.path;
  }
  // A null path gives an empty name rather than failing.
  EXPECT_TRUE(build_file_name(nullptr).empty());
}

// A name that starts with a dot and has no other dot is a hidden file: its
// dot begins the name and is no extension, so the number goes after the whole
// name and the file stays hidden (".profile" becomes ".profile(1)", not
// "(1).profile"), as the standard library's path also reads such a name. A
// later dot still starts an extension.
TEST(FileUtilityTest, BuildFileNameKeepsAHiddenFileHidden) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/a/.profile", "/tmp/a/.profile(1)"},
      {"/tmp/a/.profile(1)", "/tmp/a/.profile(2)"},
      {"/tmp/a/.config.json", "/tmp/a/.config(1).json"},
      {"/tmp/a/.config(4).json", "/tmp/a/.config(5).json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wcs_to_utf8(build_file_name(Wide(c.path).c_str())), c.expected) << c.path;
  }

  // rename_file onto an existing hidden name uses the same numbering, so the incoming file lands
  // at ".profile(1)" and the original is untouched.
  TempDir dir;
  WriteFile(dir.file(".profile"), "original");
  WriteFile(dir.file("incoming.tmp"), "incoming");
  ASSERT_TRUE(rename_file(Wide(dir.file("incoming.tmp")).c_str(), Wide(dir.file(".profile")).c_str()));
  EXPECT_EQ(ReadFile(dir.file(".profile(1)")), "incoming");
  EXPECT_FALSE(file_exists(dir.file("(1).profile").c_str()));
}

// rename_file never overwrites the target; it takes the first free numbered name. The first file
// gets "(1)", and the second gets "(2)" because "(1)" is taken by then. The source name is gone
// afterwards.
TEST(FileUtilityTest, RenameFileTakesTheNextFreeName) {
  TempDir dir;
  const std::string target = dir.file("report.txt");
  WriteFile(target, "original");

  WriteFile(dir.file("first.tmp"), "first");
  ASSERT_TRUE(rename_file(Wide(dir.file("first.tmp")).c_str(), Wide(target).c_str()));
  WriteFile(dir.file("second.tmp"), "second");
  ASSERT_TRUE(rename_file(Wide(dir.file("second.tmp")).c_str(), Wide(target).c_str()));

  EXPECT_EQ(ReadFile(target), "original");
  EXPECT_EQ(ReadFile(dir.file("report(1).txt")), "first");
  EXPECT_EQ(ReadFile(dir.file("report(2).txt")), "second");
  EXPECT_FALSE(file_exists(dir.file("first.tmp").c_str()));

  // Backslashes count as slashes: the same file is not renamed onto itself.
  std::string backslashed = target;
  // Replaces only the last slash with a backslash, so both strings name the target file itself.
  backslashed[backslashed.rfind('/')] = '\\';
  // Renaming a file onto itself, from a null source or from a missing source returns false, and
  // the target keeps its content.
  EXPECT_FALSE(rename_file(Wide(target).c_str(), Wide(backslashed).c_str()));
  EXPECT_FALSE(rename_file(nullptr, Wide(target).c_str()));
  EXPECT_FALSE(rename_file(Wide(dir.file("missing")).c_str(), Wide(dir.file("x")).c_str()));
  EXPECT_EQ(ReadFile(target), "original");
}

// file_exists is true for a folder and for a dangling link, so it checks the name itself and not
// what a link points to. file_size returns -1 for a missing file and for a folder, but 0 for a
// null path.
TEST(FileUtilityTest, ExistenceAndSize) {
  TempDir dir;
  WriteFile(dir.file("five"), "12345");
  // The link points at a name that is never created.
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);

  EXPECT_TRUE(file_exists(dir.path().c_str()));
  EXPECT_TRUE(file_exists(dir.file("five").c_str()));
  EXPECT_TRUE(file_exists(dir.file("dangling").c_str()));
  EXPECT_FALSE(file_exists(dir.file("missing").c_str()));
  EXPECT_FALSE(file_exists(static_cast<const char*>(nullptr)));

  EXPECT_EQ(file_size(dir.file("five").c_str()), 5);
  EXPECT_EQ(file_size(dir.file("missing").c_str()), -1);
  EXPECT_EQ(file_size(dir.path().c_str()), -1);
  EXPECT_EQ(file_size(static_cast<const char*>(nullptr)), 0);
}

// Wide paths hold UTF-16 units; they must name the same files as the UTF-8
// form, also for characters outside the Latin-1 range and surrogate pairs.
TEST(FileUtilityTest, WidePathsNameTheUtf8Files) {
  // The name holds UTF-8 sequences of two, three and four bytes. The four-byte one needs a
  // surrogate pair in UTF-16, and the assert confirms that Wide produced one, so pairs are really
  // tested.
  TempDir dir;
  const std::string name = dir.file("caf\xC3\xA9-\xE4\xB8\x80-\xF0\x9F\x98\x80.txt");
  WriteFile(name, "abc");
  const std::wstring wide = Wide(name);
  ASSERT_NE(wide.find(wchar_t(0xD83D)), std::wstring::npos);

  EXPECT_TRUE(file_exists(wide.c_str()));
  EXPECT_EQ(file_size(wide.c_str()), 3);
  EXPECT_EQ(wcs_to_utf8(extract_file_name(wide.c_str())),
            "caf\xC3\xA9-\xE4\xB8\x80-\xF0\x9F\x98\x80.txt");

  const std::wstring moved = Wide(dir.file("\xE4\xB8\x80.bin"));
  EXPECT_TRUE(move_file(wide.c_str(), moved.c_str()));
  EXPECT_EQ(ReadFile(dir.file("\xE4\xB8\x80.bin")), "abc");
  EXPECT_TRUE(remove_file(moved.c_str()));
  EXPECT_FALSE(file_exists(moved.c_str()));

  // create_dir makes both levels of the nested wide path at once.
  EXPECT_TRUE(create_dir(Wide(dir.file("\xC3\xA9/\xF0\x9F\x98\x80")).c_str()));
  EXPECT_TRUE(file_exists(dir.file("\xC3\xA9/\xF0\x9F\x98\x80").c_str()));
}

// remove_file reports true for a name that is already missing and false for a folder that is not
// empty. create_dir reports true for a folder that already exists and false when a plain file sits
// in the path.
TEST(FileUtilityTest, RemoveAndCreateReportTheRealResult) {
  TempDir dir;
  EXPECT_TRUE(remove_file(dir.file("missing").c_str()));
  ASSERT_TRUE(create_dir(dir.file("a/b/c").c_str()));
  EXPECT_TRUE(create_dir(dir.file("a/b/c").c_str()));  // already there
  WriteFile(dir.file("a/b/c/f"), "x");
  EXPECT_FALSE(remove_file(dir.file("a/b/c").c_str()));  // not empty
  EXPECT_TRUE(remove_file(dir.file("a/b/c/f").c_str()));
  EXPECT_TRUE(remove_file(dir.file("a/b/c").c_str()));

  WriteFile(dir.file("plain"), "x");
  EXPECT_FALSE(create_dir(dir.file("plain/sub").c_str()));
  EXPECT_FALSE(create_dir(static_cast<const char*>(nullptr)));
}

TEST(FileUtilityTest, ExtractFileName) {
  EXPECT_EQ(extract_file_name("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(extract_file_name("c.txt"), "c.txt");
  EXPECT_EQ(extract_file_name(""), "");
  EXPECT_EQ(extract_file_name(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(extract_file_name(L"/a/b/\u00E9.txt"), L"\u00E9.txt");
}

// move_file_shell replaces an existing destination with the source's content and removes the
// source.
TEST(FileUtilityTest, MoveFileShellReplacesAtomically) {
  TempDir dir;
  const std::string from = dir.file("new.dat");
  const std::string to = dir.file("old.dat");
  WriteFile(from, "new content");
  WriteFile(to, "old content");

  ASSERT_TRUE(move_file_shell(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadFile(to), "new content");
  EXPECT_FALSE(file_exists(from.c_str()));

  // A move that cannot happen leaves the destination as it was.
  EXPECT_FALSE(move_file_shell(dir.file("missing").c_str(), to.c_str()));
  EXPECT_EQ(ReadFile(to), "new content");
  WriteFile(from, "again");
  // The destination folder does not exist, so the move fails and the source keeps its content.
  EXPECT_FALSE(move_file_shell(from.c_str(), dir.file("no/such/folder/x").c_str()));
  EXPECT_EQ(ReadFile(from), "again");

  // An empty folder in the way is replaced; a full one is not.
  ASSERT_TRUE(create_dir(dir.file("emptydir").c_str()));
  // The wide overload also works: an empty folder at the destination is replaced by the file.
  EXPECT_TRUE(move_file_shell(Wide(from).c_str(), Wide(dir.file("emptydir")).c_str()));
  EXPECT_EQ(ReadFile(dir.file("emptydir")), "again");
  ASSERT_TRUE(create_dir(dir.file("full").c_str()));
  WriteFile(dir.file("full/keep"), "kept");
  // Moving onto a folder that has entries fails, and both the folder's file and the source
  // survive.
  EXPECT_FALSE(move_file_shell(dir.file("emptydir").c_str(), dir.file("full").c_str()));
  EXPECT_EQ(ReadFile(dir.file("full/keep")), "kept");
  EXPECT_EQ(ReadFile(dir.file("emptydir")), "again");

  EXPECT_FALSE(move_file_shell(static_cast<const char*>(nullptr), to.c_str()));
}

// Runs only when /dev/shm is writable and on a different device from the temporary folder. A
// rename cannot cross file systems, so this exercises the copying path of the move.
TEST(FileUtilityTest, MoveFileShellAcrossFileSystems) {
  TempDir dir;
  struct stat local, shm;
  if (::stat(dir.path().c_str(), &local) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      local.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id in the name keeps parallel runs from sharing the file.
  const std::string from = "/dev/shm/brantel_move_" + std::to_string(::getpid());
  // 200000 bytes and mode 0640 let the test check that the whole content and the permission bits
  // arrive at the destination.
  WriteFile(from, std::string(200000, 'z'));
  ::chmod(from.c_str(), 0640);
  const std::string to = dir.file("moved");
  WriteFile(to, "old");

  ASSERT_TRUE(move_file_shell(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadFile(to), std::string(200000, 'z'));
  EXPECT_FALSE(file_exists(from.c_str()));
  struct stat moved;
  ASSERT_EQ(::stat(to.c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 0777, 0640u);
  // No temporary file is left beside the destination.
  int entries = 0;
  // Only "moved" may remain in the folder: no temporary copy is left next to it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Precomposes a name: a combining sequence becomes its composed form, and the Hangul jamo become
// one syllable. A name over 254 bytes is cut to 254 bytes, but never inside a character. The 253
// 'a' plus a two-byte character make 255 bytes, and a cut at 254 would split that character, so
// the result is the 253 'a' alone. Text that is not valid UTF-8 comes back unchanged.
TEST(FileUtilityTest, PrecomposeFilename) {
  const std::string longName(300, 'a');
  const std::string cutInside = std::string(253, 'a') + "\xC3\xA9";  // 255 bytes
  const struct {
    const char* label;
    std::string input;
    std::string expected;
  } cases[] = {
      {"e and combining acute", "e\xCC\x81", "\xC3\xA9"},
      {"inside a name", "Cafe\xCC\x81.txt", "Caf\xC3\xA9.txt"},
      {"already composed", "Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},
      {"hangul jamo", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},
      {"cut to 254 bytes", longName, std::string(254, 'a')},
      {"cut at a character", cutInside, std::string(253, 'a')},
      {"not utf8 unchanged", "bad\xFF.txt", "bad\xFF.txt"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(precompose_filename(c.input), c.expected) << c.label;
  }
}

}  // namespace
