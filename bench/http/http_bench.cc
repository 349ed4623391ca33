// On-demand benchmark: our HTTP client and libcurl against the same local
// nginx (plain and TLS), in one run, the two sides interleaved round by round
// (which side goes first alternates), so that a busy machine weighs on both
// alike:
//   - connect: a new HTTPS connection plus a GET of a 1 KiB file, each
//     iteration on a connection of its own on both sides (no connection reuse,
//     no TLS session resumption); both sides trust the same certificates (see
//     CurlTrust below) and keep their loaded trust store between connections.
//   - keep-alive: 2,000 GETs of the 1 KiB file over one kept-alive connection,
//     over HTTPS and over HTTP; the CPU time of this process (user + system,
//     every thread; nginx runs in a process of its own) and the wall time.
// Each figure is the median of the rounds; the last lines are the ratios
// (ours / libcurl) in the form "ratio <row>: <x>x (aim <= X)".
//
// Google Benchmark measurements (keep-alive GETs per second, download rate of
// a 256 MiB file) run only when asked for with --benchmark_filter=<regex>.
//
//   brantel_http_bench [--rounds=N] [--benchmark_filter=...]
#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>

#include <BenchClock.h>
#include <BenchNginx.h>
#include <NginxFixture.h>
#include <TestCertificates.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/x509.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using bench_clock::CpuNow;
using bench_clock::Fail;
using bench_clock::WallNow;

constexpr std::size_t kSmallFile = 1024;
constexpr std::size_t kLargeFile = 256u * 1024u * 1024u;
constexpr int kKeepAliveGets = 2000;
constexpr int kConnectsPerRound = 40;

using bench_nginx::Servers;
using bench_nginx::SetCurlTrust;
Servers* g_servers = nullptr;

// Counts the body bytes and drops them.
class CountingOutput : public std::streambuf {
 public:
  std::size_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
};

size_t CurlDiscard(char*, size_t size, size_t count, void* user) {
  *static_cast<std::size_t*>(user) += size * count;
  return size * count;
}

std::string UrlOf(const testing_peers::NginxServer& server, const char* name) {
  return server.BaseUrl() + "/" + name;
}

// ---------------------------------------------------------------- clocks

struct Cost {
  double wall = 0;
  double cpu = 0;
};

Cost Measure(const std::function<void()>& work) {
  const double wall = WallNow(), cpu = CpuNow();
  work();
  return {WallNow() - wall, CpuNow() - cpu};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------- the sides

// A new client, so a new connection, for each GET.
void OursConnectAndGet(const std::string& url, int times) {
  for (int i = 0; i < times; ++i) {
    Brantel::CHttpClient client;
    CountingOutput output;
    client.SetOutputStream(&output);
    if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET) || output.count != kSmallFile)
      Fail("our connect+GET of " + url + ": error " + std::to_string(client.GetErrorInfo().nErrorCode));
  }
}

// One easy handle (so that libcurl keeps its CA cache, held by the handle),
// with a fresh connection for every transfer, closed after it, and no TLS
// session reuse.
void CurlConnectAndGet(const std::string& url, int times) {
  CURL* curl = curl_easy_init();
  std::size_t count = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &count);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  SetCurlTrust(curl, g_servers->curlBundle);
  for (int i = 0; i < times; ++i) {
    count = 0;
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK || count != kSmallFile) Fail("libcurl connect+GET of " + url + ": " + curl_easy_strerror(rc));
  }
  curl_easy_cleanup(curl);
}

// `gets` GETs over one kept-alive connection, opened by a first GET that is
// not measured.
Cost OursKeepAlive(const std::string& url, int gets) {
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  CountingOutput output;
  client.SetOutputStream(&output);
  if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) Fail("our first keep-alive GET of " + url);
  const Cost cost = Measure([&] {
    for (int i = 0; i < gets; ++i) {
      if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) Fail("our keep-alive GET of " + url);
    }
  });
  if (output.count != kSmallFile * static_cast<std::size_t>(gets + 1)) Fail("our keep-alive byte count");
  return cost;
}

Cost CurlKeepAlive(const std::string& url, int gets) {
  CURL* curl = curl_easy_init();
  std::size_t count = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &count);
  SetCurlTrust(curl, g_servers->curlBundle);
  if (curl_easy_perform(curl) != CURLE_OK) Fail("libcurl first keep-alive GET of " + url);
  const Cost cost = Measure([&] {
    for (int i = 0; i < gets; ++i) {
      if (curl_easy_perform(curl) != CURLE_OK) Fail("libcurl keep-alive GET of " + url);
    }
  });
  long connects = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_cleanup(curl);
  if (count != kSmallFile * static_cast<std::size_t>(gets + 1)) Fail("libcurl keep-alive byte count");
  if (connects != 0) Fail("libcurl opened a new connection during the keep-alive GETs");
  return cost;
}

// ---------------------------------------------------------------- comparison

struct Series {
  std::vector<double> oursWall, oursCpu, curlWall, curlCpu;
};

// Runs `ours` and `curl` `rounds` times each, alternating which goes first.
Series Interleave(int rounds, const std::function<Cost()>& ours, const std::function<Cost()>& curl) {
  Series s;
  for (int r = 0; r < rounds; ++r) {
    Cost a, b;
    if (r % 2 == 0) {
      a = ours();
      b = curl();
    } else {
      b = curl();
      a = ours();
    }
    s.oursWall.push_back(a.wall);
    s.oursCpu.push_back(a.cpu);
    s.curlWall.push_back(b.wall);
    s.curlCpu.push_back(b.cpu);
  }
  return s;
}

// Sanity check of the trust: libcurl refuses the server without the test CA
// in its bundle, and accepts it with it; so does our client.
void CheckTrust(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::size_t count = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &count);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  if (curl_easy_perform(curl) == CURLE_OK) Fail("libcurl accepted the test server without the test CA");
  curl_easy_cleanup(curl);
  CurlConnectAndGet(url, 1);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  {
    Brantel::CHttpClient client;
    CountingOutput output;
    client.SetOutputStream(&output);
    if (client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) Fail("our client accepted the test server without the test CA");
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(g_servers->certificates->ca_file().c_str());
  OursConnectAndGet(url, 1);
}

void RunComparisons(int rounds) {
  const std::string secureUrl = UrlOf(*g_servers->secure, "small.bin");
  const std::string plainUrl = UrlOf(*g_servers->plain, "small.bin");
  CheckTrust(secureUrl);

  const Series connect = Interleave(
      rounds, [&] { return Measure([&] { OursConnectAndGet(secureUrl, kConnectsPerRound); }); },
      [&] { return Measure([&] { CurlConnectAndGet(secureUrl, kConnectsPerRound); }); });
  const Series https = Interleave(
      rounds, [&] { return OursKeepAlive(secureUrl, kKeepAliveGets); },
      [&] { return CurlKeepAlive(secureUrl, kKeepAliveGets); });
  const Series http = Interleave(
      rounds, [&] { return OursKeepAlive(plainUrl, kKeepAliveGets); },
      [&] { return CurlKeepAlive(plainUrl, kKeepAliveGets); });

  const double perConnect = 1e3 / kConnectsPerRound;
  std::printf("\nmedians of %d rounds, ours | libcurl\n", rounds);
  std::printf("https connect+GET:     wall %.3f | %.3f ms, CPU %.3f | %.3f ms per connection\n",
              Median(connect.oursWall) * perConnect, Median(connect.curlWall) * perConnect,
              Median(connect.oursCpu) * perConnect, Median(connect.curlCpu) * perConnect);
  for (const auto& row : {std::make_pair("https", &https), std::make_pair("http", &http)}) {
    const Series& s = *row.second;
    std::printf("keep-alive %-5s %d GETs: wall %.1f | %.1f ms (%.0f | %.0f GETs/s), CPU %.1f | %.1f ms\n", row.first,
                kKeepAliveGets, Median(s.oursWall) * 1e3, Median(s.curlWall) * 1e3, kKeepAliveGets / Median(s.oursWall),
                kKeepAliveGets / Median(s.curlWall), Median(s.oursCpu) * 1e3, Median(s.curlCpu) * 1e3);
  }
  std::printf("ratio https connect+GET (ours/curl): %.2fx (aim <= 1.5)\n",
              Median(connect.oursWall) / Median(connect.curlWall));
  std::printf("ratio keep-alive https CPU (ours/curl): %.2fx (aim <= 1.1)\n", Median(https.oursCpu) / Median(https.curlCpu));
  std::printf("ratio keep-alive http CPU (ours/curl): %.2fx (aim <= 1.1)\n", Median(http.oursCpu) / Median(http.curlCpu));
  std::printf("ratio keep-alive https wall (ours/curl): %.2fx (aim <= 1.1)\n",
              Median(https.oursWall) / Median(https.curlWall));
  std::printf("ratio keep-alive http wall (ours/curl): %.2fx (aim <= 1.1)\n", Median(http.oursWall) / Median(http.curlWall));
}

