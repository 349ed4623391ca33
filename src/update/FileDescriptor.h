#pragma once
// The owner of one open file descriptor, closed when the owner goes or takes
// another; -1 owns nothing. The update library's module check and the
// upgrader's install-path walk both open folders and files by descriptor.
#include <unistd.h>

namespace updater {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() { reset(-1); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset(other.m_fd);
      other.m_fd = -1;
    }
    return *this;
  }

  int get() const { return m_fd; }
  // Closes the descriptor owned so far and owns `fd`.
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

}  // namespace updater
