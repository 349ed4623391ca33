#pragma once
// The install controller of the upgrader's install window: it asks the
// update-information library for the download link, obtains administrator
// rights, checks that the installed client can be reached, downloads the new
// version with progress and installs it: in place (the installed bundle is
// replaced and the client relaunched), through the installer package of a
// disk image (when the document asks for the licence agreement), or, when the
// installed client cannot be reached, by opening the downloaded disk image for
// the user. With "-appstore" it moves the user to the application store's
// edition instead.
//
// The force-update mode is the same controller behind the reduced window: no
// progress is shown, "-appstore" is not looked at, and an error always
// relaunches the client.
//
// Every path ends the upgrader through EndProcess (MainLoop.h): 0 for a
// completed path, -1 after an error.
//
// Threading: everything runs on the upgrader's main loop thread.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "PluvetHandler.h"
#include "UpgraderPlatform.h"

namespace upgrader {

class upgraderAppDelegate : public IDownloadDelegate {
 public:
  enum class Mode { kFull, kForceUpdate };

  // `arguments`: the upgrader's start-up arguments after the program name.
  upgraderAppDelegate(MainLoop& loop, Platform& platform, std::vector<std::string> arguments,
                      Mode mode = Mode::kFull);
  ~upgraderAppDelegate() override;
  upgraderAppDelegate(const upgraderAppDelegate&) = delete;
  upgraderAppDelegate& operator=(const upgraderAppDelegate&) = delete;

  // The start, once the install window is loaded.
  void awakeFromNib();

  bool obtainAuthorization();
  bool startDownload(const std::string& address);
  bool checkUpdateAvailable(const std::string& path);

  // The download's events.
  void OnResponse(long long expectedLength) override;
  void OnData(long long length) override;
  void OnFailure(const std::string& description) override;
  void OnFinish() override;

  void executeInstaller();
  // Reads the client's install record, then removes it.
  void initAppPath();
  void extractSource();
  // Decides, right before the steps that change the installed bundle, where
  // they act: the recorded path when it is valid for the user the privileged
  // tools run as (InstallPath.h), else the default bundle.
  void verifyAppPath();
  void removeOldVersionApp();
  void copyNewVersionApp();
  void modifyAuthNewVersionApp();
  void updateEnd();
  void launchKavoApp();
  [[noreturn]] void exitWithError(const std::string& message);
  void setFocus();

  void processAppStoreMigration();
  void deleteOriginalApp();
  void openMacAppStore(const std::string& storeAddress);

  // Compares the download's MD5 with `expectedDigest` (32 hexadecimal
  // digits, either case); ends with "message.error.opensetup" when the file
  // cannot be read and "message.error.invalidfile" when they differ.
  void checkBinary(const std::string& expectedDigest);

  // For the tests: what the controller has found out so far.
  const std::string& appPath() const { return _appPath; }
  const std::string& downloadPath() const { return _downloadPath; }
  bool updateAvailable() const { return _updateAvailable; }
  bool needLicenseAgree() const { return _needLicenseAgree; }

 private:
  bool IsFull() const;
  bool FirstArgumentIs(const char* argument) const;
  // The localized text of `key`.
  std::string Text(const char* key) const;
  void Pause(std::chrono::milliseconds duration);
  // Sets the progress bar and redraws it (the full window only).
  void ShowProgress(double value);
  // A privileged step, once more with the sudo fallback when it fails.
  int RunWithSudoFallback(const std::string& tool, const std::vector<std::string>& arguments);
  // Removes the folder the download was unpacked into, with what it holds.
  void RemoveScratch();
  // Removes the download's own folder, with the download.
  void RemoveDownloadFolder();

  MainLoop& m_loop;
  Platform& m_platform;
  std::vector<std::string> m_arguments;
  Mode m_mode;

  std::unique_ptr<PluvetHandler> _pluvet;
  int _bytesReceived = 0;
  // The sandbox data folder, ending in "/"; the download's own folder in it
  // (made for this download, removed with it), and the download's path there.
  std::string _sandboxFolder;
  std::string _downloadFolder;
  std::string _downloadPath;
  // The download was handed to the desktop to open: it stays.
  bool _keepDownload = false;
  std::unique_ptr<IDownload> _download;
  long long _expectedLength = -1;
  bool _needLicenseAgree = false;
  std::string _appPath;
  // The install record's text, as read by initAppPath.
  std::string _recordedPath;
  bool _updateAvailable = true;
  // The digest the document gives for the chosen link; empty when unknown.
  std::string _expectedDigest;
  // The unpacked new version, and the folder it was unpacked into.
  std::string _unpackedApp;
  std::string _unpackFolder;
  // The installed bundle, moved aside while the new one is moved in.
  std::string _asidePath;
};

}  // namespace upgrader
