// The update library's helpers: the document's fetch and preparation, the
// path and text edits, and the MD5 digest of a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include <Brantel/Brantel.h>

#include "ScriptedPeer.h"
#include "UpdateHelpers.h"
#include "update_test_support.h"

namespace {

using testing_peers::HttpReply;
using update_test::WriteFile;

// CutToMarkup keeps the text from the first '<' through the last '>', both included, so any '>'
// between them stays, as in "< y > z >". It gives an empty string when either sign is missing, and
// also when the last '>' comes before the first '<'.
TEST(UpdateHelpersTest, CutKeepsFirstOpeningToLastClosing) {
  const struct {
    const char* body;
    const char* cut;
  } cases[] = {
      {"junk <a/> more", "<a/>"},
      {"<a>x</a>", "<a>x</a>"},
      {"x < y > z > w", "< y > z >"},
      {"no markup", ""},
      {"only <", ""},
      {"only >", ""},
      {"> before <", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(CutToMarkup(c.body), c.cut);
  }
}

// IsStrictUtf8 takes a zero byte as valid text. It refuses overlong forms, surrogates, code points
// above U+10FFFF, the lead bytes F5 and higher, stray continuation bytes, sequences cut short at
// the end, and a lead byte followed by a byte that is not a continuation.
TEST(UpdateHelpersTest, StrictUtf8RefusesEveryMalformedSequence) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "<a/>", true},
      {"two-byte", "\xc3\xa9", true},
      {"three-byte", "\xe6\x97\xa5", true},
      {"four-byte max", "\xf4\x8f\xbf\xbf", true},
      {"zero byte", std::string("a\0b", 3), true},
      {"overlong two-byte", "\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"overlong four-byte", "\xf0\x80\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead F5", "\xf5\x80\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"cut two-byte", "a\xc3", false},
      {"cut four-byte", "\xf0\x9f\x98", false},
      {"bad continuation", "\xe6\x41\xa5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsStrictUtf8(c.text), c.valid);
    std::string document = "stale";
    // Wrapping the text in '<' and '>' makes the markup cut keep all of it, so only the UTF-8
    // check decides. A refused body also empties the output instead of leaving "stale" in it.
    EXPECT_EQ(PrepareDocumentBody("<" + c.text + ">", document), c.valid);
    EXPECT_EQ(document, c.valid ? "<" + c.text + ">" : "");
  }
  std::string document = "stale";
  // An empty body is refused outright, while a non-empty body with no markup is accepted and
  // yields an empty document. Load then decides what an empty document means.
  EXPECT_FALSE(PrepareDocumentBody("", document));
  EXPECT_TRUE(PrepareDocumentBody("no markup", document));
  EXPECT_EQ(document, "");
}

// Each test gets its own HTTP peer, whose replies are set per method and path with Route.
class RemoteFileTest : public ::testing::Test {
 protected:
  testing_peers::HttpPeer peer_;
};

