// The update state: reading the document, the version decision, the module
// check and the report of each query, against an update server on 127.0.0.1
// and a Library folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UpdateHelpers.h"
#include "UpdateInfo.h"
#include "XmlGuard.h"
#include "UpdaterPlatform.h"
#include "update_test_support.h"

namespace {

// `levels` elements, each inside the one before.
std::string Nest(std::size_t levels) {
  // Each level adds "<n>" and "</n>", 7 bytes, so 200,000 levels make a 1,400,000-byte body.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<n>";
  for (std::size_t i = 0; i < levels; ++i) text += "</n>";
  return text;
}

using testing_peers::HttpReply;
using update_test::Document;
using update_test::ReadFile;
using update_test::WriteBundle;
using update_test::WriteFile;

// md5("hello") and md5("other").
constexpr char kHelloDigest[] = "5d41402abc4b2a76b9719d911017c592";
// The same digest as the one above, in upper case, so a case can check that module digests compare
// regardless of case.
constexpr char kHelloDigestUpper[] = "5D41402ABC4B2A76B9719D911017C592";

// ---- The root's attributes

struct AttributeCase {
  const char* name;
  const char* attributes;
  int flags;
  int agreement;
};

// Only the exact value "1" takes effect: silent sets 0x01, force 0x02 and appstore 0x10 in
// m_nFlags, and eula sets m_nLicenseAgreement to 1. Attribute names match case-sensitively, and a
// repeated attribute whose later value is "0" does not undo an earlier "1".
TEST(RemoteUpdateInfoTest, OnlyTheValueOneSetsAFlagAndNoLoadClearsOne) {
  const AttributeCase cases[] = {
      {"silent one", "silent=\"1\"", 0x01, 0},
      {"force one", "force=\"1\"", 0x02, 0},
      {"appstore one", "appstore=\"1\"", 0x10, 0},
      {"eula one", "eula=\"1\"", 0, 1},
      {"all four", "silent=\"1\" force=\"1\" appstore=\"1\" eula=\"1\"", 0x13, 1},
      {"true", "silent=\"true\" force=\"true\" appstore=\"true\" eula=\"true\"", 0, 0},
      {"01", "silent=\"01\" force=\"01\" appstore=\"01\" eula=\"01\"", 0, 0},
      {"0", "silent=\"0\" force=\"0\" appstore=\"0\" eula=\"0\"", 0, 0},
      {"blank around", "silent=\" 1\" force=\"1 \"", 0, 0},
      {"missing", "", 0, 0},
      {"other case name", "Silent=\"1\" FORCE=\"1\"", 0, 0},
      {"repeated, set first", "silent=\"1\" silent=\"0\" eula=\"1\" eula=\"0\"", 0x01, 1},
      {"repeated, set last", "force=\"0\" force=\"1\"", 0x02, 0},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteUpdateInfo info;
    ASSERT_EQ(info.Load(Document(std::string("version=\"1.0\" ") + c.attributes)), 0);
    EXPECT_EQ(info.m_nFlags, c.flags);
    EXPECT_EQ(info.m_nLicenseAgreement, c.agreement);
  }

  // A later load of a document without the flags keeps them set.
  RemoteUpdateInfo info;
  ASSERT_EQ(info.Load(Document("version=\"1.0\" silent=\"1\" eula=\"1\"")), 0);
  // Load only ever sets flags, so a second document with "0" values leaves the first document's
  // bits in place. Its version still replaces the old one.
  ASSERT_EQ(info.Load(Document("version=\"1.1\" silent=\"0\" eula=\"0\"")), 0);
  EXPECT_EQ(info.m_nFlags, 0x01);
  EXPECT_EQ(info.m_nLicenseAgreement, 1);
  EXPECT_EQ(info.m_strVersion, "1.1");
}

TEST(RemoteUpdateInfoTest, TextsTakeTheLastValueOfARepeatedAttribute) {
  RemoteUpdateInfo info;
  // Unknown attributes are ignored.
  ASSERT_EQ(info.Load(Document("appId=\"a1\" version=\"1.0\" updateLink=\"u1\" updateHash=\"h1\" setupLink=\"s1\" "
                               "setupHash=\"k1\" appId=\"a2\" version=\"2.0\" updateLink=\"u2\" updateHash=\"h2\" "
                               "setupLink=\"s2\" setupHash=\"k2\" unknown=\"x\"")),
            0);
  EXPECT_TRUE(info.m_bLoaded);
  EXPECT_EQ(info.m_strAppId, "a2");
  EXPECT_EQ(info.m_strVersion, "2.0");
  EXPECT_EQ(info.m_strUpdateLink, "u2");
  EXPECT_EQ(info.m_strUpdateHash, "h2");
  EXPECT_EQ(info.m_strSetupLink, "s2");
  EXPECT_EQ(info.m_strSetupHash, "k2");

  // A repeated version whose last value is empty leaves no version.
  RemoteUpdateInfo emptied;
  // The version is judged by its final value, so an empty last value makes the load fail with 2002
  // even though an earlier value was usable.
  EXPECT_EQ(emptied.Load(Document("version=\"1.0\" version=\"\"")), 2002);
  EXPECT_FALSE(emptied.m_bLoaded);
}

// Every refused document returns 2002 and leaves m_bLoaded false. UnLoad does not empty the two
// lists, so their sizes staying at one shows that no refused load touched them.
TEST(RemoteUpdateInfoTest, UnusableDocumentsAreRefusedAndLeaveTheListsAsTheyWere) {
  RemoteUpdateInfo info;
  ASSERT_EQ(info.Load(Document("version=\"1.0\"", "<module filename=\"f\" path=\"p\" md5hash=\"aa\"/>"
                                                  "<appStoreUrl country=\"JP\" url=\"u\"/>")),
            0);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"other root", "<descriptions version=\"1.0\"/>"},
      {"root in other case", "<Description version=\"1.0\"/>"},
      {"no version", Document("appId=\"a\"")},
      {"empty version", Document("version=\"\" updateLink=\"kept\"")},
      {"unclosed root", "<description version=\"1.0\">"},
      {"broken attribute", "<description version=1.0/>"},
      {"no element", "<?xml version=\"1.0\"?>"},
      {"text at the top", "x<description version=\"1.0\"/>"},
      // Nesting that would take the parser's recursion past the stack.
      {"nested far too deep", Document("version=\"1.0\"", Nest(200000))},
      {"nested one level too deep", Document("version=\"1.0\"", Nest(updater::kMaxXmlNesting))},
      // More parts than any real version has.
      {"a version of too many parts", Document("version=\"1.2.3.4.5.6.7.8.9\"")},
      {"a version of too many parts between extra dots", Document("version=\".1..2.3.4.5.6.7.8.9.\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    info.UnLoad();
    EXPECT_EQ(info.Load(c.text), 2002);
    EXPECT_FALSE(info.m_bLoaded);
    ASSERT_EQ(info.m_vecModules.size(), 1u);
    EXPECT_EQ(info.m_vecAppStoreUrls.size(), 1u);
  }
  // Nesting up to the limit is read, and so is a version of the most parts.
  info.UnLoad();
  // kMaxXmlNesting - 1 elements under the root reach the limit exactly and are read.
  EXPECT_EQ(info.Load(Document("version=\"1.0\"", Nest(updater::kMaxXmlNesting - 1))), 0);
  info.UnLoad();
  // Splitting drops the empty runs, so this version has exactly eight parts, the most allowed.
  EXPECT_EQ(info.Load(Document("version=\"..1.2.3.4..5.6.7.8..\"")), 0);
  EXPECT_EQ(kMaxVersionParts, 8u);
  // The texts read before the version was found wanting stay.
  info.UnLoad();
  // Attributes before the version are stored as they are read, so a later refusal for an empty
  // version leaves updateLink set.
  ASSERT_EQ(info.Load(Document("version=\"\" updateLink=\"kept\"")), 2002);
  EXPECT_EQ(info.m_strUpdateLink, "kept");
}

// A module is kept only as a direct child of the root named exactly "module", with non-empty
// filename, path and md5hash; text inside it does not matter. Its digest is lower-cased. Every
// appStoreUrl is kept, even without country or url.
TEST(RemoteUpdateInfoTest, ChildrenAreKeptByTheirRules) {
  RemoteUpdateInfo info;
  ASSERT_EQ(info.Load(Document(
                "version=\"1.0\"",
                "<module filename=\"a.dylib\" path=\"%MAIN%/Contents\" md5hash=\"ABCdef\"/>"
                "<module path=\"p\" md5hash=\"aa\"/>"                 // no filename
                "<module filename=\"b\" md5hash=\"aa\"/>"             // no path
                "<module filename=\"c\" path=\"p\"/>"                 // no md5hash
                "<module filename=\"d\" path=\"p\" md5hash=\"\"/>"    // empty md5hash
                "<other><module filename=\"deep\" path=\"p\" md5hash=\"aa\"/></other>"
                "<Module filename=\"case\" path=\"p\" md5hash=\"aa\"/>"
                "<appStoreUrl country=\"JP\" url=\"jp-1\"/>"
                "<appStoreUrl country=\"KR\"/>"
                "<appStoreUrl url=\"no-country\"/>"
                "<appStoreUrl country=\"JP\" url=\"jp-2\"/>"
                "<module filename=\"e\" path=\"q\" md5hash=\"bb\">text</module>")),
            0);
  ASSERT_EQ(info.m_vecModules.size(), 2u);
  EXPECT_EQ(info.m_vecModules[0].filename, "a.dylib");
  EXPECT_EQ(info.m_vecModules[0].path, "%MAIN%/Contents");
  EXPECT_EQ(info.m_vecModules[0].md5hash, "abcdef");
  EXPECT_EQ(info.m_vecModules[1].filename, "e");

  ASSERT_EQ(info.m_vecAppStoreUrls.size(), 4u);
  EXPECT_EQ(info.m_vecAppStoreUrls[1].country, "KR");
  EXPECT_EQ(info.m_vecAppStoreUrls[1].url, "");
  EXPECT_EQ(info.m_vecAppStoreUrls[2].country, "");
  const struct {
    const char* country;
    const char* url;
  } lookups[] = {{"JP", "jp-1"}, {"KR", ""}, {"", "no-country"}, {"jp", ""}, {"US", ""}};
  // GetAppStoreUrl returns the url of the first entry whose country matches case-sensitively, so
  // "JP" gives "jp-1" and "jp" gives nothing. An empty country matches the entry without one, and
  // no match gives an empty string.
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.country);
    EXPECT_EQ(info.GetAppStoreUrl(l.country), l.url);
  }

  // The next load replaces both lists.
  ASSERT_EQ(info.Load(Document("version=\"1.1\"", "<appStoreUrl country=\"US\" url=\"us\"/>")), 0);
  EXPECT_TRUE(info.m_vecModules.empty());
  ASSERT_EQ(info.m_vecAppStoreUrls.size(), 1u);
  EXPECT_EQ(info.GetAppStoreUrl("JP"), "");
}

