// The host's transfer step as the main job runs it, in process: the module
// loaded with dlopen, a transfer manager from its file-transfer service, an
// image uploaded to the host's object-storage server, downloaded into the
// cache and described by the server; and a step that fails says where and
// still unloads the module and gives back the process settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <Brantel/FolderProvider.h>
#include <Brantel/SSLCommunicator.h>

#include "HostCore.h"
#include "TempDir.h"
#include "TransferDemo.h"

namespace {

TransferDemoSetup StepSetup(const testing_support::TempDir& data) {
  TransferDemoSetup setup;
  setup.quorvanePath = QUORVANE_LIBRARY_PATH;
  setup.dataFolder = data.path();
  return setup;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectRisingPercents(const std::vector<int>& percents, const std::string& name) {
  ASSERT_FALSE(percents.empty()) << name;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << name;
  EXPECT_GE(percents.front(), 0) << name;
  EXPECT_EQ(percents.back(), 100) << name;
}

TEST(TransferDemoTest, ImageGoesUpComesBackIntoTheCacheAndIsDescribed) {
  testing_support::TempDir data;
  const std::string cachesBefore = Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES);
  host::CHostCore core;
  const TransferDemoSetup setup = StepSetup(data);
  TransferDemoReport report;
  EXPECT_EQ(RunTransferDemo(core, setup, &report), 0) << report.failure;
  EXPECT_EQ(report.failure, "");
  ASSERT_NE(report.serverPort, 0);
  EXPECT_TRUE(report.managerMade);

  // The upload was stored by the server and its progress rose to 100.
  EXPECT_TRUE(report.uploadResult == 200 || report.uploadResult == 201) << report.uploadResult;
  EXPECT_EQ(report.uploadOid, setup.oid);
  EXPECT_TRUE(report.serverStoredImage);
  ExpectRisingPercents(report.uploadPercents, "upload");

  // The download came from the server into the object's cache file, under
  // the Caches folder the host gave the module, with the uploaded bytes.
  EXPECT_EQ(report.downloadStatus, 200);
  EXPECT_EQ(report.downloadCode, 0);
  EXPECT_EQ(report.downloadOid, setup.oid);
  EXPECT_EQ(report.cachesFolder, data.path() + "/Caches");
  EXPECT_EQ(report.cachePath.rfind(report.cachesFolder + "/", 0), 0u) << report.cachePath;
  EXPECT_EQ(report.downloadPath, report.cachePath);
  EXPECT_TRUE(report.bytesEqual);
  EXPECT_TRUE(ReadFile(report.downloadPath) == ReadFile(report.imagePath));
  EXPECT_EQ(ReadFile(report.imagePath).size(), setup.imageBytes);
  ExpectRisingPercents(report.downloadPercents, "download");

  // One request each way, both with the manager's token.
  EXPECT_EQ(report.uploadTokens, std::vector<std::string>{setup.token});
  EXPECT_EQ(report.downloadTokens, std::vector<std::string>{setup.token});

  // The server's description of the object reached the callback.
  EXPECT_EQ(report.infoStatus, 200);
  EXPECT_EQ(report.infoOid, setup.oid);
  EXPECT_NE(report.infoJson.find("\"size\":" + std::to_string(setup.imageBytes)), std::string::npos)
      << report.infoJson;

  // The process settings are given back.
  EXPECT_EQ(Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES), cachesBefore);
  EXPECT_EQ(Brantel::CSSLCommunicator::GetDefaultCAFile(), std::string());
}

// A second run in the same data folder transfers again: the cache file of
// the first run does not answer the download in place of the server.
TEST(TransferDemoTest, SecondRunInTheSameFolderDownloadsFromTheServerAgain) {
  testing_support::TempDir data;
  for (int run = 0; run < 2; ++run) {
    host::CHostCore core;
    TransferDemoReport report;
    EXPECT_EQ(RunTransferDemo(core, StepSetup(data), &report), 0) << "run " << run << ": " << report.failure;
    EXPECT_EQ(report.downloadTokens.size(), 1u) << "run " << run;
    EXPECT_EQ(report.downloadPath, report.cachePath) << "run " << run;
    EXPECT_TRUE(report.bytesEqual) << "run " << run;
  }
}

// A step that fails stops at that point, says where, and still unloads the
// module and gives back the Caches folder.
TEST(TransferDemoTest, FailingStepSaysWhereAndGivesBackTheSettings) {
  struct Case {
    std::string name;
    std::function<void(TransferDemoSetup&)> change;
    std::string failure;  // the start of report.failure
    std::function<void(const TransferDemoReport&)> check;
  } cases[] = {
      {"the manager's token is not the server's",
       [](TransferDemoSetup& s) { s.managerToken = "someone-else"; }, "upload host-transfer-image: result 401",
       [](const TransferDemoReport& r) {
         EXPECT_EQ(r.uploadResult, 401);  // refused: no retry, no download
         EXPECT_FALSE(r.serverStoredImage);
         EXPECT_EQ(r.uploadTokens, std::vector<std::string>{"someone-else"});
         EXPECT_TRUE(r.downloadTokens.empty());
         EXPECT_EQ(r.infoStatus, -1);
       }},
      {"no module at the path", [](TransferDemoSetup& s) { s.quorvanePath += ".missing"; }, "load the module: ",
       [](const TransferDemoReport& r) {
         EXPECT_FALSE(r.managerMade);
         EXPECT_TRUE(r.uploadTokens.empty());
       }},
  };
  const std::string cachesBefore = Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir data;
    TransferDemoSetup setup = StepSetup(data);
    c.change(setup);
    host::CHostCore core;
    TransferDemoReport report;
    EXPECT_EQ(RunTransferDemo(core, setup, &report), 1);
    EXPECT_EQ(report.failure.rfind(c.failure, 0), 0u) << report.failure;
    c.check(report);
    EXPECT_EQ(Brantel::GetUserFolder(Brantel::USER_FOLDER_CACHES), cachesBefore);
    EXPECT_EQ(Brantel::CSSLCommunicator::GetDefaultCAFile(), std::string());
  }
}

}  // namespace
