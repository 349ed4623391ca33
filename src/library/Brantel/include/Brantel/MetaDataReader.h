#pragma once
// Image metadata from the leading bytes of an image: its kind (BMP, JPEG, PNG,
// GIF), its size in pixels and, for JPEG, a few EXIF fields (orientation,
// camera, dates). Enough bytes for this arrive early in a download, so the
// resource cache announces an image's dimensions before the body is complete.
//
// The bytes are untrusted (they come from any server or any file): every
// offset and length read from them is checked against the bytes at hand
// before it is used, and a reading that does not fit gives false.
//
// Threading: CMetaDataReader keeps no state; any thread may use any reader.
// MetaData is a plain value owned by its caller and is passed by reference to
// the listeners of the resource loader (its layout is shared with them).
#include <Brantel/Export.h>

#include <cstdint>
#include <string>

namespace Brantel {

// Image type codes.
enum IMAGE_TYPE : int32_t {
  IMAGE_TYPE_NONE = 0,
  IMAGE_TYPE_BMP = 1,
  IMAGE_TYPE_JPEG = 2,
  IMAGE_TYPE_PNG = 3,
  IMAGE_TYPE_GIF = 4,
};

struct BRANTEL_API MetaData {
  std::string strMake;               // EXIF 0x010F Make
  std::string strModel;              // EXIF 0x0110 Model
  std::string strDateTime;           // EXIF 0x0132 DateTime
  std::string strDateTimeOriginal;   // EXIF 0x9003 DateTimeOriginal (capture)
  std::string strDateTimeDigitized;  // EXIF 0x9004 DateTimeDigitized
  uint16_t nBitsPerSample = 0;       // EXIF 0x0102
  int16_t nReserved = 0;             // never set
  int16_t nOrientation = 0;          // EXIF 0x0112, within 1..9; 0 when absent
  uint16_t nCompression = 0;         // EXIF 0x0103
  int32_t nWidth = 0;                // pixels
  int32_t nHeight = 0;               // pixels (negative for a top-down BMP)
  int32_t nImageType = IMAGE_TYPE_NONE;
};

// Byte order of 16- and 32-bit values as stored, to the host's order.
inline uint16_t ltoh(uint16_t v) { return v; }
inline uint32_t ltoh(uint32_t v) { return v; }
inline uint16_t btoh(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t btoh(uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

class BRANTEL_API CMetaDataReader {
 public:
  // Bytes read from a file for ReadMetaData(path, ...).
  static constexpr int kFileHeadSize = 32768;
  // Fewest bytes ReadMetaData looks at.
  static constexpr int kMinimumBytes = 32;

  CMetaDataReader() {}
  ~CMetaDataReader() {}

  // The type whose signature the leading bytes carry (BM, the PNG signature,
  // GIF, FF D8, tested in that order); 0 for none, for null data, or when a
  // signature is longer than the bytes.
  int GetImageType(const char* data, int length);

  // False for null data or fewer than 32 bytes (out untouched). Otherwise out
  // is cleared, its type set, and the reader of that type decides; false for
  // an unknown type or when the size cannot be read from these bytes yet.
  // A false result may still have set some fields.
  bool ReadMetaData(const char* data, int length, MetaData& out);
  // The first 32768 bytes of the file (missing bytes read as zero); the
  // integer is not used. A file that cannot be opened gives false, type 0.
  bool ReadMetaData(const std::string& path, int unused, MetaData& out);

 private:
  bool __ReadBmpMetaData(const unsigned char* data, int length, MetaData& out);
  bool __ReadPngMetaData(const unsigned char* data, int length, MetaData& out);
  bool __ReadGifMetaData(const unsigned char* data, int length, MetaData& out);
  bool __ReadJpegMetaData(const unsigned char* data, int length, MetaData& out);
  // The APP1 segment at data, with length bytes available from there.
  bool __ReadExif(const unsigned char* data, int length, MetaData& out);
  void __ClearMetaData(MetaData& out);
};

}  // namespace Brantel
