// On-demand benchmark: a 256 MiB object downloaded through our download
// pipeline against libcurl, both from the same local nginx (a static file
// served with sendfile, no compression), over HTTP and over HTTPS.
//
// Our side is the whole pipeline as the host sees it: a CFileDownloader
// (made before the clock starts, so a new connection for every download, as
// on libcurl's side) takes a FileDownloadItem of the default pool, its queue
// worker writes the partial file, the finished file moves into the file
// cache, and the result reaches a callback through the host core's main
// loop. The clock runs from downloadAsync until that callback has run.
// libcurl's side: curl_easy_perform into a file opened with fopen and written
// with fwrite, the clock running from fopen to fclose. Both write under the
// same temporary folder; before every download the cache folder (the pipeline
// would answer from it), the partial file and libcurl's output file are
// removed. Both trust the same certificates (see MakeCurlBundle). Both write
// in pieces of 256 KiB: libcurl receives into a 256 KiB buffer
// (CURLOPT_BUFFERSIZE) and its output file is buffered by 256 KiB (setvbuf),
// as the download worker gathers 256 KiB before each write; at its defaults
// (16 KiB pieces, stdio's small buffer) libcurl would make many more system
// calls and look slower than it is. The lines before
// the ratios give each side's median rate and the CPU time of this process
// per download (nginx runs in processes of its own).
//
// Once per run, before the timed downloads, each side downloads the object
// over each scheme and the file it delivers is checked against the object
// (size and SHA-256). Every timed download checks the size of its file.
//
// The timed downloads are Google Benchmark runs of one download each,
// repeated (default --benchmark_repetitions=5) with the repetitions of the
// four benchmarks shuffled (default --benchmark_enable_random_interleaving),
// so that a busy machine weighs on both sides alike. The ratio lines compare
// rates, ours / libcurl, from the median times:
//   ratio download http rate: <x>x (aim >= 0.9)
//   ratio download https rate: <x>x (aim >= 0.9)
//
// Memory: the peak resident memory that our pipeline adds while it downloads
// the 256 MiB object over HTTPS, against the same for a 16 MiB object. Each
// measurement runs in a child process forked before this process has run any
// download or made any thread of its own, so that neither libcurl nor the
// allocator's history of other downloads is in it: the child sets up the host
// core, the module and a downloader, resets its peak (clear_refs), reads its
// resident size, makes a downloader, downloads, and reports its peak minus
// that starting size (so the figure holds the downloader's own set-up, the
// same for both sizes). The same is measured for libcurl, for reference only.
// The row is the growth of the large download over the growth of the small
// one (flat: 1):
//   ratio download memory: <x>x (aim <= 1.1; ...)
//
//   download_bench [--memory_runs=N] [Google Benchmark flags]
#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/FileTransTypes.h>

#include <BenchMemory.h>
#include <BenchClock.h>
#include <BenchNginx.h>
#include <BenchRatios.h>
#include <transfer/FileDownloader.h>
#include <HostCore.h>
#include <NginxFixture.h>
#include <Quorvane.h>
#include <PatternBytes.h>
#include <TempDir.h>
#include <TestCertificates.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench_clock::CpuNow;
using bench_clock::Fail;
using bench_clock::WallNow;

constexpr std::size_t kMiB = 1024u * 1024u;
// The size of the pieces in which both sides write their file.
constexpr std::size_t kWriteBytes = 256 * 1024;
constexpr std::size_t kLargeObject = 256u * kMiB;
constexpr std::size_t kSmallObject = 16u * kMiB;
constexpr const char* kLargeName = "large.bin";
constexpr const char* kSmallName = "small.bin";
constexpr std::chrono::seconds kDownloadLimit(300);

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------- objects

std::string ObjectBytes(std::size_t size, unsigned seed) { return testing_support::PatternBytes(size, seed); }

std::string Hex(const unsigned char* data, unsigned size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(digest, size);
}

// "" when the file cannot be read.
std::string Sha256OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(kMiB);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) EVP_DigestUpdate(context, buffer.data(), n);
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return Hex(digest, size);
}

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---------------------------------------------------------------- set-up

struct Setup : bench_nginx::Servers {
  std::string largeHash, smallHash;
  // Both sides write here: the pipeline's Caches folder, libcurl's file.
  std::unique_ptr<testing_support::TempDir> work;
  std::string caches;
  std::string curlFile;
  // Our side, in this process (made after the memory children).
  std::unique_ptr<host::CHostCore> core;
  // libcurl's side: one handle, so that it keeps its CA cache, with a new
  // connection for every transfer.
  CURL* curl = nullptr;
};
Setup* g_setup = nullptr;

