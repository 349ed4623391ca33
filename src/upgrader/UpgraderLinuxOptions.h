#pragma once
// Where this platform's implementations (UpgraderLinux.h) find the programs
// they run, and the decisions they take from the process's situation. The
// factories of UpgraderLinux.h use the defaults; the tests point these at
// stub programs so that no real sudo, pkexec, opener or umount ever runs.
#include <functional>
#include <memory>
#include <string>

#include "UpgraderPlatform.h"

namespace upgrader {

struct AdminRightsOptions {
  std::string sudo = "/usr/bin/sudo";
  std::string pkexec = "/usr/bin/pkexec";
  // The harmless tool that "sudo -n" runs to learn whether it may run tools
  // without asking for a password.
  std::string trueTool = "/bin/true";
  // Whether tools run directly, without elevation. Null: when the process is
  // root or the configured install root is writable by it.
  std::function<bool()> runsDirectly;
};

std::unique_ptr<IAdminRights> CreateSystemAdminRights(const AdminRightsOptions& options);

struct WorkspaceOptions {
  // The desktop's opener of files and addresses.
  std::string opener = "/usr/bin/xdg-open";
  // The unmount tool; empty: "umount" of /bin or /usr/bin.
  std::string umount;
  // The mount table of the process.
  std::string mountInfo = "/proc/self/mountinfo";
};

std::unique_ptr<IWorkspace> CreateDesktopWorkspace(const WorkspaceOptions& options);

// The text of a release-notes page: tags dropped, block elements as line
// breaks, list items as "- " lines, entities decoded. Used by the terminal
// user interface; exposed for its tests.
std::string HtmlToText(const std::string& html);

}  // namespace upgrader
