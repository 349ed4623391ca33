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
  CHostService();
  ~CHostService() override;
};

}  // namespace kavo
