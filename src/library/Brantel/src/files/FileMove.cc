// Moving a file over an existing one without ever losing either: within a
// file system by rename(2), across file systems by a copy into a temporary
// file beside the destination that is then renamed over it.
#include <Brantel/FileUtility.h>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

namespace Brantel {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyContent(int in, int out) {
  char buffer[kCopyChunk];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
  }
}

// Copies the regular file from into a temporary file in to's folder, makes
// it durable, renames it over to, and only then removes from.
bool CopyAcrossFileSystems(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    BRANTEL_LOG(5, "open failed : %s (%s)", from.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    BRANTEL_LOG(5, "not a regular file : %s", from.c_str());
    ::close(in);
    return false;
  }

  std::string temp = ParentFolder(to) + "/." + LastComponent(to) + ".moving-XXXXXX";
  const int out = ::mkstemp(&temp[0]);
  if (out < 0) {
    BRANTEL_LOG(5, "mkstemp failed : %s (%s)", temp.c_str(), std::strerror(errno));
    ::close(in);
    return false;
  }
  bool ok = CopyContent(in, out);
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok || ::rename(temp.c_str(), to.c_str()) != 0) {
    BRANTEL_LOG(5, "copy failed : %s -> %s (%s)", from.c_str(), to.c_str(), std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    // The content is safe at to; the source stays as well, so the move is
    // reported as not done.
    BRANTEL_LOG(5, "unlink failed : %s (%s)", from.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool IsEmptyFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    BRANTEL_LOG(5, "source missing : %s", from.c_str());
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    const int error = errno;
    if (error == EXDEV) return CopyAcrossFileSystems(from, to);
    // An empty folder in the way is removed, as the file manager does; the
    // source is untouched whatever happens.
    if (attempt == 0 && (error == EISDIR || error == ENOTEMPTY || error == EEXIST) &&
        IsEmptyFolder(to) && ::rmdir(to.c_str()) == 0) {
      continue;
    }
    BRANTEL_LOG(5, "rename failed : %s -> %s (%s)", from.c_str(), to.c_str(), std::strerror(error));
    return false;
  }
  return false;
}

}  // namespace

bool move_file_shell(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return false;
  return MoveReplacing(from, to);
}

bool move_file_shell(const wchar_t* from, const wchar_t* to) {
  if (from == nullptr || to == nullptr) return false;
  return move_file_shell(wcs_to_utf8(from).c_str(), wcs_to_utf8(to).c_str());
}

}  // namespace Brantel
