// The response side of the HTTP client: the head (interim heads skipped) and
// the identity, chunked and compressed bodies. The exchange's completion, the
// synchronous wait and the error record are in HttpClientCompletion.cc,
// HttpClientWait.cc and HttpClientErrors.cc.
#include <Brantel/HttpClient.h>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "http/HttpHeaderRedaction.h"
#include "http/HttpClientSupport.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Brantel {

namespace {

// A Content-Length value: decimal digits only, at most 18 of them.
bool ParseContentLength(const std::string& text, long long& value) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  if (b == e || e - b > 18) return false;
  long long v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = v;
  return true;
}

// Writes all of `size` bytes to the stream; false when it takes fewer.
bool WriteAll(std::streambuf* stream, const char* data, std::size_t size) {
  while (size > 0) {
    const std::streamsize piece = static_cast<std::streamsize>(size > (1u << 30) ? (1u << 30) : size);
    const std::streamsize written = stream->sputn(data, piece);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

using http_client::IsLoggingOn;
using http_client::ToLower;

// ---- receiving

void CHttpClient::OnReceived(const char* data, int size) {
  {
    std::lock_guard<std::mutex> lock(m_mtCommunicator);
    if (!m_spCommunicator) return;
  }
  if (m_bRequestClosed) return;
  const EventScope scope(this);
  // A listener called below may delete the client.
  const std::shared_ptr<std::atomic<bool>> alive = m_spAlive;
  ++m_nActivityCount;

  bool ok = true;
  if (data == nullptr || size <= 0) {
    // Not a piece a connection delivers: refused by the parser of the part
    // being read.
    std::size_t used = 0;
    ok = m_eResponseState == ResponseState::kHead
             ? _HandleHead(data, 0, used)
             : _ParseContent(data, static_cast<std::size_t>(size < 0 ? 0 : size));
    if (!alive->load()) return;
  }
  std::size_t pos = 0;
  const std::size_t total = data == nullptr || size <= 0 ? 0 : static_cast<std::size_t>(size);
  while (ok && pos < total && m_eResponseState != ResponseState::kFinished) {
    if (m_eResponseState == ResponseState::kHead) {
      std::size_t used = 0;
      ok = _HandleHead(data + pos, total - pos, used);
      if (!alive->load()) return;
      pos += used;
      if (ok && m_eResponseState == ResponseState::kHead && used == 0) break;
      continue;
    }
    ok = _ParseContent(data + pos, total - pos);
    if (!alive->load()) return;
    pos = total;  // bytes after the end of the body belong to no request
  }
  BRANTEL_LOG(1, "body size : %lld, result : %d, receivesize : %lld", static_cast<long long>(m_nContentLength),
              ok ? 1 : 0, static_cast<long long>(m_nReceivedSize));
  if (!ok) {
    _RecordReceiveFailure();
    OnComplete(false);
  } else if (m_eResponseState == ResponseState::kFinished) {
    OnComplete(true);
  }
}

bool CHttpClient::_HandleHead(const char* data, std::size_t size, std::size_t& used) {
  used = 0;
  if (data == nullptr || size == 0) {
    BRANTEL_LOG(5, "invalid parameter, pszData is null");
    return false;
  }
  const CHttpResponseHeadParser::Result result = m_headParser.Feed(data, size, &used);
  if (result == CHttpResponseHeadParser::kNeedMore) {
    if (!IsLoggingOn()) return true;
    const std::string& raw = m_headParser.Raw();
    if (raw.size() <= 4) {
      BRANTEL_LOG(1, "short data, nSize:%d, data:%s", static_cast<int>(raw.size()),
                  bin_to_char(data, static_cast<int>(size)).c_str());
    } else {
      BRANTEL_LOG(1, "short header, size:%d, data:%s", static_cast<int>(raw.size()),
                  bin_to_char(raw.data(), static_cast<int>(raw.size())).c_str());
    }
    return true;
  }
  if (result == CHttpResponseHeadParser::kError) {
    const std::string& row = m_headParser.StatusRow();
    if (row.empty() || row.size() > CHttpResponseHeadParser::kMaxStatusRowBytes) {
      const std::string& raw = m_headParser.Raw();
      BRANTEL_LOG(5, "incorrect response header, size:%d, data:%s", static_cast<int>(raw.size()),
                  bin_to_char(raw.data(), static_cast<int>(std::min<std::size_t>(raw.size(), 256))).c_str());
    } else if (m_headParser.Error() == "response head too large") {
      BRANTEL_LOG(5, "incorrect response header, size:%d, data:%s", static_cast<int>(m_headParser.Raw().size()),
                  row.c_str());
    } else if (m_headParser.Error() == "continuation line without a field") {
      BRANTEL_LOG(5, "incorrect response header, %s, status : %s", m_headParser.Error().c_str(), row.c_str());
    } else {
      BRANTEL_LOG(5, "incorrect response header 1 : %s", row.c_str());
    }
    return false;
  }
  const int status = m_headParser.Status();
  if (status >= 100 && status < 200 && status != 101) {
    // An interim response (100 Continue, 103 Early Hints...): the final head
    // follows on the same connection.
    if (++m_nInterimHeads > kHttpMaxInterimHeads) {
      BRANTEL_LOG(5, "too many interim responses : %d", m_nInterimHeads);
      return false;
    }
    BRANTEL_LOG(3, "interim response skipped, code:%d", status);
    m_headParser.Reset();
    return true;
  }
  return _ApplyHead();
}

bool CHttpClient::_ApplyHead() {
  const int status = m_headParser.Status();
  m_nStatusCode = status;
  m_nContentLength = 0;
  m_bHasContentLength = false;
  AddResponseHeader("Version", m_headParser.Version().c_str());

  // The request summary, the timer and the field dump feed the log only.
  const bool logging = IsLoggingOn();
  if (logging) {
    m_requestTimer.end();
    {
      std::lock_guard<std::mutex> lock(m_mtBuilder);
      m_strRequestSummary += m_parameterBuilder.GetLogData();
    }
    m_strRequestSummary += "RESPONSE HEADERS------------------\n";
  }

  for (const std::string& row : m_headParser.SkippedRows()) {
    BRANTEL_LOG(5, "incorrect response header 3 : %s, size : %d", row.c_str(), static_cast<int>(row.size()));
  }
  for (const auto& field : m_headParser.Fields()) {
    if (!_AddResponseHeader(field.first.c_str(), field.second.c_str())) {
      BRANTEL_LOG(5, "incorrect response header 4, name : %s, value : %s", field.first.c_str(),
                  LoggedHeaderValue(field.first, field.second).c_str());
      return false;
    }
    if (logging) {
      m_strRequestSummary.append(field.first)
          .append(": ")
          .append(LoggedHeaderValue(field.first, field.second))
          .append("\n");
    }
  }

  if (logging) {
    BRANTEL_LOG(3, "\n%s----------------------------------", m_strRequestSummary.c_str());
    const std::string command = GetRequestHeader(kXKavoCommand);
    const std::string elapsed = m_requestTimer.getElapsedTime();
    if (command.empty()) {
      BRANTEL_LOG(5, "res-info, code:%d, url:%s, time:%s", status, m_target.strUrl.c_str(), elapsed.c_str());
    } else {
      BRANTEL_LOG(5, "res-info, code:%d, url:%s, cmd:%s, time:%s", status, m_target.strUrl.c_str(),
                  command.c_str(), elapsed.c_str());
    }
  }
  m_strRequestSummary.clear();

  // How the body is read, decided before the listener hears of the head.
  m_eContentCoding = _IsCompressed() ? CHttpContentDecoder::FromHeader(GetResponseHeader(kHttpContentEncoding))
                                     : CHttpContentDecoder::kIdentity;
  m_pContentDecoder.reset();
  {
    const std::string contentType = GetResponseHeader(kHttpContentType);
    m_bLogBody = contentType.find("text/") != std::string::npos || contentType.find("/json") != std::string::npos;
  }
  {
    const std::string session = GetResponseHeader("x-fs");
    std::lock_guard<std::mutex> lock(m_mtSession);
    m_strSavedSession = session;
  }
  const bool noBody = m_eHttpMethod == HTTP_METHOD_HEAD || status == 204 || status == 304 || status == 101;
  ResponseState next;
  if (noBody) {
    next = ResponseState::kFinished;
  } else if (_IsChunked()) {
    m_chunkedDecoder.Reset();
    next = ResponseState::kBodyChunked;
  } else if (m_bHasContentLength) {
    next = m_nContentLength > 0 ? ResponseState::kBodyLength : ResponseState::kFinished;
  } else {
    next = ResponseState::kBodyToClose;
  }
  // The listener hears of the head before any body byte; the state changes
  // only after it returned, and only when it did not delete the client.
  if (!_NotifyReceiveProgress(m_headParser.Raw().c_str(), m_nContentLength, 0)) return true;
  m_eResponseState = next;
  return true;
}

bool CHttpClient::_NotifyReceiveProgress(const char* data, long long total, long long received) {
  IHttpClientEvent* listener = m_pListener;
  if (listener == nullptr) return true;
  const std::shared_ptr<std::atomic<bool>> alive = m_spAlive;
  listener->OnReceiveProgress(this, data, total, received);
  return alive->load();
}

bool CHttpClient::AddResponseHeader(const char* name, const char* value) { return _AddResponseHeader(name, value); }

bool CHttpClient::_AddResponseHeader(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  const std::string lower = ToLower(name);
  const bool isContentLength = strcasecmp(name, kHttpContentLength) == 0;
  if (strcasecmp(name, kHttpSetCookie) == 0) {
    // Only the cookie itself: its attributes (Path, Expires...) are no cookies.
    const std::string text(value);
    SetCookies(text.substr(0, text.find(';')).c_str());
  }
  {
    std::lock_guard<std::mutex> lock(m_mtHeader);
    const bool present = m_mapResponseHeaders.find(lower) != m_mapResponseHeaders.end();
    if (!isContentLength || !present) {
      if (isContentLength) {
        long long length = 0;
        if (!ParseContentLength(value, length)) return false;
        m_nContentLength = length;
        m_bHasContentLength = true;
      }
      m_mapResponseHeaders[lower] = value;
      return true;
    }
  }
  // A second Content-Length. The code is recorded once the header lock is
  // released: recording takes the locks of the error records.
  _SetCurrentErrorCode(E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH);
  return false;
}

std::string CHttpClient::GetResponseHeader(const char* name) const {
  if (name == nullptr || *name == '\0') {
    BRANTEL_LOG(5, "invalid parameter, pszName : %d", static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
    return std::string();
  }
  const std::string lower = ToLower(name);
  std::lock_guard<std::mutex> lock(m_mtHeader);
  auto it = m_mapResponseHeaders.find(lower);
  return it == m_mapResponseHeaders.end() ? std::string() : it->second;
}

std::map<std::string, std::string> CHttpClient::GetResponseHeaderCopy() {
  std::lock_guard<std::mutex> lock(m_mtHeader);
  return m_mapResponseHeaders;
}

bool CHttpClient::_IsChunked() const {
  std::lock_guard<std::mutex> lock(m_mtHeader);
  auto it = m_mapResponseHeaders.find("transfer-encoding");
  if (it == m_mapResponseHeaders.end()) return false;
  // "chunked" is the last coding of the list ("gzip, chunked" included).
  std::string value = ToLower(it->second);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value.size() >= 7 && value.compare(value.size() - 7, 7, kHttpChunked) == 0 &&
         (value.size() == 7 || value[value.size() - 8] == ',' || value[value.size() - 8] == ' ');
}

bool CHttpClient::_IsCompressed() const {
  std::lock_guard<std::mutex> lock(m_mtHeader);
  auto it = m_mapResponseHeaders.find("content-encoding");
  return it != m_mapResponseHeaders.end() &&
         CHttpContentDecoder::FromHeader(it->second) != CHttpContentDecoder::kIdentity;
}

bool CHttpClient::_ParseContent(const char* data, std::size_t size) {
  if (data == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, length : %d", static_cast<int>(size));
    return false;
  }
  if (m_bCompleted) {
    BRANTEL_LOG(5, "session closed, length : %d", static_cast<int>(size));
    return false;
  }
  bool ok = true;
  const long long length = m_nContentLength;
  switch (m_eResponseState) {
    case ResponseState::kBodyLength:
    case ResponseState::kBodyToClose: {
      std::size_t counted = size;
      if (m_eResponseState == ResponseState::kBodyLength) {
        const long long left = length - m_nReceivedSize;
        if (static_cast<long long>(counted) > left) counted = static_cast<std::size_t>(left);
      }
      m_nReceivedSize += static_cast<long long>(counted);
      ok = _DeliverBody(data, counted);
      if (m_eResponseState == ResponseState::kBodyLength && m_nReceivedSize >= length) {
        m_eResponseState = ResponseState::kFinished;
      }
      break;
    }
    case ResponseState::kBodyChunked:
      m_nReceivedSize += static_cast<long long>(size);
      ok = _ParseChunkedContent(data, size);
      break;
    default:
      break;
  }
  // The listener may delete the client here: nothing of it is touched after.
  _NotifyReceiveProgress(data, m_nContentLength, m_nReceivedSize);
  return ok;
}

bool CHttpClient::_ParseChunkedContent(const char* data, std::size_t size) {
  if (data == nullptr || size == 0) {
    BRANTEL_LOG(5, "invalid parameter, length : %d, _IsChunked : %d", static_cast<int>(size), _IsChunked() ? 1 : 0);
    return false;
  }
  // A piece holds at most what the connection read at once, and so does
  // what de-chunking makes of it.
  m_strChunkPiece.clear();
  const CHttpChunkedDecoder::Result result = m_chunkedDecoder.Feed(data, size, m_strChunkPiece);
  bool ok = _DeliverBody(m_strChunkPiece.data(), m_strChunkPiece.size());
  if (m_strChunkPiece.capacity() > 2 * kHttpBodyWindowBytes) std::string().swap(m_strChunkPiece);
  if (result == CHttpChunkedDecoder::kError) {
    BRANTEL_LOG(5, "incorrect chunked body : %s", m_chunkedDecoder.Error().c_str());
    return false;
  }
  if (ok && result == CHttpChunkedDecoder::kDone) {
    {
      std::lock_guard<std::mutex> lock(m_mtError);
      m_errorInfo.nErrorCode = E_END_OF_FILE;
    }
    m_eResponseState = ResponseState::kFinished;
  }
  return ok;
}

// Body bytes as they arrive (de-chunked already): decoded when the response
// names a content coding, then written to the output stream. Nothing is
// held, so memory stays bounded whatever the body claims.
bool CHttpClient::_DeliverBody(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (m_eContentCoding == CHttpContentDecoder::kIdentity) {
    // Text of de-chunked bodies is logged as it is decoded, as is that of
    // decompressed ones below.
    if (m_bLogBody && m_eResponseState == ResponseState::kBodyChunked && IsLoggingOn()) {
      BRANTEL_LOG(1, "response data\n%s", std::string(data, size).c_str());
    }
    return _WriteOutput(data, size);
  }
  if (!m_pContentDecoder) m_pContentDecoder.reset(new CHttpContentDecoder(m_eContentCoding));
  const bool ok = m_pContentDecoder->Write(data, size, [this](const char* piece, std::size_t n) {
    if (m_bLogBody && IsLoggingOn()) BRANTEL_LOG(1, "response data\n%s", std::string(piece, n).c_str());
    return _WriteOutput(piece, n);
  });
  if (!ok) _LogDecodingFailure();
  return ok;
}

void CHttpClient::_LogDecodingFailure() {
  BRANTEL_LOG(5, "content decoding failed, encoding : %s, %s", GetResponseHeader(kHttpContentEncoding).c_str(),
              m_pContentDecoder->Error().c_str());
}

bool CHttpClient::_WriteOutput(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(m_mtOutput);
  if (m_pOutputStream == nullptr || size == 0) return true;
  return WriteAll(m_pOutputStream, data, size);
}


}  // namespace Brantel
