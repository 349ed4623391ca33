/*
 * Decides which module files an update document may have read, and digests them. ModulePathParts
 * checks a path textually and splits it into the components below the application directory.
 * ModuleReader opens that directory once when it is built. Each Digest call then walks the
 * components with openat from that descriptor, checks the file on its own descriptor, and feeds it
 * to Md5Digest through the shared read buffer. One reader carries the byte count and the deadline
 * across all Digest calls of a check, so it is built once per check, with Digest called for each
 * module.
 */
#include "ModuleCheck.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Brantel/Logger.h>

#include "FileDescriptor.h"
#include "UpdateHelpers.h"

namespace module_check {

namespace {

// Bytes asked of each read call; m_piece is allocated once at this size and reused for every file.
constexpr std::size_t kReadPiece = 64 * 1024;

// Never a controlling terminal, never inherited by a child; a pipe or device
// swapped in between the look and the open does not hold the open.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A name of the walk as the log may show it: a hostile document chooses it.
std::string Printable(const std::string& name) {
  // Names longer than 64 bytes are cut and marked with "..."; each byte outside printable ASCII
  // (0x20 to 0x7e) becomes '?', so "a\nb" logs as "a?b".
  constexpr std::size_t kShown = 64;
  std::string shown;
  for (std::size_t i = 0; i < name.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  if (name.size() > kShown) shown += "...";
  return shown;
}

}  // namespace

// Example: appDir "Kavo.app/" trims to "Kavo.app", and path "Kavo.app//Contents/./x.dylib" gives
// {"Contents", "x.dylib"}; "Kavo.app" or "Kavo.app/" alone gives no component and is refused.
bool ModulePathParts(const std::string& appDir, const std::string& path, std::vector<std::string>& parts) {
  // Emptied first, so every false return leaves it empty; success swaps the components in at the
  // end.
  parts.clear();
  std::string base = appDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The trailing slashes are dropped, but a lone "/" is kept. An empty directory text refuses
  // every path, and a path shorter than the base compares unequal.
  if (base.empty() || path.compare(0, base.size(), base) != 0) return false;
  std::size_t at = base.size();
  // The next character must start a component: "/x/Kavo.app2" is no path
  // under "/x/Kavo.app". The root "/" ends in its own slash.
  if (base != "/") {
    if (at >= path.size() || path[at] != '/') return false;
  }
  std::vector<std::string> found;
  // Each round takes the text up to the next slash and moves past it; after the last component
  // `at` is past the end, so the loop stops.
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    // Doubled slashes and "." name no other place, so they are skipped rather than refused.
    if (part.empty() || part == ".") continue;
    // A zero byte would end the name the system sees early ("..\0" is "..").
    if (part == ".." || part.find('\0') != std::string::npos) return false;
    found.push_back(part);
  }
  if (found.empty()) return false;
  parts.swap(found);
  return true;
}

// The directory's own path may contain links (no O_NOFOLLOW here). A failed open is logged once
// here; after it, each Digest fails in OpenModule without a log of its own.
ModuleReader::ModuleReader(const std::string& appDir, std::chrono::steady_clock::time_point deadline)
    : m_appDir(appDir),
      m_appFd(::open(appDir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)),
      m_deadline(deadline),
      m_digested(0),
      m_piece(kReadPiece) {
  if (m_appFd < 0) {
    const int error = errno;
    BRANTEL_LOG(5, "module check: the application directory cannot be opened (errno %d)", error);
  }
}

ModuleReader::~ModuleReader() {
  if (m_appFd >= 0) ::close(m_appFd);
}

bool ModuleReader::Digest(const std::string& path, std::string& hex) {
  hex.clear();
  // The deadline is checked before anything is opened; DigestOpen checks it again before each
  // read.
  if (std::chrono::steady_clock::now() >= m_deadline) {
    BRANTEL_LOG(5, "module check: out of time");
    return false;
  }
  std::vector<std::string> parts;
  if (!ModulePathParts(m_appDir, path, parts)) {
    BRANTEL_LOG(5, "module check: %s is not a path inside the application", Printable(path).c_str());
    return false;
  }
  // The file is closed on every return from here on.
  updater::FileDescriptor file(OpenModule(parts));
  if (file.get() < 0) return false;
  struct stat status {};
  // The kind and size are taken on the opened descriptor, since the look by name in OpenModule may
  // be stale. A negative size is refused before the unsigned cast.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    BRANTEL_LOG(5, "module check: %s is no regular file", Printable(parts.back()).c_str());
    return false;
  }
  return DigestOpen(file.get(), static_cast<std::uint64_t>(status.st_size), hex);
}

