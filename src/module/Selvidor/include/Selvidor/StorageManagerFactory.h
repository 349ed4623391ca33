#pragma once
// The exported entry to the table storage engine's process-wide storage
// manager.
//
// Threading: call on the host's main thread.
#include "IStorageManager.h"
#include "SelvidorExport.h"

namespace kavo {

class SELVIDOR_API CStorageManagerFactory {
 public:
  // The process-wide manager, created on the first call. It stays until
  // releaseInstance; the module's Finalize does not release it.
  static IStorageManager* getInstance();
  // Writes pending batched statements, waits for the worker, delivers the
  // completions still due, closes the database and deletes the manager.
  static void releaseInstance();
};

}  // namespace kavo
