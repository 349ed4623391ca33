// Image metadata from leading bytes. All positions are computed in 64 bits
// and checked against the bytes at hand before any read, so hostile lengths
// and offsets end a reading with false instead of reading out of bounds.
#include <Brantel/MetaDataReader.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace Brantel {

namespace {

struct SIGN_INFO {
  const char* sign;
  int size;
  int type;
};

// Signatures in the order they are tested.
const SIGN_INFO stSignInfo[] = {
    {"BM", 2, IMAGE_TYPE_BMP},
    {"\x89PNG\r\n\x1A\n", 8, IMAGE_TYPE_PNG},
    {"GIF", 3, IMAGE_TYPE_GIF},
    {"\xFF\xD8", 2, IMAGE_TYPE_JPEG},
};

const char kIHDRSign[] = "IHDR";
const unsigned char kReservedSign[4] = {0, 0, 0, 0};
const char kVersion1[] = "89a";
const char kVersion2[] = "87a";

// JPEG segments walked over on the way to the frame header.
const uint16_t kSkipMarker[] = {
    0xFFFE, 0xFFE1, 0xFFE0, 0xFFE2, 0xFFE3, 0xFFE4, 0xFFE5, 0xFFE6, 0xFFE7, 0xFFE8,
    0xFFE9, 0xFFEA, 0xFFEB, 0xFFEC, 0xFFED, 0xFFEE, 0xFFEF, 0xFFDB, 0xFFC4,
};
const uint16_t kSOFMarker[] = {0xFFC0, 0xFFC1, 0xFFC2};
const uint16_t kApp1Marker = 0xFFE1;
const unsigned char kExifSign[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kBigEndianSign[] = "MM";

enum EXIF_TAG : uint16_t {
  kTagImageWidth = 0x0100,
  kTagImageLength = 0x0101,
  kTagBitsPerSample = 0x0102,
  kTagCompression = 0x0103,
  kTagPhotometric = 0x0106,
  kTagMake = 0x010F,
  kTagModel = 0x0110,
  kTagOrientation = 0x0112,
  kTagXResolution = 0x011A,
  kTagYResolution = 0x011B,
  kTagDateTime = 0x0132,
  kTagExifVersion = 0x9000,
  kTagDateTimeDigitized = 0x9004,
  kTagDateTimeOriginal = 0x9003,
};

// The EXIF tags known to the reader (in host order; the reader brings each
// tag it reads into host order before comparing).
const uint16_t kExifTags[] = {
    kTagImageWidth, kTagImageLength, kTagBitsPerSample, kTagCompression, kTagPhotometric,
    kTagMake,       kTagModel,       kTagOrientation,   kTagXResolution, kTagYResolution,
    kTagDateTime,   kTagExifVersion, kTagDateTimeDigitized, kTagDateTimeOriginal,
};

// Size of one EXIF directory entry: tag, type, count, value.
constexpr int64_t kExifEntrySize = 12;
// From the APP1 marker: marker 2, length 2, "Exif\0\0" 6, then the TIFF header.
constexpr int64_t kTiffHeaderOffset = 10;
// The first directory is taken to follow the 8-byte TIFF header.
constexpr int64_t kEntryCountOffset = kTiffHeaderOffset + 8;
constexpr int64_t kFirstEntryOffset = kEntryCountOffset + 2;

uint16_t ReadU16(const unsigned char* p, bool bigEndian) {
  uint16_t v;
  std::memcpy(&v, p, sizeof(v));
  return bigEndian ? btoh(v) : ltoh(v);
}

uint32_t ReadU32(const unsigned char* p, bool bigEndian) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return bigEndian ? btoh(v) : ltoh(v);
}

bool IsOneOf(uint16_t marker, const uint16_t* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (table[i] == marker) return true;
  }
  return false;
}

}  // namespace

