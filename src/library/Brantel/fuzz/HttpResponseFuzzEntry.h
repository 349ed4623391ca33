#pragma once
// The body of the HTTP response fuzz target, shared by the libFuzzer entry
// point and by the unit test that replays the kept inputs.
//
// The response bytes go to a real CHttpClient the way a connection hands
// them over: the client makes its connection through the communicator
// factory, which here makes a scripted communicator of the target's own
// (CCommunicatorFactory::SetMaker). The client sends its GET through it, then
// gets the response through its received-bytes event (OnReceived) in pieces,
// and the peer's close (OnClose) once the bytes are spent. So the head, the
// framing (chunked, by length, up to the close), the content decoding, the
// cookies, the session header and the verdict are all the client's own.
//
// The same bytes are delivered three times: in the pieces the input chooses,
// one byte at a time, and in the largest pieces a connection hands over
// (32 KiB). The three exchanges must end alike in every detail, and each must
// keep the client's promises: one completion, the head reported before any
// body byte, body writes of at most kHttpBodyWindowBytes, a verdict that
// follows the status, no more body than a Content-Length announces, a refused
// head for a second or a malformed Content-Length, the response's fields as
// the head holds them, cookies only from Set-Cookie fields and without their
// attributes, the "x-fs" value saved from the head and dropped with the
// connection.
//
// Input layout:
//   byte 0  bits 0-1  largest piece: 3, 16, 300 or 5000 bytes
//           bit  2    0: the rest is a raw response
//                     1: the rest is a body that the target encodes itself
//                        (bits 3-4 coding, bits 5-6 framing, bit 7 level),
//                        and the client must give that body back exactly
//   byte 1           seed of the piece sizes
//   the rest         response bytes, or the body to encode

