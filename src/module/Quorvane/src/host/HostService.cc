/*
 * Keeps one host name per server role behind one mutex, starting from the real stage's defaults.
 * Setters either clean a name through __correctHostString or store it as given, and getters return
 * copies taken under the lock. __switchStage overwrites the staged roles from a table indexed by
 * stage. getCurrentStage reads the stage back from the API host's markers, so the API host alone
 * decides the reported stage. The REST getters fall back to a path under the API host when their
 * own host is empty, and the static builders join scheme, cleaned host and path into the URLs the
 * gateway and REST clients call.
 */
#include "host/HostService.h"

#include <boost/algorithm/string.hpp>

#include <Brantel/Logger.h>

#include "gateway/FenkHttpClient.h"
#include "host/HostConstants.h"

namespace kavo {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The stage names returned by getCurrentStage and getStageFromUrl, and compared against in
// getProfileHost.
constexpr char kStageReal[] = "real";
constexpr char kStageBeta[] = "beta";
constexpr char kStageRC[] = "rc";

// The markers that name an API host's stage.
constexpr char kBetaMarker[] = "-beta.";
// The trailing dot makes a match need the marker directly before a dot, so "x-beta.host" matches
// while "x-betas.host" does not.
constexpr char kRCMarker[] = "-rc.";

// Paths under the API host that stand in for an unset REST host.
constexpr char kMyHomeFallbackPath[] = "/mh";
constexpr char kHomeApiFallbackPath[] = "/ma";
constexpr char kTimelineFallbackPath[] = "/tl";

// The values index StagedRole::hosts in __switchStage, so the order real, beta, rc must match the
// order of each row's three defaults.
enum Stage { kReal = 0, kBeta = 1, kRC = 2 };

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The stage that a stage argument names: case-sensitive substring tests,
// "beta" before "rc".
Stage StageOfArgument(const std::string& stage) {
  // Beta is tested first, so an argument holding both words, such as "rc-beta", picks beta;
  // anything holding neither, including an empty string, is the real stage.
  if (Contains(stage, kStageBeta)) return kBeta;
  if (Contains(stage, kStageRC)) return kRC;
  return kReal;
}

// The stage that a host name or URL carries.
const char* StageOfHost(const std::string& host) {
  // A host carrying both markers counts as beta; any host with neither marker counts as real.
  if (Contains(host, kBetaMarker)) return kStageBeta;
  if (Contains(host, kRCMarker)) return kStageRC;
  return kStageReal;
}

// A gateway or REST host as the URL builders take it: lower case, without
// its first "http://" and its first "https://".
std::string UrlHost(const std::string& host) {
  std::string cleaned = host;
  boost::algorithm::to_lower(cleaned);
  boost::algorithm::erase_first(cleaned, "http://");
  boost::algorithm::erase_first(cleaned, "https://");
  return cleaned;
}

std::string FormatUrl(const char* scheme, const std::string& host, const std::string& path) {
  return std::string(scheme) + "://" + host + path;
}

}  // namespace

CHostService::CHostService()
    : m_strBaseAddr("https"),
      m_strAPIHost(kAPIHost),
      m_strObsHost(kObsHost),
      m_strAuthHost(kAuthHost),
      m_strStickerCdn(kStickerCdn),
      m_strShopCdn(kShopCdn),
      m_strSonvexLogHost(kSonvexLogHost),
      m_strProfileHost(kProfileHost),
      m_strUrlScrapHost(kUrlScrapHost),
      m_bFenkEncryption(false) {}

CHostService::~CHostService() {}

void CHostService::__setCorrected(std::string CHostService::*member, const std::string& host) {
  // An empty host leaves the role as it was, so a blank setting cannot clear a default.
  if (host.empty()) return;
  std::string corrected = host;
  // Cleaned before the lock is taken: __correctHostString is static and touches no member.
  __correctHostString(corrected);
  Lock lock(m_mutex);
  // The pointer to member lets this one helper serve every role that takes a cleaned host.
  this->*member = corrected;
}

void CHostService::__setUnchanged(std::string CHostService::*member, const std::string& host) {
  Lock lock(m_mutex);
  this->*member = host;
}

std::string CHostService::__get(std::string CHostService::*member) {
  Lock lock(m_mutex);
  return this->*member;
}

