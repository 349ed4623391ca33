// The C interface of libpluvet, reached as its callers reach it: the shared
// library loaded with dlopen and its functions looked up by name.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "ScriptedPeer.h"
#include "pluvet.h"
#include "update_test_support.h"

namespace {

using testing_peers::HttpReply;
using update_test::Document;
using update_test::ReadFile;
using update_test::WriteBundle;

// Every Buffer starts filled with this byte, so any byte the library writes shows as a change; a
// written '#' would go unseen by Untouched, and none of the expected texts holds one.
constexpr char kFill = '#';

// Loads libpluvet from PLUVET_LIBRARY_PATH and looks up each function by the names in pluvet.h, as
// a caller of the library would, while the base fixture's server answers the document fetches.
class PluvetExportsTest : public update_test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // RTLD_NOW resolves every symbol at load time, so an unresolvable library fails here with
    // dlerror's message. A fatal failure in SetUp keeps the test body from running.
    handle_ = ::dlopen(PLUVET_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    // A missing name records a failure but leaves that pointer null; tests calling it would then
    // crash rather than stop cleanly.
    setAppRoot_ = Find<PluvetSetAppRootFn>("SetAppRoot");
    query_ = Find<PluvetQueryNeedUpgradeFn>("QueryNeedUpgrade");
    updateLink_ = Find<PluvetGetTextFn>("GetUpdateLink");
    updateHash_ = Find<PluvetGetTextFn>("GetUpdateHash");
    setupLink_ = Find<PluvetGetTextFn>("GetSetupLink");
    setupHash_ = Find<PluvetGetTextFn>("GetSetupHash");
    remoteVersion_ = Find<PluvetGetTextFn>("GetRemoteVersion");
    storeUrl_ = Find<PluvetGetAppStoreUrlFn>("GetAppStoreUrl");
    license_ = Find<PluvetIsNeedLicenseAgreementFn>("IsNeedLicenseAgreement");
  }
  void TearDown() override {
    // Skipped when dlopen failed. Closing comes before the base TearDown, the reverse of SetUp's
    // order.
    if (handle_ != nullptr) ::dlclose(handle_);
    UpdateServerTest::TearDown();
  }
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  template <typename Fn>
  Fn Find(const char* name) {
    void* symbol = ::dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  // Stays null after a failed dlopen, which TearDown checks.
  void* handle_ = nullptr;
  // Each pointer is the looked-up function under the typedef from pluvet.h, null if its lookup
  // failed.
  PluvetSetAppRootFn setAppRoot_ = nullptr;
  PluvetQueryNeedUpgradeFn query_ = nullptr;
  PluvetGetTextFn updateLink_ = nullptr;
  PluvetGetTextFn updateHash_ = nullptr;
  PluvetGetTextFn setupLink_ = nullptr;
  PluvetGetTextFn setupHash_ = nullptr;
  PluvetGetTextFn remoteVersion_ = nullptr;
  PluvetGetAppStoreUrlFn storeUrl_ = nullptr;
  PluvetIsNeedLicenseAgreementFn license_ = nullptr;
};

// A buffer filled with kFill; `Untouched` says whether nothing was written.
struct Buffer {
  // 64 bytes by default, matching the size the tests pass to the getters.
  explicit Buffer(std::size_t size = 64) : bytes(size, kFill) {}
  char* data() { return &bytes[0]; }
  // Reads up to the first zero; with none written, the string's own terminator ends it, giving all
  // fill bytes.
  std::string Text() const { return std::string(bytes.c_str()); }
  // True only when every byte is still kFill.
  bool Untouched() const { return bytes.find_first_not_of(kFill) == std::string::npos; }
  std::string bytes;
};

// The document puts a 15-character updateLink and a 16-character updateHash around the 16-byte
// limit, an empty setupLink, two JP urls and a KR entry without one.
TEST_F(PluvetExportsTest, TextResultsFollowTheBufferRule) {
  // 15 and 16 characters.
  Serve(Document("version=\"3.2.10\" updateLink=\"http://u/abcdef\" updateHash=\"0123456789abcdef\" "
                 "setupLink=\"\" setupHash=\"h\"",
                 "<appStoreUrl country=\"JP\" url=\"http://s/jp-1\"/><appStoreUrl country=\"JP\" url=\"jp-2\"/>"
                 "<appStoreUrl country=\"KR\"/>"));
  // The buffer is always 64 bytes while `size` is what the library is told, so a write past the
  // stated size shows in the spare bytes.
  const struct {
    const char* name;
    std::function<int(char*, int)> call;
    int size;
    int code;
    const char* text;  // written with its zero when the code is 0
  } cases[] = {
      {"15 characters in 16 bytes", updateLink_, 16, 0, "http://u/abcdef"},
      {"16 characters in 16 bytes", updateHash_, 16, 1002, nullptr},
      {"16 characters in 17 bytes", updateHash_, 17, 0, "0123456789abcdef"},
      {"empty text in 1 byte", setupLink_, 1, 0, ""},
      {"empty text in 0 bytes", setupLink_, 0, 1002, nullptr},
      {"negative size", setupHash_, -1, 1002, nullptr},
      {"version", remoteVersion_, 7, 0, "3.2.10"},
      {"version one byte short", remoteVersion_, 6, 1002, nullptr},
      {"first url of a country", [this](char* b, int s) { return storeUrl_("JP", b, s); }, 64, 0, "http://s/jp-1"},
      {"country without url", [this](char* b, int s) { return storeUrl_("KR", b, s); }, 64, 0, ""},
      {"unknown country", [this](char* b, int s) { return storeUrl_("US", b, s); }, 1, 0, ""},
      {"url too long", [this](char* b, int s) { return storeUrl_("JP", b, s); }, 13, 1002, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    EXPECT_EQ(c.call(buffer.data(), c.size), c.code);
    if (c.text == nullptr) {
      // A failing call must leave every byte as it was, not a truncated text.
      EXPECT_TRUE(buffer.Untouched()) << buffer.bytes;
    } else {
      EXPECT_EQ(buffer.Text(), c.text);
      // Exactly the text and its zero are written: the byte after the zero keeps its fill.
      EXPECT_EQ(buffer.bytes[std::strlen(c.text) + 1], kFill) << "written past the text's zero";
    }
  }
  // The document has no eula attribute, and the answer is false.
  bool need = true;
  EXPECT_EQ(license_(&need), 0);
  EXPECT_FALSE(need);
  // One fetch served every getter.
  EXPECT_EQ(peer_.RequestCount(), 1u);
}

// A null pointer of any kind, need, flags and country included, gives 1001 before the document is
// fetched or the log written.
TEST_F(PluvetExportsTest, NullArgumentsAreRefusedBeforeAnyWork) {
  Serve(Document("version=\"3.2.10\""));
  Buffer buffer;
  bool need = false;
  int flags = 0;
  const struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"query: need", [&] { return query_(nullptr, buffer.data(), 16, buffer.data(), 16, &flags); }},
      {"query: local", [&] { return query_(&need, nullptr, 16, buffer.data(), 16, &flags); }},
      {"query: remote", [&] { return query_(&need, buffer.data(), 16, nullptr, 16, &flags); }},
      {"query: flags", [&] { return query_(&need, buffer.data(), 16, buffer.data(), 16, nullptr); }},
      {"update link", [&] { return updateLink_(nullptr, 16); }},
      {"update hash", [&] { return updateHash_(nullptr, 16); }},
      {"setup link", [&] { return setupLink_(nullptr, 16); }},
      {"setup hash", [&] { return setupHash_(nullptr, 16); }},
      {"remote version", [&] { return remoteVersion_(nullptr, 16); }},
      {"store url: buffer", [&] { return storeUrl_("JP", nullptr, 16); }},
      {"store url: country", [&] { return storeUrl_(nullptr, buffer.data(), 16); }},
      {"license", [&] { return license_(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 1001);
  }
  // No call wrote into the one buffer shared by the cases.
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  // Null is taken as the empty root, and SetAppRoot still returns 0.
  EXPECT_EQ(setAppRoot_(nullptr), 0);
}

// An empty local buffer makes the query read the installed version from the bundle at the root,
// 3.2.9 here, and write it back into the buffer.
TEST_F(PluvetExportsTest, QueryWithAnEmptyLocalBufferReadsTheBundle) {
  WriteBundle(AppPath(), "3.2.9");
  ASSERT_EQ(setAppRoot_(AppPath().c_str()), 0);
  Serve(Document("version=\"3.2.10\" silent=\"1\""));
  bool need = false;
  // 0x40 is none of the flag bits; the expected result shows flags are overwritten, not added to.
  int flags = 0x40;
  char local[16] = {};
  Buffer remote(16);
  ASSERT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 0);
  EXPECT_STREQ(local, "3.2.9");
  EXPECT_EQ(remote.Text(), "3.2.10");
  EXPECT_TRUE(need);
  // Silent from the document's attribute, plus the emergency bit.
  EXPECT_EQ(flags, 0x01 | 0x08);
  EXPECT_EQ(ReadFile(LogPath()), "update available. reason : mismatch version\nlocal : 3.2.9\nremote : 3.2.10");

  // The root outlives the reset that begins every query: the same bundle is
  // read again, now against an equal version.
  Serve(Document("version=\"3.2.9\""));
  // Cleared again so the query reads the bundle rather than the version the first query wrote.
  std::memset(local, 0, sizeof(local));
  ASSERT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 0);
  EXPECT_STREQ(local, "3.2.9");
  EXPECT_FALSE(need);
  // No update needed, so no bit is set.
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(ReadFile(LogPath()), "same version \nneed not update.");
}

