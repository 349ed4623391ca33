#pragma once
// The gateway client: the common library's HTTP client that encrypts the body
// of a Thrift request and decrypts the body of the reply (see FenkUtil.h for
// the session key and the cipher).
//
// The Thrift transport binds its request and response buffers with
// Initialize before each call. Request then sends the request buffer either
// as the plain Thrift body or, when the URL is plain "http://" or custom
// encryption is on, encrypted: the access token moves from the
// "X-Kavo-Access" header into a header block in front of the call, the whole
// payload is cut into pieces of 8191 bytes, each encrypted on its own and
// written as one HTTP chunk, and the session key travels wrapped with the
// gateway's public key in "x-fcs". A reply marked "x-fe" is decrypted, its
// inner header block parsed, and its body gunzipped when that block says so;
// a marked reply that does not decrypt and parse, or that would inflate
// beyond kGatewayReplyLimit, leaves an empty body (the call fails on it).
// A reply without "x-fe" is plain and stays as received.
// When no key can be wrapped, the request goes out plain over "https://".
//
// One request uses one snapshot of the session key for its "x-fcs", its body
// and its reply. A kept-alive connection on which the gateway keeps a session
// ("x-fs") carries later requests without "x-fcs": when the session key has
// changed since the connection's last encrypted request (a clear() during
// recovery) the connection is closed first, so that the new key reaches the
// gateway before a body encrypted with it.
//
// Threading: one worker thread uses a client, in synchronous mode (as the
// transport sets it); the HTTP client's connection thread fills its response
// buffer meanwhile. The buffers belong to the transport.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/StreamBuffer.h>

#include "QuorvaneExport.h"
#include "gateway/FenkUtil.h"

namespace kavo {
namespace thrift {

// Header names and values of the gateway encryption.
constexpr char kFenkEncryptionHeader[] = "x-fe";      // "1" on an encrypted request or reply
constexpr char kFenkEncryptionOn[] = "1";
constexpr char kFenkSecretKeyHeader[] = "x-fcs";      // the wrapped session key
static constexpr const auto& kFenkAccessHeader = Brantel::kKavoAuthHeader;  // the access token, moved into the body
// Plain bytes per encrypted piece (one chunk): a full piece encrypts to 8192.
constexpr int kFenkPieceSize = 8191;

// Longest reply body of a gateway call, in bytes: as received (after the
// HTTP content coding, encrypted or not) and, for an encrypted reply, after
// its inner gzip. Four times the longest string a reply may hold
// (kProtocolStringLimit), far below Thrift's largest message; a reply that
// would grow beyond it fails the call, and is inflated no further.
constexpr int kGatewayReplyLimit = 16 * 1024 * 1024;

// The HTTP client plus the headers found inside a decrypted reply.
class QUORVANE_API CFenkHttpClientBase : public Brantel::CHttpClient {
 public:
  CFenkHttpClientBase();
  ~CFenkHttpClientBase() override;

  // Keys and values are stored lower-cased; the first value of a key stays.
  void AddFenkResponseHeader(const std::string& key, const std::string& value);
  void ClearFenkResponseHeader();
  // The inner headers hold "content-encoding" with the value "gzip" (any case).
  bool IsResponseBodyCompressed() const;
  // The inner headers of the last reply (lower-cased).
  std::map<std::string, std::string> GetFenkResponseHeaderCopy() const;

 protected:
  std::map<std::string, std::string> m_mapFenkResponseHeaders;
};

class QUORVANE_API CFenkHttpClient : public CFenkHttpClientBase {
 public:
  CFenkHttpClient();
  ~CFenkHttpClient() override;

  // Prepares the body (plain or encrypted) from the bound request buffer,
  // sends it, and decrypts the reply in the bound response buffer. Without a
  // bound request buffer it is the plain HTTP client's Request. Returns the
  // HTTP client's result.
  bool Request(const char* url, Brantel::HTTP_METHOD method) override;
  // Removes "x-fe", then closes as the HTTP client does.
  bool Close(bool force) override;

  // The transport's buffers (not owned), bound before each call; null
  // pointers unbind them.
  void Initialize(Brantel::CStreamBuffer* request, Brantel::CStreamBuffer* response);
  // Whether exactly these buffers are bound.
  bool IsBoundTo(const Brantel::CStreamBuffer* request, const Brantel::CStreamBuffer* response) const;

 protected:
  void PrepareRequest(std::string& url);
  void FetchResponse(bool ok);

  Brantel::CStreamBuffer* m_pRequestBuffer;
  Brantel::CStreamBuffer* m_pResponseBuffer;

 private:
  // Closes the kept connection when the gateway session saved on it ("x-fs")
  // cannot carry a request encrypted with `key`.
  void __dropStaleSession(const FenkKeySnapshot& key);

  // The key of the current request; empty for a plain one.
  FenkKeySnapshot m_requestKey;
  // Serial of the key of this client's last encrypted request: the key that
  // the gateway session of the kept connection knows. 0 after a plain one.
  uint64_t m_nSessionKeySerial;
};

// The steps of an encrypted exchange, on a client's headers and buffers.
class QUORVANE_API CFenkHttpClientCryptor {
 public:
  // Takes one snapshot of the process key into `key` and sets "x-fcs" to its
  // wrapped text. False when no key can be wrapped.
  static bool attachSecretKey(Brantel::IHttpClient* client, FenkKeySnapshot& key);
  // Builds the payload (header block with the "X-Kavo-Access" token, then the
  // request buffer), encrypts it in pieces under `key` as the chunked body,
  // sets it as the client's body and "Transfer-Encoding: chunked", and removes
  // "X-Kavo-Access". False, with the client's headers and body untouched,
  // for a missing client or buffer, no "x-fe" request header, a key that is
  // not valid, a token above 65516 bytes (the block length is 16 bits), or a
  // cipher failure.
  static bool encryptRequest(Brantel::IHttpClient* client, Brantel::CStreamBuffer* request,
                             const FenkKeySnapshot& key);
  // Appends the chunked encrypted body of `size` payload bytes to `out`:
  // pieces of 8191 bytes, each "%x\r\n", its ciphertext, "\r\n"; then the
  // closing "0\r\n\r\n" (also for no payload). False on a cipher failure.
  static bool __encryptRequestChunked(const char* payload, int size, const std::vector<char>& key,
                                      Brantel::CStreamBuffer& out);
  // Decrypts a reply marked "x-fe" with `key` and replaces the buffer with
  // its body (after the inner header block, whose pairs go to the client's
  // Fenk response headers). True for an empty body or when a body remains;
  // false for a plain reply (the body stays as received), and for a marked
  // body that does not decrypt under `key` (not whole blocks, a wrong
  // padding, an empty key), whose block is malformed or has nothing after it:
  // the buffer is then emptied, so that the Thrift read fails as on a reply
  // that ended early.
  static bool decryptResponse(CFenkHttpClientBase* client, Brantel::CStreamBuffer* response,
                              const std::vector<char>& key);
  // Parses the inner header block of len decrypted bytes; returns the offset
  // of the body, or -1 for a missing client or data, len under 4, or a block
  // that runs past len.
  static int __parseHeader(CFenkHttpClientBase* client, const char* data, int len);
};

}  // namespace thrift
}  // namespace kavo
