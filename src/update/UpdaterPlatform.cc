/*
 * Supplies this platform's bundle reader, executable lookup, detached launcher and log, each kept
 * as a static default that the accessors return unless a test has installed a replacement pointer.
 * The bundle helpers and LaunchApplication reach the platform only through these accessors, so a
 * replacement changes how executables are found and started. Programs start through posix_spawn
 * with a reset signal state. Information lists are parsed only after the XML guard has measured
 * them.
 */
#include "UpdaterPlatform.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

#include <rapidxml/rapidxml.hpp>

#include <Brantel/Logger.h>

#include "XmlGuard.h"

// The process environment, passed unchanged to every spawned child.
extern char** environ;

namespace updater {

namespace {

// Trailing slashes are dropped but a lone "/" is kept; "/Applications/Kavo.app/" becomes
// "/Applications/Kavo.app", so appending "/Contents/..." gives no doubled separator.
std::string TrimmedBundlePath(const std::string& bundlePath) {
  std::string path = bundlePath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class PlistBundleReader : public IBundleReader {
 public:
  bool ReadInfoValue(const std::string& bundlePath, const std::string& key, std::string& value) override {
    value.clear();
    std::ifstream in(TrimmedBundlePath(bundlePath) + "/Contents/Info.plist", std::ios::binary);
    if (!in) return false;
    // One byte past the limit tells a list that is too long.
    std::string text(kMaxInfoPlistBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read. A file of exactly kMaxInfoPlistBytes passes,
    // and one byte more is refused.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxInfoPlistBytes) return false;
    return ReadPropertyListString(text, key, value);
  }
};

class ProcRunningProgram : public IRunningProgram {
 public:
  std::string ExecutablePath() override {
    // readlink does not zero-terminate. A result that fills all 4096 bytes may have been cut
    // short, so it is treated as unknown.
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::string();
    path.resize(static_cast<std::size_t>(length));
    return path;
  }
};

class SpawnLauncher : public IProgramLauncher {
 public:
  bool Launch(const std::string& program, const std::vector<std::string>& arguments) override {
    SpawnOptions options;
    options.newSession = true;
    const pid_t pid = SpawnProgram(program, arguments, options);
    if (pid < 0) return false;
    // The caller does not wait for the program; this thread collects its exit
    // status when it ends, so that no finished child is left behind.
    std::thread([pid] {
      int status = 0;
      // The wait is retried while a signal interrupts it; any other error ends the thread.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return true;
  }
};

class LoggerSystemLog : public ISystemLog {
 public:
  // The message goes through "%s", so any '%' in it is printed rather than read as a format
  // directive.
  void Write(const std::string& message) override { BRANTEL_LOG(5, "%s", message.c_str()); }
};

// Defaults with static lifetime, so references handed out by the accessors stay valid for the
// whole process.
PlistBundleReader g_plistReader;
ProcRunningProgram g_procProgram;
SpawnLauncher g_spawnLauncher;
LoggerSystemLog g_loggerLog;

// Replacements installed by tests; null selects the default. They are not owned here, so the
// caller must keep each one alive while it is installed.
IBundleReader* g_reader = nullptr;
IRunningProgram* g_program = nullptr;
IProgramLauncher* g_launcher = nullptr;
ISystemLog* g_log = nullptr;

using XmlNode = rapidxml::xml_node<char>;

// Null and non-element nodes give false, so callers can pass the result of a lookup that found
// nothing.
bool NameIs(const XmlNode* node, const char* name) {
  return node != nullptr && node->type() == rapidxml::node_element &&
         std::string(node->name(), node->name_size()) == name;
}

const XmlNode* NextElement(const XmlNode* node) {
  for (node = node->next_sibling(); node != nullptr; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return node;
  }
  return nullptr;
}

const XmlNode* FirstElement(const XmlNode* parent) {
  for (const XmlNode* node = parent->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return node;
  }
  return nullptr;
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options) {
  // The strings must outlive argv, which points into their buffers, because posix_spawn takes
  // non-const char pointers. The program path itself becomes the child's argv[0].
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // POSIX_SPAWN_SETSIGDEF with a full set resets every signal the child would otherwise inherit as
  // ignored.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.outputPath.empty()) {
    // The file is opened as descriptor 1 in the child and then duplicated onto 2, so both streams
    // share one file offset.
    posix_spawn_file_actions_addopen(&actions, 1, options.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  // posix_spawn does not search PATH. It returns the error number instead of setting errno, hence
  // strerror(error).
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  // Both objects are destroyed whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    BRANTEL_LOG(5, "cannot start %s: %s", program.c_str(), std::strerror(error));
    return -1;
  }
  return pid;
}

// The pointer is read on each call, so a replacement takes effect from the next call.
IBundleReader& BundleReader() { return g_reader != nullptr ? *g_reader : g_plistReader; }
IRunningProgram& RunningProgram() { return g_program != nullptr ? *g_program : g_procProgram; }
IProgramLauncher& ProgramLauncher() { return g_launcher != nullptr ? *g_launcher : g_spawnLauncher; }
ISystemLog& SystemLog() { return g_log != nullptr ? *g_log : g_loggerLog; }

void SetBundleReader(IBundleReader* reader) { g_reader = reader; }
void SetRunningProgram(IRunningProgram* program) { g_program = program; }
void SetProgramLauncher(IProgramLauncher* launcher) { g_launcher = launcher; }
void SetSystemLog(ISystemLog* log) { g_log = log; }

// The trailing slash is kept: "/opt/k/bin/kavo" gives "/opt/k/bin/", and an empty path or one
// without a slash gives "".
std::string ExecutableFolder() {
  const std::string path = RunningProgram().ExecutablePath();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ApplicationExecutable(const std::string& bundlePath) {
  const std::string bundle = TrimmedBundlePath(bundlePath);
  std::string name;
  // A listed name that could reach outside Contents/MacOS is rejected. In the fallback, bundle
  // "/Applications/Kavo.app" gives "Kavo"; a bundle named just ".app" keeps that name, because the
  // suffix is stripped only from a longer name.
  if (!BundleReader().ReadInfoValue(bundle, kBundleExecutableKey, name) || name.empty() ||
      name.find('/') != std::string::npos || name == "." || name == "..") {
    const std::size_t slash = bundle.rfind('/');
    name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    const std::string suffix = ".app";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
    }
  }
  return bundle + "/Contents/MacOS/" + name;
}

bool LaunchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
  return ProgramLauncher().Launch(ApplicationExecutable(bundlePath), arguments);
}

bool ReadPropertyListString(const std::string& text, const std::string& key, std::string& value) {
  value.clear();
  // The same guard as every XML the updater reads: an information list comes
  // with a bundle the upgrader downloaded.
  std::vector<char> buffer;
  rapidxml::xml_document<char> document;
  try {
    if (ParseGuardedXml(text, buffer, document) != XmlVerdict::kReadable) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Any non-element nodes before the root are skipped.
  const XmlNode* root = FirstElement(&document);
  if (!NameIs(root, "plist")) return false;
  const XmlNode* dict = FirstElement(root);
  if (!NameIs(dict, "dict")) return false;
  for (const XmlNode* node = FirstElement(dict); node != nullptr; node = NextElement(node)) {
    if (!NameIs(node, "key")) continue;
    const XmlNode* entry = NextElement(node);
    // Keys are compared whole. The first matching key decides: if its next element is not "string"
    // (say "<true/>" or nothing), the result is false and later duplicates are not looked at.
    if (std::string(node->value(), node->value_size()) == key) {
      if (!NameIs(entry, "string")) return false;
      value.assign(entry->value(), entry->value_size());
      return true;
    }
    // A final key with no value element ends the search.
    if (entry == nullptr) break;
    node = entry;  // the loop steps past the value to the next key
  }
  return false;
}

}  // namespace updater
