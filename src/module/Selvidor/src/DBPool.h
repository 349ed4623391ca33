#pragma once
// The process-wide pool of database connectors: one connector per database
// file, shared by every data service logged in to that file.
//
// Keys are the exact paths: on a case-sensitive file system /A/B.db and
// /a/b.db are different databases and get different connectors.
//
// Ownership: the pool owns its connectors; an entry stays until clear() or
// the pool's destruction (CSingletonT<CDBPool>::Destroy() in the module's
// Finalize), both of which close and delete the connectors. A connector that
// was closed stays in the pool and is handed out closed.
//
// Threading: the pool's mutex covers lookup, creation and clear; it is never
// held while a connector is used.
#include <pthread.h>

#include <map>
#include <string>

#include <Singleton.h>

#include "DBConnector.h"

namespace kavo {

class CDBPool : public CSingletonT<CDBPool> {
 public:
  CDBPool();
  ~CDBPool();
  CDBPool(const CDBPool&) = delete;
  CDBPool& operator=(const CDBPool&) = delete;

  // The pooled connector of path, created and opened on first use; null
  // (and no entry) when opening failed, so the next call tries again.
  CDBConnector* getDBConnector(const std::string& path);
  // Deletes every connector (closing it) and empties the pool.
  void clear();
  // Number of pooled connectors.
  size_t size();

 private:
  CDBConnector* __createDBConnector(const std::string& path);

  pthread_mutex_t m_mutex;
  std::map<std::string, CDBConnector*> m_connectors;
};

}  // namespace kavo
