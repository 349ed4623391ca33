// A small client of the library that the tests run as a child process, for
// what a test process cannot do to itself: end with work in flight, or risk
// taking memory without bound.
//
//   library_probe unload <caches folder> <url>
//     Initialises the library's runner, queues a background load of url on
//     it through a resource loader that is kept until the process ends (as a
//     client application keeps its loader), prints "queued", and returns from
//     main once its standard input is closed, without Brantel::Finalize: the
//     library's process-wide objects end on their own.
//
//   library_probe index <caches folder> <application name>
//     Brantel::Initialize (which loads the resource cache's index from the
//     application's folder under the caches folder), then prints
//     "entries <n> growth-kb <k>": the number of index entries and by how much
//     the peak resident memory grew over the memory resident before; then the
//     library's log history.
//
//   library_probe exchange <caches folder> <url> <count|none>
//     One GET of url by an HTTP client, its body counted and dropped when the
//     last argument is "count", not collected at all when it is "none"; then
//     prints "result <0|1> delivered <bytes> growth-kb <k>": by how much the
//     peak resident memory grew during the exchange.
#include <Brantel/AsyncTasker.h>
#include <Brantel/Brantel.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/HttpClient.h>
#include <Brantel/HttpResource.h>
#include <Brantel/HttpResourceCache.h>
#include <Brantel/Logger.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

int Unload(const char* url) {
  if (!Brantel::g_asyncTasker.Initialize(2, true)) return 3;
  static Brantel::CHttpResource* const s_loader = new Brantel::CHttpResource();
  if (!s_loader->AsyncLoad(url, false, false)) return 4;
  std::printf("queued\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

int Index(const char* appName) {
  // Starts the peak over from the memory resident now (Linux 4.0 and later;
  // without it the growth can only be overstated).
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = StatusKb("VmRSS");
  Brantel::Initialize(appName);
  const long peak = StatusKb("VmHWM");
  std::printf("entries %zu growth-kb %ld\n", Brantel::g_httpCache.GetCacheCount(), peak - before);
  std::printf("%s", Brantel::CLogger::GetLogHistory().c_str());
  std::fflush(stdout);
  return 0;
}

// Counts what it is given and keeps nothing.
class CountingOutput : public std::streambuf {
 public:
  long long count() const { return count_; }

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += n;
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++count_;
    return traits_type::not_eof(c);
  }

 private:
  long long count_ = 0;
};

int Exchange(const char* url, bool withOutput) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  CountingOutput output;
  const long before = StatusKb("VmHWM");
  bool result = false;
  {
    Brantel::CHttpClient client;
    client.SetTimeout(20);
    if (withOutput) client.SetOutputStream(&output);
    result = client.Request(url, Brantel::HTTP_METHOD_GET);
  }
  const long after = StatusKb("VmHWM");
  const long growth = before < 0 || after < 0 ? -1 : after - before;
  std::printf("result %d delivered %lld growth-kb %ld\n", result ? 1 : 0, output.count(), growth);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "exchange") == 0) return Exchange(argv[3], std::strcmp(argv[4], "count") == 0);
  if (argc != 4) return 2;
  if (std::strcmp(argv[1], "unload") == 0) return Unload(argv[3]);
  if (std::strcmp(argv[1], "index") == 0) return Index(argv[3]);
  return 2;
}
