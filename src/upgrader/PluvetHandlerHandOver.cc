// PluvetHandler's hand-over to the upgrader: the install record, the copy (or
// the unpacked archive) of the upgrader in the sandbox data folder, its
// detached start, and the copy of the client's data for a move to the
// application store. Everything here is done natively: no shell, no external
// tool.
#include "PluvetHandler.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include <Brantel/FolderProvider.h>

#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "pluvet.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUpgraderBundleName[] = "Tarrowin.app";
constexpr char kPackedUpgraderName[] = "upgrader.tar.gz";
constexpr char kInstallRecordName[] = "inst_path.log";
constexpr char kMigrationFolderName[] = "Kavo-Migration";
constexpr char kPreferencesName[] = "preferences";
constexpr char kBundleContentsFolder[] = "contents/";

void Log(const std::string& message) { updater::SystemLog().Write(message); }

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The folder of the application bundle that holds the upgrader's source:
// the source up to and including its last "/", cut before the first path
// component "Contents/" (compared ignoring case; the component and all after
// it go). The case of what is kept is left alone: the upgrader checks that
// the path exists, and a case-sensitive file system would not find a
// lower-cased one.
std::string InstalledBundlePath(const std::string& upgraderSource) {
  const std::size_t slash = upgraderSource.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string path = upgraderSource.substr(0, slash + 1);
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t at = lower.find(kBundleContentsFolder); at != std::string::npos;
       at = lower.find(kBundleContentsFolder, at + 1)) {
    // Only a whole component counts: "/x/MyContents/" is no bundle's contents.
    if (at == 0 || lower[at - 1] == '/') {
      path.resize(at);
      break;
    }
  }
  return path;
}

void WriteInstallRecord(const std::string& sandbox, const std::string& upgraderSource) {
  const std::string record = sandbox + kInstallRecordName;
  std::ofstream out(record, std::ios::binary | std::ios::trunc);
  if (!out) {
    Log("cannot write " + record + ": " + std::strerror(errno));
    return;
  }
  out << InstalledBundlePath(upgraderSource);
  out.close();
  if (!out) Log("cannot write " + record);
}

// A fresh, empty folder inside `folder` (ending in "/") for work that must
// not touch anything else until it is complete; empty on failure.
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

void RemoveTree(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) Log("cannot remove " + path + ": " + error.message());
}

// Puts `fresh` (a complete bundle) at `target`, removing whatever held that
// name before, so that nothing of an earlier copy survives.
bool ReplaceWith(const std::string& fresh, const std::string& target) {
  std::error_code error;
  fs::remove_all(target, error);
  if (error) {
    Log("cannot remove the earlier " + target + ": " + error.message());
    return false;
  }
  fs::rename(fresh, target, error);
  if (error) {
    Log("cannot move " + fresh + " to " + target + ": " + error.message());
    return false;
  }
  return true;
}

// Copies the upgrader bundle into the sandbox folder, symbolic links as
// links. The copy is made beside the target first and takes the target's
// place only once complete, so a failed copy leaves an earlier one usable.
void CopyUpgraderBundle(const std::string& source, const std::string& sandbox) {
  std::error_code error;
  // A bundle reached through a link is copied as the folder it names: a copy
  // of the link alone would point nowhere from the sandbox folder.
  const fs::path bundle = fs::canonical(source, error);
  if (error || !fs::is_directory(bundle, error)) {
    Log("no upgrader bundle to copy at " + source);
    return;
  }
  const std::string scratch = MakeScratchFolder(sandbox);
  if (scratch.empty()) return;
  const std::string copy = scratch + "/" + kUpgraderBundleName;
  fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    Log("cannot copy " + source + " to " + sandbox + ": " + error.message());
  } else {
    ReplaceWith(copy, sandbox + kUpgraderBundleName);
  }
  RemoveTree(scratch);
}

// --- unpacking ---------------------------------------------------------------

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
      Log("the packed upgrader's link " + it->path().string() + " leads out of its folder");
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

bool CopyEntryData(archive* reader, archive* writer, std::string& why) {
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
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      why = ArchiveError(writer);
      return false;
    }
  }
}

