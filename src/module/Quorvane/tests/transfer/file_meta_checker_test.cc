// The upload meta file checker on real files in a temporary folder: its CRC
// (known values, block chaining, agreement with a separate formulation of the
// same rule), the exact bytes of meta files for a small and a large local
// file, the 262144/262145 layout boundary, which changes of a local file are
// seen and which are not, readers given damaged or hostile meta files, write
// failures, and deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "transfer/FileMetaChecker.h"

namespace {

// The polynomial handed to the checker and used by ReferenceCrc; both sides must use the same
// value or the CRC tests disagree.
constexpr uint32_t kPolynomial = 0xfd0a1076u;

// Opens the checker's protected steps to the tests.
class Checker : public kavo::CFileMetaChecker {
 public:
  // The checker's constructor takes an int, so the unsigned polynomial is cast; its top bit is
  // set, so the int is negative.
  Checker() : CFileMetaChecker(static_cast<int>(kPolynomial)) {}
  using CFileMetaChecker::__calcCRC32;
  using CFileMetaChecker::__getInfoFromMetaFile;
  using CFileMetaChecker::__getLocalFileInfo;
  using CFileMetaChecker::crcTable;
};

// The CRC rule computed here on unsigned values with the sign fill of the
// arithmetic shift done by hand, independently of the checker.
uint32_t ShiftCopyingTopBit(uint32_t value, int bits) {
  // A logical shift; the next line fills the vacated top bits with ones when the input's top bit
  // was set, as an arithmetic shift of a negative int would.
  const uint32_t shifted = value >> bits;
  // Example: 0x80000000 shifted by 1 gives 0x40000000, and ORing in ~(0xFFFFFFFF >> 1) =
  // 0x80000000 gives 0xC0000000.
  return (value & 0x80000000u) ? (shifted | ~(0xFFFFFFFFu >> bits)) : shifted;
}

uint32_t ReferenceCrc(const std::string& bytes) {
  // The table is rebuilt on every call: eight bit steps per entry, each shifting right and XORing
  // the polynomial when the low bit was set.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t h = i;
    for (int k = 0; k < 8; ++k) h = (h & 1u) ? (ShiftCopyingTopBit(h, 1) ^ kPolynomial) : ShiftCopyingTopBit(h, 1);
    table[i] = h;
  }
  // Starting from all ones and inverting at the end makes empty input give ~0xFFFFFFFF = 0, the
  // value the known-sequence test expects for "".
  uint32_t c = 0xFFFFFFFFu;
  // The low byte of the running value XOR the input byte selects the entry. The running value
  // takes the sign-filling shift by 8, so while its top bit is set its top byte becomes 0xFF.
  for (unsigned char b : bytes) c = ShiftCopyingTopBit(c, 8) ^ table[(c ^ b) & 0xFFu];
  return ~c;
}

// Lowest byte first: 0x1076 gives 76 10 00 00, the trailer bytes the layout tests expect.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
  return out;
}

// The same order over eight bytes: 262145 (0x40001) gives 01 00 04 00 00 00 00 00, as in the large
// golden file.
std::string Le64(uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
  return out;
}

// Each int is cast to char, so values 128 to 255 survive as their low eight bits.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Deterministic bytes that use every value, the top-bit ones included.
std::string Noise(std::size_t size, uint32_t seed) {
  // A fixed seed gives the same bytes on every run; each byte is the low eight bits of one engine
  // output.
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(engine() & 0xFFu);
  return out;
}

// Truncates any earlier file at the path, so cases reusing one path start over. An ASSERT inside
// this void helper only returns from the helper; the calling test carries on.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.is_open()) << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close so a failed flush is caught too.
  ASSERT_FALSE(out.fail()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that fails to open yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat examines the path itself, so a symbolic link counts as present whatever it points to.
  return ::lstat(path.c_str(), &st) == 0;
}

// Each test gets its own temporary folder and a fresh checker.
class FileMetaCheckerTest : public testing::Test {
 protected:
  testing_support::TempDir dir_;
  Checker checker_;
};

// --- CRC -------------------------------------------------------------------

TEST_F(FileMetaCheckerTest, CrcOfKnownSequences) {
  // Each expected value is compared with both the checker and ReferenceCrc, so both are pinned to
  // the same literal numbers.
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0u},
      {"abc", 0xFF8A3978u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // __calcCRC32 takes a pointer, a length, a start CRC (0 to begin) and the table, and returns
    // an int; the cast compares it as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(Checker::__calcCRC32(c.bytes.data(), c.bytes.size(), 0, checker_.crcTable())),
              c.crc);
    EXPECT_EQ(ReferenceCrc(c.bytes), c.crc);
  }
}

