/*
 * Parses the two text files that the test gateway program writes. The journal has one
 * space-separated line per answered call. In the capture, each "call" line opens a request, and
 * the lines after it add to that request's text. Both readers return an empty list when the file
 * cannot be opened. CountPolls counts the journal lines whose path is the poll path.
 */
#include "GatewayJournal.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace day {

std::vector<JournalLine> ReadJournal(const std::string& file) {
  std::vector<JournalLine> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string index;
    JournalLine line;
    // A line with fewer than five fields is skipped; the leading index is read and then dropped.
    if (!(fields >> index >> line.path >> line.method >> line.transport >> line.encryption)) continue;
    std::getline(fields, line.rest);
    if (!line.rest.empty() && line.rest[0] == ' ') line.rest.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

std::size_t CountPolls(const std::vector<JournalLine>& journal) {
  return std::count_if(journal.begin(), journal.end(), [](const JournalLine& l) { return l.path == kPollPath; });
}

std::vector<CapturedCall> ReadCapture(const std::string& file) {
  std::vector<CapturedCall> calls;
  std::ifstream in(file, std::ios::binary);
  for (std::string text; std::getline(in, text);) {
    const std::size_t space = text.find(' ');
    const std::string kind = text.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    if (kind == "call") {
      std::istringstream fields(rest);
      std::string index;
      CapturedCall call;
      fields >> index >> call.path >> call.method >> call.transport >> call.encryption;
      calls.push_back(call);
    } else if (!calls.empty()) {
      (kind == "inner" ? calls.back().inner : calls.back().wire) += rest + "\n";
    }
  }
  return calls;
}

}  // namespace day
