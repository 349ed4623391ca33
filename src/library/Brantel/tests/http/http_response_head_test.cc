/*
 * Tests the incremental response-head parser. Feed accepts the head in any pieces and returns
 * kNeedMore until the blank line that ends the head. It then returns kDone with the status,
 * lower-cased fields and the raw head, and reports through consumed how many bytes of the last
 * piece belong to the head. A malformed head, one that is too long, or one containing a zero byte
 * gives kError. ParseStatusRow is tested on its own as a static function, and one test runs
 * separate parsers on several threads at once.
 */
#include <Brantel/HttpResponseHead.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

using Brantel::CHttpResponseHeadParser;

// after is the number of trailing input bytes that belong to the body, so the expected head length
// is the input size minus after.
struct HeadCase {
  const char* name;
  std::string input;
  bool ok;
  int status;
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t after;  // bytes of the input after the head
};

std::vector<HeadCase> Cases() {
  // The value "  b c " is expected as "b c", with blanks trimmed at both ends and the inner blank
  // kept.
  const std::string simple = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  b c \r\n\r\nhello";
  return {
      {"simple with body after", simple, true, 200, {{"content-length", "5"}, {"x-a", "b c"}}, 5},
      {"bare LF", "HTTP/1.0 404 Not Found\nServer: t\n\nrest", true, 404, {{"server", "t"}}, 4},
      {"status 0", "HTTP/1.1 0 Zero\r\n\r\n", true, 0, {}, 0},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", true, 204, {}, 0},
      {"names lower-cased, colon in value", "HTTP/1.1 302 Found\r\nLOCATION: http://h:1/x\r\n\r\n", true, 302,
       {{"location", "http://h:1/x"}}, 0},
      {"row without name kept out", "HTTP/1.1 200 OK\r\nnocolon\r\n:empty\r\nA: 1\r\n\r\n", true, 200, {{"a", "1"}}, 0},
      {"HTTP/2.0", "HTTP/2.0 200 OK\r\n\r\n", false, 0, {}, 0},
      {"ICY", "ICY 200 OK\r\n\r\n", false, 0, {}, 0},
      {"status 099", "HTTP/1.1 099 Odd\r\n\r\n", false, 0, {}, 0},
      {"status of four digits", "HTTP/1.1 2000 Odd\r\n\r\n", false, 0, {}, 0},
      {"dot is literal", "HTTP/1x1 200 OK\r\n\r\n", false, 0, {}, 0},
      {"empty status row", "\r\nHTTP/1.1 200 OK\r\n\r\n", false, 0, {}, 0},
      {"status row too long", "HTTP/1.1 200 " + std::string(100, 'r') + "\r\n\r\n", false, 0, {}, 0},
      // A folded line continues the value before it; it never makes a field.
      {"folded value", "HTTP/1.1 200 OK\r\nX-A: one\r\n two \r\n\tthree\r\nB: 2\r\n\r\n", true, 200,
       {{"x-a", "one two three"}, {"b", "2"}}, 0},
      {"folded Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n 0\r\n\r\n", true, 200,
       {{"content-length", "5 0"}}, 0},
      {"folded field-like text", "HTTP/1.1 200 OK\r\nX-Note: a\r\n Content-Length: 2\r\n\r\nhello", true, 200,
       {{"x-note", "a Content-Length: 2"}}, 5},
      {"value only on the folded line", "HTTP/1.1 200 OK\r\nX-A:\r\n  b\r\n\r\n", true, 200, {{"x-a", "b"}}, 0},
      {"fold of a row without a name", "HTTP/1.1 200 OK\r\nnocolon\r\n Content-Length: 2\r\n\r\n", true, 200, {}, 0},
      {"fold right after the status row", "HTTP/1.1 200 OK\r\n Content-Length: 2\r\n\r\n", false, 0, {}, 0},
      // No zero byte anywhere in the head: where values are read as text it
      // would end them early ("5\0 0" read as "5").
      {"zero byte in a value", "HTTP/1.1 200 OK\r\nContent-Length: 5\0 0\r\n\r\n"s, false, 0, {}, 0},
      {"zero byte in a name", "HTTP/1.1 200 OK\r\nA\0B: 1\r\n\r\n"s, false, 0, {}, 0},
      {"zero byte in a row without a name", "HTTP/1.1 200 OK\r\nno\0colon\r\n\r\n"s, false, 0,
       {}, 0},
      {"zero byte in a folded line", "HTTP/1.1 200 OK\r\nA: 1\r\n \0\r\n\r\n"s, false, 0, {}, 0},
      {"zero byte in the status row", "HTTP/1.1 200 O\0K\r\n\r\n"s, false, 0, {}, 0},
      {"zero byte in the body after the head", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n\0\0"s, true,
       200, {{"a", "1"}}, 2},
  };
}