// The shifts copy the sign bit: data full of top-bit bytes and long enough
// to pass through every table entry agrees with the separate formulation.
TEST_F(FileMetaCheckerTest, CrcAgreesWithSeparateFormulation) {
  std::string allBytes;
  // Every byte value appears once, the top-bit values first.
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(255 - i));
  // A full byte range, a long run of 0xFF, mixed noise and a single byte.
  const std::string inputs[] = {allBytes, std::string(1000, '\xff'), Noise(5000, 1), Noise(1, 2)};
  for (const std::string& input : inputs) {
    EXPECT_EQ(static_cast<uint32_t>(Checker::__calcCRC32(input.data(), input.size(), 0, checker_.crcTable())),
              ReferenceCrc(input))
        << "input of " << input.size() << " bytes";
  }
}

TEST_F(FileMetaCheckerTest, ChainedBlocksEqualOnePass) {
  // 100003 bytes leave a short last block for most block sizes: 100003 = 14286 * 7 + 1 and 3 *
  // 32768 + 1699.
  const std::string data = Noise(100003, 3);
  const int whole = Checker::__calcCRC32(data.data(), data.size(), 0, checker_.crcTable());
  ASSERT_EQ(static_cast<uint32_t>(whole), ReferenceCrc(data));
  // A block of data.size() is the one-pass case; a block of 1 feeds one byte at a time.
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{32768}, std::size_t{65536}, data.size()}) {
    int crc = 0;
    for (std::size_t at = 0; at < data.size(); at += block) {
      const std::size_t n = std::min(block, data.size() - at);
      // The CRC of one block is passed as the start value of the next, and the result must
      // continue the same computation.
      crc = Checker::__calcCRC32(data.data() + at, n, crc, checker_.crcTable());
    }
    EXPECT_EQ(crc, whole) << "blocks of " << block;
  }
  // An empty block in the chain changes nothing.
  EXPECT_EQ(Checker::__calcCRC32(data.data(), 0, whole, checker_.crcTable()), whole);
}

// --- meta file layout --------------------------------------------------------