TEST_F(PluvetExportsTest, ARemoteVersionThatDoesNotFitComesAfterTheLocalCopy) {
  const std::string remoteVersion = "3.2.10.123456789";
  ASSERT_EQ(remoteVersion.size(), 16u);
  Serve(Document("version=\"" + remoteVersion + "\" force=\"1\""));
  bool need = false;
  int flags = 0;
  char local[16] = "3.2.9";
  Buffer remote(16);
  // The remote text needs 17 bytes and 16 are given: 1002, yet local, need and flags are still
  // written.
  EXPECT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 1002);
  EXPECT_STREQ(local, "3.2.9");
  EXPECT_TRUE(remote.Untouched());
  EXPECT_TRUE(need);
  // Force from the document, plus the emergency bit.
  EXPECT_EQ(flags, 0x02 | 0x08);

  // One byte more and it fits.
  Buffer larger(17);
  EXPECT_EQ(query_(&need, local, sizeof(local), larger.data(), 17, &flags), 0);
  EXPECT_EQ(larger.Text(), remoteVersion);
}

// The bundle holds 7.0, so each case shows whether the buffer or the bundle supplied the local
// version.
TEST_F(PluvetExportsTest, TheLocalBufferIsReadWithinItsSize) {
  WriteBundle(AppPath(), "7.0");
  ASSERT_EQ(setAppRoot_(AppPath().c_str()), 0);
  Serve(Document("version=\"3.2.10\""));
  bool need = false;
  int flags = 0;
  Buffer remote(16);

  // Five bytes without a zero: read as "3.2.9", which then does not fit
  // back into five bytes.
  char unterminated[5] = {'3', '.', '2', '.', '9'};
  // Five characters need six bytes with their zero, so the copy back fails with 1002 after need is
  // decided, and remote is left unwritten.
  EXPECT_EQ(query_(&need, unterminated, sizeof(unterminated), remote.data(), 16, &flags), 1002);
  EXPECT_TRUE(need);
  EXPECT_EQ(std::string(unterminated, sizeof(unterminated)), "3.2.9");
  EXPECT_TRUE(remote.Untouched());
  EXPECT_EQ(ReadFile(LogPath()), "update available. reason : mismatch version\nlocal : 3.2.9\nremote : 3.2.10");

  // A size of 0 reads nothing: the bundle's version is taken.
  char ignored[8] = "1.0";
  // The bundle's 7.0 is newer than 3.2.10, so no update; copying "7.0" into 0 bytes fails, leaving
  // the buffer as it was.
  EXPECT_EQ(query_(&need, ignored, 0, remote.data(), 16, &flags), 1002);
  EXPECT_STREQ(ignored, "1.0");
  EXPECT_FALSE(need);
  EXPECT_EQ(ReadFile(LogPath()), "old version \nneed not update.");

  // Text after the first zero within the size is not read.
  char early[8] = {'3', '.', '2', '.', '9', '\0', '9', '9'};
  // The zero at index 5 ends the text; "3.2.9" plus its zero fits in 8 bytes.
  ASSERT_EQ(query_(&need, early, sizeof(early), remote.data(), 16, &flags), 0);
  EXPECT_STREQ(early, "3.2.9");
}

