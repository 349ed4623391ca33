/*
 * Decodes an HTTP body by its Content-Encoding, with the body fed in pieces. FromHeader maps a
 * header value to a coding. A decoder for that coding takes bytes through Write, which passes
 * identity data straight through or inflates gzip and deflate data with zlib into a fixed window,
 * handing each filled window to a sink. Finish then says whether the compressed stream ended
 * properly. After any failure, every later Write and Finish returns false at once, and the reason
 * stays in error_. DecodeHttpContent runs the whole sequence on one buffer.
 */
#include <Brantel/HttpContentDecoder.h>

#include <zlib.h>

#include <cstring>

namespace Brantel {

struct CHttpContentDecoder::Stream {
  z_stream z;
};

namespace {

// Trims blanks and tabs from both ends, then lowercases ASCII letters, so " X-GZip " becomes
// "x-gzip".
std::string Lower(const std::string& text) {
  std::string out;
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}
}  // namespace

// Any other value, empty or unknown, counts as identity and passes through undecoded.
CHttpContentDecoder::Coding CHttpContentDecoder::FromHeader(const std::string& contentEncoding) {
  const std::string value = Lower(contentEncoding);
  if (value == "gzip" || value == "x-gzip") return kGzip;
  if (value == "deflate") return kDeflate;
  return kIdentity;
}

CHttpContentDecoder::CHttpContentDecoder(Coding coding, unsigned long long maxDecoded)
    : coding_(coding), stream_(new Stream), started_(false), ended_(false), failed_(false), triedRaw_(false),
      produced_(0), maxDecoded_(maxDecoded) {
  // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
  std::memset(&stream_->z, 0, sizeof(stream_->z));
}

CHttpContentDecoder::~CHttpContentDecoder() {
  // Only a stream that inflateInit2 accepted holds zlib state to release.
  if (started_) inflateEnd(&stream_->z);
}

bool CHttpContentDecoder::Fail(const std::string& why) {
  failed_ = true;
  error_ = why;
  return false;
}

// A restart ends the previous zlib stream first, which gives each further gzip member a fresh
// state. Window bits of 15 expect a zlib header, 31 a gzip header, and -15 no header at all.
bool CHttpContentDecoder::Start(bool raw) {
  if (started_) inflateEnd(&stream_->z);
  std::memset(&stream_->z, 0, sizeof(stream_->z));
  int windowBits = 15;
  if (coding_ == kGzip) windowBits = 16 + 15;  // gzip wrapper only
  else if (raw) windowBits = -15;               // raw deflate data
  started_ = inflateInit2(&stream_->z, windowBits) == Z_OK;
  if (!started_) return Fail("inflateInit2 failed");
  return true;
}

bool CHttpContentDecoder::Write(const char* data, std::size_t size, std::string& out) {
  return Write(data, size, [&out](const char* piece, std::size_t n) {
    out.append(piece, n);
    return true;
  });
}

bool CHttpContentDecoder::Write(const char* data, std::size_t size, const Sink& sink) {
  if (failed_) return false;
  if (coding_ == kIdentity) {
    // Identity data passes through unchanged, in windows as well.
    for (std::size_t offset = 0; offset < size;) {
      const std::size_t n = size - offset < kWindowBytes ? size - offset : kWindowBytes;
      produced_ += n;
      if (!sink(data + offset, n)) return Fail("output refused");
      offset += n;
    }
    return true;
  }
  // An empty write changes nothing, so it can neither trigger the member restart nor feed the
  // deflate header test.
  if (size == 0) return true;
  if (ended_) {
    // Further gzip members may follow the first; anything else is garbage.
    if (coding_ != kGzip) return Fail("data after the end of the compressed stream");
    if (!Start(false)) return false;
    ended_ = false;
  }
  const char* input = data;
  std::size_t inputSize = size;
  if (!started_) {
    if (coding_ == kDeflate) {
      // A zlib stream starts with two bytes whose 16-bit value is a multiple
      // of 31 and whose method is 8; without them the data is raw deflate.
      pending_.append(data, size);
      // Fewer than two bytes wait in pending_, and the stream stays unstarted until the next
      // Write.
      if (pending_.size() < 2) return true;
      const unsigned char b0 = static_cast<unsigned char>(pending_[0]);
      const unsigned char b1 = static_cast<unsigned char>(pending_[1]);
      // Example: 0x78 0x9C has method 8 in its low nibble, and 0x789C = 30876 = 31 × 996, so it is
      // read as a zlib stream; bytes that fail either test are inflated as raw deflate.
      const bool zlibHeader = (b0 & 0x0F) == 8 && ((b0 << 8) | b1) % 31 == 0;
      triedRaw_ = !zlibHeader;
      if (!Start(!zlibHeader)) return false;
      // pending_ already holds this call's data, so it is inflated in place of data.
      input = pending_.data();
      inputSize = pending_.size();
    } else if (!Start(false)) {
      return false;
    }
  }

  z_stream& z = stream_->z;
  char window[kWindowBytes];
  std::size_t offset = 0;
  bool ok = true;
  while (offset < inputSize && ok) {
    if (ended_) {
      if (coding_ != kGzip) {
        ok = Fail("data after the end of the compressed stream");
        break;
      }
      if (!Start(false)) {
        ok = false;
        break;
      }
      ended_ = false;
    }
    // avail_in is a zlib uInt, so input goes in slices of at most 2^30 bytes.
    const std::size_t chunk = inputSize - offset > (1u << 30) ? (1u << 30) : inputSize - offset;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input + offset));
    z.avail_in = static_cast<uInt>(chunk);
    // Each round fills the window at most once; the loop goes on while input remains or the window
    // came back full, because a full window may mean more output is waiting.
    do {
      z.next_out = reinterpret_cast<Bytef*>(window);
      z.avail_out = static_cast<uInt>(sizeof(window));
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t made = sizeof(window) - z.avail_out;
      produced_ += made;
      // The window that crosses maxDecoded_ is refused before it reaches the sink.
      if (produced_ > maxDecoded_) {
        ok = Fail("decoded body too large");
        break;
      }
      if (made > 0 && !sink(window, made)) {
        ok = Fail("output refused");
        break;
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // No output together with Z_BUF_ERROR means zlib has taken what it can and waits for the
      // next Write.
      if (rc == Z_BUF_ERROR && made == 0) break;  // needs more input
      if (rc != Z_OK) {
        ok = Fail(std::string("inflate failed: ") + (z.msg != nullptr ? z.msg : "corrupt data"));
        break;
      }
    } while (z.avail_in > 0 || z.avail_out == 0);
    // The offset advances only by consumed bytes; input left over after a stream end goes around
    // the outer loop, where gzip starts a new member and other codings fail.
    offset += chunk - z.avail_in;
    // Leftover input without a stream end would make the outer loop retry the same bytes forever.
    if (!ended_ && z.avail_in > 0 && ok) {
      ok = Fail("inflate made no progress");
    }
  }
  // pending_ is emptied once its bytes have been fed.
  pending_.clear();
  return ok;
}

bool CHttpContentDecoder::Finish() {
  if (failed_) return false;
  if (coding_ == kIdentity) return true;
  // A one-byte deflate body never starts zlib but leaves pending_ non-empty, so it fails below as
  // ended early.
  if (!started_ && pending_.empty()) return Fail("empty compressed body");
  if (!ended_) return Fail("compressed stream ended early");
  return true;
}

bool DecodeHttpContent(CHttpContentDecoder::Coding coding, const char* data, std::size_t size, std::string& out,
                       std::string* error) {
  CHttpContentDecoder decoder(coding);
  // Finish runs only when Write succeeded.
  const bool ok = decoder.Write(data, size, out) && decoder.Finish();
  if (!ok && error != nullptr) *error = decoder.Error();
  return ok;
}

}  // namespace Brantel
