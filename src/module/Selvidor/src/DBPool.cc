/*
 * Keeps one opened connector per database path behind a pthread mutex. getDBConnector either
 * returns the pooled entry or opens a new one and stores it. clear and the destructor delete every
 * entry. PoolLock guards each public method for the length of its body.
 */
#include "DBPool.h"

namespace kavo {

namespace {

// This scoped lock releases the mutex on every return path, including the early return of a pool
// hit in getDBConnector.
class PoolLock {
 public:
  explicit PoolLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~PoolLock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace

CDBPool::CDBPool() { pthread_mutex_init(&m_mutex, nullptr); }

CDBPool::~CDBPool() {
  clear();
  pthread_mutex_destroy(&m_mutex);
}

CDBConnector* CDBPool::getDBConnector(const std::string& path) {
  PoolLock lock(m_mutex);
  std::map<std::string, CDBConnector*>::iterator it = m_connectors.find(path);
  if (it != m_connectors.end()) return it->second;
  // The connector is created and opened while the mutex is still held. Two threads asking for the
  // same new path therefore get one connector, and neither gets a half-built one.
  CDBConnector* connector = __createDBConnector(path);
  // A failed open returns null and stores nothing. A later call for the same path tries to open it
  // again instead of receiving a dead entry.
  if (connector) m_connectors[path] = connector;
  return connector;
}

CDBConnector* CDBPool::__createDBConnector(const std::string& path) {
  CDBConnector* connector = new CDBConnector;
  if (!connector->open(path)) {
    delete connector;
    return nullptr;
  }
  return connector;
}

void CDBPool::clear() {
  PoolLock lock(m_mutex);
  for (std::map<std::string, CDBConnector*>::iterator it = m_connectors.begin(); it != m_connectors.end(); ++it)
    delete it->second;
  m_connectors.clear();
}

size_t CDBPool::size() {
  PoolLock lock(m_mutex);
  return m_connectors.size();
}

}  // namespace kavo