TEST_F(FileMetaCheckerTest, GoldenBytesOfSmallFiles) {
  // expected holds the exact meta file bytes: the id length as Le32, the id, the file size as
  // Le64, the whole-file CRC as Le32, then the trailer 76 10 00 00.
  struct Case {
    const char* name;
    std::string content;
    std::string objectId;
    std::string expected;
  };
  const std::string text = "hello, meta file\n";
  // "abc" shows the CRC FF8A3978 stored lowest byte first. An empty local file stores size 0 and
  // CRC 0, and an empty id stores only its zero length.
  const Case cases[] = {
      {"abc", "abc", "obj-1",
       Bytes({0x05, 0, 0, 0}) + "obj-1" + Bytes({0x03, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0x78, 0x39, 0x8A, 0xFF}) +
           Bytes({0x76, 0x10, 0, 0})},
      {"empty file", "", "e",
       Bytes({0x01, 0, 0, 0}) + "e" + Bytes({0, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0, 0, 0, 0}) +
           Bytes({0x76, 0x10, 0, 0})},
      {"text", text, "0123456789abcdef",
       Bytes({0x10, 0, 0, 0}) + "0123456789abcdef" + Bytes({0x11, 0, 0, 0, 0, 0, 0, 0}) + Le32(ReferenceCrc(text)) +
           Bytes({0x76, 0x10, 0, 0})},
      {"empty id", "abc", "",
       Bytes({0, 0, 0, 0}) + Bytes({0x03, 0, 0, 0, 0, 0, 0, 0}) + Bytes({0x78, 0x39, 0x8A, 0xFF}) +
           Bytes({0x76, 0x10, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same two paths, so each write must replace the earlier case's files.
    const std::string local = dir_.file("local");
    const std::string meta = dir_.file("meta");
    WriteFile(local, c.content);
    ASSERT_TRUE(checker_.makeMetaFile(local, meta, c.objectId));
    EXPECT_EQ(ReadFile(meta), c.expected);
    // The fields around the id take 4 + 8 + 4 + 4 bytes, giving 20 + id length.
    EXPECT_EQ(c.expected.size(), 20 + c.objectId.size());
    EXPECT_TRUE(checker_.existMetaFile(meta));
    EXPECT_EQ(checker_.getObjectIdFromMetaFile(meta), c.objectId);
    EXPECT_TRUE(checker_.checkValidFileWithMetaFile(local, meta));
  }
}

TEST_F(FileMetaCheckerTest, GoldenBytesOfLargeFile) {
  // One byte over 262144, the smallest size that takes the two-CRC layout.
  const std::string content = Noise(262145, 4);
  const std::string local = dir_.file("large");
  const std::string meta = dir_.file("large.meta");
  WriteFile(local, content);
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, "large-object"));
  // 262145 is 0x40001, hence the first bytes of its Le64. The head and tail CRCs cover 131072
  // bytes each, which leaves byte 131072 covered by neither, and the file grows to 24 + id length.
  const std::string expected = Bytes({0x0C, 0, 0, 0}) + "large-object" + Bytes({0x01, 0, 0x04, 0, 0, 0, 0, 0}) +
                               Le32(ReferenceCrc(content.substr(0, 131072))) +
                               Le32(ReferenceCrc(content.substr(content.size() - 131072))) +
                               Bytes({0x76, 0x10, 0, 0});
  EXPECT_EQ(ReadFile(meta), expected);
  EXPECT_TRUE(checker_.checkValidFileWithMetaFile(local, meta));
}

// One CRC up to 262144 bytes, a head and a tail CRC above.
TEST_F(FileMetaCheckerTest, LayoutFollowsTheSize) {
  struct Case {
    std::size_t size;
    bool twoCrcs;
  };
  // Sizes on either side of the 262144 boundary. 262144 is exactly two 131072 ranges, yet it still
  // takes one whole-file CRC.
  const Case cases[] = {{0, false}, {1, false}, {131072, false}, {262144, false}, {262145, true}, {700001, true}};
  const std::string objectId = "id-of-seven";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The size doubles as the seed, so each case gets different bytes.
    const std::string content = Noise(c.size, static_cast<uint32_t>(c.size));
    const std::string local = dir_.file("local");
    const std::string meta = dir_.file("meta");
    WriteFile(local, content);
    ASSERT_TRUE(checker_.makeMetaFile(local, meta, objectId));
    const std::string bytes = ReadFile(meta);
    const std::size_t n = objectId.size();
    // With n id bytes, the size sits at 4+n, the first CRC at 12+n, the second CRC (two-CRC layout
    // only) at 16+n, and the trailer last.
    ASSERT_EQ(bytes.size(), (c.twoCrcs ? 24u : 20u) + n);
    EXPECT_EQ(bytes.substr(4 + n, 8), Le64(c.size));
    if (c.twoCrcs) {
      EXPECT_EQ(bytes.substr(12 + n, 4), Le32(ReferenceCrc(content.substr(0, 131072))));
      // For 700001 bytes the tail range starts at 568929, well past the head; for 262145 it starts
      // at 131073.
      EXPECT_EQ(bytes.substr(16 + n, 4), Le32(ReferenceCrc(content.substr(c.size - 131072))));
    } else {
      EXPECT_EQ(bytes.substr(12 + n, 4), Le32(ReferenceCrc(content)));
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 4), Bytes({0x76, 0x10, 0, 0}));
    EXPECT_TRUE(checker_.checkValidFileWithMetaFile(local, meta));
  }
}

