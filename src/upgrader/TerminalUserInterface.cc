// The upgrader's user interface on a terminal. Alerts print their title,
// their text and numbered buttons and read the number of the choice; the
// install window is a progress bar drawn on one line and redrawn in place;
// the release-notes window prints the version sentence and the notes as
// plain text and asks OK or Cancel. Everything written is flushed before
// input is read or the call returns, so a person (or a program) at the
// other end of a pipe sees it at once.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>

#include <Brantel/StringUtility.h>

#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"

namespace upgrader {

namespace {

void AppendUtf8(std::string& out, unsigned long code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  out += Brantel::wcs_to_utf8(std::wstring(1, static_cast<wchar_t>(code)));
}

// The entity at `text[at]` ("&...;"): its text and its length; a length of
// 0 when it is not one this decoder knows (the "&" then stays as it is).
std::size_t DecodeEntity(const std::string& text, std::size_t at, std::string& decoded) {
  const std::size_t end = text.find(';', at);
  if (end == std::string::npos || end - at > 12) return 0;
  const std::string name = text.substr(at + 1, end - at - 1);
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return 0;
    AppendUtf8(decoded, std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
    return end - at + 1;
  }
  static const struct {
    const char* name;
    const char* text;
  } kNamed[] = {{"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
                {"apos", "'"},        {"nbsp", " "},        {"copy", "\xC2\xA9"}, {"reg", "\xC2\xAE"},
                {"trade", "\xE2\x84\xA2"}, {"hellip", "\xE2\x80\xA6"}, {"mdash", "\xE2\x80\x94"},
                {"ndash", "\xE2\x80\x93"}, {"lsquo", "\xE2\x80\x98"}, {"rsquo", "\xE2\x80\x99"},
                {"ldquo", "\xE2\x80\x9C"}, {"rdquo", "\xE2\x80\x9D"}, {"bull", "\xE2\x80\xA2"}};
  for (const auto& entity : kNamed) {
    if (name == entity.name) {
      decoded += entity.text;
      return end - at + 1;
    }
  }
  return 0;
}

bool IsBlockTag(const std::string& name) {
  static const char* const kBlocks[] = {"p",  "div", "br", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                        "ul", "ol",  "tr", "table", "blockquote", "pre", "hr", "body"};
  return std::find_if(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return name == b; }) !=
         std::end(kBlocks);
}

// Builds the text: lines of words separated by single blanks.
class TextWriter {
 public:
  void Word(const std::string& text) {
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space_ = !line_.empty();
      } else {
        if (space_) line_ += ' ';
        space_ = false;
        line_ += c;
      }
    }
  }
  // Text that keeps its blanks as they are (a decoded entity).
  void Literal(const std::string& text) {
    if (space_) line_ += ' ';
    space_ = false;
    line_ += text;
  }
  void Break() {
    if (!line_.empty()) lines_.push_back(line_);
    line_.clear();
    space_ = false;
  }
  void Bullet() {
    Break();
    line_ = "- ";
  }
  std::string Text() {
    Break();
    std::string text;
    for (const std::string& line : lines_) {
      std::string trimmed = line;
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      if (trimmed.empty() || trimmed == "-") continue;
      text += trimmed;
      text += '\n';
    }
    return text;
  }

 private:
  std::vector<std::string> lines_;
  std::string line_;
  bool space_ = false;
};

}  // namespace

std::string HtmlToText(const std::string& html) {
  TextWriter writer;
  std::string run;  // text between tags, entities not yet decoded
  auto flushRun = [&]() {
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (run[i] != '&') continue;
      std::string decoded;
      const std::size_t length = DecodeEntity(run, i, decoded);
      if (length == 0) continue;
      writer.Word(run.substr(start, i - start));
      writer.Literal(decoded);
      i += length - 1;
      start = i + 1;
    }
    writer.Word(run.substr(start));
    run.clear();
  };

  // Tag names are compared in lower case.
  const std::string lowered = boost::algorithm::to_lower_copy(html);
  std::size_t at = 0;
  while (at < html.size()) {
    if (html[at] != '<') {
      run += html[at++];
      continue;
    }
    if (html.compare(at, 4, "<!--") == 0) {
      flushRun();
      const std::size_t end = html.find("-->", at + 4);
      at = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t end = html.find('>', at);
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    std::size_t nameStart = at + (closing ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < html.size() && std::isalnum(static_cast<unsigned char>(html[nameEnd]))) ++nameEnd;
    if (end == std::string::npos || nameEnd == nameStart) {
      // Not a tag ("a < b"): plain text.
      run += html[at++];
      continue;
    }
    flushRun();
    const std::string name = lowered.substr(nameStart, nameEnd - nameStart);
    at = end + 1;
    if (!closing && (name == "script" || name == "style")) {
      const std::size_t close = lowered.find("</" + name, at);
      const std::size_t closeEnd = close == std::string::npos ? std::string::npos : html.find('>', close);
      at = closeEnd == std::string::npos ? html.size() : closeEnd + 1;
      continue;
    }
    if (name == "li" && !closing) {
      writer.Bullet();
    } else if (IsBlockTag(name)) {
      writer.Break();
    }
  }
  flushRun();
  return writer.Text();
}