// ---------------------------------------------------------------- Google Benchmark

void BM_KeepAliveGet_Brantel(benchmark::State& state) {
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  CountingOutput output;
  client.SetOutputStream(&output);
  const std::string url = UrlOf(*g_servers->plain, "small.bin");
  for (auto _ : state) {
    if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) state.SkipWithError("request failed");
  }
  if (output.count != kSmallFile * state.iterations()) state.SkipWithError("wrong byte count");
  state.SetItemsProcessed(state.iterations());
}

void BM_KeepAliveGet_Curl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::size_t count = 0;
  const std::string url = UrlOf(*g_servers->plain, "small.bin");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlDiscard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &count);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  for (auto _ : state) {
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_easy_cleanup(curl);
  if (count != kSmallFile * state.iterations()) state.SkipWithError("wrong byte count");
  state.SetItemsProcessed(state.iterations());
}

void Download_Brantel(benchmark::State& state, bool tls) {
  const std::string url = UrlOf(tls ? *g_servers->secure : *g_servers->plain, "large.bin");
  for (auto _ : state) {
    Brantel::CHttpClient client;
    client.SetTimeout(120);
    CountingOutput output;
    client.SetOutputStream(&output);
    if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET) || output.count != kLargeFile) {
      state.SkipWithError("download failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void Download_Curl(benchmark::State& state, bool tls) {
  const std::string url = UrlOf(tls ? *g_servers->secure : *g_servers->plain, "large.bin");
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    std::size_t count = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlDiscard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &count);
    SetCurlTrust(curl, g_servers->curlBundle);
    if (curl_easy_perform(curl) != CURLE_OK || count != kLargeFile) state.SkipWithError("download failed");
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFile));
}

void BM_Download_Http_Brantel(benchmark::State& state) { Download_Brantel(state, false); }
void BM_Download_Http_Curl(benchmark::State& state) { Download_Curl(state, false); }
void BM_Download_Https_Brantel(benchmark::State& state) { Download_Brantel(state, true); }
void BM_Download_Https_Curl(benchmark::State& state) { Download_Curl(state, true); }

BENCHMARK(BM_KeepAliveGet_Brantel)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_KeepAliveGet_Curl)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Download_Http_Brantel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Http_Curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Https_Brantel)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Https_Curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool googleBenchmarks = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) googleBenchmarks = true;
  }
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Logging off, as libcurl does none: what is measured is the transfer.
  Brantel::CLogger::LogMode(Brantel::LOG_MODE_NONE);
  Brantel::CLogger::SetLogging(false);
  Servers servers;
  if (!servers.Start()) return 1;
  std::string small(kSmallFile, 's');
  for (auto* server : {servers.plain.get(), servers.secure.get()}) server->WriteFile("small.bin", small);
  if (googleBenchmarks) {
    std::string large(kLargeFile, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
    for (auto* server : {servers.plain.get(), servers.secure.get()}) server->WriteFile("large.bin", large);
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(servers.certificates->ca_file().c_str());
  g_servers = &servers;
  if (googleBenchmarks) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  RunComparisons(rounds);
  g_servers = nullptr;
  curl_global_cleanup();
  return 0;
}
