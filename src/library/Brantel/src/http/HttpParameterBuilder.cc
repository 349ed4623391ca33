/*
 * Turns a list of request parameters into an HTTP request body that is sent piece by piece.
 * Callers add text, file and in-memory parameters. Commit then picks the body form: a plain form,
 * one raw octet stream, or multipart. MeasureContentLength sizes that form and records each
 * parameter's measured length. Read is then called again and again, appending at most one piece to
 * a CStreamBuffer each time, until it returns false. m_nReadState is 0 before the first piece, 1
 * while pieces remain, and 2 once the body is out or reading failed; a copy of what is sent, minus
 * password values, collects in m_strLogData.
 */
#include <Brantel/HttpParameterBuilder.h>

#include <Brantel/FileUtility.h>
#include <Brantel/Logger.h>
#include <Brantel/MimeTypes.h>
#include <Brantel/StringUtility.h>

#include <algorithm>
#include <cstring>

namespace Brantel {

namespace {

constexpr char kCRLF[] = "\r\n";

// Bytes of the delimiter line before a part: "--" + boundary + CRLF (38).
std::string PartDelimiter() { return std::string(kMultipartBoundaryStart) + kMultipartBoundary + kCRLF; }

// The closing delimiter: "--" + boundary + "--\r\n" (40).
std::string ClosingDelimiter() {
  return std::string(kMultipartBoundaryStart) + kMultipartBoundary + kMultipartBoundaryEnd;
}

// Keys whose values never reach the log.
bool IsSecretKey(const std::string& key) { return key == "pw" || key == "pwd" || key == "password"; }

// Text as UTF-8: kept when it reads as UTF-8, otherwise converted from the
// multibyte encoding.
std::string ToUtf8(const char* text) {
  const std::string value(text);
  // Text that decodes as UTF-8 is kept byte for byte; only text that fails the decode goes through
  // the multibyte conversion.
  if (!utf8_to_wcs(value).empty()) return value;
  return mbs_to_utf8(value);
}

// The extension of the path's last component, with its dot; empty when none.
std::string ExtensionOf(const std::string& path) {
  const std::string name = extract_file_name(path.c_str());
  if (name == "." || name == "..") return std::string();
  // The last dot wins, so "a.tar.gz" gives ".gz", while a name whose only dot is its first
  // character, such as ".profile", yields the whole name.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return name.substr(dot);
}

}  // namespace

// A measured value of -1 means not yet measured; file reading measures lazily when it meets it.
HTTP_PARAM::HTTP_PARAM() : type(HTTP_PARAM_TEXT), offset(0), file(nullptr), measured(-1) {}

// The copy never takes the FILE handle: it starts closed and opens its own on first read, so no
// handle is closed twice.
HTTP_PARAM::HTTP_PARAM(const HTTP_PARAM& other)
    : key(other.key), value(other.value), type(other.type), offset(other.offset), data(other.data),
      file(nullptr), measured(other.measured) {}

// This object's own open file is closed first; as in the copy, the other's handle is not taken.
HTTP_PARAM& HTTP_PARAM::operator=(const HTTP_PARAM& other) {
  if (this != &other) {
    if (file != nullptr) std::fclose(file);
    key = other.key;
    value = other.value;
    type = other.type;
    offset = other.offset;
    data = other.data;
    file = nullptr;
    measured = other.measured;
  }
  return *this;
}

HTTP_PARAM::~HTTP_PARAM() {
  if (file != nullptr) std::fclose(file);
}

CHttpParameterBuilder::CHttpParameterBuilder()
    : m_nCurrentParameter(0), m_nWrittenOfCurrent(0), m_nPieceSize(kHttpDefaultPieceSize), m_bMultipart(false),
      m_eTransferType(HTTP_TRANSFER_FORM), m_nReadState(0), m_bValid(true), m_bHeaderWritten(false) {
  m_strLogData.reserve(2048);
}

CHttpParameterBuilder::~CHttpParameterBuilder() { __CloseFiles(); }

// Only the parameter list, validity and body form are copied. Read position, piece size and log
// stay as they were, and this builder's open files are closed before the list is replaced.
CHttpParameterBuilder& CHttpParameterBuilder::operator=(const CHttpParameterBuilder& other) {
  if (this != &other) {
    __CloseFiles();
    m_bValid = other.m_bValid;
    m_bMultipart = other.m_bMultipart;
    m_eTransferType = other.m_eTransferType;
    m_vtParameters = other.m_vtParameters;
  }
  return *this;
}

// Handles text and file parameters only; in-memory data goes through the size overload. The value
// is converted to UTF-8 before a file path is checked, so both the check and later opening use the
// converted path. A missing file marks the builder invalid until Clear or ResetStream.
bool CHttpParameterBuilder::AddParameter(const char* pszKey, const char* pszValue, HTTP_PARAM_TYPE type) {
  if (pszKey == nullptr || pszValue == nullptr || type == HTTP_PARAM_STREAM ||
      (type != HTTP_PARAM_TEXT && type != HTTP_PARAM_FILE)) {
    BRANTEL_LOG(9, "invalid parameter, pszKey : %d, pszValue : %d, param type : %d",
                static_cast<int>(reinterpret_cast<std::uintptr_t>(pszKey)),
                static_cast<int>(reinterpret_cast<std::uintptr_t>(pszValue)), static_cast<int>(type));
    return false;
  }
  HTTP_PARAM param;
  param.key = pszKey;
  param.value = ToUtf8(pszValue);
  param.type = type;
  if (type == HTTP_PARAM_FILE && !file_exists(param.value.c_str())) {
    BRANTEL_LOG(9, "file not found, path : %s", pszValue);
    m_bValid = false;
    return false;
  }
  m_vtParameters.push_back(param);
  return true;
}

// Sends a file from a byte offset under the fixed key "file"; the offset is stored in 32 bits.
bool CHttpParameterBuilder::AddParameter(const char* pszLocalPath, unsigned long offset) {
  if (pszLocalPath == nullptr || *pszLocalPath == '\0') {
    BRANTEL_LOG(9, "invalid parameter, pszLocalPath : %d",
                static_cast<int>(reinterpret_cast<std::uintptr_t>(pszLocalPath)));
    return false;
  }
  HTTP_PARAM param;
  param.key = "file";
  param.value = ToUtf8(pszLocalPath);
  param.type = HTTP_PARAM_FILE;
  param.offset = static_cast<uint32_t>(offset);
  if (!file_exists(param.value.c_str())) {
    BRANTEL_LOG(9, "file not found, path : %s", param.value.c_str());
    m_bValid = false;
    return false;
  }
  m_vtParameters.push_back(param);
  return true;
}

// The bytes are held in the parameter's own buffer. In a multipart body, the key becomes the
// part's file name.
bool CHttpParameterBuilder::AddParameter(const char* pszKey, const char* data, int size) {
  if (pszKey == nullptr || data == nullptr || size <= 0) {
    BRANTEL_LOG(9, "invalid parameter, pszKey : 0x%X, pszValue : 0x%X, size : 0x%X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pszKey)),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data)), static_cast<unsigned>(size));
    return false;
  }
  HTTP_PARAM param;
  param.key = pszKey;
  param.type = HTTP_PARAM_STREAM;
  if (!param.data.Append(data, size)) return false;
  m_vtParameters.push_back(param);
  return true;
}

bool CHttpParameterBuilder::Delete(const char* pszKey) {
  if (pszKey == nullptr) {
    BRANTEL_LOG(5, "invalid parameter, pszKey : %d, vector : %d", 0, static_cast<int>(m_vtParameters.size()));
    return false;
  }
  for (auto it = m_vtParameters.begin(); it != m_vtParameters.end(); ++it) {
    // Only the first parameter with that key is removed.
    if (it->key == pszKey) {
      m_vtParameters.erase(it);  // the parameter's destructor closes its file
      return true;
    }
  }
  return false;
}

// Returns the builder to its initial state, including the multipart choice, which otherwise
// sticks.
bool CHttpParameterBuilder::Clear() {
  __CloseFiles();
  m_vtParameters.clear();
  m_bMultipart = false;
  m_bValid = true;
  m_eTransferType = HTTP_TRANSFER_FORM;
  m_strLogData.clear();
  m_nCurrentParameter = 0;
  m_nWrittenOfCurrent = 0;
  m_nReadState = 0;
  m_bHeaderWritten = false;
  return true;
}

// Must come before MeasureContentLength and Read, because both branch on m_eTransferType.
HTTP_TRANSFER_TYPE CHttpParameterBuilder::Commit() {
  m_nReadState = 0;
  m_eTransferType = __DecideTransferType();
  return m_eTransferType;
}

// Rewinds to the first parameter so the same body can be sent again; files reopen on their next
// read, and measured sizes are kept.
void CHttpParameterBuilder::ResetStream() {
  m_bValid = true;
  m_nCurrentParameter = 0;
  m_nWrittenOfCurrent = 0;
  m_nReadState = 0;
  m_bHeaderWritten = false;
  __CloseFiles();
}

// Examples: one file or one stream alone gives an octet stream; only text, or an empty list, gives
// a form; a file with any text, or two files, gives multipart.
HTTP_TRANSFER_TYPE CHttpParameterBuilder::__DecideTransferType() {
  if (m_bMultipart) return HTTP_TRANSFER_MULTIPART;
  int files = 0, streams = 0, others = 0;
  for (const HTTP_PARAM& p : m_vtParameters) {
    if (p.type == HTTP_PARAM_FILE) ++files;
    else if (p.type == HTTP_PARAM_STREAM) ++streams;
    else ++others;
  }
  if (files + streams == 1 && others == 0) return HTTP_TRANSFER_OCTET_STREAM;
  if (files + streams == 0) return HTTP_TRANSFER_FORM;
  m_bMultipart = true;
  return HTTP_TRANSFER_MULTIPART;
}

// Percent-encodes the quote, CR and LF, so a key or file name can neither end the quoted value nor
// start a new header line: a"b becomes a%22b.
std::string CHttpParameterBuilder::EscapeDispositionValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

std::string CHttpParameterBuilder::_BuildContentDisposition(const HTTP_PARAM& param) const {
  std::string text;
  text.reserve(1024);
  if (param.type == HTTP_PARAM_FILE) {
    text = "Content-Disposition: form-data; name=\"" + EscapeDispositionValue(param.key) + "\"; filename=\"" +
           EscapeDispositionValue(extract_file_name(param.value.c_str())) + "\"";
  } else if (param.type == HTTP_PARAM_STREAM) {
    // In-memory data is always named "file", with its key serving as the file name.
    text = "Content-Disposition: form-data; name=\"file\"; filename=\"" + EscapeDispositionValue(param.key) + "\"";
  } else {
    text = "Content-Disposition: form-data; name=\"" + EscapeDispositionValue(param.key) + "\"";
  }
  return text;
}

std::string CHttpParameterBuilder::_BuildContentType(const HTTP_PARAM& param) const {
  // Only files supply an extension; in-memory data asks GetMimeType with an empty one.
  const std::string extension = param.type == HTTP_PARAM_FILE ? ExtensionOf(param.value) : std::string();
  return "Content-Type: " + GetMimeType(extension.c_str());
}

std::string CHttpParameterBuilder::__BuildMultipartHeader(const HTTP_PARAM& param) const {
  std::string header = PartDelimiter();
  // A text part carries its value and closing CRLF inside the header, so no data or trailing CRLF
  // follows it. Other parts end at the blank line, and their data plus CRLF come from the readers.
  if (param.type == HTTP_PARAM_TEXT) {
    header += _BuildContentDisposition(param) + "\r\n\r\n" + param.value + kCRLF;
  } else {
    header += _BuildContentDisposition(param) + kCRLF + _BuildContentType(param) + "\r\n\r\n";
  }
  return header;
}

std::string CHttpParameterBuilder::__BuildMultipartLogHeader(const HTTP_PARAM& param) const {
  // A password-like text value is left out of the log copy, together with the CRLF that ends it.
  if (param.type == HTTP_PARAM_TEXT && IsSecretKey(param.key)) {
    return PartDelimiter() + _BuildContentDisposition(param) + "\r\n\r\n";
  }
  return __BuildMultipartHeader(param);
}

int64_t CHttpParameterBuilder::__GetFileDataSize(HTTP_PARAM& param) {
  const int64_t size = file_size(param.value.c_str());
  if (size < 0) return -1;
  // Bytes left after the start offset, never negative: a 1000-byte file sent from 300 gives 700,
  // and from 1500 gives 0. A result of -1 means the file could not be sized.
  return std::max<int64_t>(0, size - static_cast<int64_t>(param.offset));
}

// The result feeds Content-Length, so each case must match byte for byte what the readers later
// append.
int64_t CHttpParameterBuilder::__GetParameterSize(HTTP_PARAM& param) {
  switch (m_eTransferType) {
    case HTTP_TRANSFER_FORM:
      // Counts key=value without the & separators, which MeasureContentLength adds: a=1 and bb=22
      // give 3 + 5, plus 1 separator, = 9, the length of "a=1&bb=22".
      return static_cast<int64_t>(param.key.size() + param.value.size() + 1);
    case HTTP_TRANSFER_OCTET_STREAM:
      if (param.type == HTTP_PARAM_STREAM) {
        param.measured = param.data.GetStoredSize();
      } else if (param.type == HTTP_PARAM_FILE) {
        // A file that cannot be sized counts as empty here.
        param.measured = std::max<int64_t>(0, __GetFileDataSize(param));
      } else {
        param.measured = 0;
      }
      return param.measured;
    case HTTP_TRANSFER_MULTIPART: {
      const int64_t header = static_cast<int64_t>(__BuildMultipartHeader(param).size());
      if (param.type == HTTP_PARAM_TEXT) {
        param.measured = 0;
        return header;
      }
      if (param.type == HTTP_PARAM_STREAM) {
        param.measured = param.data.GetStoredSize();
        // The +2 is the CRLF appended after the data.
        return header + param.measured + 2;
      }
      const int64_t dataSize = __GetFileDataSize(param);
      if (dataSize < 0) {
        // The file is gone: only the delimiter is counted, and reading will
        // fail when the part is reached.
        param.measured = -1;
        return static_cast<int64_t>(PartDelimiter().size());
      }
      param.measured = dataSize;
      return header + dataSize + 2;
    }
  }
  return 0;
}

// Also stores each parameter's measured length, which file reading then treats as the exact number
// of bytes to send.
int64_t CHttpParameterBuilder::MeasureContentLength() {
  if (m_vtParameters.empty()) return 0;
  int64_t total = 0;
  for (HTTP_PARAM& p : m_vtParameters) total += __GetParameterSize(p);
  if (m_eTransferType == HTTP_TRANSFER_MULTIPART) total += static_cast<int64_t>(ClosingDelimiter().size());
  // n form pairs need n - 1 separators.
  if (m_eTransferType == HTTP_TRANSFER_FORM) total += static_cast<int64_t>(m_vtParameters.size()) - 1;
  return total;
}

bool CHttpParameterBuilder::Read(CStreamBuffer& sbOutput) {
  // Once the body is done or has failed, every call returns false; this tells the caller to stop.
  if (m_nReadState == 2) return false;
  switch (m_eTransferType) {
    case HTTP_TRANSFER_FORM:
      return __BuildFormDataParameter(sbOutput);
    case HTTP_TRANSFER_MULTIPART:
    case HTTP_TRANSFER_OCTET_STREAM: {
      const bool ok = m_eTransferType == HTTP_TRANSFER_MULTIPART ? __BuildMultipartParameter(sbOutput)
                                                                : __BuildOctetStreamParameter(sbOutput);
      // A failed multipart or octet read ends the body for good and releases its open files.
      if (!ok) {
        m_nReadState = 2;
        __CloseFiles();
        return false;
      }
      return true;
    }
  }
  return true;
}

// Shortcut for a single, untouched in-memory octet stream of at most most bytes: the whole buffer
// goes out in one append. Any other case returns false and changes nothing, so the caller can fall
// back to Read.
bool CHttpParameterBuilder::ReadWholeStream(CStreamBuffer& sbOutput, int most) {
  if (m_nReadState != 0 || m_eTransferType != HTTP_TRANSFER_OCTET_STREAM || m_vtParameters.size() != 1 ||
      m_nCurrentParameter != 0 || m_nWrittenOfCurrent != 0)
    return false;
  HTTP_PARAM& param = m_vtParameters.front();
  const int size = param.data.GetStoredSize();
  if (param.type != HTTP_PARAM_STREAM || size <= 0 || size > most) return false;
  if (!sbOutput.Append(param.data.GetBuffer(), size)) return false;
  param.measured = size;
  __NextParameter();
  m_nReadState = 2;
  return true;
}

// The whole form goes out in one call, joined by & and unescaped. Secret keys are sent but left
// out of the log copy.
bool CHttpParameterBuilder::__BuildFormDataParameter(CStreamBuffer& sbOutput) {
  if (m_vtParameters.empty()) return false;
  std::string body;
  for (const HTTP_PARAM& p : m_vtParameters) {
    std::string pair = p.key + "=" + p.value + "&";
    body += pair;
    if (!IsSecretKey(p.key)) m_strLogData += pair;
  }
  if (!m_strLogData.empty()) m_strLogData += "\n\n";
  // Drops the & after the last pair.
  body.pop_back();
  m_nReadState = 2;
  if (!body.empty() && !sbOutput.Append(body.data(), static_cast<int>(body.size()))) {
    BRANTEL_LOG(5, "sbOutput.Append failed, parameter : %s", body.c_str());
    return false;
  }
  return true;
}

void CHttpParameterBuilder::__NextParameter() {
  ++m_nCurrentParameter;
  m_nWrittenOfCurrent = 0;
  m_bHeaderWritten = false;
}

// room is what is left of the current piece. When it is zero or negative, nothing is read.
// finished reports whether this parameter's data is complete.
bool CHttpParameterBuilder::__ReadParameterData(HTTP_PARAM& param, CStreamBuffer& sbOutput, int64_t room,
                                                bool& finished) {
  finished = false;
  // A text value already went out inside its header.
  if (param.type == HTTP_PARAM_TEXT) {
    finished = true;
    return true;
  }
  if (param.type == HTTP_PARAM_STREAM) {
    const int64_t total = param.data.GetStoredSize();
    const int64_t take = std::min<int64_t>(std::max<int64_t>(room, 0), total - m_nWrittenOfCurrent);
    if (take > 0 &&
        !sbOutput.Append(param.data.GetBuffer() + m_nWrittenOfCurrent, static_cast<int>(take))) {
      return false;
    }
    m_nWrittenOfCurrent += take;
    finished = m_nWrittenOfCurrent >= total;
    return true;
  }
  // A file: exactly the measured bytes, from its start offset.
  if (param.measured < 0) {
    param.measured = __GetFileDataSize(param);
    if (param.measured < 0) {
      BRANTEL_LOG(5, "fopen failed, path : %s", param.value.c_str());
      return false;
    }
  }
  if (param.file == nullptr) {
    param.file = std::fopen(param.value.c_str(), "rb");
    if (param.file == nullptr) {
      BRANTEL_LOG(5, "fopen failed, path : %s", param.value.c_str());
      return false;
    }
    // The first open seeks to the start offset; position zero skips the seek.
    const int64_t start = static_cast<int64_t>(param.offset) + m_nWrittenOfCurrent;
    if (start != 0 && fseeko(param.file, static_cast<off_t>(start), SEEK_SET) != 0) {
      BRANTEL_LOG(5, "fseek failed, path : %s, offset : %lld", param.value.c_str(), static_cast<long long>(start));
      return false;
    }
  }
  const int64_t left = param.measured - m_nWrittenOfCurrent;
  // Reads straight into the buffer's free space after the stored bytes, then commits only the
  // count fread returned; a short read just continues on the next call.
  const int64_t want = std::min<int64_t>({std::max<int64_t>(room, 0), left, kHttpPieceReserve});
  if (want > 0) {
    if (!sbOutput.AllocateBuffer(static_cast<int>(want))) return false;
    char* at = sbOutput.GetBuffer() + sbOutput.GetStoredSize();
    const std::size_t got = std::fread(at, 1, static_cast<std::size_t>(want), param.file);
    // Getting no bytes before the measured count means the file shrank after measuring, so the
    // body can no longer reach its declared length.
    if (got == 0) {
      BRANTEL_LOG(5, "file shorter than measured, path : %s, expected : %lld, read : %lld", param.value.c_str(),
                  static_cast<long long>(param.measured), static_cast<long long>(m_nWrittenOfCurrent));
      return false;
    }
    sbOutput.SetStoredSize(sbOutput.GetStoredSize() + static_cast<int>(got));
    m_nWrittenOfCurrent += static_cast<int64_t>(got);
  }
  // Stopping at measured means bytes the file gained after measuring are not sent.
  if (m_nWrittenOfCurrent >= param.measured) {
    std::fclose(param.file);
    param.file = nullptr;
    finished = true;
  }
  return true;
}

bool CHttpParameterBuilder::__BuildMultipartParameter(CStreamBuffer& sbOutput) {
  const int32_t count = static_cast<int32_t>(m_vtParameters.size());
  // Equal to count is allowed: every part is out, but the closing delimiter is still owed from an
  // earlier full piece.
  if (m_nCurrentParameter > count) {
    BRANTEL_LOG(5, "invalid parameter, vector size : %d, index : %d", count, m_nCurrentParameter);
    return false;
  }
  if (!sbOutput.AllocateBuffer(kHttpPieceReserve)) {
    BRANTEL_LOG(5, "sbOutput.AllocateBuffer failed, size : %d", kHttpPieceReserve);
    return false;
  }
  m_nReadState = 1;
  // used() counts only the bytes this call added, since the buffer may already hold data.
  const int64_t start = sbOutput.GetStoredSize();
  const int64_t piece = static_cast<int64_t>(m_nPieceSize);
  auto used = [&]() { return static_cast<int64_t>(sbOutput.GetStoredSize()) - start; };

  while (m_nCurrentParameter < count) {
    HTTP_PARAM& param = m_vtParameters[static_cast<std::size_t>(m_nCurrentParameter)];
    if (!m_bHeaderWritten) {
      // Example: with a 100-byte piece and 70 bytes used, a 38-byte header would make 108, so it
      // waits; in the next call used() is 0, and the header goes in even if it is larger than the
      // piece.
      const std::string header = __BuildMultipartHeader(param);
      // A header that does not fit goes into the next piece; one longer than
      // a whole piece is sent alone so the body never stalls.
      if (used() > 0 && used() + static_cast<int64_t>(header.size()) >= piece) return true;
      if (!sbOutput.Append(header.data(), static_cast<int>(header.size()))) {
        BRANTEL_LOG(5, "sbOutput.Append failed, size : %d", static_cast<int>(header.size()));
        return false;
      }
      m_strLogData += __BuildMultipartLogHeader(param);
      m_bHeaderWritten = true;
    }
    bool finished = false;
    // A header larger than the piece leaves negative room, so its data waits for the next call
    // instead of overfilling this one.
    if (!__ReadParameterData(param, sbOutput, piece - used(), finished)) {
      BRANTEL_LOG(5, "__ReadMultipartParameter failed, %d, %s", static_cast<int>(param.type), param.key.c_str());
      return false;
    }
    // Not finished means the piece is full; the next call resumes this parameter without repeating
    // its header.
    if (!finished) return true;
    // The CRLF ends a file or stream part's data; text parts carried theirs in the header.
    if (param.type != HTTP_PARAM_TEXT && !sbOutput.Append(kCRLF, 2)) return false;
    __NextParameter();
  }

  const std::string closing = ClosingDelimiter();
  // The closing delimiter goes in only if the piece is empty or it fits. Otherwise the state stays
  // 1, and the next call, with nothing else left, adds it.
  if (used() == 0 || used() + static_cast<int64_t>(closing.size()) <= piece) {
    if (!sbOutput.Append(closing.data(), static_cast<int>(closing.size()))) return false;
    m_strLogData += closing;
    m_nReadState = 2;
  }
  return true;
}

bool CHttpParameterBuilder::__BuildOctetStreamParameter(CStreamBuffer& sbOutput) {
  const int32_t count = static_cast<int32_t>(m_vtParameters.size());
  if (m_nCurrentParameter >= count) {
    BRANTEL_LOG(5, "invalid parameter, vector size : %d, index : %d", count, m_nCurrentParameter);
    return false;
  }
  if (!sbOutput.AllocateBuffer(kHttpPieceReserve)) {
    BRANTEL_LOG(5, "sbOutput.AllocateBuffer failed, size : %d", kHttpPieceReserve);
    return false;
  }
  m_nReadState = 1;
  HTTP_PARAM& param = m_vtParameters[static_cast<std::size_t>(m_nCurrentParameter)];
  // Records the stream's size when nothing has measured it yet.
  if (param.type == HTTP_PARAM_STREAM && param.measured < 0) param.measured = param.data.GetStoredSize();
  bool finished = false;
  // Each call sends at most one piece of the single parameter.
  if (!__ReadParameterData(param, sbOutput, static_cast<int64_t>(m_nPieceSize), finished)) {
    BRANTEL_LOG(5, "__ReadOctetStreamParameter failed, %d, %s", static_cast<int>(param.type), param.key.c_str());
    return false;
  }
  // After its last byte the body is complete, so the next Read returns false.
  if (finished) {
    __NextParameter();
    m_nReadState = 2;
  }
  return true;
}

// Closes open handles but keeps the parameters; a later read reopens each file.
void CHttpParameterBuilder::__CloseFiles() {
  for (HTTP_PARAM& p : m_vtParameters) {
    if (p.file != nullptr) {
      std::fclose(p.file);
      p.file = nullptr;
    }
  }
}

}  // namespace Brantel
