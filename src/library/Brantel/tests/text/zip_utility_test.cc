/*
 * Checks the gzip helpers of ZipUtility.h on CStreamBuffer: CompressData writes a gzip stream, and
 * DecompressData appends the inflated bytes after whatever the output already holds. Inputs come
 * from SampleBytes, a seeded mix of long letter runs and single pseudo-random bytes, in sizes from
 * empty to several hundred kilobytes. Further tests cover one buffer as both input and output,
 * refusal of text that is null, empty or not gzip, and an output limit whose flag tells a limit
 * stop apart from other failures.
 */
#include <Brantel/ZipUtility.h>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

namespace {

using namespace Brantel;

// Append is called only for non-empty input, so an empty string gives a buffer that was never
// written.
CStreamBuffer BufferOf(const std::string& bytes) {
  CStreamBuffer buffer;
  if (!bytes.empty()) buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
  return buffer;
}

std::string Contents(const CStreamBuffer& buffer) {
  // GetBuffer is read only when bytes are stored; an empty buffer gives an empty string.
  return buffer.GetStoredSize() == 0 ? std::string()
                                     : std::string(buffer.GetBuffer(), buffer.GetStoredSize());
}

// Mixed text: compressible runs with pseudo-random bytes between them.
std::string SampleBytes(std::size_t size) {
  std::string out;
  // A fixed seed, so every run gets the same bytes.
  unsigned int state = 12345;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    // When the top four bits are below 4 (4 of their 16 values) a run of 64 copies of one letter
    // is added; otherwise one byte taken from bits 16 to 23.
    if ((state >> 28) < 4) {
      out.append(64, static_cast<char>('a' + (state >> 20) % 26));
    } else {
      out.push_back(static_cast<char>(state >> 16));
    }
  }
  // The last run may overshoot, so the result is cut to exactly size bytes.
  out.resize(size);
  return out;
}

TEST(ZipUtilityTest, GzipRoundTrips) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2048},
                                 std::size_t{70000}, std::size_t{300000}}) {
    const std::string original = SampleBytes(size);
    CStreamBuffer in = BufferOf(original);
    CStreamBuffer packed;
    ASSERT_TRUE(CompressData(in, packed)) << size;
    ASSERT_GE(packed.GetStoredSize(), 18) << size;  // gzip header and trailer at least
    EXPECT_EQ(static_cast<unsigned char>(packed.GetBuffer()[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(packed.GetBuffer()[1]), 0x8B);

    // Starting with "prefix" shows that decompression appends to what the output already holds.
    CStreamBuffer unpacked = BufferOf("prefix");
    ASSERT_TRUE(DecompressData(packed, unpacked)) << size;
    EXPECT_EQ(Contents(unpacked), "prefix" + original) << size;
  }
}

// One buffer as both input and output: the output grows the storage (and
// releases the block that held the input) while the input is still read.
TEST(ZipUtilityTest, SameBufferAsInputAndOutput) {
  const std::string original = SampleBytes(300000);
  CStreamBuffer buffer = BufferOf(original);
  ASSERT_TRUE(CompressData(buffer, buffer));
  ASSERT_EQ(Contents(buffer).substr(0, original.size()), original);

  // The compressed stream sits after the original bytes; only that tail is copied.
  CStreamBuffer packed = BufferOf(Contents(buffer).substr(original.size()));
  CStreamBuffer alias = packed;  // shares the storage
  const int packedSize = packed.GetStoredSize();
  ASSERT_TRUE(DecompressData(packed, alias));
  // The inflated bytes land after the packedSize compressed bytes in the shared storage.
  EXPECT_EQ(Contents(packed).substr(packedSize), original);
}

TEST(ZipUtilityTest, CompressTextAndItsRefusals) {
  CStreamBuffer packed;
  EXPECT_FALSE(CompressData(static_cast<const char*>(nullptr), packed));
  EXPECT_FALSE(CompressData("", packed));
  EXPECT_EQ(packed.GetStoredSize(), 0);

  ASSERT_TRUE(CompressData("hello, hello, hello", packed));
  CStreamBuffer unpacked;
  ASSERT_TRUE(DecompressData(packed, unpacked));
  EXPECT_EQ(Contents(unpacked), "hello, hello, hello");
}

TEST(ZipUtilityTest, DataThatIsNotGzipGivesFalse) {
  // A zlib stream of the same bytes: valid deflate, but not the gzip wrapper.
  const std::string text = "plain text, not gzip";
  uLongf zlibSize = compressBound(text.size());
  std::string zlibBytes(zlibSize, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&zlibBytes[0]), &zlibSize,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  zlibBytes.resize(zlibSize);

  CStreamBuffer gz;
  ASSERT_TRUE(CompressData(text.c_str(), gz));
  // Dropping 6 bytes cuts into the 8-byte gzip trailer and leaves an incomplete stream.
  const std::string truncated = Contents(gz).substr(0, gz.GetStoredSize() - 6);

  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"plain text", text},
      {"zlib wrapper", zlibBytes},
      {"gzip cut off", truncated},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    CStreamBuffer in = BufferOf(c.input);
    CStreamBuffer out;
    EXPECT_FALSE(DecompressData(in, out)) << c.label;
  }
  EXPECT_NE(CLogger::GetLogHistory().find("inflate failed : "), std::string::npos);
}

TEST(ZipUtilityTest, OutputLimitStopsAGzipBomb) {
  const std::string zeros(4 * 1024 * 1024, '\0');
  CStreamBuffer in = BufferOf(zeros);
  CStreamBuffer bomb;
  ASSERT_TRUE(CompressData(in, bomb));
  ASSERT_LT(bomb.GetStoredSize(), 16 * 1024);

  CStreamBuffer limited;
  // 4 MiB of output against a 1 MiB limit: refused, with at most the limit stored.
  EXPECT_FALSE(DecompressData(bomb, limited, 1024 * 1024));
  EXPECT_LE(limited.GetStoredSize(), 1024 * 1024);

  CStreamBuffer exact;
  // A limit equal to the exact output size is enough, so the limit is inclusive.
  EXPECT_TRUE(DecompressData(bomb, exact, static_cast<int>(zeros.size())));
  EXPECT_EQ(exact.GetStoredSize(), static_cast<int>(zeros.size()));

  // Whether a failure was the limit: not for data that fails on its own.
  struct Case {
    const char* label;
    CStreamBuffer input;
    int limit;
    bool result;
    bool exceeded;
  } cases[] = {
      {"beyond the limit", bomb, 1024 * 1024, false, true},
      {"within the limit", bomb, static_cast<int>(zeros.size()), true, false},
      {"not gzip", BufferOf("plain text"), 1024 * 1024, false, false},
  };
  for (Case& c : cases) {
    CStreamBuffer out;
    // Starts at the opposite of the expected flag, so a pass shows the call wrote it.
    bool exceeded = !c.exceeded;
    EXPECT_EQ(DecompressData(c.input, out, c.limit, exceeded), c.result) << c.label;
    EXPECT_EQ(exceeded, c.exceeded) << c.label;
    EXPECT_LE(out.GetStoredSize(), c.limit) << c.label;
  }
}

}  // namespace
