#pragma once
// The Thrift transport of every gateway call: the protocol writes one call
// into memory, flush sends it as the body of one synchronous HTTP POST, and
// the protocol reads the reply from memory.
//
// Calling order of one call, as the generated clients drive it: write_virt
// (many times), writeEnd, flush, read_virt (through the protocol's readAll),
// readEnd. readEnd leaves the transport ready for another call.
//
// Ownership: the HTTP client belongs to the caller and is never deleted here;
// it must outlive the transport. The transport hands the client a pointer to
// its reply stream into the response buffer (as the client's output stream)
// for the exchange; its destructor closes the connection of an exchange that
// did not complete and takes that pointer back, so that the client, which
// lives on with its worker, holds nothing of a transport that is gone and
// reads no late reply as the answer to its next call.
// Threading: one thread at a time (the worker thread running the call). The
// synchronous Request of flush blocks that thread while the HTTP client's
// connection thread fills the response buffer; once Request has returned,
// no other thread touches the buffers.
#include <atomic>
#include <cstdint>
#include <streambuf>
#include <string>

#include <Brantel/HttpClient.h>
#include <Brantel/StreamBuffer.h>
#include <thrift/transport/TTransport.h>

#include "QuorvaneExport.h"
#include "gateway/FenkHttpClient.h"

namespace kavo {
namespace thrift {

// Buffers the request and the reply of one call in memory; initialize and
// doRequest do nothing here (the exchange is CTransportHttp's).
class QUORVANE_API CTransport : public ::apache::thrift::transport::TTransport {
 public:
  CTransport();
  ~CTransport() override;
  CTransport(const CTransport&) = delete;
  CTransport& operator=(const CTransport&) = delete;

  // Both do nothing: the exchange needs no opening.
  void open() override;
  void close() override;

  // All or nothing: len bytes from the read offset when the reply holds that
  // many more, else none and 0 (the protocol's readAll then throws
  // END_OF_FILE "No more data to read.").
  uint32_t read_virt(uint8_t* buf, uint32_t len) final;
  // As the base's readAll over read_virt, in one step: len bytes or, when the
  // reply holds fewer, none and END_OF_FILE "No more data to read.".
  uint32_t readAll_virt(uint8_t* buf, uint32_t len) final;
  // The reply is in memory: borrow hands out the bytes from the read offset
  // when at least *len of them are there (*len becomes what is there), else
  // null; consume moves the read offset past bytes borrowed (BAD_ARGS when
  // fewer remain). The compact protocol reads its numbers this way rather
  // than byte by byte through readAll.
  const uint8_t* borrow_virt(uint8_t* buf, uint32_t* len) final;
  void consume_virt(uint32_t len) final;
  // Returns the read offset; resets it, empties both buffers and forgets the
  // reply's size.
  uint32_t readEnd() override;
  // Appends to the request buffer; a null pointer or a length of 0 is ignored.
  void write_virt(const uint8_t* buf, uint32_t len) override;
  // Returns the bytes written since the previous writeEnd and resets that
  // count; the request buffer is kept.
  uint32_t writeEnd() override;
  // Performs the exchange: doRequest().
  void flush() override;

  virtual void initialize();
  virtual void doRequest();

 protected:
  // Called once a reply is complete in the response buffer: the reply's
  // length becomes the transport's known message size, which the protocol
  // checks container counts and string lengths against before it allocates
  // for them. The size is set once per reply and no read consumes from it:
  // Thrift checks a string's length again after reading it, and a size that
  // shrank with every read would refuse a long string near the end of a
  // reply. A reply beyond Thrift's largest message (100 MiB by default)
  // throws END_OF_FILE "MaxMessageSize reached".
  void __replyReceived();

  Brantel::CStreamBuffer m_sbRequest;   // everything the protocol wrote
  Brantel::CStreamBuffer m_sbResponse;  // the reply body
  uint32_t m_nReadOffset;               // next byte to read in m_sbResponse
  uint32_t m_nWritten;                  // bytes written since the last writeEnd

