// Administrator rights: how the way of running tools is chosen (directly,
// "sudo -n", "pkexec", or refused) and the one retry through "sudo -n" when
// the chosen way cannot start a tool. sudo and pkexec are copies of the stub
// program, which records its arguments; the tools are real.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "UpdaterConfig.h"
#include "UpgraderLinux.h"
#include "UpgraderLinuxOptions.h"
#include "hand_over_support.h"

namespace {

namespace fs = std::filesystem;
using hand_over_test::RecordingLog;
using testing_support::TempDir;

constexpr char kRecordVariable[] = "KAVO_TEST_UPGRADER_RECORD";

class AdminRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("bin"));
    for (const char* name : {"sudo", "pkexec"}) {
      fs::copy_file(UPGRADER_STUB_PATH, Program(name));
      fs::permissions(Program(name), fs::perms::owner_all);
    }
    fs::create_directories(Target());
    fs::permissions(Target(), fs::perms::owner_all);
    Record(true);
    updater::SetSystemLog(&log_);
  }
  void TearDown() override {
    updater::SetSystemLog(nullptr);
    unsetenv(kRecordVariable);
    unsetenv(updater::kInstallRootVariable);
  }

  std::string Program(const std::string& name) const { return dir_.file("bin/" + name); }
  std::string Target() const { return dir_.file("target"); }
  std::string RecordFile() const { return dir_.file("record"); }
  // The stub records only while the record variable is set; unset, it
  // fails (status 2) without recording.
  void Record(bool on) {
    if (on) {
      setenv(kRecordVariable, RecordFile().c_str(), 1);
    } else {
      unsetenv(kRecordVariable);
    }
  }
  // The recorded calls, one line each: program and arguments, blank-separated.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::string text = hand_over_test::ReadFile(RecordFile());
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      std::string line = text.substr(start, end - start);
      for (char& c : line)
        if (c == '\t') c = ' ';
      calls.push_back(line);
      start = end + 1;
    }
    return calls;
  }
  unsigned Mode(const std::string& path) const {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
  upgrader::AdminRightsOptions Options(bool direct, const std::string& sudo, const std::string& pkexec) const {
    upgrader::AdminRightsOptions options;
    options.sudo = sudo;
    options.pkexec = pkexec;
    options.runsDirectly = [direct] { return direct; };
    return options;
  }

  TempDir dir_;
  RecordingLog log_;
};

TEST_F(AdminRightsTest, ChoosesDirectThenSudoThenPkexecElseRefuses) {
  const std::string sudo = Program("sudo");
  const std::string pkexec = Program("pkexec");
  const std::string missing = dir_.file("bin/missing");
  const std::string chmodLine = "/bin/chmod -R 750 " + Target();
  const struct {
    const char* name;
    bool direct;
    std::string sudo;
    std::string pkexec;
    bool obtained;
    std::vector<std::string> calls;  // recorded by the stand-ins
    bool asSuperuser;                // the tools run as the superuser
  } cases[] = {
      {"direct", true, sudo, pkexec, true, {}, false},
      {"sudo without a password", false, sudo, pkexec, true, {sudo + " -n /bin/true", sudo + " -n " + chmodLine},
       true},
      {"sudo asks for a password", false, "/bin/false", pkexec, true, {pkexec + " " + chmodLine}, true},
      {"no sudo", false, missing, pkexec, true, {pkexec + " " + chmodLine}, true},
      {"neither", false, "/bin/false", missing, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(RecordFile());
    fs::permissions(Target(), fs::perms::owner_all);
    auto rights = upgrader::CreateSystemAdminRights(Options(c.direct, c.sudo, c.pkexec));
    ASSERT_EQ(rights->Obtain(), c.obtained);
    // The user whom the paths handed to the tools must be safe for.
    EXPECT_EQ(rights->RunsAs(), c.asSuperuser ? 0u : ::geteuid());
    if (c.obtained) {
      EXPECT_EQ(rights->RunPrivileged("/bin/chmod", {"-R", "750", Target()}, false), 0);
    }
    EXPECT_EQ(Calls(), c.calls);
    // Only the direct way runs the real tool here.
    EXPECT_EQ(Mode(Target()), c.direct ? 0750u : 0700u);
  }
}

TEST_F(AdminRightsTest, ThroughPkexecTheToolRunsAndItsStatusComesBack) {
  // env stands in for pkexec: it runs the tool it is given, and exits 127
  // when it cannot.
  auto rights = upgrader::CreateSystemAdminRights(Options(false, "/bin/false", "/usr/bin/env"));
  ASSERT_TRUE(rights->Obtain());
  EXPECT_EQ(rights->RunPrivileged("/bin/chmod", {"-R", "750", Target()}, true), 0);
  EXPECT_EQ(Mode(Target()), 0750u);
  // A tool that runs and fails: its status, and no retry.
  EXPECT_EQ(rights->RunPrivileged("/bin/chmod", {"-R", "750", dir_.file("absent")}, true), 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AdminRightsTest, AToolThatCannotStartIsTriedOnceMoreThroughSudo) {
  const std::string sudo = Program("sudo");
  const std::string absent = dir_.file("no-such-tool");
  const struct {
    const char* name;
    bool direct;
    std::string pkexec;
    bool withSudo;
    int status;
    std::vector<std::string> calls;
  } cases[] = {
      {"direct, with sudo", true, Program("pkexec"), true, 0, {sudo + " -n " + absent + " a b"}},
      {"direct, without sudo", true, Program("pkexec"), false, -1, {}},
      {"pkexec cannot run it, with sudo", false, "/usr/bin/env", true, 0, {sudo + " -n " + absent + " a b"}},
      {"pkexec cannot run it, without sudo", false, "/usr/bin/env", false, 127, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(RecordFile());
    auto rights = upgrader::CreateSystemAdminRights(Options(c.direct, sudo, c.pkexec));
    // sudo refuses while the rights are obtained, so that pkexec is chosen.
    Record(false);
    ASSERT_TRUE(rights->Obtain());
    Record(true);
    EXPECT_EQ(rights->RunPrivileged(absent, {"a", "b"}, c.withSudo), c.status);
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(AdminRightsTest, ByDefaultAWritableInstallRootOrRootRunsToolsDirectly) {
  upgrader::AdminRightsOptions options;
  options.sudo = Program("sudo");
  options.pkexec = Program("pkexec");
  setenv(updater::kInstallRootVariable, dir_.path().c_str(), 1);
  auto rights = upgrader::CreateSystemAdminRights(options);
  ASSERT_TRUE(rights->Obtain());
  EXPECT_EQ(rights->RunPrivileged("/bin/chmod", {"-R", "705", Target()}, true), 0);
  EXPECT_EQ(Mode(Target()), 0705u);
  EXPECT_TRUE(Calls().empty()) << "neither sudo nor pkexec was asked";
}

TEST_F(AdminRightsTest, ByDefaultAnInstallRootOfAnotherUserNeedsElevation) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  upgrader::AdminRightsOptions options;
  options.sudo = Program("sudo");
  options.pkexec = Program("pkexec");
  fs::create_directories(dir_.file("root"));
  fs::permissions(dir_.file("root"), fs::perms::owner_read | fs::perms::owner_exec);
  setenv(updater::kInstallRootVariable, dir_.file("root").c_str(), 1);
  auto rights = upgrader::CreateSystemAdminRights(options);
  ASSERT_TRUE(rights->Obtain());
  EXPECT_EQ(Calls(), std::vector<std::string>{Program("sudo") + " -n /bin/true"});
  fs::permissions(dir_.file("root"), fs::perms::owner_all);
}

}  // namespace