#include <Brantel/Brantel.h>
#include <Brantel/Communicator.h>
#include <Brantel/ErrorInfo.h>
#include <Brantel/HttpClient.h>
#include <Brantel/HttpContentDecoder.h>
#include <Brantel/HttpResponseHead.h>
#include <Brantel/StreamBuffer.h>

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace http_response_fuzz {

// Inputs larger than this are skipped: the client is linear, and a bound
// keeps the bodies that inflate well (about 1000:1) within a few tens of MB.
constexpr std::size_t kMaxInput = 1u << 16;
// The most bytes a connection hands over in one received-bytes event.
constexpr std::size_t kLargestDelivery = 32768;
constexpr char kUrl[] = "http://127.0.0.1:8080/fuzz//path/?q=1#part";
constexpr char kRequestLine[] = "GET /fuzz/path?q=1 HTTP/1.1\r\n";

// A broken promise: say which and stop, so that the fuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "http response fuzz: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

// Piece sizes drawn from a seed; a largest piece of 0 means the largest a
// connection delivers.
class PieceSchedule {
 public:
  PieceSchedule(uint32_t seed, std::size_t largest) : state_(seed | 0x10000u), largest_(largest) {}
  std::size_t Next(std::size_t left) {
    if (largest_ == 0) return std::min(left, kLargestDelivery);
    state_ = state_ * 1103515245u + 12345u;
    const std::size_t piece = 1 + (state_ >> 8) % largest_;
    return std::min(piece, left);
  }

 private:
  uint32_t state_;
  std::size_t largest_;
};

// The connection under the client: it takes what the client sends and
// reports nothing by itself; the target plays its events.
class ScriptedCommunicator : public Brantel::ICommunicator {
 public:
  bool Connect(const char* host, unsigned short) override {
    if (host == nullptr || connected_) return false;
    connected_ = true;
    ++connects_;
    return true;
  }
  bool Close() override {
    connected_ = false;
    return false;  // no thread to tear down
  }
  bool IsConnected() override { return connected_; }
  bool Send(Brantel::CStreamBuffer& buffer) override {
    if (!connected_ || buffer.GetStoredSize() <= 0) return false;
    sent_.append(buffer.GetBuffer(), static_cast<std::size_t>(buffer.GetStoredSize()));
    return true;
  }
  void SetTimeout(int) override {}
  Brantel::ERROR_INFO& GetErrorInfo() override {
    view_ = info_;
    return view_;
  }
  void SetErrorInfo(Brantel::ERROR_INFO& info) override { info_ = info; }
  void CloseSocket() override { connected_ = false; }
  void SetCommunicatorEventHandler(Brantel::ICommunicatorEvent* handler) override { handler_ = handler; }
  void CancelTimeoutTimer() override {}
  void StartTimeoutTimer(int) override {}
  Brantel::COMMUNICATOR_TYPE GetCommunicatorType() override { return Brantel::COMMUNICATOR_TYPE_TCP; }
  bool GetBandwidthInfo(int& upload, int& download) override {
    upload = download = 0;
    return false;
  }
  void EnableBandwidthCheck(bool) override {}
  void _CancelBandwidthTimer() override {}
  void _StartBandwidthTimeoutTimer() override {}

  // The peer ends the connection, as a plain TCP connection reports it.
  void PeerClosed() {
    connected_ = false;
    info_.nErrorCode = Brantel::E_KICKOUT;
    info_.nSystemErrorCode = 2;  // the end of the stream
    info_.strSystemErrorMessage = "End of file";
  }

  const std::string& Sent() const { return sent_; }
  Brantel::ICommunicatorEvent* Handler() const { return handler_; }
  int Connects() const { return connects_; }

 private:
  bool connected_ = false;
  int connects_ = 0;
  std::string sent_;
  Brantel::ICommunicatorEvent* handler_ = nullptr;
  Brantel::ERROR_INFO info_;
  Brantel::ERROR_INFO view_;
};

// The communicator the factory made last; the client owns it.
inline ScriptedCommunicator*& LastMade() {
  static ScriptedCommunicator* made = nullptr;
  return made;
}

inline Brantel::ICommunicator* MakeScripted(Brantel::COMMUNICATOR_TYPE type) {
  if (type != Brantel::COMMUNICATOR_TYPE_TCP) return nullptr;
  LastMade() = new ScriptedCommunicator();
  return LastMade();
}

// The factory makes scripted communicators while one is in scope.
class ScriptedFactory {
 public:
  ScriptedFactory() { Brantel::CCommunicatorFactory::SetMaker(&MakeScripted); }
  ~ScriptedFactory() {
    Brantel::CCommunicatorFactory::SetMaker(nullptr);
    LastMade() = nullptr;
  }
  ScriptedFactory(const ScriptedFactory&) = delete;
  ScriptedFactory& operator=(const ScriptedFactory&) = delete;
};

// The client's output stream: the body as written, and the largest write.
class BodySink : public std::streambuf {
 public:
  std::string body;
  std::size_t largestWrite = 0;
  bool beforeHead = false;  // written to before the head was reported
  const bool* headSeen = nullptr;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= 0) return count;
    if (headSeen != nullptr && !*headSeen) beforeHead = true;
    body.append(data, static_cast<std::size_t>(count));
    largestWrite = std::max(largestWrite, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
};

// Everything an exchange shows its caller; three deliveries of the same
// bytes must show the same.
struct Outcome {
  int completions = 0;
  bool success = false;
  int responseCode = 0;
  int errorCode = 0;
  bool headSeen = false;
  int headEvents = 0;
  std::string head;           // the final head as the client reported it
  std::string sessionAtHead;  // GetSavedSession when the head was reported
  std::string xfsAtHead;      // the "x-fs" field's value then
  std::string sessionAfter;   // GetSavedSession after the exchange
  std::map<std::string, std::string> headers;
  std::string cookies;
  bool bodyKnown = false;  // a successful exchange: its body is compared
  std::string body;
  std::size_t bodySize = 0;
  bool receivedBackwards = false;

  bool operator==(const Outcome& o) const {
    return completions == o.completions && success == o.success && responseCode == o.responseCode &&
           errorCode == o.errorCode && headSeen == o.headSeen && headEvents == o.headEvents && head == o.head &&
           sessionAtHead == o.sessionAtHead && xfsAtHead == o.xfsAtHead && sessionAfter == o.sessionAfter &&
           headers == o.headers && cookies == o.cookies && bodyKnown == o.bodyKnown && body == o.body;
  }
};

class Listener : public Brantel::IHttpClientEvent {
 public:
  explicit Listener(Outcome& outcome) : outcome_(outcome) {}

  void OnSendProgress(Brantel::IHttpClient*, long long, long long) override {}
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long, long long received) override {
    Check(outcome_.completions == 0, "a progress event after the completion");
    if (received == 0) {
      ++outcome_.headEvents;
      outcome_.headSeen = true;
      outcome_.head = data != nullptr ? data : "";
      auto* http = static_cast<Brantel::CHttpClient*>(client);
      outcome_.sessionAtHead = http->GetSavedSession();
      outcome_.xfsAtHead = client->GetResponseHeader("x-fs");
      return;
    }
    Check(outcome_.headSeen, "a body event before the head");
    if (received < lastReceived_) outcome_.receivedBackwards = true;
    lastReceived_ = received;
  }
  void OnComplete(Brantel::IHttpClient* client, bool success) override {
    ++outcome_.completions;
    outcome_.success = success;
    outcome_.responseCode = client->GetResponseCode();
    outcome_.errorCode = client->GetErrorInfo().nErrorCode;
  }

 private:
  Outcome& outcome_;
  long long lastReceived_ = 0;
};