TEST_F(PluvetExportsTest, FailedQueriesWriteNoBuffer) {
  const struct {
    const char* name;
    HttpReply reply;
    bool sandbox;
    int code;
  } cases[] = {
      {"not fetched", HttpReply::Status(404, ""), true, 2001},
      {"unusable", HttpReply::Ok("<description/>"), true, 2002},
      {"no local version", HttpReply::Ok(Document("version=\"1.0\"")), true, 2003},
      {"no sandbox folder", HttpReply::Ok(Document("version=\"1.0\"")), false, 1},
  };
  // A root that does not exist gives no bundle to fall back on, so an empty local buffer leads to
  // 2003 once the document loads.
  ASSERT_EQ(setAppRoot_((apps_.path() + "/NoSuch.app").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the reply the document path gets.
    peer_.Route("GET", update_test::kDocumentPath, c.reply);
    if (!c.sandbox) {
      // A file where the sandbox folder belongs keeps it from being made; this case is last
      // because the folder stays replaced.
      std::filesystem::remove_all(SandboxFolder());
      update_test::WriteFile(SandboxFolder(), "taken");
    }
    bool need = false;
    int flags = 0;
    char local[16] = {};
    Buffer remote(16);
    // Whatever the failure, the local buffer stays empty and remote keeps its fill.
    EXPECT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), c.code);
    EXPECT_STREQ(local, "");
    EXPECT_TRUE(remote.Untouched());
  }
}

