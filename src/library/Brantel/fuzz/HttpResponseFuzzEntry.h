#pragma once
// The body of the HTTP response reader's fuzz target, shared by the libFuzzer
// entry point and by the unit test that replays the kept inputs.
//
// The response bytes go through the head parser, the chunked decoder and the
// content decoder the way the client's connection feeds them: in pieces as
// they arrive, the head first (interim 1xx heads skipped), then the body as
// the head frames it (chunked, by length, or up to the close), the body
// decoded as its Content-Encoding says. The same bytes are read three times,
// in the pieces the input chooses, one byte at a time and as one buffer; the
// three readings must agree in every detail, and each one must keep the
// readers' own promises (what `consumed` reports, trimmed lower-case names,
// bounded heads, a held body that decodes the same in one go).
//
// Input layout:
//   byte 0  bits 0-1  largest piece: 3, 16, 300 or 5000 bytes
//           bit  2    0: the rest is a raw response
//                     1: the rest is a body that the target encodes itself
//                        (bits 3-4 coding, bits 5-6 framing, bit 7 level),
//                        and the reading must give that body back exactly
//   byte 1           seed of the piece sizes
//   the rest         response bytes, or the body to encode

#include <Brantel/HttpChunkedDecoder.h>
#include <Brantel/HttpClient.h>
#include <Brantel/HttpContentDecoder.h>
#include <Brantel/HttpResponseHead.h>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http_response_fuzz {

// Inputs larger than this are skipped: the decoders are linear, and a bound
// keeps the bodies that inflate well (about 1000:1) within a few tens of MB.
constexpr std::size_t kMaxInput = 1u << 16;

// A broken promise: say which and stop, so that the fuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "http response fuzz: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

// Piece sizes drawn from a seed; a largest piece of 0 means one piece.
class PieceSchedule {
 public:
  PieceSchedule(uint32_t seed, std::size_t largest) : state_(seed | 0x10000u), largest_(largest) {}
  std::size_t Next(std::size_t left) {
    if (largest_ == 0 || left == 0) return left;
    state_ = state_ * 1103515245u + 12345u;
    const std::size_t piece = 1 + (state_ >> 8) % largest_;
    return piece < left ? piece : left;
  }

 private:
  uint32_t state_;
  std::size_t largest_;
};

enum class Framing { kNone, kChunked, kLength, kToClose };

// Everything one reading finds; three readings of the same bytes must give
// equal outcomes.
struct Outcome {
  Brantel::CHttpResponseHeadParser::Result head = Brantel::CHttpResponseHeadParser::kNeedMore;
  std::string headError;
  int interimHeads = 0;
  std::string version;
  int status = -1;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> skipped;
  std::string raw;
  std::size_t bodyStart = 0;  // offset of the first body byte in the input
  Framing framing = Framing::kNone;
  bool refused = false;  // a head the client refuses (a bad or second Content-Length)
  Brantel::CHttpChunkedDecoder::Result chunked = Brantel::CHttpChunkedDecoder::kNeedMore;
  std::string chunkedError;
  std::size_t bodyEnd = 0;  // offset after the last byte that belongs to the body
  Brantel::CHttpContentDecoder::Coding coding = Brantel::CHttpContentDecoder::kIdentity;
  bool decoded = false;  // the content decoder took every byte and ended properly
  std::string decodeError;
  std::string body;  // the decoded body

  bool operator==(const Outcome& o) const {
    return head == o.head && headError == o.headError && interimHeads == o.interimHeads && version == o.version &&
           status == o.status && reason == o.reason && fields == o.fields && skipped == o.skipped && raw == o.raw &&
           bodyStart == o.bodyStart && framing == o.framing && refused == o.refused && chunked == o.chunked &&
           chunkedError == o.chunkedError && bodyEnd == o.bodyEnd && coding == o.coding && decoded == o.decoded &&
           decodeError == o.decodeError && body == o.body;
  }
};

inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The last value of a field (the client keeps the last one), or null.
inline const std::string* LastField(const Outcome& o, const char* name) {
  const std::string* value = nullptr;
  for (const auto& field : o.fields) {
    if (field.first == name) value = &field.second;
  }
  return value;
}