// One exchange: the client sends its GET and is given `response` in the
// pieces of `schedule`, then the peer's close.
inline Outcome Exchange(const std::string& response, PieceSchedule schedule) {
  Outcome outcome;
  Listener listener(outcome);
  BodySink sink;
  sink.headSeen = &outcome.headSeen;
  {
    Brantel::CHttpClient client;
    client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    client.SetEventHandler(&listener);
    client.SetOutputStream(&sink);
    Check(client.Request(kUrl, Brantel::HTTP_METHOD_GET), "the request did not start");
    ScriptedCommunicator* connection = LastMade();
    Check(connection != nullptr && connection->Handler() == &client && connection->Connects() == 1,
          "the client did not connect through the factory's communicator");
    client.OnConnected("127.0.0.1", 8080);
    const std::string& sent = connection->Sent();
    Check(sent.compare(0, std::strlen(kRequestLine), kRequestLine) == 0, "the request line is not the URL's");
    Check(sent.size() >= 4 && sent.compare(sent.size() - 4, 4, "\r\n\r\n") == 0, "the request head is not ended");
    client.OnSent(static_cast<int>(sent.size()));
    Check(outcome.completions == 0, "the exchange ended before the response");

    std::size_t pos = 0;
    while (pos < response.size()) {
      const std::size_t n = schedule.Next(response.size() - pos);
      client.OnReceived(response.data() + pos, static_cast<int>(n));
      pos += n;
    }
    if (connection->IsConnected()) {
      connection->PeerClosed();
      client.OnClose(false);
    }
    Check(outcome.completions == 1, "not exactly one completion");
    outcome.sessionAfter = client.GetSavedSession();
    outcome.headers = client.GetResponseHeaderCopy();
    outcome.cookies = client.GetCookies();
    client.SetEventHandler(nullptr);
  }
  Check(!sink.beforeHead, "body bytes written before the head was reported");
  Check(!outcome.receivedBackwards, "the received count went back");
  Check(sink.largestWrite <= Brantel::kHttpBodyWindowBytes, "a body write larger than the window");
  outcome.bodySize = sink.body.size();
  // How much of a failing body was written before the failure showed
  // depends on where the pieces were cut: only a good exchange's body is
  // compared.
  if (outcome.success) {
    outcome.bodyKnown = true;
    outcome.body = std::move(sink.body);
  }
  return outcome;
}

