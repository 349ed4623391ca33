#pragma once
// The file-transfer service (kavo::IID_FILETRANS_SERVICE), and the
// process-wide transfer manager that login hands the access token to.
//
// The module does not carry the transfer pipelines yet: the service's factory
// operations answer null (and log why), and the process-wide manager only
// keeps the token it was given, so that login's hand-over has its receiver.
//
// Threading: main thread only.
#include <string>

#include <Quorvane/IFileTransService.h>
#include <Singleton.h>

#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CFileTransService : public IFileTransService, public CSingletonT<CFileTransService> {
 public:
  CFileTransService();
  ~CFileTransService() override;

  // Null: no legacy manager exists in this module yet.
  IFileTransManagerOld* createFileTransManagerOld() override;
  // Null: no transfer manager exists in this module yet.
  IFileTransManager* createFileTransManager() override;
};

// The process-wide transfer manager as login meets it: it takes the access
// token of each new session.
class QUORVANE_API CFileTransManager {
 public:
  CFileTransManager();
  virtual ~CFileTransManager();
  CFileTransManager(const CFileTransManager&) = delete;
  CFileTransManager& operator=(const CFileTransManager&) = delete;

  // False for an empty token (the one kept is left as it was); otherwise the
  // token is kept for the transfers; true.
  bool initialize(const std::string& token);
  const std::string& getAuthToken() const { return m_strAuthToken; }

 private:
  std::string m_strAuthToken;
};

// The process-wide manager, over CSingletonT<CFileTransManager>: made by the
// first getInstance (no lock), deleted by releaseInstance.
class QUORVANE_API CFileTransManagerFactory {
 public:
  static CFileTransManager* getInstance();
  static void releaseInstance();
};

}  // namespace kavo
