// A damaged resource-cache index at start-up: every declared count and length
// is checked against the bytes left in the file before anything is made for
// it; an index that cannot be read is set aside, logged, and the cache starts
// empty, with memory to spare. Each index is loaded by Brantel::Initialize in
// a child process (the library probe) whose memory a watchdog bounds, so that
// an index that takes memory without bound fails the test instead of the
// machine.
#include <Brantel/HttpResourceCache.h>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/string.hpp>

#include <gtest/gtest.h>

#include <TempDir.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "child_process_support.h"

namespace {

using Brantel::CACHE_INFO;

const char kApp[] = "IndexProbe";
// A few MB: what loading any index may add to the probe's peak memory.
constexpr long kGrowthLimitKb = 8 * 1024;
// Where the watchdog stops a probe that takes memory without bound.
constexpr long kWatchdogKb = 1024 * 1024;

std::list<CACHE_INFO> Entries(int count) {
  std::list<CACHE_INFO> entries;
  for (int i = 0; i < count; ++i) {
    CACHE_INFO info;
    info.strUrl = "http://content.example/picture/" + std::to_string(i) + ".png";
    info.strKey = std::string(32, static_cast<char>('a' + i));
    info.strETag = "\"etag-" + std::to_string(i) + "\"";
    info.strLastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    entries.push_back(info);
  }
  return entries;
}

// The index as the cache writes it: the archive of the list of entries.
std::string Archive(const std::list<CACHE_INFO>& entries) {
  std::ostringstream out(std::ios::binary);
  {
    boost::archive::binary_oarchive archive(out);
    archive << entries;
  }
  return out.str();
}

void PutU64(std::string& bytes, std::size_t at, std::uint64_t value) {
  ASSERT_LE(at + 8, bytes.size());
  std::memcpy(&bytes[at], &value, 8);  // the archive's native (little-endian) order
}

// The offset of the entry count: the first byte where the archives of one
// and of two entries differ.
std::size_t CountOffset() {
  const std::string one = Archive(Entries(1));
  const std::string two = Archive(Entries(2));
  std::size_t at = 0;
  while (at < one.size() && one[at] == two[at]) ++at;
  return at;
}

// The offset of the length field of the first string with this text.
std::size_t LengthOffset(const std::string& bytes, const std::string& text) {
  const std::size_t at = bytes.find(text);
  return at == std::string::npos || at < 8 ? std::string::npos : at - 8;
}

struct Loaded {
  bool ran = false;
  long entries = -1;
  long growthKb = -1;
  std::string output;
};

// Writes the index into a fresh caches folder and loads it in the probe.
Loaded LoadInProbe(const testing_support::TempDir& home, const std::string& bytes) {
  Loaded result;
  const std::string dir = home.file(kApp);
  ::mkdir(dir.c_str(), 0700);
  {
    std::ofstream out(dir + "/cache_info.dat", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  child_process::Child child(BRANTEL_LIBRARY_PROBE, {"index", home.path(), kApp}, home.path());
  EXPECT_TRUE(child.started());
  const bool ended = child.Wait(std::chrono::seconds(120), kWatchdogKb);
  EXPECT_TRUE(ended) << "probe stopped for " << child.killedFor();
  EXPECT_EQ(child.exitCode(), 0) << child.Errors();
  EXPECT_FALSE(child_process::HasSanitizerReport(child.Errors())) << child.Errors();
  result.output = child.Output();
  result.ran = ended && std::sscanf(result.output.c_str(), "entries %ld growth-kb %ld", &result.entries,
                                    &result.growthKb) == 2;
  return result;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(HttpResourceCacheIndexTest, ASoundIndexLoads) {
  testing_support::TempDir home;
  const Loaded loaded = LoadInProbe(home, Archive(Entries(3)));
  ASSERT_TRUE(loaded.ran) << loaded.output;
  EXPECT_EQ(loaded.entries, 3) << loaded.output;
  EXPECT_LT(loaded.growthKb, kGrowthLimitKb);
  EXPECT_TRUE(Exists(home.file(kApp) + "/cache_info.dat"));
  EXPECT_FALSE(Exists(home.file(kApp) + "/cache_info.dat.bad"));
}

TEST(HttpResourceCacheIndexTest, DamagedIndexIsSetAsideAndTheCacheStartsEmpty) {
  const std::string sound = Archive(Entries(3));
  const std::string firstUrl = Entries(1).front().strUrl;
  const std::size_t countAt = CountOffset();
  ASSERT_LT(countAt, sound.size());
  ASSERT_NE(LengthOffset(sound, firstUrl), std::string::npos);

  const struct {
    const char* what;
    std::function<std::string()> bytes;
  } cases[] = {
      {"10^9 entries declared",
       [&] {
         std::string bytes = sound;
         PutU64(bytes, countAt, 1000000000ull);
         return bytes;
       }},
      {"as many entries as the count field holds",
       [&] {
         std::string bytes = sound;
         PutU64(bytes, countAt, ~0ull);
         return bytes;
       }},
      {"a string of 4 GiB declared",
       [&] {
         std::string bytes = sound;
         PutU64(bytes, LengthOffset(bytes, firstUrl), 4ull << 30);
         return bytes;
       }},
      {"a string one byte longer than the file",
       [&] {
         std::string bytes = sound;
         const std::size_t at = LengthOffset(bytes, firstUrl);
         PutU64(bytes, at, bytes.size() - at - 8 + 1);
         return bytes;
       }},
      {"a signature of 4 GiB declared",
       [&] {
         std::string bytes = sound;
         PutU64(bytes, 0, 4ull << 30);
         return bytes;
       }},
      {"cut inside the last entry", [&] { return sound.substr(0, sound.size() - 5); }},
      {"cut inside the header", [&] { return sound.substr(0, 10); }},
      {"not an archive", [&] { return std::string("cache index\n") + std::string(200, '\xff'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir home;
    const Loaded loaded = LoadInProbe(home, c.bytes());
    ASSERT_TRUE(loaded.ran) << loaded.output;
    EXPECT_EQ(loaded.entries, 0);
    EXPECT_LT(loaded.growthKb, kGrowthLimitKb);
    EXPECT_FALSE(Exists(home.file(kApp) + "/cache_info.dat"));
    EXPECT_TRUE(Exists(home.file(kApp) + "/cache_info.dat.bad"));
    EXPECT_NE(loaded.output.find("cache index unreadable, set aside"), std::string::npos) << loaded.output;
  }
}

}  // namespace
