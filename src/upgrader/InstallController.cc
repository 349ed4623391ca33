#include "InstallController.h"
#include "InstallControllerInternal.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <Brantel/StringUtility.h>

#include "InstallPath.h"
#include "SafeArchive.h"
#include "UpdateHelpers.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"

namespace fs = std::filesystem;

namespace upgrader {
namespace {

// Where the update service keeps the disk image of the full installer,
// downloaded when the installed client cannot be reached.
constexpr char kDefaultDiskImagePath[] = "/pelox/KAVO/osx/Kavo.dmg";
// The installer volume's name and its package, under the volumes root.
constexpr char kInstallerVolumePrefix[] = "Kavo.pkg";
constexpr char kInstallerPackage[] = "/Kavo.pkg/Kavo.pkg";
constexpr char kInstallerApplication[] = "installer";
// How often, one second apart, the installer volume is waited for.
constexpr int kInstallerWaits = 5;
// The pause between the finished install and the relaunch.
constexpr std::chrono::seconds kPauseBeforeRelaunch{2};
// The download's file name when the address names none that can be used.
constexpr char kFallbackDownloadName[] = "download";

constexpr char kMoveWarning[] = "Warning: error moving Kavo.app file.";
constexpr char kRemoveWarning[] = "Warning: error removing Kavo.app file.";

constexpr char kMv[] = "/bin/mv";
constexpr char kRm[] = "/bin/rm";
constexpr char kChmod[] = "/bin/chmod";

void Log(const std::string& message) { updater::SystemLog().Write(message); }

std::string WithSlash(std::string folder) {
  AddSlashToPath(folder);
  return folder;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsDigest(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!IsHex(c)) return false;
  }
  return true;
}

}  // namespace

// The delimiters of a URL's parts, which stay as they are besides the
// unreserved characters.
constexpr char kUrlDelimiters[] = ":/?#[]@!$&'()*+,;=";

// `address` with every byte a URL may not hold written as %XX (UTF-8
// bytes one by one); existing escapes stay as they are.
std::string EscapeForUrl(const std::string& address) {
  std::string escaped;
  std::size_t from = 0;
  for (std::size_t i = 0; i + 2 < address.size(); ++i) {
    if (address[i] != '%' || !IsHex(address[i + 1]) || !IsHex(address[i + 2])) continue;
    escaped += Brantel::percent_encode(address.substr(from, i - from), kUrlDelimiters);
    escaped.append(address, i, 3);
    from = i + 3;
    i += 2;
  }
  return escaped + Brantel::percent_encode(address.substr(from), kUrlDelimiters);
}

// The file name to store a download of `url` under: the last component of
// the address's path (no query, no fragment), with every character other
// than letters, digits, ".", "_" and "-" replaced by "_". A name that would
// name the folder itself, its parent or the install record gives
// "download".
std::string DownloadFileName(const std::string& url) {
  std::size_t start = 0;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string::npos) start = url.size();
  }
  std::size_t end = url.find_first_of("?#", start);
  if (end == std::string::npos) end = url.size();
  const std::string path = url.substr(start, end - start);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (char& c : name) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  if (name.empty() || name == "." || name == ".." || name == kInstallRecordName) return kFallbackDownloadName;
  return name;
}

namespace {

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Gives every entry of the tree at `root` (the root included) `mode`;
// symbolic links are neither changed nor followed.
void SetModeOfTree(const fs::path& root, fs::perms mode) {
  std::error_code error;
  fs::permissions(root, mode, fs::perm_options::replace, error);
  if (error) Log("cannot set the mode of " + root.string() + ": " + error.message());
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code entryError;
    if (it->is_symlink(entryError)) continue;
    fs::permissions(it->path(), mode, fs::perm_options::replace, entryError);
    if (entryError) Log("cannot set the mode of " + it->path().string() + ": " + entryError.message());
  }
  if (error) Log("cannot walk " + root.string() + ": " + error.message());
}

}  // namespace

upgraderAppDelegate::upgraderAppDelegate(MainLoop& loop, Platform& platform, std::vector<std::string> arguments,
                                         Mode mode)
    : m_loop(loop), m_platform(platform), m_arguments(std::move(arguments)), m_mode(mode) {}

upgraderAppDelegate::~upgraderAppDelegate() {
  // No event of the download may reach a controller that is going away.
  _download.reset();
}

bool upgraderAppDelegate::IsFull() const { return m_mode == Mode::kFull; }

bool upgraderAppDelegate::FirstArgumentIs(const char* argument) const {
  return !m_arguments.empty() && m_arguments.front() == argument;
}

std::string upgraderAppDelegate::Text(const char* key) const { return m_platform.strings->Text(key); }

void upgraderAppDelegate::Pause(std::chrono::milliseconds duration) {
  if (m_platform.pause) m_platform.pause(duration);
}