// ---- Version comparison and the emergency rule

TEST(UpdateInfoTest, SplitKeepsOnlyNonEmptyRuns) {
  const struct {
    const char* delimiters;
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {".", "1..2", {"1", "2"}},
      {".", ".1.2.", {"1", "2"}},
      {".", "3.2.10", {"3", "2", "10"}},
      {".", "", {}},
      {".", "...", {}},
      {".-", "1-2.3", {"1", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> parts{"kept"};
    UpdateInfo::__split(c.delimiters, c.text, parts);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(parts, expected);
  }
}

// Parts are compared by numeric value, with missing parts counted as zero, so "3.2" equals "3.2.0"
// and "3.02" equals "3.2". A part's leading digits give its value, so "3.x" equals "3.0" and
// "3.2b" equals "3.2". The result is -1 when the local version is lower and 1 when it is higher.
TEST(UpdateInfoTest, VersionsCompareByPartValueWithMissingPartsZero) {
  const struct {
    const char* local;
    const char* remote;
    int result;
  } cases[] = {
      {"3.2.9", "3.2.10", -1},   {"3.2.10", "3.2.9", 1},  {"4.0", "3.9.9", 1},   {"3.9.9", "4.0", -1},
      {"3.2", "3.2.0", 0},       {"3.2.0", "3.2", 0},     {"3.2", "3.2.0.1", -1}, {"3.2.0.1", "3.2", 1},
      {"3.2.1", "3.2.1", 0},     {"3.02", "3.2", 0},      {"1..2", ".1.2.", 0},  {"3.x", "3.0", 0},
      {"3.2b", "3.2", 0},        {"10", "9", 1},          {"", "1.0", -1},       {"3.2", "", 1},
      {"", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " against " + c.remote);
    EXPECT_EQ(UpdateInfo::__versionComapre(c.local, c.remote), c.result);
  }
}

// A remote version that is not newer is never an emergency, nor is a version on either side that
// is empty or only dots. Neither is a remote that ends before the second part when the local
// version has more parts.
TEST(UpdateInfoTest, EmergencyRuleNeedsEveryComparedPart) {
  const struct {
    const char* local;
    const char* remote;
    bool emergency;
  } cases[] = {
      {"3.2.1", "3.2.5", true},  {"3.2.9", "3.2.10", true}, {"3.2", "3.2.0.4", true}, {"3", "4", true},
      {"3.2.1", "3.3.0", false}, {"3.2.5", "3.2.1", false}, {"3.2.1", "3.2.1", false},
      {"3.2.1", "3", false},     // the remote version ends before the second part
      {"1.2.3.4", "1.2", false}, {"3.2.1", "", false},      {"", "3.2", false},       {"...", "1", false},
      {"3.2.1", "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " against " + c.remote);
    EXPECT_EQ(UpdateInfo::__isEmergencyPatch(c.local, c.remote), c.emergency);
  }
}

// ---- The query

class ScriptedBundle : public updater::IBundleReader {
 public:
  bool ReadInfoValue(const std::string& bundlePath, const std::string& key, std::string& value) override {
    paths.push_back(bundlePath);
    value = key == updater::kBundleShortVersionKey ? version : std::string();
    // The read succeeds only when a non-empty value came back. An empty `version` therefore counts
    // as a failed read.
    return !value.empty();
  }
  std::string version;
  std::vector<std::string> paths;
};

class QueryTest : public update_test::UpdateServerTest {
 protected:
  // The reader pointer is cleared before the base teardown, so a reader that lived in the test
  // body is not used after it is gone.
  void TearDown() override {
    updater::SetBundleReader(nullptr);
    UpdateServerTest::TearDown();
  }
  // Forgets the document as the C entry point does, then queries.
  int Query(const std::string& local) {
    local_ = local;
    remote_.clear();
    // GetUpdateInfo() hands back the same object on every call. Clearing it makes each query fetch
    // and load the document again instead of reusing the last one.
    GetUpdateInfo().Clear();
    return GetUpdateInfo().QueryNeedUpgrade(need_, local_, remote_, flags_);
  }
  void WriteModule(const std::string& relative, const std::string& bytes) { WriteFile(AppPath() + relative, bytes); }

  // Both start at values no query result matches, 0x40 being a bit no document sets, so a test can
  // tell whether the query wrote them.
  bool need_ = true;
  int flags_ = 0x40;
  std::string local_;
  std::string remote_;
};

// The flags end up as the document's bits, with 0x08 added when the newer remote counts as an
// emergency patch. For example, 3.2.1 against 3.2.2 with appstore and force gives 0x10 | 0x02 |
// 0x08 = 0x1A. A remote that is older or equal by value never asks for an update, and the report
// names the branch taken.
TEST_F(QueryTest, DecidesByVersionAndReportsEachBranch) {
  const struct {
    const char* name;
    const char* local;
    const char* remote;
    const char* attributes;
    bool need;
    int flags;
    std::string log;
  } cases[] = {
      {"newer patch", "3.2.9", "3.2.10", "", true, 0x08,
       "update available. reason : mismatch version\nlocal : 3.2.9\nremote : 3.2.10"},
      {"newer minor", "3.2.1", "3.3.0", "silent=\"1\" force=\"1\"", true, 0x03,
       "update available. reason : mismatch version\nlocal : 3.2.1\nremote : 3.3.0"},
      {"emergency with flags", "3.2.1", "3.2.2", "appstore=\"1\" force=\"1\"", true, 0x1A,
       "update available. reason : mismatch version\nlocal : 3.2.1\nremote : 3.2.2"},
      {"older remote", "3.2.10", "3.2.9", "", false, 0, "old version \nneed not update."},
      {"no downgrade", "4.0", "3.9.9", "silent=\"1\"", false, 0x01, "old version \nneed not update."},
      {"short remote", "3.2.1", "3", "", false, 0, "old version \nneed not update."},
      {"same by value", "3.2", "3.2.0", "", false, 0, "same version \nneed not update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(Document(std::string("version=\"") + c.remote + "\" " + c.attributes));
    // Starting need_ at the opposite of the expected answer proves the query wrote it.
    need_ = !c.need;
    flags_ = 0x40;
    ASSERT_EQ(Query(c.local), 0);
    EXPECT_EQ(need_, c.need);
    EXPECT_EQ(flags_, c.flags);
    EXPECT_EQ(local_, c.local);
    EXPECT_EQ(remote_, c.remote);
    EXPECT_EQ(ReadFile(LogPath()), c.log);
  }
}

// Modules are checked only when the versions are equal: %MAIN% becomes the root set by the caller,
// a trailing '/' on the path is accepted, and digests compare regardless of case. A missing file
// or a different digest changes only the report, never need_. A module dropped at load is never
// looked at.
TEST_F(QueryTest, EqualVersionsCheckTheModulesUnderTheRootTheCallerSet) {
  WriteModule("/Contents/Frameworks/libA.dylib", "hello");
  WriteModule("/Contents/Frameworks/libB.dylib", "other");
  std::string root = AppPath();
  GetUpdateInfo().SetAppRoot(root);

  const std::string good =
      std::string("<module filename=\"libA.dylib\" path=\"%MAIN%/Contents/Frameworks\" md5hash=\"") + kHelloDigest +
      "\"/>";
  const struct {
    const char* name;
    std::string modules;
    std::string log;
  } cases[] = {
      {"no modules", "", "same version \nneed not update."},
      {"matching module", good, "same version \nneed not update."},
      {"upper-case digest",
       std::string("<module filename=\"libA.dylib\" path=\"%MAIN%/Contents/Frameworks/\" md5hash=\"") +
           kHelloDigestUpper + "\"/>",
       "same version \nneed not update."},
      {"missing file",
       good + "<module filename=\"libGone.dylib\" path=\"%MAIN%/Contents/Frameworks\" md5hash=\"" + kHelloDigest +
           "\"/>",
       "same version \nmismatch modules\n"},
      {"other digest",
       good + "<module filename=\"libB.dylib\" path=\"%MAIN%/Contents/Frameworks\" md5hash=\"" + kHelloDigest +
           "\"/>",
       "same version \nmismatch modules\n"},
      {"dropped module is not checked", good + "<module filename=\"libGone.dylib\" path=\"%MAIN%\"/>",
       "same version \nneed not update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(Document("version=\"3.2.1\" force=\"1\"", c.modules));
    need_ = true;
    ASSERT_EQ(Query("3.2.1"), 0);
    EXPECT_FALSE(need_);
    EXPECT_EQ(flags_, 0x02);
    EXPECT_EQ(ReadFile(LogPath()), c.log);
  }
  EXPECT_EQ(GetUpdateInfo().GetAppDir(), AppPath());
}

