// libFuzzer target of the upgrader's unpacking of a downloaded archive
// (UnpackArchiveSafely: the checked unpacking of every entry, then the check
// of every link of the tree), with the real limits.
//
// Every run writes the input to a temporary archive file and unpacks it into
// an empty temporary target folder. Beside the target lies a sentinel folder
// holding one file, and the archive itself; after the unpacking:
//   - the run's folder holds the archive, the target and the sentinel, and
//     nothing else; the sentinel holds its file, unchanged and with no other
//     name; the archive is unchanged;
//   - everything in the target lies inside it (each entry's folder resolves
//     inside the target), and no file of the target is a second name of a
//     file outside it;
//   - what the target holds is within the bound: every entry (folders the
//     unpacker made on its way included) costs kUnpackEntryBytes, every file
//     its length, and the total stays within the smaller of
//     kMaxUnpackedBytes and kMaxUnpackRatio times the archive's size plus
//     kUnpackSlackBytes, whether the unpacking was refused or not;
//   - an unpacking that succeeded left no link that leads out of the target,
//     whatever chain of links it passes through.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "SafeArchive.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "archive unpack fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

void Check(bool holds, const char* what, const std::string& detail = std::string()) {
  if (!holds) Broken(what, detail);
}

constexpr char kSecret[] = "the sentinel's own bytes";

std::string g_base;  // this process's temporary folder, by its resolved path

bool IsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lets the owner into every folder of the tree again (an archive may have
// given its folders any mode), so that the tree can be walked and removed.
void OpenUp(const fs::path& root) {
  std::error_code error;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (it->is_directory(entryError) && !it->is_symlink(entryError)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryError);
    }
  }
}

void Remove(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  OpenUp(path);
  fs::remove_all(path, error);
  Check(!error, "cannot remove", path.string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/archive-unpack-fuzz-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) Broken("no temporary folder");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(pattern.c_str(), nullptr), &std::free);
  if (!resolved) Broken("the temporary folder has no resolved path");
  g_base = resolved.get();
  std::atexit([] { Remove(g_base); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const fs::path run = fs::path(g_base) / "run";
  Remove(run);
  const fs::path archive = run / "download.archive";
  const fs::path target = run / "target";
  const fs::path sentinel = run / "sentinel";
  const fs::path secret = sentinel / "secret";
  std::error_code error;
  fs::create_directories(target, error);
  fs::create_directories(sentinel, error);
  Check(!error, "cannot make the run's folders");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(secret, std::ios::binary) << kSecret;
    if (!out) Broken("cannot write the archive");
  }
  struct stat secretBefore;
  Check(::lstat(secret.c_str(), &secretBefore) == 0, "no sentinel file");

  const bool unpacked = upgrader::UnpackArchiveSafely(archive.string(), target.string());
  OpenUp(target);

  // Nothing beside the target changed.
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(run, error)) {
    names.insert(entry.path().filename().string());
  }
  Check(names == std::set<std::string>{"download.archive", "target", "sentinel"},
        "something was made beside the target");
  names.clear();
  for (const fs::directory_entry& entry : fs::directory_iterator(sentinel, error)) {
    names.insert(entry.path().filename().string());
  }
  Check(names == std::set<std::string>{"secret"}, "the sentinel folder changed");
  struct stat secretAfter;
  Check(::lstat(secret.c_str(), &secretAfter) == 0 && S_ISREG(secretAfter.st_mode) && secretAfter.st_nlink == 1 &&
            ReadFile(secret) == kSecret,
        "the sentinel file changed");
  struct stat archiveAfter;
  Check(::lstat(archive.c_str(), &archiveAfter) == 0 && S_ISREG(archiveAfter.st_mode) && archiveAfter.st_nlink == 1 &&
            ReadFile(archive) == bytes,
        "the archive changed");

  // Everything lies inside the target, within the bound.
  const std::uint64_t limit =
      std::min(upgrader::kMaxUnpackedBytes,
               static_cast<std::uint64_t>(size) * upgrader::kMaxUnpackRatio + upgrader::kUnpackSlackBytes);
  std::uint64_t used = 0;
  std::set<std::pair<dev_t, ino_t>> files;
  fs::recursive_directory_iterator it(target, fs::directory_options::none, error);
  Check(!error, "cannot walk the target");
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    Check(!error, "cannot walk the target");
    const fs::path path = it->path();
    std::unique_ptr<char, decltype(&std::free)> folder(::realpath(path.parent_path().c_str(), nullptr), &std::free);
    Check(folder && IsInside(fs::path(folder.get()), target), "an entry outside the target", path.string());
    struct stat st;
    Check(::lstat(path.c_str(), &st) == 0, "an entry that cannot be looked at", path.string());
    Check(st.st_ino != secretAfter.st_ino && st.st_ino != archiveAfter.st_ino,
          "a second name of a file outside the target", path.string());
    Check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode), "an entry of another kind",
          path.string());
    used += upgrader::kUnpackEntryBytes;
    if (S_ISREG(st.st_mode) && files.insert({st.st_dev, st.st_ino}).second) {
      used += static_cast<std::uint64_t>(st.st_size);
    }
    if (unpacked && S_ISLNK(st.st_mode)) {
      const fs::path resolved = fs::weakly_canonical(path, error);
      Check(!error && IsInside(resolved, target), "a link leads out of the target", path.string());
    }
  }
  Check(used <= limit, "the unpacked tree passes the bound",
        std::to_string(used) + " bytes for an archive of " + std::to_string(size));
  return 0;
}
