#pragma once
// Runs a program as a child process for a test: its standard output and error
// go to files, its standard input is a pipe the test can close, and a
// watchdog kills it when it runs too long or holds too much memory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace child_process {

class Child {
 public:
  // Starts program with args; outputs go to outDir/stdout and outDir/stderr.
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& outDir)
      : out_(outDir + "/stdout"), err_(outDir + "/stderr") {
    int in[2];
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  void CloseInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Polls until the child's standard output holds text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (Output().find(text) != std::string::npos) return true;
      if (!Alive()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the child to end. It is killed when it has not ended within
  // timeout or when its resident memory passes rssLimitKb; killedFor() tells
  // why. True when it ended on its own.
  bool Wait(std::chrono::milliseconds timeout, long rssLimitKb) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Alive()) {
      const long rss = ResidentKb();
      if (rss > peakKb_) peakKb_ = rss;
      if (rss > rssLimitKb) return Kill("memory " + std::to_string(rss) + " KiB");
      if (std::chrono::steady_clock::now() > until) return Kill("time");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return killedFor_.empty();
  }

  bool exitedNormally() const { return ended_ && WIFEXITED(status_); }
  int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  const std::string& killedFor() const { return killedFor_; }
  long peakSeenKb() const { return peakKb_; }

  std::string Output() const { return ReadAll(out_); }
  std::string Errors() const { return ReadAll(err_); }

 private:
  bool Alive() {
    if (pid_ <= 0 || ended_) return false;
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) ended_ = true;
    return !ended_;
  }
  bool Kill(const std::string& why) {
    killedFor_ = why;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return false;
  }
  long ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = 0;
  bool ended_ = false;
  long peakKb_ = 0;
  std::string killedFor_;
};

// The lines a sanitizer or the runtime writes when it finds a fault.
inline bool HasSanitizerReport(const std::string& errors) {
  for (const char* mark : {"runtime error", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer",
                           "UndefinedBehaviorSanitizer", "terminate called", "pure virtual method called"}) {
    if (errors.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace child_process
