// Memory of a large JSON array read into a dataset: the peak resident memory
// that CDataSet::FromJson adds while it reads a 20 MB array of integers,
// divided by the number of elements, against JsonCpp's own reader parsing the
// same text into a Json::Value (the peer; the dataset reader uses it).
//
// Each measurement runs in a child process of its own, forked once the text
// is made: the child touches the text, resets its peak (clear_refs), reads its
// resident size, parses while holding the result, and reports the peak
// resident size minus the starting one. Two arrays: integers 0 to 9 (two
// bytes of text each, the case that was reported) and integers of up to six
// digits (values no table of small numbers covers).

#include <Brantel/DataSet.h>

#include <BenchMemory.h>
#include <json/reader.h>
#include <json/value.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr size_t kTextBytes = 20 * 1000 * 1000;

// kB from a "Name:   123 kB" row of /proc/self/status.

struct Text {
  std::string json;
  size_t elements = 0;
};

// "[a,b,c,...]" of about kTextBytes, each value `modulus`-bounded.
Text MakeArray(unsigned modulus) {
  Text text;
  text.json.reserve(kTextBytes + 16);
  text.json += '[';
  unsigned state = 12345;
  while (text.json.size() < kTextBytes) {
    if (text.elements != 0) text.json += ',';
    state = state * 1103515245u + 12345u;
    text.json += std::to_string((state >> 8) % modulus);
    ++text.elements;
  }
  text.json += ']';
  return text;
}

enum class Side { kDataSet, kJsonCpp };

// Bytes of peak resident memory added per element, measured in a child.
double Measure(const Text& text, Side side) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipes[0]);
    volatile size_t sink = std::strlen(text.json.c_str());  // touch the text
    (void)sink;
    bench_memory::ResetPeak();
    const long before = bench_memory::StatusKb("VmRSS");
    size_t count = 0;
    if (side == Side::kDataSet) {
      Brantel::CDataSet ds;
      ds.FromJson(text.json.c_str());
      count = ds.size();
      const long peak = bench_memory::StatusKb("VmHWM");
      double perElement = count ? (peak - before) * 1024.0 / count : -1;
      if (write(pipes[1], &perElement, sizeof perElement) < 0) _exit(1);
    } else {
      Json::Value root;
      Json::Reader reader;
      reader.parse(text.json.data(), text.json.data() + text.json.size(), root, false);
      count = root.size();
      const long peak = bench_memory::StatusKb("VmHWM");
      double perElement = count ? (peak - before) * 1024.0 / count : -1;
      if (write(pipes[1], &perElement, sizeof perElement) < 0) _exit(1);
    }
    _exit(count == text.elements ? 0 : 2);
  }
  close(pipes[1]);
  double perElement = -1;
  if (read(pipes[0], &perElement, sizeof perElement) != sizeof perElement) perElement = -1;
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return perElement;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* name, const Text& text, int runs, bool ratioLine) {
  std::vector<double> ours;
  std::vector<double> peer;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(Measure(text, Side::kDataSet));
    peer.push_back(Measure(text, Side::kJsonCpp));
  }
  const double o = Median(ours);
  const double p = Median(peer);
  std::printf("%s: %zu elements, %zu bytes of text\n", name, text.elements, text.json.size());
  std::printf("  CDataSet::FromJson: %.1f bytes per element (median of %d, range %.1f to %.1f)\n", o, runs,
              *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
  std::printf("  JsonCpp Reader:     %.1f bytes per element (median of %d, range %.1f to %.1f)\n", p, runs,
              *std::min_element(peer.begin(), peer.end()), *std::max_element(peer.begin(), peer.end()));
  if (ratioLine) {
    // The aim: no more memory than JsonCpp's own tree of the same text.
    std::printf("ratio JSON array of small integers, bytes per element (FromJson/JsonCpp): %.2fx (aim <= 1.0)\n",
                o / p);
  } else {
    std::printf("  ours/peer: %.2fx\n", o / p);
  }
}

}  // namespace

// Optional argument: the number of runs of each side (default 5), whose
// median is reported.
int main(int argc, char** argv) {
  int runs = 5;
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
  const Text wide = MakeArray(1000000);
  Report("array of integers 0-999999", wide, runs, false);
  const Text small = MakeArray(10);
  Report("array of integers 0-9", small, runs, true);
  return 0;
}