// With no local version given, the query reads it from the bundle at the root, here one written
// with version 3.2.9.
TEST_F(QueryTest, TheLocalVersionComesFromTheBundleOfTheRoot) {
  WriteBundle(AppPath(), "3.2.9");
  std::string root = AppPath() + "/";
  GetUpdateInfo().SetAppRoot(root);
  Serve(Document("version=\"3.2.10\""));
  ASSERT_EQ(Query(""), 0);
  EXPECT_EQ(local_, "3.2.9");
  EXPECT_TRUE(need_);
  EXPECT_EQ(ReadFile(LogPath()), "update available. reason : mismatch version\nlocal : 3.2.9\nremote : 3.2.10");

  // A scripted reader is asked for the root made to end in "/".
  ScriptedBundle bundle;
  bundle.version = "3.2.10";
  updater::SetBundleReader(&bundle);
  // The root is set without a trailing slash, yet the reader is asked for it with one, and exactly
  // once per query.
  std::string bare = AppPath();
  GetUpdateInfo().SetAppRoot(bare);
  ASSERT_EQ(Query(""), 0);
  EXPECT_EQ(local_, "3.2.10");
  EXPECT_FALSE(need_);
  ASSERT_EQ(bundle.paths.size(), 1u);
  EXPECT_EQ(bundle.paths[0], AppPath() + "/");
}