std::string CHostService::__getOrApiPath(std::string CHostService::*member, const char* fallbackPath) {
  Lock lock(m_mutex);
  const std::string& host = this->*member;
  // The fallback is built from the API host at the time of the call, so it follows later stage
  // switches. Example: API host "gw" and an empty timeline host give "gw/tl".
  return host.empty() ? m_strAPIHost + fallbackPath : host;
}

void CHostService::setBaseAddr(const std::string& addr) {
  std::string scheme = addr;
  boost::algorithm::erase_all(scheme, "://");
  boost::algorithm::erase_all(scheme, "/");
  Lock lock(m_mutex);
  m_strBaseAddr = scheme;
}

std::string CHostService::getBaseAddr() {
  Lock lock(m_mutex);
  // While encryption is off the stored scheme is ignored, so setBaseAddr has no visible effect
  // until enableFenkEncryption(true).
  return m_bFenkEncryption.load() ? m_strBaseAddr : std::string("https");
}

// Not routed through __setCorrected, because the URL scrap host must change under the same lock as
// the API host.
void CHostService::setAPIHost(const std::string& host) {
  if (host.empty()) return;
  std::string corrected = host;
  __correctHostString(corrected);
  Lock lock(m_mutex);
  // An API host without the beta marker, an rc host included, gets the real stage's scrap host.
  m_strAPIHost = corrected;
  // The page-information host follows the gateway between beta and the rest.
  m_strUrlScrapHost = Contains(m_strAPIHost, kBetaMarker) ? kUrlScrapHost_Beta : kUrlScrapHost;
}

std::string CHostService::getAPIHost() { return __get(&CHostService::m_strAPIHost); }

void CHostService::setAuthHost(const std::string& host) { __setCorrected(&CHostService::m_strAuthHost, host); }

std::string CHostService::getAuthHost() { return __get(&CHostService::m_strAuthHost); }

void CHostService::setObsHost(const std::string& host) { __setCorrected(&CHostService::m_strObsHost, host); }

std::string CHostService::getOBSHost() { return __get(&CHostService::m_strObsHost); }

// Stored as given, with no empty check, so an empty host clears it.
void CHostService::setCdnObsHost(const std::string& host) { __setUnchanged(&CHostService::m_strCdnObsHost, host); }

std::string CHostService::getCdnObsHost() { return __get(&CHostService::m_strCdnObsHost); }

void CHostService::setStickerCdn(const std::string& host) { __setCorrected(&CHostService::m_strStickerCdn, host); }

std::string CHostService::getStickerCdn() { return __get(&CHostService::m_strStickerCdn); }

void CHostService::setShopCdn(const std::string& host) { __setCorrected(&CHostService::m_strShopCdn, host); }

std::string CHostService::getShopCdn() { return __get(&CHostService::m_strShopCdn); }

void CHostService::setSonvexLogHost(const std::string& host) {
  __setCorrected(&CHostService::m_strSonvexLogHost, host);
}

std::string CHostService::getSonvexLogHost() { return __get(&CHostService::m_strSonvexLogHost); }

// An empty host is stored here and makes getMyHomeHost fall back to the API host plus "/mh".
void CHostService::setMyHomeHost(const std::string& host) { __setUnchanged(&CHostService::m_strMyHomeHost, host); }

std::string CHostService::getMyHomeHost() {
  return __getOrApiPath(&CHostService::m_strMyHomeHost, kMyHomeFallbackPath);
}

void CHostService::setHomeApiHost(const std::string& host) { __setUnchanged(&CHostService::m_strHomeApiHost, host); }

std::string CHostService::getHomeAPIHost() {
  return __getOrApiPath(&CHostService::m_strHomeApiHost, kHomeApiFallbackPath);
}

void CHostService::setTimelineHost(const std::string& host) {
  __setUnchanged(&CHostService::m_strTimelineHost, host);
}

std::string CHostService::getTimelineHost() {
  return __getOrApiPath(&CHostService::m_strTimelineHost, kTimelineFallbackPath);
}

