// libFuzzer target of the install record ("inst_path.log"), the file in the
// user's folder that tells the upgrader where the installed client is, and
// whose path the upgrader hands to tools run with administrator rights.
//
// Every run writes the input as the record into a record folder, beside a
// small tree of the target's own (made once per process in a temporary
// folder): a client bundle, one in upper case in a subfolder, a link to the
// bundle, a link to the subfolder, a plain file of the bundle's name. Each
// "~" of the input stands for that folder's path, so that inputs can name
// what is there. Then the record is read as the upgrader reads it
// (ReadInstallRecord, ValidInstallPath, InstallPathFromRecord).
//
// Promises checked:
//   - the record's text is the file's start, at most 1023 bytes, up to and
//     including its first LF;
//   - a path is accepted only when it plainly names an installed client: an
//     absolute path without ".", ".." or empty components, the folder's own
//     resolved path (no link anywhere on it, the last component included),
//     an existing folder named like the bundle (letter case aside), and the
//     record's text itself less its line end and one trailing "/";
//   - the install path is the accepted path, else the default bundle, with
//     or without a trailing "/" on the folder's name.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "InstallPath.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "install record fuzz: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

std::string g_root;    // the temporary tree, by its resolved path
std::string g_record;  // the folder the record is written into

void MakeTree() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/install-record-fuzz-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) Broken("no temporary folder");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(pattern.c_str(), nullptr), &std::free);
  if (!resolved) Broken("the temporary folder has no resolved path");
  g_root = resolved.get();
  g_record = g_root + "/record";
  std::error_code error;
  fs::create_directories(g_root + "/Kavo.app/Contents", error);
  fs::create_directories(g_root + "/apps/KAVO.APP", error);
  fs::create_directories(g_record, error);
  fs::create_directory_symlink(g_root + "/Kavo.app", g_root + "/link.app", error);
  fs::create_directory_symlink("Kavo.app", g_root + "/Link.app", error);
  fs::create_directory_symlink(g_root + "/apps", g_root + "/linked", error);
  fs::create_directories(g_root + "/file", error);
  std::ofstream(g_root + "/file/Kavo.app") << "not a folder";
  if (error) Broken("cannot make the tree");
}

std::string WithRoot(const std::string& input) {
  std::string out;
  for (char c : input) {
    if (c == '~') {
      out += g_root;
    } else {
      out += c;
    }
  }
  return out;
}

void CheckAccepted(const std::string& record, const std::string& valid) {
  std::string expected = record;
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  if (!expected.empty() && expected.back() == '\r') expected.pop_back();
  if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  Check(valid == expected, "the accepted path is not the record's own");
  Check(valid.front() == '/', "a relative path accepted");
  Check(valid.find('\0') == std::string::npos && valid.find('\n') == std::string::npos &&
            valid.find('\r') == std::string::npos,
        "a path with a control byte accepted");
  for (const fs::path& part : fs::path(valid).relative_path()) {
    Check(!part.empty() && part != "." && part != "..", "a path with a dot or empty component accepted");
  }
  Check(::strcasecmp(fs::path(valid).filename().c_str(), upgrader::kClientBundleName) == 0,
        "a path that does not name the bundle accepted");
  std::error_code error;
  Check(fs::is_directory(fs::symlink_status(valid, error)) && !error, "a path that is no folder accepted");
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(valid.c_str(), nullptr), &std::free);
  Check(resolved && valid == resolved.get(), "a path through a link accepted");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  std::atexit([] {
    std::error_code error;
    fs::remove_all(g_root, error);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string bytes = WithRoot(std::string(reinterpret_cast<const char*>(data), size));
  const std::string path = g_record + "/" + upgrader::kInstallRecordName;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Broken("cannot write the record");
  }

  const std::string record = upgrader::ReadInstallRecord(path);
  Check(record.size() <= 1023, "the record's text is longer than 1023 bytes");
  Check(bytes.compare(0, record.size(), record) == 0, "the record's text is not the file's start");
  const std::size_t lineEnd = bytes.find('\n');
  const std::size_t expectedSize =
      lineEnd != std::string::npos && lineEnd < 1023 ? lineEnd + 1 : std::min<std::size_t>(bytes.size(), 1023);
  Check(record.size() == expectedSize, "the record's text does not end at its first line end");

  const std::string valid = upgrader::ValidInstallPath(record);
  if (!valid.empty()) CheckAccepted(record, valid);

  const std::string expected = valid.empty() ? upgrader::DefaultInstallPath() : valid;
  Check(upgrader::InstallPathFromRecord(g_record) == expected, "the install path is not the record's");
  Check(upgrader::InstallPathFromRecord(g_record + "/") == expected, "the folder's trailing slash matters");
  return 0;
}
