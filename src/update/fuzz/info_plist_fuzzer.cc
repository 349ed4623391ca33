// libFuzzer target of the bundle's information list ("Contents/Info.plist"
// of a downloaded client bundle): the reader of its text values
// (ReadPropertyListString), the bundle reader that reads the file
// (BundleReader().ReadInfoValue) and the executable it names
// (ApplicationExecutable).
//
// Every run writes the input as the information list of a temporary bundle.
// Promises checked:
//   - the reader of the text and the reader of the file give the same answer
//     and the same value for each key the updater reads;
//   - no value leaves text behind when there is none, and a value comes only
//     from markup that the updater's XML guard reads;
//   - the executable lies directly in the bundle's "Contents/MacOS" folder,
//     whatever the list names.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "UpdaterPlatform.h"
#include "XmlGuard.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "info plist fuzz: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

std::string g_base;    // this process's temporary folder
std::string g_bundle;  // the bundle whose list each run writes

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/info-plist-fuzz-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) Broken("no temporary folder");
  g_base = pattern;
  g_bundle = g_base + "/Client.app";
  std::error_code error;
  fs::create_directories(g_bundle + "/Contents/MacOS", error);
  if (error) Broken("cannot make the bundle");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(g_bundle + "/Contents/Info.plist", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) Broken("cannot write the list");
  }

  bool anyValue = false;
  for (const char* key : {updater::kBundleShortVersionKey, updater::kBundleExecutableKey, "CFBundleIdentifier"}) {
    std::string value = "stale";
    const bool found = updater::ReadPropertyListString(text, key, value);
    Check(found || value.empty(), "no value but the output kept text");
    anyValue = anyValue || found;
    // Each reading of the file makes room for a whole list (1 MiB): the file
    // is read for one key here, and for the executable's below.
    if (key == updater::kBundleShortVersionKey) {
      std::string fromFile = "stale";
      const bool foundInFile = updater::BundleReader().ReadInfoValue(g_bundle + "/", key, fromFile);
      Check(found == foundInFile && value == fromFile, "the file and its text read differently");
    }
  }
  if (anyValue) {
    std::vector<char> buffer;
    rapidxml::xml_document<char> document;
    Check(updater::ParseGuardedXml(text, buffer, document) == updater::XmlVerdict::kReadable,
          "a value from markup the guard does not read");
  }

  const fs::path folder = fs::path(g_bundle) / "Contents" / "MacOS";
  const fs::path executable = updater::ApplicationExecutable(g_bundle);
  std::string named;
  if (updater::ReadPropertyListString(text, updater::kBundleExecutableKey, named) && !named.empty() &&
      named.find('/') == std::string::npos && named != "." && named != "..") {
    Check(executable.filename() == named, "the executable is not the one the list names");
  }
  Check(executable.parent_path() == folder, "the executable is not in the bundle's program folder");
  const std::string name = executable.filename().string();
  Check(!name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos,
        "the executable's name names no file");
  return 0;
}
