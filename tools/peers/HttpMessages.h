#pragma once
// The HTTP/1.1 messages of the test HTTP server (HttpPeer.h): a request as it
// arrived, a scripted reply, the reader of requests (bytes in, requests out,
// no socket) and the writer of replies.
//
// Plain value types and a single-threaded parser; HttpPeer keeps them under
// its own lock where threads meet.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_peers {

struct HttpHeader {
  std::string name;   // as sent
  std::string value;  // without the surrounding blanks
  bool operator==(const HttpHeader& o) const { return name == o.name && value == o.value; }
};
using HttpHeaders = std::vector<HttpHeader>;

// Names compare without regard to letter case, as HTTP says.
bool HeaderNameIs(const std::string& name, const std::string& wanted);
// The text with A-Z lower-cased.
std::string LowerAscii(std::string text);
// The text without the blanks and tabs at both ends.
std::string TrimBlanks(const std::string& text);

// One request as the server received it.
struct RecordedRequest {
  std::size_t index = 0;       // arrival order over the whole server, from 0
  std::size_t connection = 0;  // index of its connection (0 = first accepted)
  std::size_t position = 0;    // its order on that connection, from 0
  std::string method;          // "GET", "POST", ... as sent
  std::string target;          // request target as sent, query included
  std::string path;            // target up to "?"
  std::string query;           // after the first "?", without it; empty when none
  std::string version;         // "HTTP/1.1", "HTTP/1.0"
  HttpHeaders headers;         // in arrival order, names as sent
  HttpHeaders trailers;        // of a chunked body, in order
  std::string body;            // de-chunked when the body was chunked
  bool chunked = false;        // the body came chunked (whatever Content-Length said)
  // A chunked body as it came on the wire: chunk lines, data, line ends and
  // trailers, up to its last byte. Empty for a body that was not chunked,
  // whose wire bytes are `body` itself (see WireBody).
  std::string wire_body;
  bool tls = false;            // it came over TLS

  // The body bytes as they came on the wire, chunk framing included.
  const std::string& WireBody() const { return chunked ? wire_body : body; }

  // The first value of `name` (any letter case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Every value of `name`, in order.
  std::vector<std::string> HeaderValues(const std::string& name) const;
  // The header names in order, e.g. to check their order.
  std::vector<std::string> HeaderNames() const;
};

// A scripted reply, and what the server does with the connection around it.
struct HttpReply {
  enum class Action {
    kAnswer,           // answer; keep the connection unless the request or reply says close
    kAnswerThenClose,  // answer with "Connection: close", then close gracefully
    kClose,            // close gracefully (FIN) without answering
    kReset,            // close with a reset (RST) without answering
  };

  int status = 200;
  std::string reason;        // empty: the usual phrase for the status
  HttpHeaders headers;       // written in this order, before the ones the server adds
  std::string body;
  // Framing added by the server unless the headers already frame the body
  // (a Content-Length or Transfer-Encoding header of the test's own): chunked
  // (pieces of chunk_size bytes, all of it in one piece when 0), else
  // Content-Length. With raw_framing the head and body go out exactly as set.
  bool chunked = false;
  std::size_t chunk_size = 0;
  bool raw_framing = false;
  std::chrono::milliseconds delay{0};  // waited before acting (woken by Stop)
  bool hold = false;                   // held until the test releases it (after the delay)
  Action action = Action::kAnswer;

  // A body shared with its owner (an object store, say) and sent in place of
  // `body` when set: bytes [shared_offset, shared_offset + shared_length) of
  // *shared_body, the length cut at its end. Answering with it copies no
  // bytes, so a large object costs nothing per answer.
  std::shared_ptr<const std::string> shared_body;
  std::size_t shared_offset = 0;
  std::size_t shared_length = kWholeBody;

  // How the body goes out; all counts are in body bytes as they go on the
  // wire (chunk framing included for a chunked body). kWholeBody means "no
  // such point".
  static constexpr std::size_t kWholeBody = static_cast<std::size_t>(-1);
  // Pacing: pieces of pace_bytes with pace_delay between them (woken by
  // Stop); 0 writes the body at once.
  std::size_t pace_bytes = 0;
  std::chrono::milliseconds pace_delay{0};
  // A held body: the head and the first hold_after body bytes go out, then
  // the rest waits as a held answer (HeldCount, WaitForHeld, Release...) until
  // the test releases it; Stop drops the connection instead. A point at or
  // past the body's end holds nothing. A hold at the drop point comes first
  // (HoldAfter(n).DropAfter(n): hold, then drop once released).
  std::size_t hold_after = kWholeBody;
  // A drop in the middle of the body: after the head (still announcing the
  // whole body) and the first drop_after body bytes the connection is closed,
  // gracefully (FIN) or, with drop_reset, with a reset (RST). A point past
  // the body's end sends it whole, then closes.
  std::size_t drop_after = kWholeBody;
  bool drop_reset = false;

