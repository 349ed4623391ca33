#pragma once
// Memory figures of this process from /proc: a field of /proc/self/status in
// KiB, and the reset of the peak (VmHWM) to the current size.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_memory {

// The value in KiB of a /proc/self/status field ("VmRSS", "VmHWM"); -1 when
// absent.
inline long StatusKb(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  }
  return -1;
}

// Sets the peak resident size (VmHWM) back to the current one.
inline void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace bench_memory