std::string UrlOf(bool tls, const char* name) {
  return (tls ? g_setup->secure : g_setup->plain)->BaseUrl() + "/" + name;
}

// The trust of libcurl, the same as ours. Our TLS connections trust the
// system store (OpenSSL's default certificate file plus the hashed folder
// holding the same certificates) plus the CA file set with SetDefaultCAFile.
// libcurl gets one PEM file holding that system bundle followed by the test
// CA (CURLOPT_CAINFO), and no CA folder: the same certificates, parsed from
// the same bundle.

// ---------------------------------------------------------------- our side

class ResultRecorder : public Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
 public:
  void call(int status, int code, std::string&, std::string& path, Brantel::CDataSet&) override {
    this->status = status;
    this->code = code;
    this->path = path;
    done = true;
  }
  bool done = false;
  int status = 0;
  int code = -1;
  std::string path;
};

struct Outcome {
  double seconds = 0;
  double cpu = 0;  // seconds of CPU time of this process
  std::string path;  // the file delivered
};

// Removes the pipeline's cache folder (cache files and partial files).
void ClearCaches(const std::string& caches) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(caches) / kavo::kProductName, ec);
  if (ec) Fail("cannot remove the cache folder: " + ec.message());
}

// One download through a new downloader; fails the program unless the
// delivered file has `size` bytes. Between the workers' posts the main loop
// waits, as an application's main thread does.
Outcome OursDownload(host::CHostCore& core, const std::string& caches, const std::string& url, std::size_t size) {
  ClearCaches(caches);
  kavo::CFileDownloader downloader;
  auto recorder = std::make_shared<ResultRecorder>();
  auto* item = new kavo::FileDownloadItem;
  item->url = url;
  item->oid = "object";
  item->svcId = kavo::SvcId::H;
  item->resultCallback = recorder;
  Outcome outcome;
  const double start = WallNow(), cpu = CpuNow();
  if (!downloader.downloadAsync(item)) Fail("our pipeline refused the download of " + url);
  if (!core.RunUntil([&] { return recorder->done; }, kDownloadLimit)) Fail("our download of " + url + " timed out");
  outcome.seconds = WallNow() - start;
  outcome.cpu = CpuNow() - cpu;
  outcome.path = recorder->path;
  if (recorder->code != kavo::kDownloadSucceeded || recorder->status != 200)
    Fail("our download of " + url + ": status " + std::to_string(recorder->status) + ", code " +
         std::to_string(recorder->code));
  if (FileSize(outcome.path) != static_cast<long long>(size))
    Fail("our download of " + url + " delivered " + std::to_string(FileSize(outcome.path)) + " bytes");
  return outcome;
}

// ---------------------------------------------------------------- libcurl's side

size_t CurlWrite(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

CURL* MakeCurl(const std::string& bundle) {
  CURL* curl = curl_easy_init();
  if (!curl) Fail("curl_easy_init");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kWriteBytes));
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  bench_nginx::SetCurlTrust(curl, bundle);
  return curl;
}

Outcome CurlDownload(CURL* curl, const std::string& file, const std::string& url, std::size_t size) {
  std::remove(file.c_str());
  Outcome outcome;
  const double start = WallNow(), cpu = CpuNow();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) Fail("cannot open " + file);
  std::setvbuf(out, nullptr, _IOFBF, kWriteBytes);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  const CURLcode rc = curl_easy_perform(curl);
  const bool closed = std::fclose(out) == 0;
  outcome.seconds = WallNow() - start;
  outcome.cpu = CpuNow() - cpu;
  outcome.path = file;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200 || !closed)
    Fail("libcurl download of " + url + ": " + curl_easy_strerror(rc) + ", status " + std::to_string(status));
  if (FileSize(file) != static_cast<long long>(size))
    Fail("libcurl download of " + url + " wrote " + std::to_string(FileSize(file)) + " bytes");
  return outcome;
}

// ---------------------------------------------------------------- correctness

// Each side, each scheme, once: the file delivered is the object.
void CheckOutputs() {
  for (const bool tls : {false, true}) {
    const std::string url = UrlOf(tls, kLargeName);
    const Outcome ours = OursDownload(*g_setup->core, g_setup->caches, url, kLargeObject);
    if (Sha256OfFile(ours.path) != g_setup->largeHash) Fail("our download of " + url + " is not the object");
    const Outcome curl = CurlDownload(g_setup->curl, g_setup->curlFile, url, kLargeObject);
    if (Sha256OfFile(curl.path) != g_setup->largeHash) Fail("libcurl's download of " + url + " is not the object");
  }
  std::printf("both sides delivered the %zu MiB object (size and SHA-256) over http and https\n",
              kLargeObject / kMiB);
}

