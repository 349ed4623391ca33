/*
 * Builds the file path of a named database inside a container's Data folder under the user's
 * Library folder, creating that folder on the way, and checks database names before they are
 * joined into such a path.
 */
#include "DBPath.h"

#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/StringUtility.h>

namespace kavo {

namespace {

// One left-to-right pass over non-overlapping occurrences.
std::wstring CollapseDoubleSlashes(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Each "//" found is written as one "/" and its second slash skipped, so longer runs only
    // shrink by half. For example "a///b" becomes "a//b": the first two slashes give one, and the
    // third is copied as it is.
    if (path[i] == L'/' && i + 1 < path.size() && path[i + 1] == L'/') {
      out += L'/';
      ++i;
      continue;
    }
    out += path[i];
  }
  return out;
}

}  // namespace

std::string BuildDatabasePath(const std::string& container, const std::string& db) {
  std::wstring folder;
  const std::string library = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
  if (!library.empty()) {
    folder = Brantel::utf8_to_wcs(library) + L"/Containers/";
  } else {
    folder = Brantel::utf8_to_wcs(Brantel::GetUserFolder(Brantel::USER_FOLDER_HOME)) + L"/Library/Containers/";
  }
  folder += Brantel::utf8_to_wcs(container) + L"/Data/";
  Brantel::create_dir(folder.c_str());
  std::wstring path = folder + Brantel::utf8_to_wcs(db) + L".db";
  return Brantel::wcs_to_utf8(CollapseDoubleSlashes(path));
}

bool IsSafeDatabaseName(const std::string& db) {
  // ".." is refused anywhere in the name, not only as a whole component, so "my..db" is refused as
  // well.
  return !db.empty() && db.find('/') == std::string::npos && db.find("..") == std::string::npos;
}

}  // namespace kavo