// "chunked" as the last coding of Transfer-Encoding, as the client reads it.
inline bool SaysChunked(const std::string* value) {
  if (value == nullptr) return false;
  std::string v = Lower(*value);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v.size() >= 7 && v.compare(v.size() - 7, 7, "chunked") == 0 &&
         (v.size() == 7 || v[v.size() - 8] == ',' || v[v.size() - 8] == ' ');
}

// The promises of a complete head.
inline void CheckHead(const Brantel::CHttpResponseHeadParser& parser, const std::string& input, std::size_t start,
                      std::size_t end) {
  const std::string& raw = parser.Raw();
  Check(end > start && end - start == raw.size(), "consumed differs from the head's bytes");
  Check(raw.compare(0, std::string::npos, input, start, end - start) == 0, "head bytes differ from the input");
  Check(raw.size() <= Brantel::CHttpResponseHeadParser::kMaxHeadBytes, "head over its limit");
  Check(raw.back() == '\n', "head does not end at a line end");
  Check(parser.Status() >= 0 && parser.Status() <= 999, "status out of range");
  const std::string& row = parser.StatusRow();
  Check(!row.empty() && row.size() <= Brantel::CHttpResponseHeadParser::kMaxStatusRowBytes,
        "status row length out of bounds");
  std::string version, reason;
  int status = -1;
  Check(Brantel::CHttpResponseHeadParser::ParseStatusRow(row, version, status, reason) &&
            version == parser.Version() && status == parser.Status() && reason == parser.Reason(),
        "status row reads differently on its own");
  for (const auto& field : parser.Fields()) {
    const std::string& name = field.first;
    const std::string& value = field.second;
    Check(!name.empty(), "empty field name");
    Check(name.find(':') == std::string::npos, "colon in a field name");
    Check(Lower(name) == name, "field name not lower-cased");
    Check(!IsBlank(name.front()) && !IsBlank(name.back()), "field name not trimmed");
    Check(value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back())), "field value not trimmed");
    Check(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos, "line end in a field");
  }
}

