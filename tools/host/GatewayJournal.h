#pragma once
// What the test gateway program wrote of the day's calls: its journal (one
// line per answered call) and its capture (every request as it came).
#include <cstddef>
#include <string>
#include <vector>

namespace day {

// The gateway paths of the authentication session and of the poll.
constexpr char kLoginPath[] = "/api/v4/TalkService.do";
constexpr char kPollPath[] = "/P4";

struct JournalLine {
  std::string path, method, transport, encryption, rest;  // rest: "reset", "refused: ..."
};

// The journal's lines; none when the file cannot be read.
std::vector<JournalLine> ReadJournal(const std::string& file);
// The operation fetches of the polling session among the journal's lines.
std::size_t CountPolls(const std::vector<JournalLine>& journal);

// One request of the capture: "call INDEX PATH METHOD TRANSPORT ENCRYPTION",
// then its "line", "header" and "body" lines and, when it was encrypted, its
// "inner" lines (the decrypted header block).
struct CapturedCall {
  std::string path, method, transport, encryption;
  std::string wire;   // line, headers and body as they came
  std::string inner;  // the decrypted header block
};

std::vector<CapturedCall> ReadCapture(const std::string& file);

}  // namespace day
