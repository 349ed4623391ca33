#pragma once
// What the upgrader needs of the desktop it runs on, each behind a small
// interface of its own: the platform's implementation (UpgraderLinux.h) and,
// in the tests, a scripted one. The install controller and the release-notes
// window reach them only through a Platform, so one program runs with the
// terminal, the real rights and the network, and a test runs the same steps
// with scripted answers.
//
// Every call is made on the upgrader's main loop thread (MainLoop.h) and may
// block it, as the steps of the upgrader do.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace upgrader {

class MainLoop;

// ---- The user interface: alerts, the install window, the notes window.

enum class AlertStyle { kInformational, kWarning };

struct Alert {
  std::string title;
  std::string text;
  AlertStyle style = AlertStyle::kWarning;
  // The buttons, first one first; none means one "OK" button.
  std::vector<std::string> buttons;
};

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;

  // Shows a modal alert and returns the index of the button chosen (0 for
  // the first one).
  virtual int ShowAlert(const Alert& alert) = 0;

  // The install window. `withProgress` is false for the reduced window of
  // the force-update mode, which shows no progress.
  virtual void ShowInstallWindow(bool withProgress) = 0;
  // Brings the install window to the front; `focusProgress` also makes the
  // progress bar the window's first responder.
  virtual void BringInstallWindowToFront(bool focusProgress) = 0;
  // The progress bar's value, from 0 to 100 (values beyond are held at the
  // bounds), and its redraw: a value shows once the bar is redrawn.
  virtual void SetProgress(double value) = 0;
  virtual double Progress() const = 0;
  virtual void RedrawProgress() = 0;
  // Tells the user that the client at `bundlePath` was replaced by the new
  // version (the in-place install's last word before the relaunch).
  virtual void ReportInstalled(const std::string& bundlePath) = 0;

  // The release-notes window: shown in front of every other window.
  virtual void ShowNotesWindow() = 0;
  // The sentence with the new version number.
  virtual void SetVersionSentence(const std::string& sentence) = 0;
  // The notes view: cleared to an empty page, then HTML appended as the
  // content of a new element `tag` at the end of the page's body.
  virtual void ClearNotes() = 0;
  virtual void AppendNotesHtml(const std::string& tag, const std::string& html) = 0;
  // Waits for the user to close the notes window: true for OK, false for
  // Cancel or a window closed another way.
  virtual bool WaitForNotesAnswer() = 0;
};

// ---- Administrator rights.

class IAdminRights {
 public:
  virtual ~IAdminRights() = default;
  // Obtains the right to run tools as the administrator; false when the user
  // or the system refuses. The system may ask for a password here.
  virtual bool Obtain() = 0;
  // Runs `tool` (an absolute path) with `arguments` after its own name, with
  // administrator rights, and waits for it: its exit status, or -1 when it
  // could not be started or did not exit normally. `withSudo`: when the
  // usual way cannot start the tool, try once more through "sudo -n".
  virtual int RunPrivileged(const std::string& tool, const std::vector<std::string>& arguments, bool withSudo) = 0;
  // The user the tools run as: the paths handed to them must be ones that no
  // other user can redirect (InstallPath.h). The superuser unless the tools
  // run with this process's own rights.
  virtual uid_t RunsAs() { return 0; }
};

// ---- The download.

// The events of one download; they arrive as tasks of the upgrader's main
// loop, in this order: OnResponse once, OnData for each piece written, then
// exactly one of OnFailure and OnFinish. A delegate may delete the download
// from inside any event; no event follows that.
class IDownloadDelegate {
 public:
  virtual ~IDownloadDelegate() = default;
  // The response arrived; `expectedLength` is the body's announced length,
  // or -1 when the response announces none.
  virtual void OnResponse(long long expectedLength) = 0;
  // `length` more bytes of the body are in the destination file.
  virtual void OnData(long long length) = 0;
  // The transfer failed; `description` says why, for a person.
  virtual void OnFailure(const std::string& description) = 0;
  // The whole body is in the destination file.
  virtual void OnFinish() = 0;
};

// A download in progress; deleting it stops it (no event follows).
class IDownload {
 public:
  virtual ~IDownload() = default;
};

class IDownloader {
 public:
  virtual ~IDownloader() = default;
  // Starts a GET of `url` (http or https) whose body is stored as received,
  // unchanged, in a new file at `destination`: whatever already has that
  // name (a file, a link, a folder) is left alone and the download refused.
  // Events go to `delegate` through `loop`. Null when the download cannot be
  // created (an address it cannot use, a destination it cannot make).
  virtual std::unique_ptr<IDownload> Start(const std::string& url, const std::string& destination,
                                           IDownloadDelegate* delegate, MainLoop& loop) = 0;
};

// ---- The workspace: opening files and addresses, disk-image volumes.

class IWorkspace {
 public:
  virtual ~IWorkspace() = default;
  // Opens a file with the application the desktop associates with it (a
  // disk image is mounted under the volumes root); true when it opened.
  virtual bool OpenFile(const std::string& path) = 0;
  // Opens an address (the application store's page); true when it opened.
  virtual bool OpenUrl(const std::string& url) = 0;
  // Opens a file with the named application ("installer"); true when it
  // opened.
  virtual bool OpenFileWithApplication(const std::string& path, const std::string& application) = 0;
  // Unmounts every volume under the volumes root whose name starts with
  // `prefix`; failures are logged, not reported.
  virtual void UnmountVolumes(const std::string& prefix) = 0;
};

// ---- The localization table.

class ILocalization {
 public:
  virtual ~ILocalization() = default;
  // The text of `key`; the empty text when the table has none.
  virtual std::string Text(const std::string& key) const = 0;
};

// ---- Everything the controllers use, in one place.

struct Platform {
  IUserInterface* ui = nullptr;
  IAdminRights* rights = nullptr;
  IDownloader* downloader = nullptr;
  IWorkspace* workspace = nullptr;
  ILocalization* strings = nullptr;
  // Blocks the main loop thread for a while (the installer's waits, the
  // pause before the relaunch). Tests make it return at once.
  std::function<void(std::chrono::milliseconds)> pause;
  // Where libpluvet lies; empty for the one beside the executable.
  std::string libraryPath;
};

// Runs `program` (an absolute path) with `arguments` after its own name,
// with the caller's environment and no shell, and waits for it: its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgramAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Whether `path` is a regular file that this process may execute (a folder
// is "executable" too, and does not count).
bool IsExecutableFile(const std::string& path);

}  // namespace upgrader