// ---------------------------------------------------------------- memory

// kB from a "Name:   123 kB" row of /proc/self/status.

enum class Side { kOurs, kCurl };

// MiB of peak resident memory that one download adds, measured in a child
// process that sets up the side on its own (and checks, after measuring,
// that the file is the object); -1 on failure.
double PeakGrowthMiB(Side side, const std::string& url, std::size_t size) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipes[0]);
    const std::string& expectedHash = size == kLargeObject ? g_setup->largeHash : g_setup->smallHash;
    double growth = -1;
    if (side == Side::kOurs) {
      host::CHostCore core;
      if (!CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core)) _exit(3);
      ClearCaches(g_setup->caches);
      bench_memory::ResetPeak();
      const long before = bench_memory::StatusKb("VmRSS");
      const Outcome outcome = OursDownload(core, g_setup->caches, url, size);
      growth = (bench_memory::StatusKb("VmHWM") - before) / 1024.0;
      if (Sha256OfFile(outcome.path) != expectedHash) _exit(4);
      kavo::FinalizeModule();
    } else {
      CURL* curl = MakeCurl(g_setup->curlBundle);
      bench_memory::ResetPeak();
      const long before = bench_memory::StatusKb("VmRSS");
      const Outcome outcome = CurlDownload(curl, g_setup->curlFile, url, size);
      growth = (bench_memory::StatusKb("VmHWM") - before) / 1024.0;
      if (Sha256OfFile(outcome.path) != expectedHash) _exit(4);
      curl_easy_cleanup(curl);
    }
    const bool written = write(pipes[1], &growth, sizeof growth) == sizeof growth;
    close(pipes[1]);
    _exit(written ? 0 : 2);
  }
  close(pipes[1]);
  double growth = -1;
  if (read(pipes[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return growth;
}

struct Spread {
  double median, low, high;
};

Spread SpreadOf(const std::vector<double>& values) {
  return {Median(values), *std::min_element(values.begin(), values.end()),
          *std::max_element(values.begin(), values.end())};
}

// Runs before this process makes any thread: the children are forked from a
// process that has only the servers (other processes) and the objects' files.
void ReportMemory(int runs) {
  const std::string large = UrlOf(true, kLargeName), small = UrlOf(true, kSmallName);
  std::vector<double> ours256, ours16, curl256, curl16;
  struct Step {
    Side side;
    const std::string* url;
    std::size_t size;
    std::vector<double>* into;
  };
  const Step plan[] = {
      {Side::kOurs, &large, kLargeObject, &ours256},
      {Side::kOurs, &small, kSmallObject, &ours16},
      {Side::kCurl, &large, kLargeObject, &curl256},
      {Side::kCurl, &small, kSmallObject, &curl16},
  };
  for (int r = 0; r < runs; ++r) {
    for (const Step& step : plan) {
      const double growth = PeakGrowthMiB(step.side, *step.url, step.size);
      if (growth < 0) Fail("a memory measurement failed");
      step.into->push_back(growth);
    }
  }
  const Spread o256 = SpreadOf(ours256), o16 = SpreadOf(ours16), c256 = SpreadOf(curl256), c16 = SpreadOf(curl16);
  std::printf("peak RSS growth of one https download, median of %d (range), MiB:\n", runs);
  std::printf("  our pipeline: 256 MiB object %.2f (%.2f to %.2f), 16 MiB object %.2f (%.2f to %.2f)\n", o256.median,
              o256.low, o256.high, o16.median, o16.low, o16.high);
  std::printf("  libcurl:      256 MiB object %.2f (%.2f to %.2f), 16 MiB object %.2f (%.2f to %.2f)\n", c256.median,
              c256.low, c256.high, c16.median, c16.low, c16.high);
  char aim[200];
  std::snprintf(aim, sizeof aim,
                "<= 1.1; our peak RSS growth for a 256 MiB download / for a 16 MiB one, %.2f / %.2f MiB", o256.median,
                o16.median);
  bench_ratios::PrintRatio("download memory", o16.median > 0 ? o256.median / o16.median : 0, aim);
  std::fflush(stdout);
}

// ---------------------------------------------------------------- Google Benchmark

// CPU seconds of every timed download, by benchmark name.
std::map<std::string, std::vector<double>> g_cpu;

void DownloadOurs(benchmark::State& state, bool tls) {
  std::vector<double>& cpu = g_cpu[tls ? "BM_Download_Https_Ours" : "BM_Download_Http_Ours"];
  const std::string url = UrlOf(tls, kLargeName);
  for (auto _ : state) {
    const Outcome outcome = OursDownload(*g_setup->core, g_setup->caches, url, kLargeObject);
    state.SetIterationTime(outcome.seconds);
    cpu.push_back(outcome.cpu);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeObject));
}

void DownloadCurl(benchmark::State& state, bool tls) {
  std::vector<double>& cpu = g_cpu[tls ? "BM_Download_Https_Curl" : "BM_Download_Http_Curl"];
  const std::string url = UrlOf(tls, kLargeName);
  for (auto _ : state) {
    const Outcome outcome = CurlDownload(g_setup->curl, g_setup->curlFile, url, kLargeObject);
    state.SetIterationTime(outcome.seconds);
    cpu.push_back(outcome.cpu);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeObject));
}

