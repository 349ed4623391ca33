// PluvetHandler's binding, against the real libpluvet loaded with dlopen (and
// the same library linked without GetAppStoreUrl): load failures and missing
// functions, the wrappers' buffers, and what reaches the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "HttpPeer.h"
#include "PluvetHandler.h"
#include "TempDir.h"
#include "pluvet.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_peers::HttpReply;
using update_test::kDocumentPath;

std::string Document(const std::string& version) {
  return update_test::Document("appId=\"kavo\" version=\"" + version +
                                   "\" updateLink=\"http://127.0.0.1/u.tar.gz\" updateHash=\"uh\""
                                   " setupLink=\"http://127.0.0.1/s.dmg\" setupHash=\"sh\" force=\"1\" eula=\"1\"",
                               "<appStoreUrl country=\"KR\" url=\"store://kr\"/>");
}

// The update server serves a document of 3.2.5; the bundle is 3.2.1.
class PluvetBindingTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    bundle_ = AppPath();
    update_test::WriteBundle(bundle_, "3.2.1");
    Serve(Document("3.2.5"));
  }

  std::string bundle_;
};

// Every wrapper, called once; returns the wrapper's code.
const std::pair<const char*, std::function<int(PluvetHandler&)>> kWrappers[] = {
    {"setAppRoot", [](PluvetHandler& h) { return h.setAppRoot("Kavo.app"); }},
    {"queryNeedUpgrade",
     [](PluvetHandler& h) {
       bool need = false;
       std::string local = "3.2.1", remote;
       int flags = 0;
       return h.queryNeedUpgrade(need, local, remote, flags);
     }},
    {"getUpdateLink", [](PluvetHandler& h) { std::string s; return h.getUpdateLink(s); }},
    {"getSetupLink", [](PluvetHandler& h) { std::string s; return h.getSetupLink(s); }},
    {"getUpdateHash", [](PluvetHandler& h) { std::string s; return h.getUpdateHash(s); }},
    {"getSetupHash", [](PluvetHandler& h) { std::string s; return h.getSetupHash(s); }},
    {"getRemoteVersion", [](PluvetHandler& h) { std::string s; return h.getRemoteVersion(s); }},
    {"getAppStoreUrl", [](PluvetHandler& h) { std::string s; return h.getAppStoreUrl("KR", s); }},
    {"isNeedLicenseAgreement", [](PluvetHandler& h) { bool b = false; return h.isNeedLicenseAgreement(b); }},
};

// A missing library is 1003 from every wrapper, and each call tries again:
// once the file is there, the next call loads it.
TEST_F(PluvetBindingTest, AMissingLibraryIs1003AndTheNextCallTriesAgain) {
  for (const auto& wrapper : kWrappers) {
    SCOPED_TRACE(wrapper.first);
    testing_support::TempDir dir;
    PluvetHandler handler(dir.file(kPluvetLibraryName));
    EXPECT_EQ(wrapper.second(handler), PLUVET_NOT_LOADABLE);
    EXPECT_EQ(wrapper.second(handler), PLUVET_NOT_LOADABLE);
    fs::copy_file(PLUVET_LIBRARY_PATH, dir.file(kPluvetLibraryName));
    EXPECT_EQ(wrapper.second(handler), PLUVET_OK);
  }
}

TEST_F(PluvetBindingTest, AFileThatIsNoLibraryIs1003) {
  testing_support::TempDir dir;
  std::ofstream(dir.file(kPluvetLibraryName)) << "not a shared object";
  PluvetHandler handler(dir.file(kPluvetLibraryName));
  std::string link;
  EXPECT_EQ(handler.getUpdateLink(link), PLUVET_NOT_LOADABLE);
}

// A library without GetAppStoreUrl: that wrapper is 1004, the others work.
TEST_F(PluvetBindingTest, AMissingFunctionIs1004WhileTheOthersWork) {
  PluvetHandler handler(PLUVET_PARTIAL_LIBRARY_PATH);
  std::string url = "kept";
  EXPECT_EQ(handler.getAppStoreUrl("KR", url), PLUVET_FUNCTION_MISSING);
  EXPECT_EQ(url, "kept");
  for (const auto& wrapper : kWrappers) {
    if (std::string(wrapper.first) == "getAppStoreUrl") continue;
    SCOPED_TRACE(wrapper.first);
    EXPECT_EQ(wrapper.second(handler), PLUVET_OK);
  }
}