// Reads `input` in the pieces of `schedule`, as the client's connection does.
inline Outcome Read(const std::string& input, PieceSchedule schedule) {
  using Head = Brantel::CHttpResponseHeadParser;
  using Chunked = Brantel::CHttpChunkedDecoder;
  Outcome o;
  Head head;
  Chunked chunked;
  std::unique_ptr<Brantel::CHttpContentDecoder> decoder;
  std::string held;           // the body as the client holds it, before content decoding
  bool decoderOk = true;      // the piecewise content decoder has taken everything so far
  std::size_t headStart = 0;  // start of the head being parsed
  long long lengthLeft = 0;
  bool finished = false;  // the body has ended; later bytes belong to no response

  // The body's bytes, after any de-chunking, go to the content decoder piece
  // by piece and are held for the one-go decoding as well.
  auto takeBody = [&](const char* data, std::size_t size) {
    held.append(data, size);
    if (decoderOk && size > 0) decoderOk = decoder->Write(data, size, o.body);
  };

  std::size_t pos = 0;
  while (pos < input.size() && !finished && o.head != Head::kError && !o.refused &&
         o.chunked != Chunked::kError) {
    const std::size_t n = schedule.Next(input.size() - pos);
    const char* piece = input.data() + pos;
    std::size_t off = 0;
    while (off < n && !finished && o.head != Head::kError && !o.refused && o.chunked != Chunked::kError) {
      if (o.framing == Framing::kNone) {
        std::size_t used = 12345;
        o.head = head.Feed(piece + off, n - off, &used);
        Check(used <= n - off, "head consumed more than it was given");
        if (o.head == Head::kNeedMore) {
          Check(used == n - off, "head needs more but did not take everything");
          off += used;
          continue;
        }
        if (o.head == Head::kError) {
          Check(used == 0, "a failed head reports consumed bytes");
          Check(!head.Error().empty(), "a failed head gives no reason");
          std::size_t again = 1;
          Check(head.Feed("x", 1, &again) == Head::kError && again == 0, "a failed head recovered");
          o.headError = head.Error();
          break;
        }
        off += used;
        const std::size_t headEnd = pos + off;
        CheckHead(head, input, headStart, headEnd);
        std::size_t again = 1;
        Check(head.Feed("x", 1, &again) == Head::kDone && again == 0, "a complete head took more bytes");
        const int status = head.Status();
        if (status >= 100 && status < 200 && status != 101 && o.interimHeads < Brantel::kHttpMaxInterimHeads) {
          ++o.interimHeads;
          head.Reset();
          headStart = headEnd;
          o.head = Head::kNeedMore;
          continue;
        }
        o.version = head.Version();
        o.status = status;
        o.reason = head.Reason();
        o.fields = head.Fields();
        o.skipped = head.SkippedRows();
        o.raw = head.Raw();
        o.bodyStart = o.bodyEnd = headEnd;

        // Framing as the client chooses it.
        int lengths = 0;
        for (const auto& field : o.fields) lengths += field.first == "content-length" ? 1 : 0;
        const std::string* length = LastField(o, "content-length");
        long long value = -1;
        if (length != nullptr) {
          const std::size_t e = length->size();
          value = (e == 0 || e > 18) ? -1 : 0;
          for (std::size_t i = 0; i < e && value >= 0; ++i) {
            const char c = (*length)[i];
            value = (c >= '0' && c <= '9') ? value * 10 + (c - '0') : -1;
          }
          if (lengths > 1 || value < 0) {
            o.refused = true;
            break;
          }
        }
        const std::string* encoding = LastField(o, "content-encoding");
        o.coding = Brantel::CHttpContentDecoder::FromHeader(encoding != nullptr ? *encoding : std::string());
        decoder.reset(new Brantel::CHttpContentDecoder(o.coding));
        if (status == 204 || status == 304 || status == 101) {
          o.framing = Framing::kLength;
          finished = true;
        } else if (SaysChunked(LastField(o, "transfer-encoding"))) {
          o.framing = Framing::kChunked;
        } else if (length != nullptr) {
          o.framing = Framing::kLength;
          lengthLeft = value;
          finished = value == 0;
        } else {
          o.framing = Framing::kToClose;
        }
        continue;
      }

      const char* data = piece + off;
      const std::size_t size = n - off;
      if (o.framing == Framing::kChunked) {
        std::string out;
        std::size_t used = size + 1;
        const unsigned long long before = chunked.DecodedBytes();
        o.chunked = chunked.Feed(data, size, out, &used);
        Check(used <= size, "chunked decoder consumed more than it was given");
        Check(out.size() <= used, "chunked decoder made more bytes than it took");
        Check(chunked.DecodedBytes() - before == out.size(), "chunked decoder miscounts its output");
        Check(chunked.IsDone() == (o.chunked == Chunked::kDone), "chunked decoder's done state disagrees");
        if (o.chunked == Chunked::kNeedMore) Check(used == size, "chunked decoder needs more but left bytes");
        off += used;
        o.bodyEnd = pos + off;
        takeBody(out.data(), out.size());
        if (o.chunked == Chunked::kError) {
          Check(!chunked.Error().empty(), "a failed chunked body gives no reason");
          o.chunkedError = chunked.Error();
        }
        if (o.chunked != Chunked::kNeedMore) {
          std::string more;
          std::size_t again = 1;
          Check(chunked.Feed("0\r\n\r\n", 5, more, &again) == o.chunked && again == 0 && more.empty(),
                "an ended chunked body took more bytes");
          finished = o.chunked == Chunked::kDone;
        }
      } else if (o.framing == Framing::kLength) {
        const std::size_t take =
            static_cast<long long>(size) > lengthLeft ? static_cast<std::size_t>(lengthLeft) : size;
        takeBody(data, take);
        lengthLeft -= static_cast<long long>(take);
        off = n;
        o.bodyEnd = pos + off - (size - take);
        finished = lengthLeft == 0;
      } else {
        takeBody(data, size);
        off = n;
        o.bodyEnd = pos + off;
      }
    }
    pos += n;
  }

  if (decoder) {
    // What the piecewise decoder made must match the decoding of the held
    // body in one go, which the client does at completion.
    const bool ended = decoderOk && decoder->Finish();
    o.decodeError = decoder->Error();
    std::string whole;
    std::string wholeError;
    const bool wholeOk = Brantel::DecodeHttpContent(o.coding, held.data(), held.size(), whole, &wholeError);
    Check(ended == wholeOk, "piecewise and one-go content decoding disagree");
    if (ended) {
      Check(whole == o.body, "piecewise and one-go content decoding give different bodies");
    } else {
      Check(!o.decodeError.empty() && !wholeError.empty(), "a failed content decoding gives no reason");
    }
    Check(o.body.size() <= Brantel::CHttpContentDecoder::kMaxDecodedBytes, "decoded body over its limit");
    if (o.coding == Brantel::CHttpContentDecoder::kIdentity) Check(ended && o.body == held, "identity changed bytes");
    o.decoded = ended;
    // How much a failing decoder wrote before it noticed depends on where
    // the pieces were cut; only a good decoding has a body to compare.
    if (!ended) o.body.clear();
  }
  return o;
}

