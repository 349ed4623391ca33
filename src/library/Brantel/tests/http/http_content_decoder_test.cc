/*
 * Tests the streaming content decoder. Encoded bodies are built with the peer byte helpers and
 * passed to Write in pieces of chosen sizes, and then Finish is called once. Each test compares
 * the decoded output with the plain text or checks the error text. The one-shot DecodeHttpContent
 * helper covers the failure cases, and FromHeader maps header names to codings. A callback form of
 * Write lets a test check that output arrives in bounded pieces and that a sink which returns
 * false stops the decoding.
 */
#include <Brantel/HttpContentDecoder.h>

#include <ScriptedPeer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Brantel::CHttpContentDecoder;
namespace bytes = testing_peers::PeerBytes;

std::string Sample() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample body\n";
  return text;
}

struct CodingCase {
  const char* name;
  CHttpContentDecoder::Coding coding;
  std::string encoded;
};

TEST(HttpContentDecoderTest, DecodesEveryCodingInPieces) {
  const std::string plain = Sample();
  // Both zlib-wrapped and raw deflate use kDeflate, so the decoder has to accept either form. The
  // two-member gzip case splits at byte 100, so decoding has to continue past the end of the first
  // member.
  const CodingCase cases[] = {
      {"gzip", CHttpContentDecoder::kGzip, bytes::Gzip(plain)},
      {"zlib deflate", CHttpContentDecoder::kDeflate, bytes::Deflate(plain)},
      {"raw deflate", CHttpContentDecoder::kDeflate, bytes::RawDeflate(plain)},
      {"two gzip members", CHttpContentDecoder::kGzip, bytes::Gzip(plain.substr(0, 100)) + bytes::Gzip(plain.substr(100))},
      {"identity", CHttpContentDecoder::kIdentity, plain},
  };
  for (const CodingCase& c : cases) {
    // Pieces of 1 and 3 bytes split headers and trailers across Write calls. The last size feeds
    // the whole encoded body in one call.
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(1000), c.encoded.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      CHttpContentDecoder decoder(c.coding);
      std::string out;
      bool ok = true;
      // The loop stops at the first failed Write, so the error shown is the first one. std::min
      // trims the last piece: 10 bytes in pieces of 3 are fed as 3, 3, 3, 1.
      for (std::size_t pos = 0; pos < c.encoded.size() && ok; pos += piece) {
        ok = decoder.Write(c.encoded.data() + pos, std::min(piece, c.encoded.size() - pos), out);
      }
      EXPECT_TRUE(ok) << decoder.Error();
      // Finish is checked on its own because every Write can succeed on a body that is still
      // incomplete.
      EXPECT_TRUE(decoder.Finish()) << decoder.Error();
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(HttpContentDecoderTest, FailuresAreReported) {
  const std::string plain = Sample();
  const std::string gz = bytes::Gzip(plain);
  std::string corrupt = gz;
  // XORing two bytes in the middle damages the compressed data and leaves the gzip header intact.
  corrupt[gz.size() / 2] ^= 0x5A;
  corrupt[gz.size() / 2 + 1] ^= 0x33;
  const CodingCase cases[] = {
      {"not gzip", CHttpContentDecoder::kGzip, plain},
      {"truncated gzip", CHttpContentDecoder::kGzip, gz.substr(0, gz.size() / 2)},
      {"corrupt gzip", CHttpContentDecoder::kGzip, corrupt},
      {"truncated deflate", CHttpContentDecoder::kDeflate, bytes::Deflate(plain).substr(0, 40)},
      {"garbage after deflate", CHttpContentDecoder::kDeflate, bytes::Deflate(plain) + "xyz"},
  };
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, error;
    // Each case must return false and fill the error string. The output is not compared.
    EXPECT_FALSE(Brantel::DecodeHttpContent(c.coding, c.encoded.data(), c.encoded.size(), out, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(HttpContentDecoderTest, NamesFromTheHeader) {
  // Blanks and case are ignored, and x-gzip is an alias. An empty or unknown name such as br maps
  // to kIdentity, which the first test shows passes bytes through unchanged.
  EXPECT_EQ(CHttpContentDecoder::FromHeader("gzip"), CHttpContentDecoder::kGzip);
  EXPECT_EQ(CHttpContentDecoder::FromHeader(" GZip "), CHttpContentDecoder::kGzip);
  EXPECT_EQ(CHttpContentDecoder::FromHeader("x-gzip"), CHttpContentDecoder::kGzip);
  EXPECT_EQ(CHttpContentDecoder::FromHeader("Deflate"), CHttpContentDecoder::kDeflate);
  EXPECT_EQ(CHttpContentDecoder::FromHeader(""), CHttpContentDecoder::kIdentity);
  EXPECT_EQ(CHttpContentDecoder::FromHeader("br"), CHttpContentDecoder::kIdentity);
}

TEST(HttpContentDecoderTest, DecodingStopsAtTheLimit) {
  // A small compressed body that inflates far beyond what the decoder may hold.
  const std::string zeros(1 << 20, '\0');
  const std::string encoded = bytes::Gzip(zeros);
  // Guards the premise that 1 MiB of zeros compresses to under 4096 bytes.
  ASSERT_LT(encoded.size(), 4096u);
  // The second constructor argument is the output limit, here 65536 bytes.
  CHttpContentDecoder decoder(CHttpContentDecoder::kGzip, 65536);
  std::string out;
  EXPECT_FALSE(decoder.Write(encoded.data(), encoded.size(), out));
  EXPECT_NE(decoder.Error().find("too large"), std::string::npos);
  // The output may pass the limit by at most 32768 bytes before Write fails, which is up to 98304
  // bytes in all.
  EXPECT_LE(out.size(), 65536u + 32768u);
  // Once a Write has failed on the limit, Finish fails too.
  EXPECT_FALSE(decoder.Finish());
}

TEST(HttpContentDecoderTest, SinkReceivesBoundedPiecesWhateverTheExpansion) {
  // 64 MiB of zeros in about 64 KiB: the sink sees every byte, never more
  // than one window at a time, and nothing is held in between.
  const std::string encoded = bytes::Gzip(std::string(64 << 20, '\0'));
  CHttpContentDecoder decoder(CHttpContentDecoder::kGzip);
  unsigned long long total = 0;
  std::size_t largest = 0;
  bool allZero = true;
  for (std::size_t pos = 0; pos < encoded.size(); pos += 4096) {
    ASSERT_TRUE(decoder.Write(encoded.data() + pos, std::min<std::size_t>(4096, encoded.size() - pos),
                              [&](const char* data, std::size_t size) {
                                total += size;
                                largest = std::max(largest, size);
                                // Only every 997th byte is sampled, which keeps the check cheap
                                // over 64 MiB.
                                for (std::size_t i = 0; i < size; i += 997) allZero = allZero && data[i] == '\0';
                                return true;
                              }))
        << decoder.Error();
  }
  EXPECT_TRUE(decoder.Finish());
  EXPECT_EQ(total, 64ull << 20);
  EXPECT_EQ(decoder.DecodedBytes(), 64ull << 20);
  // No single callback piece is larger than kWindowBytes, whatever the compression ratio.
  EXPECT_LE(largest, CHttpContentDecoder::kWindowBytes);
  EXPECT_TRUE(allZero);

  // A sink that refuses stops the decoding.
  CHttpContentDecoder refused(CHttpContentDecoder::kGzip);
  // A sink that returns false makes Write fail with the error text "output refused".
  EXPECT_FALSE(refused.Write(encoded.data(), encoded.size(), [](const char*, std::size_t) { return false; }));
  EXPECT_EQ(refused.Error(), "output refused");
}

}  // namespace
