/*
 * Parses an HTTP response head that may arrive in pieces. Feed appends bytes to raw_ up to
 * kMaxHeadBytes, finds each line feed and passes every complete row to TakeRow. The first row must
 * be a valid status row. Later rows become lowercased-name and trimmed-value fields, or go to
 * skipped_ when they have no name. The empty row after the status row ends the head. The done and
 * failed states persist until Reset is called.
 */
#include <Brantel/HttpResponseHead.h>

#include <boost/regex.hpp>

#include <cstring>

namespace Brantel {

namespace {

// Status row: protocol version, a status without leading zeros, then an
// optional reason phrase. A server that leaves the reason out (and its blank)
// is accepted as well.
const boost::regex& StatusRowExpression() {
  // For example, "HTTP/1.1 200 OK" gives group 1 "HTTP/1.1", group 3 "200" and group 4 "OK".
  // "HTTP/1.0 404" matches with group 4 unmatched. "HTTP/1.1 020" is rejected because of the
  // leading zero.
  static const boost::regex expression("(HTTP/(0\\.9|1\\.0|1\\.1)) (0|[1-9][0-9]{0,2})(?: (.*))?");
  return expression;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

CHttpResponseHeadParser::CHttpResponseHeadParser() { Reset(); }

// Feed returns early while done_ or failed_ is set, so Reset is the only way to parse another head
// with the same object.
void CHttpResponseHeadParser::Reset() {
  raw_.clear();
  scanned_ = 0;
  rowStart_ = 0;
  haveStatus_ = false;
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

bool CHttpResponseHeadParser::ParseStatusRow(const std::string& row, std::string& version, int& status,
                                             std::string& reason) {
  // Any exception from Boost.Regex counts as a row that does not match.
  try {
    boost::smatch match;
    if (!boost::regex_match(row, match, StatusRowExpression())) return false;
    version = match[1].str();
    // The pattern allows at most three digits here, so atoi gives a value from 0 to 999.
    status = std::atoi(match[3].str().c_str());
    reason = match[4].matched ? match[4].str() : std::string();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CHttpResponseHeadParser::TakeRow(std::size_t begin, std::size_t end) {
  const char* b = raw_.data() + begin;
  const char* e = raw_.data() + end;
  // The carriage return before the line feed is dropped, so "Server: x\r\n" yields the value "x"
  // and not "x\r".
  if (e > b && e[-1] == '\r') --e;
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
  const char* colon = static_cast<const char*>(std::memchr(b, ':', static_cast<std::size_t>(e - b)));
  // A row with no colon, or one that starts with a colon, is kept as it is in skipped_ and does
  // not fail the head.
  if (colon == nullptr || colon == b) {
    skipped_.emplace_back(b, e);
    return true;
  }
  std::string name = Trim(b, colon);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.empty()) {
    skipped_.emplace_back(b, e);
    return true;
  }
  fields_.emplace_back(std::move(name), Trim(colon + 1, e));
  return true;
}

CHttpResponseHeadParser::Result CHttpResponseHeadParser::Feed(const char* data, std::size_t size,
                                                              std::size_t* consumed) {
  // Every early return reports that none of this call's bytes were taken.
  if (consumed != nullptr) *consumed = 0;
  if (failed_) return kError;
  if (done_) return kDone;
  if (data == nullptr || size == 0) return kNeedMore;

  const std::size_t before = raw_.size();
  // Never hold more than the limit: take at most what could still belong to the head.
  const std::size_t room = kMaxHeadBytes - before;
  raw_.append(data, size < room ? size : room);

  while (scanned_ < raw_.size()) {
    // The search starts at scanned_, so bytes checked by an earlier Feed are not searched again.
    const void* lf = std::memchr(raw_.data() + scanned_, '\n', raw_.size() - scanned_);
    if (lf == nullptr) {
      // No line feed was found. rowStart_ still marks the start of the unfinished row.
      scanned_ = raw_.size();
      break;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - raw_.data());
    scanned_ = end + 1;
    const std::size_t rowLength = end - rowStart_;
    const bool emptyRow = rowLength == 0 || (rowLength == 1 && raw_[rowStart_] == '\r');
    // An empty row before the status row goes to TakeRow, which rejects it as an empty status row.
    if (emptyRow && haveStatus_) {
      done_ = true;
      // Only this call's bytes up to the end of the head are counted. For example, with before =
      // 10 and scanned_ = 25, consumed is 15. The bytes that follow are cut from raw_ and left to
      // the caller.
      if (consumed != nullptr) *consumed = scanned_ - before;
      raw_.resize(scanned_);
      return kDone;
    }
    if (!TakeRow(rowStart_, end)) return kError;
    rowStart_ = scanned_;
  }
  // The +1 leaves room for a carriage return whose line feed has not arrived yet.
  if (!haveStatus_ && raw_.size() - rowStart_ > kMaxStatusRowBytes + 1) {
    return Fail("incorrect status row length");
  }
  if (raw_.size() >= kMaxHeadBytes) return Fail("response head too large");
  // All of size was appended here, because a cut append would have reached the limit and failed
  // above.
  if (consumed != nullptr) *consumed = size;
  return kNeedMore;
}

}  // namespace Brantel
