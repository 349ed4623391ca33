// What one archive may unpack to: the bytes it writes (its files' data as
// written, sparse holes and each entry's own cost included) are bounded
// absolutely and against the archive's size. An archive that goes past the
// bound is refused once it gets there, whatever its headers announce, having
// written little.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SafeArchive.h"
#include "TempDir.h"
#include "hand_over_support.h"

namespace {

using namespace hand_over_test;
using testing_support::TempDir;

constexpr long long kMiB = 1024 * 1024;

void PutLe16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void PutLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A zip archive at `path` holding one deflated file `name` whose headers (the
// local one and the central directory's) say it is `declared` bytes long,
// while its data inflates to `actual` zero bytes.
bool WriteLyingZip(const std::string& path, const std::string& name, std::uint32_t declared, long long actual) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const std::string zeros(1 << 20, '\0');
  std::string compressed;
  uLong crc = crc32(0, nullptr, 0);
  char out[65536];
  for (long long done = 0; done < actual; done += static_cast<long long>(zeros.size())) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + static_cast<long long>(zeros.size()) >= actual ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof(out);
      deflate(&stream, flush);
      compressed.append(out, sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);

  const auto header = [&](std::string& to, bool central) {
    PutLe32(to, central ? 0x02014b50 : 0x04034b50);
    if (central) PutLe16(to, 20);  // made by
    PutLe16(to, 20);               // needed to extract
    PutLe16(to, 0);                // flags
    PutLe16(to, 8);                // deflate
    PutLe16(to, 0);                // time
    PutLe16(to, 0);                // date
    PutLe32(to, static_cast<std::uint32_t>(crc));
    PutLe32(to, static_cast<std::uint32_t>(compressed.size()));
    PutLe32(to, declared);
    PutLe16(to, static_cast<unsigned>(name.size()));
    PutLe16(to, 0);  // extra
    if (central) {
      PutLe16(to, 0);                // comment
      PutLe16(to, 0);                // disk
      PutLe16(to, 0);                // internal attributes
      PutLe32(to, 0100644u << 16);   // external attributes: a regular file
      PutLe32(to, 0);                // the local header's offset
    }
    to += name;
  };
  std::string zip;
  header(zip, false);
  zip += compressed;
  const std::uint32_t directoryOffset = static_cast<std::uint32_t>(zip.size());
  std::string directory;
  header(directory, true);
  zip += directory;
  PutLe32(zip, 0x06054b50);
  PutLe16(zip, 0);
  PutLe16(zip, 0);
  PutLe16(zip, 1);
  PutLe16(zip, 1);
  PutLe32(zip, static_cast<std::uint32_t>(directory.size()));
  PutLe32(zip, directoryOffset);
  PutLe16(zip, 0);
  WriteFile(path, zip);
  return true;
}

struct LimitCase {
  const char* name;
  // Writes the archive at the given path.
  std::function<bool(const std::string&)> write;
  bool unpacks;
};

// Entries "Kavo.app/Contents/Resources/<i>" for i below `count`, each `size`
// bytes of `fill`.
std::vector<StreamedEntry> ManyFiles(int count, long long size, char fill) {
  std::vector<StreamedEntry> entries{{"Kavo.app/", 0, '\0', false, true}};
  for (int i = 0; i < count; ++i) {
    entries.push_back({"Kavo.app/Contents/Resources/" + std::to_string(i), size, fill});
  }
  return entries;
}

class UnpackLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { updater::SetSystemLog(&log_); }
  void TearDown() override { updater::SetSystemLog(nullptr); }

  TempDir dir_;
  RecordingLog log_;
};