  // Builders.
  static HttpReply Status(int status, std::string body = std::string());
  static HttpReply Ok(std::string body = std::string()) { return Status(200, std::move(body)); }
  static HttpReply NotFound() { return Status(404, "not found"); }
  static HttpReply Close();
  static HttpReply Reset();
  HttpReply& Header(std::string name, std::string value);
  HttpReply& Reason(std::string text);
  HttpReply& Chunked(std::size_t piece = 0);
  HttpReply& RawFraming();
  HttpReply& After(std::chrono::milliseconds wait);
  HttpReply& Held();
  HttpReply& ThenClose();
  // The body shared with its owner (see shared_body), whole or a slice.
  HttpReply& SharedBody(std::shared_ptr<const std::string> bytes, std::size_t offset = 0,
                        std::size_t length = kWholeBody);
  HttpReply& Paced(std::size_t bytes, std::chrono::milliseconds delay);
  HttpReply& HoldAfter(std::size_t bytes);
  HttpReply& DropAfter(std::size_t bytes, bool reset = false);

  // The body bytes to send: the shared slice when there is one, else `body`.
  std::string_view Body() const;
};

// The usual reason phrase of a status ("OK", "Not Found"); "Status" for one
// not in the table.
const char* ReasonPhrase(int status);

// The bytes of `reply` as an answer to `request`. `close` says whether the
// server closes the connection after it; unless the reply's headers hold a
// Connection header, it adds "Connection: close" then, else "Connection:
// Keep-Alive" (the client keeps a connection only when told so). No body for
// a HEAD request or a 1xx, 204 or 304 status.
std::string SerializeReply(const HttpReply& reply, const RecordedRequest& request, bool close);

// The same answer in two pieces, as the server writes it: the head, and the
// body's wire bytes. For a body that needs no framing those are the reply's
// own bytes (HttpReply::Body), not a copy; a chunked body is framed into
// `framed_body`. Valid while the reply lives.
struct HttpReplyWire {
  std::string head;
  std::string framed_body;
  bool framed = false;    // the body's wire bytes are framed_body
  bool has_body = false;  // false for HEAD requests and bodiless statuses
  std::string_view Body(const HttpReply& reply) const;
};
HttpReplyWire SerializeReplyParts(const HttpReply& reply, const RecordedRequest& request, bool close);

// Whether the connection ends after answering `request`: "Connection: close"
// from the client, or HTTP/1.0 without "Connection: keep-alive".
bool RequestWantsClose(const RecordedRequest& request);

// Limits on what a client can make the server hold.
inline constexpr std::size_t kHttpPeerMaxHeadBytes = 1 << 20;   // request line and headers
inline constexpr std::size_t kHttpPeerMaxBodyBytes = 256u << 20;  // one de-chunked body

// The data of a chunk-framed body ("%x\r\n", data, "\r\n", ..., a last
// chunk of size 0, trailers, "\r\n"), read as HttpRequestParser reads a
// chunked request body, into `body`. False, with the reason in `error`, for
// framing that is bad, cut short, followed by other bytes, or whose data
// exceeds `max_body` bytes.
bool DechunkBody(const std::string& framed, std::string* body, std::string* error,
                 std::size_t max_body = kHttpPeerMaxBodyBytes);

// Reads requests from the bytes of one connection, in order (pipelined
// requests included). Bytes in, whole requests out; no socket.
// Body framing as HTTP/1.1 says: Transfer-Encoding ending in "chunked" wins
// over Content-Length; else Content-Length (equal repeated values allowed);
// else no body. Any other transfer coding, a bad length, a bad chunk or a
// head or body above its limit is an error, after which the parser stays in
// error.
class HttpRequestParser {
 public:
  enum class Result { kNeedMore, kRequest, kError };

  explicit HttpRequestParser(std::size_t max_head_bytes = kHttpPeerMaxHeadBytes,
                             std::size_t max_body_bytes = kHttpPeerMaxBodyBytes);

  void Append(const char* data, std::size_t size);
  // Works through the bytes held: kRequest when a request is complete (take
  // it with Take before the next Parse), kNeedMore when more bytes are needed.
  Result Parse();
  RecordedRequest Take();
  // The head of the request being read is complete (its body may follow).
  bool head_done() const { return state_ != State::kHead && state_ != State::kError; }
  // The request being read (its head once head_done()).
  const RecordedRequest& current() const { return request_; }
  // Bytes held and not yet part of a request.
  std::size_t buffered() const { return buffer_.size() - pos_; }
  // After kError: the status to answer with (400, 413, 431, 501) and why.
  int error_status() const { return error_status_; }
  const std::string& error() const { return error_; }

 private:
  enum class State { kHead, kBodyLength, kChunkSize, kChunkData, kChunkDataEnd, kTrailers, kDone, kError };

  bool ReadLine(std::string* line);  // false when no whole line is held
  bool ParseHead(const std::string& head);
  bool StartBody();
  Result Fail(int status, std::string why);
  void Compact();
  void KeepWire(std::size_t from);  // the bytes from `from` up to pos_ are wire bytes of a chunked body

  std::size_t max_head_;
  std::size_t max_body_;
  std::string buffer_;
  std::size_t pos_ = 0;  // first byte of buffer_ not yet consumed
  State state_ = State::kHead;
  RecordedRequest request_;
  std::size_t remaining_ = 0;  // body or chunk bytes still to come
  int error_status_ = 0;
  std::string error_;
};

}  // namespace testing_peers
