// The HTTP peer's request reader and reply writer, without sockets: one table
// of inputs, each fed whole, in two pieces at every split point, and one byte
// at a time.
#include <HttpMessages.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testing_peers::HttpHeader;
using testing_peers::HttpHeaders;
using testing_peers::HttpReply;
using testing_peers::HttpRequestParser;
using testing_peers::RecordedRequest;

// What one feeding produced: every request taken, in order, and the status of the first error, or
// 0 when there was none.
struct Outcome {
  std::vector<RecordedRequest> requests;
  int error_status = 0;
};

// Feeds `input` in pieces cut at `cuts` (offsets), taking every request.
Outcome Feed(const std::string& input, const std::vector<std::size_t>& cuts, std::size_t max_body) {
  // The first limit caps the head. The table's 2000-byte request line goes past these 1024 bytes
  // and gets 431, while max_body decides which rows get 413.
  HttpRequestParser parser(1024, max_body);
  Outcome out;
  std::size_t from = 0;
  // The input's end is added as a last cut so the bytes after the final offset are fed too. For
  // example, cuts {5} on 12 bytes feed [0,5) and then [5,12).
  std::vector<std::size_t> ends = cuts;
  ends.push_back(input.size());
  for (std::size_t end : ends) {
    parser.Append(input.data() + from, end - from);
    from = end;
    // After each piece, parsing repeats, because one piece can complete several pipelined
    // requests. Any result other than a request or an error means more bytes are needed, so
    // control goes back to feeding.
    for (;;) {
      HttpRequestParser::Result r = parser.Parse();
      if (r == HttpRequestParser::Result::kRequest) {
        out.requests.push_back(parser.Take());
        continue;
      }
      if (r == HttpRequestParser::Result::kError) out.error_status = parser.error_status();
      break;
    }
    // Once an error is recorded no more pieces are fed, so error_status is always the first error
    // the parser met.
    if (out.error_status) break;
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  // Expected requests as "METHOD target|path|query|body|chunked", then for a
  // chunked body "|" and its wire bytes; an error status otherwise.
  std::vector<std::string> requests;
  // Zero when the whole input must parse. Every row with a status expects no requests.
  int error_status;
};

// Flattens a request into the table's form. A non-chunked request ends in "0" plus its wire body,
// so the expected strings, which stop at "0", also require that no wire bytes were kept.
std::string Describe(const RecordedRequest& r) {
  return r.method + " " + r.target + "|" + r.path + "|" + r.query + "|" + r.body + "|" +
         (r.chunked ? "1|" + r.wire_body : "0" + r.wire_body);
}

TEST(HttpRequestParserTest, TableOfInputsInEveryFragmentation) {
  // At 3000 bytes the body stays under the 4000-byte limit that Feed gets below, and the input is
  // too long for the two-piece splits.
  const std::string big(3000, 'x');
  // The two 413 rows pass the 4000-byte limit: one with a Content-Length of 5000, the other with a
  // chunk size of FA1, which is 4001. The chunk is refused from its size line alone.
  const Case cases[] = {
      {"get without body", "GET /a?b=1&c HTTP/1.1\r\nHost: h\r\n\r\n", {"GET /a?b=1&c|/a|b=1&c||0"}, 0},
      {"content length", "POST /S4 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", {"POST /S4|/S4||hello|0"}, 0},
      {"zero content length", "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {"POST /x|/x|||0"}, 0},
      {"chunked wins over content length",
       "POST /S4 HTTP/1.1\r\nContent-Length: 22\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n",
       {"POST /S4|/S4||hello!|1|5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n"}, 0},
      {"chunked with trailer",
       "POST /t HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       {"POST /t|/t||0123456789|1|A\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n"}, 0},
      {"empty chunked body", "PUT /e HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n0\r\n\r\n", {"PUT /e|/e|||1|0\r\n\r\n"}, 0},
      {"pipelined with leading blank line",
       "\r\nGET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /3?q HTTP/1.0\r\n\r\n",
       {"GET /1|/1|||0", "POST /2|/2||ok|0", "GET /3?q|/3|q||0"}, 0},
      {"bare line feeds", "GET /lf HTTP/1.1\nA: b\n\n", {"GET /lf|/lf|||0"}, 0},
      {"large body", "POST /big HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + big, {"POST /big|/big||" + big + "|0"}, 0},
      {"equal repeated lengths", "POST /r HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nab", {"POST /r|/r||ab|0"}, 0},
      {"conflicting lengths", "POST /c HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", {}, 400},
      {"length not a number", "POST /c HTTP/1.1\r\nContent-Length: 2x\r\n\r\nab", {}, 400},
      {"other transfer coding last", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", {}, 400},
      {"bad chunk size", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {}, 400},
      {"chunk without its line end", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", {}, 400},
      {"body above the limit", "POST /c HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", {}, 413},
      {"chunked body above the limit",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFA1\r\n", {}, 413},
      {"head above the limit", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", {}, 431},
      {"not a request line", "HELLO\r\n\r\n", {}, 400},
      {"not http", "GET / SPDY/3\r\n\r\n", {}, 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", {}, 400},
      {"space before colon", "GET / HTTP/1.1\r\nA : b\r\n\r\n", {}, 400},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::size_t>> splits = {{}};
    // Two-piece splits at every offset are made only for inputs under 400 bytes. The size test
    // sits in the loop condition, so the large body and the long head rows get no such splits.
    for (std::size_t i = 1; i < c.input.size() && c.input.size() < 400; ++i) splits.push_back({i});
    std::vector<std::size_t> bytes;
    // Every offset as a cut feeds one byte per piece: a 30-byte input goes in as 30 pieces.
    for (std::size_t i = 1; i < c.input.size(); ++i) bytes.push_back(i);
    splits.push_back(bytes);
    for (const auto& cuts : splits) {
      SCOPED_TRACE(std::string(c.name) + ", pieces: " + std::to_string(cuts.size() + 1));
      Outcome out = Feed(c.input, cuts, 4000);
      EXPECT_EQ(out.error_status, c.error_status);
      std::vector<std::string> got;
      for (const RecordedRequest& r : out.requests) got.push_back(Describe(r));
      EXPECT_EQ(got, c.requests);
      // The first failing fragmentation ends the test, so one bad row does not repeat its failure
      // for every split.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Names keep their spelling and order, and repeated names stay separate entries. Values lose
// surrounding spaces, so "  application/x-thrift " becomes "application/x-thrift". Trailers after
// the last chunk are kept apart from the headers.
TEST(HttpRequestParserTest, HeadersAndTrailersKeepTheirOrderAndSpelling) {
  const std::string input =
      "POST /h HTTP/1.1\r\nx-fe: 0001\r\nContent-TYPE:  application/x-thrift \r\nX-Dup: 1\r\nx-dup: 2\r\n"
      "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Sum: 9\r\n\r\n";
  Outcome out = Feed(input, {}, 100);
  ASSERT_EQ(out.requests.size(), 1u);
  const RecordedRequest& r = out.requests[0];
  EXPECT_EQ(r.headers, (HttpHeaders{{"x-fe", "0001"},
                                    {"Content-TYPE", "application/x-thrift"},
                                    {"X-Dup", "1"},
                                    {"x-dup", "2"},
                                    {"Transfer-Encoding", "chunked"}}));
  EXPECT_EQ(r.trailers, (HttpHeaders{{"X-Sum", "9"}}));
  // Lookups ignore the case of the name, and HeaderValues gives every value of a repeated name in
  // arrival order.
  EXPECT_EQ(r.Header("content-type"), "application/x-thrift");
  EXPECT_EQ(r.HeaderValues("X-DUP"), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(r.HasHeader("Content-Length"));
}

// DechunkBody either fills body and returns true, or returns false with a reason in error. Its
// last argument is the data limit: with 16, the size line "11", hex for 17, is refused before any
// data arrives.
TEST(DechunkBodyTest, FramedBytesInDataOutOrAReason) {
  struct Row {
    const char* name;
    std::string framed;
    bool ok;
    std::string out;  // the data, or a piece of the reason
  } rows[] = {
      {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", true, "abcde"},
      {"only the last chunk", "0\r\n\r\n", true, ""},
      {"trailers", "1\r\nx\r\n0\r\nA: b\r\n\r\n", true, "x"},
      {"nothing", "", false, "cut short"},
      {"cut in the data", "5\r\nab", false, "cut short"},
      {"no last chunk", "1\r\na\r\n", false, "cut short"},
      {"bytes after the end", "0\r\n\r\nxy", false, "2 bytes after the last chunk"},
      {"not framed", "hello world\r\n", false, "bad chunk size line"},
      {"no line end yet", "hello world", false, "cut short after 0 of 11 bytes"},
      {"above the limit", "11\r\n", false, "above the limit"},
  };
  for (const Row& row : rows) {
    // Body starts non-empty, so "abcde" coming out also shows the output replaces what was there
    // rather than adding to it.
    std::string body = "unchanged", error;
    const bool ok = testing_peers::DechunkBody(row.framed, &body, &error, 16);
    EXPECT_EQ(ok, row.ok) << row.name << ": " << error;
    if (row.ok)
      EXPECT_EQ(body, row.out) << row.name;
    else
      EXPECT_NE(error.find(row.out), std::string::npos) << row.name << ": " << error;
  }
}

TEST(HttpReplyTest, FramingAndConnectionHeaders) {
  RecordedRequest get;
  get.method = "GET";
  RecordedRequest head;
  head.method = "HEAD";
  struct Row {
    const char* name;
    HttpReply reply;
    const RecordedRequest* request;
    bool close;
    std::string bytes;
  } rows[] = {
      {"length and keep-alive", HttpReply::Ok("hi"), &get, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Keep-Alive\r\n\r\nhi"},
      {"headers in order, own reason, close", HttpReply::Status(503, "x").Header("B", "2").Header("a", "1").Reason("Busy"),
       &get, true, "HTTP/1.1 503 Busy\r\nB: 2\r\na: 1\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx"},
      {"chunked in pieces", HttpReply::Ok("abcde").Chunked(2), &get, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"
       "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n0\r\n\r\n"},
      {"empty chunked", HttpReply::Ok().Chunked(), &get, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n0\r\n\r\n"},
      {"own length and connection kept", HttpReply::Ok("abc").Header("Content-Length", "9").Header("Connection", "x"),
       &get, true, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: x\r\n\r\nabc"},
      {"no content", HttpReply::Status(204, "ignored"), &get, false,
       "HTTP/1.1 204 No Content\r\nConnection: Keep-Alive\r\n\r\n"},
      {"head gets the length only", HttpReply::Ok("body"), &head, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive\r\n\r\n"},
      {"raw framing", HttpReply::Status(200, "zz").Header("X", "y").RawFraming(), &get, true,
       "HTTP/1.1 200 OK\r\nX: y\r\n\r\nzz"},
      {"unknown status", HttpReply::Status(299), &get, false,
       "HTTP/1.1 299 Status\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  // Reply headers come out in the order set, before the generated framing. Chunked(2) cuts "abcde"
  // into 2, 2 and 1. A 204 and a HEAD lose the body, and a 204 loses the length too. RawFraming
  // adds no framing headers. A reply's own Content-Length and Connection replace the generated
  // ones even when close is asked.
  for (const Row& row : rows)
    EXPECT_EQ(testing_peers::SerializeReply(row.reply, *row.request, row.close), row.bytes) << row.name;
}

// Under HTTP/1.1 the connection ends only on a close token, matched in any case inside a list such
// as "Keep-Alive, Close". Under HTTP/1.0 it ends unless keep-alive is asked.
TEST(HttpReplyTest, WhenTheRequestEndsTheConnection) {
  struct Row {
    std::string version;
    HttpHeaders headers;
    bool close;
  } rows[] = {
      {"HTTP/1.1", {}, false},
      {"HTTP/1.1", {{"Connection", "close"}}, true},
      {"HTTP/1.1", {{"connection", "Keep-Alive, Close"}}, true},
      {"HTTP/1.1", {{"Connection", "Keep-Alive"}}, false},
      {"HTTP/1.0", {}, true},
      {"HTTP/1.0", {{"Connection", "keep-alive"}}, false},
  };
  for (const Row& row : rows) {
    RecordedRequest r;
    r.version = row.version;
    r.headers = row.headers;
    // The message shows the first header's value, or nothing for rows without headers.
    EXPECT_EQ(testing_peers::RequestWantsClose(r), row.close)
        << row.version << " " << (row.headers.empty() ? "" : row.headers[0].value);
  }
}

}  // namespace