// The measurement leaves the outputs of the other layout as the caller set
// them; a file that does not open reports failure with the size -1.
TEST_F(FileMetaCheckerTest, MeasuringFillsOnlyTheLayoutsOutputs) {
  struct Case {
    const char* name;
    long long size;  // -1: no file
    bool opens;
    bool whole;
  };
  // 5000 bytes take the whole-file CRC, 300000 bytes take the head and tail CRCs, and the missing
  // file opens nothing.
  const Case cases[] = {
      {"small", 5000, true, true}, {"large", 300000, true, false}, {"missing", -1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = dir_.file(std::string("measure-") + c.name);
    std::string content;
    if (c.size >= 0) {
      content = Noise(static_cast<std::size_t>(c.size), 5);
      WriteFile(local, content);
    }
    // Sentinel values: any that survive the call were not written, which is how the test tells the
    // layouts apart. The size is the exception and is set to -1 even on failure.
    long long size = 12345;
    int head = 111, tail = 222, whole = 333;
    EXPECT_EQ(checker_.__getLocalFileInfo(local, size, head, tail, whole), c.opens);
    EXPECT_EQ(size, c.size);
    if (!c.opens) {
      EXPECT_EQ(head, 111);
      EXPECT_EQ(tail, 222);
      EXPECT_EQ(whole, 333);
    } else if (c.whole) {
      EXPECT_EQ(static_cast<uint32_t>(whole), ReferenceCrc(content));
      EXPECT_EQ(head, 111);
      EXPECT_EQ(tail, 222);
    } else {
      EXPECT_EQ(static_cast<uint32_t>(head), ReferenceCrc(content.substr(0, 131072)));
      EXPECT_EQ(static_cast<uint32_t>(tail), ReferenceCrc(content.substr(content.size() - 131072)));
      EXPECT_EQ(whole, 333);
    }
  }
}

// --- what validation sees ----------------------------------------------------

TEST_F(FileMetaCheckerTest, ChangesToTheLocalFile) {
  // kFlip XORs one byte with 0x5A, which always changes it; kGrow appends a zero byte; kShrink
  // drops the last byte.
  enum Change { kFlip, kGrow, kShrink };
  struct Case {
    const char* name;
    std::size_t size;
    Change change;
    std::size_t at;  // byte flipped
    bool stillValid;
  };
  // For 600000 bytes the head is [0, 131072) and the tail is [468928, 600000). Flips at 300000,
  // 131072 and 468927 go unseen, while flips at either end of a range are caught. Any change of
  // size is caught through the stored size.
  const Case cases[] = {
      {"large, middle byte", 600000, kFlip, 300000, true},
      {"large, last byte before the tail", 600000, kFlip, 600000 - 131072 - 1, true},
      {"large, first byte after the head", 600000, kFlip, 131072, true},
      {"262145 bytes, the byte neither range covers", 262145, kFlip, 131072, true},
      {"large, last byte of the head", 600000, kFlip, 131071, false},
      {"large, first byte of the tail", 600000, kFlip, 600000 - 131072, false},
      {"large, first byte", 600000, kFlip, 0, false},
      {"large, last byte", 600000, kFlip, 600000 - 1, false},
      {"262144 bytes, middle byte", 262144, kFlip, 131072, false},
      {"small, middle byte", 1000, kFlip, 500, false},
      {"large, grown by one", 600000, kGrow, 0, false},
      {"large, shrunk by one", 600000, kShrink, 0, false},
      {"262144 bytes, grown by one", 262144, kGrow, 0, false},
      {"262145 bytes, shrunk by one", 262145, kShrink, 0, false},
      {"small, grown by one", 1000, kGrow, 0, false},
      {"small, shrunk by one", 1000, kShrink, 0, false},
      {"one byte, shrunk to empty", 1, kShrink, 0, false},
      {"empty, grown by one", 0, kGrow, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses seed 6; only the size differs.
    std::string content = Noise(c.size, 6);
    const std::string local = dir_.file("local");
    const std::string meta = dir_.file("meta");
    WriteFile(local, content);
    ASSERT_TRUE(checker_.makeMetaFile(local, meta, "object"));
    // Checks that the fresh meta file validates before the change, so a later false comes from the
    // change alone.
    ASSERT_TRUE(checker_.checkValidFileWithMetaFile(local, meta));
    switch (c.change) {
      case kFlip:
        content[c.at] = static_cast<char>(content[c.at] ^ 0x5A);
        break;
      case kGrow:
        content.push_back('\0');
        break;
      case kShrink:
        content.pop_back();
        break;
    }
    // Rewrites the local file at the same path and leaves the meta file as it was made for the
    // original bytes.
    WriteFile(local, content);
    EXPECT_EQ(checker_.checkValidFileWithMetaFile(local, meta), c.stillValid);
  }
}

TEST_F(FileMetaCheckerTest, ValidationFailsWithoutItsFiles) {
  const std::string local = dir_.file("local");
  const std::string meta = dir_.file("meta");
  WriteFile(local, "content");
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, "object"));
  // A missing local file or a missing meta file each makes validation false.
  EXPECT_FALSE(checker_.checkValidFileWithMetaFile(dir_.file("no-local"), meta));
  EXPECT_FALSE(checker_.checkValidFileWithMetaFile(local, dir_.file("no-meta")));
  // A meta file made for another file of the same size.
  WriteFile(dir_.file("other"), "CONTENT");
  // "CONTENT" is the same seven bytes long as "content", so only the CRC can tell them apart.
  EXPECT_FALSE(checker_.checkValidFileWithMetaFile(dir_.file("other"), meta));
}

// --- readers given damaged or hostile meta files ---------------------------------