int CMetaDataReader::GetImageType(const char* data, int length) {
  if (data == nullptr || length <= 0) return IMAGE_TYPE_NONE;
  for (const SIGN_INFO& info : stSignInfo) {
    if (info.size <= length && std::memcmp(data, info.sign, static_cast<std::size_t>(info.size)) == 0) {
      return info.type;
    }
  }
  return IMAGE_TYPE_NONE;
}

bool CMetaDataReader::ReadMetaData(const char* data, int length, MetaData& out) {
  if (data == nullptr || length < kMinimumBytes) return false;
  __ClearMetaData(out);
  out.nImageType = GetImageType(data, length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  switch (out.nImageType) {
    case IMAGE_TYPE_BMP:
      return __ReadBmpMetaData(bytes, length, out);
    case IMAGE_TYPE_PNG:
      return __ReadPngMetaData(bytes, length, out);
    case IMAGE_TYPE_GIF:
      return __ReadGifMetaData(bytes, length, out);
    case IMAGE_TYPE_JPEG:
      return __ReadJpegMetaData(bytes, length, out);
    default:
      return false;
  }
}

bool CMetaDataReader::ReadMetaData(const std::string& path, int, MetaData& out) {
  std::vector<char> buffer(kFileHeadSize, 0);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::size_t n = std::fread(buffer.data() + done, 1, buffer.size() - done, file);
      if (n == 0) break;  // end of file or an error: the rest stays zero
      done += n;
    }
    std::fclose(file);
  }
  return ReadMetaData(buffer.data(), kFileHeadSize, out);
}

// Width and height are signed 32-bit little-endian numbers at 18 and 22.
bool CMetaDataReader::__ReadBmpMetaData(const unsigned char* data, int length, MetaData& out) {
  if (length < 26) return false;
  if (std::memcmp(data + 6, kReservedSign, sizeof(kReservedSign)) != 0) return false;
  out.nWidth = static_cast<int32_t>(ReadU32(data + 18, false));
  out.nHeight = static_cast<int32_t>(ReadU32(data + 22, false));
  return true;
}

// The first chunk must be IHDR: its type at 12, width at 16, height at 20.
// Its length must be the 13 bytes the format prescribes; any other value
// (0, which would place the type before the data, or a huge one, which would
// overflow the offsets) is not a readable header.
bool CMetaDataReader::__ReadPngMetaData(const unsigned char* data, int length, MetaData& out) {
  constexpr int64_t kLengthOffset = 8;
  constexpr uint32_t kIhdrLength = 13;
  if (length < kLengthOffset + 4) return false;
  const uint32_t n = ReadU32(data + kLengthOffset, true);
  if (n != kIhdrLength) return false;
  const int64_t typeOffset = static_cast<int64_t>(n) - 1;
  if (static_cast<int64_t>(n) + 11 > length) return false;
  if (std::memcmp(data + typeOffset, kIHDRSign, 4) != 0) return false;
  out.nWidth = static_cast<int32_t>(ReadU32(data + n + 3, true));
  out.nHeight = static_cast<int32_t>(ReadU32(data + n + 7, true));
  return true;
}

bool CMetaDataReader::__ReadGifMetaData(const unsigned char* data, int length, MetaData& out) {
  if (length < 10) return false;
  if (std::memcmp(data + 3, kVersion1, 3) != 0 && std::memcmp(data + 3, kVersion2, 3) != 0) return false;
  out.nWidth = ReadU16(data + 6, false);
  out.nHeight = ReadU16(data + 8, false);
  return true;
}

