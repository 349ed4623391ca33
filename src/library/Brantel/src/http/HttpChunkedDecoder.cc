/*
 * Decodes an HTTP chunked body incrementally. Feed may be handed the input split anywhere: it
 * appends chunk payload to out and keeps its place in the state fields between calls. Each chunk
 * is a hex size line, the data, then CRLF or a bare LF. A zero size starts the trailer, which ends
 * at an empty line. Once done or failed, Feed returns that result without reading until Reset,
 * which the constructor also runs.
 */
#include <Brantel/HttpChunkedDecoder.h>

#include <algorithm>

namespace Brantel {

namespace {
// Returns the digit value of a hex character of either case, or -1; -1 ends the size digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

CHttpChunkedDecoder::CHttpChunkedDecoder() { Reset(); }

void CHttpChunkedDecoder::Reset() {
  state_ = State::kSize;
  chunkSize_ = 0;
  remaining_ = 0;
  sizeDigits_ = 0;
  lineBytes_ = 0;
  trailerBytes_ = 0;
  trailerLineEmpty_ = true;
  inExtension_ = false;
  decoded_ = 0;
  error_.clear();
}

// Runs once a size line's LF is read. It moves the parsed size into remaining_ and clears the
// per-line counters. For "1a\r\n", 26 data bytes follow; a size of zero goes to the trailer
// instead.
void CHttpChunkedDecoder::EndSizeLine() {
  remaining_ = chunkSize_;
  sizeDigits_ = 0;
  lineBytes_ = 0;
  inExtension_ = false;
  trailerLineEmpty_ = true;
  state_ = chunkSize_ == 0 ? State::kTrailerStart : State::kData;
  chunkSize_ = 0;
}

// Latches the error state, so later Feed calls return kError without reading a byte.
CHttpChunkedDecoder::Result CHttpChunkedDecoder::Fail(const char* why) {
  state_ = State::kError;
  error_ = why;
  return kError;
}

CHttpChunkedDecoder::Result CHttpChunkedDecoder::Feed(const char* data, std::size_t size, std::string& out,
                                                      std::size_t* consumed) {
  std::size_t pos = 0;
  Result result = kNeedMore;
  // A finished or failed decoder returns at once with consumed left at 0.
  if (state_ == State::kDone) result = kDone;
  if (state_ == State::kError) result = kError;

  while (result == kNeedMore && pos < size) {
    const char c = data[pos];
    switch (state_) {
      case State::kSize: {
        const int v = HexValue(c);
        if (v >= 0) {
          // Checked before the next digit is added: a 17th digit, or a value above kMaxChunkBytes
          // >> 4 that the shift would push past the limit, fails the line.
          if (sizeDigits_ >= 16 || chunkSize_ > (kMaxChunkBytes >> 4)) {
            result = Fail("chunk size too large");
            break;
          }
          chunkSize_ = chunkSize_ * 16 + static_cast<unsigned>(v);
          ++sizeDigits_;
          ++lineBytes_;
          ++pos;
          break;
        }
        if (sizeDigits_ == 0) {
          result = Fail("chunk size line without hexadecimal digits");
          break;
        }
        // pos is not advanced, so the byte that ended the digits is judged by kSizeTail.
        state_ = State::kSizeTail;  // look at the same byte again
        break;
      }
      case State::kSizeTail:
        if (c == '\r') {
          ++pos;
          state_ = State::kSizeLF;
          break;
        }
        if (c == '\n') {  // a bare LF ends the line as well
          ++pos;
          EndSizeLine();
          break;
        }
        // After ';' every byte up to the line end is skipped as an extension. Before it, only
        // spaces and tabs may follow the digits.
        if (c == ';') {
          inExtension_ = true;
        } else if (!inExtension_ && c != ' ' && c != '\t') {
          result = Fail("unexpected character after chunk size");
          break;
        }
        // lineBytes_ also counts the digits, so the limit covers the whole line.
        if (++lineBytes_ > kMaxSizeLineBytes) {
          result = Fail("chunk size line too long");
          break;
        }
        ++pos;
        break;
      case State::kSizeLF:
        if (c != '\n') {
          result = Fail("CR without LF in chunk size line");
          break;
        }
        ++pos;
        EndSizeLine();
        break;
      case State::kData: {
        // Takes as much of the chunk as this call holds, and later calls supply the rest.
        // remaining_ is never zero on entry, since zero sizes go to the trailer.
        const std::size_t take =
            static_cast<std::size_t>(std::min<unsigned long long>(remaining_, size - pos));
        out.append(data + pos, take);
        pos += take;
        remaining_ -= take;
        decoded_ += take;
        if (remaining_ == 0) state_ = State::kDataCR;
        break;
      }
      case State::kDataCR:
        if (c == '\r') {
          state_ = State::kDataLF;
          ++pos;
        } else if (c == '\n') {
          state_ = State::kSize;
          ++pos;
        } else {
          result = Fail("chunk data longer than its size");
        }
        break;
      case State::kDataLF:
        if (c != '\n') {
          result = Fail("CR without LF after chunk data");
          break;
        }
        state_ = State::kSize;
        ++pos;
        break;
      case State::kTrailerStart:
      case State::kTrailerLine:
        // The byte is consumed and counted before the limit check, so even the failing byte is in
        // consumed.
        ++pos;
        if (++trailerBytes_ > kMaxTrailerBytes) {
          result = Fail("trailer too long");
          break;
        }
        if (c == '\r') {
          state_ = State::kTrailerLF;
        } else if (c == '\n') {
          // An LF at a line start is the empty line that ends the body.
          if (state_ == State::kTrailerStart) {
            state_ = State::kDone;
            result = kDone;
          } else {
            state_ = State::kTrailerStart;
            trailerLineEmpty_ = true;
          }
        } else {
          state_ = State::kTrailerLine;
          trailerLineEmpty_ = false;
        }
        break;
      case State::kTrailerLF:
        if (c != '\n') {
          result = Fail("CR without LF in trailer");
          break;
        }
        ++pos;
        // trailerLineEmpty_ tells whether this CRLF came at a line start and so ends the body.
        if (trailerLineEmpty_) {
          state_ = State::kDone;
          result = kDone;
        } else {
          state_ = State::kTrailerStart;
          trailerLineEmpty_ = true;
        }
        break;
      case State::kDone:
        result = kDone;
        break;
      case State::kError:
        result = kError;
        break;
    }
  }
  // When done, pos stops just after the final LF, so any bytes beyond the body remain the
  // caller's.
  if (consumed != nullptr) *consumed = pos;
  return result;
}

}  // namespace Brantel
