// File-system helpers: existence, size, removal, renaming, folders and the
// numbered variants of a file name.
#include <Brantel/FileUtility.h>

#include <Brantel/StringUtility.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <fcntl.h>
#include <string>

namespace fs = boost::filesystem;

namespace Brantel {

namespace {

// Wide paths hold UTF-16 units; they are turned into the UTF-8 form that the
// narrow functions pass to the system, never through the process locale.
std::string WideToPath(const wchar_t* path) { return wcs_to_utf8(path); }

// Reads "-12", "7", ... with nothing else around; false for anything else
// and for values whose successor does not fit.
bool ParseCounter(const std::string& text, long long& value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || parsed == LLONG_MAX) return false;
  value = parsed;
  return true;
}

std::string NextNumberedStem(const std::string& stem) {
  if (!stem.empty() && stem.back() == ')') {
    const std::size_t open = stem.rfind('(', stem.size() - 1);
    if (open != std::string::npos) {
      long long counter = 0;
      if (ParseCounter(stem.substr(open + 1, stem.size() - open - 2), counter)) {
        return stem.substr(0, open) + "(" + std::to_string(counter + 1) + ")";
      }
    }
  }
  return stem + "(1)";
}

std::string BuildFileNameUtf8(const std::string& path) {
  if (path.empty()) return std::string();
  const fs::path p(path);
  const std::string name = p.filename().string();
  std::string extension = p.filename().extension().string();
  // A hidden file's leading dot starts its name, not an extension:
  // ".profile" numbers as ".profile(1)".
  if (extension == name) extension.clear();
  const std::string stem = name.substr(0, name.size() - extension.size());
  const std::string newName = NextNumberedStem(stem) + extension;
  if (!p.has_parent_path()) return newName;
  std::string parent = p.parent_path().generic_string();
  if (parent.empty() || parent.back() != '/') parent += '/';
  return parent + newName;
}

// Moves from to to only when nothing is at to, so that an object created at
// the chosen name after it was found free is never overwritten.
int RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // The file system cannot refuse to replace: fall back to the plain rename
  // after the existence check done by the caller.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool file_exists(const char* path) {
  if (path == nullptr) return false;
  boost::system::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return false;
  return fs::exists(status);
}

bool file_exists(const wchar_t* path) {
  if (path == nullptr) return false;
  return file_exists(WideToPath(path).c_str());
}

int64_t file_size(const char* path) {
  if (path == nullptr) return 0;
  boost::system::error_code ec;
  const boost::uintmax_t size = fs::file_size(path, ec);
  if (ec) return -1;
  return static_cast<int64_t>(size);
}

int64_t file_size(const wchar_t* path) {
  if (path == nullptr) return 0;
  return file_size(WideToPath(path).c_str());
}

bool remove_file(const char* path) {
  if (path == nullptr) return false;
  boost::system::error_code ec;
  fs::remove(path, ec);
  return !ec;
}

bool remove_file(const wchar_t* path) {
  if (path == nullptr) return false;
  return remove_file(WideToPath(path).c_str());
}

bool move_file(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return false;
  boost::system::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

bool move_file(const wchar_t* from, const wchar_t* to) {
  if (from == nullptr || to == nullptr) return false;
  return move_file(WideToPath(from).c_str(), WideToPath(to).c_str());
}

bool create_dir(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  boost::system::error_code ec;
  fs::create_directories(path, ec);
  // The folder may also have been made by someone else meanwhile: what
  // counts is that it is there.
  boost::system::error_code statusEc;
  return fs::is_directory(path, statusEc) && !statusEc;
}

bool create_dir(const wchar_t* path) {
  if (path == nullptr) return false;
  return create_dir(WideToPath(path).c_str());
}

std::string extract_file_name(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  return fs::path(path).filename().string();
}

std::wstring extract_file_name(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return std::wstring();
  return utf8_to_wcs(extract_file_name(WideToPath(path).c_str()));
}

std::wstring build_file_name(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') return std::wstring();
  return utf8_to_wcs(BuildFileNameUtf8(WideToPath(path)));
}

bool rename_file(const wchar_t* from, const wchar_t* to) {
  if (from == nullptr || to == nullptr) return false;
  std::string source = WideToPath(from);
  std::string target = WideToPath(to);
  for (char& c : source) if (c == '\\') c = '/';
  for (char& c : target) if (c == '\\') c = '/';
  if (source == target || source.empty() || target.empty()) return false;

  for (;;) {
    while (file_exists(target.c_str())) target = BuildFileNameUtf8(target);
    const int error = RenameNoReplace(source, target);
    if (error == 0) return true;
    if (error != EEXIST) return false;
    // Taken between the check and the move: go on to the next free name.
  }
}

}  // namespace Brantel