bool CMetaDataReader::__ReadJpegMetaData(const unsigned char* data, int length, MetaData& out) {
  int64_t p = 2;  // after the start-of-image marker
  const int64_t end = length;
  for (;;) {
    if (!(p + 4 < end)) return false;
    const uint16_t marker = ReadU16(data + p, true);
    if (!IsOneOf(marker, kSkipMarker, sizeof(kSkipMarker) / sizeof(kSkipMarker[0]))) break;
    if (marker == kApp1Marker) __ReadExif(data + p, static_cast<int>(end - p), out);
    // Every step moves forward by at least the marker, so the walk ends.
    p += 2 + static_cast<int64_t>(ReadU16(data + p + 2, true));
  }
  if (out.nWidth != 0 || out.nHeight != 0) return true;
  const uint16_t marker = ReadU16(data + p, true);
  if (!IsOneOf(marker, kSOFMarker, sizeof(kSOFMarker) / sizeof(kSOFMarker[0]))) return false;
  if (!(p + 9 < end)) return false;
  out.nHeight = ReadU16(data + p + 5, true);
  out.nWidth = ReadU16(data + p + 7, true);
  return true;
}

bool CMetaDataReader::__ReadExif(const unsigned char* data, int length, MetaData& out) {
  if (data == nullptr || length < kFirstEntryOffset) return false;
  if (ReadU16(data, true) != kApp1Marker) return false;
  // Reads stay inside the segment (its length counts from the length field)
  // and inside the bytes at hand.
  const int64_t segment = 2 + static_cast<int64_t>(ReadU16(data + 2, true));
  if (segment - 2 > length) return false;
  const int64_t avail = segment < length ? segment : length;
  if (avail < kFirstEntryOffset) return false;
  if (std::memcmp(data + 4, kExifSign, sizeof(kExifSign)) != 0) return false;

  const unsigned char* tiff = data + kTiffHeaderOffset;
  const bool bigEndian = std::memcmp(tiff, kBigEndianSign, 2) == 0;
  const uint16_t count = ReadU16(data + kEntryCountOffset, bigEndian);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t entry = kFirstEntryOffset + kExifEntrySize * i;
    if (entry + kExifEntrySize > avail) return false;
    const uint16_t tag = ReadU16(data + entry, bigEndian);
    const uint32_t value = ReadU32(data + entry + 8, bigEndian);
    if (value >= 0x80000000u) return false;
    if (!IsOneOf(tag, kExifTags, sizeof(kExifTags) / sizeof(kExifTags[0]))) continue;
    std::string* text = nullptr;
    switch (tag) {
      case kTagImageWidth:
        out.nWidth = static_cast<int32_t>(value);
        break;
      case kTagImageLength:
        out.nHeight = static_cast<int32_t>(value);
        break;
      case kTagBitsPerSample:
        out.nBitsPerSample = ReadU16(data + entry + 8, bigEndian);
        break;
      case kTagCompression:
        out.nCompression = ReadU16(data + entry + 8, bigEndian);
        break;
      case kTagOrientation: {
        int16_t orientation = static_cast<int16_t>(ReadU16(data + entry + 8, bigEndian));
        if (orientation < 1) orientation = 1;
        if (orientation > 9) orientation = 9;
        out.nOrientation = orientation;
        break;
      }
      case kTagMake:
        text = &out.strMake;
        break;
      case kTagModel:
        text = &out.strModel;
        break;
      case kTagDateTime:
        text = &out.strDateTime;
        break;
      case kTagDateTimeOriginal:
        text = &out.strDateTimeOriginal;
        break;
      case kTagDateTimeDigitized:
        text = &out.strDateTimeDigitized;
        break;
      default:
        break;
    }
    if (text != nullptr) {
      // The value is the text's offset from the TIFF header.
      const int64_t start = kTiffHeaderOffset + static_cast<int64_t>(value);
      if (start >= avail) return false;
      const unsigned char* from = data + start;
      const void* nul = std::memchr(from, 0, static_cast<std::size_t>(avail - start));
      const std::size_t size =
          nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - from)
                         : static_cast<std::size_t>(avail - start);
      text->assign(reinterpret_cast<const char*>(from), size);
    }
  }
  return true;
}

void CMetaDataReader::__ClearMetaData(MetaData& out) { out = MetaData(); }

}  // namespace Brantel
