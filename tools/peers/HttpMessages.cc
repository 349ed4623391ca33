/*
 * Models HTTP/1.x messages for scripted test peers in four parts: an incremental request parser
 * that turns buffered bytes into RecordedRequest values, header lookups on those values, a
 * chainable HttpReply builder, and a serializer that writes a reply's status line, headers and
 * framed body. The parser is fed with Append and drained by repeated Parse calls. Each kRequest
 * result is collected with Take, which resets the parser for the next request on the same
 * connection while leftover bytes stay buffered. SerializeReplyParts decides framing from the
 * reply's settings, its status and the request method, and SerializeReply joins the head to the
 * body it chose. DechunkBody reuses the parser to undo chunked framing on a stand-alone body.
 */
#include "HttpMessages.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ScriptedPeer.h"

namespace testing_peers {

// Each byte goes through unsigned char before std::tolower, because a negative char value is
// outside the range it accepts.
std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Strips only spaces and tabs from both ends, so "  a b\t" becomes "a b". An empty or all-blank
// input returns an empty string.
std::string TrimBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

namespace {


// The comma-separated elements of a list header, trimmed, empty ones dropped.
std::vector<std::string> ListElements(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // For example, " a, ,b," gives {"a","b"}: the blank middle piece and the empty trailing piece
  // are dropped, and the last piece runs to the end of the string.
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string item = TrimBlanks(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool IsTokenChar(unsigned char c) {
  // Letters, digits and the listed punctuation count as token characters, as used for field names
  // and methods.
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An empty string is never a token.
bool IsToken(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return IsTokenChar(c); });
}

// A header line "name: value" into `out`; false for anything else.
bool ParseField(const std::string& line, HttpHeader* out) {
  // Splits at the first colon, so a value may itself contain colons. The name must be a token,
  // which rejects a blank before the colon and a line that starts with a blank.
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  std::string name = line.substr(0, colon);
  if (!IsToken(name)) return false;
  out->name = name;
  out->value = TrimBlanks(line.substr(colon + 1));
  return true;
}

struct ReasonRow {
  int status;
  const char* phrase;
};
// Searched linearly by ReasonPhrase; a status not listed here gets a fallback word.
constexpr ReasonRow kReasons[] = {
    {100, "Continue"},        {101, "Switching Protocols"},
    {200, "OK"},              {201, "Created"},
    {202, "Accepted"},        {204, "No Content"},
    {206, "Partial Content"}, {301, "Moved Permanently"},
    {302, "Found"},           {303, "See Other"},
    {304, "Not Modified"},    {307, "Temporary Redirect"},
    {400, "Bad Request"},     {401, "Unauthorized"},
    {403, "Forbidden"},       {404, "Not Found"},
    {405, "Method Not Allowed"}, {408, "Request Timeout"},
    {410, "Gone"},            {411, "Length Required"},
    {413, "Content Too Large"}, {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"}, {501, "Not Implemented"},
    {502, "Bad Gateway"},     {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

}  // namespace

// Case-insensitive ASCII comparison; the size check skips the lowering when the lengths already
// differ.
bool HeaderNameIs(const std::string& name, const std::string& wanted) {
  return name.size() == wanted.size() && LowerAscii(name) == LowerAscii(wanted);
}

// ---------------------------------------------------------------- RecordedRequest

std::string RecordedRequest::Header(const std::string& name) const {
  // Returns the first matching value, or empty when the header is absent. That cannot be told
  // apart from an empty value, which is what HasHeader is for.
  for (const HttpHeader& h : headers)
    if (HeaderNameIs(h.name, name)) return h.value;
  return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& h) { return HeaderNameIs(h.name, name); });
}

// All values for a name in arrival order; used for headers that may repeat, such as Connection,
// Transfer-Encoding and Content-Length.
std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const HttpHeader& h : headers)
    if (HeaderNameIs(h.name, name)) out.push_back(h.value);
  return out;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> out;
  for (const HttpHeader& h : headers) out.push_back(h.name);
  return out;
}

// ---------------------------------------------------------------- HttpReply

HttpReply HttpReply::Status(int status, std::string body) {
  // Status, Close and Reset start from a default HttpReply. Close and Reset set only the action,
  // so every other field keeps its default.
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpReply HttpReply::Close() {
  HttpReply r;
  r.action = Action::kClose;
  return r;
}

HttpReply HttpReply::Reset() {
  HttpReply r;
  r.action = Action::kReset;
  return r;
}

// The setters return *this so calls can be chained. Header appends, so giving the same name twice
// sends two lines rather than replacing the first.
HttpReply& HttpReply::Header(std::string name, std::string value) {
  headers.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

HttpReply& HttpReply::Reason(std::string text) {
  reason = std::move(text);
  return *this;
}

// A piece of 0 makes the serializer send the whole body as a single chunk.
HttpReply& HttpReply::Chunked(std::size_t piece) {
  chunked = true;
  chunk_size = piece;
  return *this;
}

// With raw framing the serializer adds no framing or Connection headers and sends the body exactly
// as given.
HttpReply& HttpReply::RawFraming() {
  raw_framing = true;
  return *this;
}

HttpReply& HttpReply::After(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

HttpReply& HttpReply::Held() {
  hold = true;
  return *this;
}

HttpReply& HttpReply::ThenClose() {
  action = Action::kAnswerThenClose;
  return *this;
}

// Once set, Body() reads from these shared bytes instead of body; the shared_ptr keeps the buffer
// alive for as long as the reply holds it.
HttpReply& HttpReply::SharedBody(std::shared_ptr<const std::string> bytes, std::size_t offset, std::size_t length) {
  shared_body = std::move(bytes);
  shared_offset = offset;
  shared_length = length;
  return *this;
}

HttpReply& HttpReply::Paced(std::size_t bytes, std::chrono::milliseconds delay) {
  pace_bytes = bytes;
  pace_delay = delay;
  return *this;
}

HttpReply& HttpReply::HoldAfter(std::size_t bytes) {
  hold_after = bytes;
  return *this;
}

HttpReply& HttpReply::DropAfter(std::size_t bytes, bool reset) {
  drop_after = bytes;
  drop_reset = reset;
  return *this;
}

// The offset is clamped to the buffer size, so an offset past the end yields an empty view instead
// of throwing; substr also clamps the length. For example, a 10-byte buffer with offset 8 and
// length 5 gives bytes 8 and 9.
std::string_view HttpReply::Body() const {
  if (!shared_body) return body;
  const std::size_t offset = std::min(shared_offset, shared_body->size());
  return std::string_view(*shared_body).substr(offset, shared_length);
}

const char* ReasonPhrase(int status) {
  for (const ReasonRow& row : kReasons)
    if (row.status == status) return row.phrase;
  // Any status missing from the table gets the generic word "Status".
  return "Status";
}

bool RequestWantsClose(const RecordedRequest& request) {
  // Any close token wins. Otherwise HTTP/1.0 closes unless keep-alive is listed, and HTTP/1.1
  // stays open. The header may repeat or list several tokens, for example "Keep-Alive, Upgrade",
  // and tokens compare without regard to case.
  bool close = false, keep_alive = false;
  for (const std::string& value : request.HeaderValues("Connection"))
    for (const std::string& token : ListElements(value)) {
      close = close || HeaderNameIs(token, "close");
      keep_alive = keep_alive || HeaderNameIs(token, "keep-alive");
    }
  if (close) return true;
  return request.version == "HTTP/1.0" && !keep_alive;
}

// Empty for HEAD and for bodiless statuses. Chunked replies send the pre-framed bytes, and all
// others send the reply's own body.
std::string_view HttpReplyWire::Body(const HttpReply& reply) const {
  if (!has_body) return std::string_view();
  return framed ? std::string_view(framed_body) : reply.Body();
}

// Builds the status line and headers into wire.head and decides whether and how a body follows,
// leaving the body bytes out of head. The caller's close flag picks the Connection header unless
// the reply sets its own.
HttpReplyWire SerializeReplyParts(const HttpReply& reply, const RecordedRequest& request, bool close) {
  HttpReplyWire wire;
  std::string& out = wire.head;
  // A custom reason replaces the table phrase. The status line always says HTTP/1.1, whatever
  // version the request used.
  out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
        (reply.reason.empty() ? std::string(ReasonPhrase(reply.status)) : reply.reason) + "\r\n";
  // Headers set by the script win: framing and Connection headers are added only when no header of
  // that name, in any case, is already present.
  auto has = [&](const char* name) {
    return std::any_of(reply.headers.begin(), reply.headers.end(),
                       [&](const HttpHeader& h) { return HeaderNameIs(h.name, name); });
  };
  for (const HttpHeader& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
  const std::string_view body = reply.Body();
  // Raw framing writes only the script's headers and the blank line. has_body is then true even
  // for HEAD or 204, and Body() yields the unframed body.
  if (reply.raw_framing) {
    out += "\r\n";
    wire.has_body = true;
    return wire;
  }

  // 1xx, 204 and 304 get neither a body nor framing headers. A HEAD request still gets the
  // Content-Length of the body it would have had, but no body bytes, through has_body.
  const bool bodiless_status = reply.status < 200 || reply.status == 204 || reply.status == 304;
  const bool head_request = request.method == "HEAD";
  if (!bodiless_status) {
    if (reply.chunked) {
      if (!has("Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
      wire.framed_body = PeerBytes::Chunked(std::string(body),
                                            reply.chunk_size ? reply.chunk_size : std::max<std::size_t>(body.size(), 1));
      wire.framed = true;
    } else if (!has("Content-Length") && !has("Transfer-Encoding")) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
  }
  if (!has("Connection")) out += close ? "Connection: close\r\n" : "Connection: Keep-Alive\r\n";
  out += "\r\n";
  wire.has_body = !bodiless_status && !head_request;
  return wire;
}

// The whole reply in one string: the head followed by whatever body Body() chose, which is empty
// for HEAD and bodiless statuses.
std::string SerializeReply(const HttpReply& reply, const RecordedRequest& request, bool close) {
  HttpReplyWire wire = SerializeReplyParts(reply, request, close);
  const std::string_view body = wire.Body(reply);
  return wire.head.append(body.data(), body.size());
}

// ---------------------------------------------------------------- HttpRequestParser

HttpRequestParser::HttpRequestParser(std::size_t max_head_bytes, std::size_t max_body_bytes)
    : max_head_(max_head_bytes), max_body_(max_body_bytes) {}

// Reclaims consumed bytes. It clears the buffer once everything is read; otherwise it erases the
// consumed prefix only when more than 64 KiB is consumed and that prefix is over half the buffer.
// For example, pos_ 70000 of 100000 erases, while pos_ 70000 of 150000 waits.
void HttpRequestParser::Compact() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  } else if (pos_ > 65536 && pos_ * 2 > buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void HttpRequestParser::Append(const char* data, std::size_t size) {
  // Compaction happens only here, before new bytes arrive, never inside Parse, so the from offsets
  // that Parse keeps for KeepWire stay valid.
  Compact();
  buffer_.append(data, size);
}

// The error is sticky: state kError makes every later Parse return kError until Take resets the
// state.
HttpRequestParser::Result HttpRequestParser::Fail(int status, std::string why) {
  state_ = State::kError;
  error_status_ = status;
  error_ = std::move(why);
  return Result::kError;
}

// Consumes one LF-terminated line and drops a CR just before the LF. It returns false and consumes
// nothing while no LF is buffered.
bool HttpRequestParser::ReadLine(std::string* line) {
  std::size_t nl = buffer_.find('\n', pos_);
  if (nl == std::string::npos) return false;
  std::size_t end = nl > pos_ && buffer_[nl - 1] == '\r' ? nl - 1 : nl;
  line->assign(buffer_, pos_, end - pos_);
  pos_ = nl + 1;
  return true;
}

// Splits the head, which excludes its blank line, at each LF and trims a trailing CR from every
// line. lines[0] always exists because the loop pushes at least once.
bool HttpRequestParser::ParseHead(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t nl = head.find('\n', start);
    std::string line = head.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const std::string& first = lines[0];
  std::size_t sp1 = first.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  // Exactly two spaces are required: "GET /a HTTP/1.1" parses, while "GET /a b HTTP/1.1" or a line
  // without a version is rejected.
  if (sp2 == std::string::npos || first.find(' ', sp2 + 1) != std::string::npos) return false;
  request_.method = first.substr(0, sp1);
  request_.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  request_.version = first.substr(sp2 + 1);
  // The version must be "HTTP/1." plus exactly one more character, 8 characters in all.
  if (!IsToken(request_.method) || request_.target.empty() || request_.version.compare(0, 7, "HTTP/1.") != 0 ||
      request_.version.size() != 8)
    return false;
  // The query is everything after the first '?' and is empty without one. The path is the target
  // up to that '?', or the whole target when substr gets npos.
  std::size_t q = request_.target.find('?');
  request_.path = request_.target.substr(0, q);
  request_.query = q == std::string::npos ? std::string() : request_.target.substr(q + 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    HttpHeader h;
    if (!ParseField(lines[i], &h)) return false;  // folded or malformed lines included
    request_.headers.push_back(std::move(h));
  }
  return true;
}

// Chooses the body framing. Any Transfer-Encoding takes precedence over Content-Length, and its
// list must end in chunked.
bool HttpRequestParser::StartBody() {
  std::vector<std::string> codings;
  for (const std::string& v : request_.HeaderValues("Transfer-Encoding"))
    for (const std::string& c : ListElements(v)) codings.push_back(LowerAscii(c));
  // A Transfer-Encoding header with only blank elements still counts as present, and then fails
  // because no coding ends the list.
  if (!codings.empty() || request_.HasHeader("Transfer-Encoding")) {
    if (codings.empty() || codings.back() != "chunked") {
      Fail(400, "a transfer coding other than chunked ends the request's codings");
      return false;
    }
    request_.chunked = true;
    state_ = State::kChunkSize;
    return true;
  }
  // Content-Length may repeat or hold a list, but every copy must be the same digit string. "5, 5"
  // is accepted, while "5, 6" or "05" beside "5" fails. At most 18 digits are allowed, so stoull
  // cannot overflow.
  std::vector<std::string> lengths;
  for (const std::string& v : request_.HeaderValues("Content-Length"))
    for (const std::string& l : ListElements(v)) lengths.push_back(l);
  if (request_.HasHeader("Content-Length") && lengths.empty()) {
    Fail(400, "empty Content-Length");
    return false;
  }
  if (lengths.empty()) {
    state_ = State::kDone;
    return true;
  }
  for (const std::string& l : lengths) {
    if (l != lengths[0] || l.size() > 18 ||
        !std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isdigit(c); })) {
      Fail(400, "bad or conflicting Content-Length: " + l);
      return false;
    }
  }
  remaining_ = std::stoull(lengths[0]);
  // A declared length above max_body_ fails with 413 before any body bytes are read.
  if (remaining_ > max_body_) {
    Fail(413, "body of " + lengths[0] + " bytes is above the limit");
    return false;
  }
  request_.body.reserve(remaining_);
  // Content-Length 0 finishes the request at once.
  state_ = remaining_ ? State::kBodyLength : State::kDone;
  return true;
}

// Runs the state machine over the buffered bytes until a request is complete (kRequest), more
// input is needed (kNeedMore), or the input is invalid (kError). Each case either consumes bytes
// and loops or returns. After kRequest the state stays kDone, so the next request is parsed only
// after Take.
HttpRequestParser::Result HttpRequestParser::Parse() {
  for (;;) {
    switch (state_) {
      case State::kError:
        return Result::kError;
      case State::kDone:
        return Result::kRequest;
      case State::kHead: {
        // Empty lines before a request line are allowed (and skipped).
        while (pos_ < buffer_.size() && (buffer_[pos_] == '\r' || buffer_[pos_] == '\n')) {
          // A CR that ends the buffer is not skipped yet; parsing waits for the byte after it.
          if (buffer_[pos_] == '\r' && pos_ + 1 >= buffer_.size()) return Result::kNeedMore;
          ++pos_;
        }
        std::size_t end = std::string::npos, next = 0;
        // The head ends at an LF followed by LF or by CRLF. end is that first LF, and next points
        // past the blank line. For example, in "A\r\n\r\nB" the LF is at 2 and CRLF follows at 3
        // and 4, so end is 2 and next is 5.
        for (std::size_t nl = buffer_.find('\n', pos_); nl != std::string::npos; nl = buffer_.find('\n', nl + 1)) {
          std::size_t after = nl + 1;
          if (after < buffer_.size() && buffer_[after] == '\n') {
            end = nl;
            next = after + 1;
            break;
          }
          if (after + 1 < buffer_.size() && buffer_[after] == '\r' && buffer_[after + 1] == '\n') {
            end = nl;
            next = after + 2;
            break;
          }
        }
        // Without a complete head, only the buffered amount is checked against the limit, so an
        // oversized head fails without waiting for its end.
        if (end == std::string::npos) {
          if (buffered() > max_head_) return Fail(431, "request head above the limit");
          return Result::kNeedMore;
        }
        // A complete head that is longer than the limit also fails with 431.
        if (end - pos_ > max_head_) return Fail(431, "request head above the limit");
        std::string head = buffer_.substr(pos_, end - pos_);
        pos_ = next;
        if (!ParseHead(head)) return Fail(400, "malformed request head: " + head.substr(0, 200));
        if (!StartBody()) return Result::kError;
        break;
      }
      case State::kBodyLength: {
        // Takes whatever is buffered, up to the declared length; bytes past it stay in the buffer
        // for the next request.
        std::size_t n = std::min(remaining_, buffered());
        if (n == 0) return Result::kNeedMore;
        request_.body.append(buffer_, pos_, n);
        pos_ += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::kDone;
        break;
      }
      case State::kChunkSize: {
        std::string line;
        const std::size_t from = pos_;
        if (!ReadLine(&line)) {
          if (buffered() > 4096) return Fail(400, "chunk size line too long");
          return Result::kNeedMore;
        }
        KeepWire(from);
        // Reads at most 15 hex digits and fails on a 16th, so size stays below 2^60 and cannot
        // overflow. For example, "1a;ext" gives size 26 and leaves ";ext".
        std::size_t digits = 0;
        std::size_t size = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
          if (digits == 15) return Fail(400, "chunk size too large");
          const int c = std::tolower(static_cast<unsigned char>(line[digits]));
          size = size * 16 + static_cast<std::size_t>(std::isdigit(c) ? c - '0' : c - 'a' + 10);
          ++digits;
        }
        std::string rest = TrimBlanks(line.substr(digits));
        // After the digits, only blanks or a ';' chunk extension may follow; the extension itself
        // is not inspected.
        if (digits == 0 || (!rest.empty() && rest[0] != ';')) return Fail(400, "bad chunk size line: " + line);
        // Checks the chunk against what is left of max_body_ after the body so far, and the min
        // keeps the subtraction from wrapping. For example, with limit 100 and 90 bytes read, a
        // chunk of 0x10 (16) fails.
        if (size > max_body_ - std::min(max_body_, request_.body.size()))
          return Fail(413, "chunked body above the limit");
        remaining_ = size;
        // Size 0 marks the last chunk; trailers follow it.
        state_ = size ? State::kChunkData : State::kTrailers;
        break;
      }
      case State::kChunkData: {
        std::size_t n = std::min(remaining_, buffered());
        if (n == 0) return Result::kNeedMore;
        request_.body.append(buffer_, pos_, n);
        // wire_body gathers the exact framed bytes next to the decoded body: chunk lines, CRLFs
        // and trailers through KeepWire, and the data here.
        request_.wire_body.append(buffer_, pos_, n);
        pos_ += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::kChunkDataEnd;
        break;
      }
      case State::kChunkDataEnd: {
        // Needs one byte, or two when the first is CR, before it can tell CRLF from a bare LF.
        if (buffered() < 1 || (buffer_[pos_] == '\r' && buffered() < 2)) return Result::kNeedMore;
        const std::size_t from = pos_;
        if (buffer_.compare(pos_, 2, "\r\n") == 0)
          pos_ += 2;
        else if (buffer_[pos_] == '\n')
          pos_ += 1;
        else
          return Fail(400, "chunk data not followed by CRLF");
        KeepWire(from);
        state_ = State::kChunkSize;
        break;
      }
      case State::kTrailers: {
        std::string line;
        const std::size_t from = pos_;
        if (!ReadLine(&line)) {
          if (buffered() > max_head_) return Fail(431, "trailers above the limit");
          return Result::kNeedMore;
        }
        KeepWire(from);
        // An empty line ends the trailers and the request.
        if (line.empty()) {
          state_ = State::kDone;
          break;
        }
        HttpHeader h;
        if (!ParseField(line, &h)) return Fail(400, "malformed trailer: " + line);
        request_.trailers.push_back(std::move(h));
        break;
      }
    }
  }
}

// Appends the bytes consumed since from to wire_body. Callers note from before they read, so the
// raw framing is kept byte for byte.
void HttpRequestParser::KeepWire(std::size_t from) { request_.wire_body.append(buffer_, from, pos_ - from); }

// Hands over the finished request and resets the per-request state. buffer_ and pos_ are kept, so
// pipelined bytes remain for the next Parse.
RecordedRequest HttpRequestParser::Take() {
  RecordedRequest out = std::move(request_);
  request_ = RecordedRequest();
  state_ = State::kHead;
  remaining_ = 0;
  return out;
}

// ---------------------------------------------------------------- DechunkBody

bool DechunkBody(const std::string& framed, std::string* body, std::string* error, std::size_t max_body) {
  // The request reader does the work, behind a head that announces a chunked
  // body; its head limit only has to hold that head and the trailers.
  HttpRequestParser parser(kHttpPeerMaxHeadBytes, max_body);
  // With this fixed head, the parser goes straight to chunk sizes, so framed must begin at the
  // first chunk-size line.
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  parser.Append(head.data(), head.size());
  parser.Append(framed.data(), framed.size());
  switch (parser.Parse()) {
    case HttpRequestParser::Result::kError:
      *error = parser.error();
      return false;
    // Incomplete framing is an error here because no more input will come. wire_body's size tells
    // how many framed bytes the parser consumed.
    case HttpRequestParser::Result::kNeedMore:
      *error = "chunk framing cut short after " + std::to_string(parser.current().wire_body.size()) + " of " +
               std::to_string(framed.size()) + " bytes";
      return false;
    case HttpRequestParser::Result::kRequest:
      break;
  }
  // Bytes left over after the last chunk and its trailers make the call fail rather than being
  // ignored.
  if (parser.buffered() > 0) {
    *error = std::to_string(parser.buffered()) + " bytes after the last chunk";
    return false;
  }
  *body = parser.Take().body;
  return true;
}

}  // namespace testing_peers