TEST_F(PluvetBindingTest, WrappersHandOutTheDocumentsValues) {
  PluvetHandler handler(PLUVET_LIBRARY_PATH);
  std::string value;
  EXPECT_EQ(handler.getUpdateLink(value), PLUVET_OK);
  EXPECT_EQ(value, "http://127.0.0.1/u.tar.gz");
  EXPECT_EQ(handler.getSetupLink(value), PLUVET_OK);
  EXPECT_EQ(value, "http://127.0.0.1/s.dmg");
  EXPECT_EQ(handler.getUpdateHash(value), PLUVET_OK);
  EXPECT_EQ(value, "uh");
  EXPECT_EQ(handler.getSetupHash(value), PLUVET_OK);
  EXPECT_EQ(value, "sh");
  EXPECT_EQ(handler.getRemoteVersion(value), PLUVET_OK);
  EXPECT_EQ(value, "3.2.5");
  EXPECT_EQ(handler.getAppStoreUrl("KR", value), PLUVET_OK);
  EXPECT_EQ(value, "store://kr");
  EXPECT_EQ(handler.getAppStoreUrl("US", value), PLUVET_OK);
  EXPECT_EQ(value, "");
  bool need = false;
  EXPECT_EQ(handler.isNeedLicenseAgreement(need), PLUVET_OK);
  EXPECT_TRUE(need);
  EXPECT_EQ(peer_.RequestCount(), 1u);
}

TEST_F(PluvetBindingTest, AFailedGetterLeavesItsOutputAlone) {
  peer_.Route("GET", kDocumentPath, HttpReply::Status(404, "gone"));
  PluvetHandler handler(PLUVET_LIBRARY_PATH);
  std::string link = "kept";
  EXPECT_EQ(handler.getUpdateLink(link), PLUVET_NOT_FETCHED);
  EXPECT_EQ(link, "kept");
  bool need = true;
  EXPECT_EQ(handler.isNeedLicenseAgreement(need), PLUVET_NOT_FETCHED);
  EXPECT_TRUE(need);
}

// The query with an empty local version: the library reads the bundle's.
TEST_F(PluvetBindingTest, QueryReadsTheBundlesVersionAndDecides) {
  PluvetHandler handler(PLUVET_LIBRARY_PATH);
  ASSERT_EQ(handler.setAppRoot(bundle_), PLUVET_OK);
  bool need = false;
  std::string local;
  std::string remote;
  int flags = 0;
  ASSERT_EQ(handler.queryNeedUpgrade(need, local, remote, flags), PLUVET_OK);
  EXPECT_TRUE(need);
  EXPECT_EQ(local, "3.2.1");
  EXPECT_EQ(remote, "3.2.5");
  EXPECT_EQ(flags, PLUVET_FLAG_FORCE | PLUVET_FLAG_EMERGENCY);
}

// The local version travels in 16 bytes: 15 characters fit; 16 are refused
// before the library is asked, and nothing is written.
TEST_F(PluvetBindingTest, ALocalVersionOf16CharactersIs1002AndWritesNothing) {
  PluvetHandler handler(PLUVET_LIBRARY_PATH);
  bool need = false;
  std::string remote = "untouched";
  int flags = 77;
  std::string local = "3.2.1.0000000000";  // 16 characters
  ASSERT_EQ(local.size(), 16u);
  EXPECT_EQ(handler.queryNeedUpgrade(need, local, remote, flags), PLUVET_BUFFER_TOO_SMALL);
  EXPECT_EQ(local, "3.2.1.0000000000");
  EXPECT_EQ(remote, "untouched");
  EXPECT_EQ(flags, 77);
  EXPECT_FALSE(need);
  EXPECT_EQ(peer_.RequestCount(), 0u);

  local = "3.2.1.000000000";  // 15 characters
  EXPECT_EQ(handler.queryNeedUpgrade(need, local, remote, flags), PLUVET_OK);
  EXPECT_EQ(local, "3.2.1.000000000");
  EXPECT_EQ(remote, "3.2.5");
  EXPECT_TRUE(need);
}

// A remote version too long for the 16-byte buffer: 1002, no text assigned,
// but the decision and the flags, written before the copy, reach the caller.
TEST_F(PluvetBindingTest, ARemoteVersionOf16CharactersIs1002WithTheDecisionKept) {
  Serve(Document("3.2.5.0000000000"));
  PluvetHandler handler(PLUVET_LIBRARY_PATH);
  bool need = false;
  std::string local = "3.2.1";
  std::string remote = "untouched";
  int flags = 0;
  EXPECT_EQ(handler.queryNeedUpgrade(need, local, remote, flags), PLUVET_BUFFER_TOO_SMALL);
  EXPECT_EQ(remote, "untouched");
  EXPECT_EQ(local, "3.2.1");
  EXPECT_TRUE(need);
  EXPECT_EQ(flags & PLUVET_FLAG_FORCE, PLUVET_FLAG_FORCE);
}

}  // namespace
