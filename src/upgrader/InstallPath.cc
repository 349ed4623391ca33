#include "InstallPath.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "FileDescriptor.h"
#include "UpdaterConfig.h"

namespace fs = std::filesystem;

namespace upgrader {

namespace {

// Opens a component only to examine it: a symbolic link is opened as the
// link, never followed; no read permission is needed where the platform
// allows it.
#ifdef O_PATH
constexpr int kExamineFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kExamineFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
#endif

// Whether no user but `actingUser` and the superuser can rename, remove or
// replace the entry `entry` in the folder `folder`.
bool FolderHoldsEntryFor(const struct stat& folder, const struct stat& entry, uid_t actingUser) {
  auto trusted = [actingUser](uid_t owner) { return owner == actingUser || owner == 0; };
  // The owner can always give itself the right to write.
  if (!trusted(folder.st_uid)) return false;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  // Others may write, but in a sticky folder only the entry's owner, the
  // folder's owner and the superuser may rename or remove an entry.
  return (folder.st_mode & S_ISVTX) != 0 && trusted(entry.st_uid);
}

}  // namespace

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

bool AncestorsHeldBy(const std::string& path, uid_t actingUser) {
  if (path.empty() || path.front() != '/') return false;
  // Walked from the root one component at a time, each examined through the
  // descriptor of the folder above it, so that what is judged is what the
  // path leads to, link by link.
  updater::FileDescriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat folderInfo {};
  if (folder.get() < 0 || ::fstat(folder.get(), &folderInfo) != 0) return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    updater::FileDescriptor entry(::openat(folder.get(), name.c_str(), kExamineFlags));
    struct stat entryInfo {};
    if (entry.get() < 0 || ::fstat(entry.get(), &entryInfo) != 0) return false;
    if (S_ISLNK(entryInfo.st_mode)) return false;
    if (!FolderHoldsEntryFor(folderInfo, entryInfo, actingUser)) return false;
    if (start >= path.size()) return true;
    if (!S_ISDIR(entryInfo.st_mode)) return false;
    folder = std::move(entry);
    folderInfo = entryInfo;
  }
  return true;
}

std::string ValidInstallPath(const std::string& recorded, uid_t actingUser) {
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
  // And it must stay so until the steps have run: only the acting user may
  // change the folders on the way.
  if (!AncestorsHeldBy(path, actingUser)) return std::string();
  return path;
}

std::string ValidInstallPath(const std::string& recorded) { return ValidInstallPath(recorded, ::geteuid()); }

std::string DefaultInstallPath() { return updater::CurrentConfig().installRoot + "/" + kClientBundleName; }

std::string InstallPathOrDefault(const std::string& recorded, uid_t actingUser) {
  const std::string valid = ValidInstallPath(recorded, actingUser);
  return valid.empty() ? DefaultInstallPath() : valid;
}

std::string InstallPathFromRecord(const std::string& folder, uid_t actingUser) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  return InstallPathOrDefault(ReadInstallRecord(base + kInstallRecordName), actingUser);
}

std::string InstallPathFromRecord(const std::string& folder) { return InstallPathFromRecord(folder, ::geteuid()); }

std::string RecordedInstallPath() {
  const std::string sandbox = updater::FindSandboxDataFolder();
  return sandbox.empty() ? DefaultInstallPath() : InstallPathFromRecord(sandbox);
}

}  // namespace upgrader
