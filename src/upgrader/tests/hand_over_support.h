#pragma once
// Helpers of the hand-over tests: stand-ins for the running program, the
// launcher and the system log; upgrader bundles and packed upgraders made on
// the spot; a snapshot of a folder tree to show that nothing changed in it.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "UpdaterPlatform.h"
#include "update_test_support.h"

namespace hand_over_test {

namespace fs = std::filesystem;

using update_test::ReadFile;
using update_test::WriteFile;

class ScriptedProgram : public updater::IRunningProgram {
 public:
  explicit ScriptedProgram(std::string path) : path_(std::move(path)) {}
  std::string ExecutablePath() override { return path_; }

 private:
  std::string path_;
};

struct Launch {
  std::string program;
  std::vector<std::string> arguments;
};

class RecordingLauncher : public updater::IProgramLauncher {
 public:
  bool Launch(const std::string& program, const std::vector<std::string>& arguments) override {
    if (beforeLaunch) beforeLaunch(program);
    launches.push_back({program, arguments});
    return true;
  }
  std::vector<hand_over_test::Launch> launches;
  // Called before a launch is recorded: a test changes the file system here,
  // between the caller's checks and the start of the program.
  std::function<void(const std::string& program)> beforeLaunch;
};

class RecordingLog : public updater::ISystemLog {
 public:
  void Write(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

// An upgrader bundle at `bundle`: an information list naming the executable
// "Tarrowin", the stand-in upgrader as that executable, a resource holding
// `marker`, and a symbolic link "Contents/Current" to "MacOS".
inline void MakeUpgraderBundle(const std::string& bundle, const std::string& marker) {
  WriteFile(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>Tarrowin</string></dict></plist>\n");
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file(UPGRADER_STUB_PATH, bundle + "/Contents/MacOS/Tarrowin", fs::copy_options::overwrite_existing);
  WriteFile(bundle + "/Contents/Resources/marker.txt", marker);
  fs::create_directory_symlink("MacOS", bundle + "/Contents/Current");
}

// One entry of a packed upgrader made by a test.
struct Entry {
  enum Kind { kFile, kFolder, kSymlink, kHardlink, kFifo };
  Kind kind;
  std::string path;
  std::string data;  // a file's content, a link's target
  int mode = 0644;
};

// Writes `entries` as a gzip-compressed tar archive at `path`.
inline bool WriteTarGz(const std::string& path, const std::vector<Entry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  bool ok = archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK;
  for (const Entry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1500000000, 0);
    switch (e.kind) {
      case Entry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case Entry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case Entry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ok = archive_write_header(out, entry) == ARCHIVE_OK;
    if (ok && e.kind == Entry::kFile && !e.data.empty()) {
      ok = archive_write_data(out, e.data.data(), e.data.size()) == static_cast<la_ssize_t>(e.data.size());
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(out) == ARCHIVE_OK && ok;
  archive_write_free(out);
  return ok;
}

// The bytes this process has written so far through write calls (every
// thread's, to any file; sends on a socket are not among them), from the
// kernel's own count; -1 when unknown.
inline long long BytesWrittenByProcess() {
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// One entry of an archive written by streaming: a folder, or a file of
// `size` bytes, each byte `fill` (or noise that no compressor can shrink,
// when `noise`). A sparse file holds data only in its first
// and last 4 KiB (or all of it when it is shorter than 8 KiB); the rest is a
// hole that the archive records without data.
struct StreamedEntry {
  std::string path;
  long long size = 0;
  char fill = '\0';
  bool sparse = false;
  bool folder = false;
  bool noise = false;
};

// Writes `entries` at `path` as a tar archive (pax), gzip-compressed when
// `gzip`, feeding each file's bytes to the archive a piece at a time, so that
// an archive of a 1 GiB file costs the compressed size, not the file's.
inline bool WriteStreamedTar(const std::string& path, const std::vector<StreamedEntry>& entries, bool gzip = true) {
  constexpr long long kPiece = 1 << 20;
  constexpr long long kSparseEnd = 4096;
  archive* out = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  bool ok = archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK;
  std::string bytes;
  for (const StreamedEntry& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1500000000, 0);
    archive_entry_set_filetype(entry, e.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, e.folder ? 0755 : 0644);
    // The pieces of data: the whole file, or its two ends when sparse.
    std::vector<std::pair<long long, long long>> data;
    if (!e.folder) {
      archive_entry_set_size(entry, e.size);
      if (e.sparse && e.size >= 2 * kSparseEnd) {
        data = {{0, kSparseEnd}, {e.size - kSparseEnd, kSparseEnd}};
        for (const auto& region : data) archive_entry_sparse_add_entry(entry, region.first, region.second);
      } else {
        data = {{0, e.size}};
      }
    }
    ok = archive_write_header(out, entry) == ARCHIVE_OK;
    bytes.assign(static_cast<std::size_t>(kPiece), e.fill);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (const auto& region : data) {
      for (long long done = 0; ok && done < region.second; done += kPiece) {
        const std::size_t length = static_cast<std::size_t>(std::min(kPiece, region.second - done));
        for (std::size_t i = 0; e.noise && i < length; ++i) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          bytes[i] = static_cast<char>(state >> 56);
        }
        ok = archive_write_data(out, bytes.data(), length) == static_cast<la_ssize_t>(length);
      }
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(out) == ARCHIVE_OK && ok;
  archive_write_free(out);
  return ok;
}

// Every path under `root` (links not followed) with what it is: a folder, a
// link and its target, or a file with its mode, link count and content.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    std::string what;
    if (it->is_symlink()) {
      what = "link " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      what = "folder";
    } else if (it->is_regular_file()) {
      struct stat info {};
      ::lstat(path.c_str(), &info);
      what = "file " + std::to_string(info.st_mode) + " " + std::to_string(info.st_nlink) + " " + ReadFile(path);
    } else {
      what = "other";  // never opened: a named pipe would block the reader
    }
    entries[path.lexically_relative(root).string()] = what;
  }
  return entries;
}

// The names directly inside `folder`, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The first complete line of the file at `path`, waiting for it up to
// `timeout`; empty when none came.
inline std::string WaitForLine(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string text = ReadFile(path);
    const std::size_t newline = text.find('\n');
    if (newline != std::string::npos) return text.substr(0, newline);
    if (std::chrono::steady_clock::now() >= deadline) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace hand_over_test
