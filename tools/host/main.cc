// The stand-in host: plays the client application through its day (Day.h)
// against local peers, twice: with gateway encryption on (plain HTTP to the
// gateway through nginx as its reverse proxy, encrypted bodies) and off (TLS
// to the gateway). Each day runs in a process of its own, as the client's
// would: the host starts itself once per day and reports, after both, in one
// line whether every step succeeded.
//
//   Kavo [--keep]
//       Both days, in a new run folder under $TMPDIR (kept when a day fails
//       or with --keep, removed otherwise). Exit status 0 when every step
//       succeeded, 1 otherwise.
//   Kavo --day on|off --run-folder DIR [--login-password PASSWORD]
//       One day, with gateway encryption on or off, in DIR. With a login
//       password other than the user's, the login fails and so does the
//       day.
//
// It runs from the client bundle that the build stages
// (Kavo.app/Contents/MacOS/Kavo), where the update library lies beside it;
// the modules it loads are the ones it is linked with.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Day.h"
#include "PluvetHandler.h"
#include "UpdaterPlatform.h"

extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: Kavo [--keep]\n"
               "       Kavo --day on|off --run-folder DIR [--login-password PASSWORD]\n");
  return 2;
}

// The client's bundle and the update library in it: the bundle the host runs
// from, or, for a host started outside one, the bundle the build staged.
void FindBundle(DaySetup& setup) {
  const std::string folder = updater::ExecutableFolder();
  const std::string marker = "/Contents/MacOS/";
  const std::size_t at = folder.rfind(marker);
  if (at != std::string::npos && at + marker.size() == folder.size()) {
    setup.bundlePath = folder.substr(0, at);
    setup.pluvetPath = PluvetHandler::DefaultLibraryPath();
  } else {
    setup.bundlePath = KAVO_BUNDLE_PATH;
    setup.pluvetPath = setup.bundlePath + marker + kPluvetLibraryName;
  }
}

int RunOneDay(bool encryption, const std::string& folder, const std::string& loginPassword) {
  DaySetup setup;
  setup.gatewayEncryption = encryption;
  // With encryption on, the gateway is reached as it is deployed: through
  // nginx as its reverse proxy.
  setup.behindProxy = encryption;
  setup.runFolder = folder;
  setup.quorvanePath = QUORVANE_LIBRARY_PATH;
  setup.selvidorPath = SELVIDOR_LIBRARY_PATH;
  setup.gatewayProgram = TEST_GATEWAY_PROGRAM;
  setup.loginPassword = loginPassword;
  FindBundle(setup);
  const char* title = encryption ? "gateway encryption on: plain HTTP to the gateway through its reverse proxy, "
                                   "encrypted bodies"
                                 : "gateway encryption off: TLS to the gateway";
  std::printf("day (%s)\n", title);
  std::fflush(stdout);
  const int status = RunDay(setup);
  std::printf("day (gateway encryption %s): %s\n\n", encryption ? "on" : "off",
              status == 0 ? "every step succeeded" : "FAILED");
  std::fflush(stdout);
  return status;
}

// Runs this program again for one day; its exit status, -1 when it did not
// exit by itself.
int SpawnDay(bool encryption, const std::string& folder) {
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) {
    std::printf("host: cannot find its own program: %s\n", error.message().c_str());
    return -1;
  }
  std::vector<std::string> args = {self, "--day", encryption ? "on" : "off", "--run-folder", folder};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::fflush(stdout);
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::printf("host: cannot start %s: %s\n", self.c_str(), std::strerror(errno));
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::printf("host: the day ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return -1;
}

int RunBothDays(bool keep) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kavo-day-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::printf("host: cannot make a run folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string folder = pattern;
  std::printf("host: the client's day, twice, in the run folder %s\n\n", folder.c_str());
  const int on = SpawnDay(true, folder + "/encryption-on");
  const int off = SpawnDay(false, folder + "/encryption-off");
  const bool ok = on == 0 && off == 0;
  std::error_code ignored;
  if (ok && !keep) std::filesystem::remove_all(folder, ignored);
  std::printf("host: %s: day with gateway encryption on %s, off %s%s\n",
              ok ? "every step succeeded" : "some steps FAILED", on == 0 ? "ok" : "FAILED",
              off == 0 ? "ok" : "FAILED", ok && !keep ? "" : ("; run folder kept: " + folder).c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Output goes out line by line, also into a pipe, so that the two days'
  // lines and a transfer's progress come in order.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool keep = false;
  std::string day, folder, loginPassword;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (arg == "--day")
      day = argv[++i];
    else if (arg == "--run-folder")
      folder = argv[++i];
    else if (arg == "--login-password")
      loginPassword = argv[++i];
    else
      return Usage();
  }
  if (day.empty()) return folder.empty() && loginPassword.empty() ? RunBothDays(keep) : Usage();
  if ((day != "on" && day != "off") || folder.empty() || keep) return Usage();
  return RunOneDay(day == "on", folder, loginPassword);
}
