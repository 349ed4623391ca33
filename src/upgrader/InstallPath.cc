#include "InstallPath.h"

#include <stdlib.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "UpdaterConfig.h"

namespace fs = std::filesystem;

namespace upgrader {

std::string ReadInstallRecord(const std::string& recordPath) {
  std::ifstream in(recordPath, std::ios::binary);
  if (!in) return std::string();
  std::string text;
  char c = 0;
  while (text.size() < 1023 && in.get(c)) {
    text += c;
    if (c == '\n') break;
  }
  return text;
}

std::string ValidInstallPath(const std::string& recorded) {
  std::string path = recorded;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  if (!path.empty() && path.back() == '\r') path.pop_back();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/') return std::string();
  if (path.find('\0') != std::string::npos || path.find('\n') != std::string::npos) return std::string();
  const fs::path candidate(path);
  for (const fs::path& part : candidate.relative_path()) {
    if (part == "." || part == ".." || part.empty()) return std::string();
  }
  if (::strcasecmp(candidate.filename().c_str(), kClientBundleName) != 0) return std::string();
  std::error_code error;
  const fs::file_status status = fs::symlink_status(candidate, error);
  if (error || !fs::is_directory(status)) return std::string();
  // No component may be a symbolic link, the last one or any on the way: the
  // path must be the folder's own, the one the privileged steps then act on.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved || path != resolved.get()) return std::string();
  return path;
}

std::string DefaultInstallPath() { return updater::CurrentConfig().installRoot + "/" + kClientBundleName; }

std::string InstallPathFromRecord(const std::string& folder) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  const std::string valid = ValidInstallPath(ReadInstallRecord(base + kInstallRecordName));
  return valid.empty() ? DefaultInstallPath() : valid;
}

std::string RecordedInstallPath() {
  const std::string sandbox = updater::FindSandboxDataFolder();
  return sandbox.empty() ? DefaultInstallPath() : InstallPathFromRecord(sandbox);
}

}  // namespace upgrader
