#pragma once
// Tiny image files built byte by byte for the metadata reader and the
// resource cache tests: the headers that carry the size, nothing more.
#include <cstdint>
#include <string>
#include <vector>

namespace image_fixtures {

inline void PutBe16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
inline void PutBe32(std::string& s, uint32_t v) {
  PutBe16(s, v >> 16);
  PutBe16(s, v & 0xFFFF);
}
inline void PutLe16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void PutLe32(std::string& s, uint32_t v) {
  PutLe16(s, v & 0xFFFF);
  PutLe16(s, v >> 16);
}

// Signature, IHDR (length ihdrLength, then width, height and 5 bytes),
// a CRC placeholder and `tail` more bytes.
inline std::string Png(uint32_t width, uint32_t height, uint32_t ihdrLength = 13, std::size_t tail = 0) {
  std::string s("\x89PNG\r\n\x1A\n", 8);
  PutBe32(s, ihdrLength);
  s += "IHDR";
  PutBe32(s, width);
  PutBe32(s, height);
  s += std::string("\x08\x06\x00\x00\x00", 5);
  PutBe32(s, 0x12345678);  // CRC, not checked
  s += std::string(tail, '\0');
  return s;
}

inline std::string Gif(const char* version, uint16_t width, uint16_t height) {
  std::string s = std::string("GIF") + version;
  PutLe16(s, width);
  PutLe16(s, height);
  s += std::string(32, '\0');
  return s;
}

inline std::string Bmp(int32_t width, int32_t height, uint32_t reserved = 0) {
  std::string s("BM");
  PutLe32(s, 1000);      // file size
  PutLe32(s, reserved);  // reserved
  PutLe32(s, 54);        // data offset
  PutLe32(s, 40);        // header size
  PutLe32(s, static_cast<uint32_t>(width));
  PutLe32(s, static_cast<uint32_t>(height));
  s += std::string(16, '\0');
  return s;
}

struct ExifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // number, or the offset of `text` when text is not empty
  std::string text;
};

// An APP1 EXIF segment in the given byte order; texts are placed after the
// directory and their offsets (from the TIFF header) filled in.
inline std::string ExifSegment(bool bigEndian, std::vector<ExifEntry> entries) {
  auto p16 = [&](std::string& s, uint32_t v) { bigEndian ? PutBe16(s, v) : PutLe16(s, v); };
  auto p32 = [&](std::string& s, uint32_t v) { bigEndian ? PutBe32(s, v) : PutLe32(s, v); };
  std::string tiff = bigEndian ? "MM" : "II";
  p16(tiff, 42);
  p32(tiff, 8);
  p16(tiff, static_cast<uint32_t>(entries.size()));
  uint32_t textOffset = static_cast<uint32_t>(tiff.size() + entries.size() * 12 + 4);
  std::string texts;
  for (ExifEntry& e : entries) {
    if (!e.text.empty()) {
      e.value = textOffset + static_cast<uint32_t>(texts.size());
      texts += e.text;
      texts.push_back('\0');
    }
  }
  for (const ExifEntry& e : entries) {
    p16(tiff, e.tag);
    p16(tiff, e.type);
    p32(tiff, e.count);
    if (e.type == 3 && e.text.empty()) {  // SHORT: the value's first two bytes
      p16(tiff, e.value);
      p16(tiff, 0);
    } else {
      p32(tiff, e.value);
    }
  }
  p32(tiff, 0);  // no next directory
  tiff += texts;
  std::string s("\xFF\xE1", 2);
  PutBe16(s, static_cast<uint32_t>(2 + 6 + tiff.size()));
  s += std::string("Exif\0\0", 6);
  s += tiff;
  return s;
}

inline std::string Segment(uint16_t marker, std::size_t payload) {
  std::string s;
  PutBe16(s, marker);
  PutBe16(s, static_cast<uint32_t>(payload + 2));
  s += std::string(payload, '\x11');
  return s;
}

// SOI, APP0, the EXIF segment (when given), DQT, DHT, SOF0 and some scan
// bytes. sofOffset receives the SOF0 marker's offset.
inline std::string Jpeg(uint16_t width, uint16_t height, const std::string& exif, std::size_t* sofOffset = nullptr) {
  std::string s("\xFF\xD8", 2);
  s += Segment(0xFFE0, 14);
  s += exif;
  s += Segment(0xFFDB, 67);
  s += Segment(0xFFC4, 31);
  if (sofOffset != nullptr) *sofOffset = s.size();
  PutBe16(s, 0xFFC0);
  PutBe16(s, 17);
  s.push_back('\x08');
  PutBe16(s, height);
  PutBe16(s, width);
  s += std::string(12, '\x01');
  s += std::string(64, '\x22');  // scan data
  return s;
}

}  // namespace image_fixtures