// Encodes `body` with zlib: format 0 gzip, 1 zlib, 2 raw deflate.
inline std::string Compress(const std::string& body, int format, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof(z));
  const int windowBits = format == 0 ? 16 + 15 : format == 1 ? 15 : -15;
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) Broken("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) Broken("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A 200 response carrying `body` in the coding and framing the flags choose.
inline std::string Encode(const std::string& body, uint8_t flags, uint32_t seed, Framing& framing,
                          Brantel::CHttpContentDecoder::Coding& coding) {
  static const char* const kEncodings[] = {"", "gzip", "deflate", "Deflate"};
  const int codingChoice = (flags >> 3) & 3;
  const int level = (flags & 0x80) != 0 ? 9 : 1;
  std::string payload = body;
  coding = Brantel::CHttpContentDecoder::kIdentity;
  if (codingChoice == 1) {
    payload = Compress(body, 0, level);
    coding = Brantel::CHttpContentDecoder::kGzip;
  } else if (codingChoice >= 2) {
    payload = Compress(body, codingChoice == 2 ? 1 : 2, level);  // zlib or raw deflate
    coding = Brantel::CHttpContentDecoder::kDeflate;
  }
  std::string response = "HTTP/1.1 200 OK\r\nServer: fuzz\r\n";
  if (codingChoice != 0) response += std::string("Content-Encoding: ") + kEncodings[codingChoice] + "\r\n";
  const int framingChoice = (flags >> 5) & 3;
  if (framingChoice == 0 || framingChoice == 3) {
    framing = Framing::kChunked;
    response += "Transfer-Encoding: chunked\r\n\r\n";
    PieceSchedule chunks(seed ^ 0x5a5a5a5au, 700);
    std::size_t pos = 0;
    while (pos < payload.size()) {
      const std::size_t n = chunks.Next(payload.size() - pos);
      char size[32];
      std::snprintf(size, sizeof(size), framingChoice == 3 ? "%zX ;name=\"v\"\r\n" : "%zx\r\n", n);
      response += size;
      response.append(payload, pos, n);
      response += "\r\n";
      pos += n;
    }
    response += framingChoice == 3 ? "0;last\r\nTrailer-Field: t\r\n\r\n" : "0\r\n\r\n";
  } else if (framingChoice == 1) {
    framing = Framing::kLength;
    response += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  } else {
    framing = Framing::kToClose;
    response += "\r\n" + payload;
  }
  return response;
}

inline void FuzzHttpResponse(const uint8_t* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return;
  static const std::size_t kLargest[] = {3, 16, 300, 5000};
  const uint8_t flags = data[0];
  const uint32_t seed = data[1];
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string response = rest;
  Framing framing = Framing::kNone;
  Brantel::CHttpContentDecoder::Coding coding = Brantel::CHttpContentDecoder::kIdentity;
  const bool encoded = (flags & 0x04) != 0;
  if (encoded) response = Encode(rest, flags, seed, framing, coding);

  const Outcome pieces = Read(response, PieceSchedule(seed, kLargest[flags & 3]));
  const Outcome bytes = Read(response, PieceSchedule(seed, 1));
  const Outcome whole = Read(response, PieceSchedule(seed, 0));
  Check(pieces == bytes, "pieces and single bytes read differently");
  Check(pieces == whole, "pieces and one buffer read differently");

  if (encoded) {
    // A well-formed response must come back exactly as it was encoded.
    Check(pieces.head == Brantel::CHttpResponseHeadParser::kDone && pieces.status == 200, "encoded head not read");
    Check(pieces.framing == framing && pieces.coding == coding, "encoded framing or coding not recognised");
    if (framing == Framing::kChunked) Check(pieces.chunked == Brantel::CHttpChunkedDecoder::kDone, "chunks not ended");
    Check(pieces.bodyEnd == response.size(), "encoded body not read to its end");
    Check(pieces.decoded && pieces.body == rest, "encoded body does not decode to itself");
  }
}

}  // namespace http_response_fuzz
