#pragma once
// Clocks and the way out of the benchmarks: wall time, this process's CPU
// time (every thread; servers run in processes of their own), and a failure
// that ends the program with its reason.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_clock {

inline double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User + system time of every thread of this process, in seconds.
inline double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A benchmark that cannot do its work measures nothing: it stops.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace bench_clock
