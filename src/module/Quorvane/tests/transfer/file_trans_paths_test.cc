// Object-storage URLs, the cache, partial-download and upload-meta paths of
// the transfer items, and the file cache. No network: hosts are names only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/StringUtility.h>
#include <Quorvane/FileTransTypes.h>

#include "TempDir.h"
#include "host/HostService.h"
#include "transfer/FileTransPaths.h"

namespace {

using kavo::FileDownloadItem;
using kavo::FileUploadItem;
using kavo::ImageSize;
using kavo::SvcCode;
using kavo::SvcId;

constexpr char kObs[] = "obs.example.test";
constexpr char kProfile[] = "profile.example.test";

// Reads the whole file as raw bytes; if the file cannot be opened, both iterators are at end and
// the result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any earlier content, so rewriting a path leaves only the new bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class FileTransPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A trailing "/" on the Caches folder: the paths built on it must not
    // carry a doubled separator.
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, (caches_.path() + "/").c_str());
    // Each test starts from a freshly built host service holding only kObs and kProfile.
    ResetHosts();
  }
  void TearDown() override {
    // Destroying the singleton here keeps a stage or host changed in one test out of the next;
    // nullptr removes the Caches override.
    CSingletonT<kavo::CHostService>::Destroy();
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);
  }
  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }
  // Destroy followed by Instance yields a new service, so a beta stage or an obs host set by an
  // earlier case is gone.
  static void ResetHosts() {
    CSingletonT<kavo::CHostService>::Destroy();
    hosts()->setObsHost(kObs);
    hosts()->setProfileHost(kProfile);
  }
  // Expected cache root with a single "/" after the Caches folder, even though SetUp gives that
  // folder a trailing "/".
  std::string Root() const { return caches_.path() + "/KAVO/"; }

  // Only url, svcCode and svcId are set; the default MESSAGE id puts the cache file under the "m/"
  // folder.
  static FileDownloadItem Download(const std::string& url, SvcId::type id = SvcId::MESSAGE) {
    FileDownloadItem item;
    item.url = url;
    item.svcCode = SvcCode::TALK;
    item.svcId = id;
    return item;
  }

  // Its path is the Caches override, so every cache, temp and meta file the tests build lives
  // inside it.
  testing_support::TempDir caches_;
};

// "Any other value" can only be one that the enumeration can hold: 0 for the
// code, 0 and 7 for the id.
TEST_F(FileTransPathsTest, ServiceSegments) {
  const std::vector<std::pair<int, std::string>> codes = {
      {0, "etc"}, {1, "talk"}, {2, "myhome"}, {3, "vrel"}};
  // The cast lets plain integers, including 0, reach buildSvcCode as enum values.
  for (const auto& c : codes) EXPECT_EQ(kavo::buildSvcCode(static_cast<SvcCode::type>(c.first)), c.second) << c.first;
  const std::vector<std::pair<int, std::string>> ids = {{0, "etc"}, {1, "p"}, {2, "g"}, {3, "m"},
                                                        {4, "h"},   {5, "c"}, {6, "t"}, {7, "etc"}};
  for (const auto& c : ids) EXPECT_EQ(kavo::buildSvcId(static_cast<SvcId::type>(c.first)), c.second) << c.first;
}

