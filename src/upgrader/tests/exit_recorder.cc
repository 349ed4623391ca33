// Runs a program and records how it ended: "exit <status>" (or "signal
// <number>") in the file named by the first argument, once the program has
// ended. The terminal test runs the upgrader through it, so that it learns the
// upgrader's exit status from a file rather than from the terminal.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<char*> arguments(argv + 2, argv + argc);
  arguments.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[2], nullptr, nullptr, arguments.data(), environ) != 0) return 3;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 4;
  }
  const std::string line = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status));
  const std::string record = argv[1];
  {
    std::ofstream out(record + ".part", std::ios::trunc);
    out << line << '\n';
  }
  // Renamed into place: a reader sees the whole line or nothing.
  return std::rename((record + ".part").c_str(), record.c_str()) == 0 ? 0 : 5;
}