void upgraderAppDelegate::ShowProgress(double value) {
  if (!IsFull()) return;
  m_platform.ui->SetProgress(value);
  m_platform.ui->RedrawProgress();
}

int upgraderAppDelegate::RunWithSudoFallback(const std::string& tool, const std::vector<std::string>& arguments) {
  const int status = m_platform.rights->RunPrivileged(tool, arguments, false);
  if (status == 0) return 0;
  return m_platform.rights->RunPrivileged(tool, arguments, true);
}

void upgraderAppDelegate::RemoveScratch() {
  if (_unpackFolder.empty()) return;
  std::error_code error;
  fs::remove_all(_unpackFolder, error);
  _unpackFolder.clear();
  _unpackedApp.clear();
}

void upgraderAppDelegate::RemoveDownloadFolder() {
  if (_downloadFolder.empty()) return;
  std::error_code error;
  fs::remove_all(_downloadFolder, error);
  if (error) Log("cannot remove " + _downloadFolder + ": " + error.message());
  _downloadFolder.clear();
}

// ---- Start ------------------------------------------------------------------

void upgraderAppDelegate::awakeFromNib() {
  setFocus();
  _pluvet = std::make_unique<PluvetHandler>(m_platform.libraryPath.empty() ? PluvetHandler::DefaultLibraryPath()
                                                                           : m_platform.libraryPath);
  _needLicenseAgree = false;
  if (IsFull() && FirstArgumentIs("-appstore")) {
    processAppStoreMigration();
    EndProcess(0);
  }

  bool need = false;
  if (_pluvet->isNeedLicenseAgreement(need) == 0) _needLicenseAgree = need;

  std::string link;
  const int linkCode = _needLicenseAgree ? _pluvet->getSetupLink(link) : _pluvet->getUpdateLink(link);
  if (linkCode != 0) {
    Log("no download link from the update information (code " + std::to_string(linkCode) + ")");
    exitWithError(Text("message.error.updateinfo"));
  }

  std::string hash;
  const int hashCode = _needLicenseAgree ? _pluvet->getSetupHash(hash) : _pluvet->getUpdateHash(hash);
  if (hashCode == 0 && IsDigest(hash)) {
    _expectedDigest = hash;
  } else {
    _expectedDigest.clear();
    Log("the download of " + link + " is not checked: the update information gives no usable digest" +
        (hashCode != 0 ? " (code " + std::to_string(hashCode) + ")" : std::string()));
  }

  if (!startDownload(link)) exitWithError(Text("message.error.invalidfile"));
}

void upgraderAppDelegate::setFocus() { m_platform.ui->BringInstallWindowToFront(IsFull()); }

bool upgraderAppDelegate::obtainAuthorization() { return m_platform.rights->Obtain(); }

// ---- Download ---------------------------------------------------------------

bool upgraderAppDelegate::startDownload(const std::string& address) {
  if (!obtainAuthorization()) exitWithError(Text("message.error.authFail"));

  const std::string found = updater::FindSandboxDataFolder();
  if (found.empty()) {
    Log("no sandbox data folder to download into");
    return false;
  }
  const std::string sandbox = WithSlash(found);
  _sandboxFolder = sandbox;

  std::string url = address;
  if (!checkUpdateAvailable(sandbox + kClientBundleName)) {
    url = updater::UpdateServiceUrl(kDefaultDiskImagePath);
    _updateAvailable = false;
  }

  // The download goes into a new folder of its own: the address names the
  // file, and the sandbox folder holds the client's own files, which no name
  // the address gives may reach.
  const std::string escaped = EscapeForUrl(url);
  _downloadFolder = MakeScratchFolder(sandbox);
  if (_downloadFolder.empty()) return false;
  _downloadPath = WithSlash(_downloadFolder) + DownloadFileName(escaped);
  _download = m_platform.downloader->Start(escaped, _downloadPath, this, m_loop);
  return _download != nullptr;
}

bool upgraderAppDelegate::checkUpdateAvailable(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  // The mode change runs with the tools' rights, on a path that only the
  // user they run as can redirect.
  const std::string installed = InstallPathFromRecord(folder, m_platform.rights->RunsAs());
  return m_platform.rights->RunPrivileged(kChmod, {"-R", "775", installed}, true) == 0;
}

void upgraderAppDelegate::OnResponse(long long expectedLength) {
  _bytesReceived = 0;
  _expectedLength = expectedLength;
}

void upgraderAppDelegate::OnData(long long length) {
  if (_expectedLength > 0) {
    const long long total = static_cast<long long>(_bytesReceived) + (length > 0 ? length : 0);
    _bytesReceived = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    ShowProgress(static_cast<float>(_bytesReceived) / static_cast<float>(_expectedLength) * 70.0f);
  } else {
    _bytesReceived = (_bytesReceived + 1) % 10000;
    ShowProgress(_bytesReceived / 150);
  }
}