TEST(HttpResponseHeadTest, TableInEveryPieceSize) {
  for (const HeadCase& c : Cases()) {
    // Pieces of 1, 2, 5 and 17 bytes make row ends, CR LF pairs and folded lines fall across Feed
    // calls.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(17), c.input.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      CHttpResponseHeadParser parser;
      CHttpResponseHeadParser::Result result = CHttpResponseHeadParser::kNeedMore;
      std::size_t pos = 0, taken = 0;
      // Feeding stops once the result leaves kNeedMore. pos still advances by the whole piece,
      // because its unconsumed bytes are body.
      while (pos < c.input.size() && result == CHttpResponseHeadParser::kNeedMore) {
        const std::size_t n = std::min(piece, c.input.size() - pos);
        std::size_t consumed = 0;
        result = parser.Feed(c.input.data() + pos, n, &consumed);
        taken += consumed;
        pos += n;
      }
      if (!c.ok) {
        EXPECT_EQ(result, CHttpResponseHeadParser::kError);
        continue;
      }
      ASSERT_EQ(result, CHttpResponseHeadParser::kDone);
      EXPECT_EQ(parser.Status(), c.status);
      EXPECT_EQ(parser.Fields(), c.fields);
      // taken must equal the head length. For "simple" that is the input size less the 5 bytes of
      // "hello".
      EXPECT_EQ(taken, c.input.size() - c.after);
      EXPECT_EQ(parser.Raw(), c.input.substr(0, c.input.size() - c.after));
    }
  }
}

TEST(HttpResponseHeadTest, WaitsForTheBlankLineOfASplitHead) {
  // Status row and first field in one piece, the rest (and the blank line) later.
  CHttpResponseHeadParser parser;
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  const std::string second = "Content-Length: 2\r\n\r\nhi";
  // consumed is optional, so this Feed passes none.
  EXPECT_EQ(parser.Feed(first.data(), first.size()), CHttpResponseHeadParser::kNeedMore);
  std::size_t consumed = 0;
  ASSERT_EQ(parser.Feed(second.data(), second.size(), &consumed), CHttpResponseHeadParser::kDone);
  // Only the two body bytes "hi" are left unconsumed.
  EXPECT_EQ(consumed, second.size() - 2);
  ASSERT_EQ(parser.Fields().size(), 2u);
  EXPECT_EQ(parser.Fields()[1].first, "content-length");
}

TEST(HttpResponseHeadTest, GarbageFailsAtTheFirstLineEnd) {
  CHttpResponseHeadParser parser;
  const std::string text = "SSH-2.0-OpenSSH\r\n";
  // A first line that is not a status row fails at its line end, without waiting for a blank line.
  EXPECT_EQ(parser.Feed(text.data(), text.size()), CHttpResponseHeadParser::kError);
  // A stream without any line end fails once it is longer than a status row could be.
  CHttpResponseHeadParser endless;
  const std::string noLineEnd(200, 'x');
  // 200 bytes with no line end already exceed any acceptable status row, so the parser errors
  // without waiting for more.
  EXPECT_EQ(endless.Feed(noLineEnd.data(), noLineEnd.size()), CHttpResponseHeadParser::kError);
}

