#include "gateway/TransportHttp.h"

#include <cstring>
#include <string>

#include <Brantel/ErrorInfo.h>
#include <Brantel/Logger.h>
#include <thrift/transport/TTransportException.h>

#include "gateway/FenkHttpClient.h"

namespace kavo {
namespace thrift {

namespace {

using ::apache::thrift::transport::TTransportException;

// The transport exception type of a failed exchange, by the HTTP client's
// error code; any code not listed is UNKNOWN.
struct ErrorType {
  int32_t code;
  TTransportException::TTransportExceptionType type;
};
constexpr ErrorType kErrorTypes[] = {
    {Brantel::E_RCV_TIMEOUT, TTransportException::TIMED_OUT},
    {Brantel::E_SND_TIMEOUT, TTransportException::TIMED_OUT},
    {Brantel::E_CONN_TIMEOUT, TTransportException::TIMED_OUT},
    {Brantel::E_CONN_FAIL, TTransportException::NOT_OPEN},
    {Brantel::E_DNS_FAIL, TTransportException::NOT_OPEN},
};

TTransportException::TTransportExceptionType TypeOfError(int32_t code) {
  for (const ErrorType& entry : kErrorTypes) {
    if (entry.code == code) return entry.type;
  }
  return TTransportException::UNKNOWN;
}

}  // namespace

// ---- CTransport

CTransport::CTransport() : m_nReadOffset(0), m_nWritten(0), m_pReply(nullptr), m_nReplySize(0) {}

CTransport::~CTransport() {}

void CTransport::open() {}

void CTransport::close() {}

void CTransport::__viewReply() {
  const int stored = m_sbResponse.GetStoredSize();
  m_pReply = stored > 0 ? reinterpret_cast<const uint8_t*>(m_sbResponse.GetBuffer()) : nullptr;
  m_nReplySize = m_pReply != nullptr ? static_cast<uint32_t>(stored) : 0;
}

uint32_t CTransport::read_virt(uint8_t* buf, uint32_t len) {
  // A partial read would let the protocol go on with a value cut short.
  if (len == 0 || buf == nullptr || __replyLeft() < len) return 0;
  const uint8_t* const from = m_pReply + m_nReadOffset;
  if (len == 1) {
    *buf = *from;  // the protocol's single bytes: type codes, booleans
  } else {
    std::memcpy(buf, from, len);
  }
  m_nReadOffset += len;
  return len;
}

uint32_t CTransport::readAll_virt(uint8_t* buf, uint32_t len) {
  if (len == 0) return 0;
  if (read_virt(buf, len) == 0) throw TTransportException(TTransportException::END_OF_FILE, "No more data to read.");
  return len;
}

const uint8_t* CTransport::borrow_virt(uint8_t*, uint32_t* len) {
  if (len == nullptr) return nullptr;
  const uint32_t left = __replyLeft();
  if (left == 0 || left < *len) return nullptr;
  *len = left;
  return m_pReply + m_nReadOffset;
}

void CTransport::consume_virt(uint32_t len) {
  if (__replyLeft() < len) throw TTransportException(TTransportException::BAD_ARGS, "consume did not follow a borrow.");
  m_nReadOffset += len;
}

uint32_t CTransport::readEnd() {
  const uint32_t consumed = m_nReadOffset;
  m_nReadOffset = 0;
  __forgetReply();
  m_sbRequest.Clear();
  m_sbResponse.Clear();
  resetConsumedMessageSize();
  return consumed;
}

void CTransport::write_virt(const uint8_t* buf, uint32_t len) {
  if (buf == nullptr || len == 0) return;
  // A call of which a part went missing must not go out.
  if (len > static_cast<uint32_t>(INT32_MAX - m_sbRequest.GetStoredSize()) ||
      !m_sbRequest.Append(reinterpret_cast<const char*>(buf), static_cast<int>(len))) {
    throw TTransportException(TTransportException::UNKNOWN, "thrift buffer cannot grow");
  }
  m_nWritten += len;
}

uint32_t CTransport::writeEnd() {
  const uint32_t written = m_nWritten;
  m_nWritten = 0;
  return written;
}

void CTransport::flush() { doRequest(); }

void CTransport::initialize() {}

void CTransport::doRequest() {}

void CTransport::__replyReceived() {
  __forgetReply();
  resetConsumedMessageSize();
  updateKnownMessageSize(m_sbResponse.GetStoredSize());
}

// ---- CReplyStream

CReplyStream::CReplyStream(Brantel::CStreamBuffer& target, int limit)
    : m_target(target), m_nLimit(limit), m_bExceeded(false) {}

std::streamsize CReplyStream::xsputn(const char* p, std::streamsize n) {
  if (n <= 0) return 0;
  if (n > static_cast<std::streamsize>(m_nLimit) - m_target.GetStoredSize()) {
    m_bExceeded = true;
    return 0;
  }
  return m_target.Append(p, static_cast<int>(n)) ? n : 0;
}

CReplyStream::int_type CReplyStream::overflow(int_type c) {
  // End-of-file is the stream's "flush" request, not a byte to store.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

// ---- CTransportHttp

CTransportHttp::CTransportHttp(Brantel::IHttpClient* client, const std::string& url)
    : m_pHttpClient(client), m_strUrl(url), m_replyStream(m_sbResponse, kGatewayReplyLimit),
      m_bClientEncrypts(false) {}

CTransportHttp::~CTransportHttp() {
  // The client outlives this transport: it must keep no pointer into it (an
  // exchange that did not complete took its connection with it when it was
  // closed).
  if (m_pHttpClient != nullptr && m_pHttpClient->GetOutputStream() == &m_replyStream) {
    m_pHttpClient->SetOutputStream(nullptr);
  }
  if (m_bClientEncrypts) {
    auto* gateway = dynamic_cast<CFenkHttpClient*>(m_pHttpClient);
    if (gateway != nullptr && gateway->IsBoundTo(&m_sbRequest, &m_sbResponse)) gateway->Initialize(nullptr, nullptr);
  }
}

void CTransportHttp::close() {
  if (m_pHttpClient != nullptr) m_pHttpClient->Close(false);
}

void CTransportHttp::initialize() {
  // The gateway client reads the request buffer itself (encrypting it on the
  // way) and decrypts the reply in the response buffer; any other client
  // needs nothing before the exchange.
  if (auto* gateway = dynamic_cast<CFenkHttpClient*>(m_pHttpClient)) {
    gateway->Initialize(&m_sbRequest, &m_sbResponse);
    m_bClientEncrypts = true;
  }
}

void CTransportHttp::doRequest() {
  if (m_pHttpClient == nullptr) return;
  if (m_sbRequest.empty()) {
    throw TTransportException(TTransportException::CORRUPTED_DATA, "thrift buffer is empty");
  }
  if (!m_bClientEncrypts &&
      !m_pHttpClient->AddStreamParameter("", m_sbRequest.GetBuffer(), m_sbRequest.GetStoredSize())) {
    // The body would go out without the call.
    throw TTransportException(TTransportException::UNKNOWN, "thrift buffer cannot be added to the request");
  }
  m_pHttpClient->SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  __forgetReply();
  m_replyStream.reset();
  m_pHttpClient->SetOutputStream(&m_replyStream);
  if (!m_pHttpClient->Request(m_strUrl.c_str(), Brantel::HTTP_METHOD_POST)) {
    if (m_replyStream.exceeded()) {
      // What came of the reply is a part of it that the reader must not take.
      m_sbResponse.Clear();
      const std::string message = "reply longer than " + std::to_string(m_replyStream.limit()) + " bytes";
      BRANTEL_LOG(5, "%s : %s", m_strUrl.c_str(), message.c_str());
      throw TTransportException(TTransportException::END_OF_FILE, message);
    }
    const Brantel::ERROR_INFO& info = m_pHttpClient->GetErrorInfo();
    throw TTransportException(TypeOfError(info.nErrorCode), info.strSystemErrorMessage);
  }
  __replyReceived();
}

void CTransportHttp::OnSendProgress(Brantel::IHttpClient*, long long, long long) {}

void CTransportHttp::OnReceiveProgress(Brantel::IHttpClient*, const char*, long long, long long) {}

void CTransportHttp::OnComplete(Brantel::IHttpClient*, bool) {}

}  // namespace thrift
}  // namespace kavo
