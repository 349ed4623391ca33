#pragma once
// The file-transfer service (kavo::IID_FILETRANS_SERVICE): makes transfer
// managers for the client application, a new one at every call, owned and
// deleted by the caller. The process-wide manager that login initialises is
// CFileTransManagerFactory's (FileTransManager.h), not one of these.
//
// Threading: main thread only.
#include <Quorvane/IFileTransService.h>
#include <Singleton.h>

#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CFileTransService : public IFileTransService, public CSingletonT<CFileTransService> {
 public:
  CFileTransService();
  ~CFileTransService() override;

  // A new legacy manager, service code 0, without listener.
  IFileTransManagerOld* createFileTransManagerOld() override;
  // A new manager without a token.
  IFileTransManager* createFileTransManager() override;
};

}  // namespace kavo
