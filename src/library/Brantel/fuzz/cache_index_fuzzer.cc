// libFuzzer target of the resource cache's index file: any bytes, as a
// damaged or foreign "cache_info.dat" would hold them, read by the index
// reader on its own and by a fresh cache's LoadCacheInfo from the file.
//
// Promises checked:
//   - the reader either takes the bytes or throws, and LoadCacheInfo agrees:
//     a taken index gives that many entries, a refused one leaves the cache
//     empty and is set aside as "cache_info.dat.bad";
//   - what is taken is bounded by the file: no more entries than the bytes
//     can hold (four string lengths each), no more text than the file has;
//   - what is taken is exactly what the archive's own reading of the list
//     gives (the checked reader only adds checks);
//   - the index the cache then writes reads back to the same entries.
// Memory made for declared lengths that the file cannot hold shows as a
// failed allocation (run it with -malloc_limit_mb=64).
#include <Brantel/FolderProvider.h>
#include <Brantel/HttpResourceCache.h>

#include "resource/HttpResourceCacheIndexInternal.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/string.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

using Brantel::CACHE_INFO;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "cache index fuzz: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool SameEntries(const std::list<CACHE_INFO>& a, const std::list<CACHE_INFO>& b) {
  if (a.size() != b.size()) return false;
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (i->strUrl != j->strUrl || i->strKey != j->strKey || i->strETag != j->strETag ||
        i->strLastModified != j->strLastModified) {
      return false;
    }
  }
  return true;
}

// The index reader on bytes held in memory; false when it throws.
bool Read(const std::string& bytes, std::list<CACHE_INFO>& entries) {
  std::istringstream in(bytes, std::ios::binary);
  try {
    Brantel::cache_index::ReadIndex(in, bytes.size(), entries);
    return true;
  } catch (const std::exception&) {
    entries.clear();
    return false;
  }
}

std::string g_folder;  // the caches folder of this process's runs
std::string g_dir;     // the cache's own folder inside it

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/cache-index-fuzz-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) Broken("no temporary folder");
  g_folder = pattern;
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, g_folder.c_str());
  std::atexit([] {
    // The folders hold the last run's index and nothing else.
    if (!g_dir.empty()) {
      for (const char* name : {"/cache_info.dat", "/cache_info.dat.bad", "/cache_info.dat.tmp"}) {
        ::unlink((g_dir + name).c_str());
      }
      ::rmdir(g_dir.c_str());
    }
    ::rmdir(g_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::list<CACHE_INFO> read;
  const bool taken = Read(bytes, read);
  if (taken) {
    Check(read.size() <= bytes.size() / (4 * sizeof(std::size_t)), "more entries than the file can hold");
    std::size_t text = 0;
    for (const CACHE_INFO& info : read) {
      text += info.strUrl.size() + info.strKey.size() + info.strETag.size() + info.strLastModified.size();
    }
    Check(text <= bytes.size(), "more text than the file holds");
    // The archive's own reading of the list, which the checked reader mirrors.
    std::list<CACHE_INFO> plain;
    try {
      std::istringstream in(bytes, std::ios::binary);
      boost::archive::binary_iarchive archive(in);
      archive >> plain;
    } catch (const std::exception&) {
      Broken("the archive refuses an index the checked reader took");
    }
    Check(SameEntries(plain, read), "the checked reader and the archive read different entries");
  }

  Brantel::CHttpResourceCache cache;
  const std::string dir = cache.GetCacheDir();
  g_dir = dir;
  const std::string path = dir + "/" + Brantel::CHCHE_INFO_FILE;
  const std::string aside = path + ".bad";
  ::unlink(aside.c_str());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Broken("cannot write the index");
  }
  cache.LoadCacheInfo();
  if (!taken) {
    Check(cache.GetCacheCount() == 0, "a refused index gave entries");
    Check(!Exists(path) && Exists(aside), "a refused index was not set aside");
    return 0;
  }
  Check(cache.GetCacheCount() == read.size(), "the cache holds another number of entries than the index");
  Check(Exists(path) && !Exists(aside), "a taken index was set aside");

  // What the cache writes back reads as the same entries.
  ::unlink(path.c_str());
  cache.SaveCacheInfo();
  if (read.empty()) {
    Check(!Exists(path), "an empty cache wrote an index");
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::list<CACHE_INFO> again;
  Check(Read(written, again), "the written index does not read back");
  Check(SameEntries(again, read), "the written index reads back differently");
  return 0;
}
