#pragma once
// The host table: the server host of every role, in three stages of defaults
// (real, beta, rc) that the application can switch between or override one by
// one, the URLs of gateway and REST calls built from them, and the flag that
// sends gateway calls over plain HTTP while the gateway payload encryption is
// on.
//
// Threading: one mutex (not recursive) over every member; callable from the
// host's main thread and from worker threads. The encryption flag is read
// without waiting.
#include <atomic>
#include <mutex>
#include <string>

#include <Brantel/HttpClient.h>
#include <Quorvane/IHostService.h>
#include <Singleton.h>

#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CHostService : public IHostService, public CSingletonT<CHostService> {
 public:
  // Starts from the real stage's defaults; no CDN OBS, timeline, MyHome or
  // home API host (their getters fall back to the API host); base address
  // "https"; encryption off.
  CHostService();
  ~CHostService() override;

  void setBaseAddr(const std::string& addr) override;
  std::string getBaseAddr() override;
  void setAPIHost(const std::string& host) override;
  std::string getAPIHost() override;
  void setAuthHost(const std::string& host) override;
  std::string getAuthHost() override;
  void setObsHost(const std::string& host) override;
  std::string getOBSHost() override;
  void setCdnObsHost(const std::string& host) override;
  std::string getCdnObsHost() override;
  void setStickerCdn(const std::string& host) override;
  std::string getStickerCdn() override;
  void setShopCdn(const std::string& host) override;
  std::string getShopCdn() override;
  void setSonvexLogHost(const std::string& host) override;
  std::string getSonvexLogHost() override;
  void setMyHomeHost(const std::string& host) override;
  std::string getMyHomeHost() override;
  void setHomeApiHost(const std::string& host) override;
  std::string getHomeAPIHost() override;
  void setTimelineHost(const std::string& host) override;
  std::string getTimelineHost() override;
  void changeStage(std::string stage) override;
  void changeUnaffectedHost(std::string stage) override;
  std::string getCurrentStage() override;
  // Takes no lock: reads only its argument.
  std::string getStageFromUrl(const std::string& url) override;
  void setProfileHost(const std::string& host) override;
  std::string getProfileHost() override;
  std::string getUrlScrapHost() override;
  // Not part of the application's interface (the application moves the URL
  // scrap host only through setAPIHost and the stage switches): lets the
  // stand-in host and the tests send page-information requests to a server
  // of their own. Stored as given.
  void setUrlScrapHost(const std::string& host);
  void enableFenkEncryption(bool enable) override;
  bool fenkEncryptionEnabled() override;

  // Cleans a host name given by the application, in place: lower case, no
  // "http://", "https://", "/", double quote or apostrophe, and legacy
  // gateway labels replaced by the current ones.
  static void __correctHostString(std::string& host);
  // "<scheme>://<host><path>" of a gateway call: "http" when client is the
  // encrypting gateway client and the encryption is on, else "https". The
  // host is lower-cased and loses its first "http://" and first "https://";
  // the path is used as given. Any thread.
  static std::string buildThriftUrl(const std::string& host, const std::string& path,
                                    Brantel::IHttpClient* client);
  // "https://<host><path>" of a home or timeline REST call, the host cleaned
  // as by buildThriftUrl. Any thread.
  static std::string buildTimelineUrl(const std::string& host, const std::string& path);

 private:
  // Assigns the chosen stage's defaults to the staged roles: all ten, or
  // only the seven outside the gateway (API, OBS and auth keep theirs).
  void __switchStage(const std::string& stage, bool gatewayRoles);
  // Stores the corrected host into member under the lock; an empty host is
  // ignored.
  void __setCorrected(std::string CHostService::*member, const std::string& host);
  // Stores the host as given under the lock.
  void __setUnchanged(std::string CHostService::*member, const std::string& host);
  // A copy of member taken under the lock.
  std::string __get(std::string CHostService::*member);
  // A copy of member, or the API host plus fallbackPath when it is empty.
  std::string __getOrApiPath(std::string CHostService::*member, const char* fallbackPath);

  std::string m_strBaseAddr;
  std::string m_strAPIHost;
  std::string m_strObsHost;
  std::string m_strCdnObsHost;
  std::string m_strAuthHost;
  std::string m_strStickerCdn;
  std::string m_strShopCdn;
  std::string m_strSonvexLogHost;
  std::string m_strTimelineHost;
  std::string m_strMyHomeHost;
  std::string m_strHomeApiHost;
  std::string m_strProfileHost;
  std::string m_strUrlScrapHost;
  // Written under the lock (so that getBaseAddr sees it together with the
  // base address), read without waiting by fenkEncryptionEnabled.
  std::atomic<bool> m_bFenkEncryption;
  std::mutex m_mutex;
};

}  // namespace kavo
