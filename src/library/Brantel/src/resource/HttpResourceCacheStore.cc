// Where the resource cache keeps bodies: the cache folder, the naming of
// stored bodies, and writing a body into its place.
#include <Brantel/HttpResourceCache.h>

#include <Brantel/Brantel.h>
#include <Brantel/FileUtility.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "resource/HttpResourceUrl.h"

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace Brantel {

namespace {

// Suffix of the temporary file a body is written to before it is renamed
// into its place.
const char kStoreTempSuffix[] = ".tmp";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The program's own name, in place of a bundle identifier.
std::string ProgramName() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n > 0) {
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
  }
  return "Brantel";
}

}  // namespace

// ---- naming

std::string CHttpResourceCache::BuildFileKey(const char* url) {
  if (url == nullptr) return std::string();
  return md5(resource_url::Canonical(url));
}

std::string CHttpResourceCache::_BuildMd5String(const char* url) { return BuildFileKey(url); }

std::string CHttpResourceCache::GetCachedResourcePath(const char* url) { return _GetCachedResourcePath(url); }

std::string CHttpResourceCache::_GetCachedResourcePath(const char* url) {
  if (url == nullptr) return std::string();
  const std::string key = _BuildMd5String(url);
  const std::string dir = _GetCacheDir();
  const std::string folder = dir + "/" + key.substr(0, 1);
  const std::string path = folder + "/" + key.substr(1);
  create_dir(folder.c_str());
  // Bodies stored in the earlier flat layout move to their folder.
  const std::string flat = dir + "/" + key;
  boost::system::error_code ec;
  if (boost::filesystem::is_regular_file(flat, ec)) move_file(flat.c_str(), path.c_str());
  return path;
}

std::string CHttpResourceCache::GetCacheDir() { return _GetCacheDir(); }

// The user's Caches folder followed by the application's name.
std::string CHttpResourceCache::_GetCacheDir() {
  std::lock_guard<std::mutex> lock(m_mtCacheDir);
  if (!m_strCacheDir.empty()) return m_strCacheDir;
  std::string dir = GetUserFolder(USER_FOLDER_CACHES);
  if (dir.empty()) {
    dir = GetUserFolder(USER_FOLDER_HOME);
    if (dir.empty()) return std::string();
    dir += "/.cache";
  }
  dir += "/";
  const std::string app = _GetAppName();
  // The name is appended unless the folder already ends with it.
  boost::filesystem::path current(dir);
  if (current.parent_path().filename().string() != app) dir += app;
  dir = ReplaceAll(dir, "\\", "/");
  dir = ReplaceAll(dir, "//", "/");
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  boost::system::error_code ec;
  if (!boost::filesystem::is_directory(dir, ec)) create_dir(dir.c_str());
  m_strCacheDir = dir;
  return m_strCacheDir;
}

// The library's application name; without one (Initialize was given none)
// the program's name stands in for the bundle identifier. The stand-in is not
// written back, so the library's name stays as Initialize left it.
std::string CHttpResourceCache::_GetAppName() {
  if (g_szAppName[0] != '\0') return g_szAppName;
  return ProgramName();
}

// ---- the stored body

bool CHttpResourceCache::_MakeLocalCache(CACHE_INFO& info, CStreamBuffer& body) {
  try {
    const std::string path = _GetCachedResourcePath(info.strUrl.c_str());
    if (path.empty()) return false;
    const boost::filesystem::space_info space = boost::filesystem::space(_GetCacheDir());
    if (static_cast<uintmax_t>(body.size()) >= space.available) return false;

    // The body is written beside its place and renamed into it, so a reader
    // never sees a partly written file.
    static std::atomic<long long> s_nextTemp{0};
    const std::string temp = path + kStoreTempSuffix + num_to_str(static_cast<long long>(::getpid())) + "." +
                             num_to_str(s_nextTemp.fetch_add(1));
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return false;
    const char* data = body.GetBuffer();
    const int size = body.size();
    int written = 0;
    while (written < size) {
      const int piece = std::min(kHttpCacheWritePiece, size - written);
      const std::size_t n = std::fwrite(data + written, 1, static_cast<std::size_t>(piece), file);
      if (n == 0) break;
      written += static_cast<int>(n);
    }
    const bool closed = std::fclose(file) == 0;
    if (written != size || !closed || !move_file(temp.c_str(), path.c_str())) {
      remove_file(temp.c_str());
      return false;
    }
    info.strKey = _BuildMd5String(info.strUrl.c_str());
    _AddCacheInfo(info);
    return true;
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
    return false;
  }
}

}  // namespace Brantel