void upgraderAppDelegate::OnFailure(const std::string& description) {
  _download.reset();
  exitWithError(description);
}

void upgraderAppDelegate::OnFinish() {
  _download.reset();
  setFocus();
  if (IsFull()) m_platform.ui->RedrawProgress();

  if (!_updateAvailable) {
    // The installed client cannot be reached: the user installs from the
    // disk image, which stays where it was downloaded.
    _keepDownload = true;
    if (!m_platform.workspace->OpenFile(_downloadPath)) Log("cannot open " + _downloadPath);
    EndProcess(0);
  }
  if (_needLicenseAgree) {
    if (!_expectedDigest.empty()) checkBinary(_expectedDigest);
    executeInstaller();
    EndProcess(0);
  }

  if (!_expectedDigest.empty()) checkBinary(_expectedDigest);
  setFocus();
  initAppPath();
  ShowProgress(80);
  ShowProgress(85);
  extractSource();
  verifyAppPath();
  removeOldVersionApp();
  copyNewVersionApp();
  ShowProgress(90);
  modifyAuthNewVersionApp();
  if (IsFull()) ShowProgress(m_platform.ui->Progress() + 100);
  Pause(kPauseBeforeRelaunch);
  m_platform.ui->ReportInstalled(_appPath);
  launchKavoApp();
  updateEnd();
  EndProcess(0);
}

// ---- Install ----------------------------------------------------------------

void upgraderAppDelegate::executeInstaller() {
  m_platform.workspace->UnmountVolumes(kInstallerVolumePrefix);
  const std::string package = updater::CurrentConfig().volumesRoot + kInstallerPackage;
  for (int wait = 0; wait < kInstallerWaits && Exists(package); ++wait) Pause(std::chrono::seconds(1));
  // The disk image stays where it was downloaded, for the installer.
  _keepDownload = true;
  if (!m_platform.workspace->OpenFile(_downloadPath)) exitWithError(Text("message.error.opensetup"));
  for (int wait = 0; wait < kInstallerWaits && !Exists(package); ++wait) Pause(std::chrono::seconds(1));
  if (!m_platform.workspace->OpenFileWithApplication(package, kInstallerApplication)) {
    exitWithError(Text("message.error.opensetup"));
  }
}

void upgraderAppDelegate::initAppPath() {
  // The client's record lies in the sandbox folder, beside the download's
  // own folder.
  const std::string record = WithSlash(_sandboxFolder) + kInstallRecordName;
  _recordedPath = ReadInstallRecord(record);
  // Until the steps: the client to relaunch should the unpack fail.
  _appPath = InstallPathOrDefault(_recordedPath, ::geteuid());
  // The record has served its purpose; a later start must not act on it.
  if (Exists(record)) {
    std::error_code error;
    fs::remove(record, error);
    if (error) Log("cannot remove " + record + ": " + error.message());
  }
}

void upgraderAppDelegate::verifyAppPath() {
  // The steps act on the path by its name, each tool looking it up anew, so
  // it is judged for the user they run as, at the last moment before them.
  _appPath = ValidInstallPath(_recordedPath, m_platform.rights->RunsAs());
  if (_appPath.empty()) {
    _appPath = DefaultInstallPath();
    if (!_recordedPath.empty()) Log("the install record is not used; installing at " + _appPath);
  }
}

void upgraderAppDelegate::extractSource() {
  const std::string scratch = MakeScratchFolder(_sandboxFolder);
  if (scratch.empty()) exitWithError(Text("message.error.extractfile"));
  _unpackFolder = scratch;

  std::error_code error;
  const fs::path root = fs::canonical(scratch, error);
  if (error || !UnpackArchiveSafely(_downloadPath, root.string())) {
    Log("cannot unpack " + _downloadPath);
    RemoveScratch();
    exitWithError(Text("message.error.extractfile"));
  }
  const fs::path bundle = root / kClientBundleName;
  if (!fs::is_directory(fs::symlink_status(bundle, error))) {
    Log("the download " + _downloadPath + " holds no " + kClientBundleName);
    RemoveScratch();
    exitWithError(Text("message.error.extractfile"));
  }
  _unpackedApp = bundle.string();
  SetModeOfTree(bundle, fs::perms(0755));
}

void upgraderAppDelegate::removeOldVersionApp() {
  _asidePath.clear();
  if (!Exists(_appPath)) return;
  const std::string aside = _appPath + ".previous-" + std::to_string(::getpid());
  if (RunWithSudoFallback(kMv, {"-f", "-T", _appPath, aside}) != 0) {
    if (IsFull()) Log(kMoveWarning);
    RemoveScratch();
    exitWithError(Text("message.error.replacefile"));
  }
  _asidePath = aside;
}

