// Administrator rights on this platform. Tools run directly when the process
// already may change the install folder (it is root, or the client is
// installed in a folder of the user's own); otherwise through "sudo -n" when
// sudo lets this user run tools without a password, else through "pkexec",
// which asks the desktop's authentication agent at each run. Tools are
// always started with an argument vector, never through a shell.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"

namespace upgrader {

namespace {

// pkexec's exit statuses when it could not run the tool: the user dismissed
// the authentication dialog or was not authorised (126), or the tool or
// pkexec's own setup failed (127).
constexpr int kPkexecRefused = 126;
constexpr int kPkexecCannotRun = 127;

bool DefaultRunsDirectly() {
  if (::geteuid() == 0) return true;
  const std::string root = updater::CurrentConfig().installRoot;
  return !root.empty() && ::faccessat(AT_FDCWD, root.c_str(), W_OK, AT_EACCESS) == 0;
}

class SystemAdminRights : public IAdminRights {
 public:
  explicit SystemAdminRights(AdminRightsOptions options) : options_(std::move(options)) {}

  bool Obtain() override {
    way_ = Decide();
    if (way_ == Way::kNone) updater::SystemLog().Write("administrator rights: neither sudo nor pkexec can be used");
    return way_ != Way::kNone;
  }

  uid_t RunsAs() override {
    if (way_ == Way::kUndecided) way_ = Decide();
    // Through sudo or pkexec the tools run as the superuser. A direct tool
    // that cannot start is tried once more through "sudo -n", as the
    // superuser on a path held by this process's user; that succeeds only
    // for a user who may already run anything so, so it gives that user
    // nothing new and no one else a way in.
    return way_ == Way::kDirect ? ::geteuid() : 0;
  }

  int RunPrivileged(const std::string& tool, const std::vector<std::string>& arguments, bool withSudo) override {
    if (way_ == Way::kUndecided) way_ = Decide();
    int status = -1;
    bool started = false;
    switch (way_) {
      case Way::kDirect:
        status = RunProgramAndWait(tool, arguments);
        started = status != -1;
        break;
      case Way::kSudo:
        // A retry through the same sudo would change nothing.
        return RunThroughSudo(tool, arguments);
      case Way::kPkexec:
        status = RunProgramAndWait(options_.pkexec, Prepend({tool}, arguments));
        started = status != -1 && status != kPkexecRefused && status != kPkexecCannotRun;
        break;
      case Way::kUndecided:
      case Way::kNone:
        break;
    }
    if (started || !withSudo) return status;
    updater::SystemLog().Write("cannot run " + tool + " with administrator rights; trying sudo -n");
    return RunThroughSudo(tool, arguments);
  }

 private:
  enum class Way { kUndecided, kDirect, kSudo, kPkexec, kNone };

  Way Decide() const {
    const bool direct = options_.runsDirectly ? options_.runsDirectly() : DefaultRunsDirectly();
    if (direct) return Way::kDirect;
    if (IsExecutableFile(options_.sudo) && RunProgramAndWait(options_.sudo, {"-n", options_.trueTool}) == 0)
      return Way::kSudo;
    if (IsExecutableFile(options_.pkexec)) return Way::kPkexec;
    return Way::kNone;
  }

  static std::vector<std::string> Prepend(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  int RunThroughSudo(const std::string& tool, const std::vector<std::string>& arguments) const {
    return RunProgramAndWait(options_.sudo, Prepend({"-n", tool}, arguments));
  }

  AdminRightsOptions options_;
  Way way_ = Way::kUndecided;
};

}  // namespace

std::unique_ptr<IAdminRights> CreateSystemAdminRights(const AdminRightsOptions& options) {
  return std::make_unique<SystemAdminRights>(options);
}

std::unique_ptr<IAdminRights> CreateSystemAdminRights() { return CreateSystemAdminRights(AdminRightsOptions()); }

}  // namespace upgrader
