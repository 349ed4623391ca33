// The workspace on this platform: the desktop's opener for files and
// addresses, applications found on the PATH and started detached, and the
// unmounting of volumes under the configured volumes root. Every program is
// started with an argument vector, never through a shell.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"

namespace upgrader {

namespace {

// The mount table escapes blanks, tabs, newlines and backslashes in paths as
// a backslash and three octal digits.
std::string DecodeMountField(const std::string& field) {
  std::string decoded;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        decoded += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    decoded += field[i];
  }
  return decoded;
}

// The mount points listed in a mountinfo file: the fifth field of each line.
std::vector<std::string> MountPoints(const std::string& mountInfo) {
  std::vector<std::string> points;
  std::ifstream in(mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
      if (i == 4) points.push_back(DecodeMountField(field));
    }
  }
  return points;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class DesktopWorkspace : public IWorkspace {
 public:
  explicit DesktopWorkspace(WorkspaceOptions options) : options_(std::move(options)) {}

  bool OpenFile(const std::string& path) override { return Open(path); }
  bool OpenUrl(const std::string& url) override { return Open(url); }

  bool OpenFileWithApplication(const std::string& path, const std::string& application) override {
    const std::string program = FindOnPath(application);
    if (program.empty()) {
      updater::SystemLog().Write("cannot open " + path + ": no application \"" + application + "\" on the PATH");
      return false;
    }
    return updater::ProgramLauncher().Launch(program, {path});
  }

  void UnmountVolumes(const std::string& prefix) override {
    const std::string root = WithoutTrailingSlashes(updater::CurrentConfig().volumesRoot);
    if (root.empty()) return;
    const std::string umount = Umount();
    for (const std::string& point : MountPoints(options_.mountInfo)) {
      if (point.size() <= root.size() + 1 || point.compare(0, root.size(), root) != 0 || point[root.size()] != '/')
        continue;
      const std::string name = point.substr(root.size() + 1);
      // Only the volumes directly under the root, as a name pattern would
      // select them.
      if (name.find('/') != std::string::npos || name.compare(0, prefix.size(), prefix) != 0) continue;
      if (umount.empty()) {
        updater::SystemLog().Write("cannot unmount " + point + ": no umount program");
        continue;
      }
      const int status = RunProgramAndWait(umount, {point});
      if (status != 0) updater::SystemLog().Write("cannot unmount " + point + ": status " + std::to_string(status));
    }
  }

 private:
  bool Open(const std::string& what) {
    const int status = RunProgramAndWait(options_.opener, {what});
    if (status != 0) updater::SystemLog().Write("cannot open " + what + ": status " + std::to_string(status));
    return status == 0;
  }

  std::string Umount() const {
    if (!options_.umount.empty()) return options_.umount;
    for (const char* candidate : {"/bin/umount", "/usr/bin/umount"}) {
      if (IsExecutableFile(candidate)) return candidate;
    }
    return std::string();
  }

  // The first executable file named `application` in the PATH's folders;
  // relative folders (and the empty one, the working directory) are skipped.
  static std::string FindOnPath(const std::string& application) {
    if (application.empty() || application.find('/') != std::string::npos || application == "." ||
        application == "..")
      return std::string();
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::string();
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      if (folder.empty() || folder[0] != '/') continue;
      const std::string candidate = WithoutTrailingSlashes(folder) + "/" + application;
      if (IsExecutableFile(candidate)) return candidate;
    }
    return std::string();
  }

  WorkspaceOptions options_;
};

}  // namespace

std::unique_ptr<IWorkspace> CreateDesktopWorkspace(const WorkspaceOptions& options) {
  return std::make_unique<DesktopWorkspace>(options);
}

std::unique_ptr<IWorkspace> CreateDesktopWorkspace() { return CreateDesktopWorkspace(WorkspaceOptions()); }

}  // namespace upgrader
