#pragma once
// Ratios between benchmarks of one run. A program registers its comparisons
// (ours against the peer, by benchmark name) and calls RunWithRatios instead
// of BENCHMARK_MAIN's body: the benchmarks run and report as usual, then one
// line per comparison is printed,
//
//   ratio <row>: <ours/peer>x (aim <= 1.5)
//
// from the median real time per iteration of the two benchmarks in this run
// (over their repetitions, with --benchmark_repetitions), which
// scripts/bench.sh gathers over several runs. A comparison whose benchmarks
// did not both run (filtered out, or skipped with an error) prints nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Passes every report on to the display reporter and keeps, by benchmark
// name, the real time per iteration of each repetition and the median that
// the library computes over repetitions (the only time it reports with
// --benchmark_report_aggregates_only).
class RecordingReporter : public benchmark::BenchmarkReporter {
 public:
  explicit RecordingReporter(benchmark::BenchmarkReporter* display) : m_display(display) {}

  bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Keyed by the name given to the benchmark, without the suffix of its
      // time measure ("/real_time").
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      if (run.run_type == Run::RT_Iteration)
        m_times[name].push_back(run.GetAdjustedRealTime());
      else if (run.aggregate_name == "median")
        m_medians[name] = run.GetAdjustedRealTime();
    }
    m_display->ReportRuns(runs);
  }
  void Finalize() override { m_display->Finalize(); }

  // The median time of a benchmark over its repetitions, or 0 when it did
  // not run.
  double Median(const std::string& name) const {
    const auto median = m_medians.find(name);
    if (median != m_medians.end()) return median->second;
    const auto found = m_times.find(name);
    if (found == m_times.end() || found->second.empty()) return 0.0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
  }

 private:
  benchmark::BenchmarkReporter* m_display;
  std::map<std::string, std::vector<double>> m_times;
  std::map<std::string, double> m_medians;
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
  // The library keeps the default display reporter (it honours the
  // --benchmark_format and colour flags) for the rest of the process.
  RecordingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  for (const Comparison& c : comparisons) {
    const double ours = reporter.Median(c.ours), peer = reporter.Median(c.peer);
    if (ours > 0 && peer > 0) PrintRatio(c.row, ours / peer, c.aim);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratios
