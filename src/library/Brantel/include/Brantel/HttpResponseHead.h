#pragma once
// Incremental parser of an HTTP/1.x response head (status row and header
// fields up to the empty line). It has no socket: pieces of any size go in
// until the head is complete; the bytes after the head are left to the
// caller as body. One object parses one head; Reset() prepares the next.
// Not thread-safe: the owner serialises calls.
#include <Brantel/Export.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Brantel {

class BRANTEL_API CHttpResponseHeadParser {
 public:
  enum Result {
    kNeedMore = 0,  // the head has not ended yet; everything given was taken
    kDone = 1,      // the head is complete; `consumed` marks its end
    kError = 2,     // not a response head, or a limit exceeded; see Error()
  };

  // Largest head accepted (status row, fields and the empty line).
  static constexpr std::size_t kMaxHeadBytes = 65536;
  // Longest status row accepted, without its line end.
  static constexpr std::size_t kMaxStatusRowBytes = 100;

  CHttpResponseHeadParser();

  // Takes up to `size` bytes. `consumed` receives how many belong to the
  // head: all of them for kNeedMore, the bytes up to and including the empty
  // line for kDone. The status row is checked as soon as its line end
  // arrives, so a stream that is not HTTP fails early. A row holding a zero
  // byte fails the head.
  Result Feed(const char* data, std::size_t size, std::size_t* consumed = nullptr);
  void Reset();

  // After kDone: "HTTP/1.1", the status and the reason phrase.
  const std::string& Version() const { return version_; }
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }
  // Header fields in arrival order: names lower-cased, names and values
  // trimmed of white space at both ends. A folded line (one that starts with
  // a blank or a tab) continues the value of the field before it, joined by
  // one blank; a folded line right after the status row fails the head, and
  // one after a row without a name is skipped with that row.
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  // Rows without a name (no ':' after at least one character), skipped.
  const std::vector<std::string>& SkippedRows() const { return skipped_; }
  // The head's bytes as received (complete after kDone).
  const std::string& Raw() const { return raw_; }
  // Text describing the fault after kError.
  const std::string& Error() const { return error_; }
  // The status row once its line end has arrived (without CR/LF), for logs.
  const std::string& StatusRow() const { return statusRow_; }

  // The status-row check on its own: true and the parts for a row like
  // "HTTP/1.1 200 OK" (no CR/LF).
  static bool ParseStatusRow(const std::string& row, std::string& version, int& status, std::string& reason);

 private:
  Result Fail(const std::string& why);
  bool TakeRow(std::size_t begin, std::size_t end);  // [begin, end) without LF

  enum class RowKind { kNone, kField, kSkipped };

  std::string raw_;
  std::size_t scanned_;    // bytes of raw_ already searched for LF
  std::size_t rowStart_;   // start of the row being collected
  bool haveStatus_;
  RowKind lastRow_;        // the kind of the last header row taken
  bool done_;
  bool failed_;
  std::string version_;
  int status_;
  std::string reason_;
  std::string statusRow_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::vector<std::string> skipped_;
  std::string error_;
};

}  // namespace Brantel
