/*
 * Builds and drives the release-notes window: VersionSentence fills the version sentence,
 * InfoWindowController answers the version, notes and silent-mode questions through its library
 * handler and relaunches the client, and InfoWindowDelegate ties them to the platform's UI.
 * awakeFromNib must run first; it either closes at once for "-force"/"-hidenote" or shows the
 * window, fills it through loadInformation and blocks on the user's answer. Every path ends in
 * windowWillClose, which either opens the install window or relaunches the client and ends the
 * process.
 */
#include "InfoWindow.h"

#include <new>
#include <utility>

#include "InstallPath.h"
#include "ReleaseNotes.h"
#include "UpdateHelpers.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"

namespace upgrader {

namespace {

constexpr int kNotesTimeoutSeconds = 30;

// The localization keys of the window.
constexpr char kVersionFormatKey[] = "dialog.inform.version";
constexpr char kNotesAddressKey[] = "update.summary.url";
constexpr char kSilentNotesAddressKey[] = "update.summary.url.silent";
constexpr char kNoVersionKey[] = "message.error.productversion";
constexpr char kNoNotesKey[] = "message.error.updateinfo";

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while a lead byte such
// as 0xC3 gives 0xC0.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string VersionSentence(const std::string& format, const std::string& version) {
  std::string sentence = format;
  const std::size_t marker = sentence.find("%s");
  // Only one search is made, so a "%s" inside `version` stays as literal text.
  if (marker != std::string::npos) sentence.replace(marker, 2, version);
  // With a 130-byte sentence the cut starts at 127; sentence[127] exists because the size is above
  // the limit, and if it is a continuation byte the cut moves back to its character's lead byte,
  // which resize then drops with it.
  if (sentence.size() > kVersionSentenceMaxBytes) {
    std::size_t cut = kVersionSentenceMaxBytes;
    // The byte at the cut starts the first character left out; backing off
    // over continuation bytes keeps the last character whole.
    while (cut > 0 && IsContinuationByte(sentence[cut])) --cut;
    sentence.resize(cut);
  }
  return sentence;
}

// ---- InfoWindowController

InfoWindowController::InfoWindowController(const std::string& libraryPath)
    : m_pluvet(std::make_unique<PluvetHandler>(libraryPath.empty() ? PluvetHandler::DefaultLibraryPath()
                                                                   : libraryPath)) {}

InfoWindowController::~InfoWindowController() = default;

void InfoWindowController::cleanUp() { m_pluvet.reset(); }

std::optional<std::string> InfoWindowController::loadLocalizedVersionString(const std::string& format) {
  if (!m_pluvet) return std::nullopt;
  std::string version;
  // A failed query still yields a sentence with an empty version; nullopt comes only once cleanUp
  // has removed the handler.
  if (m_pluvet->getRemoteVersion(version) != 0) version.clear();
  return VersionSentence(format, version);
}

std::optional<std::string> InfoWindowController::loadUpdateInfo(const std::string& address,
                                                                 const std::string& path) {
  // "/notes" becomes UpdateServiceUrl("/notes"); any other address, the empty one included, is
  // fetched as given.
  const std::string url =
      (!address.empty() && address[0] == '/') ? updater::UpdateServiceUrl(address) : address;
  // The status is not looked at: any page with a body is read.
  std::string body;
  int status = 0;
  // The status stays unread; an empty body counts as no notes, so the delegate shows the fallback
  // text.
  if (!FetchDocument(url, kNotesTimeoutSeconds, body, status) || body.empty()) return std::nullopt;
  return ReleaseNotesOf(body, path);
}

bool InfoWindowController::isSilentMode() {
  if (!m_pluvet) return false;
  // The query reads the local version from the application root, which is
  // the installed client's bundle, not a "Kavo.app" in whatever folder the
  // upgrader was started from. The library reads it by name after the
  // document's fetch, so the record counts only on a way that no other user
  // can redirect (InstallPath.h).
  m_pluvet->setAppRoot(RecordedInstallPath());
  bool needUpgrade = false;
  std::string localVersion;
  std::string remoteVersion;
  int flags = 0;
  // Flags count only when the query itself returns 0; a failed query never reports silent mode.
  return m_pluvet->queryNeedUpgrade(needUpgrade, localVersion, remoteVersion, flags) == 0 && flags != 0;
}

void InfoWindowController::launchApp(const std::string& path) {
  // The recorded client, on a way only this process's user can redirect.
  const std::string bundle = path.empty() ? RecordedInstallPath() : path;
  // A failed start is only logged; the caller goes on to end the process.
  if (!updater::LaunchApplication(bundle, {"-nu"})) {
    updater::SystemLog().Write("the client at " + bundle + " could not be started");
  }
}

// ---- InfoWindowDelegate

InfoWindowDelegate::InfoWindowDelegate(Platform& platform, std::vector<std::string> arguments,
                                       std::function<void()> openInstallWindow,
                                       InfoWindowControllerFactory makeController)
    : m_platform(platform),
      m_arguments(std::move(arguments)),
      m_openInstallWindow(std::move(openInstallWindow)) {
  if (makeController) {
    infoWindowController = makeController();
  } else {
    // The nothrow form leaves the pointer null when allocation fails, which awakeFromNib reports
    // as "Memory Error".
    infoWindowController.reset(new (std::nothrow) InfoWindowController(platform.libraryPath));
  }
}

InfoWindowDelegate::~InfoWindowDelegate() = default;

void InfoWindowDelegate::awakeFromNib() {
  if (!infoWindowController) {
    Alert alert;
    alert.title = "Memory Error";
    m_platform.ui->ShowAlert(alert);
    return;
  }
  const std::string first = m_arguments.empty() ? std::string() : m_arguments[0];
  // Only the first argument is compared; any later ones are ignored.
  if (first == "-force") {
    force = 1;
    windowWillClose();
    return;
  }
  if (first == "-hidenote") {
    agree = 1;
    windowWillClose();
    return;
  }
  m_platform.ui->ShowNotesWindow();
  loadInformation();
  // WaitForNotesAnswer blocks until the user answers; true counts as OK.
  if (m_platform.ui->WaitForNotesAnswer()) {
    onButtonOkClicked();
  } else {
    onButtonCancelClicked();
  }
}

void InfoWindowDelegate::onButtonOkClicked() {
  agree = 1;
  windowWillClose();
}

void InfoWindowDelegate::onButtonCancelClicked() {
  agree = 0;
  windowWillClose();
}

void InfoWindowDelegate::windowWillClose() {
  if (force == 1 || agree == 1) {
    // The flag keeps the install window from opening twice when windowWillClose runs again, such
    // as after OK followed by closing.
    if (!m_installWindowOpened) {
      m_installWindowOpened = true;
      if (m_openInstallWindow) m_openInstallWindow();
    }
    return;
  }
  // The empty path makes launchApp use the recorded install path.
  if (infoWindowController) infoWindowController->launchApp(std::string());
  // The library handler is released before EndProcess.
  cleanUp();
  EndProcess(0);
}

void InfoWindowDelegate::loadInformation() {
  loadVersionInfo(m_platform.strings->Text(kVersionFormatKey));
  const bool silent = infoWindowController && infoWindowController->isSilentMode();
  // Silent mode picks the other localization key for the notes address.
  loadUpdateInfo(m_platform.strings->Text(silent ? kSilentNotesAddressKey : kNotesAddressKey), kReleaseNotesPath);
}

void InfoWindowDelegate::loadVersionInfo(const std::string& format) {
  std::optional<std::string> sentence;
  if (infoWindowController) sentence = infoWindowController->loadLocalizedVersionString(format);
  if (sentence) {
    m_platform.ui->SetVersionSentence(*sentence);
    return;
  }
  Alert alert;
  alert.title = "Warning";
  alert.text = m_platform.strings->Text(kNoVersionKey);
  alert.style = AlertStyle::kWarning;
  m_platform.ui->ShowAlert(alert);
}

void InfoWindowDelegate::loadUpdateInfo(const std::string& address, const std::string& path) {
  std::optional<std::string> notes;
  if (infoWindowController) notes = infoWindowController->loadUpdateInfo(address, path);
  m_platform.ui->ClearNotes();
  // The fallback text goes into a div element, just like fetched notes.
  appendString(notes ? *notes : m_platform.strings->Text(kNoNotesKey));
}

void InfoWindowDelegate::appendTagToBody(const std::string& tag, const std::string& html) {
  m_platform.ui->AppendNotesHtml(tag, html);
}

void InfoWindowDelegate::appendString(const std::string& html) { appendTagToBody("div", html); }

void InfoWindowDelegate::cleanUp() {
  if (infoWindowController) infoWindowController->cleanUp();
}

}  // namespace upgrader
