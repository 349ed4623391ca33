/*
 * Tests the 32-bit frame header: a magic value of 5 in the top nibble, a check nibble made from
 * size bits 0, 2, 4 and 6, then a 24-bit size. CheckMagicCode must accept what MakeFrameHeader
 * builds and refuse wrong magic or nibble.
 */
#include <Brantel/TranslatorUtility.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace Brantel;

struct MagicCase {
  uint32_t header;
  bool accepted;
  const char* why;
};

TEST(CheckMagicCode, AcceptsOnlyMagicFiveWithMatchingNibbleAndSize) {
  const MagicCase cases[] = {
      {0x55000011u, true, "N = 17"},
      {0x51000021u, true, "N = 33"},
      {0x59000041u, true, "N = 65"},
      {0x5F000055u, true, "all four nibble bits set"},
      {0x50000000u, true, "size 0 passes the header check (the body check refuses it)"},
      {0x5EFFFFFEu, true, "largest size"},
      {0x51000011u, false, "check nibble wrong"},
      {0x45000011u, false, "magic value 4"},
      {0xD5000011u, false, "magic value 13 (sign bit set)"},
      {0x05000011u, false, "magic value 0"},
      {0x5FFFFFFFu, false, "size 0xFFFFFF although its nibble is right"},
  };
  for (const MagicCase& c : cases) {
    // The header goes in as int, so magic value 13 makes it negative.
    EXPECT_EQ(CheckMagicCode(static_cast<int>(c.header)), c.accepted) << std::hex << c.header << " " << c.why;
  }
}

// Size bit 0 sets nibble bit 0, bit 2 sets bit 1, bit 4 sets bit 2, bit 6 sets bit 3: 65 = 0x41
// has bits 0 and 6, so nibble 1001 = 9 and header 0x59000041.
TEST(FrameHeader, CheckNibbleTakesSizeBitsZeroTwoFourSix) {
  const struct {
    uint32_t size;
    uint32_t header;
  } cases[] = {
      {17, 0x55000011u}, {33, 0x51000021u}, {65, 0x59000041u}, {0x55, 0x5F000055u},
      {0xAA, 0x500000AAu}, {0xFFFFFE, 0x5EFFFFFEu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeFrameHeader(c.size), c.header) << c.size;
    EXPECT_TRUE(CheckMagicCode(static_cast<int>(MakeFrameHeader(c.size)))) << c.size;
  }
}

TEST(FrameHeader, EverySizeRoundTripsThroughTheCheck) {
  // Every header the writer can make is accepted, and flipping any one bit of
  // the top byte makes it rejected.
  for (uint32_t size = 0; size < 0x1000; ++size) {
    const uint32_t header = MakeFrameHeader(size);
    ASSERT_TRUE(CheckMagicCode(static_cast<int>(header))) << size;
    // Any flipped bit changes either the magic value or the check nibble, which then no longer
    // matches the unchanged size.
    for (int bit = 24; bit < 32; ++bit)
      ASSERT_FALSE(CheckMagicCode(static_cast<int>(header ^ (1u << bit)))) << size << " bit " << bit;
  }
}

}  // namespace