// Meta files written by hand against a local file of 100 bytes: the length
// field, the id bytes the file really holds, cut-short files, other trailers.
TEST_F(FileMetaCheckerTest, ReadersCheckTheLengthAndTheFileEnd) {
  const std::string content = Noise(100, 7);
  const std::string local = dir_.file("local");
  WriteFile(local, content);
  // Fields for the 100-byte local file, so a meta file built from them validates whenever its
  // framing is accepted.
  const std::string size = Le64(100);
  const std::string crc = Le32(ReferenceCrc(content));
  // Le32(4214) is the same four bytes, 76 10 00 00, that the checker writes as its trailer.
  const std::string trailer = Le32(4214);
  // 127 bytes is the longest id the readers accept; 128 is refused.
  const std::string id127(127, 'x');
  const std::string id128(128, 'y');

  struct Case {
    const char* name;
    std::string bytes;
    std::string id;  // what getObjectIdFromMetaFile gives
    bool info;       // what __getInfoFromMetaFile gives (and validation, the file matching)
  };
  // The id reader looks only at the length field and the id bytes, so files cut short after the id
  // still yield it. __getInfoFromMetaFile needs the size, every CRC that size calls for, and the
  // exact trailer. A zero byte ends the returned id, as in a C string, without failing the info
  // read. Lengths of 2^31 and 2^32-1 are refused like 128.
  const Case cases[] = {
      {"well formed", Le32(3) + "abc" + size + crc + trailer, "abc", true},
      {"id of 127 bytes", Le32(127) + id127 + size + crc + trailer, id127, true},
      {"length 128", Le32(128) + id128 + size + crc + trailer, "", false},
      {"length 2^32-1", Le32(0xFFFFFFFFu) + "abc" + size + crc + trailer, "", false},
      {"length 2^31", Le32(0x80000000u) + id128 + size + crc + trailer, "", false},
      {"length beyond the file", Le32(40) + "abc" + size + crc, "", false},
      {"id cut short", Le32(10) + "abcde", "", false},
      {"id with a zero byte", Le32(5) + std::string("ab\0cd", 5) + size + crc + trailer, "ab", true},
      {"id starting with a zero byte", Le32(2) + std::string("\0z", 2) + size + crc + trailer, "", true},
      {"ends after the id", Le32(3) + "abc", "abc", false},
      {"ends inside the size", Le32(3) + "abc" + size.substr(0, 5), "abc", false},
      {"ends before the trailer", Le32(3) + "abc" + size + crc, "abc", false},
      {"ends inside the trailer", Le32(3) + "abc" + size + crc + trailer.substr(0, 3), "abc", false},
      {"other trailer", Le32(3) + "abc" + size + crc + Le32(4215), "abc", false},
      {"trailer in the other byte order", Le32(3) + "abc" + size + crc + Bytes({0, 0, 0x10, 0x76}), "abc", false},
      {"two-CRC size with one CRC", Le32(3) + "abc" + Le64(262145) + crc + trailer, "abc", false},
      {"length field cut short", Bytes({3, 0}), "", false},
      {"empty file", "", "", false},
  };
  // Each case overwrites one meta path; the local file stays fixed.
  const std::string meta = dir_.file("meta");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(meta, c.bytes);
    EXPECT_EQ(checker_.getObjectIdFromMetaFile(meta), c.id);
    long long storedSize = 0;
    int head = 0, tail = 0, whole = 0;
    // The outputs start at zero; when the read succeeds, the stored size and the whole-file CRC
    // must match what was written.
    EXPECT_EQ(checker_.__getInfoFromMetaFile(meta, storedSize, head, tail, whole), c.info);
    if (c.info) {
      EXPECT_EQ(storedSize, 100);
      EXPECT_EQ(static_cast<uint32_t>(whole), ReferenceCrc(content));
    }
    // The local file matches the hand-written fields, so validation succeeds exactly when the meta
    // file is read.
    EXPECT_EQ(checker_.checkValidFileWithMetaFile(local, meta), c.info);
  }
  // A meta file that does not exist yields an empty id.
  EXPECT_EQ(checker_.getObjectIdFromMetaFile(dir_.file("no-such-meta")), "");
}

