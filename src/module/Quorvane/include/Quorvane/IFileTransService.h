#pragma once
// The file-transfer service as the client application sees it
// (kavo::IID_FILETRANS_SERVICE): it makes transfer managers, each owned and
// deleted by the caller.
#include <SharedModule.h>

namespace kavo {

class IFileTransManager;
class IFileTransManagerOld;

class IFileTransService : public IService {
 public:
  ~IFileTransService() override {}
  // A new legacy transfer manager (IFileTransManagerOld.h).
  virtual IFileTransManagerOld* createFileTransManagerOld() = 0;
  // A new transfer manager, without a token: the caller initializes it.
  virtual IFileTransManager* createFileTransManager() = 0;
};

}  // namespace kavo
