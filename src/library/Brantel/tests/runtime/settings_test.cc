#include <Brantel/Brantel.h>

#include <Brantel/AsyncTasker.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Brantel;

// Runs first in this program: the library starts without a name, and a null
// name keeps it so.
TEST(SettingsTest, InitializeKeepsTheApplicationName) {
  // Initialize also opens the resource cache under the Caches folder: keep it
  // out of the user's own.
  testing_support::TempDir caches;
  SetUserFolderOverride(USER_FOLDER_CACHES, caches.path().c_str());
  EXPECT_STREQ(g_szAppName, "");
  Initialize(nullptr);
  EXPECT_STREQ(g_szAppName, "");

  Initialize("Tarrow");
  EXPECT_STREQ(g_szAppName, "Tarrow");
  Initialize(nullptr);
  EXPECT_STREQ(g_szAppName, "Tarrow");

  // A name longer than the field is cut so that it fits, and not inside a
  // UTF-8 character: 700 two-byte characters become 511 of them.
  std::string longName;
  for (int i = 0; i < 700; ++i) longName += "\xC3\xA9";
  Initialize(longName.c_str());
  EXPECT_EQ(std::strlen(g_szAppName), 1022u);
  EXPECT_TRUE(IsUtf8(g_szAppName));
  EXPECT_EQ(longName.compare(0, 1022, g_szAppName), 0);

  const std::string exact(kSettingsTextSize - 1, 'n');
  Initialize(exact.c_str());
  EXPECT_EQ(std::string(g_szAppName), exact);
  SetUserFolderOverride(USER_FOLDER_CACHES, nullptr);
}

TEST(SettingsTest, CustomHeaderReplacesAndIgnoresNull) {
  g_httpCustomHeader.clear();
  SetHttpCustomHeader("X-A", "1");
  SetHttpCustomHeader("X-A", "2");
  ASSERT_EQ(g_httpCustomHeader.size(), 1u);
  EXPECT_EQ(g_httpCustomHeader["X-A"], "2");

  SetHttpCustomHeader(nullptr, "3");
  SetHttpCustomHeader("X-A", nullptr);
  SetHttpCustomHeader("X-B", nullptr);
  ASSERT_EQ(g_httpCustomHeader.size(), 1u);
  EXPECT_EQ(g_httpCustomHeader["X-A"], "2");

  SetHttpCustomHeader("X-B", "");
  EXPECT_EQ(g_httpCustomHeader.size(), 2u);
  g_httpCustomHeader.clear();
}

TEST(SettingsTest, SetLogDirSelectsTheFileWriter) {
  testing_support::TempDir dir;
  const LOG_MODE before = CLogger::GetLogMode();
  const std::string folderBefore = CLogger::GetLogFolder();

  SetLogDir(nullptr);
  EXPECT_EQ(CLogger::GetLogMode(), before);
  EXPECT_EQ(CLogger::GetLogFolder(), folderBefore);

  // A folder that does not fit the field is refused rather than cut into
  // the name of another folder.
  const std::string tooLong = dir.path() + "/" + std::string(kSettingsTextSize, 'x');
  SetLogDir(tooLong.c_str());
  EXPECT_EQ(CLogger::GetLogMode(), before);
  EXPECT_EQ(CLogger::GetLogFolder(), folderBefore);

  SetLogDir(dir.path().c_str());
  EXPECT_EQ(CLogger::GetLogMode(), LOG_MODE_FILE);
  EXPECT_EQ(CLogger::GetLogFolder(), dir.path());

  CLogger::LogMode(before);
}

TEST(SettingsTest, SetLoggingIsTheMasterSwitch) {
  SetLogging(false);
  BRANTEL_LOG(9, "settings test line while off");
  SetLogging(true);
  BRANTEL_LOG(9, "settings test line while on");
  const std::string history = CLogger::GetLogHistory();
  EXPECT_EQ(history.find("settings test line while off"), std::string::npos);
  EXPECT_NE(history.find("settings test line while on"), std::string::npos);
}

class CountingTask : public ITask {
 public:
  explicit CountingTask(int* runs) : runs_(runs) {}
  void Run() override { ++*runs_; }
  void Stop() override {}

 private:
  int* runs_;
};

TEST(SettingsTest, LibraryRunnerRefusesTasksUntilInitialised) {
  EXPECT_EQ(CAsyncTaskerFactory::GetAsyncTasker(), &g_asyncTasker);
  int runs = 0;
  CountingTask task(&runs);
  EXPECT_FALSE(g_asyncTasker.AddTask(&task));
  EXPECT_EQ(runs, 0);
}

// Last in this program: Finalize ends the library's use. A runner that was
// never initialised and a buffer that grew into a pool block survive it.
TEST(SettingsTest, FinalizeAfterUse) {
  CStreamBuffer grown;
  const std::string bytes(5000, 'b');
  ASSERT_TRUE(grown.Append(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_GT(grown.GetCapacity(), CStreamBuffer::kInlineSize);

  Finalize();
  int runs = 0;
  CountingTask task(&runs);
  EXPECT_FALSE(g_asyncTasker.AddTask(&task));
  grown.Clear();  // released after Finalize: no longer used, safely given back
}

}  // namespace