TEST_F(UnpackLimitsTest, AnArchiveIsRefusedOnceItUnpacksPastItsBound) {
  const LimitCase cases[] = {
      // A client bundle as it comes: a program that does not compress and
      // resources that do.
      {"a bundle", [](const std::string& path) {
         std::vector<StreamedEntry> entries = ManyFiles(300, 16 * 1024, 'r');
         entries.push_back({"Kavo.app/Contents/MacOS/Kavo", 6 * kMiB, '\0', false, false, true});
         return WriteStreamedTar(path, entries);
       }, true},
      {"one file of zeros", [](const std::string& path) {
         return WriteStreamedTar(path, {{"Kavo.app/", 0, '\0', false, true}, {"Kavo.app/zeros", 256 * kMiB}});
       }, false},
      // A file whose data is two ends around a hole: the hole takes no room
      // in the archive, but the unpacked file is as long as announced.
      {"a sparse file", [](const std::string& path) {
         return WriteStreamedTar(path, {{"Kavo.app/", 0, '\0', false, true}, {"Kavo.app/hole", 1024 * kMiB, 'h', true}});
       }, false},
      // No file is large; together they are.
      {"many small files", [](const std::string& path) {
         return WriteStreamedTar(path, ManyFiles(2000, 64 * 1024, '\0'));
       }, false},
      // Each entry costs room of its own, data or not.
      {"many empty files", [](const std::string& path) {
         return WriteStreamedTar(path, ManyFiles(30000, 0, '\0'));
       }, false},
      // Every folder the unpacker makes on the way to an entry takes room
      // too: deep names of empty files, each in folders of its own, make
      // some 30000 folders from a few kilobytes.
      {"folders made on the way", [](const std::string& path) {
         std::string deep;
         for (int level = 0; level < 100; ++level) deep += "d/";
         std::vector<StreamedEntry> entries{{"Kavo.app/", 0, '\0', false, true}};
         for (int i = 0; i < 300; ++i) entries.push_back({"Kavo.app/" + std::to_string(i) + "/" + deep + "f", 0});
         return WriteStreamedTar(path, entries);
       }, false},
      // Headers that say 1 KiB for data that inflates to 256 MiB: the data
      // counts, not what the headers say.
      {"a zip whose headers understate its file", [](const std::string& path) {
         return WriteLyingZip(path, "Kavo.app/Contents/understated", 1024, 256 * kMiB);
       }, false},
      // An archive large enough that its ratio allows more than the absolute
      // bound: 40 MiB that do not compress, then a file that alone would take
      // the unpacked total past the bound.
      {"past the absolute bound", [](const std::string& path) {
         return WriteStreamedTar(path,
                                 {{"Kavo.app/", 0, '\0', false, true},
                                  {"Kavo.app/Contents/MacOS/Kavo", 40 * kMiB, '\0', false, false, true},
                                  {"Kavo.app/Contents/hole", upgrader::kMaxUnpackedBytes, 'h', true}},
                                 false);
       }, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    log_.messages.clear();
    const std::string archive = dir_.path() + "/archive";
    const std::string root = dir_.path() + "/root";
    std::filesystem::remove(archive);
    std::filesystem::remove_all(root);
    ASSERT_TRUE(c.write(archive));
    std::filesystem::create_directory(root);

    const long long before = BytesWrittenByProcess();
    const bool unpacked = upgrader::UnpackArchiveSafely(archive, std::filesystem::canonical(root).string());
    const long long written = BytesWrittenByProcess() - before;

    EXPECT_EQ(unpacked, c.unpacks);
    if (!c.unpacks) {
      // Refused having written at most the archive's allowance, a few tens
      // of MB (the absolute case's own 40 MiB included).
      std::printf("[ figures  ] %s: archive %lld bytes, %lld bytes written before the refusal\n", c.name,
                  static_cast<long long>(std::filesystem::file_size(archive)), written);
      EXPECT_LT(written, 48 * kMiB);
      bool named = false;
      for (const std::string& message : log_.messages) named |= message.find("unpacks to more than") != std::string::npos;
      EXPECT_TRUE(named) << (log_.messages.empty() ? std::string() : log_.messages.back());
    }
  }
}

}  // namespace