TEST_F(FileTransPathsTest, DownloadUrls) {
  struct Case {
    const char* name;
    std::string obsHost;  // empty: kObs
    bool betaStage;       // the host table switched to the beta stage
    SvcCode::type code;
    SvcId::type id;
    ImageSize::type size;
    std::string oid;
    std::string obsPath;
    std::string revision;
    std::string url;
  };
  const std::string obs = std::string("https://") + kObs;
  const std::string profile = std::string("http://") + kProfile;
  // Profile preview appends "/preview" to the path, while a message preview uses
  // "tid=preview.170x170"; a blank or empty profile path, a beta-labelled obs host or the beta
  // stage all fall back to the object-storage form.
  const Case cases[] = {
      {"profile image preview from its path", "", false, SvcCode::TALK, SvcId::PROFILE, ImageSize::PREVIEW, "u1",
       "os/p/u1", "", profile + "/os/p/u1/preview"},
      {"profile image from its path, letter case kept", "", false, SvcCode::TALK, SvcId::PROFILE,
       ImageSize::ORIGINAL, "u1", "os/p/AbC", "", profile + "/os/p/AbC"},
      {"profile path: '/' kept, a space encoded", "", false, SvcCode::TALK, SvcId::PROFILE, ImageSize::ORIGINAL,
       "u1", "os/p/a b", "", profile + "/os/p/a%20b"},
      {"blank profile path: the object-storage URL", "", false, SvcCode::TALK, SvcId::PROFILE, ImageSize::PREVIEW,
       "u1", " \t ", "", obs + "/talk/p/download.zuv?ver=1.0&oid=u1&tid=preview"},
      {"empty profile path: the object-storage URL", "", false, SvcCode::TALK, SvcId::PROFILE, ImageSize::ORIGINAL,
       "u1", "", "", obs + "/talk/p/download.zuv?ver=1.0&oid=u1"},
      {"obs host with the beta label: the path is not used", "obs-beta.example.test", false, SvcCode::TALK,
       SvcId::PROFILE, ImageSize::PREVIEW, "u1", "os/p/u1", "",
       "https://obs-beta.example.test/talk/p/download.zuv?ver=1.0&oid=u1&tid=preview"},
      {"beta stage: the path is not used", "", true, SvcCode::TALK, SvcId::PROFILE, ImageSize::ORIGINAL, "u1",
       "os/p/u1", "", "https://obs-beta.kavo.example/talk/p/download.zuv?ver=1.0&oid=u1"},
      {"message preview with revision", "", false, SvcCode::TALK, SvcId::MESSAGE, ImageSize::PREVIEW, "m1", "",
       "12", obs + "/talk/m/download.zuv?ver=1.0&oid=m1&tid=preview.170x170&r=12"},
      {"message object without preview", "", false, SvcCode::TALK, SvcId::MESSAGE, ImageSize::ORIGINAL, "m1", "",
       "", obs + "/talk/m/download.zuv?ver=1.0&oid=m1"},
      {"group preview without revision", "", false, SvcCode::TALK, SvcId::GROUP, ImageSize::PREVIEW, "g1",
       "os/p/ignored", "", obs + "/talk/g/download.zuv?ver=1.0&oid=g1&tid=preview"},
      {"other segments", "", false, SvcCode::MYHOME, SvcId::H, ImageSize::ORIGINAL, "x", "", "",
       obs + "/myhome/h/download.zuv?ver=1.0&oid=x"},
      {"unknown segments give etc", "", false, SvcCode::NONE, static_cast<SvcId::type>(7), ImageSize::ORIGINAL, "x",
       "", "", obs + "/etc/etc/download.zuv?ver=1.0&oid=x"},
      {"object id and revision percent-encoded", "", false, SvcCode::TALK, SvcId::MESSAGE, ImageSize::ORIGINAL,
       "a&b/c d\xC3\xA9-._~Z9", "", "r&1",
       obs + "/talk/m/download.zuv?ver=1.0&oid=a%26b%2Fc%20d%C3%A9-._~Z9&r=r%261"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting per case keeps the beta stage or custom obs host of one row from reaching the
    // following rows.
    ResetHosts();
    if (!c.obsHost.empty()) hosts()->setObsHost(c.obsHost);
    // After changeStage("beta") the expected URL uses the beta host "obs-beta.kavo.example" rather
    // than kObs.
    if (c.betaStage) hosts()->changeStage("beta");
    FileDownloadItem item;
    item.svcCode = c.code;
    item.svcId = c.id;
    item.imageSize = c.size;
    item.oid = c.oid;
    item.obsPath = c.obsPath;
    item.revision = c.revision;
    EXPECT_EQ(kavo::buildUrl(&item), c.url);
  }
  // A null item yields an empty URL rather than a host-only one.
  EXPECT_EQ(kavo::buildUrl(static_cast<FileDownloadItem*>(nullptr)), "");
}

TEST_F(FileTransPathsTest, UploadAndBaseUrls) {
  FileUploadItem message;
  message.svcCode = SvcCode::TALK;
  message.svcId = SvcId::MESSAGE;
  message.oid = "not&used";
  // The upload URL takes only the two segments; the oid, even with "&", never appears in it.
  EXPECT_EQ(kavo::buildUrl(&message), "https://obs.example.test/talk/m/upload.zuv");
  FileUploadItem group;
  group.svcCode = SvcCode::TALK;
  group.svcId = SvcId::GROUP;
  EXPECT_EQ(kavo::buildUrl(&group), "https://obs.example.test/talk/g/upload.zuv");
  FileUploadItem none;
  EXPECT_EQ(kavo::buildUrl(&none), "https://obs.example.test/etc/etc/upload.zuv");
  EXPECT_EQ(kavo::buildUrl(static_cast<FileUploadItem*>(nullptr)), "");

  // The segment form ends after the id letter, with no trailing "/" and no file name.
  EXPECT_EQ(kavo::buildUrl(SvcCode::VREL, SvcId::T), "https://obs.example.test/vrel/t");
  EXPECT_EQ(kavo::buildUrl(SvcCode::NONE, static_cast<SvcId::type>(7)), "https://obs.example.test/etc/etc");
  // The path goes in as given.
  EXPECT_EQ(kavo::buildUrl(std::string("talk/m/copy.zuv?a=b&c=d e")),
            "https://obs.example.test/talk/m/copy.zuv?a=b&c=d e");
  // An empty path still gets the separator after the host.
  EXPECT_EQ(kavo::buildUrl(std::string()), "https://obs.example.test/");
}

TEST_F(FileTransPathsTest, CacheTempAndMetaPaths) {
  EXPECT_EQ(kavo::buildCachePath(), Root());

  const std::string query = "/talk/m/download.zuv?ver=1.0&oid=AbC";
  const std::string base = std::string("https://") + kObs + query;
  // Cache key is host, path and query with no scheme: e.g.
  // "obs.example.test/talk/m/download.zuv?ver=1.0&oid=AbC".
  const std::string key = std::string(kObs) + query;
  const std::string h = Brantel::md5(key);
  // Layout: root, id letter folder, first hex character of the hash as a subfolder, then the full
  // hash as the file name.
  const std::string cacheFile = Root() + "m/" + h.substr(0, 1) + "/" + h;

  struct Case {
    const char* name;
    std::string url;
    bool sameCacheFile;  // as `base`
  };
  // Scheme, port, scheme and host letter case and doubled separators do not change the cache file;
  // oid letter case, revision and preview tid do.
  const Case cases[] = {
      {"as built", base, true},
      {"plain scheme", std::string("http://") + kObs + query, true},
      {"explicit port", std::string("https://") + kObs + ":8443" + query, true},
      {"scheme and host in upper case", std::string("HTTPS://OBS.Example.TEST") + query, true},
      {"doubled path separators", std::string("https://") + kObs + "//talk//m/download.zuv?ver=1.0&oid=AbC", true},
      {"object id in another letter case", std::string("https://") + kObs + "/talk/m/download.zuv?ver=1.0&oid=abc",
       false},
      {"another revision", base + "&r=2", false},
      {"preview", base + "&tid=preview.170x170", false},
  };
  // Temp paths hash the URL exactly as given, so rows sharing one cache file must still get
  // distinct temp files.
  std::vector<std::string> tempPaths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileDownloadItem item = Download(c.url);
    const std::string local = kavo::buildLocalPath(&item);
    if (c.sameCacheFile) {
      EXPECT_EQ(local, cacheFile);
    } else {
      EXPECT_NE(local, cacheFile);
      // A different cache file stays under the same "m/" folder because the id is unchanged.
      EXPECT_EQ(local.rfind(Root() + "m/", 0), 0u) << local;
    }
    const std::string temp = kavo::buildTempPath(&item);
    EXPECT_EQ(temp, Root() + "tmp/" + Brantel::md5(c.url));
    for (const std::string& earlier : tempPaths) EXPECT_NE(temp, earlier);
    tempPaths.push_back(temp);
    // Neither path may carry "//", despite the trailing "/" on the Caches override.
    EXPECT_EQ(local.find("//"), std::string::npos) << local;
    EXPECT_EQ(temp.find("//"), std::string::npos) << temp;
  }

  // The cache file's folder is the svcId's letter.
  FileDownloadItem profile = Download(base, SvcId::PROFILE);
  // Same URL and same hash, but the PROFILE id moves the file to the "p/" folder.
  EXPECT_EQ(kavo::buildLocalPath(&profile), Root() + "p/" + h.substr(0, 1) + "/" + h);

  FileUploadItem upload;
  upload.localPath = "/Users/someone/Pictures/a b.jpg";
  const std::string meta = kavo::buildUploadMetaPath(&upload);
  // Upload meta files live under "um/" and are named by the hash of the local path.
  EXPECT_EQ(meta, Root() + "um/" + Brantel::md5(upload.localPath));
  EXPECT_EQ(kavo::buildUploadMetaPath(upload.localPath), meta);
  FileUploadItem other = upload;
  other.localPath = "/Users/someone/Pictures/A b.jpg";
  // Paths differing only in letter case get different meta files.
  EXPECT_NE(kavo::buildUploadMetaPath(&other), meta);

  // Null items give empty paths for all three builders.
  EXPECT_EQ(kavo::buildLocalPath(nullptr), "");
  EXPECT_EQ(kavo::buildTempPath(nullptr), "");
  EXPECT_EQ(kavo::buildUploadMetaPath(static_cast<FileUploadItem*>(nullptr)), "");
}

