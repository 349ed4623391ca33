#pragma once
// PluvetHandler: how a program uses the update-information library libpluvet
// without linking against it. The library is loaded at run time from the path
// given (beside the executable, kPluvetLibraryName), its C functions are
// looked up by name, and their buffers become std::string results. Besides
// the binding it holds the steps that hand over to the upgrader, which run in
// the client application: recording where the client is installed
// ("inst_path.log"), placing a copy of the upgrader in the sandbox data
// folder, starting it detached with the start-up argument the flags ask for,
// and copying the client's data aside for a move to the application store.
//
// Result codes: those of the library, passed through unchanged, and on this
// side 1003 (the library cannot be loaded), 1004 (it has no function of the
// needed name) and 1005 (no sandbox data folder to launch from).
//
// Threading: none. A handler belongs to the thread that made it; the library
// behind it is not safe for concurrent calls either.
#include <string>

// The library's file name, beside the executable of the program that uses it.
inline constexpr char kPluvetLibraryName[] = "libpluvet.so";

class PluvetHandler {
 public:
  // Stores the library's path; loads nothing.
  explicit PluvetHandler(std::string path);
  // Unloads the library when it is loaded.
  virtual ~PluvetHandler();
  PluvetHandler(const PluvetHandler&) = delete;
  PluvetHandler& operator=(const PluvetHandler&) = delete;

  // The library path of a program: its executable's folder followed by the
  // library's file name.
  static std::string DefaultLibraryPath();

  // The wrappers. Each loads the library when it is not loaded (1003 when it
  // cannot be), looks its function up (1004 when missing), calls it with
  // zero-filled buffers of its own, and assigns the outputs only on 0.
  int setAppRoot(std::string root);
  // The local version handed in must fit the 16-byte buffer: 15 characters at
  // most, else 1002 and nothing is written.
  int queryNeedUpgrade(bool& needUpgrade, std::string& localVersion, std::string& remoteVersion, int& flags);
  int getUpdateLink(std::string& link);
  int getSetupLink(std::string& link);
  int getUpdateHash(std::string& hash);
  int getSetupHash(std::string& hash);
  int getRemoteVersion(std::string& version);
  int getAppStoreUrl(const std::string& country, std::string& url);
  int isNeedLicenseAgreement(bool& need);

  // Hands over to the upgrader: records the client's bundle in
  // "inst_path.log", places "Tarrowin.app" in the sandbox data folder
  // (unpacked from the packed upgrader there when `extract` is true and that
  // works, else copied from beside the executable) and starts it detached
  // with "-force" (flag 0x02), else "-hidenote" (0x08), else "-appstore"
  // (0x10), else no argument. 0 once the launch was tried, 1005 without a
  // sandbox data folder.
  int runUpgrader(int flags, bool extract);

  // The sandbox data folder (made when missing), or empty on failure.
  static void GetSandboxDataFolder(std::string& folder);
  // Unpacks "upgrader.tar.gz" of `folder` into a new "Tarrowin.app" there;
  // true when the bundle is in place. The first argument is not read.
  static bool ExtractUpgrader(const std::string& unused, const std::string& folder);
  // Copies the sandbox data folder's "*.db" files and its "preferences" into
  // "Kavo-Migration" in the home folder.
  static void __copyMigrationData();
  // Replaces every occurrence of `from` in `text` by `to`.
  static void _replace_txt(std::wstring& text, const std::wstring& from, const std::wstring& to);

 protected:
  bool _LoadLibrary();
  void* _GetProcAddr(const char* name);
  void _FreeLibrary();

 private:
  // Loads the library when needed and finds `name`: 0 with `function` set,
  // or 1003 / 1004.
  int __bind(const char* name, void*& function);

  std::string m_libraryPath;
  void* m_handle;
};
