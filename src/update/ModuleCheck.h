#pragma once
// What the module check may read, and how much of it.
//
// The update document lists installed files to check by their MD5 digests,
// and the document comes over plain http: whoever answers for the update
// host chooses the paths. A module is therefore read only when its path
// (the marker replaced, its file name appended) names a regular file inside
// the application directory, reached through no symbolic link and no "..",
// and only within the bounds below. Anything else stops the check as a
// mismatch, which the query only reports.
//
// The rule, in two steps:
//   1. Textual (ModulePathParts): the path must start with the application
//      directory's own text (its trailing "/" aside) followed by "/"; the
//      rest, split on "/", gives the folders to pass and the file, empty and
//      "." components skipped, a ".." or a zero byte refusing the path. So an
//      absolute path counts only under an absolute application directory, and
//      a relative one (the default "Kavo.app") only under that relative
//      directory; nothing is resolved, no link followed, to decide.
//   2. On the file system (ModuleReader): the application directory is
//      opened once (links in its own path are the caller's and are
//      followed); from it each folder is opened with openat as a directory
//      without following a link, and the file likewise without following a
//      link and without blocking. Its kind and size are decided on the opened
//      descriptor (fstat), so nothing swapped in after a look by name is read;
//      a look by name (fstatat, not following links) comes first all the same,
//      so that a pipe or device lying there is not even opened.
//
// Threading: none of its own; the module check runs on the querying thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace module_check {

// The most modules a document may list; a longer list is a mismatch before
// anything is read.
inline constexpr std::size_t kMaxModules = 1024;
// The most bytes one module file may hold.
inline constexpr std::uint64_t kMaxModuleFileBytes = std::uint64_t{128} << 20;
// The most bytes digested by one check, all modules together.
inline constexpr std::uint64_t kMaxModuleTotalBytes = std::uint64_t{256} << 20;
// The query answers within this time of its start, the document's fetch
// included; the module check stops at that deadline.
inline constexpr std::chrono::seconds kQueryAnswerTime{10};

// Step 1 of the rule: true, with the components below the application
// directory (at least one; the last names the file) in `parts`, when `path`
// lies textually under `appDir`; false, with `parts` emptied, otherwise.
bool ModulePathParts(const std::string& appDir, const std::string& path, std::vector<std::string>& parts);

// Step 2 and the bounds, for one check: reads module files under one
// application directory, counting the bytes digested, until a deadline.
// Owns a descriptor of the application directory; not copyable.
class ModuleReader {
 public:
  ModuleReader(const std::string& appDir, std::chrono::steady_clock::time_point deadline);
  ~ModuleReader();
  ModuleReader(const ModuleReader&) = delete;
  ModuleReader& operator=(const ModuleReader&) = delete;

  // The MD5 of the module file at `path` as 32 lower-case hexadecimal
  // digits. False when the path breaks the rule, the file cannot be read, or
  // the file, the check's bytes or its time would pass a bound; the reason is
  // logged.
  bool Digest(const std::string& path, std::string& hex);

 private:
  // The file's descriptor, opened by the rule, or -1.
  int OpenModule(const std::vector<std::string>& parts);
  bool DigestOpen(int fd, std::uint64_t size, std::string& hex);

  std::string m_appDir;
  int m_appFd;
  std::chrono::steady_clock::time_point m_deadline;
  std::uint64_t m_digested;
  std::vector<unsigned char> m_piece;
};

}  // namespace module_check