// GetRemoteFile returns 0 only for status 200 with a non-empty, strict UTF-8 body, and hands back
// just the markup cut out of that body. Every other outcome returns -1, including other 2xx codes,
// redirects, closed or reset connections and a body past kMaxDocumentBytes. In all cases the
// output is overwritten.
TEST_F(RemoteFileTest, OnlyAUtf8BodyWithStatus200Counts) {
  const struct {
    const char* name;
    HttpReply reply;
    int code;
    const char* body;
  } cases[] = {
      {"200", HttpReply::Ok("junk<d v=\"1\"/>tail"), 0, "<d v=\"1\"/>"},
      {"200 without markup", HttpReply::Ok("plain"), 0, ""},
      {"200 empty", HttpReply::Ok(""), -1, ""},
      {"200 not UTF-8", HttpReply::Ok("<d v=\"\xff\"/>"), -1, ""},
      {"201", HttpReply::Status(201, "<d/>"), -1, ""},
      {"204", HttpReply::Status(204, ""), -1, ""},
      {"206", HttpReply::Status(206, "<d/>"), -1, ""},
      {"302", HttpReply::Status(302, "<d/>"), -1, ""},
      {"404", HttpReply::Status(404, "<d/>"), -1, ""},
      {"closed unanswered", HttpReply::Close(), -1, ""},
      {"reset", HttpReply::Reset(), -1, ""},
      // A body the updater will not hold: the fetch fails instead.
      {"longer than the limit", HttpReply::Ok("<d v=\"" + std::string(kMaxDocumentBytes, 'x') + "\"/>"), -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is routed again for every case, so each fetch sees only that case's reply.
    peer_.Route("GET", "/doc.xml", c.reply);
    std::string body = "stale";
    EXPECT_EQ(GetRemoteFile(peer_.Url("/doc.xml"), body), c.code);
    EXPECT_EQ(body, c.body);
  }
}

TEST_F(RemoteFileTest, AFailedConnectionIsMinusOne) {
  const std::string url = peer_.Url("/doc.xml");
  // With the peer stopped, the connection itself fails. That still returns -1 and clears the
  // output.
  peer_.Stop();
  std::string body = "stale";
  EXPECT_EQ(GetRemoteFile(url, body), -1);
  EXPECT_EQ(body, "");
}

TEST_F(RemoteFileTest, TheDocumentIsAPlainGetWithoutTheHostsCustomHeaders) {
  // The header is set on the shared Brantel HTTP client before the fetch, so its absence from the
  // recorded request shows the document fetch does not send it. The query string stays in the
  // request target, and the request body stays empty.
  Brantel::SetHttpCustomHeader("X-Host-Custom", "secret");
  peer_.Route("GET", "/doc.xml", HttpReply::Ok("<d/>"));
  std::string body;
  ASSERT_EQ(GetRemoteFile(peer_.Url("/doc.xml?x=1"), body), 0);
  ASSERT_EQ(peer_.RequestCount(), 1u);
  const testing_peers::RecordedRequest request = peer_.Request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/doc.xml?x=1");
  EXPECT_TRUE(request.body.empty());
  for (const auto& header : request.headers) EXPECT_NE(header.name, "X-Host-Custom");
}

// A deadline counted from the start bounds the whole fetch, whatever the
// server trickles or holds back: each byte arriving well inside the HTTP
// client's idle time-out does not extend it.
TEST_F(RemoteFileTest, TheDeadlineCountsFromTheStartWhateverTheServerSends) {
  // Every case below lasts far longer than this deadline if left alone. The whole answer, or just
  // the body, arrives in half-second steps; the header block never ends, with 60 bytes at half a
  // second each taking about 30 s; or the answer stops 3 bytes short.
  constexpr int kDeadlineSeconds = 2;
  const std::string document = "<description version=\"9.9\"/>";
  const std::string answer = update_test::WholeAnswer(document);
  const auto halfSecond = std::chrono::milliseconds(500);
  testing_peers::ScriptedPeer wholeAnswerTrickled(update_test::Trickled(answer, halfSecond));
  testing_peers::ScriptedPeer headThenSilence(
      testing_peers::Script().ReadUntil("\r\n\r\n").Write(answer.substr(0, answer.size() - 3)).Silent());
  testing_peers::ScriptedPeer headTrickledForever(testing_peers::Script()
                                                      .ReadUntil("\r\n\r\n")
                                                      .Write("HTTP/1.1 200 OK\r\n")
                                                      .WriteSplit(std::string(60, 'X'), 1, halfSecond)
                                                      .Close());
  peer_.Route("GET", "/paced.xml", HttpReply::Ok(document).Paced(1, halfSecond));
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"the whole answer a byte at a time", "http://127.0.0.1:" + std::to_string(wholeAnswerTrickled.port()) + "/d"},
      {"the body a byte at a time", peer_.Url("/paced.xml")},
      {"a head whose header never ends", "http://127.0.0.1:" + std::to_string(headTrickledForever.port()) + "/d"},
      {"an answer that stops short", "http://127.0.0.1:" + std::to_string(headThenSilence.port()) + "/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "stale";
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FetchDocument(c.url, kDeadlineSeconds, body, status));
    const long long elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(body, "");
    // The lower bound, 1900 ms with 100 ms of slack, shows the fetch waited out the deadline
    // rather than failing early. The upper bound, 8000 ms, shows the trickle did not stretch it.
    EXPECT_GE(elapsedMs, kDeadlineSeconds * 1000 - 100);
    EXPECT_LT(elapsedMs, (kDeadlineSeconds + 6) * 1000);
  }
  // An answer that comes whole in time is still taken.
  peer_.Route("GET", "/quick.xml", HttpReply::Ok(document).Paced(4, std::chrono::milliseconds(20)));
  std::string body;
  int status = 0;
  EXPECT_TRUE(FetchDocument(peer_.Url("/quick.xml"), kDeadlineSeconds, body, status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, document);
}

