#pragma once
// What the updater needs of the desktop it runs on, each behind a small
// interface with this platform's implementation, so that tests can put a
// scripted one in its place:
//   - IBundleReader: values of an application bundle's information list
//     ("<bundle>/Contents/Info.plist", an XML property list);
//   - IRunningProgram: where the running program's executable lies;
//   - IProgramLauncher: starting a program detached from the caller, with an
//     argument vector (never through a shell);
//   - ISystemLog: the system log, which here is the common library's logger.
//
// Each accessor returns the implementation in effect: the platform's own, or
// the one a test set. A setter given null puts the platform's own back. The
// setters are for tests and start-up code: they are not synchronised with
// callers on other threads.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace updater {

// The longest information list read ("<bundle>/Contents/Info.plist"): a real
// one is a few kilobytes, and a bundle may come from the update server.
inline constexpr std::size_t kMaxInfoPlistBytes = 1024 * 1024;

// Keys of a bundle's information list.
inline constexpr char kBundleShortVersionKey[] = "CFBundleShortVersionString";
inline constexpr char kBundleExecutableKey[] = "CFBundleExecutable";

class IBundleReader {
 public:
  virtual ~IBundleReader() = default;
  // The text value of `key` in the information list of the bundle at
  // `bundlePath` (with or without a trailing "/"). False, with `value`
  // emptied, when the list cannot be read, is longer than
  // kMaxInfoPlistBytes, or has no text value of that key.
  virtual bool ReadInfoValue(const std::string& bundlePath, const std::string& key, std::string& value) = 0;
};

class IRunningProgram {
 public:
  virtual ~IRunningProgram() = default;
  // The absolute path of the running program's executable; empty when
  // unknown.
  virtual std::string ExecutablePath() = 0;
};

class IProgramLauncher {
 public:
  virtual ~IProgramLauncher() = default;
  // Starts `program` (an absolute path) with `arguments` after the program's
  // own name, in a session of its own, with the caller's environment, and
  // does not wait for it. True when the program started.
  virtual bool Launch(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

class ISystemLog {
 public:
  virtual ~ISystemLog() = default;
  virtual void Write(const std::string& message) = 0;
};

IBundleReader& BundleReader();
IRunningProgram& RunningProgram();
IProgramLauncher& ProgramLauncher();
ISystemLog& SystemLog();

void SetBundleReader(IBundleReader* reader);
void SetRunningProgram(IRunningProgram* program);
void SetProgramLauncher(IProgramLauncher* launcher);
void SetSystemLog(ISystemLog* log);

// How SpawnProgram starts a program.
struct SpawnOptions {
  // A session of its own, so that the program outlives the caller's.
  bool newSession = false;
  // When not empty: the file (made or emptied) that receives the program's
  // standard output and error.
  std::string outputPath;
};

// Starts `program` (an absolute path) with `arguments` after its own name,
// with the caller's environment, the default signal mask and dispositions
// (whatever the calling thread blocks or ignores), never through a shell.
// The child's process id, or -1 (logged) when it did not start. The caller
// collects its exit status.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options = SpawnOptions());

// The folder of the running program's executable, ending in "/"; empty when
// unknown.
std::string ExecutableFolder();

// The executable of the application bundle at `bundlePath`:
// "<bundle>/Contents/MacOS/" followed by the information list's
// "CFBundleExecutable", or, without one (or with one that names no file of
// that folder: empty, ".", "..", or holding a "/"), by the bundle's name
// less its ".app".
std::string ApplicationExecutable(const std::string& bundlePath);

// Starts the application bundle at `bundlePath` with `arguments` through the
// launcher in effect; false when it did not start.
bool LaunchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments);

// Reads the text value of `key` from an XML property list held in `text`:
// the "plist" root's "dict", whose "key" elements are each followed by their
// value; only a "string" value counts. Markup beyond the updater's XML guard
// (XmlGuard.h) counts as no list. Exposed for the tests and the fuzzer.
bool ReadPropertyListString(const std::string& text, const std::string& key, std::string& value);

}  // namespace updater
