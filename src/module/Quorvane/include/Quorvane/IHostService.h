#pragma once
// The host table as the client application sees it (kavo::IID_HOST_SERVICE):
// one server host per role, three stages of defaults, and the switch of the
// gateway payload encryption. Setters take the text as given and clean it
// where the operation says so; getters return copies.
#include <string>

#include <SharedModule.h>

namespace kavo {

class IHostService : public IService {
 public:
  ~IHostService() override {}

  virtual void setBaseAddr(const std::string& addr) = 0;
  virtual std::string getBaseAddr() = 0;
  virtual void setAPIHost(const std::string& host) = 0;
  virtual std::string getAPIHost() = 0;
  virtual void setAuthHost(const std::string& host) = 0;
  virtual std::string getAuthHost() = 0;
  virtual void setObsHost(const std::string& host) = 0;
  virtual std::string getOBSHost() = 0;
  virtual void setCdnObsHost(const std::string& host) = 0;
  virtual std::string getCdnObsHost() = 0;
  virtual void setStickerCdn(const std::string& host) = 0;
  virtual std::string getStickerCdn() = 0;
  virtual void setShopCdn(const std::string& host) = 0;
  virtual std::string getShopCdn() = 0;
  virtual void setSonvexLogHost(const std::string& host) = 0;
  virtual std::string getSonvexLogHost() = 0;
  virtual void setMyHomeHost(const std::string& host) = 0;
  virtual std::string getMyHomeHost() = 0;
  virtual void setHomeApiHost(const std::string& host) = 0;
  virtual std::string getHomeAPIHost() = 0;
  virtual void setTimelineHost(const std::string& host) = 0;
  virtual std::string getTimelineHost() = 0;
  virtual void changeStage(std::string stage) = 0;
  virtual void changeUnaffectedHost(std::string stage) = 0;
  virtual std::string getCurrentStage() = 0;
  virtual std::string getStageFromUrl(const std::string& url) = 0;
  virtual void setProfileHost(const std::string& host) = 0;
  virtual std::string getProfileHost() = 0;
  // The text itself (a copy; the table may change it at any time).
  virtual std::string getUrlScrapHost() = 0;
  virtual void enableFenkEncryption(bool enable) = 0;
  // Never waits.
  virtual bool fenkEncryptionEnabled() = 0;
};

}  // namespace kavo
