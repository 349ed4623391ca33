#pragma once
// Frame writing and stream reassembly shared by the JSON and PML translators
// (the frame layout is described in <Brantel/TranslatorUtility.h>).

#include <Brantel/TranslatorUtility.h>

#include <functional>
#include <mutex>

namespace Brantel {

class CStreamBuffer;
class ICryptor;

namespace frame {

// How one codec reassembles its stream.
struct FRAME_CODEC {
  int threshold;                  // bytes that must be exceeded before a header is read
  int headerFailureLevel;         // log level of a rejected header
  int bodyFailureLevel;           // log level of a body that fails to decode
  const char* bodyFailureFormat;  // "%d" body size, "%d" buffered bytes
};

// Decodes one body of `size` bytes (the last being the pad count). The body
// lies in the receive buffer and may be changed in place.
using BodyDecoder = std::function<bool(char* body, int size)>;

// Appends data to buffer under lock and decodes every complete frame from
// its start, removing them afterwards. A rejected header or a failed body
// discards the whole buffer and gives false.
bool ParseFrameStream(CStreamBuffer& buffer, std::mutex& lock, const char* data, int size,
                      const FRAME_CODEC& codec, const BodyDecoder& decode);

// Empties buffer under lock.
void ClearFrameBuffer(CStreamBuffer& buffer, std::mutex& lock);

// Sizes a frame's parts: padding and body size for a content of
// contentLength bytes. False when the frame would not fit the 24-bit size.
bool MeasureFrame(ICryptor& cryptor, int contentLength, int& padding, int& bodySize);

// Makes output hold exactly the frame of a content of contentLength bytes
// (its padding bytes zeroed) and returns where the content goes; null when
// the buffer cannot grow.
char* PrepareFrame(CStreamBuffer& output, int contentLength, int padding);

// Encrypts content and padding in place, stores the pad count and the
// header. The content must already be in place.
bool SealFrame(ICryptor& cryptor, CStreamBuffer& output, int contentLength, int padding);

// Checks a received body: at least one block, whole blocks before the pad
// count, a pad count below 16. Gives the content length (body without the pad
// count and the padding).
bool CheckFrameBody(const char* body, int size, int& contentLength);

// Big-endian helpers over bytes already known to be in bounds.
inline uint32_t ReadUint32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint16_t ReadUint16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void WriteUint32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}
inline void WriteUint16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

}  // namespace frame
}  // namespace Brantel
