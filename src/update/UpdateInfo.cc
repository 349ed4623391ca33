/*
 * Holds the update document's data and answers the library's queries from it.
 * RemoteUpdateInfo::Load fetches the document when given empty text and parses it through the XML
 * guard. It fills its fields from the attributes of the root "description" element and from its
 * "module" and "appStoreUrl" children; m_bLoaded marks a completed load. UpdateInfo owns one
 * RemoteUpdateInfo. QueryNeedUpgrade loads it when needed, compares the installed and remote
 * versions part by part, and on equal versions runs the module check. The getters load on first
 * use through __EnsureLoaded; GetUpdateInfo gives the one process-wide instance, and nothing here
 * locks.
 */
#include "UpdateInfo.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "ModuleCheck.h"
#include "UpdateHelpers.h"
#include "UpdaterConfig.h"
#include "XmlGuard.h"

namespace {

constexpr char kRootName[] = "description";
constexpr char kModuleName[] = "module";
constexpr char kAppStoreUrlName[] = "appStoreUrl";
// Replaced in a module path by the application directory's text: "%MAIN%/Contents" with "Kavo.app"
// becomes "Kavo.app/Contents".
constexpr char kAppMarker[] = "%MAIN%";
// Used when no root was set or an empty one was. It is a relative path, taken against the
// process's working directory when opened.
constexpr char kDefaultAppDir[] = "Kavo.app";

// Built from pointer and size, so no terminating zero is needed in the parsed text.
std::string NameOf(const rapidxml::xml_base<>* item) { return std::string(item->name(), item->name_size()); }
std::string ValueOf(const rapidxml::xml_base<>* item) { return std::string(item->value(), item->value_size()); }

// Length is compared before bytes because the name need not end in a zero; comments, text and
// other non-elements never match.
bool IsElementNamed(const rapidxml::xml_node<>* node, const char* name) {
  return node->type() == rapidxml::node_element && node->name_size() == std::strlen(name) &&
         std::memcmp(node->name(), name, node->name_size()) == 0;
}

// The value of the element's first attribute of that name; "" without one.
std::string AttributeValue(const rapidxml::xml_node<>* node, const char* name) {
  const rapidxml::xml_attribute<>* attribute = node->first_attribute(name);
  return attribute ? ValueOf(attribute) : std::string();
}

// A version part's value as atoi reads it (leading blanks, a sign, then
// digits; 0 without digits), with values beyond int held at its bounds.
long long PartValue(const std::string& part) {
  // "99999999999" gives INT_MAX, "abc" gives 0, " -3" gives -3.
  const long value = std::strtol(part.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

// The parts __split finds in a version, counted without making them.
std::size_t CountVersionParts(const std::string& version) {
  // Counts each position that starts a run of non-dot characters: "1..2." counts 2, ".5" counts 1,
  // "" counts 0.
  std::size_t parts = 0;
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (version[i] != '.' && (i == 0 || version[i - 1] == '.')) ++parts;
  }
  return parts;
}

std::vector<std::string> VersionParts(const std::string& version) {
  std::vector<std::string> parts;
  UpdateInfo::__split(".", version, parts);
  return parts;
}

}  // namespace

// ---- RemoteUpdateInfo

RemoteUpdateInfo::RemoteUpdateInfo() : m_bLoaded(false), m_nFlags(0), m_nLicenseAgreement(0) { UnLoad(); }

// The module and App Store lists are left as they are; only the next __LoadModules and
// __LoadAppStoreUrls replace them.
void RemoteUpdateInfo::UnLoad() {
  m_strAppId.clear();
  m_strVersion.clear();
  m_strUpdateLink.clear();
  m_strUpdateHash.clear();
  m_strSetupLink.clear();
  m_strSetupHash.clear();
  m_nFlags = 0;
  m_nLicenseAgreement = 0;
  m_bLoaded = false;
}

// Empty text fetches the document from the update host; other text is parsed as given. Fields are
// assigned over the current values and flags are ORed in, nothing being cleared first. m_bLoaded
// is set only on PLUVET_OK.
int RemoteUpdateInfo::Load(const std::string& text) {
  std::string document = text;
  if (document.empty()) {
    if (GetRemoteFile(updater::UpdateServiceUrl(kUpdateDocumentPath), document) != 0) return PLUVET_NOT_FETCHED;
  }
  try {
    // Measured before it is parsed: a document nested deeper, or holding
    // more nodes, than an update document needs would exhaust the stack or
    // take memory far beyond its size.
    std::vector<char> buffer;
    // rapidxml parses a writable buffer in place and its nodes point into it, so buffer is
    // declared first and outlives parsed.
    rapidxml::xml_document<> parsed;
    if (updater::ParseGuardedXml(document, buffer, parsed) != updater::XmlVerdict::kReadable) {
      return PLUVET_UNUSABLE_DOCUMENT;
    }

    // Declarations and comments before the first element are skipped; only that first element is
    // looked at.
    rapidxml::xml_node<>* root = parsed.first_node();
    while (root != nullptr && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (root == nullptr || !IsElementNamed(root, kRootName)) return PLUVET_UNUSABLE_DOCUMENT;

    __LoadAttributes(root);
    // A version is required, and its parts are counted without splitting, so an overlong version
    // is refused before any split is made.
    if (m_strVersion.empty() || CountVersionParts(m_strVersion) > kMaxVersionParts) return PLUVET_UNUSABLE_DOCUMENT;
    __LoadModules(root);
    __LoadAppStoreUrls(root);
    m_bLoaded = true;
    return PLUVET_OK;
  } catch (const std::bad_alloc&) {
    // A document too large to hold is as unusable as a broken one.
    return PLUVET_UNUSABLE_DOCUMENT;
  }
}

void RemoteUpdateInfo::__LoadAttributes(rapidxml::xml_node<>* root) {
  for (rapidxml::xml_attribute<>* attribute = root->first_attribute(); attribute != nullptr;
       attribute = attribute->next_attribute()) {
    const std::string name = NameOf(attribute);
    const std::string value = ValueOf(attribute);
    // Only the exact text "1" sets a flag ("true" or "01" set nothing), and no flag is cleared
    // here. For a repeated text attribute, the last value wins; unknown names are ignored.
    const bool one = value == "1";
    if (name == "appId") {
      m_strAppId = value;
    } else if (name == "version") {
      m_strVersion = value;
    } else if (name == "updateLink") {
      m_strUpdateLink = value;
    } else if (name == "updateHash") {
      m_strUpdateHash = value;
    } else if (name == "setupLink") {
      m_strSetupLink = value;
    } else if (name == "setupHash") {
      m_strSetupHash = value;
    } else if (name == "silent") {
      if (one) m_nFlags |= PLUVET_FLAG_SILENT;
    } else if (name == "force") {
      if (one) m_nFlags |= PLUVET_FLAG_FORCE;
    } else if (name == "appstore") {
      if (one) m_nFlags |= PLUVET_FLAG_APPSTORE;
    } else if (name == "eula") {
      if (one) m_nLicenseAgreement = 1;
    }
  }
}

// Only direct children are read. A module lacking any of its three attributes is dropped without a
// log.
void RemoteUpdateInfo::__LoadModules(rapidxml::xml_node<>* root) {
  std::vector<MODULE_INFO> modules;
  for (rapidxml::xml_node<>* node = root->first_node(); node != nullptr; node = node->next_sibling()) {
    if (!IsElementNamed(node, kModuleName)) continue;
    MODULE_INFO module;
    if (__ParseModuleElement(node, module)) modules.push_back(module);
  }
  m_vecModules.swap(modules);
}

// Unlike modules, every entry is kept, even with empty attributes; GetAppStoreUrl takes the first
// match.
void RemoteUpdateInfo::__LoadAppStoreUrls(rapidxml::xml_node<>* root) {
  std::vector<AppStoreUrlInfo> addresses;
  for (rapidxml::xml_node<>* node = root->first_node(); node != nullptr; node = node->next_sibling()) {
    if (!IsElementNamed(node, kAppStoreUrlName)) continue;
    AppStoreUrlInfo address;
    address.country = AttributeValue(node, "country");
    address.url = AttributeValue(node, "url");
    addresses.push_back(address);
  }
  m_vecAppStoreUrls.swap(addresses);
}

bool RemoteUpdateInfo::__ParseModuleElement(rapidxml::xml_node<>* node, MODULE_INFO& module) {
  module.filename = AttributeValue(node, "filename");
  module.path = AttributeValue(node, "path");
  module.md5hash = AttributeValue(node, "md5hash");
  // ASCII upper case is lowered so the value compares with Digest's lower-case hex: "ABCD" becomes
  // "abcd".
  for (char& c : module.md5hash) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !module.filename.empty() && !module.path.empty() && !module.md5hash.empty();
}

bool RemoteUpdateInfo::CheckModules() {
  return CheckModules(std::chrono::steady_clock::now() + module_check::kQueryAnswerTime);
}

bool RemoteUpdateInfo::CheckModules(std::chrono::steady_clock::time_point deadline) {
  // A document listing no modules counts as a match.
  if (m_vecModules.empty()) return true;
  // The document comes over plain http and names the paths: it may make the
  // query read only the application's own files, and only so much of them.
  if (m_vecModules.size() > module_check::kMaxModules) {
    BRANTEL_LOG(5, "module check: %zu modules listed, more than %zu", m_vecModules.size(),
                module_check::kMaxModules);
    return false;
  }
  // Read from the global instance, so the default directory applies when no root was set.
  const std::string appDir = GetUpdateInfo().GetAppDir();
  module_check::ModuleReader reader(appDir, deadline);
  for (const MODULE_INFO& module : m_vecModules) {
    std::string path = module.path;
    // Example: path "%MAIN%/Contents/MacOS", file "Kavo" and directory "/Applications/Kavo.app"
    // give "/Applications/Kavo.app/Contents/MacOS/Kavo". A path without the marker is taken as it
    // stands and must still lie under the directory.
    ReplaceTxt(path, kAppMarker, appDir);
    AddSlashToPath(path);
    path += module.filename;
    std::string hex;
    // The first unreadable or differing module ends the check; later modules are not read.
    if (!reader.Digest(path, hex) || hex != module.md5hash) return false;
  }
  return true;
}

// Exact, case-sensitive country match; "" when no entry matches.
std::string RemoteUpdateInfo::GetAppStoreUrl(const std::string& country) {
  for (const AppStoreUrlInfo& address : m_vecAppStoreUrls) {
    if (address.country == country) return address.url;
  }
  return std::string();
}

// ---- UpdateInfo

int UpdateInfo::SetAppRoot(std::string& root) {
  m_strAppRoot = root;
  return 0;
}

std::string UpdateInfo::GetAppDir() {
  // The default is written into m_strAppRoot, so later calls return it as well.
  if (m_strAppRoot.empty()) m_strAppRoot = kDefaultAppDir;
  return m_strAppRoot;
}

void UpdateInfo::Clear() { m_remoteInfo.UnLoad(); }

void UpdateInfo::__split(const std::string& delimiters, const std::string& text, std::vector<std::string>& parts) {
  Brantel::split(parts, text, delimiters);
}

// -1 when remote is newer, 1 when local is newer or remote is empty, 0 when equal. Missing parts
// count as 0, so "1.2" equals "1.2.0", and parts compare as numbers, so "1.10" is newer than
// "1.9".
int UpdateInfo::__versionComapre(const std::string& local, const std::string& remote) {
  if (remote.empty()) return 1;
  const std::vector<std::string> localParts = VersionParts(local);
  const std::vector<std::string> remoteParts = VersionParts(remote);
  const std::size_t count = std::max(localParts.size(), remoteParts.size());
  for (std::size_t i = 0; i < count; ++i) {
    const long long l = i < localParts.size() ? PartValue(localParts[i]) : 0;
    const long long r = i < remoteParts.size() ? PartValue(remoteParts[i]) : 0;
    if (l < r) return -1;
    if (l > r) return 1;
  }
  return 0;
}

// Local "2.3.4" and remote "2.3.7": parts 2 and 3 agree, and 4 < 7, so the result is true.
bool UpdateInfo::__isEmergencyPatch(const std::string& local, const std::string& remote) {
  if (local.empty() || remote.empty()) return false;
  const std::vector<std::string> localParts = VersionParts(local);
  const std::vector<std::string> remoteParts = VersionParts(remote);
  if (localParts.empty() || remoteParts.empty()) return false;
  const std::size_t last = localParts.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    // The remote version ends before a part the rule compares.
    if (i >= remoteParts.size()) return false;
    if (PartValue(localParts[i]) != PartValue(remoteParts[i])) return false;
  }
  return PartValue(localParts[last]) < PartValue(remoteParts.back());
}

int UpdateInfo::QueryNeedUpgrade(bool& needUpgrade, std::string& localVersion, std::string& remoteVersion,
                                 int& flags) {
  // The fetch has its own 10 s from its start; the module check gets what is
  // left of the query's time.
  const auto deadline = std::chrono::steady_clock::now() + module_check::kQueryAnswerTime;
  std::string folder;
  GetSandboxDataFolder(folder);
  if (folder.empty()) return PLUVET_NO_SANDBOX_FOLDER;
  AddSlashToPath(folder);
  // Opened without a check: a log that cannot be written loses the report
  // only.
  std::ofstream log(folder + kUpdateCheckLogName, std::ios::out | std::ios::trunc | std::ios::binary);

  // Stays false on every path except the one where the remote version is newer.
  needUpgrade = false;
  // A loaded document is reused; the exported QueryNeedUpgrade clears it first, so each call
  // through it fetches afresh.
  if (!m_remoteInfo.m_bLoaded) {
    const int code = m_remoteInfo.Load(std::string());
    if (code != PLUVET_OK) {
      log << "remoteinfo.load() failed. errorcode : " << code;
      log.close();
      return code;
    }
  }
  flags = m_remoteInfo.m_nFlags;

  // A local version given by the caller is used as it is; otherwise it is read from the bundle.
  if (localVersion.empty() && !GetProductVersion(GetAppDir(), localVersion)) {
    log << "Getproductversion() failed.";
    log.close();
    return PLUVET_NO_LOCAL_VERSION;
  }
  remoteVersion = m_remoteInfo.m_strVersion;

  switch (__versionComapre(localVersion, remoteVersion)) {
    case -1:
      needUpgrade = true;
      log << "update available. reason : mismatch version\n"
          << "local : " << localVersion << "\n"
          << "remote : " << remoteVersion;
      log.close();
      // Tested only on this path, where the remote version is newer; it adds a flag and nothing
      // else.
      if (__isEmergencyPatch(localVersion, remoteVersion)) flags |= PLUVET_FLAG_EMERGENCY;
      break;
    case 1:
      log << "old version \n"
          << "need not update.";
      break;
    default:
      log << "same version \n";
      // The check's result changes only the log: needUpgrade stays false and PLUVET_OK is
      // returned.
      log << (m_remoteInfo.CheckModules(deadline) ? "need not update." : "mismatch modules\n");
      break;
  }
  log.close();
  return PLUVET_OK;
}

// After a failed load the code is returned, and the load is tried again on the next call.
int UpdateInfo::__EnsureLoaded() { return m_remoteInfo.m_bLoaded ? PLUVET_OK : m_remoteInfo.Load(std::string()); }

int UpdateInfo::GetUpdateLink(std::string& out) {
  const int code = __EnsureLoaded();
  // `out` is left unchanged when the load fails.
  if (code == PLUVET_OK) out = m_remoteInfo.m_strUpdateLink;
  return code;
}

int UpdateInfo::GetUpdateHash(std::string& out) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) out = m_remoteInfo.m_strUpdateHash;
  return code;
}

int UpdateInfo::GetRemoteVersion(std::string& out) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) out = m_remoteInfo.m_strVersion;
  return code;
}

int UpdateInfo::GetSetupLink(std::string& out) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) out = m_remoteInfo.m_strSetupLink;
  return code;
}

int UpdateInfo::GetSetupHash(std::string& out) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) out = m_remoteInfo.m_strSetupHash;
  return code;
}

int UpdateInfo::IsNeedLicenseAgreement(bool& out) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) out = m_remoteInfo.m_nLicenseAgreement == 1;
  return code;
}

int UpdateInfo::GetAppStoreUrl(const std::string& country, std::string& url) {
  const int code = __EnsureLoaded();
  if (code == PLUVET_OK) url = m_remoteInfo.GetAppStoreUrl(country);
  return code;
}

UpdateInfo& GetUpdateInfo() {
  // Built on the first call and shared by every export; its members are not locked.
  static UpdateInfo instance;
  return instance;
}
