// The module check against what a hostile document may name: devices, pipes,
// links, "..", folders, paths outside the application, files far too large
// and lists far too long. Each query runs against an update server on
// 127.0.0.1 serving the document, under a generous time bound: a query that
// would read for ever ends the program as a failure rather than holding the
// suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ModuleCheck.h"
#include "UpdateHelpers.h"
#include "UpdateInfo.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using update_test::Document;
using update_test::ReadFile;
using update_test::WriteFile;

// md5("hello").
constexpr char kHelloDigest[] = "5d41402abc4b2a76b9719d911017c592";
constexpr char kAnyDigest[] = "00000000000000000000000000000000";
constexpr char kPassed[] = "same version \nneed not update.";
constexpr char kMismatch[] = "same version \nmismatch modules\n";
// Far above the time a query may take (its fetch and its check each end
// within seconds), so that only a query that would never answer passes it.
constexpr std::chrono::seconds kQueryBound{60};

std::string Module(const std::string& path, const std::string& filename, const std::string& digest) {
  return "<module filename=\"" + filename + "\" path=\"" + path + "\" md5hash=\"" + digest + "\"/>";
}

std::string DigestOf(const std::string& path) {
  std::string copy = path;
  unsigned char digest[16] = {};
  if (md5_file(&copy[0], digest) != 0) return std::string();
  std::string hex;
  _Hex2Str(digest, hex);
  return hex;
}

// A file of `size` bytes that takes no room on the disk (zeros throughout).
void WriteSparse(const std::string& path, std::uint64_t size) {
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

struct Outcome {
  int code = -1;
  bool need = true;
  std::string log;
};

class ModuleCheckTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    WriteFile(AppPath() + "/Contents/Frameworks/libA.dylib", "hello");
    WriteFile(outside_.path() + "/hello", "hello");
    std::string root = AppPath();
    GetUpdateInfo().SetAppRoot(root);
  }

  // Serves a document of the installed version listing `modules`, queries as
  // the C entry point does, and waits for the answer at most kQueryBound.
  Outcome Query(const std::string& modules) {
    Serve(Document("version=\"3.2.1\"", modules));
    auto answer = std::async(std::launch::async, [this] {
      Outcome outcome;
      std::string local = "3.2.1";
      std::string remote;
      int flags = 0;
      GetUpdateInfo().Clear();
      outcome.code = GetUpdateInfo().QueryNeedUpgrade(outcome.need, local, remote, flags);
      outcome.log = ReadLog();
      return outcome;
    });
    if (answer.wait_for(kQueryBound) != std::future_status::ready) {
      // The reading thread cannot be stopped, so the program cannot go on.
      ADD_FAILURE() << "the query did not answer within " << kQueryBound.count() << " s";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    return answer.get();
  }

  std::string Good() const { return Module("%MAIN%/Contents/Frameworks", "libA.dylib", kHelloDigest); }

  testing_support::TempDir outside_;
};

