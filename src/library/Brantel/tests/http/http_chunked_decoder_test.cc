/*
 * Tests the chunked body decoder by feeding inputs whole and in pieces. It checks the final
 * result, the decoded data, and how many bytes were consumed, which must stop exactly at the end
 * of the body. Decode keeps calling Feed until the result is no longer kNeedMore, and Cases lists
 * good and bad bodies for it. Further tests try every split point, bodies cut short, the size line
 * and trailer limits, and Reset.
 */
#include <Brantel/HttpChunkedDecoder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Brantel::CHttpChunkedDecoder;

struct ChunkedCase {
  const char* name;
  std::string input;
  // ok selects the result the case must reach; body and after are checked only when ok is true.
  bool ok;               // ends with kDone (true) or kError (false)
  std::string body;      // expected data when ok
  // The count of input bytes that must remain unconsumed, so taken must equal input size minus
  // after.
  std::size_t after;     // bytes of input after the end of the body
};

// Feeds `input` in pieces of `piece` bytes (0: all at once); returns the last
// result, the data and the bytes taken.
CHttpChunkedDecoder::Result Decode(const std::string& input, std::size_t piece, std::string& out,
                                   std::size_t& taken) {
  CHttpChunkedDecoder decoder;
  CHttpChunkedDecoder::Result result = CHttpChunkedDecoder::kNeedMore;
  taken = 0;
  std::size_t pos = 0;
  // Piece 0 means one Feed of the whole input. Empty input still gets a piece of 1, but the loop
  // never runs and the result stays kNeedMore.
  if (piece == 0) piece = input.size() == 0 ? 1 : input.size();
  // Feeding stops at the first result other than kNeedMore, so bytes after the end are never
  // offered. taken adds up what each Feed reports as consumed.
  while (pos < input.size() && result == CHttpChunkedDecoder::kNeedMore) {
    const std::size_t n = std::min(piece, input.size() - pos);
    std::size_t consumed = 0;
    result = decoder.Feed(input.data() + pos, n, out, &consumed);
    taken += consumed;
    pos += n;
  }
  return result;
}

std::vector<ChunkedCase> Cases() {
  const std::string big(70000, 'z');
  char sizeLine[32];
  // The size line is the hex of big.size(): 70000 is written "11170", since 0x11170 = 65536 + 4096
  // + 256 + 112.
  std::snprintf(sizeLine, sizeof(sizeLine), "%zx\r\n", big.size());
  // "terminator pattern inside data" shows that data is taken by count, not scanned for an end.
  // The 12 in "bytes after the body" is the length of "HTTP/1.1 200". "size overflow" has 17 hex
  // digits, more than 64 bits can hold, and "chunk beyond the limit" fits in 64 bits but is
  // refused as too large.
  return {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", true, "hello", 0},
      {"two chunks", "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", true, "abcdefg", 0},
      {"terminator pattern inside data", "a\r\nx0\r\n\r\nyz12\r\n0\r\n\r\n", true, "x0\r\n\r\nyz12", 0},
      {"upper and lower hex", "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", true, "0123456789abcdefghijk", 0},
      {"extension after size", "5;name=value\r\nhello\r\n0;last\r\n\r\n", true, "hello", 0},
      {"blank before extension", "5 ;x\r\nhello\r\n0\r\n\r\n", true, "hello", 0},
      {"trailer fields", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n", true, "hello", 0},
      {"bare LF line ends", "5\nhello\n0\n\n", true, "hello", 0},
      {"bytes after the body", "1\r\nq\r\n0\r\n\r\nHTTP/1.1 200", true, "q", 12},
      {"leading zeros", "0005\r\nhello\r\n0000\r\n\r\n", true, "hello", 0},
      {"large chunk", std::string(sizeLine) + big + "\r\n0\r\n\r\n", true, big, 0},
      {"no digits", "\r\nhello\r\n0\r\n\r\n", false, "", 0},
      {"not hex", "zz\r\nhello\r\n0\r\n\r\n", false, "", 0},
      {"garbage after size", "5x\r\nhello\r\n0\r\n\r\n", false, "", 0},
      {"data longer than size", "3\r\nhello\r\n0\r\n\r\n", false, "", 0},
      {"CR without LF", "5\rhello\r\n0\r\n\r\n", false, "", 0},
      {"size overflow", "11111111111111111\r\n", false, "", 0},
      {"chunk beyond the limit", "20000000000\r\n", false, "", 0},
  };
}

// Every case is run whole and in pieces of 1, 2, 3, 7 and 4096 bytes: the result, data and bytes
// taken must not depend on where the input is cut.
TEST(HttpChunkedDecoderTest, TableInEveryPieceSize) {
  for (const ChunkedCase& c : Cases()) {
    for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                              std::size_t(4096)}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      std::string out;
      std::size_t taken = 0;
      const CHttpChunkedDecoder::Result result = Decode(c.input, piece, out, taken);
      if (c.ok) {
        EXPECT_EQ(result, CHttpChunkedDecoder::kDone);
        EXPECT_EQ(out, c.body);
        EXPECT_EQ(taken, c.input.size() - c.after);
      } else {
        EXPECT_EQ(result, CHttpChunkedDecoder::kError);
      }
    }
  }
}

