#include <Brantel/HttpResponseHead.h>

#include <cstring>
#include <utility>

namespace Brantel {

namespace {

// Protocol versions a status row may carry.
constexpr const char* kVersions[] = {"HTTP/0.9", "HTTP/1.0", "HTTP/1.1"};
constexpr std::size_t kVersionLength = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

CHttpResponseHeadParser::CHttpResponseHeadParser() { Reset(); }

void CHttpResponseHeadParser::Reset() {
  raw_.clear();
  scanned_ = 0;
  rowStart_ = 0;
  haveStatus_ = false;
  lastRow_ = RowKind::kNone;
  done_ = false;
  failed_ = false;
  version_.clear();
  status_ = 0;
  reason_.clear();
  statusRow_.clear();
  fields_.clear();
  skipped_.clear();
  error_.clear();
}

CHttpResponseHeadParser::Result CHttpResponseHeadParser::Fail(const std::string& why) {
  failed_ = true;
  error_ = why;
  return kError;
}

// Status row: protocol version, one blank, a status without leading zeros
// (at most three digits), then an optional blank and reason phrase. A server
// that leaves the reason out (and its blank) is accepted as well. A plain
// scan, shared by nothing: connection threads parse heads at the same time.
bool CHttpResponseHeadParser::ParseStatusRow(const std::string& row, std::string& version, int& status,
                                             std::string& reason) {
  const char* versionFound = nullptr;
  for (const char* candidate : kVersions) {
    if (row.compare(0, kVersionLength, candidate) == 0) versionFound = candidate;
  }
  if (versionFound == nullptr || row.size() < kVersionLength + 2 || row[kVersionLength] != ' ') return false;
  std::size_t pos = kVersionLength + 1;
  int value = 0;
  if (row[pos] == '0') {
    ++pos;
  } else if (IsDigit(row[pos])) {
    const std::size_t first = pos;
    while (pos < row.size() && pos - first < 3 && IsDigit(row[pos])) value = value * 10 + (row[pos++] - '0');
  } else {
    return false;
  }
  std::string phrase;
  if (pos < row.size()) {
    if (row[pos] != ' ') return false;  // a fourth digit, a leading zero, or no blank
    phrase.assign(row, pos + 1, std::string::npos);
  }
  version = versionFound;
  status = value;
  reason = std::move(phrase);
  return true;
}

bool CHttpResponseHeadParser::TakeRow(std::size_t begin, std::size_t end) {
  const char* b = raw_.data() + begin;
  const char* e = raw_.data() + end;
  if (e > b && e[-1] == '\r') --e;
  // A zero byte has no place in a head, and where a name or value is read as
  // text it would end it early ("Content-Length: 2\0 0" read as 2).
  if (std::memchr(b, '\0', static_cast<std::size_t>(e - b)) != nullptr) {
    Fail("zero byte in the response head");
    return false;
  }
  if (!haveStatus_) {
    statusRow_.assign(b, e);
    if (statusRow_.empty() || statusRow_.size() > kMaxStatusRowBytes) {
      Fail("incorrect status row length");
      return false;
    }
    if (!ParseStatusRow(statusRow_, version_, status_, reason_)) {
      Fail("incorrect status row");
      return false;
    }
    haveStatus_ = true;
    return true;
  }
  if (b < e && (*b == ' ' || *b == '\t')) {
    // A folded line continues the previous field's value (older servers
    // wrapped long values this way); it never starts a field of its own.
    if (lastRow_ == RowKind::kNone) {
      Fail("continuation line without a field");
      return false;
    }
    if (lastRow_ == RowKind::kSkipped) {
      skipped_.emplace_back(b, e);
      return true;
    }
    const std::string more = Trim(b, e);
    std::string& value = fields_.back().second;
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value += more;
    }
    return true;
  }
  const char* colon = static_cast<const char*>(std::memchr(b, ':', static_cast<std::size_t>(e - b)));
  if (colon == nullptr || colon == b) {
    skipped_.emplace_back(b, e);
    lastRow_ = RowKind::kSkipped;
    return true;
  }
  std::string name = Trim(b, colon);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.empty()) {
    skipped_.emplace_back(b, e);
    lastRow_ = RowKind::kSkipped;
    return true;
  }
  fields_.emplace_back(std::move(name), Trim(colon + 1, e));
  lastRow_ = RowKind::kField;
  return true;
}

CHttpResponseHeadParser::Result CHttpResponseHeadParser::Feed(const char* data, std::size_t size,
                                                              std::size_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (failed_) return kError;
  if (done_) return kDone;
  if (data == nullptr || size == 0) return kNeedMore;

  const std::size_t before = raw_.size();
  // Never hold more than the limit: take at most what could still belong to the head.
  const std::size_t room = kMaxHeadBytes - before;
  raw_.append(data, size < room ? size : room);

  while (scanned_ < raw_.size()) {
    const void* lf = std::memchr(raw_.data() + scanned_, '\n', raw_.size() - scanned_);
    if (lf == nullptr) {
      scanned_ = raw_.size();
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - raw_.data());
    scanned_ = end + 1;
    const std::size_t rowLength = end - rowStart_;
    const bool emptyRow = rowLength == 0 || (rowLength == 1 && raw_[rowStart_] == '\r');
    if (emptyRow && haveStatus_) {
      done_ = true;
      if (consumed != nullptr) *consumed = scanned_ - before;
      raw_.resize(scanned_);
      return kDone;
    }
    if (!TakeRow(rowStart_, end)) return kError;
    rowStart_ = scanned_;
  }
  if (!haveStatus_ && raw_.size() - rowStart_ > kMaxStatusRowBytes + 1) {
    return Fail("incorrect status row length");
  }
  if (raw_.size() >= kMaxHeadBytes) return Fail("response head too large");
  if (consumed != nullptr) *consumed = size;
  return kNeedMore;
}

}  // namespace Brantel