void upgraderAppDelegate::copyNewVersionApp() {
  const int status = m_platform.rights->RunPrivileged(kMv, {"-f", "-T", _unpackedApp, _appPath}, false);
  std::error_code error;
  if (status == 0 && fs::is_directory(fs::symlink_status(_appPath, error))) return;

  if (IsFull()) Log(kMoveWarning);
  if (!_asidePath.empty()) {
    // Put the earlier version back, clearing whatever part of the new one
    // reached its place.
    if (Exists(_appPath) && RunWithSudoFallback(kRm, {"-rf", _appPath}) != 0) {
      Log("cannot clear " + _appPath + " to put the earlier version back");
    }
    if (RunWithSudoFallback(kMv, {"-f", "-T", _asidePath, _appPath}) != 0) {
      Log("cannot put the earlier version back from " + _asidePath);
    } else {
      _asidePath.clear();
    }
  }
  RemoveScratch();
  exitWithError(Text("message.error.replacefile"));
}

void upgraderAppDelegate::modifyAuthNewVersionApp() {
  if (!_asidePath.empty()) {
    if (RunWithSudoFallback(kRm, {"-rf", _asidePath}) != 0) Log("cannot remove the earlier version at " + _asidePath);
    _asidePath.clear();
  }
  m_platform.rights->RunPrivileged(kChmod, {"-R", "775", _appPath}, false);
}

void upgraderAppDelegate::updateEnd() {
  RemoveDownloadFolder();
  RemoveScratch();
}

void upgraderAppDelegate::launchKavoApp() {
  if (_appPath.empty()) _appPath = DefaultInstallPath();
  if (!updater::LaunchApplication(_appPath, {"-nu"})) Log("cannot relaunch " + _appPath);
}

void upgraderAppDelegate::exitWithError(const std::string& message) {
  Alert alert;
  alert.title = Text("message.error.update");
  alert.text = message;
  alert.style = AlertStyle::kWarning;
  m_platform.ui->ShowAlert(alert);
  // Nothing of a download that is not installed stays behind, unless it was
  // handed to the desktop to open.
  if (!_keepDownload) RemoveDownloadFolder();
  RemoveScratch();
  if (IsFull() && FirstArgumentIs("-force")) EndProcess(-1);
  // Not known yet: the client's record, left in place for the next start.
  if (_appPath.empty()) _appPath = RecordedInstallPath();
  launchKavoApp();
  EndProcess(-1);
}

// ---- Move to the application store -----------------------------------------

void upgraderAppDelegate::processAppStoreMigration() {
  if (!obtainAuthorization()) exitWithError(Text("message.error.authFail"));
  // Two questions; only the first button goes on, since the move removes the
  // installed client.
  auto ask = [this](const char* titleKey, const char* textKey, AlertStyle style) {
    Alert alert;
    alert.title = Text(titleKey);
    alert.text = Text(textKey);
    alert.style = style;
    alert.buttons = {Text("message.mas.migration.button.update"), Text("message.mas.migration.button.cancel")};
    if (m_platform.ui->ShowAlert(alert) != 0) exitWithError(Text("message.mas.migration.cancel"));
  };
  ask("message.mas.migration.info.title", "message.mas.migration.info", AlertStyle::kInformational);
  ask("message.mas.migration.alert.title", "message.mas.migration.alert", AlertStyle::kWarning);

  deleteOriginalApp();
  openMacAppStore(updater::CurrentConfig().storeAddress);
}

void upgraderAppDelegate::deleteOriginalApp() {
  const std::string bundle = DefaultInstallPath();
  if (!Exists(bundle)) return;
  if (RunWithSudoFallback(kRm, {"-rf", bundle}) != 0) Log(kRemoveWarning);
}

void upgraderAppDelegate::openMacAppStore(const std::string& storeAddress) {
  if (!m_platform.workspace->OpenUrl(storeAddress)) Log("cannot open the application store at " + storeAddress);
}

// ---- Digest -----------------------------------------------------------------

void upgraderAppDelegate::checkBinary(const std::string& expectedDigest) {
  unsigned char digest[16] = {};
  if (md5_file_char(_downloadPath.c_str(), digest) != 0) {
    Log("cannot read the download " + _downloadPath + " to check it");
    exitWithError(Text("message.error.opensetup"));
  }
  std::string actual;
  _Hex2Str(digest, actual);
  if (::strcasecmp(actual.c_str(), expectedDigest.c_str()) != 0) {
    Log("the download " + _downloadPath + " has the digest " + actual + ", not " + expectedDigest);
    exitWithError(Text("message.error.invalidfile"));
  }
}

}  // namespace upgrader
