// Running a program and waiting for its exit status, with an argument vector
// and never through a shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "UpdaterPlatform.h"
#include "UpgraderPlatform.h"

namespace upgrader {

int RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  const pid_t pid = updater::SpawnProgram(program, arguments);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      updater::SystemLog().Write("cannot wait for " + program + ": " + std::strerror(errno));
      return -1;
    }
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace upgrader
