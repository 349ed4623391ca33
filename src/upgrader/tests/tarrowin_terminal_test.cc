// The upgrader as a person meets it: the program from the staged bundle runs
// in a terminal (a tmux session of the test's own) against the update server,
// shows the release notes, takes OK from the keyboard, draws its progress bar
// to the end, reports the install, and starts the new client with "-nu".
// The installed client is a bundle in a folder of the test's own, so the
// program's administrator rights are direct ones.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/StringUtility.h>

#include "HttpPeer.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"
#include "UpdaterPlatform.h"
#include "hand_over_support.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using hand_over_test::Entry;
using testing_peers::HttpReply;
using update_test::ReadFile;
using update_test::WriteFile;

constexpr std::chrono::seconds kWait{60};
constexpr char kTmux[] = "/usr/bin/tmux";

std::string Tarrowin() {
  return std::string(KAVO_BUNDLE_DIR) + "/Contents/MacOS/Tarrowin.app/Contents/MacOS/Tarrowin";
}

// Runs `program` with `arguments`, its standard output and error into
// `output`; the exit status, or -1. tmux's server lives on after the first
// call: SpawnProgram starts it with the default signal mask and
// dispositions, whatever this thread blocks, so that it hears of its
// programs' ends.
int Capture(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
            const std::string& scratch) {
  updater::SpawnOptions options;
  options.outputPath = scratch + "/captured.txt";
  const pid_t pid = updater::SpawnProgram(program, arguments, options);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output = ReadFile(options.outputPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tmux server of the test's own (its own socket, no configuration file),
// which the test's environment reaches through the session it starts.
class Tmux {
 public:
  explicit Tmux(std::string folder) : folder_(std::move(folder)), socket_(folder_ + "/tmux.socket") {}
  ~Tmux() {
    std::string ignored;
    Run({"kill-server"}, ignored);
  }

  int Run(std::vector<std::string> arguments, std::string& output) {
    arguments.insert(arguments.begin(), {"-S", socket_, "-f", "/dev/null"});
    return Capture(kTmux, arguments, output, folder_);
  }
  std::string Screen() {
    std::string screen;
    Run({"capture-pane", "-p", "-J", "-S", "-200", "-t", "upgrade"}, screen);
    return screen;
  }
  // Waits until the screen shows `text`; the last screen seen.
  bool WaitFor(const std::string& text, std::string& screen) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      screen = Screen();
      if (screen.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Waits until the program started through the exit recorder has ended;
  // its exit status. The recorder, not the terminal, reports it: a busy tmux
  // server was seen to leave its pane's ended program unreaped.
  int WaitForExit(const std::string& record) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const std::string line = ReadFile(record);
      if (line.rfind("exit ", 0) == 0) return std::stoi(line.substr(5));
      if (!line.empty()) return -200;  // ended by a signal
      if (std::chrono::steady_clock::now() >= deadline) return -100;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string folder_;
  std::string socket_;
};

std::string InfoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>Kavo</string>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

TEST(TarrowinInATerminal, ShowsTheNotesTakesOkDrawsTheBarAndInstalls) {
  ASSERT_TRUE(fs::exists(Tarrowin())) << Tarrowin();
  ASSERT_TRUE(fs::exists(kTmux)) << "tmux is installed by scripts/setup.sh";
  testing_support::TempDir scratch;
  testing_support::TempDir data;
  testing_support::TempDir applications;
  testing_peers::HttpPeer peer;

  // The installed client: version 1.0.0, whose executable records how it was
  // started.
  const std::string installed = applications.path() + "/Kavo.app";
  const std::string client = ReadFile(UPGRADER_STUB_PATH);
  WriteFile(installed + "/Contents/Info.plist", InfoPlist("1.0.0"));
  WriteFile(installed + "/Contents/MacOS/Kavo", client);
  fs::permissions(installed + "/Contents/MacOS/Kavo", fs::perms(0755));
  WriteFile(installed + "/Contents/Resources/marker.txt", "old");
  const std::string sandbox = data.path() + "/Containers/com.example.KavoTerminal/Data";
  WriteFile(sandbox + "/inst_path.log", installed + "/");

  // The new version, packed, and the document that offers it.
  const std::string archive = scratch.path() + "/Kavo-1.0.1.tar.gz";
  ASSERT_TRUE(hand_over_test::WriteTarGz(
      archive, {{Entry::kFolder, "Kavo.app", ""},
                {Entry::kFile, "Kavo.app/Contents/Info.plist", InfoPlist("1.0.1")},
                {Entry::kFile, "Kavo.app/Contents/MacOS/Kavo", client, 0755},
                {Entry::kFile, "Kavo.app/Contents/Resources/marker.txt", "new"}}));
  const std::string packed = ReadFile(archive);
  peer.Route("GET", "/dl/Kavo-1.0.1.tar.gz", HttpReply::Ok(packed).Paced(packed.size() / 20 + 1,
                                                                        std::chrono::milliseconds(20)));
  peer.Route("GET", update_test::kDocumentPath,
             HttpReply::Ok(update_test::Document("version=\"1.0.1\" updateLink=\"" + peer.Url("/dl/Kavo-1.0.1.tar.gz") +
                                                 "\" updateHash=\"" + Brantel::md5(packed) + "\"")));
  // 1.0.0 to 1.0.1 is an emergency patch, for which the silent notes page
  // is shown.
  peer.Route("GET", "/pelox/KAVO/osx/release_notes_silent.xml",
             HttpReply::Ok("<tessik><document><contents>&lt;p&gt;Messages sync &lt;b&gt;faster&lt;/b&gt;.&lt;/p&gt;"
                           "&lt;ul&gt;&lt;li&gt;New stickers&lt;/li&gt;&lt;/ul&gt;</contents></document></tessik>"));

  const std::string record = scratch.path() + "/relaunch.txt";
  testing_support::ScopedEnvironment host("KAVO_UPDATE_HOST", "127.0.0.1:" + std::to_string(peer.port()));
  testing_support::ScopedEnvironment bundleId("KAVO_BUNDLE_ID", "com.example.KavoTerminal");
  testing_support::ScopedEnvironment root("KAVO_INSTALL_ROOT", applications.path());
  testing_support::ScopedEnvironment library("XDG_DATA_HOME", data.path());
  testing_support::ScopedEnvironment relaunch("KAVO_TEST_UPGRADER_RECORD", record);

  Tmux tmux(scratch.path());
  std::string output;
  const std::string ended = scratch.path() + "/ended.txt";
  ASSERT_EQ(tmux.Run({"new-session", "-d", "-s", "upgrade", "-x", "160", "-y", "50", EXIT_RECORDER_PATH, ended,
                      Tarrowin()},
                     output),
            0)
      << output;
  ASSERT_EQ(tmux.Run({"set-option", "-t", "upgrade", "remain-on-exit", "on"}, output), 0) << output;

  std::string screen;
  ASSERT_TRUE(tmux.WaitFor("2) Cancel", screen)) << screen;
  EXPECT_NE(screen.find("Kavo 1.0.1 is available"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Messages sync faster."), std::string::npos) << screen;
  EXPECT_NE(screen.find("- New stickers"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("<p>"), std::string::npos) << screen;

  ASSERT_EQ(tmux.Run({"send-keys", "-t", "upgrade", "1", "Enter"}, output), 0) << output;
  ASSERT_TRUE(tmux.WaitFor("The new version is installed: " + installed, screen)) << screen;
  EXPECT_NE(screen.find("100%"), std::string::npos) << screen;
  EXPECT_EQ(tmux.WaitForExit(ended), 0) << tmux.Screen();

  EXPECT_EQ(hand_over_test::WaitForLine(record, kWait), installed + "/Contents/MacOS/Kavo\t-nu");
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/marker.txt"), "new");
  EXPECT_EQ(hand_over_test::Names(applications.path()), std::vector<std::string>{"Kavo.app"});
  EXPECT_FALSE(fs::exists(sandbox + "/Kavo-1.0.1.tar.gz"));
  std::cout << "The terminal at the end:\n" << tmux.Screen();
}

}  // namespace