// Unpacks `archivePath` into the folder `root` (canonical).
bool Unpack(const std::string& archivePath, const fs::path& root) {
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
  if (archive_read_open_filename(reader.handle, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    Log("cannot open " + archivePath + ": " + ArchiveError(reader.handle));
    return false;
  }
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
      Log("refusing the packed upgrader " + archivePath + ": " + why);
      return false;
    }
    const std::string placed = (root / Join(Components(archive_entry_pathname(entry)))).string();
    archive_entry_copy_pathname(entry, placed.c_str());
    if (const char* linked = archive_entry_hardlink(entry)) {
      const std::string linkedPlaced = (root / Join(Components(linked))).string();
      archive_entry_copy_hardlink(entry, linkedPlaced.c_str());
    }
    if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN) {
      Log("cannot unpack " + archivePath + ": " + ArchiveError(writer.handle));
      return false;
    }
    if (archive_entry_size(entry) > 0 && !CopyEntryData(reader.handle, writer.handle, why)) {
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

// --- migration ---------------------------------------------------------------

bool IsDatabaseName(const std::string& name) {
  const std::string suffix = ".db";
  // Hidden files are left out, as a "*.db" pattern leaves them out.
  return name.size() > suffix.size() && name.front() != '.' &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void CopyInto(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::remove_all(destination, error);  // an earlier copy, file or folder, goes whole
  if (error) {
    Log("cannot replace " + destination.string() + ": " + error.message());
    return;
  }
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) Log("cannot copy " + source.string() + " to " + destination.string() + ": " + error.message());
}

}  // namespace

void PluvetHandler::GetSandboxDataFolder(std::string& folder) { folder = updater::FindSandboxDataFolder(); }

int PluvetHandler::runUpgrader(int flags, bool extract) {
  std::string sandbox;
  GetSandboxDataFolder(sandbox);
  if (sandbox.empty()) return PLUVET_NO_LAUNCH_FOLDER;
  sandbox = WithSlash(sandbox);

  const std::string executableFolder = updater::ExecutableFolder();
  const std::string source = executableFolder + kUpgraderBundleName;
  WriteInstallRecord(sandbox, source);

  if (!extract || !ExtractUpgrader(std::string(), sandbox)) {
    if (executableFolder.empty()) {
      Log("the running program's folder is unknown; the upgrader is not copied");
    } else {
      CopyUpgraderBundle(source, sandbox);
    }
  }

  std::vector<std::string> arguments;
  if (flags & PLUVET_FLAG_FORCE) {
    arguments.push_back("-force");
  } else if (flags & PLUVET_FLAG_EMERGENCY) {
    arguments.push_back("-hidenote");
  } else if (flags & PLUVET_FLAG_APPSTORE) {
    arguments.push_back("-appstore");
  }
  const std::string target = sandbox + kUpgraderBundleName;
  if (!updater::LaunchApplication(target, arguments)) Log("cannot start the upgrader " + target);
  return PLUVET_OK;
}

bool PluvetHandler::ExtractUpgrader(const std::string&, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string base = WithSlash(folder);
  const std::string archivePath = base + kPackedUpgraderName;
  std::error_code error;
  if (!fs::is_regular_file(archivePath, error)) return false;

  const std::string scratch = MakeScratchFolder(base);
  if (scratch.empty()) return false;
  const fs::path root = fs::canonical(scratch, error);
  bool unpacked = false;
  if (!error) unpacked = Unpack(archivePath, root);
  const fs::path fresh = root / kUpgraderBundleName;
  if (unpacked && !AllLinksStayInside(root)) unpacked = false;
  if (unpacked && !fs::is_directory(fs::symlink_status(fresh, error))) {
    Log("the packed upgrader " + archivePath + " holds no " + kUpgraderBundleName);
    unpacked = false;
  }
  const std::string target = base + kUpgraderBundleName;
  if (unpacked) unpacked = ReplaceWith(fresh.string(), target);
  RemoveTree(scratch);
  return unpacked && fs::is_directory(target, error);
}

void PluvetHandler::__copyMigrationData() {
  std::string sandbox;
  GetSandboxDataFolder(sandbox);
  if (sandbox.empty()) {
    Log("no sandbox data folder to copy the client's data from");
    return;
  }
  const std::string home = Brantel::GetUserFolder(Brantel::USER_FOLDER_HOME);
  if (home.empty()) {
    Log("no home folder to copy the client's data into");
    return;
  }
  const fs::path migration = fs::path(home) / kMigrationFolderName;
  std::error_code error;
  fs::create_directories(migration, error);
  if (error || !fs::is_directory(migration, error)) {
    Log("cannot make " + migration.string() + (error ? ": " + error.message() : std::string()));
    return;
  }

  fs::directory_iterator it(sandbox, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code copyError;
    if (!IsDatabaseName(name) || !fs::is_regular_file(it->symlink_status(copyError))) continue;
    fs::copy_file(it->path(), migration / name, fs::copy_options::overwrite_existing, copyError);
    if (copyError) Log("cannot copy " + it->path().string() + ": " + copyError.message());
  }
  if (error) Log("cannot list " + sandbox + ": " + error.message());

  const fs::path preferences = fs::path(sandbox) / kPreferencesName;
  if (fs::exists(fs::symlink_status(preferences, error))) CopyInto(preferences, migration / kPreferencesName);
}

void PluvetHandler::_replace_txt(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;  // nothing to find: the text stays as it is
  boost::algorithm::replace_all(text, from, to);
}
