// The terminal user interface: alerts as numbered choices, the progress bar
// redrawn in place on one line, the release notes as readable text.
#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"

namespace {

using upgrader::Alert;

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

struct AlertCase {
  const char* name;
  std::vector<std::string> buttons;
  std::string input;
  int expected;
  int prompts;  // how many times a choice was asked for
};

TEST(TerminalAlert, ReadsTheChoiceAsksAgainAndTakesTheLastButtonAtTheEnd) {
  const AlertCase cases[] = {
      {"one OK button", {}, "1\n", 0, 1},
      {"OK at the end of input", {}, "", 0, 1},
      {"second of two", {"Update", "Cancel"}, "2\n", 1, 1},
      {"blanks around the number", {"A", "B", "C"}, "  2 \r\n", 1, 1},
      {"invalid answers ask again", {"Update", "Cancel"}, "x\n0\n3\n\n-1\n1\n", 0, 6},
      {"refusing button at the end of input", {"Update", "Cancel"}, "", 1, 1},
      {"refusing button after invalid answers", {"A", "B", "C"}, "9\nyes\n", 2, 3},
  };
  for (const AlertCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    auto ui = upgrader::CreateTerminalUserInterface(in, out);
    Alert alert;
    alert.title = "The title";
    alert.text = "What happened.";
    alert.buttons = c.buttons;
    EXPECT_EQ(ui->ShowAlert(alert), c.expected);
    std::string listing = "The title\nWhat happened.\n";
    if (c.buttons.empty()) listing += "1) OK\n";
    for (std::size_t i = 0; i < c.buttons.size(); ++i)
      listing += std::to_string(i + 1) + ") " + c.buttons[i] + "\n";
    EXPECT_EQ(out.str().find(listing), 0u) << out.str();
    EXPECT_EQ(Count(out.str(), "Choose 1-"), c.prompts) << out.str();
  }
}

std::string Bar(int filled, int percent) {
  const std::string number = std::to_string(percent);
  return "\r[" + std::string(filled, '#') + std::string(40 - filled, '.') + "] " +
         std::string(3 - number.size(), ' ') + number + "%";
}

TEST(TerminalProgress, DrawsOnOneLineOnlyWhenRedrawnAndEndsTheLineAtTheEnd) {
  std::istringstream in;
  std::ostringstream out;
  auto ui = upgrader::CreateTerminalUserInterface(in, out);
  ui->ShowInstallWindow(true);
  const std::string header = out.str();
  ASSERT_FALSE(header.empty());

  ui->SetProgress(30);
  EXPECT_EQ(out.str(), header) << "a value shows only once redrawn";
  ui->RedrawProgress();
  ui->RedrawProgress();  // unchanged: not drawn again
  ui->SetProgress(70.6);
  ui->RedrawProgress();
  EXPECT_EQ(out.str(), header + Bar(12, 30) + Bar(28, 70));

  ui->SetProgress(250);
  EXPECT_EQ(ui->Progress(), 100);
  ui->RedrawProgress();
  ui->RedrawProgress();
  EXPECT_EQ(out.str(), header + Bar(12, 30) + Bar(28, 70) + Bar(40, 100) + "\n");

  ui->SetProgress(-5);
  EXPECT_EQ(ui->Progress(), 0);
}

TEST(TerminalProgress, OtherOutputStartsOnANewLine) {
  std::istringstream in("1\n");
  std::ostringstream out;
  auto ui = upgrader::CreateTerminalUserInterface(in, out);
  ui->ShowInstallWindow(true);
  ui->SetProgress(85);
  ui->RedrawProgress();
  Alert alert;
  alert.title = "Failure";
  ui->ShowAlert(alert);
  ui->ReportInstalled("/Applications/Kavo.app");
  const std::string text = out.str();
  EXPECT_NE(text.find(Bar(34, 85) + "\nFailure\n"), std::string::npos) << text;
  EXPECT_EQ(Count(text, Bar(34, 85)), 1);
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_NE(last.find("/Applications/Kavo.app"), std::string::npos) << last;
  EXPECT_EQ(last.back(), '\n');
}

TEST(TerminalProgress, TheReducedWindowShowsNoBar) {
  std::istringstream in;
  std::ostringstream out;
  auto ui = upgrader::CreateTerminalUserInterface(in, out);
  ui->ShowInstallWindow(false);
  const std::string header = out.str();
  ui->SetProgress(50);
  ui->RedrawProgress();
  ui->SetProgress(100);
  ui->RedrawProgress();
  EXPECT_EQ(out.str(), header);
  EXPECT_EQ(ui->Progress(), 100);
}

TEST(HtmlToText, DropsTagsBreaksBlocksAndDecodesEntities) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"plain words", "plain words\n"},
      {"<p>First</p><p>Second</p>", "First\nSecond\n"},
      {"<div>a<br>b<br/>c</div>", "a\nb\nc\n"},
      {"<h1>Title</h1>body<h6>small</h6>", "Title\nbody\nsmall\n"},
      {"<ul><li>One</li><li>Two <b>bold</b></li></ul>after", "- One\n- Two bold\nafter\n"},
      {"<UL><LI CLASS=\"x\">Upper</LI></UL>", "- Upper\n"},
      {"a &amp; b &lt;c&gt; &quot;q&quot; &apos;s&apos; x&nbsp;y", "a & b <c> \"q\" 's' x y\n"},
      {"&#65;&#x42;&#X43; &#233; &#x263A;", "ABC \xC3\xA9 \xE2\x98\xBA\n"},
      {"&#0; &#xD800; &#x110000;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\n"},
      {"&unknown; &amp &", "&unknown; &amp &\n"},
      {"  spread\n   over\tlines  ", "spread over lines\n"},
      {"<span>in</span><i>line</i> text", "inline text\n"},
      {"a < b and c > d", "a < b and c > d\n"},
      {"x<!-- <p>hidden</p> -->y", "xy\n"},
      {"<style>p { color: red }</style><script>if (a < b) go();</script>shown", "shown\n"},
      {"<p></p><div>  </div><li></li>", ""},
      {"<p>&lt;p&gt; stays text</p>", "<p> stays text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(upgrader::HtmlToText(c.html), c.text);
  }
}