TEST_F(ModuleCheckTest, OnlyRegularFilesInsideTheApplicationAreRead) {
  const std::string contents = AppPath() + "/Contents";
  // Links: to a file outside with the right digest, to a device, to a folder
  // outside, and one that stays inside.
  fs::create_symlink(outside_.path() + "/hello", contents + "/Frameworks/libOut.dylib");
  fs::create_symlink("/dev/zero", contents + "/zero");
  fs::create_directory_symlink(outside_.path(), contents + "/Linked");
  fs::create_symlink("libA.dylib", contents + "/Frameworks/libAlias.dylib");
  // A sibling whose name starts with the application's.
  WriteFile(AppPath() + "2/hello", "hello");
  // Far more bytes than any module, taking no room.
  WriteSparse(contents + "/huge", std::uint64_t{1} << 40);
  const std::string outsideName = fs::path(outside_.path()).filename().string();
  std::string climb = "%MAIN%";
  for (const char* part : {"/..", "/..", "/..", "/..", "/..", "/..", "/..", "/..", "/..", "/.."}) climb += part;

  const struct {
    const char* name;
    std::string module;
    const char* log;
  } cases[] = {
      {"a module inside", Good(), kPassed},
      {"empty and dot components", Module("%MAIN%//./Contents/./Frameworks/", "libA.dylib", kHelloDigest), kPassed},
      {"an absolute path under the application", Module(contents + "/Frameworks", "libA.dylib", kHelloDigest),
       kPassed},
      {"a device by its absolute path", Module("/dev/", "zero", kAnyDigest), kMismatch},
      {"a device reached by climbing out", Module(climb + "/dev", "zero", kAnyDigest), kMismatch},
      {"a link to a device", Module("%MAIN%/Contents", "zero", kAnyDigest), kMismatch},
      {"a link to a file outside", Module("%MAIN%/Contents/Frameworks", "libOut.dylib", kHelloDigest), kMismatch},
      {"a link to a folder outside", Module("%MAIN%/Contents/Linked", "hello", kHelloDigest), kMismatch},
      {"a link that stays inside", Module("%MAIN%/Contents/Frameworks", "libAlias.dylib", kHelloDigest),
       kMismatch},
      {"\"..\" out of the application", Module("%MAIN%/../../" + outsideName, "hello", kHelloDigest), kMismatch},
      {"\"..\" that comes back in", Module("%MAIN%/Contents/../Contents/Frameworks", "libA.dylib", kHelloDigest),
       kMismatch},
      {"\"..\" in the file name", Module("%MAIN%", "../../" + outsideName + "/hello", kHelloDigest), kMismatch},
      {"an absolute path outside", Module(outside_.path(), "hello", kHelloDigest), kMismatch},
      {"a sibling named like the application", Module(AppPath() + "2", "hello", kHelloDigest), kMismatch},
      {"a relative path beside the application", Module("Contents/Frameworks", "libA.dylib", kHelloDigest),
       kMismatch},
      {"a folder", Module("%MAIN%", "Contents", kAnyDigest), kMismatch},
      {"a huge sparse file", Module("%MAIN%/Contents", "huge", kAnyDigest), kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The good module first: a mismatch comes from the case's own module.
    const Outcome outcome = Query(Good() + c.module);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_FALSE(outcome.need);
    EXPECT_EQ(outcome.log, c.log);
  }
}

TEST_F(ModuleCheckTest, APipeIsNeverOpened) {
  const std::string pipe = AppPath() + "/Contents/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A writer waits for a reader; it may only ever meet the test's own.
  std::atomic<bool> releasing{false};
  std::atomic<bool> metAReader{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (!releasing.load()) metAReader = true;
    if (fd >= 0) ::close(fd);
  });

  const Outcome outcome = Query(Good() + Module("%MAIN%/Contents", "pipe", kAnyDigest));

  releasing = true;
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_FALSE(metAReader.load()) << "the query opened the pipe";
  EXPECT_EQ(outcome.code, 0);
  EXPECT_FALSE(outcome.need);
  EXPECT_EQ(outcome.log, kMismatch);
}

TEST_F(ModuleCheckTest, TheCheckIsBoundedInModulesAndBytes) {
  const std::string contents = AppPath() + "/Contents";
  WriteSparse(contents + "/big1", module_check::kMaxModuleFileBytes);
  WriteSparse(contents + "/big2", module_check::kMaxModuleFileBytes);
  WriteSparse(contents + "/over", module_check::kMaxModuleFileBytes + 1);
  WriteFile(contents + "/one", "x");
  const std::string bigDigest = DigestOf(contents + "/big1");
  const std::string big1 = Module("%MAIN%/Contents", "big1", bigDigest);
  const std::string big2 = Module("%MAIN%/Contents", "big2", bigDigest);
  const std::string over = Module("%MAIN%/Contents", "over", DigestOf(contents + "/over"));
  const std::string one = Module("%MAIN%/Contents", "one", DigestOf(contents + "/one"));
  std::string most;
  for (std::size_t i = 0; i < module_check::kMaxModules; ++i) most += Good();
  ASSERT_EQ(module_check::kMaxModuleTotalBytes, 2 * module_check::kMaxModuleFileBytes);

  // Every module below has its right digest: only a bound fails the check.
  // Cases that digest hundreds of megabytes and pass go to the check with a
  // deadline far off, so that only the bound decides, not a busy machine's
  // pace; the others go through the query.
  const struct {
    const char* name;
    std::string modules;
    bool passes;
    bool viaQuery;
  } cases[] = {
      {"the most modules", most, true, true},
      {"one module too many", most + Good(), false, true},
      {"a file one byte too large", over, false, true},
      {"one byte too many in all", big1 + big2 + one, false, true},
      {"a file of the most bytes", big1, true, false},
      {"the most bytes in all", big1 + big2, true, false},
      {"one byte too many in all, in time", big1 + big2 + one, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.viaQuery) {
      const Outcome outcome = Query(c.modules);
      EXPECT_EQ(outcome.code, 0);
      EXPECT_FALSE(outcome.need);
      EXPECT_EQ(outcome.log, c.passes ? kPassed : kMismatch);
    } else {
      RemoteUpdateInfo info;
      ASSERT_EQ(info.Load(Document("version=\"3.2.1\"", c.modules)), 0);
      EXPECT_EQ(info.CheckModules(std::chrono::steady_clock::now() + std::chrono::minutes(5)), c.passes);
    }
  }
}

