#pragma once
// Incremental decoder of the chunked transfer coding of an HTTP/1.1 response
// body. It has no socket: bytes go in as they arrive, in pieces of any size,
// and the de-chunked data comes out. One object decodes one body; Reset()
// prepares it for the next. Not thread-safe: the owner serialises calls.
#include <Brantel/Export.h>

#include <cstddef>
#include <string>

namespace Brantel {

class BRANTEL_API CHttpChunkedDecoder {
 public:
  enum Result {
    kNeedMore = 0,  // everything given was taken; the body goes on
    kDone = 1,      // the last chunk and the trailer have arrived
    kError = 2,     // malformed framing or a limit exceeded; see Error()
  };

  // Longest chunk-size line (size, extensions and white space) accepted.
  static constexpr std::size_t kMaxSizeLineBytes = 4096;
  // Largest total of trailer lines accepted after the last chunk.
  static constexpr std::size_t kMaxTrailerBytes = 16384;
  // Largest single chunk accepted (the size field is 64-bit hexadecimal).
  static constexpr unsigned long long kMaxChunkBytes = 1ULL << 40;

  CHttpChunkedDecoder();

  // Decodes up to `size` bytes, appending chunk data to `out`. `consumed`
  // receives the number of input bytes that belong to the body: all of them
  // for kNeedMore, those up to the end of the trailer for kDone (bytes after
  // it are not part of this body). After kDone or kError further calls
  // return the same result and take nothing.
  Result Feed(const char* data, std::size_t size, std::string& out, std::size_t* consumed = nullptr);

  void Reset();
  bool IsDone() const { return state_ == State::kDone; }
  // Text describing the fault after kError; empty otherwise.
  const std::string& Error() const { return error_; }
  // Data bytes produced since the last Reset.
  unsigned long long DecodedBytes() const { return decoded_; }

 private:
  enum class State {
    kSize,          // hexadecimal digits of the chunk size
    kSizeTail,      // white space or ";extension" up to the line end
    kSizeLF,        // the LF after a CR of the size line
    kData,          // chunk data
    kDataCR,        // CR after the data
    kDataLF,        // LF after the data
    kTrailerStart,  // start of a trailer line, or the final empty line
    kTrailerLine,   // inside a trailer field line
    kTrailerLF,     // the LF after a CR in the trailer
    kDone,
    kError,
  };

  Result Fail(const char* why);
  void EndSizeLine();

  State state_;
  unsigned long long chunkSize_;
  unsigned long long remaining_;
  std::size_t sizeDigits_;
  std::size_t lineBytes_;
  std::size_t trailerBytes_;
  bool trailerLineEmpty_;
  bool inExtension_;
  unsigned long long decoded_;
  std::string error_;
};

}  // namespace Brantel