  // The reply's bytes and length are taken from the response buffer once per
  // reply rather than once per read; they are forgotten whenever the
  // response buffer may change (a new exchange, readEnd).
  void __forgetReply() {
    m_pReply = nullptr;
    m_nReplySize = 0;
  }

 private:
  void __viewReply();
  // Bytes of the reply beyond the read offset.
  uint32_t __replyLeft() {
    if (m_pReply == nullptr) __viewReply();
    return m_nReplySize > m_nReadOffset ? m_nReplySize - m_nReadOffset : 0;
  }

  const uint8_t* m_pReply;
  uint32_t m_nReplySize;
};

// The HTTP client's output stream for one reply: appends to the response
// buffer, and refuses (writes nothing, sets exceeded) bytes that would make
// it longer than its limit; the HTTP client then fails the exchange instead
// of inflating or receiving any further. Written by the connection's thread
// during the exchange; read by the caller once the synchronous Request has
// returned.
class QUORVANE_API CReplyStream : public std::streambuf {
 public:
  CReplyStream(Brantel::CStreamBuffer& target, int limit);
  // Whether bytes were refused since the last reset.
  bool exceeded() const { return m_bExceeded.load(); }
  void reset() { m_bExceeded = false; }
  int limit() const { return m_nLimit; }

 protected:
  std::streamsize xsputn(const char* p, std::streamsize n) override;
  int_type overflow(int_type c) override;

 private:
  Brantel::CStreamBuffer& m_target;
  const int m_nLimit;
  std::atomic<bool> m_bExceeded;
};

// The transport over HTTP: flush posts the request buffer to the URL through
// the caller's HTTP client and receives the reply body into the response
// buffer. It never registers itself as the client's listener; its listener
// operations do nothing.
class QUORVANE_API CTransportHttp : public CTransport, public Brantel::IHttpClientEvent {
 public:
  // client: owned by the caller (may be null: flush then does nothing);
  // url: the full request URL.
  CTransportHttp(Brantel::IHttpClient* client, const std::string& url);
  ~CTransportHttp() override;

  // Close(false) on the HTTP client, when there is one.
  void close() override;

  // A gateway client (CFenkHttpClient, by its dynamic type) is given both
  // buffers and then makes the body and reads the reply itself; the
  // destructor takes them back. Any other client needs nothing.
  void initialize() override;

  // One POST of the request buffer (see TransportHttp.cc); the reply body
  // may hold at most kGatewayReplyLimit bytes. Throws TTransportException:
  // CORRUPTED_DATA "thrift buffer is empty" for an empty request; END_OF_FILE
  // "reply longer than <limit> bytes" for a reply that outgrew the limit (as
  // for any reply the reader cannot take whole); for another failed
  // exchange, with the HTTP client's error message, TIMED_OUT for
  // E_RCV_TIMEOUT, E_SND_TIMEOUT and E_CONN_TIMEOUT, NOT_OPEN for E_CONN_FAIL
  // and E_DNS_FAIL, UNKNOWN for any other failure (an HTTP status other than
  // 200, 201, 204, 206 and 302 included).
  void doRequest() override;

  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override;
  void OnReceiveProgress(Brantel::IHttpClient* client, const char* data, long long total,
                         long long received) override;
  void OnComplete(Brantel::IHttpClient* client, bool success) override;

 private:
  Brantel::IHttpClient* m_pHttpClient;  // the caller's, never deleted here
  std::string m_strUrl;
  // The client's output stream during an exchange: into m_sbResponse, at
  // most kGatewayReplyLimit bytes.
  CReplyStream m_replyStream;
  // Set by initialize for a client that reads the request buffer and fills
  // the response buffer itself (encrypting them on the way).
  bool m_bClientEncrypts;
};

}  // namespace thrift
}  // namespace kavo
