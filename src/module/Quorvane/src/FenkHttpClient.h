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
// inner header block parsed, and its body gunzipped when that block says so.
//
// Threading: one worker thread uses a client; the HTTP client's connection
// thread fills its response buffer meanwhile.
#include <map>
#include <string>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/StreamBuffer.h>

#include "QuorvaneExport.h"

namespace kavo {
namespace thrift {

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

 protected:
  std::map<std::string, std::string> m_mapFenkResponseHeaders;
};

class QUORVANE_API CFenkHttpClient : public CFenkHttpClientBase {
 public:
  CFenkHttpClient();
  ~CFenkHttpClient() override;

  bool Request(const char* url, Brantel::HTTP_METHOD method) override;
  // Removes "x-fe", then closes as the HTTP client does.
  bool Close(bool force) override;

  // The transport's buffers (not owned), bound before each call.
  void Initialize(Brantel::CStreamBuffer* request, Brantel::CStreamBuffer* response);

 protected:
  void PrepareRequest(std::string& url);
  void FetchResponse(bool ok);

  Brantel::CStreamBuffer* m_pRequestBuffer;
  Brantel::CStreamBuffer* m_pResponseBuffer;
};

}  // namespace thrift
}  // namespace kavo
