// The frame header check, frame writing and the stream reassembly shared by
// both command packet translators.
#include <Brantel/TranslatorUtility.h>

#include <Brantel/AesCryptor.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include "packet/TranslatorFrame.h"

#include <cstring>

namespace Brantel {

// Accepts a header word only if its top nibble is kFrameMagic, its whole top byte is that magic
// followed by the check nibble derived from the low 24-bit size, and the size is not the all-ones
// value; each failure is logged separately.
bool CheckMagicCode(int header) {
  const uint32_t word = static_cast<uint32_t>(header);
  const uint32_t magic = word >> 28;
  if (magic != kFrameMagic) {
    BRANTEL_LOG(9, "invalid magic bit, 0x%08X, 0x%08X", kFrameMagic, magic);
    return false;
  }
  const uint32_t size = word & 0xFFFFFFu;
  const uint32_t found = word >> 24;
  const uint32_t expected = (kFrameMagic << 4) | GetFrameCheckNibble(size);
  if (found != expected) {
    BRANTEL_LOG(9, "invalid magic code, 0x%08X, 0x%08X", found, expected);
    return false;
  }
  // The all-ones size is refused even when its check nibble matches.
  if (size == 0xFFFFFFu) {
    BRANTEL_LOG(9, "invalid magic size, %d, %d", 0xFFFFFF, 0xFFFFFF);
    return false;
  }
  return true;
}

namespace frame {

// Taking the lock keeps this from racing an Append or Consume on another thread.
void ClearFrameBuffer(CStreamBuffer& buffer, std::mutex& lock) {
  std::lock_guard<std::mutex> guard(lock);
  if (buffer.GetStoredSize() > 0) buffer.SetStoredSize(0);
}

bool ParseFrameStream(CStreamBuffer& buffer, std::mutex& lock, const char* data, int size,
                      const FRAME_CODEC& codec, const BodyDecoder& decode) {
  if (data == nullptr || size <= 0) {
    BRANTEL_LOG(5, "invalid parameter, pStream : %d, nSize : %d", data != nullptr, size);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // A failed append empties the buffer, so any partial frame already held is lost as well.
    if (!buffer.Append(data, size)) {
      BRANTEL_LOG(5, "receive buffer append failed, size : %d, buffered : %d", size,
                  buffer.GetStoredSize());
      if (buffer.GetStoredSize() > 0) buffer.SetStoredSize(0);
      return false;
    }
  }
  // At or below the codec threshold a header is not read yet; the call succeeds and waits for more
  // data.
  if (buffer.GetStoredSize() <= codec.threshold) return true;

  int offset = 0;
  // Frames are walked by offset and nothing is removed inside the loop, so a frame split across
  // calls stays at the buffer start.
  while (buffer.GetStoredSize() - offset > codec.threshold) {
    const int buffered = buffer.GetStoredSize();
    // The buffer is re-read every round: a hook may have grown or emptied it.
    char* start = buffer.GetBuffer() + offset;
    const uint32_t header = ReadUint32(start);
    if (!CheckMagicCode(static_cast<int>(header))) {
      BRANTEL_LOG(codec.headerFailureLevel,
                  "CheckMagicCode failed, magic_code 0x%08X, received_size : %d, buffer_size : %d",
                  header, size, buffered);
      ClearFrameBuffer(buffer, lock);
      return false;
    }
    const int bodySize = static_cast<int>(header & 0xFFFFFFu);
    // An incomplete body stops the walk without error; for example, a header naming a 33-byte body
    // with only 20 bytes after it waits for the next call.
    if (buffered - offset - kFrameHeaderSize < bodySize) break;  // the rest comes later
    if (!decode(start + kFrameHeaderSize, bodySize)) {
      BRANTEL_LOG(codec.bodyFailureLevel, codec.bodyFailureFormat, bodySize, buffered);
      ClearFrameBuffer(buffer, lock);
      return false;
    }
    offset += kFrameHeaderSize + bodySize;
    // A hook that cleared the receive buffer has dropped these frames itself.
    if (buffer.GetStoredSize() < offset) return true;
  }
  // All complete frames are removed at once, under the lock, once decoding ends.
  if (offset > 0) {
    std::lock_guard<std::mutex> guard(lock);
    buffer.Consume(offset);
  }
  return true;
}

bool MeasureFrame(ICryptor& cryptor, int contentLength, int& padding, int& bodySize) {
  if (contentLength < 0 || contentLength > kFrameMaxBodySize) return false;
  padding = cryptor.GetPaddingSize(contentLength);
  if (padding < 0 || padding >= kCipherBlockSize) return false;
  // The extra byte is the pad count. The sum is done in long long so it cannot overflow before the
  // range check; for example, content 20 with padding 12 gives a body of 33.
  const long long body = static_cast<long long>(contentLength) + padding + 1;
  if (body < kFrameMinBodySize || body > kFrameMaxBodySize) return false;
  bodySize = static_cast<int>(body);
  return true;
}

char* PrepareFrame(CStreamBuffer& output, int contentLength, int padding) {
  const int total = kFrameHeaderSize + contentLength + padding + 1;
  // Output is emptied first so the frame starts at its beginning.
  if (output.GetStoredSize() > 0 && !output.SetStoredSize(0)) return nullptr;
  if (!output.AllocateBuffer(total) || !output.SetStoredSize(total)) return nullptr;
  char* content = output.GetBuffer() + kFrameHeaderSize;
  // Zeroed padding makes the encrypted padding depend only on the cryptor.
  if (padding > 0) std::memset(content + contentLength, 0, static_cast<size_t>(padding));
  return content;
}

bool SealFrame(ICryptor& cryptor, CStreamBuffer& output, int contentLength, int padding) {
  const int encrypted = contentLength + padding;
  const int bodySize = encrypted + 1;
  // The stored size must be exactly what PrepareFrame set for these lengths, or nothing is
  // written.
  if (output.GetStoredSize() != kFrameHeaderSize + bodySize) return false;
  char* start = output.GetBuffer();
  char* content = start + kFrameHeaderSize;
  if (!cryptor.Encrypt(content, encrypted, content, encrypted)) return false;
  // The pad count stays unencrypted after the ciphertext, and the header is written last.
  content[encrypted] = static_cast<char>(padding);
  WriteUint32(start, MakeFrameHeader(static_cast<uint32_t>(bodySize)));
  return true;
}

bool CheckFrameBody(const char* body, int size, int& contentLength) {
  // Everything before the last byte must be whole cipher blocks.
  if (body == nullptr || size < kFrameMinBodySize || (size - 1) % kCipherBlockSize != 0) {
    BRANTEL_LOG(5, "invalid frame body, nSize : %d", size);
    return false;
  }
  const int padding = static_cast<unsigned char>(body[size - 1]);
  if (padding >= kCipherBlockSize) {
    BRANTEL_LOG(5, "invalid pad count, nSize : %d, padding : %d", size, padding);
    return false;
  }
  // For example, with 16-byte blocks a 33-byte body ending in 12 holds 20 content bytes.
  contentLength = size - 1 - padding;
  return true;
}

}  // namespace frame
}  // namespace Brantel