void CHostService::__switchStage(const std::string& stage, bool gatewayRoles) {
  // The staged roles and their defaults by stage (real, beta, rc); the
  // gateway roles are switched only by a full stage change.
  struct StagedRole {
    std::string CHostService::*member;
    const char* hosts[3];
    bool gateway;
  };
  static const StagedRole kRoles[] = {
      {&CHostService::m_strAPIHost, {kAPIHost, kAPIHost_Beta, kAPIHost_RC}, true},
      {&CHostService::m_strObsHost, {kObsHost, kObsHost_Beta, kObsHost_RC}, true},
      {&CHostService::m_strAuthHost, {kAuthHost, kAuthHost_Beta, kAuthHost_RC}, true},
      {&CHostService::m_strStickerCdn, {kStickerCdn, kStickerCdn_Beta, kStickerCdn_RC}, false},
      {&CHostService::m_strShopCdn, {kShopCdn, kShopCdn_Beta, kShopCdn_RC}, false},
      {&CHostService::m_strSonvexLogHost, {kSonvexLogHost, kSonvexLogHost_Beta, kSonvexLogHost_RC}, false},
      {&CHostService::m_strMyHomeHost, {kMyHomeHost, kMyHomeHost_Beta, kMyHomeHost_RC}, false},
      {&CHostService::m_strTimelineHost, {kTimelineHost, kTimelineHost_Beta, kTimelineHost_RC}, false},
      {&CHostService::m_strUrlScrapHost, {kUrlScrapHost, kUrlScrapHost_Beta, kUrlScrapHost_RC}, false},
      {&CHostService::m_strHomeApiHost, {kHomeAPIHost, kHomeAPIHost_Beta, kHomeAPIHost_RC}, false},
  };
  // Parsed before locking. Example: "beta" gives index 1, so a full switch sets m_strAPIHost to
  // kAPIHost_Beta.
  const Stage chosen = StageOfArgument(stage);
  Lock lock(m_mutex);
  for (const StagedRole& role : kRoles) {
    // changeUnaffectedHost passes false, which keeps API, OBS and auth as they are, and with them
    // the stage getCurrentStage reports.
    if (role.gateway && !gatewayRoles) continue;
    // Replaces any value set through the setters for that role.
    this->*role.member = role.hosts[chosen];
  }
}

void CHostService::changeStage(std::string stage) { __switchStage(stage, true); }

void CHostService::changeUnaffectedHost(std::string stage) { __switchStage(stage, false); }

std::string CHostService::getCurrentStage() {
  Lock lock(m_mutex);
  // An API host set by hand to a beta host changes the reported stage without changing any other
  // role.
  return StageOfHost(m_strAPIHost);
}

std::string CHostService::getStageFromUrl(const std::string& url) { return StageOfHost(url); }

void CHostService::setProfileHost(const std::string& host) { __setUnchanged(&CHostService::m_strProfileHost, host); }

std::string CHostService::getProfileHost() {
  // The stage is asked first: it takes the same lock, which is not recursive.
  const std::string stage = getCurrentStage();
  Lock lock(m_mutex);
  // Outside the real stage profile images come from the object storage.
  return stage == kStageBeta || stage == kStageRC ? m_strObsHost : m_strProfileHost;
}

std::string CHostService::getUrlScrapHost() { return __get(&CHostService::m_strUrlScrapHost); }

void CHostService::setUrlScrapHost(const std::string& host) { __setUnchanged(&CHostService::m_strUrlScrapHost, host); }

void CHostService::enableFenkEncryption(bool enable) {
  {
    Lock lock(m_mutex);
    m_bFenkEncryption.store(enable);
  }
  // Logged after the lock is released, so the logger never runs while the mutex is held.
  BRANTEL_LOG(5, "# Fenk Encryption Enabled : %s", enable ? "true" : "false");
}

bool CHostService::fenkEncryptionEnabled() { return m_bFenkEncryption.load(); }

void CHostService::__correctHostString(std::string& host) {
  boost::algorithm::to_lower(host);
  for (const char* part : {"http://", "https://", "/", "\"", "'"}) boost::algorithm::erase_all(host, part);
  // The replacement runs on the already lower-cased text, after the schemes, slashes and quotes
  // are gone.
  for (const GatewayLabel& label : kGatewayLabels) boost::algorithm::replace_all(host, label.legacy, label.current);
}

std::string CHostService::buildThriftUrl(const std::string& host, const std::string& path,
                                         Brantel::IHttpClient* client) {
  // Plain HTTP only for the encrypting gateway client, which carries the
  // payload encrypted itself; every other client goes over TLS.
  const bool plain = dynamic_cast<thrift::CFenkHttpClient*>(client) != nullptr &&
                     CSingletonT<CHostService>::Instance()->fenkEncryptionEnabled();
  return FormatUrl(plain ? "http" : "https", UrlHost(host), path);
}

std::string CHostService::buildTimelineUrl(const std::string& host, const std::string& path) {
  // Always "https", whatever the encryption flag or the base address.
  return FormatUrl("https", UrlHost(host), path);
}

}  // namespace kavo