void BM_Download_Http_Ours(benchmark::State& state) { DownloadOurs(state, false); }
void BM_Download_Http_Curl(benchmark::State& state) { DownloadCurl(state, false); }
void BM_Download_Https_Ours(benchmark::State& state) { DownloadOurs(state, true); }
void BM_Download_Https_Curl(benchmark::State& state) { DownloadCurl(state, true); }

BENCHMARK(BM_Download_Http_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Http_Curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Https_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Https_Curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct RateRow {
  const char* row;
  const char* ours;
  const char* curl;
};

void ReportRates(const bench_ratios::RecordingReporter& reporter) {
  const RateRow rows[] = {
      {"download http rate", "BM_Download_Http_Ours", "BM_Download_Http_Curl"},
      {"download https rate", "BM_Download_Https_Ours", "BM_Download_Https_Curl"},
  };
  // The recorded times are in the benchmarks' unit (ms).
  for (const RateRow& r : rows) {
    const double ours = reporter.Median(r.ours), curl = reporter.Median(r.curl);
    if (ours <= 0 || curl <= 0) continue;
    std::printf("%s: ours %.0f MiB/s, libcurl %.0f MiB/s (median times %.1f | %.1f ms; median CPU time of the "
                "process %.1f | %.1f ms)\n",
                r.row, kLargeObject / kMiB / (ours / 1e3), kLargeObject / kMiB / (curl / 1e3), ours, curl,
                Median(g_cpu[r.ours]) * 1e3, Median(g_cpu[r.curl]) * 1e3);
    bench_ratios::PrintRatio(r.row, curl / ours, ">= 0.9");
  }
}

bool HasFlag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag out, the defaults of the interleaved repetitions in.
  int memoryRuns = 5;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--memory_runs=", 14) == 0) {
      memoryRuns = std::max(0, std::atoi(argv[i] + 14));
      continue;
    }
    args.push_back(argv[i]);
  }
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Logging off, as libcurl does none: what is measured is the transfer.
  Brantel::CLogger::LogMode(Brantel::LOG_MODE_NONE);
  Brantel::CLogger::SetLogging(false);

  Setup setup;
  if (!setup.Start()) return 1;
  {
    const std::string large = ObjectBytes(kLargeObject, 1);
    const std::string small = ObjectBytes(kSmallObject, 2);
    setup.largeHash = Sha256(large);
    setup.smallHash = Sha256(small);
    for (auto* server : {setup.plain.get(), setup.secure.get()}) {
      server->WriteFile(kLargeName, large);
      server->WriteFile(kSmallName, small);
    }
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(setup.certificates->ca_file().c_str());
  setup.work.reset(new testing_support::TempDir());
  setup.caches = setup.work->file("caches");
  setup.curlFile = setup.work->file("curl-object.bin");
  std::filesystem::create_directories(setup.caches);
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, setup.caches.c_str());
  g_setup = &setup;

  if (memoryRuns > 0) ReportMemory(memoryRuns);

  setup.core.reset(new host::CHostCore());
  if (!CSingletonT<kavo::CQuorvane>::Instance()->Initialize(setup.core.get())) Fail("the module refused the core");
  setup.curl = MakeCurl(setup.curlBundle);
  CheckOutputs();

  bench_ratios::RecordingReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  ReportRates(reporter);
  benchmark::Shutdown();

  curl_easy_cleanup(setup.curl);
  ClearCaches(setup.caches);
  kavo::FinalizeModule();
  setup.core.reset();
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  g_setup = nullptr;
  curl_global_cleanup();
  return 0;
}
