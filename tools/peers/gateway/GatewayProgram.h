#pragma once
// The test_gateway program as a child process: started with an argument
// vector (posix_spawn, never a shell), its standard input and output pipes
// of ours. The program prints its port as its first line and ends when its
// standard input closes or a stop signal arrives.
//
// Threading: one thread at a time. The destructor stops and reaps the
// program, so no process outlives its owner.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_peers {

class GatewayProgram {
 public:
  using Millis = std::chrono::milliseconds;

  GatewayProgram() = default;
  ~GatewayProgram() { Stop(); }
  GatewayProgram(const GatewayProgram&) = delete;
  GatewayProgram& operator=(const GatewayProgram&) = delete;

  // Starts `program` with `args`; false, with the reason, when it cannot be
  // started.
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string* error);

  // The port of the first line the program prints; 0 when no such line came
  // within `timeout` (the program ended, or printed something else).
  unsigned short ReadPort(Millis timeout);

  // Closes the program's standard input, which asks it to end.
  void CloseInput();
  void Signal(int signal);
  // Waits for the program to end and reaps it; its exit status, -1 when it
  // did not exit by itself or never ran.
  int Wait();
  // Ends the program and reaps it: standard input closed, then SIGTERM, then
  // SIGKILL, each after a bounded wait for the program to end. Its exit
  // status as Wait gives it.
  int Stop();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && !reaped_; }

 private:
  // Reads and drops the program's output until its end, which comes when
  // the program ends; false when the time is up first.
  bool WaitForEnd(Millis timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace testing_peers
