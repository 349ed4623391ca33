/*
 * Builds the updater's settings from environment variables, falling back to compiled values, and
 * reads the environment again on each call. The service address and the sandbox data folder are
 * derived from a fresh configuration every time, so a changed variable takes effect on the next
 * call.
 */
#include "UpdaterConfig.h"

#include <cstdlib>
#include <system_error>
#include <filesystem>

#include <Brantel/FolderProvider.h>

namespace updater {

namespace {

// A variable that is unset and one that is set but empty both give the fallback. The result is a
// copy, so later changes to the environment do not alter it.
std::string Setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

UpdaterConfig CurrentConfig() {
  UpdaterConfig config;
  config.updateHost = Setting(kUpdateHostVariable, kDefaultUpdateHost);
  config.bundleId = Setting(kBundleIdVariable, kDefaultBundleId);
  config.installRoot = Setting(kInstallRootVariable, kDefaultInstallRoot);
  config.storeAddress = Setting(kStoreAddressVariable, kDefaultStoreAddress);
  config.volumesRoot = Setting(kVolumesRootVariable, kDefaultVolumesRoot);
  return config;
}

std::string UpdateServiceUrl(const std::string& path) { return "http://" + CurrentConfig().updateHost + path; }

std::string FindSandboxDataFolder() {
  const std::string library = Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY);
  if (library.empty()) return std::string();
  std::string folder = library;
  // The separator is added only when missing, so a Library path with or without its trailing "/"
  // gives the same folder.
  if (folder.back() != '/') folder += '/';
  folder += "Containers/" + CurrentConfig().bundleId + "/Data";

  namespace fs = std::filesystem;
  std::error_code error;
  // With an error code, the status query does not throw, and a missing path reports as not
  // existing.
  const fs::file_status status = fs::status(folder, error);
  if (fs::is_directory(status)) return folder;
  if (fs::exists(status)) return std::string();  // a file (or something else) holds the name
  fs::create_directories(folder, error);
  // The folder is checked again after creating it, because the path must end up as a directory
  // before it is returned.
  if (error || !fs::is_directory(folder, error)) return std::string();
  return folder;
}

}  // namespace updater
