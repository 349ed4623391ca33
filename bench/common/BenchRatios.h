#pragma once
// Ratios between benchmarks of one run. A program registers its comparisons
// (ours against the peer, by benchmark name) and calls RunWithRatios instead
// of BENCHMARK_MAIN's body: the benchmarks run and report as usual, then one
// line per comparison is printed,
//
//   ratio <row>: <ours/peer>x (aim <= 1.5)
//
// from the real time per iteration of the two benchmarks in this run, which
// scripts/bench.sh gathers over several runs. A comparison whose benchmarks
// did not both run (filtered out, or skipped with an error) prints nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_ratios {

struct Comparison {
  std::string row;   // the printed name of the row
  std::string ours;  // benchmark name of our side
  std::string peer;  // benchmark name of the peer
  std::string aim;   // e.g. "<= 1.5"; empty for none
};

// The console reporter that also keeps each benchmark's real time per
// iteration (in nanoseconds) by name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // Keyed by the name given to the benchmark, without the suffix of its
      // time measure ("/real_time").
      times_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
          run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the benchmark did not run.
  double TimeOf(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

inline void PrintRatio(const std::string& row, double ratio, const std::string& aim) {
  if (aim.empty())
    std::printf("ratio %s: %.3fx\n", row.c_str(), ratio);
  else
    std::printf("ratio %s: %.3fx (aim %s)\n", row.c_str(), ratio, aim.c_str());
}

inline int RunWithRatios(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  for (const Comparison& c : comparisons) {
    const double ours = reporter.TimeOf(c.ours), peer = reporter.TimeOf(c.peer);
    if (ours > 0 && peer > 0) PrintRatio(c.row, ours / peer, c.aim);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratios
