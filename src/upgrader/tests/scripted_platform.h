#pragma once
// A scripted desktop for the upgrader's tests: the user interface answers
// from lists and records what it was shown; the rights can be refused and
// otherwise run the tools for real, directly (the tests' install folders are
// the test's own, so no elevation is needed); the workspace records what it
// opens and "mounts" a disk image by creating the installer package under
// the volumes root; the localization table answers every key with the key
// itself, so that the tests see which text was chosen.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "UpdaterConfig.h"
#include "UpgraderPlatform.h"

namespace upgrader_test {

struct ShownAlert {
  upgrader::Alert alert;
  int answer;
};

class ScriptedUi : public upgrader::IUserInterface {
 public:
  // The answers to the next alerts, first one first; 0 (the first button)
  // once they run out.
  std::deque<int> alertAnswers;
  // The answer to the notes window.
  bool notesAnswer = true;

  std::vector<ShownAlert> alerts;
  // Every value the progress bar showed, in order (each redraw of a changed
  // value adds one).
  std::vector<double> shownProgress;
  std::vector<double> setProgress;
  // Called after each redraw that shows a changed value, with that value, on
  // the thread that redraws: a test acts at a point of the progress here.
  std::function<void(double)> onShownProgress;
  int installWindowShown = 0;
  bool installWindowWithProgress = false;
  int broughtToFront = 0;
  std::vector<std::string> installed;
  int notesWindowShown = 0;
  std::string versionSentence;
  int notesCleared = 0;
  std::vector<std::pair<std::string, std::string>> notes;  // (tag, html)
  int notesAsked = 0;

  int ShowAlert(const upgrader::Alert& alert) override {
    int answer = 0;
    if (!alertAnswers.empty()) {
      answer = alertAnswers.front();
      alertAnswers.pop_front();
    }
    alerts.push_back({alert, answer});
    return answer;
  }
  void ShowInstallWindow(bool withProgress) override {
    ++installWindowShown;
    installWindowWithProgress = withProgress;
  }
  void BringInstallWindowToFront(bool) override { ++broughtToFront; }
  void SetProgress(double value) override {
    value_ = std::clamp(value, 0.0, 100.0);
    setProgress.push_back(value_);
  }
  double Progress() const override { return value_; }
  void RedrawProgress() override {
    if (!shownProgress.empty() && shownProgress.back() == value_) return;
    shownProgress.push_back(value_);
    if (onShownProgress) onShownProgress(value_);
  }
  void ReportInstalled(const std::string& bundlePath) override { installed.push_back(bundlePath); }
  void ShowNotesWindow() override { ++notesWindowShown; }
  void SetVersionSentence(const std::string& sentence) override { versionSentence = sentence; }
  void ClearNotes() override {
    ++notesCleared;
    notes.clear();
  }
  void AppendNotesHtml(const std::string& tag, const std::string& html) override { notes.emplace_back(tag, html); }
  bool WaitForNotesAnswer() override {
    ++notesAsked;
    return notesAnswer;
  }

  // The titles and texts of the alerts shown, in order.
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const ShownAlert& shown : alerts) texts.push_back(shown.alert.text);
    return texts;
  }

 private:
  double value_ = 0;
};

struct PrivilegedCall {
  std::string tool;
  std::vector<std::string> arguments;
  bool withSudo;
  int status;
};

class ScriptedRights : public upgrader::IAdminRights {
 public:
  bool grant = true;
  int obtained = 0;
  // Tools that fail (exit status 1) without running, by path; a count of
  // failures per tool, -1 for always.
  std::map<std::string, int> failing;
  // A call that fails when its arguments match, whatever the tool.
  std::vector<std::vector<std::string>> failingArguments;
  std::vector<PrivilegedCall> calls;
  // The tools run directly, as this process's user.
  uid_t runsAs = ::geteuid();

  uid_t RunsAs() override { return runsAs; }
  bool Obtain() override {
    ++obtained;
    return grant;
  }
  int RunPrivileged(const std::string& tool, const std::vector<std::string>& arguments, bool withSudo) override {
    int status = 0;
    auto failure = failing.find(tool);
    const bool argumentsFail =
        std::find(failingArguments.begin(), failingArguments.end(), arguments) != failingArguments.end();
    if (argumentsFail) {
      status = 1;
    } else if (failure != failing.end() && failure->second != 0) {
      if (failure->second > 0) --failure->second;
      status = 1;
    } else {
      status = upgrader::RunProgramAndWait(tool, arguments);
    }
    calls.push_back({tool, arguments, withSudo, status});
    return status;
  }

  std::vector<PrivilegedCall> CallsOf(const std::string& tool) const {
    std::vector<PrivilegedCall> found;
    for (const PrivilegedCall& call : calls)
      if (call.tool == tool) found.push_back(call);
    return found;
  }
};

struct Opened {
  std::string what;         // "file", "url" or "application"
  std::string target;       // the path or the address
  std::string application;  // for "application"
};

class ScriptedWorkspace : public upgrader::IWorkspace {
 public:
  bool openSucceeds = true;
  bool openWithApplicationSucceeds = true;
  // Whether opening a disk image "mounts" it: creates
  // "<volumes root>/Kavo.pkg/Kavo.pkg".
  bool mountOnOpen = true;
  std::vector<Opened> opened;
  std::vector<std::string> unmounted;

  bool OpenFile(const std::string& path) override {
    opened.push_back({"file", path, ""});
    if (!openSucceeds) return false;
    if (mountOnOpen && path.size() >= 4 && path.compare(path.size() - 4, 4, ".dmg") == 0) {
      const std::filesystem::path volume = std::filesystem::path(updater::CurrentConfig().volumesRoot) / "Kavo.pkg";
      std::filesystem::create_directories(volume);
      std::ofstream(volume / "Kavo.pkg") << "package";
    }
    return true;
  }
  bool OpenUrl(const std::string& url) override {
    opened.push_back({"url", url, ""});
    return openSucceeds;
  }
  bool OpenFileWithApplication(const std::string& path, const std::string& application) override {
    opened.push_back({"application", path, application});
    return openWithApplicationSucceeds;
  }
  void UnmountVolumes(const std::string& prefix) override {
    unmounted.push_back(prefix);
    std::error_code error;
    const std::filesystem::path root = updater::CurrentConfig().volumesRoot;
    if (!std::filesystem::is_directory(root, error)) return;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove_all(entry.path(), error);
    }
  }
};

class KeyStrings : public upgrader::ILocalization {
 public:
  // Keys answered with a text of the test's own instead of the key.
  std::map<std::string, std::string> texts;
  std::string Text(const std::string& key) const override {
    auto found = texts.find(key);
    return found != texts.end() ? found->second : key;
  }
};

}  // namespace upgrader_test
