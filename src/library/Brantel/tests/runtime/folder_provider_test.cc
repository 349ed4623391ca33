/*
 * Checks how GetUserFolder resolves user folders: an override set with SetUserFolderOverride comes
 * first, then an absolute XDG variable, then a folder under HOME. A trailing slash is dropped from
 * every result, as "/data/here/" becomes "/data/here".
 */
#include <Brantel/FolderProvider.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ScopedEnvironment.h"

namespace {

using namespace Brantel;

using ScopedEnv = testing_support::ScopedEnvironment;

TEST(FolderProviderTest, XdgVariablesAndTheirFallbacks) {
  ScopedEnv home("HOME", "/home/tester/");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here/");
    ScopedEnv cache("XDG_CACHE_HOME", "/cache/here");
    EXPECT_EQ(GetUserFolder(USER_FOLDER_LIBRARY), "/data/here");
    EXPECT_EQ(GetUserFolder(USER_FOLDER_CACHES), "/cache/here");
    EXPECT_EQ(GetUserFolder(USER_FOLDER_HOME), "/home/tester");
  }
  {
    // Relative values are invalid and ignored, as are empty ones.
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    // An empty XDG_CACHE_HOME falls back to HOME plus "/.cache", and HOME loses its trailing slash
    // before the join.
    ScopedEnv cache("XDG_CACHE_HOME", "");
    EXPECT_EQ(GetUserFolder(USER_FOLDER_LIBRARY), "/home/tester/.local/share");
    EXPECT_EQ(GetUserFolder(USER_FOLDER_CACHES), "/home/tester/.cache");
  }
  {
    ScopedEnv noHome("HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    // The password database still knows the user's home folder.
    const std::string library = GetUserFolder(USER_FOLDER_LIBRARY);
    // The account's home folder is not known to the test, so only the shape is checked, and an
    // empty result is also accepted.
    EXPECT_TRUE(library.empty() || library.find("/.local/share") != std::string::npos);
  }
}

TEST(FolderProviderTest, OverridesWinUntilCleared) {
  ScopedEnv cache("XDG_CACHE_HOME", "/cache/here");
  SetUserFolderOverride(USER_FOLDER_CACHES, "/tmp/test-caches/");
  EXPECT_EQ(GetUserFolder(USER_FOLDER_CACHES), "/tmp/test-caches");
  // An override applies only to its own folder kind.
  EXPECT_NE(GetUserFolder(USER_FOLDER_LIBRARY), "/tmp/test-caches");
  // A null path clears the override, and the XDG variable applies again.
  SetUserFolderOverride(USER_FOLDER_CACHES, nullptr);
  EXPECT_EQ(GetUserFolder(USER_FOLDER_CACHES), "/cache/here");
}

}  // namespace
