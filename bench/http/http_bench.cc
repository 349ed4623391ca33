// On-demand benchmark: our HTTP client and libcurl against the same local
// nginx, in one run: keep-alive GETs of a 1 KiB file per second, and the
// download rate of a 256 MiB file over HTTP and HTTPS.
//
//   brantel_http_bench [--benchmark_filter=...]
#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>

#include <NginxFixture.h>
#include <TestCertificates.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>

namespace {

constexpr std::size_t kSmallFile = 1024;
constexpr std::size_t kLargeFile = 256u * 1024u * 1024u;

struct Servers {
  std::unique_ptr<testing_peers::TestCertificates> certificates;
  std::unique_ptr<testing_peers::NginxServer> plain;
  std::unique_ptr<testing_peers::NginxServer> secure;
};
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
    curl_easy_setopt(curl, CURLOPT_CAINFO, g_servers->certificates->ca_file().c_str());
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
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Logging off, as libcurl does none: what is measured is the transfer.
  Brantel::CLogger::LogMode(Brantel::LOG_MODE_NONE);
  Brantel::CLogger::SetLogging(false);
  Servers servers;
  servers.certificates.reset(new testing_peers::TestCertificates());
  testing_peers::NginxOptions plainOptions;
  plainOptions.gzip = false;
  servers.plain.reset(new testing_peers::NginxServer(plainOptions));
  testing_peers::NginxOptions tlsOptions = plainOptions;
  tlsOptions.certificate_file = servers.certificates->leaf().certificate;
  tlsOptions.private_key_file = servers.certificates->leaf().private_key;
  servers.secure.reset(new testing_peers::NginxServer(tlsOptions));
  if (!servers.plain->ok() || !servers.secure->ok()) {
    std::fprintf(stderr, "nginx: %s %s\n", servers.plain->error().c_str(), servers.secure->error().c_str());
    return 1;
  }
  std::string small(kSmallFile, 's');
  std::string large(kLargeFile, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31);
  for (auto* server : {servers.plain.get(), servers.secure.get()}) {
    server->WriteFile("small.bin", small);
    server->WriteFile("large.bin", large);
  }
  large.clear();
  large.shrink_to_fit();
  Brantel::CSSLCommunicator::SetDefaultCAFile(servers.certificates->ca_file().c_str());
  g_servers = &servers;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_servers = nullptr;
  curl_global_cleanup();
  return 0;
}
