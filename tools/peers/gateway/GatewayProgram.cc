/*
 * Runs a child program with pipes on its stdin and stdout. Start spawns it, ReadPort reads its
 * first output line as a port, and Stop or Wait end and reap it. The stdout pipe doubles as the
 * end signal: WaitForEnd drains it until EOF, which arrives once the child's write end is closed.
 * pid_, reaped_ and status_ make Wait answer once and then repeat its status; in_ and out_ are -1
 * once closed.
 */
#include "GatewayProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testing_peers {

namespace {

using Clock = std::chrono::steady_clock;

// What the stopping program is given before the next, harder, way to end it.
constexpr GatewayProgram::Millis kGracefulStop{10000};
constexpr GatewayProgram::Millis kTerminatedStop{5000};

// Milliseconds left until `deadline`, for poll.
int Remaining(Clock::time_point deadline) {
  // This turns negative once the deadline has passed; callers treat any value of 0 or less as time
  // up.
  return static_cast<int>(std::chrono::duration_cast<GatewayProgram::Millis>(deadline - Clock::now()).count());
}

}  // namespace

bool GatewayProgram::Start(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  int in[2], out[2];
  // O_CLOEXEC keeps our pipe ends out of the child, except the two that dup2 places on its stdin
  // and stdout, which come without close-on-exec.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's pipe ends are closed in the parent whether or not the spawn worked, so EOF on out_
  // depends only on the child.
  if (spawned != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    *error = program + ": " + std::strerror(spawned);
    return false;
  }
  in_ = in[1];
  out_ = out[0];
  return true;
}

unsigned short GatewayProgram::ReadPort(Millis timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    const int wait = Remaining(deadline);
    if (wait <= 0) return 0;
    pollfd fd = {out_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    char c;
    // Reading one byte at a time consumes nothing from the pipe past the newline.
    const ssize_t got = ::read(out_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    if (c == '\n') break;
    line += c;
  }
  // Only up to five digits pass this check, so stoul cannot throw. "70000" passes here and fails
  // the range test; "0" gives 0.
  if (line.empty() || line.size() > 5 || line.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long port = std::stoul(line);
  return port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 0;
}

void GatewayProgram::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void GatewayProgram::Signal(int signal) {
  if (running()) ::kill(pid_, signal);
}

int GatewayProgram::Wait() {
  // A second Wait returns the stored status without calling waitpid again.
  if (pid_ <= 0 || reaped_) return status_;
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // A child ended by a signal reports -1, the same as one that never started.
  status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  CloseInput();
  return status_;
}

int GatewayProgram::Stop() {
  if (!running()) return status_;
  CloseInput();
  // Closing stdin asks for a graceful end within 10 s. SIGTERM follows with 5 s more, then
  // SIGKILL, after which Wait blocks without a bound.
  if (!WaitForEnd(kGracefulStop)) {
    ::kill(pid_, SIGTERM);
    if (!WaitForEnd(kTerminatedStop)) ::kill(pid_, SIGKILL);
  }
  return Wait();
}

bool GatewayProgram::WaitForEnd(Millis timeout) {
  // With the output pipe already closed there is no EOF to wait for, so this reports time up and
  // Stop escalates.
  if (out_ < 0) return false;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const int wait = Remaining(deadline);
    if (wait <= 0) return false;
    pollfd fd = {out_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[512];
    const ssize_t got = ::read(out_, buf, sizeof buf);
    // A zero-byte read means every write end of the pipe is closed.
    if (got == 0) return true;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

}  // namespace testing_peers
