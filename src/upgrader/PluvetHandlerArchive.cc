// The hardened unpacking shared by the hand-over of the packed upgrader and
// the upgrader's install of a downloaded new version (SafeArchive.h). Every
// entry is checked before it is written, against the archive's own name and
// against the disk as unpacked so far, and every symbolic link is checked
// again once the whole tree is in place. What the archive unpacks to is
// counted as it is written, and bounded.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "SafeArchive.h"
#include "UpdaterPlatform.h"

namespace fs = std::filesystem;

namespace {

void Log(const std::string& message) { updater::SystemLog().Write(message); }

// The components of a relative path, without empty and "." ones.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

bool HasDotDot(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == "..") return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// Whether a link at `linkParts` (relative to the extraction folder) whose
// target is `target` stays inside the extraction folder, judged on the text.
bool LinkTargetStaysInside(const std::vector<std::string>& linkParts, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> resolved(linkParts.begin(), linkParts.end() - 1);  // the link's folder
  for (const std::string& part : Components(target)) {
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
    } else {
      resolved.push_back(part);
    }
  }
  return true;
}

bool IsInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Whether `path`, with every symbolic link on the way followed, stays inside
// `root` (both absolute; `root` canonical).
bool ResolvesInside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return !error && IsInside(resolved, root);
}

// After the unpacking, with every link in place: no symbolic link of the
// tree leads out of it, whatever chain of links its target passes through.
bool AllLinksStayInside(const fs::path& root) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return false;
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error || target.is_absolute() || !ResolvesInside(it->path().parent_path() / target, root)) {
      Log("the archive's link " + it->path().string() + " leads out of its folder");
      return false;
    }
  }
  return !error;
}

struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};

struct DiskWriter {
  archive* handle = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(handle); }
};

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

enum class EntryVerdict { kWrite, kSkip, kRefuse };

// Checks one entry before it is written. `root` is the canonical extraction
// folder.
EntryVerdict CheckEntry(archive_entry* entry, const fs::path& root, std::string& why) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || *name == '\0') {
    why = "an entry without a usable name";
    return EntryVerdict::kRefuse;
  }
  const std::string path(name);
  const std::vector<std::string> parts = Components(path);
  if (path.front() == '/') {
    why = "the absolute path " + path;
    return EntryVerdict::kRefuse;
  }
  if (HasDotDot(parts)) {
    why = "the path " + path + " climbs out";
    return EntryVerdict::kRefuse;
  }
  const char* hardlink = archive_entry_hardlink(entry);
  if (parts.empty()) {
    // The archive's own top folder ("./") is the extraction folder itself.
    if (hardlink == nullptr && archive_entry_filetype(entry) == AE_IFDIR) return EntryVerdict::kSkip;
    why = "an entry named " + path + " that is no folder";
    return EntryVerdict::kRefuse;
  }
  // Judged on the disk as it is now: a link unpacked earlier must not carry
  // this entry out of the folder.
  if (!ResolvesInside(root / Join(parts), root)) {
    why = "the path " + path + " passes through a link out of the folder";
    return EntryVerdict::kRefuse;
  }
  if (hardlink != nullptr) {
    const std::string target(hardlink);
    const std::vector<std::string> targetParts = Components(target);
    if (target.empty() || target.front() == '/' || HasDotDot(targetParts) || targetParts.empty() ||
        !ResolvesInside(root / Join(targetParts), root)) {
      why = "the hard link " + path + " to " + target;
      return EntryVerdict::kRefuse;
    }
    return EntryVerdict::kWrite;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return EntryVerdict::kWrite;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !LinkTargetStaysInside(parts, target)) {
        why = "the link " + path + " to " + (target != nullptr ? target : "nothing") + " leads out";
        return EntryVerdict::kRefuse;
      }
      return EntryVerdict::kWrite;
    }
    default:
      why = "the entry " + path + " is neither a file, a folder nor a link";
      return EntryVerdict::kRefuse;
  }
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

// What an archive may unpack to, and what it has unpacked so far: each entry
// costs its own room and its file's length, the larger of what its header
// announces and what its data reaches (the data handed over counted in full,
// so that headers that understate it do not hide it).
class UnpackBudget {
 public:
  explicit UnpackBudget(std::uint64_t archiveBytes)
      : m_limit(std::min(upgrader::kMaxUnpackedBytes,
                         SaturatingAdd(SaturatingMultiply(archiveBytes, upgrader::kMaxUnpackRatio),
                                       upgrader::kUnpackSlackBytes))),
        m_archiveBytes(archiveBytes) {}

  // A new entry whose header announces `announced` bytes and whose writing
  // makes `folders` folders on the way to it; false when the total would
  // then pass the limit.
  bool StartEntry(std::uint64_t announced, std::uint64_t folders) {
    m_entryStart = SaturatingAdd(m_used, SaturatingMultiply(upgrader::kUnpackEntryBytes, SaturatingAdd(folders, 1)));
    m_announced = announced;
    m_data = 0;
    m_extent = 0;
    return Charge();
  }

  // `size` more bytes of the entry's data, at `offset` in its file.
  bool AddData(la_int64_t offset, std::size_t size) {
    if (offset < 0) return false;
    m_data = SaturatingAdd(m_data, size);
    m_extent = std::max(m_extent, SaturatingAdd(static_cast<std::uint64_t>(offset), size));
    return Charge();
  }