// AddSlashToPath appends '/' only when the path does not already end in one. An empty path becomes
// "/", and doubled slashes are left as they are.
TEST(UpdateHelpersTest, PathAndTextEdits) {
  const struct {
    const char* path;
    const char* slashed;
  } paths[] = {{"", "/"}, {"/", "/"}, {"a", "a/"}, {"a/", "a/"}, {"a//", "a//"}};
  for (const auto& p : paths) {
    std::string path = p.path;
    AddSlashToPath(path);
    EXPECT_EQ(path, p.slashed) << p.path;
  }

  // ReplaceTxt replaces every occurrence from left to right and resumes after the inserted text.
  // That is why "aaa" with "a"→"aa" gives six a's rather than looping. An empty search string
  // changes nothing, and an empty replacement deletes each match.
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } replacements[] = {
      {"%MAIN%/Contents", "%MAIN%", "/Apps/Kavo.app", "/Apps/Kavo.app/Contents"},
      {"%MAIN%/x/%MAIN%", "%MAIN%", "R", "R/x/R"},
      {"aaa", "a", "aa", "aaaaaa"},  // what was put in is not looked at again
      {"abc", "", "x", "abc"},
      {"abc", "d", "x", "abc"},
      {"abab", "ab", "", ""},
  };
  for (const auto& r : replacements) {
    std::string text = r.text;
    ReplaceTxt(text, r.from, r.to);
    EXPECT_EQ(text, r.result) << r.text << " " << r.from;
  }

  // _Hex2Str writes two lower-case hex digits per byte, 32 characters for the 16 bytes, and
  // replaces whatever the output held before.
  const unsigned char digest[16] = {0x00, 0x01, 0x0a, 0x10, 0x7f, 0x80, 0xab, 0xcd,
                                    0xef, 0xf0, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a};
  std::string hex = "stale";
  _Hex2Str(digest, hex);
  EXPECT_EQ(hex, "00010a107f80abcdeff0ff123456789a");
}

// The empty, "abc" and million-'a' digests are the standard MD5 test values. The 1024-byte file
// has no fixed digest; it only checks that both functions agree on a file exactly one piece long.
TEST(UpdateHelpersTest, Md5OfFilesInPiecesAndItsFailures) {
  testing_support::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* digest;
  } files[] = {
      {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"one piece exactly", std::string(1024, 'a'), nullptr},
      {"a million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string path = dir.file(f.name);
    WriteFile(path, f.bytes);
    unsigned char digest[16] = {};
    // md5_file takes a non-const char pointer, hence &path[0] instead of c_str().
    ASSERT_EQ(md5_file(&path[0], digest), 0);
    std::string hex;
    _Hex2Str(digest, hex);
    if (f.digest != nullptr) EXPECT_EQ(hex, f.digest);
    unsigned char again[16] = {};
    ASSERT_EQ(md5_file_char(path.c_str(), again), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 16), std::string(reinterpret_cast<char*>(digest), 16));
  }

  unsigned char digest[16];
  std::memset(digest, 0x5a, sizeof(digest));
  // A null path returns 0, the same as success, and leaves the 0x5a filler in the digest
  // untouched. So the return code alone does not show that a digest was written.
  EXPECT_EQ(md5_file(nullptr, digest), 0);
  EXPECT_EQ(digest[0], 0x5a);
  EXPECT_EQ(digest[15], 0x5a);
  std::string missing = dir.file("missing");
  // A missing file returns 1, and a path that opens but cannot be read, such as a folder, returns
  // 2.
  EXPECT_EQ(md5_file(&missing[0], digest), 1);
  // A folder opens but cannot be read.
  std::string folder = dir.path();
  EXPECT_EQ(md5_file(&folder[0], digest), 2);
}

// GetProductVersion reads the bundle's Info.plist and accepts a bundle path with or without a
// trailing '/'. When the plist has no version key or the bundle is missing, it returns false and
// empties the output.
TEST(UpdateHelpersTest, ProductVersionAndSandboxFolder) {
  testing_support::TempDir apps;
  update_test::WriteBundle(apps.file("Kavo.app"), "3.2.9");
  update_test::WriteFile(apps.file("NoKey.app/Contents/Info.plist"),
                         "<plist><dict><key>CFBundleExecutable</key><string>K</string></dict></plist>");
  const struct {
    std::string app;
    bool found;
    const char* version;
  } cases[] = {
      {apps.file("Kavo.app"), true, "3.2.9"},
      {apps.file("Kavo.app/"), true, "3.2.9"},
      {apps.file("NoKey.app"), false, ""},
      {apps.file("Missing.app"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app);
    std::string version = "stale";
    EXPECT_EQ(GetProductVersion(c.app, version), c.found);
    EXPECT_EQ(version, c.version);
  }

  testing_support::TempDir library;
  ::setenv(updater::kBundleIdVariable, "com.example.HelperTest", 1);
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, library.path().c_str());
  std::string folder = "stale";
  GetSandboxDataFolder(folder);
  EXPECT_EQ(folder, library.path() + "/Containers/com.example.HelperTest/Data");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::remove_all(folder);
  // Once a file takes the folder's name, the folder cannot be made, and the result is an empty
  // string rather than the path.
  update_test::WriteFile(folder, "file");
  GetSandboxDataFolder(folder);
  EXPECT_EQ(folder, "");
  // Resetting the override keeps later tests on the real Library folder.
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr);
}

}  // namespace
