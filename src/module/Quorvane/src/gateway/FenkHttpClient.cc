#include "gateway/FenkHttpClient.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include <boost/algorithm/string.hpp>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>
#include <Brantel/ZipUtility.h>

namespace kavo {
namespace thrift {

namespace {

constexpr char kHttpsPrefix[] = "https://";
constexpr char kHttpPrefix[] = "http://";
constexpr char kChunkEnd[] = "\r\n";
constexpr char kLastChunk[] = "0\r\n\r\n";
constexpr char kInnerContentEncoding[] = "content-encoding";
constexpr char kInnerGzip[] = "gzip";

// The request payload's header block: block length, header count, then the
// one pair "X-Kavo-Access" and the token. All fields big-endian, 16 bits.
constexpr int kTokenKeyLength = static_cast<int>(sizeof(kFenkAccessHeader) - 1);  // 13
constexpr int kHeaderBlockFixed = 2 + 2 + 2 + kTokenKeyLength + 2;                  // 21 with no token
// The block length field counts the block after itself: 19 + token length.
constexpr int kMaxTokenLength = 0xFFFF - (kHeaderBlockFixed - 2);

void AppendUint16(std::string& out, int value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The bytes as text up to the first zero byte.
std::string TextOf(const char* data, int length) {
  const void* zero = std::memchr(data, 0, static_cast<std::size_t>(length));
  const std::size_t size = zero == nullptr ? static_cast<std::size_t>(length)
                                           : static_cast<std::size_t>(static_cast<const char*>(zero) - data);
  return std::string(data, size);
}

}  // namespace

// ---- CFenkHttpClientBase

CFenkHttpClientBase::CFenkHttpClientBase() {}

CFenkHttpClientBase::~CFenkHttpClientBase() {
  // Before this part of the client goes: the connection's thread calls the
  // client's event operations until it is detached.
  _DetachCommunicator();
}

void CFenkHttpClientBase::AddFenkResponseHeader(const std::string& key, const std::string& value) {
  m_mapFenkResponseHeaders.emplace(boost::algorithm::to_lower_copy(key), boost::algorithm::to_lower_copy(value));
}

void CFenkHttpClientBase::ClearFenkResponseHeader() { m_mapFenkResponseHeaders.clear(); }

bool CFenkHttpClientBase::IsResponseBodyCompressed() const {
  const auto it = m_mapFenkResponseHeaders.find(kInnerContentEncoding);
  return it != m_mapFenkResponseHeaders.end() && boost::algorithm::iequals(it->second, kInnerGzip);
}

std::map<std::string, std::string> CFenkHttpClientBase::GetFenkResponseHeaderCopy() const {
  return m_mapFenkResponseHeaders;
}

// ---- CFenkHttpClient

CFenkHttpClient::CFenkHttpClient()
    : m_pRequestBuffer(nullptr), m_pResponseBuffer(nullptr), m_nSessionKeySerial(0) {}

CFenkHttpClient::~CFenkHttpClient() { _DetachCommunicator(); }

void CFenkHttpClient::Initialize(Brantel::CStreamBuffer* request, Brantel::CStreamBuffer* response) {
  m_pRequestBuffer = request;
  m_pResponseBuffer = response;
}

bool CFenkHttpClient::IsBoundTo(const Brantel::CStreamBuffer* request, const Brantel::CStreamBuffer* response) const {
  return m_pRequestBuffer == request && m_pResponseBuffer == response;
}

bool CFenkHttpClient::Request(const char* url, Brantel::HTTP_METHOD method) {
  // The HTTP client refuses a null URL and drops the parameters with it.
  if (url == nullptr) return Brantel::CHttpClient::Request(url, method);
  ClearFenkResponseHeader();
  std::string target(url);
  PrepareRequest(target);
  const bool ok = Brantel::CHttpClient::Request(target.c_str(), method);
  FetchResponse(ok);
  return ok;
}

bool CFenkHttpClient::Close(bool force) {
  RemoveRequestHeader(kFenkEncryptionHeader);
  return Brantel::CHttpClient::Close(force);
}

void CFenkHttpClient::__dropStaleSession(const FenkKeySnapshot& key) {
  if (GetSavedSession().empty()) return;
  // On that connection the HTTP client would send the reduced head: no
  // "x-fcs", and "x-fe" and "Transfer-Encoding" only with custom encryption
  // on. The gateway session must know this very key, and the head must say
  // that the body is encrypted and chunked; otherwise a new connection
  // carries the full head.
  if (m_nSessionKeySerial == key.serial && IsCustomEncryptionEnabled()) return;
  BRANTEL_LOG(5, "gateway session of the kept connection cannot carry this request: connection closed");
  Brantel::CHttpClient::Close(true);
}

void CFenkHttpClient::PrepareRequest(std::string& url) {
  m_requestKey = FenkKeySnapshot();
  if (m_pRequestBuffer == nullptr) {
    m_nSessionKeySerial = 0;
    return;
  }
  RemoveRequestHeader(kFenkEncryptionHeader);
  RemoveRequestHeader(Brantel::kHttpTransferEncoding);
  // The wrapped key of an earlier encrypted request does not go with a plain one.
  RemoveRequestHeader(kFenkSecretKeyHeader);

  const bool plainOverHttps = url.find(kHttpsPrefix) != std::string::npos && !IsCustomEncryptionEnabled();
  if (!plainOverHttps) {
    FenkKeySnapshot key;
    if (CFenkHttpClientCryptor::attachSecretKey(this, key)) {
      __dropStaleSession(key);
      AddRequestHeader(kFenkEncryptionHeader, kFenkEncryptionOn, true);
      if (CFenkHttpClientCryptor::encryptRequest(this, m_pRequestBuffer, key)) {
        m_requestKey = std::move(key);
        m_nSessionKeySerial = m_requestKey.serial;
        return;
      }
      RemoveRequestHeader(kFenkEncryptionHeader);
      RemoveRequestHeader(kFenkSecretKeyHeader);
    }
    // Without encryption the call goes out only over TLS.
    boost::algorithm::replace_all(url, kHttpPrefix, kHttpsPrefix);
  }
  // The gateway session of the kept connection is not known to hold a key of
  // ours after a plain request.
  m_nSessionKeySerial = 0;
  if (!m_pRequestBuffer->empty()) {
    AddStreamParameter("", m_pRequestBuffer->GetBuffer(), m_pRequestBuffer->GetStoredSize());
  }
}

void CFenkHttpClient::FetchResponse(bool ok) {
  if (!ok || m_pResponseBuffer == nullptr) return;
  if (!CFenkHttpClientCryptor::decryptResponse(this, m_pResponseBuffer, m_requestKey.key)) return;
  if (IsResponseBodyCompressed() && !m_pResponseBuffer->empty()) {
    // A body that does not inflate whole leaves what did, unless it stopped
    // at the reply limit: then there is nothing to read.
    Brantel::CStreamBuffer inflated;
    bool tooLarge = false;
    Brantel::DecompressData(*m_pResponseBuffer, inflated, kGatewayReplyLimit, tooLarge);
    if (tooLarge) {
      BRANTEL_LOG(5, "%s cmd:%s - Response body inflates beyond %d bytes: refused", GetUrl().c_str(),
                  GetRequestHeader(Brantel::kXKavoCommand).c_str(), kGatewayReplyLimit);
      m_pResponseBuffer->Clear();
      return;
    }
    *m_pResponseBuffer = inflated;
    BRANTEL_LOG(5, "%s cmd:%s - Response body is decompressed.", GetUrl().c_str(),
                GetRequestHeader(Brantel::kXKavoCommand).c_str());
  }
}

// ---- CFenkHttpClientCryptor

bool CFenkHttpClientCryptor::attachSecretKey(Brantel::IHttpClient* client, FenkKeySnapshot& key) {
  if (client == nullptr) return false;
  key = CFenkUtil::getInstance()->getKeySnapshot();
  if (!key.valid()) return false;
  client->AddRequestHeader(kFenkSecretKeyHeader, key.wrapped.c_str(), true);
  return true;
}

bool CFenkHttpClientCryptor::encryptRequest(Brantel::IHttpClient* client, Brantel::CStreamBuffer* request,
                                            const FenkKeySnapshot& key) {
  if (client == nullptr || request == nullptr || !key.valid()) return false;
  if (client->GetRequestHeader(kFenkEncryptionHeader).empty()) return false;
  const std::string token = client->GetRequestHeader(kFenkAccessHeader);
  if (static_cast<long long>(token.size()) > kMaxTokenLength) {
    BRANTEL_LOG(5, "access token too long for the encrypted header block, size : %d", static_cast<int>(token.size()));
    return false;
  }
  const int callSize = request->GetStoredSize();
  const int tokenSize = static_cast<int>(token.size());
  if (callSize > INT_MAX - kHeaderBlockFixed - tokenSize) {
    BRANTEL_LOG(5, "request too large to encrypt, size : %d", callSize);
    return false;
  }

  std::string payload;
  payload.reserve(static_cast<std::size_t>(kHeaderBlockFixed + tokenSize + callSize));
  AppendUint16(payload, kHeaderBlockFixed - 2 + tokenSize);  // block length
  AppendUint16(payload, 1);                                  // header count
  AppendUint16(payload, kTokenKeyLength);
  payload.append(kFenkAccessHeader, kTokenKeyLength);
  AppendUint16(payload, tokenSize);
  payload.append(token);
  if (callSize > 0) payload.append(request->GetBuffer(), static_cast<std::size_t>(callSize));

  Brantel::CStreamBuffer body;
  if (!__encryptRequestChunked(payload.data(), static_cast<int>(payload.size()), key.key, body)) return false;
  if (!client->AddStreamParameter("", body.GetBuffer(), body.GetStoredSize())) return false;
  // The token travels only inside the encrypted body.
  client->RemoveRequestHeader(kFenkAccessHeader);
  client->AddRequestHeader(Brantel::kHttpTransferEncoding, Brantel::kHttpChunked, true);
  return true;
}

bool CFenkHttpClientCryptor::__encryptRequestChunked(const char* payload, int size, const std::vector<char>& key,
                                                     Brantel::CStreamBuffer& out) {
  if (size < 0 || (size > 0 && payload == nullptr)) return false;
  for (long long offset = 0; offset < size; offset += kFenkPieceSize) {
    const int length = static_cast<int>(std::min<long long>(kFenkPieceSize, size - offset));
    const Brantel::CStreamBuffer piece = CFenkCryptor::encryptData(key, payload + offset, length);
    // An empty piece would read as the end of the body.
    if (piece.empty()) return false;
    char lengthText[16];
    const int textSize = std::snprintf(lengthText, sizeof(lengthText), "%x\r\n", piece.GetStoredSize());
    if (!out.Append(lengthText, textSize) || !out.Append(piece.GetBuffer(), piece.GetStoredSize()) ||
        !out.Append(kChunkEnd, 2)) {
      return false;
    }
  }
  return out.Append(kLastChunk, static_cast<int>(sizeof(kLastChunk) - 1));
}

bool CFenkHttpClientCryptor::decryptResponse(CFenkHttpClientBase* client, Brantel::CStreamBuffer* response,
                                             const std::vector<char>& key) {
  if (client == nullptr || response == nullptr) return false;
  if (client->GetResponseHeader(kFenkEncryptionHeader).empty()) return false;
  if (response->empty()) return true;
  // From here on the body is only what it decrypts to: bytes that do not
  // decrypt under the key of the request (not whole blocks, a wrong padding,
  // no key at all) or whose block is malformed leave nothing to read, never
  // the bytes as they came.
  Brantel::CStreamBuffer plain = CFenkCryptor::decryptData(key, response->GetBuffer(), response->GetStoredSize());
  const int offset = __parseHeader(client, plain.GetBuffer(), plain.GetStoredSize());
  if (offset < 0) {
    BRANTEL_LOG(5, "encrypted reply cannot be read, size : %d, decrypted : %d", response->GetStoredSize(),
                plain.GetStoredSize());
    response->Clear();
    return false;
  }
  if (plain.GetStoredSize() > offset) {
    plain.Consume(offset);
    *response = plain;
    return true;
  }
  response->Clear();
  return false;
}

int CFenkHttpClientCryptor::__parseHeader(CFenkHttpClientBase* client, const char* data, int len) {
  if (client == nullptr || data == nullptr || len < 4) return -1;
  // A field is read only while at least one more byte follows it; otherwise
  // it reads as 0. Positions are checked against len after every step, so
  // that a block that claims more than the data holds is refused before
  // anything past the data is touched.
  const auto read16 = [data, len](long long at) -> int {
    return Brantel::ByteUtil::GetValueFromLinearData<uint16_t>(data, static_cast<int>(at), len);
  };
  const int count = read16(2);
  long long position = 4;
  std::vector<std::pair<std::string, std::string>> pairs;
  // One text: its 16-bit length, then its bytes (read only while a byte
  // follows them). False when the block runs past the data.
  const auto readText = [&](std::string* text, int* length) {
    *length = read16(position);
    position += 2;
    if (position > len) return false;
    if (*length == 0) return true;
    if (position + *length < len) *text = TextOf(data + position, *length);
    position += *length;
    return position <= len;
  };
  for (int i = 0; i < count; ++i) {
    // A key of length 0 ends its entry there (no value follows it); a value
    // of length 0 drops the entry.
    std::string key, value;
    int keyLength = 0, valueLength = 0;
    if (!readText(&key, &keyLength)) return -1;
    if (keyLength == 0) continue;
    if (!readText(&value, &valueLength)) return -1;
    if (valueLength == 0) continue;
    pairs.emplace_back(std::move(key), std::move(value));
  }
  for (const auto& pair : pairs) client->AddFenkResponseHeader(pair.first, pair.second);
  return static_cast<int>(position);
}

}  // namespace thrift
}  // namespace kavo
