#pragma once
// Running one test inside fresh user, network and UTS namespaces (`unshare -r
// -n -u`), where no name can reach a DNS server, nothing outside the test's own
// loopback can be reached and the host name is the test's to set.
//
// The test body starts with BRANTEL_RUN_IN_NAMESPACE(): outside the namespace
// it re-runs the same test of the same program inside one (the child finds
// BRANTEL_TEST_IN_NAMESPACE in its environment) and reports the child's
// verdict; inside, the body goes on. Where namespaces cannot be made, the test
// is skipped with a message saying so.
//
// Header only, for test programs that link GoogleTest. The child is started
// with an argument vector (posix_spawnp), never through a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

enum class NamespaceResult { kInside, kPassed, kFailed, kUnavailable };

namespace namespace_detail {

// Runs `args` (args[0] found on PATH) with `extra_env` added to the
// environment, its output going where ours goes; true when it exits with 0.
inline bool RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                     bool quiet) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) envp.push_back(*e);
  for (const std::string& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace namespace_detail

// `test_name` is "Suite.Name" of the running test.
inline NamespaceResult RunInNamespace(const std::string& test_name) {
  if (std::getenv("BRANTEL_TEST_IN_NAMESPACE")) return NamespaceResult::kInside;
  if (!namespace_detail::RunChild({"unshare", "-r", "-n", "-u", "true"}, {}, true))
    return NamespaceResult::kUnavailable;
  char self[4096] = {0};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return NamespaceResult::kUnavailable;
  bool passed = namespace_detail::RunChild(
      {"unshare", "-r", "-n", "-u", std::string(self, static_cast<std::size_t>(n)), "--gtest_filter=" + test_name},
      {"BRANTEL_TEST_IN_NAMESPACE=1"}, false);
  return passed ? NamespaceResult::kPassed : NamespaceResult::kFailed;
}

}  // namespace testing_support

// Puts the current test into a namespace, or skips it with a clear message.
#define BRANTEL_RUN_IN_NAMESPACE()                                                                            \
  do {                                                                                                        \
    const ::testing::TestInfo* info_ = ::testing::UnitTest::GetInstance()->current_test_info();               \
    auto result_ = ::testing_support::RunInNamespace(std::string(info_->test_suite_name()) + "." +            \
                                                     info_->name());                                          \
    if (result_ == ::testing_support::NamespaceResult::kUnavailable)                                          \
      GTEST_SKIP() << "cannot create a user/network namespace here (unshare -r -n -u failed)";               \
    if (result_ != ::testing_support::NamespaceResult::kInside) {                                             \
      EXPECT_EQ(result_, ::testing_support::NamespaceResult::kPassed) << "the run in the namespace failed";   \
      return;                                                                                                 \
    }                                                                                                         \
  } while (0)
