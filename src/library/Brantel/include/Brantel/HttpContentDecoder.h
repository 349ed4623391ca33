#pragma once
// Incremental decoder of the content codings that the HTTP client asks for
// ("gzip, deflate"). It has no socket: compressed bytes go in, decoded bytes
// come out. "deflate" is taken as the zlib format and, when the data does not
// start with a zlib header, as raw deflate data, since servers send both.
// One object decodes one body. Not thread-safe.
#include <Brantel/Export.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Brantel {

class BRANTEL_API CHttpContentDecoder {
 public:
  enum Coding {
    kIdentity = 0,
    kGzip = 1,
    kDeflate = 2,
  };

  // Largest decoded body accepted; more fails the decoding.
  static constexpr unsigned long long kMaxDecodedBytes = 1ULL << 30;

  // The coding named by a Content-Encoding value: "gzip" and "x-gzip" give
  // kGzip, "deflate" kDeflate (letter case ignored, blanks trimmed); anything
  // else, the empty value included, kIdentity.
  static Coding FromHeader(const std::string& contentEncoding);

  // `maxDecoded` bounds the decoded bytes (kMaxDecodedBytes by default).
  explicit CHttpContentDecoder(Coding coding, unsigned long long maxDecoded = kMaxDecodedBytes);
  ~CHttpContentDecoder();
  CHttpContentDecoder(const CHttpContentDecoder&) = delete;
  CHttpContentDecoder& operator=(const CHttpContentDecoder&) = delete;

  // Receives decoded bytes, at most kWindowBytes at a time; returning false
  // stops the decoding (Write then fails with "output refused").
  using Sink = std::function<bool(const char* data, std::size_t size)>;

  // Most decoded bytes handed to a sink in one call.
  static constexpr std::size_t kWindowBytes = 32768;

  // Decodes `size` bytes, appending the result to `out`. False on corrupt
  // data, data after the end of the stream, or more than the decoded limit;
  // Error() then tells why and later calls keep failing. The whole result of
  // the call is held in `out`: callers that must bound memory use the sink.
  bool Write(const char* data, std::size_t size, std::string& out);
  // The same, handing the decoded bytes to `sink` in pieces of at most
  // kWindowBytes as they are made, so that memory stays bounded however
  // much the data expands.
  bool Write(const char* data, std::size_t size, const Sink& sink);
  // Decoded bytes made since construction.
  unsigned long long DecodedBytes() const { return produced_; }
  // The input has ended: true only when the compressed stream ended
  // properly (an identity body always ends properly).
  bool Finish();

  const std::string& Error() const { return error_; }
  Coding GetCoding() const { return coding_; }

 private:
  struct Stream;
  bool Fail(const std::string& why);
  bool Start(bool raw);

  Coding coding_;
  std::unique_ptr<Stream> stream_;
  bool started_;
  bool ended_;
  bool failed_;
  bool triedRaw_;
  std::string pending_;  // deflate input kept until the header was checked
  unsigned long long produced_;
  unsigned long long maxDecoded_;
  std::string error_;
};

// Whole-buffer forms of the decoder, for callers that hold the full body.
BRANTEL_API bool DecodeHttpContent(CHttpContentDecoder::Coding coding, const char* data, std::size_t size,
                                   std::string& out, std::string* error = nullptr);

}  // namespace Brantel