// Without a root set, the application is "Kavo.app" in the working folder:
// paths are judged against that text, and read from there.
TEST_F(ModuleCheckTest, TheDefaultRootIsRelativeToTheWorkingFolder) {
  std::string none;
  GetUpdateInfo().SetAppRoot(none);
  struct WorkingFolder {
    explicit WorkingFolder(const std::string& path) : before(fs::current_path()) { fs::current_path(path); }
    ~WorkingFolder() { fs::current_path(before); }
    fs::path before;
  } working(apps_.path());
  const struct {
    const char* name;
    std::string module;
    const char* log;
  } cases[] = {
      {"through the marker", Good(), kPassed},
      {"relative under the application", Module("Kavo.app/Contents/Frameworks", "libA.dylib", kHelloDigest),
       kPassed},
      {"absolute, though the same file",
       Module(AppPath() + "/Contents/Frameworks", "libA.dylib", kHelloDigest), kMismatch},
      {"out and back in", Module("%MAIN%/../Kavo.app/Contents/Frameworks", "libA.dylib", kHelloDigest), kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Query(c.module);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.log, c.log);
  }
  EXPECT_EQ(GetUpdateInfo().GetAppDir(), "Kavo.app");
}

// The textual half of the rule, on its own: which texts lie under which
// application directory, and what is opened below it.
TEST(ModulePathPartsTest, APathCountsOnlyTextuallyUnderTheApplication) {
  using Parts = std::vector<std::string>;
  const struct {
    const char* appDir;
    std::string path;
    bool inside;
    Parts parts;
  } cases[] = {
      {"/x/Kavo.app", "/x/Kavo.app/Contents/libA.dylib", true, {"Contents", "libA.dylib"}},
      {"/x/Kavo.app/", "/x/Kavo.app//Contents/./libA.dylib", true, {"Contents", "libA.dylib"}},
      {"/x/Kavo.app//", "/x/Kavo.app/f", true, {"f"}},
      {"Kavo.app", "Kavo.app/Contents/f", true, {"Contents", "f"}},
      {"/", "/dev/zero", true, {"dev", "zero"}},
      {"/x/Kavo.app", "/x/Kavo.app2/f", false, {}},
      {"/x/Kavo.app", "/x/Kavo.ap", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app/", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app/./", false, {}},
      {"/x/Kavo.app", "/y/Kavo.app/f", false, {}},
      {"/x/Kavo.app", "x/Kavo.app/f", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app/../Kavo.app/f", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app/a/../f", false, {}},
      {"/x/Kavo.app", "/x/Kavo.app/a/..", false, {}},
      {"/x/Kavo.app", std::string("/x/Kavo.app/..\0/f", 17), false, {}},
      {"/x/Kavo.app", std::string("/x/Kavo.app/a\0b", 15), false, {}},
      {"Kavo.app", "/abs/Kavo.app/f", false, {}},
      {"Kavo.app", "./Kavo.app/f", false, {}},
      {"", "/f", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.appDir) + " : " + c.path);
    Parts parts{"stale"};
    EXPECT_EQ(module_check::ModulePathParts(c.appDir, c.path, parts), c.inside);
    EXPECT_EQ(parts, c.parts);
  }
}

TEST_F(ModuleCheckTest, TheCheckStopsAtItsDeadline) {
  RemoteUpdateInfo info;
  ASSERT_EQ(info.Load(Document("version=\"1.0\"", Good())), 0);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_FALSE(info.CheckModules(now));
  EXPECT_TRUE(info.CheckModules(now + std::chrono::seconds(60)));
  EXPECT_TRUE(info.CheckModules());
  // With nothing to read there is nothing to be late for.
  ASSERT_EQ(info.Load(Document("version=\"1.0\"")), 0);
  EXPECT_TRUE(info.CheckModules(now));
}

}  // namespace