// The first getter fetches and keeps the document; later getters reuse it until a query fetches
// anew.
TEST_F(PluvetExportsTest, GettersFetchOnceAndEveryQueryFetches) {
  ASSERT_EQ(setAppRoot_(AppPath().c_str()), 0);
  Serve(Document("version=\"1.0\" updateLink=\"first\""));
  Buffer link;
  ASSERT_EQ(updateLink_(link.data(), 64), 0);
  EXPECT_EQ(link.Text(), "first");
  Serve(Document("version=\"1.0\" updateLink=\"second\""));
  ASSERT_EQ(updateLink_(link.data(), 64), 0);
  // Still the first document although the server now serves the second.
  EXPECT_EQ(link.Text(), "first");
  EXPECT_EQ(peer_.RequestCount(), 1u);

  // A query between two getters forgets the kept document; the next getter
  // sees the document the query fetched.
  bool need = false;
  int flags = 0;
  char local[16] = "1.0";
  Buffer remote(16);
  ASSERT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 0);
  // The query made the second request.
  EXPECT_EQ(peer_.RequestCount(), 2u);
  ASSERT_EQ(updateLink_(link.data(), 64), 0);
  EXPECT_EQ(link.Text(), "second");
  // The getter used the document the query left, without fetching.
  EXPECT_EQ(peer_.RequestCount(), 2u);

  // Every query fetches, also after a getter.
  ASSERT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 0);
  ASSERT_EQ(query_(&need, local, sizeof(local), remote.data(), 16, &flags), 0);
  // Two more queries, two more requests.
  EXPECT_EQ(peer_.RequestCount(), 4u);
  // Every request, from getters and queries alike, is a GET of the document path.
  for (const auto& request : peer_.Requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, update_test::kDocumentPath);
  }
}

TEST_F(PluvetExportsTest, AFailedLoadIsTriedAgainByTheNextCall) {
  // The test expects this 500 to answer the first request and the served document every later one.
  peer_.Queue("GET", update_test::kDocumentPath, HttpReply::Status(500, ""));
  Serve(Document("version=\"1.0\" eula=\"1\" setupLink=\"pkg\""));
  bool need = false;
  // A failed fetch gives 2001 and leaves need as it was.
  EXPECT_EQ(license_(&need), 2001);
  EXPECT_FALSE(need);
  EXPECT_EQ(license_(&need), 0);
  EXPECT_TRUE(need);
  Buffer setup;
  EXPECT_EQ(setupLink_(setup.data(), 64), 0);
  EXPECT_EQ(setup.Text(), "pkg");
  // The second license call fetched again; the setup link came from the document it kept.
  EXPECT_EQ(peer_.RequestCount(), 2u);
}

// The query answers within its 10 seconds whatever the server does: one that
// sends its answer a byte every half second (each byte well inside the HTTP
// client's idle time-out) gets 2001 at the 10-second mark, not the document
// once its last byte is in.
TEST_F(PluvetExportsTest, AServerThatTricklesItsAnswerGets2001InTenSeconds) {
  const std::string document = Document("version=\"9.9\"");
  const std::string answer = update_test::WholeAnswer(document);
  // Well past the deadline at this pace.
  ASSERT_GT(answer.size(), 60u);
  testing_peers::ScriptedPeer trickler(update_test::Trickled(answer));
  ::setenv(updater::kUpdateHostVariable, ("127.0.0.1:" + std::to_string(trickler.port())).c_str(), 1);
  ASSERT_EQ(setAppRoot_(AppPath().c_str()), 0);
  // A bundle is in place, so a query that loaded the document would get past the local-version
  // step.
  WriteBundle(AppPath(), "1.0");

  bool need = false;
  int flags = 0;
  char local[16] = {};
  Buffer remote(16);
  const auto start = std::chrono::steady_clock::now();
  const int code = query_(&need, local, sizeof(local), remote.data(), 16, &flags);
  const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(code, 2001);
  // The real bound: not before 10 s (less the clocks' rounding), and well
  // before the 20 s a busy machine could add to it.
  EXPECT_GE(elapsedMs, 9500);
  // The upper bound leaves room for a slow machine but fails a query that waits for the whole
  // answer.
  EXPECT_LT(elapsedMs, 20000);
  EXPECT_TRUE(remote.Untouched());
  EXPECT_EQ(ReadLog(), "remoteinfo.load() failed. errorcode : 2001");
  // One connection: the query does not try again within its deadline.
  EXPECT_EQ(trickler.ConnectionCount(), 1u);
}

}  // namespace