// An id of 128 bytes or more is written as given, and the readers then
// refuse the file rather than read past their buffer.
TEST_F(FileMetaCheckerTest, OverlongIdIsNotReadBack) {
  const std::string local = dir_.file("local");
  const std::string meta = dir_.file("meta");
  WriteFile(local, "content");
  // 200 bytes, past the 127 the readers take.
  const std::string id(200, 'q');
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, id));
  // The writer stores all 200 id bytes, giving 220 in total.
  EXPECT_EQ(ReadFile(meta).size(), 20 + id.size());
  EXPECT_EQ(checker_.getObjectIdFromMetaFile(meta), "");
  EXPECT_FALSE(checker_.checkValidFileWithMetaFile(local, meta));
}

// --- writing ---------------------------------------------------------------

TEST_F(FileMetaCheckerTest, WritingMakesFoldersAndReplaces) {
  const std::string local = dir_.file("local");
  WriteFile(local, "content");
  // Three folder levels that do not exist yet, which makeMetaFile must create.
  const std::string meta = dir_.path() + "/um/deeper/still/meta";
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, "a-long-first-object-id"));
  EXPECT_EQ(checker_.getObjectIdFromMetaFile(meta), "a-long-first-object-id");
  // A later write replaces the whole file.
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, "id2"));
  // 23 bytes after a first file of 42 (20 + 22): the second write truncates rather than
  // overwriting in place.
  EXPECT_EQ(ReadFile(meta).size(), 20u + 3u);
  EXPECT_EQ(checker_.getObjectIdFromMetaFile(meta), "id2");
  EXPECT_TRUE(checker_.checkValidFileWithMetaFile(local, meta));
}

TEST_F(FileMetaCheckerTest, FailedWritesLeaveNoMetaFile) {
  const std::string local = dir_.file("local");
  WriteFile(local, "content");
  WriteFile(dir_.file("plain-file"), "x");

  // A meta path whose writes fail: a link to the device that is always full.
  const bool haveFullDevice = Exists("/dev/full");
  // Created only when /dev/full exists; writes through it fail because the device reports that it
  // has no space.
  const std::string fullLink = dir_.file("full-link");
  if (haveFullDevice) ASSERT_EQ(::symlink("/dev/full", fullLink.c_str()), 0);

  // A folder without write permission (does not stop a privileged user).
  const std::string readOnly = dir_.file("read-only");
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  // The case applies only if access reports the folder as unwritable for this process.
  const bool readOnlyHolds = ::access(readOnly.c_str(), W_OK) != 0;

  struct Case {
    const char* name;
    std::string local;
    std::string meta;
    bool applies;
  };
  // The applies flag lets a case that cannot be set up here be skipped, with a note on standard
  // output, instead of failing.
  const Case cases[] = {
      {"writes fail", local, fullLink, haveFullDevice},
      {"folder is a file", local, dir_.file("plain-file") + "/meta", true},
      {"read-only folder", local, readOnly + "/meta", readOnlyHolds},
      {"local file missing", dir_.file("no-local"), dir_.file("sub/meta"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.applies) {
      std::printf("case \"%s\" does not apply here\n", c.name);
      continue;
    }
    // Each failing write must return false and leave nothing at the meta path, so neither
    // existMetaFile nor the id reader finds anything.
    EXPECT_FALSE(checker_.makeMetaFile(c.local, c.meta, "object"));
    EXPECT_FALSE(Exists(c.meta));
    EXPECT_FALSE(checker_.existMetaFile(c.meta));
    EXPECT_EQ(checker_.getObjectIdFromMetaFile(c.meta), "");
  }
  // Nothing was made for the missing local file, not even its folder.
  EXPECT_FALSE(Exists(dir_.file("sub")));
  ::chmod(readOnly.c_str(), 0755);
}

TEST_F(FileMetaCheckerTest, Deleting) {
  const std::string local = dir_.file("local");
  const std::string meta = dir_.file("meta");
  WriteFile(local, "content");
  // Deleting a meta file that is not there reports success.
  EXPECT_TRUE(checker_.deleteMetaFile(meta)) << "nothing there";
  EXPECT_FALSE(checker_.existMetaFile(meta));
  ASSERT_TRUE(checker_.makeMetaFile(local, meta, "object"));
  EXPECT_TRUE(checker_.existMetaFile(meta));
  EXPECT_TRUE(checker_.deleteMetaFile(meta));
  EXPECT_FALSE(checker_.existMetaFile(meta));
  // With its meta file gone, validation fails.
  EXPECT_FALSE(checker_.checkValidFileWithMetaFile(local, meta));
  // A second delete of the same path also succeeds.
  EXPECT_TRUE(checker_.deleteMetaFile(meta)) << "deleted twice";
}

}  // namespace
