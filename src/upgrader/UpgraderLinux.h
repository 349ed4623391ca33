#pragma once
// This platform's implementations of the upgrader's platform interfaces
// (UpgraderPlatform.h).
#include <iosfwd>
#include <memory>
#include <string>

#include "UpgraderPlatform.h"

namespace upgrader {

// The user interface on a terminal: the notes as text, alerts as numbered
// choices read from `in`, the progress bar drawn on one line of `out`.
std::unique_ptr<IUserInterface> CreateTerminalUserInterface(std::istream& in, std::ostream& out);

// Administrator rights: directly when the process already has them (or the
// install folder is the user's own), otherwise through "pkexec" or "sudo -n".
std::unique_ptr<IAdminRights> CreateSystemAdminRights();

// Downloads over the common library's HTTP client.
std::unique_ptr<IDownloader> CreateHttpDownloader();

// The desktop's opener ("xdg-open") and the volumes under the configured
// volumes root.
std::unique_ptr<IWorkspace> CreateDesktopWorkspace();

// The localization table of a strings file ("key" = "value"; lines); an
// unreadable file gives an empty table, whose every text is empty.
std::unique_ptr<ILocalization> LoadLocalization(const std::string& stringsFile);

// The upgrader bundle's table: "<bundle>/Contents/Resources/InfoPlist.strings"
// of the bundle whose "Contents/MacOS/" holds the running executable.
std::string DefaultLocalizationPath();

}  // namespace upgrader