namespace {

class TerminalUserInterface : public IUserInterface {
 public:
  TerminalUserInterface(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  int ShowAlert(const Alert& alert) override {
    std::vector<std::string> buttons = alert.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    std::string text;
    if (!alert.title.empty()) text += alert.title + "\n";
    if (!alert.text.empty()) text += alert.text + "\n";
    for (std::size_t i = 0; i < buttons.size(); ++i) text += std::to_string(i + 1) + ") " + buttons[i] + "\n";
    Print(text);
    const int choice = AskChoice(static_cast<int>(buttons.size()));
    // End of input: the last button, the refusing one when there are several.
    return choice < 0 ? static_cast<int>(buttons.size()) - 1 : choice;
  }

  void ShowInstallWindow(bool withProgress) override {
    withProgress_ = withProgress;
    Print("Installing the new version...\n");
  }
  void BringInstallWindowToFront(bool) override {}

  void SetProgress(double value) override {
    if (std::isnan(value)) value = 0;
    value_ = std::clamp(value, 0.0, 100.0);
  }
  double Progress() const override { return value_; }

  void RedrawProgress() override {
    if (!withProgress_) return;
    const int percent = static_cast<int>(std::floor(value_));
    if (percent == drawnPercent_ && (lineOpen_ || percent >= 100)) return;
    constexpr int kWidth = 40;
    const int filled = static_cast<int>(std::floor(value_ * kWidth / 100.0));
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    const std::string number = std::to_string(percent);
    bar += std::string(3 - std::min<std::size_t>(number.size(), 3), ' ') + number + "%";
    out_ << bar;
    drawnPercent_ = percent;
    lineOpen_ = percent < 100;
    if (!lineOpen_) out_ << '\n';
    out_.flush();
  }

  void ReportInstalled(const std::string& bundlePath) override {
    Print("The new version is installed: " + bundlePath + "\n");
  }

  void ShowNotesWindow() override {}
  void SetVersionSentence(const std::string& sentence) override { sentence_ = sentence; }
  void ClearNotes() override { notes_.clear(); }
  void AppendNotesHtml(const std::string& tag, const std::string& html) override {
    notes_ += "<" + tag + ">" + html + "</" + tag + ">";
  }

  bool WaitForNotesAnswer() override {
    std::string text;
    if (!sentence_.empty()) text += sentence_ + "\n\n";
    const std::string notes = HtmlToText(notes_);
    if (!notes.empty()) text += notes + "\n";
    text += "1) OK  2) Cancel\n";
    Print(text);
    return AskChoice(2) == 0;
  }

 private:
  // Prints `text`, first ending a progress line that is still open.
  void Print(const std::string& text) {
    if (lineOpen_) {
      out_ << '\n';
      lineOpen_ = false;
    }
    out_ << text;
    out_.flush();
  }

  // Reads lines until one holds a number from 1 to `count`: its index, or
  // -1 at the end of the input.
  int AskChoice(int count) {
    for (;;) {
      Print("Choose 1-" + std::to_string(count) + ": ");
      std::string line;
      if (!std::getline(in_, line)) {
        Print("\n");
        return -1;
      }
      const std::size_t first = line.find_first_not_of(" \t\r");
      const std::size_t last = line.find_last_not_of(" \t\r");
      const std::string answer = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
      if (!answer.empty() && answer.size() <= 3 && answer.find_first_not_of("0123456789") == std::string::npos) {
        const int number = std::atoi(answer.c_str());
        if (number >= 1 && number <= count) return number - 1;
      }
      Print("Please answer with a number from 1 to " + std::to_string(count) + ".\n");
    }
  }

  std::istream& in_;
  std::ostream& out_;
  bool withProgress_ = true;
  double value_ = 0;
  int drawnPercent_ = -1;
  bool lineOpen_ = false;
  std::string sentence_;
  std::string notes_;
};

}  // namespace

std::unique_ptr<IUserInterface> CreateTerminalUserInterface(std::istream& in, std::ostream& out) {
  return std::make_unique<TerminalUserInterface>(in, out);
}

}  // namespace upgrader