// With no root set, the query reads the bundle "Kavo.app/". An empty answer gives 2003 after the
// document is loaded, so the flags already hold the document's value, 0, rather than 0x40.
TEST_F(QueryTest, WithoutARootTheDefaultBundleIsRead) {
  ScriptedBundle bundle;
  updater::SetBundleReader(&bundle);
  Serve(Document("version=\"1.0\""));
  EXPECT_EQ(Query(""), 2003);
  ASSERT_EQ(bundle.paths.size(), 1u);
  EXPECT_EQ(bundle.paths[0], "Kavo.app/");
  EXPECT_FALSE(need_);
  EXPECT_EQ(flags_, 0);
  EXPECT_EQ(ReadFile(LogPath()), "Getproductversion() failed.");
}

// Fetch failures, meaning a status other than 200, an empty body or bytes that are not strict
// UTF-8, give 2001. A body that is fetched but cannot be read gives 2002, including one with no
// markup. Neither touches the flags. Only 2003 comes after a successful load, which is why only
// then are m_bLoaded true and the document's force bit 0x02 in the flags.
TEST_F(QueryTest, FailuresAreReportedWithTheirCode) {
  std::string root = apps_.path() + "/NoSuch.app";
  GetUpdateInfo().SetAppRoot(root);
  const struct {
    const char* name;
    HttpReply reply;
    const char* local;
    int code;
    std::string log;
  } cases[] = {
      {"status 404", HttpReply::Status(404, Document("version=\"9.0\"")), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"status 500", HttpReply::Status(500, ""), "1.0", 2001, "remoteinfo.load() failed. errorcode : 2001"},
      {"empty body", HttpReply::Ok(""), "1.0", 2001, "remoteinfo.load() failed. errorcode : 2001"},
      {"invalid byte", HttpReply::Ok(Document("version=\"9.0\" appId=\"\xff\"")), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"overlong slash", HttpReply::Ok(Document("version=\"9.0\" appId=\"\xc0\xaf\"")), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"surrogate", HttpReply::Ok(Document("version=\"9.0\" appId=\"\xed\xa0\x80\"")), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"above U+10FFFF", HttpReply::Ok(Document("version=\"9.0\" appId=\"\xf4\x90\x80\x80\"")), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"cut sequence at the end", HttpReply::Ok(Document("version=\"9.0\"") + "\xe6\x97"), "1.0", 2001,
       "remoteinfo.load() failed. errorcode : 2001"},
      {"wrong root", HttpReply::Ok("<descr version=\"9.0\"/>"), "1.0", 2002,
       "remoteinfo.load() failed. errorcode : 2002"},
      {"empty version", HttpReply::Ok(Document("version=\"\"")), "1.0", 2002,
       "remoteinfo.load() failed. errorcode : 2002"},
      {"parse error", HttpReply::Ok("<description version=\"9.0\"><module></description>"), "1.0", 2002,
       "remoteinfo.load() failed. errorcode : 2002"},
      {"no markup", HttpReply::Ok("version 9.0"), "1.0", 2002, "remoteinfo.load() failed. errorcode : 2002"},
      {"no local version", HttpReply::Ok(Document("version=\"9.0\" force=\"1\"")), "", 2003,
       "Getproductversion() failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Route("GET", update_test::kDocumentPath, c.reply);
    need_ = true;
    flags_ = 0x40;
    EXPECT_EQ(Query(c.local), c.code);
    EXPECT_FALSE(need_);
    EXPECT_EQ(flags_, c.code == 2003 ? 0x02 : 0x40);
    EXPECT_EQ(remote_, "");
    EXPECT_EQ(ReadFile(LogPath()), c.log);
    EXPECT_EQ(GetUpdateInfo().m_remoteInfo.m_bLoaded, c.code == 2003);
  }
}

// When the sandbox data folder cannot be made, the query returns 1 before fetching anything.
// need_, flags_ and remote_ keep their starting values, the blocking file is left alone, and no
// report is written.
TEST_F(QueryTest, WithoutASandboxFolderNothingHappens) {
  // The sandbox data folder's name is taken by a file.
  WriteFile(SandboxFolder(), "not a folder");
  Serve(Document("version=\"9.0\""));
  need_ = true;
  flags_ = 0x40;
  EXPECT_EQ(Query("1.0"), 1);
  EXPECT_TRUE(need_);
  EXPECT_EQ(flags_, 0x40);
  EXPECT_EQ(remote_, "");
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_EQ(ReadFile(SandboxFolder()), "not a folder");
  EXPECT_FALSE(std::filesystem::exists(library_.path() + "/Containers/com.example.KavoTest/update_check.log"));
}

// Every query fetches the document again and overwrites the report rather than appending to it,
// three queries making three requests.
TEST_F(QueryTest, EachQueryReplacesTheReport) {
  Serve(Document("version=\"3.2.10\""));
  ASSERT_EQ(Query("3.2.9"), 0);
  ASSERT_EQ(ReadFile(LogPath()), "update available. reason : mismatch version\nlocal : 3.2.9\nremote : 3.2.10");
  ASSERT_EQ(Query("3.2.10"), 0);
  EXPECT_EQ(ReadFile(LogPath()), "same version \nneed not update.");
  peer_.Route("GET", update_test::kDocumentPath, HttpReply::Status(503, ""));
  EXPECT_EQ(Query("3.2.10"), 2001);
  EXPECT_EQ(ReadFile(LogPath()), "remoteinfo.load() failed. errorcode : 2001");
  EXPECT_EQ(peer_.RequestCount(), 3u);
}

// Everything before the first '<' and after the last '>' is dropped before parsing, and the XML
// declaration is then read as part of the markup. A store entry without a url still returns 0 from
// GetAppStoreUrl, with an empty url.
TEST_F(QueryTest, MarkupIsCutOutOfTheBody) {
  Serve("HTTP/1.1 junk before\n<?xml version=\"1.0\"?>\n<description version=\"3.2.10\" silent=\"1\">"
        "<appStoreUrl country=\"JP\"/></description>\n-- trailing text");
  ASSERT_EQ(Query("3.2.10"), 0);
  EXPECT_EQ(remote_, "3.2.10");
  EXPECT_EQ(flags_, 0x01);
  std::string url = "unset";
  ASSERT_EQ(GetUpdateInfo().GetAppStoreUrl("JP", url), 0);
  EXPECT_EQ(url, "");
}

// ---- The getters

TEST_F(QueryTest, GettersLoadOnceAndLeaveTheOutputOnFailure) {
  // Each getter loads the document when none is loaded. A failed load returns its code and leaves
  // the output as it was, and it caches nothing, so the second getter fetches again.
  peer_.Route("GET", update_test::kDocumentPath, HttpReply::Status(404, ""));
  std::string link = "untouched";
  bool need = true;
  EXPECT_EQ(GetUpdateInfo().GetUpdateLink(link), 2001);
  EXPECT_EQ(GetUpdateInfo().IsNeedLicenseAgreement(need), 2001);
  EXPECT_EQ(link, "untouched");
  EXPECT_TRUE(need);
  // Waiting for both failed requests keeps them from being answered by the route set next.
  ASSERT_TRUE(peer_.WaitForRequests(2, update_test::kWait));

  Serve(Document("version=\"2.0\" updateLink=\"ul\" updateHash=\"uh\" setupLink=\"sl\" setupHash=\"sh\" eula=\"0\"",
                 "<appStoreUrl country=\"JP\" url=\"jp\"/>"));
  std::string out;
  ASSERT_EQ(GetUpdateInfo().GetUpdateLink(out), 0);
  EXPECT_EQ(out, "ul");
  ASSERT_EQ(GetUpdateInfo().GetUpdateHash(out), 0);
  EXPECT_EQ(out, "uh");
  ASSERT_EQ(GetUpdateInfo().GetSetupLink(out), 0);
  EXPECT_EQ(out, "sl");
  ASSERT_EQ(GetUpdateInfo().GetSetupHash(out), 0);
  EXPECT_EQ(out, "sh");
  ASSERT_EQ(GetUpdateInfo().GetRemoteVersion(out), 0);
  EXPECT_EQ(out, "2.0");
  ASSERT_EQ(GetUpdateInfo().GetAppStoreUrl("JP", out), 0);
  EXPECT_EQ(out, "jp");
  ASSERT_EQ(GetUpdateInfo().IsNeedLicenseAgreement(need), 0);
  EXPECT_FALSE(need);
  // Two failed loads plus one successful load make three requests. After the success, every getter
  // reads the loaded document without fetching again.
  EXPECT_EQ(peer_.RequestCount(), 3u);
}

}  // namespace
