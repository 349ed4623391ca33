#pragma once
// A client install record that another user can redirect: the recorded
// bundle "<base>/shared/own/Kavo.app" lies in a folder that every user may
// write ("shared", mode 0777), so anyone can rename "own" and put a symbolic
// link to another folder in its place. Swap() does that, pointing "own" at
// "<base>/victim", which holds a client of its own and a folder named like
// the set-aside bundle the upgrader would remove. The tests swap between the
// upgrader's checks of the record and its uses of the path, and then show
// that the victim's folder was left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "update_test_support.h"

namespace record_swap_test {

namespace fs = std::filesystem;

inline int ModeBits(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

class SwapScene {
 public:
  // Builds the scene under `base`: the recorded client (version
  // `ownVersion`, marker "own") and the victim's client (`victimVersion`,
  // marker "victim"); both markers owner-only, so that a mode change shows.
  SwapScene(std::string base, const std::string& ownVersion, const std::string& victimVersion)
      : base_(std::move(base)) {
    MakeClient(Recorded(), ownVersion, "own");
    MakeClient(Victim(), victimVersion, "victim");
    MakeClient(VictimAside(), victimVersion, "victim aside");
    fs::permissions(base_ + "/shared", fs::perms::all, fs::perm_options::replace);
  }

  std::string Recorded() const { return base_ + "/shared/own/Kavo.app"; }
  std::string Victim() const { return base_ + "/victim/Kavo.app"; }
  // Named like the bundle that an install into the victim's folder would set
  // aside, and then remove, by this process's id.
  std::string VictimAside() const { return Victim() + ".previous-" + std::to_string(::getpid()); }
  // Where the recorded client is once "own" was renamed.
  std::string Moved() const { return base_ + "/shared/own-moved/Kavo.app"; }

  // "own" renamed, and a link to the victim's folder in its place; once.
  // May be called from a peer's thread.
  void Swap() {
    if (swapped_.exchange(true)) return;
    fs::rename(base_ + "/shared/own", base_ + "/shared/own-moved");
    fs::create_directory_symlink(base_ + "/victim", base_ + "/shared/own");
  }
  bool swapped() const { return swapped_; }

  static std::string Marker(const std::string& bundle) {
    return update_test::ReadFile(bundle + "/Contents/Resources/marker.txt");
  }
  static int MarkerMode(const std::string& bundle) { return ModeBits(bundle + "/Contents/Resources/marker.txt"); }

  // Whether the victim's folder holds what it held, with the modes it had.
  ::testing::AssertionResult VictimUntouched() const {
    for (const auto& [bundle, marker] : {std::pair{Victim(), "victim"}, std::pair{VictimAside(), "victim aside"}}) {
      if (Marker(bundle) != marker) return ::testing::AssertionFailure() << bundle << " no longer holds " << marker;
      if (MarkerMode(bundle) != 0600) {
        return ::testing::AssertionFailure() << "the mode of " << bundle << " changed to " << std::oct
                                             << MarkerMode(bundle);
      }
    }
    std::error_code error;
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(base_ + "/victim", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      ++entries;
    }
    if (entries != 2) return ::testing::AssertionFailure() << "the victim's folder holds " << entries << " entries";
    return ::testing::AssertionSuccess();
  }

  // Whether the recorded client, wherever it now is, is as it was.
  ::testing::AssertionResult RecordedUntouched() const {
    const std::string bundle = swapped_ ? Moved() : Recorded();
    if (Marker(bundle) != "own") return ::testing::AssertionFailure() << bundle << " was changed";
    if (MarkerMode(bundle) != 0600) return ::testing::AssertionFailure() << "the mode of " << bundle << " changed";
    return ::testing::AssertionSuccess();
  }

  // Whether `path` (a program that was started) lies in the victim's folder.
  bool LeadsToVictim(const std::string& path) const {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    const fs::path victim = fs::weakly_canonical(base_ + "/victim", error);
    return resolved.string().rfind(victim.string() + "/", 0) == 0;
  }

 private:
  static void MakeClient(const std::string& bundle, const std::string& version, const std::string& marker) {
    update_test::WriteBundle(bundle, version);
    update_test::WriteFile(bundle + "/Contents/Resources/marker.txt", marker);
    fs::permissions(bundle + "/Contents/Resources/marker.txt", fs::perms(0600), fs::perm_options::replace);
  }

  std::string base_;
  std::atomic<bool> swapped_{false};
};

}  // namespace record_swap_test