TEST(HttpResponseHeadTest, HeadLargerThanTheLimitFails) {
  CHttpResponseHeadParser parser;
  std::string head = "HTTP/1.1 200 OK\r\n";
  CHttpResponseHeadParser::Result result = parser.Feed(head.data(), head.size());
  const std::string field = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  // Up to 100 fields of 1012 bytes each, about 101 KB, are fed. The loop stops at the first result
  // other than kNeedMore.
  for (int i = 0; i < 100 && result == CHttpResponseHeadParser::kNeedMore; ++i) {
    result = parser.Feed(field.data(), field.size());
  }
  EXPECT_EQ(result, CHttpResponseHeadParser::kError);
  // Raw never grows past kMaxHeadBytes, even though more was fed.
  EXPECT_LE(parser.Raw().size(), CHttpResponseHeadParser::kMaxHeadBytes);
}

struct StatusRowCase {
  std::string row;
  bool ok;
  const char* version;
  int status;
  const char* reason;
};

TEST(HttpResponseHeadTest, StatusRowTable) {
  // The status has one to three digits, with no leading zero except a lone 0. Exactly one space
  // follows the version. The reason may be empty and keeps inner blanks and CR. HTTP/1.2,
  // lower-case http and a leading blank are rejected.
  const std::vector<StatusRowCase> cases = {
      {"HTTP/1.1 200 OK", true, "HTTP/1.1", 200, "OK"},
      {"HTTP/1.0 404 Not Found", true, "HTTP/1.0", 404, "Not Found"},
      {"HTTP/0.9 1 a", true, "HTTP/0.9", 1, "a"},
      {"HTTP/1.1 0", true, "HTTP/1.1", 0, ""},
      {"HTTP/1.1 999 ", true, "HTTP/1.1", 999, ""},
      {"HTTP/1.1 200  two  blanks ", true, "HTTP/1.1", 200, " two  blanks "},
      {"HTTP/1.1 200 a\rb", true, "HTTP/1.1", 200, "a\rb"},
      {"HTTP/1.1 20", true, "HTTP/1.1", 20, ""},
      {"HTTP/1.1 2000", false, "", 0, ""},
      {"HTTP/1.1 0200 OK", false, "", 0, ""},
      {"HTTP/1.1 00", false, "", 0, ""},
      {"HTTP/1.1  200 OK", false, "", 0, ""},
      {"HTTP/1.1 200OK", false, "", 0, ""},
      {"HTTP/1.1 -20 OK", false, "", 0, ""},
      {"HTTP/1.1 ", false, "", 0, ""},
      {"HTTP/1.1", false, "", 0, ""},
      {"HTTP/1.2 200 OK", false, "", 0, ""},
      {"http/1.1 200 OK", false, "", 0, ""},
      {" HTTP/1.1 200 OK", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const StatusRowCase& c : cases) {
    SCOPED_TRACE(c.row);
    // The outputs start as "untouched" and are compared only when parsing succeeds.
    std::string version = "untouched", reason = "untouched";
    int status = -1;
    ASSERT_EQ(CHttpResponseHeadParser::ParseStatusRow(c.row, version, status, reason), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reason, c.reason);
  }
}

// Connection threads parse heads at the same time; the parsers share no
// state (the thread sanitizer build checks this).
TEST(HttpResponseHeadTest, ParsersOnSeveralThreadsAtOnce) {
  const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\n";
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread makes its own parsers and counts successes in its own slot of good, so the
    // threads write to no common element.
    threads.emplace_back([&head, &good, t] {
      for (int i = 0; i < 200; ++i) {
        CHttpResponseHeadParser parser;
        if (parser.Feed(head.data(), head.size()) == CHttpResponseHeadParser::kDone && parser.Status() == 206 &&
            parser.Reason() == "Partial Content")
          ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every thread must have parsed all 200 heads correctly.
  for (int count : good) EXPECT_EQ(count, 200);
}

}  // namespace
