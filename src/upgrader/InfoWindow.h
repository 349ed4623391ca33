#pragma once
// The release-notes window, the upgrader's first window: a sentence with the
// new version number and the notes of the new version, fetched from a notes
// page whose address comes from the localization table. OK opens the install
// window; Cancel (or closing the window) relaunches the client and ends the
// upgrader. The start-up arguments "-force" and "-hidenote" skip the window.
//
// Two classes make it: InfoWindowDelegate, the window's controller (the
// start-up arguments, the buttons, the notes view), and InfoWindowController,
// which owns the binding of the update-information library and does the
// fetching and the relaunch.
//
// Threading: everything runs on the upgrader's main loop thread; the version
// query and the notes fetch block it (up to 10 and 30 seconds).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "PluvetHandler.h"
#include "Tarrowin.h"
#include "UpgraderPlatform.h"

namespace upgrader {

// The longest version sentence, in bytes.
inline constexpr std::size_t kVersionSentenceMaxBytes = 127;

// `format` with its first "%s" replaced by `version` as plain text (every
// other "%" sequence stays as it is), cut to at most
// kVersionSentenceMaxBytes bytes without splitting a UTF-8 character.
std::string VersionSentence(const std::string& format, const std::string& version);

class InfoWindowController {
 public:
  // Makes the handler of the library at `libraryPath`, or of the one beside
  // the executable when it is empty.
  explicit InfoWindowController(const std::string& libraryPath);
  ~InfoWindowController();
  InfoWindowController(const InfoWindowController&) = delete;
  InfoWindowController& operator=(const InfoWindowController&) = delete;

  // Deletes the handler; the queries answer as without a library afterwards.
  void cleanUp();
  bool hasHandler() const { return m_pluvet != nullptr; }

  // The version sentence of `format` (VersionSentence) with the remote
  // version, the empty text when the library cannot give it; nullopt
  // without a handler.
  std::optional<std::string> loadLocalizedVersionString(const std::string& format);

  // Fetches the notes page at `address` (an address starting with "/" is a
  // path on the update host) with a synchronous GET (30 second time-out):
  // nullopt when no body came (a failed exchange or an empty body), whatever
  // the HTTP status; otherwise the notes at `path` (ReleaseNotesOf).
  std::optional<std::string> loadUpdateInfo(const std::string& address, const std::string& path);

  // Whether the document marks the update (any flag set): the update query
  // with an empty local version (read from the installed client's bundle)
  // succeeds and hands out non-zero flags.
  bool isSilentMode();

  // Starts the client at `path` with "-nu"; the empty path means the
  // installed client: the valid install record of the sandbox data folder,
  // else the default bundle (the record is not deleted).
  void launchApp(const std::string& path);

 private:
  std::unique_ptr<PluvetHandler> m_pluvet;
};

// Makes the notes window's controller; null when it cannot be made.
using InfoWindowControllerFactory = std::function<std::unique_ptr<InfoWindowController>()>;

class InfoWindowDelegate {
 public:
  // `arguments`: the start-up arguments after the program name (only the
  // first counts). `openInstallWindow` shows the install window and starts
  // its controller; it is called at most once. `makeController` makes the
  // notes controller (by default one with the platform's library path).
  InfoWindowDelegate(Platform& platform, std::vector<std::string> arguments,
                     std::function<void()> openInstallWindow, InfoWindowControllerFactory makeController = {});
  ~InfoWindowDelegate();
  InfoWindowDelegate(const InfoWindowDelegate&) = delete;
  InfoWindowDelegate& operator=(const InfoWindowDelegate&) = delete;

  // The start: "Memory Error" without a controller; "-force" and "-hidenote"
  // close the window at once; otherwise the window is shown, filled, and
  // the user's answer decides.
  void awakeFromNib();

  void onButtonOkClicked();
  void onButtonCancelClicked();
  // Accepted (or "-force"/"-hidenote"): the install window opens and the
  // loop keeps running. Otherwise the client is relaunched, the controller
  // cleaned up and the upgrader ends with 0.
  void windowWillClose();
  void windowDidBecomeMain() {}

  void loadInformation();
  void loadVersionInfo(const std::string& format);
  void loadUpdateInfo(const std::string& address, const std::string& path);
  // Appends `html` as the content of a new `tag` element at the end of the
  // notes page's body; appendString does so with "div".
  void appendTagToBody(const std::string& tag, const std::string& html);
  void appendString(const std::string& html);
  void cleanUp();

  unsigned char agree = 0;
  unsigned char force = 0;
  std::unique_ptr<InfoWindowController> infoWindowController;

 private:
  Platform& m_platform;
  std::vector<std::string> m_arguments;
  std::function<void()> m_openInstallWindow;
  bool m_installWindowOpened = false;
};

// The program of Tarrowin.h with the notes controller made by
// `makeController`, so that a test can make its creation fail.
int RunTarrowin(const TarrowinOptions& options, Platform& platform, InfoWindowControllerFactory makeController);

}  // namespace upgrader
