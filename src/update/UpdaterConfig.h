#pragma once
// The updater's one configuration source, shared by the update-information
// library and the upgrader (both compile this file in): compiled defaults,
// each replaceable through an environment variable. The values are read from
// the environment at every call, so a process that changes its environment
// (a test, a host that configures itself at start-up) is heard at once, and a
// program launched by the client inherits them with the rest of its
// environment.
//
// An unset or empty variable keeps the default.
//
// Threading: reads the environment; call it from the thread that owns the
// updater (the updater's state is single-threaded anyway).
#include <string>

namespace updater {

// The environment variables.
inline constexpr char kUpdateHostVariable[] = "KAVO_UPDATE_HOST";
inline constexpr char kBundleIdVariable[] = "KAVO_BUNDLE_ID";
inline constexpr char kInstallRootVariable[] = "KAVO_INSTALL_ROOT";
inline constexpr char kStoreAddressVariable[] = "KAVO_STORE_ADDRESS";
inline constexpr char kVolumesRootVariable[] = "KAVO_VOLUMES_ROOT";

// The compiled defaults. The host and the store address are placeholders that
// a deployment replaces; the roots are the desktop's own folders.
inline constexpr char kDefaultUpdateHost[] = "dl.kavo.example";
inline constexpr char kDefaultBundleId[] = "com.example.Kavo";
inline constexpr char kDefaultInstallRoot[] = "/Applications";
inline constexpr char kDefaultStoreAddress[] = "macappstore://store.example/app/id000000000?mt=12";
inline constexpr char kDefaultVolumesRoot[] = "/Volumes";

struct UpdaterConfig {
  // The download host of the update service, with a port when it has one
  // ("dl.kavo.example", "127.0.0.1:8080"); documents and disk images are
  // fetched from it over plain http.
  std::string updateHost;
  // The client application's bundle identifier; it names the sandbox data
  // folder that the client, the library and the upgrader share.
  std::string bundleId;
  // The folder that holds the installed client ("Kavo.app") by default.
  std::string installRoot;
  // The application store's page of the client.
  std::string storeAddress;
  // The folder under which disk images are mounted.
  std::string volumesRoot;
};

// The configuration now in effect.
UpdaterConfig CurrentConfig();

// "http://" + the update host + path; `path` starts with "/".
std::string UpdateServiceUrl(const std::string& path);

// The sandbox data folder: the user's Library folder, "Containers/", the
// bundle identifier and "/Data". An existing folder is the result; a missing
// one is made with its missing parents; the result is empty when the Library
// folder is unknown, when the path is taken by something other than a folder,
// or when it cannot be made. No trailing "/".
std::string FindSandboxDataFolder();

}  // namespace updater
