// The user's Library, Caches and home folders from the XDG base-directory
// variables, with overrides.
#include <Brantel/FolderProvider.h>

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace Brantel {

namespace {

// One slot per folder kind in the override table. The value of a USER_FOLDER cast to int is the
// slot index, so both public functions reject indexes outside 0 to kFolderKinds - 1.
constexpr int kFolderKinds = 3;

// Override paths set by SetUserFolderOverride. An empty slot means no override, and lock guards
// every read and write of paths.
struct FolderOverrides {
  std::mutex lock;
  std::string paths[kFolderKinds];
};

FolderOverrides& Overrides() {
  // A function-local static is built once, even when the first calls come from several threads at
  // the same time.
  static FolderOverrides* overrides = new FolderOverrides;  // never destroyed: usable at exit
  return *overrides;
}

// Strips every trailing slash but keeps a lone root: "/home/u//" becomes "/home/u", and "///"
// becomes "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Only absolute values count: a relative XDG variable is invalid and ignored.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return WithoutTrailingSlash(value);
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  // sysconf gives -1 when the system states no limit, so 16384 bytes is used as the buffer size
  // then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  struct passwd entry;
  struct passwd* result = nullptr;
  // A zero return with a null result means the user has no entry. Only an absolute home directory
  // is accepted, otherwise the result is empty.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return WithoutTrailingSlash(result->pw_dir);
  }
  return std::string();
}

std::string UnderHome(const char* relative) {
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  // A home of "/" is dropped so "/.cache" is not written as "//.cache". A home of "/home/u" gives
  // "/home/u/.local/share".
  return (home == "/" ? std::string() : home) + relative;
}

}  // namespace

// The override comes first, then the absolute XDG variable, then the folder under home. The result
// is empty when none of them yields a path.
std::string GetUserFolder(USER_FOLDER kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kFolderKinds) return std::string();
  {
    FolderOverrides& overrides = Overrides();
    std::lock_guard<std::mutex> guard(overrides.lock);
    // The override is copied out under the lock, and the lock is released before the environment
    // and password lookups run.
    if (!overrides.paths[index].empty()) return overrides.paths[index];
  }
  switch (kind) {
    case USER_FOLDER_LIBRARY: {
      const std::string data = AbsoluteEnv("XDG_DATA_HOME");
      return data.empty() ? UnderHome("/.local/share") : data;
    }
    case USER_FOLDER_CACHES: {
      const std::string cache = AbsoluteEnv("XDG_CACHE_HOME");
      return cache.empty() ? UnderHome("/.cache") : cache;
    }
    case USER_FOLDER_HOME:
      return HomeFolder();
  }
  return std::string();
}

void SetUserFolderOverride(USER_FOLDER kind, const char* path) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= kFolderKinds) return;
  FolderOverrides& overrides = Overrides();
  std::lock_guard<std::mutex> guard(overrides.lock);
  // A null path clears the override, and so does an empty one because an empty slot counts as
  // unset. The path is stored without its trailing slashes and without checking that it is
  // absolute.
  overrides.paths[index] = (path == nullptr) ? std::string() : WithoutTrailingSlash(path);
}

}  // namespace Brantel