int ModuleReader::OpenModule(const std::vector<std::string>& parts) {
  if (m_appFd < 0) return -1;
  // The folder now reached; the application directory's own descriptor is
  // kept for the next module.
  int folder = m_appFd;
  updater::FileDescriptor passed(-1);
  // Every component but the last is a folder; with one component the file is looked up directly in
  // the application directory.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // With O_NOFOLLOW, a link standing in for a folder fails the open instead of being followed.
    const int next = ::openat(folder, parts[i].c_str(), kOpenFlags | O_DIRECTORY);
    if (next < 0) {
      const int error = errno;
      BRANTEL_LOG(5, "module check: folder %s not passed (errno %d)", Printable(parts[i]).c_str(), error);
      return -1;
    }
    passed.reset(next);
    folder = next;
  }
  const std::string& name = parts.back();
  struct stat look {};
  // A pipe, device or link found by name is refused here without being opened.
  if (::fstatat(folder, name.c_str(), &look, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(look.st_mode)) {
    BRANTEL_LOG(5, "module check: %s is missing or no regular file", Printable(name).c_str());
    return -1;
  }
  // On failure -1 is returned; either way `passed` closes the last folder on return.
  const int fd = ::openat(folder, name.c_str(), kOpenFlags);
  if (fd < 0) {
    const int error = errno;
    BRANTEL_LOG(5, "module check: %s not opened (errno %d)", Printable(name).c_str(), error);
  }
  return fd;
}

bool ModuleReader::DigestOpen(int fd, std::uint64_t size, std::string& hex) {
  // allowed = min(file bound, what is left of the check's total); the inner min keeps the
  // subtraction from going below zero. After 200 MiB digested: min(128, 56) = 56 MiB, so a 60 MiB
  // file is refused.
  const std::uint64_t allowed =
      std::min(kMaxModuleFileBytes, kMaxModuleTotalBytes - std::min(m_digested, kMaxModuleTotalBytes));
  if (size > allowed) {
    BRANTEL_LOG(5, "module check: a file of %llu bytes passes the bound (%llu left)",
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(allowed));
    return false;
  }
  Md5Digest md5;
  std::uint64_t read = 0;
  for (;;) {
    if (std::chrono::steady_clock::now() >= m_deadline) {
      BRANTEL_LOG(5, "module check: out of time");
      return false;
    }
    const ssize_t got = ::read(fd, m_piece.data(), m_piece.size());
    if (got < 0) {
      const int error = errno;
      // An interrupted read counts no bytes and is retried.
      if (error == EINTR) continue;
      BRANTEL_LOG(5, "module check: read failed (errno %d)", error);
      return false;
    }
    if (got == 0) break;
    read += static_cast<std::uint64_t>(got);
    // The file grew while it was read.
    if (read > allowed) {
      BRANTEL_LOG(5, "module check: a file grew past the bound");
      return false;
    }
    if (!md5.Update(m_piece.data(), static_cast<std::size_t>(got))) return false;
  }
  // The bytes are counted once the file has been read to its end; a file refused earlier adds
  // nothing.
  m_digested += read;
  unsigned char digest[Md5Digest::kBytes];
  if (!md5.Final(digest)) return false;
  _Hex2Str(digest, hex);
  return true;
}

}  // namespace module_check
