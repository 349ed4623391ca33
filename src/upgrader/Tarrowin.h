#pragma once
// The upgrader Tarrowin, as a function: the program's main hands it the
// start-up arguments and the platform, and returns what it returns as the
// process's exit status.
//
// The flow: the release-notes window (skipped with "-force" or "-hidenote"),
// then, once the notes are accepted, the install controller, which
// downloads and installs the new version or, with "-appstore", moves the user
// to the application store's edition. Everything runs on one main loop on
// the calling thread.
#include <string>
#include <vector>

#include "UpgraderPlatform.h"

namespace upgrader {

struct TarrowinOptions {
  // The start-up arguments after the program's name; only the first counts.
  std::vector<std::string> arguments;
  // The install window's controller runs in the force-update mode (the
  // reduced window without progress, which always relaunches the client
  // after an error and ignores "-appstore").
  bool forceUpdateWindow = false;
};

// Runs the upgrader to its end: 0 for a completed path, -1 for every error.
int RunTarrowin(const TarrowinOptions& options, Platform& platform);

}  // namespace upgrader
