// PluvetHandler's hand-over to the upgrader: the install record, the copy (or
// the unpacked archive) of the upgrader in the sandbox data folder, its
// detached start, and the copy of the client's data for a move to the
// application store. Everything here is done natively: no shell, no external
// tool.
#include "PluvetHandler.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include <Brantel/FolderProvider.h>

#include "SafeArchive.h"
#include "InstallPath.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "pluvet.h"

namespace fs = std::filesystem;
using upgrader::kInstallRecordName;

namespace {

constexpr char kUpgraderBundleName[] = "Tarrowin.app";
constexpr char kPackedUpgraderName[] = "upgrader.tar.gz";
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
  const std::string scratch = upgrader::MakeScratchFolder(sandbox);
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

  const std::string scratch = upgrader::MakeScratchFolder(base);
  if (scratch.empty()) return false;
  const fs::path root = fs::canonical(scratch, error);
  bool unpacked = false;
  if (!error) unpacked = upgrader::UnpackArchiveSafely(archivePath, root.string());
  const fs::path fresh = root / kUpgraderBundleName;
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