inline std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Blanks around a value: `blanks` " \t" for a length, all white space for a
// cookie's name.
inline std::string Trim(const std::string& text, const char* blanks = " \t") {
  const std::size_t b = text.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The fields of a head as the head parser reads them.
inline bool ParseHead(const std::string& raw, Fields& fields, int& status) {
  Brantel::CHttpResponseHeadParser parser;
  std::size_t used = 0;
  if (parser.Feed(raw.data(), raw.size(), &used) != Brantel::CHttpResponseHeadParser::kDone) return false;
  fields = parser.Fields();
  status = parser.Status();
  return true;
}

// The final head of a response as the client's documented reading finds it:
// interim (1xx but 101) heads skipped, at most kHttpMaxInterimHeads of them.
inline bool FinalHead(const std::string& response, Fields& fields, int& status) {
  Brantel::CHttpResponseHeadParser parser;
  std::size_t pos = 0;
  for (int interim = 0;; ++interim) {
    std::size_t used = 0;
    if (parser.Feed(response.data() + pos, response.size() - pos, &used) != Brantel::CHttpResponseHeadParser::kDone) {
      return false;
    }
    pos += used;
    status = parser.Status();
    if (status >= 100 && status < 200 && status != 101) {
      if (interim >= Brantel::kHttpMaxInterimHeads) return false;
      parser.Reset();
      continue;
    }
    fields = parser.Fields();
    return true;
  }
}

inline int Count(const Fields& fields, const char* name) {
  int n = 0;
  for (const auto& field : fields) n += field.first == name ? 1 : 0;
  return n;
}

inline const std::string* LastValue(const Fields& fields, const char* name) {
  const std::string* value = nullptr;
  for (const auto& field : fields) {
    if (field.first == name) value = &field.second;
  }
  return value;
}

// A Content-Length as the client documents it: digits only (blanks around
// them aside), at most 18 of them.
inline bool ReadLength(const std::string& text, long long& value) {
  const std::string digits = Trim(text);
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::stoll(digits);
  return true;
}

// The promises of one exchange that the response's own head decides.
inline void CheckOutcome(const std::string& response, const Outcome& o) {
  static const int kSuccessCodes[] = {200, 201, 204, 206, 302};
  if (o.success) {
    Check(std::find(std::begin(kSuccessCodes), std::end(kSuccessCodes), o.responseCode) != std::end(kSuccessCodes),
          "a success with a status that is none");
    Check(Brantel::IsCompleteExchangeCode(o.errorCode), "a success with a failure recorded");
  }
  if (!Brantel::IsCompleteExchangeCode(o.errorCode)) {
    Check(!o.success, "a failed exchange counts as a success");
    Check(o.responseCode == 502 || o.responseCode == 408, "a failed exchange reports a status");
  }
  Check(o.headEvents <= 1, "the head reported more than once");

  Fields fields;
  int status = 0;
  const bool headComplete = FinalHead(response, fields, status);
  Check(!o.headSeen || headComplete, "a head reported that the parser does not end");
  if (!headComplete) {
    Check(!o.success, "a success without a complete head");
    return;
  }
  const int lengths = Count(fields, "content-length");
  long long length = -1;
  const bool lengthRead = lengths == 1 && ReadLength(*LastValue(fields, "content-length"), length);
  if (lengths > 1 || (lengths == 1 && !lengthRead)) {
    Check(!o.success && !o.headSeen, "a head with a second or a malformed Content-Length was taken");
    Check(o.responseCode == 502, "a refused head reports a status");
    return;
  }
  if (!o.headSeen) return;  // refused for another reason (a field the client cannot take)

  Fields reported;
  int reportedStatus = 0;
  Check(ParseHead(o.head, reported, reportedStatus) && reported == fields && reportedStatus == status,
        "the reported head is not the final head");
  // The response's fields as the head holds them: the last value of each
  // name (of Content-Length the only one), and the version.
  for (const auto& entry : o.headers) {
    if (entry.first == "version") continue;
    const std::string* value = LastValue(fields, entry.first.c_str());
    Check(value != nullptr && *value == entry.second, "a response field the head does not hold");
  }
  for (const auto& field : fields) Check(o.headers.count(field.first) == 1, "a field of the head went missing");

  // The session value is the head's "x-fs", saved with the head; it goes
  // with the connection unless the connection is kept.
  const std::string* xfs = LastValue(fields, "x-fs");
  Check(o.xfsAtHead == (xfs != nullptr ? *xfs : std::string()), "the x-fs field is not the head's");
  Check(o.sessionAtHead == o.xfsAtHead, "the saved session is not the head's x-fs");
  Check(o.sessionAfter.empty() || o.sessionAfter == o.sessionAtHead, "the saved session changed");
  const std::string* connection = LastValue(fields, "connection");
  const bool mayKeep = connection != nullptr && Lower(*connection) == "keep-alive";
  if (!mayKeep || !Brantel::IsCompleteExchangeCode(o.errorCode)) {
    Check(o.sessionAfter.empty(), "the session outlived its connection");
  }

  // Cookies: name=value pairs, each from the start of a Set-Cookie field
  // (before its first ';'), never one of its attributes.
  Check(o.cookies.find_first_of("\r\n") == std::string::npos, "a line break in the cookies");
  std::size_t start = 0;
  while (start < o.cookies.size()) {
    const std::size_t end = o.cookies.find(';', start);
    Check(end != std::string::npos, "the cookies do not end with ';'");
    const std::string pair = o.cookies.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    Check(eq != std::string::npos && eq > 0, "a cookie without a name");
    const std::string name = pair.substr(0, eq);
    bool found = false;
    for (const auto& field : fields) {
      if (field.first != "set-cookie") continue;
      const std::string first = field.second.substr(0, field.second.find(';'));
      const std::size_t at = first.find('=');
      found = found || (at != std::string::npos && Trim(first.substr(0, at), " \t\r\n\v\f") == name);
    }
    Check(found, "a cookie that no Set-Cookie field starts with");
    start = end + 1;
  }

  // No more body than the length announces, where the length frames it.
  const bool bodiless = status == 204 || status == 304 || status == 101;
  const std::string* coding = LastValue(fields, "content-encoding");
  const bool identity = Brantel::CHttpContentDecoder::FromHeader(coding != nullptr ? *coding : std::string()) ==
                        Brantel::CHttpContentDecoder::kIdentity;
  if (lengthRead && !bodiless && identity && Count(fields, "transfer-encoding") == 0) {
    Check(o.bodySize <= static_cast<unsigned long long>(length), "more body than the Content-Length");
    if (o.success) Check(o.bodySize == static_cast<unsigned long long>(length), "a success short of its length");
  }
  if (bodiless) Check(o.bodySize == 0, "a body for a status that has none");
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
inline std::string Encode(const std::string& body, uint8_t flags, uint32_t seed) {
  static const char* const kEncodings[] = {"", "gzip", "deflate", "Deflate"};
  const int codingChoice = (flags >> 3) & 3;
  const int level = (flags & 0x80) != 0 ? 9 : 1;
  std::string payload = body;
  if (codingChoice == 1) {
    payload = Compress(body, 0, level);
  } else if (codingChoice >= 2) {
    payload = Compress(body, codingChoice == 2 ? 1 : 2, level);  // zlib or raw deflate
  }
  std::string response = "HTTP/1.1 200 OK\r\nServer: fuzz\r\nSet-Cookie: s=1; Path=/\r\nx-fs: fuzz-session\r\n";
  if (codingChoice != 0) response += std::string("Content-Encoding: ") + kEncodings[codingChoice] + "\r\n";
  const int framingChoice = (flags >> 5) & 3;
  if (framingChoice == 0 || framingChoice == 3) {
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
    response += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  } else {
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
  const bool encoded = (flags & 0x04) != 0;
  const std::string response = encoded ? Encode(rest, flags, seed) : rest;

  // The log is kept for the first delivery only: what the client logs (the
  // peer's bytes among it) must change nothing, and the byte-by-byte
  // delivery goes faster without it.
  const ScriptedFactory factory;
  Brantel::SetLogging(true);
  const Outcome pieces = Exchange(response, PieceSchedule(seed, kLargest[flags & 3]));
  Brantel::SetLogging(false);
  const Outcome bytes = Exchange(response, PieceSchedule(seed, 1));
  const Outcome whole = Exchange(response, PieceSchedule(seed, 0));
  Brantel::SetLogging(true);
  CheckOutcome(response, whole);
  Check(pieces == whole, "pieces and whole deliveries end differently");
  Check(bytes == whole, "single bytes and whole deliveries end differently");

  if (encoded) {
    // A well-formed response must come back exactly as it was encoded.
    Check(whole.success && whole.responseCode == 200, "an encoded response failed");
    Check(whole.body == rest, "an encoded body does not come back as itself");
    Check(whole.cookies == "s=1;", "the encoded response's cookie was not taken alone");
    Check(whole.sessionAtHead == "fuzz-session", "the encoded response's session was not saved");
  }
}

}  // namespace http_response_fuzz