TEST_F(FileTransPathsTest, CacheFileExists) {
  kavo::CFileCache cache;
  FileDownloadItem item = Download(std::string("https://") + kObs + "/talk/m/download.zuv?ver=1.0&oid=e1");
  item.localPath = "/somewhere/partial";
  // With no cache file on disk, the check fails and leaves the item's localPath untouched.
  EXPECT_FALSE(cache.isCacheFileExists(&item));
  EXPECT_EQ(item.localPath, "/somewhere/partial");

  const std::string cacheFile = kavo::buildLocalPath(&item);
  // The cache folders are created by hand here, since only createCache makes them itself.
  ASSERT_TRUE(Brantel::create_dir(cacheFile.substr(0, cacheFile.rfind('/')).c_str()));
  WriteFile(cacheFile, "cached");
  EXPECT_TRUE(cache.isCacheFileExists(&item));
  // Once the file exists, the check also points localPath at the cache file.
  EXPECT_EQ(item.localPath, cacheFile);
}

TEST_F(FileTransPathsTest, CreateCacheMovesThePartialFile) {
  kavo::CFileCache cache;
  FileDownloadItem item = Download(std::string("https://") + kObs + "/talk/m/download.zuv?ver=1.0&oid=c1");
  const std::string cacheFile = kavo::buildLocalPath(&item);
  // The cache file must start absent for the first createCache to show folder creation.
  ASSERT_FALSE(Brantel::file_exists(cacheFile.c_str()));

  // First time: the cache's folders do not exist yet.
  const std::string partial = caches_.file("partial-1");
  WriteFile(partial, "first version");
  item.localPath = partial;
  // The partial file is moved, not copied: the cache file gets its bytes and the partial path is
  // gone.
  ASSERT_TRUE(cache.createCache(&item));
  EXPECT_EQ(item.localPath, cacheFile);
  EXPECT_EQ(ReadFile(cacheFile), "first version");
  EXPECT_FALSE(Brantel::file_exists(partial.c_str()));

  // Again: the older cache file is replaced.
  const std::string partial2 = caches_.file("partial-2");
  WriteFile(partial2, "second");
  item.localPath = partial2;
  // An existing cache file does not stop the move; its content is replaced by the new partial's
  // bytes.
  ASSERT_TRUE(cache.createCache(&item));
  EXPECT_EQ(item.localPath, cacheFile);
  EXPECT_EQ(ReadFile(cacheFile), "second");

  // A missing source: nothing changes.
  const std::string missing = caches_.file("partial-missing");
  item.localPath = missing;
  // A missing source returns false, leaves localPath as given and keeps the earlier cache content.
  EXPECT_FALSE(cache.createCache(&item));
  EXPECT_EQ(item.localPath, missing);
  EXPECT_EQ(ReadFile(cacheFile), "second");

  item.localPath.clear();
  // An empty localPath and a null item both return false without changing anything.
  EXPECT_FALSE(cache.createCache(&item));
  EXPECT_EQ(item.localPath, "");
  EXPECT_FALSE(cache.createCache(nullptr));
}

}  // namespace
