#pragma once
// The user's standard folders, found the desktop way on this platform:
//   - Library folder (long-lived application data): $XDG_DATA_HOME when it is
//     an absolute path, else <home>/.local/share;
//   - Caches folder: $XDG_CACHE_HOME when it is an absolute path, else
//     <home>/.cache;
//   - home folder: $HOME when it is an absolute path, else the password
//     database's entry of the current user.
// Results carry no trailing "/" (except the root itself) and are empty when
// the folder cannot be determined. Nothing is created.
//
// Tests (and a host that keeps its data elsewhere) may replace any folder
// with SetUserFolderOverride.
//
// Threading: callable from any thread; the overrides are guarded by a mutex.
#include <Brantel/Export.h>

#include <string>

namespace Brantel {

enum USER_FOLDER {
  USER_FOLDER_LIBRARY = 0,
  USER_FOLDER_CACHES = 1,
  USER_FOLDER_HOME = 2,
};

// The folder of the kind, or empty text when none can be determined.
BRANTEL_API std::string GetUserFolder(USER_FOLDER kind);

// Replaces the folder of the kind with path for every later GetUserFolder;
// null or empty text removes the override.
BRANTEL_API void SetUserFolderOverride(USER_FOLDER kind, const char* path);

}  // namespace Brantel
