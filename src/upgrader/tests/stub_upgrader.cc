// A stand-in upgrader for the hand-over tests: appends one line to the file
// named by KAVO_TEST_UPGRADER_RECORD, made of its own path and its arguments
// separated by tabs, and ends. The line goes out in one write, so a reader
// that sees its newline sees all of it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("KAVO_TEST_UPGRADER_RECORD");
  if (record == nullptr || *record == '\0') return 2;
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += '\t';
    line += argv[i];
  }
  line += '\n';
  const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 3;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written ? 0 : 4;
}
