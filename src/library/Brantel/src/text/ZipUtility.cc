// gzip compression and decompression between stream buffers.
#include <Brantel/ZipUtility.h>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Brantel {

namespace {

// For inflateInit2 this value accepts only gzip-wrapped data, not the zlib wrapper or raw deflate
// data.
constexpr int kGzipWindowBits = 31;  // 15 bits of window plus the gzip wrapper
constexpr int kDeflateMemLevel = 8;
// Both chunks are arrays on the stack of the function that uses them.
constexpr int kDeflateChunk = 65536;
constexpr int kInflateChunk = 32768;
constexpr int kCompressHeadroom = 128;

// Gives all input to deflate at once and repeats Z_FINISH until Z_STREAM_END, moving each chunk of
// output into out by Append. out is added to, not cleared, and may keep part of the output when
// false is returned.
bool CompressBytes(const char* data, int size, CStreamBuffer& out) {
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  int ret = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                         kDeflateMemLevel, Z_DEFAULT_STRATEGY);
  if (ret != Z_OK) {
    BRANTEL_LOG(9, "deflateInit2 failed : %d", ret);
    return false;
  }
  // Leaves room for the input plus the gzip header and trailer, so data that does not shrink
  // seldom makes out grow; 1000 bytes reserve 1128. The test keeps size + 128 from overflowing
  // int.
  out.reserve(size > INT32_MAX - kCompressHeadroom ? size : size + kCompressHeadroom);

  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  unsigned char window[kDeflateChunk];
  do {
    stream.next_out = window;
    stream.avail_out = kDeflateChunk;
    ret = deflate(&stream, Z_FINISH);
    // Z_BUF_ERROR only means there was no progress in this round; the loop tries again with an
    // empty window.
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      BRANTEL_LOG(9, "deflate failed : %d", ret);
      // deflateEnd is still called to free zlib's state; its result is only logged.
      BRANTEL_LOG(9, "deflate failed : %d", deflateEnd(&stream));
      return false;
    }
    const int produced = kDeflateChunk - static_cast<int>(stream.avail_out);
    if (produced > 0 && !out.Append(reinterpret_cast<const char*>(window), produced)) {
      deflateEnd(&stream);
      return false;
    }
  } while (ret != Z_STREAM_END);

  // The data is all in out by now, but a failing deflateEnd still gives false.
  ret = deflateEnd(&stream);
  if (ret != Z_OK) {
    BRANTEL_LOG(9, "deflate failed : %d", ret);
    return false;
  }
  return true;
}

// Handles that share one storage would see their input move while the output
// grows: such input is read from a copy.
bool SharesStorage(const CStreamBuffer& in, const CStreamBuffer& out) {
  return in.GetBuffer() != nullptr && in.GetBuffer() == out.GetBuffer();
}

}  // namespace

bool CompressData(CStreamBuffer& in, CStreamBuffer& out) {
  if (SharesStorage(in, out)) {
    // The copy keeps the input fixed while out's reserve and Append may move the shared storage.
    const std::string copy(in.GetBuffer(), static_cast<std::size_t>(in.GetStoredSize()));
    return CompressBytes(copy.data(), static_cast<int>(copy.size()), out);
  }
  return CompressBytes(in.GetBuffer(), in.GetStoredSize(), out);
}

bool CompressData(const char* text, CStreamBuffer& out) {
  // Empty and null text is refused rather than compressed to an empty gzip stream; a length beyond
  // INT32_MAX would not fit CompressBytes's int.
  if (text == nullptr || *text == '\0') return false;
  const std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(INT32_MAX)) return false;
  return CompressBytes(text, static_cast<int>(length), out);
}

bool DecompressData(CStreamBuffer& in, CStreamBuffer& out) {
  return DecompressData(in, out, kMaxDecompressedSize);
}

// The output is capped: a few kilobytes of gzip from a peer can expand to
// gigabytes, and the buffer's size is a 32-bit count.
bool DecompressData(CStreamBuffer& in, CStreamBuffer& out, int maxOutput) {
  bool exceeded = false;
  return DecompressData(in, out, maxOutput, exceeded);
}

bool DecompressData(CStreamBuffer& in, CStreamBuffer& out, int maxOutput, bool& exceeded) {
  exceeded = false;
  // Zero or a negative cap means the default cap.
  if (maxOutput <= 0) maxOutput = kMaxDecompressedSize;
  if (SharesStorage(in, out)) {
    // The recursive call checks the clone for shared storage again.
    CStreamBuffer copy = in.clone();
    return DecompressData(copy, out, maxOutput, exceeded);
  }
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  int ret = inflateInit2(&stream, kGzipWindowBits);
  if (ret != Z_OK) {
    BRANTEL_LOG(9, "inflateInit2 failed : %d", ret);
    return false;
  }
  const int inSize = in.GetStoredSize();
  // Reserves twice the input but never more than the cap, halving first so 2 × inSize cannot
  // overflow. 10000 bytes in with a cap of 1000000 reserve 20000; 800000 bytes in reserve 1000000.
  out.reserve(std::min(inSize, maxOutput / 2) * 2);

  stream.next_in = reinterpret_cast<Bytef*>(in.GetBuffer());
  stream.avail_in = static_cast<uInt>(inSize);
  // A 64-bit total, so adding a chunk cannot overflow before the comparison.
  long long total = 0;
  unsigned char window[kInflateChunk];
  do {
    stream.next_out = window;
    stream.avail_out = kInflateChunk;
    ret = inflate(&stream, Z_SYNC_FLUSH);
    // With a fresh window every round, Z_BUF_ERROR means the input ran out
    // before the end of the stream: the data was cut off.
    if (ret != Z_OK && ret != Z_STREAM_END) {
      BRANTEL_LOG(9, "inflate failed : %d", ret);
      BRANTEL_LOG(9, "inflateEnd failed : %d", inflateEnd(&stream));
      return false;
    }
    const int produced = kInflateChunk - static_cast<int>(stream.avail_out);
    total += produced;
    // The cap is checked before appending, so the round that passes it is dropped but earlier
    // rounds stay in out: with a cap of 40000, 32768 bytes are kept and false is returned. Output
    // of exactly the cap is accepted.
    if (total > maxOutput) {
      BRANTEL_LOG(9, "inflate failed : output exceeds %d bytes", maxOutput);
      exceeded = true;
      inflateEnd(&stream);
      return false;
    }
    if (produced > 0 && !out.Append(reinterpret_cast<const char*>(window), produced)) {
      inflateEnd(&stream);
      return false;
    }
  } while (ret != Z_STREAM_END);

  ret = inflateEnd(&stream);
  if (ret != Z_OK) {
    BRANTEL_LOG(9, "inflateEnd failed : %d", ret);
    return false;
  }
  return true;
}

}  // namespace Brantel