TEST(HttpChunkedDecoderTest, EverySplitPointOfTwoPieces) {
  // The first chunk's four data bytes are "ab\r\n" and the second's two are "0\n", so line ends
  // inside data must not be read as framing. A trailer line follows the last chunk. Split 0 makes
  // the first Feed empty, and it must still give kNeedMore.
  const std::string input = "4;e=1\r\nab\r\n\r\n2\r\n0\n\r\n0\r\nT: v\r\n\r\n";
  for (std::size_t split = 0; split < input.size(); ++split) {
    CHttpChunkedDecoder decoder;
    std::string out;
    const auto first = decoder.Feed(input.data(), split, out);
    ASSERT_EQ(first, CHttpChunkedDecoder::kNeedMore) << split;
    const auto second = decoder.Feed(input.data() + split, input.size() - split, out);
    EXPECT_EQ(second, CHttpChunkedDecoder::kDone) << split;
    EXPECT_EQ(out, "ab\r\n0\n") << split;
  }
}

// Each input stops before the closing blank line, so the decoder must keep asking for more and
// never report done.
TEST(HttpChunkedDecoderTest, IncompleteBodyNeverEnds) {
  for (const std::string input : {"5\r\nhel", "5\r\nhello\r\n", "5\r\nhello\r\n0\r\n", "5\r\nhello\r\n0\r\nX: 1\r\n"}) {
    CHttpChunkedDecoder decoder;
    std::string out;
    EXPECT_EQ(decoder.Feed(input.data(), input.size(), out), CHttpChunkedDecoder::kNeedMore) << input;
    EXPECT_FALSE(decoder.IsDone());
  }
}

// A size line or a trailer that grows past its limit without a line end is refused at once,
// without waiting for more input. Error() then holds a message.
TEST(HttpChunkedDecoderTest, LimitsOnSizeLineAndTrailer) {
  {
    CHttpChunkedDecoder decoder;
    std::string out;
    const std::string line = "5;" + std::string(CHttpChunkedDecoder::kMaxSizeLineBytes, 'e');
    EXPECT_EQ(decoder.Feed(line.data(), line.size(), out), CHttpChunkedDecoder::kError);
    EXPECT_FALSE(decoder.Error().empty());
  }
  {
    CHttpChunkedDecoder decoder;
    std::string out;
    const std::string body = "0\r\nX: " + std::string(CHttpChunkedDecoder::kMaxTrailerBytes, 't');
    EXPECT_EQ(decoder.Feed(body.data(), body.size(), out), CHttpChunkedDecoder::kError);
  }
}

// After kError, Reset makes the same decoder read a fresh body. DecodedBytes counts only that
// body's 2 bytes, and the failed input added nothing to out.
TEST(HttpChunkedDecoderTest, ResetStartsANewBody) {
  CHttpChunkedDecoder decoder;
  std::string out;
  const std::string bad = "q\r\n";
  ASSERT_EQ(decoder.Feed(bad.data(), bad.size(), out), CHttpChunkedDecoder::kError);
  decoder.Reset();
  const std::string good = "2\r\nok\r\n0\r\n\r\n";
  EXPECT_EQ(decoder.Feed(good.data(), good.size(), out), CHttpChunkedDecoder::kDone);
  EXPECT_EQ(out, "ok");
  EXPECT_EQ(decoder.DecodedBytes(), 2u);
}

}  // namespace