  std::string Refusal() const {
    return "it unpacks to more than " + std::to_string(m_limit) + " bytes, the most an archive of " +
           std::to_string(m_archiveBytes) + " bytes may unpack to";
  }

 private:
  bool Charge() {
    m_used = SaturatingAdd(m_entryStart, std::max({m_announced, m_data, m_extent}));
    return m_used <= m_limit;
  }

  const std::uint64_t m_limit;
  const std::uint64_t m_archiveBytes;
  std::uint64_t m_used = 0;
  // The current entry.
  std::uint64_t m_entryStart = 0;
  std::uint64_t m_announced = 0;
  std::uint64_t m_data = 0;
  std::uint64_t m_extent = 0;
};

// The folders that writing the entry named `parts` under `root` makes on the
// way to it: those of its leading components that are not there yet (the
// writer makes them all, each taking room of its own).
std::uint64_t FoldersOnTheWay(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    std::error_code error;
    if (!fs::exists(fs::symlink_status(at, error))) return parts.size() - 1 - i;
  }
  return 0;
}

// The length a file entry announces; 0 for other entries and when unknown.
std::uint64_t AnnouncedLength(archive_entry* entry) {
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return 0;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

bool CopyEntryData(archive* reader, archive* writer, UnpackBudget& budget, std::string& why) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return true;
    if (read < ARCHIVE_WARN) {
      why = ArchiveError(reader);
      return false;
    }
    // Counted before it is written: nothing past the limit reaches the disk.
    if (!budget.AddData(offset, size)) {
      why = budget.Refusal();
      return false;
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      why = ArchiveError(writer);
      return false;
    }
  }
}

// Unpacks `archivePath` into the folder `root` (canonical).
bool UnpackEntries(const std::string& archivePath, const fs::path& root) {
  ArchiveReader reader;
  DiskWriter writer;
  if (reader.handle == nullptr || writer.handle == nullptr) return false;
  archive_read_support_filter_all(reader.handle);
  archive_read_support_format_all(reader.handle);
  // Each entry is written at its checked name under `root`, an absolute path:
  // the writer's own refusal of absolute names would then refuse every entry,
  // so that check is CheckEntry's, made on the archive's own name. Working
  // with absolute paths leaves the process's working directory alone, which
  // other threads of the client may rely on. `root` is canonical, so the
  // writer's refusal to pass through symbolic links concerns only what the
  // archive itself made.
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM);
  std::error_code sizeError;
  const std::uintmax_t archiveBytes = fs::file_size(archivePath, sizeError);
  if (sizeError) {
    Log("cannot open " + archivePath + ": " + sizeError.message());
    return false;
  }
  if (archive_read_open_filename(reader.handle, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    Log("cannot open " + archivePath + ": " + ArchiveError(reader.handle));
    return false;
  }
  UnpackBudget budget(archiveBytes);
  std::string why;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      Log("cannot read " + archivePath + ": " + ArchiveError(reader.handle));
      return false;
    }
    const EntryVerdict verdict = CheckEntry(entry, root, why);
    if (verdict == EntryVerdict::kSkip) continue;
    if (verdict == EntryVerdict::kRefuse) {
      Log("refusing the archive " + archivePath + ": " + why);
      return false;
    }
    const std::vector<std::string> parts = Components(archive_entry_pathname(entry));
    if (!budget.StartEntry(AnnouncedLength(entry), FoldersOnTheWay(root, parts))) {
      Log("refusing the archive " + archivePath + ": " + budget.Refusal());
      return false;
    }
    const std::string placed = (root / Join(parts)).string();
    archive_entry_copy_pathname(entry, placed.c_str());
    if (const char* linked = archive_entry_hardlink(entry)) {
      const std::string linkedPlaced = (root / Join(Components(linked))).string();
      archive_entry_copy_hardlink(entry, linkedPlaced.c_str());
    }
    if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN) {
      Log("cannot unpack " + archivePath + ": " + ArchiveError(writer.handle));
      return false;
    }
    // Every entry's data is read, whatever its header says it holds.
    if (!CopyEntryData(reader.handle, writer.handle, budget, why)) {
      Log("cannot unpack " + archivePath + ": " + why);
      return false;
    }
    if (archive_write_finish_entry(writer.handle) < ARCHIVE_WARN) {
      Log("cannot unpack " + archivePath + ": " + ArchiveError(writer.handle));
      return false;
    }
  }
  // Closing applies what was put off to the end (folder times and modes).
  if (archive_write_close(writer.handle) < ARCHIVE_WARN) {
    Log("cannot unpack " + archivePath + ": " + ArchiveError(writer.handle));
    return false;
  }
  return true;
}

}  // namespace

namespace upgrader {

std::string MakeScratchFolder(const std::string& folder) {
  std::string pattern = folder + ".upgrader-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    Log("cannot make a work folder in " + folder + ": " + std::strerror(errno));
    return std::string();
  }
  return std::string(name.data());
}

bool UnpackArchiveSafely(const std::string& archivePath, const std::string& root) {
  const fs::path base(root);
  return UnpackEntries(archivePath, base) && AllLinksStayInside(base);
}

}  // namespace upgrader