TEST(TerminalNotes, PrintsTheSentenceAndTheNotesThenAsksOkOrCancel) {
  const struct {
    const char* input;
    bool accepted;
  } answers[] = {{"1\n", true}, {"2\n", false}, {"", false}, {"ok\n3\n1\n", true}, {"maybe\n", false}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.input);
    std::istringstream in(answer.input);
    std::ostringstream out;
    auto ui = upgrader::CreateTerminalUserInterface(in, out);
    ui->ShowNotesWindow();
    ui->SetVersionSentence("Version 3.2.10 is available.");
    ui->ClearNotes();
    ui->AppendNotesHtml("div", "stale notes");
    ui->ClearNotes();
    ui->AppendNotesHtml("div", "<h2>New</h2><ul><li>Faster &amp; smaller</li></ul>");
    ui->AppendNotesHtml("div", "More");
    EXPECT_EQ(ui->WaitForNotesAnswer(), answer.accepted);
    const std::string text = out.str();
    EXPECT_NE(text.find("Version 3.2.10 is available.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("New\n- Faster & smaller\nMore\n"), std::string::npos) << text;
    EXPECT_LT(text.find("More"), text.find("1) OK  2) Cancel"));
    EXPECT_EQ(text.find("stale"), std::string::npos);
    EXPECT_EQ(text.find('<'), std::string::npos);
  }
}

// A pipe's ends as streams. The reading end is read by hand, with a deadline.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int readFd() const { return read_; }
  int writeFd() const { return write_; }
  void CloseRead() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  void CloseWrite() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Reads until what was read contains `expected` or the deadline passes.
  std::string ReadUntil(const std::string& expected, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(expected) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Through pipes, as under a terminal program: the prompt reaches the other
// end before the interface waits for the answer, and a redrawn bar before
// the redraw returns.
TEST(TerminalPipe, PromptAndBarReachTheOtherEndWithoutWaiting) {
  Pipe input;
  Pipe output;
  {
    // The buffers close the descriptors they are given: copies of the pipe's.
    __gnu_cxx::stdio_filebuf<char> inBuffer(::dup(input.readFd()), std::ios::in);
    __gnu_cxx::stdio_filebuf<char> outBuffer(::dup(output.writeFd()), std::ios::out);
    std::istream in(&inBuffer);
    std::ostream out(&outBuffer);
    auto ui = upgrader::CreateTerminalUserInterface(in, out);

    std::string seen;
    ui->ShowInstallWindow(true);
    ui->SetProgress(40);
    ui->RedrawProgress();
    output.ReadUntil(Bar(16, 40), seen);
    EXPECT_NE(seen.find(Bar(16, 40)), std::string::npos) << seen;

    Alert alert;
    alert.title = "Remove?";
    alert.buttons = {"Update", "Cancel"};
    auto choice = std::async(std::launch::async, [&] { return ui->ShowAlert(alert); });
    output.ReadUntil("Choose 1-2: ", seen);
    const bool prompted = seen.find("2) Cancel\nChoose 1-2: ") != std::string::npos;
    EXPECT_TRUE(prompted) << seen;
    if (prompted) {
      ASSERT_EQ(::write(input.writeFd(), "1\n", 2), 2);
    }
    input.CloseWrite();  // ends the wait in any case
    EXPECT_EQ(choice.get(), prompted ? 0 : 1);
  }
}

}  // namespace
