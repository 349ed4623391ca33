// Image metadata from leading bytes: each format's size, EXIF in both byte
// orders, partial data, and hostile lengths (run under ASan).
#include <Brantel/MetaDataReader.h>

#include <gtest/gtest.h>

#include <TempDir.h>

#include <fstream>
#include <random>

#include "image_fixtures.h"

namespace {

using Brantel::CMetaDataReader;
using Brantel::MetaData;
using namespace image_fixtures;

bool Read(const std::string& bytes, MetaData& out) {
  CMetaDataReader reader;
  return reader.ReadMetaData(bytes.data(), static_cast<int>(bytes.size()), out);
}

TEST(MetaDataReaderTest, TypeFromSignature) {
  struct Case {
    std::string bytes;
    int type;
  } cases[] = {
      {"BM", Brantel::IMAGE_TYPE_BMP},
      {std::string("\x89PNG\r\n\x1A\n", 8), Brantel::IMAGE_TYPE_PNG},
      {std::string("\x89PNG\r\n\x1A", 7), Brantel::IMAGE_TYPE_NONE},  // signature cut short
      {"GIF89a", Brantel::IMAGE_TYPE_GIF},
      {"\xFF\xD8", Brantel::IMAGE_TYPE_JPEG},
      {"\xFF", Brantel::IMAGE_TYPE_NONE},
      {"<html>", Brantel::IMAGE_TYPE_NONE},
      {"", Brantel::IMAGE_TYPE_NONE},
  };
  CMetaDataReader reader;
  for (const Case& c : cases) {
    EXPECT_EQ(reader.GetImageType(c.bytes.data(), static_cast<int>(c.bytes.size())), c.type) << c.bytes;
  }
  EXPECT_EQ(reader.GetImageType(nullptr, 10), 0);
}

TEST(MetaDataReaderTest, PngNeedsThirtyTwoBytes) {
  const std::string png = Png(640, 480);
  MetaData out;
  out.nWidth = 77;
  EXPECT_FALSE(Read(png.substr(0, 31), out));
  EXPECT_EQ(out.nWidth, 77);  // untouched
  EXPECT_EQ(out.nImageType, 0);
  ASSERT_TRUE(Read(png.substr(0, 32), out));
  EXPECT_EQ(out.nImageType, Brantel::IMAGE_TYPE_PNG);
  EXPECT_EQ(out.nWidth, 640);
  EXPECT_EQ(out.nHeight, 480);
}

// The first chunk's length is untrusted: 0 would put the type at offset -1,
// a huge one overflows the offsets; only the prescribed 13 is read.
TEST(MetaDataReaderTest, PngHostileChunkLengths) {
  const uint32_t lengths[] = {0, 1, 12, 14, 21, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF4u, 0xFFFFFFFFu};
  for (uint32_t n : lengths) {
    MetaData out;
    EXPECT_FALSE(Read(Png(10, 20, n, 16), out)) << n;
    EXPECT_EQ(out.nImageType, Brantel::IMAGE_TYPE_PNG);
  }
}

TEST(MetaDataReaderTest, GifAndBmp) {
  MetaData out;
  ASSERT_TRUE(Read(Gif("89a", 300, 200), out));
  EXPECT_EQ(out.nWidth, 300);
  EXPECT_EQ(out.nHeight, 200);
  ASSERT_TRUE(Read(Gif("87a", 1, 65535), out));
  EXPECT_EQ(out.nHeight, 65535);
  EXPECT_FALSE(Read(Gif("90a", 1, 1), out));
  EXPECT_EQ(out.nImageType, Brantel::IMAGE_TYPE_GIF);

  ASSERT_TRUE(Read(Bmp(1024, -768), out));  // top-down bitmap keeps its sign
  EXPECT_EQ(out.nWidth, 1024);
  EXPECT_EQ(out.nHeight, -768);
  EXPECT_FALSE(Read(Bmp(1, 1, 0x01000000), out));
  EXPECT_EQ(out.nImageType, Brantel::IMAGE_TYPE_BMP);
}

TEST(MetaDataReaderTest, JpegSizeOnceTheFrameHeaderIsThere) {
  std::size_t sof = 0;
  const std::string exif = ExifSegment(false, {{0x010F, 2, 6, 0, "Maker"}});
  const std::string jpeg = Jpeg(1920, 1080, exif, &sof);
  for (std::size_t n = 32; n <= jpeg.size(); ++n) {
    MetaData out;
    const bool ok = Read(jpeg.substr(0, n), out);
    EXPECT_EQ(ok, n >= sof + 10) << n;
    if (ok) {
      EXPECT_EQ(out.nWidth, 1920);
      EXPECT_EQ(out.nHeight, 1080);
      EXPECT_EQ(out.strMake, "Maker");
    }
  }
}

TEST(MetaDataReaderTest, ExifOrientationInBothByteOrders) {
  struct Case {
    bool bigEndian;
    uint16_t stored;
    int16_t expected;
  } cases[] = {
      {true, 6, 6}, {false, 6, 6}, {true, 0, 1}, {false, 0, 1}, {true, 12, 9}, {false, 12, 9}, {false, 8, 8},
  };
  for (const Case& c : cases) {
    const std::string exif = ExifSegment(c.bigEndian, {
                                                          {0x0112, 3, 1, c.stored, ""},
                                                          {0x0110, 2, 6, 0, "Model"},
                                                          {0x9003, 2, 20, 0, "2020:01:02 03:04:05"},
                                                          {0x0102, 3, 1, 8, ""},
                                                      });
    MetaData out;
    ASSERT_TRUE(Read(Jpeg(40, 30, exif), out)) << c.bigEndian;
    EXPECT_EQ(out.nOrientation, c.expected) << c.bigEndian << " " << c.stored;
    EXPECT_EQ(out.strModel, "Model");
    EXPECT_EQ(out.strDateTimeOriginal, "2020:01:02 03:04:05");
    EXPECT_EQ(out.nBitsPerSample, 8);
    EXPECT_EQ(out.nWidth, 40);
  }
}

// EXIF width and height (tags 0x0100 and 0x0101) end the walk before the
// frame header.
TEST(MetaDataReaderTest, ExifSizeWins) {
  const std::string exif = ExifSegment(true, {{0x0100, 4, 1, 4000, ""}, {0x0101, 4, 1, 3000, ""}});
  MetaData out;
  ASSERT_TRUE(Read(Jpeg(40, 30, exif), out));
  EXPECT_EQ(out.nWidth, 4000);
  EXPECT_EQ(out.nHeight, 3000);
}

TEST(MetaDataReaderTest, HostileExifAndSegments) {
  std::vector<std::string> inputs;
  // Entry count far beyond the segment.
  {
    std::string exif = ExifSegment(false, {{0x0112, 3, 1, 6, ""}});
    exif[18] = '\xFF';
    exif[19] = '\xFF';
    inputs.push_back(Jpeg(5, 5, exif));
    inputs.push_back(Jpeg(5, 5, exif).substr(0, 40));
  }
  // Text offsets pointing outside the data, and one just below 2^31.
  for (uint32_t offset : {0x7FFFFFF0u, 0x10000u, 200u}) {
    std::string exif = ExifSegment(true, {{0x010F, 2, 4, offset, ""}});
    inputs.push_back(Jpeg(5, 5, exif));
  }
  // Segment lengths of 0 and 1 (no progress without the marker step),
  // and one larger than the data.
  for (uint16_t length : {0, 1, 0xFFFF}) {
    std::string s("\xFF\xD8", 2);
    PutBe16(s, 0xFFE1);
    PutBe16(s, length);
    s += std::string("Exif\0\0MM", 8);
    s += std::string(24, '\xFF');
    inputs.push_back(s);
  }
  // A long run of empty skip segments.
  {
    std::string s("\xFF\xD8", 2);
    for (int i = 0; i < 1000; ++i) PutBe16(s, 0xFFFE), PutBe16(s, 2);
    inputs.push_back(s);
  }
  for (const std::string& input : inputs) {
    MetaData out;
    Read(input, out);  // must stay inside the bytes; the verdict is free
    EXPECT_EQ(out.nImageType, Brantel::IMAGE_TYPE_JPEG);
  }
}

// Every prefix and many random corruptions of each fixture stay inside their
// bytes (ASan reports any read beyond); regression inputs for the fuzzer.
TEST(MetaDataReaderTest, CorruptedFixturesStayInBounds) {
  const std::string fixtures[] = {
      Png(1, 2),
      Gif("89a", 3, 4),
      Bmp(5, 6),
      Jpeg(7, 8, ExifSegment(true, {{0x0112, 3, 1, 6, ""}, {0x010F, 2, 6, 0, "Maker"}})),
      Jpeg(7, 8, ExifSegment(false, {{0x0132, 2, 20, 0, "2021:01:01 00:00:00"}})),
  };
  std::mt19937 random(12345);
  for (const std::string& fixture : fixtures) {
    for (std::size_t n = 0; n <= fixture.size(); ++n) {
      // A heap copy of exactly n bytes, so that ASan sees any overrun.
      std::vector<char> bytes(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n));
      MetaData out;
      CMetaDataReader().ReadMetaData(bytes.data(), static_cast<int>(bytes.size()), out);
    }
    for (int round = 0; round < 2000; ++round) {
      std::vector<char> bytes(fixture.begin(), fixture.end());
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
      bytes.resize(32 + random() % (bytes.size() - 31));
      MetaData out;
      CMetaDataReader().ReadMetaData(bytes.data(), static_cast<int>(bytes.size()), out);
    }
  }
}

TEST(MetaDataReaderTest, FromPath) {
  testing_support::TempDir dir;
  const std::string path = dir.file("picture.png");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string png = Png(321, 123);  // shorter than 32768: the rest reads as zero
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
  }
  MetaData out;
  CMetaDataReader reader;
  ASSERT_TRUE(reader.ReadMetaData(path, 0, out));
  EXPECT_EQ(out.nWidth, 321);
  EXPECT_EQ(out.nHeight, 123);

  MetaData missing;
  EXPECT_FALSE(reader.ReadMetaData(dir.file("absent.png"), 0, missing));
  EXPECT_EQ(missing.nImageType, 0);
}

}  // namespace
