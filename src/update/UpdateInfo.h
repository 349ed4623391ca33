#pragma once
// The update-information document and the version decision of libpluvet.
//
// RemoteUpdateInfo is what one loaded document says: the root "description"
// element's attributes (six texts and the flag bits), its "module" children
// (installed files to check by MD5) and its "appStoreUrl" children. UpdateInfo
// is the process's update state: the kept document and the application root;
// GetUpdateInfo() returns its one instance. The C entry points (pluvet.h) are
// the only way in from outside the library.
//
// Result codes: 0 success, 1 no sandbox data folder (the query), 2001 the
// document was not fetched, 2002 the document is unusable, 2003 no local
// version.
//
// Threading: no locks; the state is shared by every caller of the process and
// must be used from one thread at a time. Loading blocks for the fetch.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "pluvet.h"  // the result codes and flag bits (PLUVET_*)

// The report of the last query, in the sandbox data folder.
inline constexpr char kUpdateCheckLogName[] = "update_check.log";

// The most dotted parts a document's version may have. Real versions have
// three or four ("3.2.10", "3.2.0.4"); the comparison makes a text of every
// part, so a longer version is refused as unusable rather than compared.
inline constexpr std::size_t kMaxVersionParts = 8;

class RemoteUpdateInfo {
 public:
  struct MODULE_INFO {
    std::string filename;
    std::string path;     // "%MAIN%" stands for the application directory
    std::string md5hash;  // lower case
  };
  struct AppStoreUrlInfo {
    std::string country;
    std::string url;
  };

  RemoteUpdateInfo();

  // Forgets the root's texts and flags and marks the document not loaded; the
  // two lists stay until the next load replaces them.
  void UnLoad();
  // Loads the document: fetched from the update service when `text` is
  // empty (and then cut to its markup), else `text` itself, parsed as it is.
  // 0, 2001 (not fetched) or 2002 (no XML, root not "description", no
  // "version", a version of more than kMaxVersionParts parts, or markup
  // beyond the XML guard's limits: nested deeper than updater::kMaxXmlNesting
  // or holding more than updater::kMaxXmlNodes nodes). A failed load leaves
  // the document not loaded.
  int Load(const std::string& text);

  // Whether every listed module file has its listed digest (true for none).
  // Only regular files inside the application directory are read, within
  // the bounds of ModuleCheck.h; a module that breaks the rule, or a check
  // that reaches a bound or `deadline`, is a mismatch (false). Without a
  // deadline the check has module_check::kQueryAnswerTime from its start.
  bool CheckModules();
  bool CheckModules(std::chrono::steady_clock::time_point deadline);
  // The url of the first store address of `country` (exact match); "" when
  // none.
  std::string GetAppStoreUrl(const std::string& country);

  // Steps of a load, on the parsed root element.
  void __LoadAttributes(rapidxml::xml_node<>* root);
  void __LoadModules(rapidxml::xml_node<>* root);
  void __LoadAppStoreUrls(rapidxml::xml_node<>* root);
  // Reads one "module" element; true when all three values are non-empty.
  bool __ParseModuleElement(rapidxml::xml_node<>* node, MODULE_INFO& module);

  bool m_bLoaded;
  std::string m_strAppId;
  std::string m_strVersion;
  std::string m_strUpdateLink;
  std::string m_strUpdateHash;
  std::string m_strSetupLink;
  std::string m_strSetupHash;
  int m_nFlags;
  int m_nLicenseAgreement;  // 1 when "eula" is "1"
  std::vector<MODULE_INFO> m_vecModules;
  std::vector<AppStoreUrlInfo> m_vecAppStoreUrls;
};

class UpdateInfo {
 public:
  UpdateInfo() = default;
  UpdateInfo(const UpdateInfo&) = delete;
  UpdateInfo& operator=(const UpdateInfo&) = delete;

  // Stores the application root (the folder of the installed client
  // bundle); always 0.
  int SetAppRoot(std::string& root);
  // The application root; "Kavo.app" (relative to the working folder) when
  // none was set.
  std::string GetAppDir();
  // Forgets the kept document, so that the next operation fetches it again.
  // The application root stays.
  void Clear();

  // Appends every non-empty run of `text` free of the characters of
  // `delimiters`.
  static void __split(const std::string& delimiters, const std::string& text, std::vector<std::string>& parts);
  // Dotted versions compared part by part by numeric value, a missing part
  // counting 0: -1 when the local one is older, 1 when it is newer (or the
  // remote one is empty), 0 when they are the same.
  static int __versionComapre(const std::string& local, const std::string& remote);
  // The emergency rule: both versions non-empty, every part but the local
  // version's last equal in value to the remote part at its place, and the
  // local last part below the remote version's last part. False when the
  // remote version lacks a part the rule compares.
  static bool __isEmergencyPatch(const std::string& local, const std::string& remote);

  // The update check: loads the document when none is kept, reads the local
  // version from the application bundle when `localVersion` is empty,
  // compares (checking the modules when the versions are equal), and writes
  // its report to "update_check.log" in the sandbox data folder (replacing
  // the previous one). 0, 1, 2001, 2002 or 2003. Answers within
  // module_check::kQueryAnswerTime of its start, whatever the document says.
  int QueryNeedUpgrade(bool& needUpgrade, std::string& localVersion, std::string& remoteVersion, int& flags);

  // Each loads the document when none is kept (returning the load's code
  // with `out` untouched), then hands out the value and returns 0.
  int GetUpdateLink(std::string& out);
  int GetUpdateHash(std::string& out);
  int GetRemoteVersion(std::string& out);
  int GetSetupLink(std::string& out);
  int GetSetupHash(std::string& out);
  int IsNeedLicenseAgreement(bool& out);
  int GetAppStoreUrl(const std::string& country, std::string& url);

  RemoteUpdateInfo m_remoteInfo;
  std::string m_strAppRoot;

 private:
  int __EnsureLoaded();
};

// The process's one update state, made on first use (safely against
// concurrent first calls) and destroyed at exit.
UpdateInfo& GetUpdateInfo();
