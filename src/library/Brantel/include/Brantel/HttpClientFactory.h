#pragma once
// Creating HTTP clients through their interface, and a pool of idle,
// still-connected clients keyed by host for reusing kept-alive connections.
//
// Ownership: clients made by the factory belong to the caller, who deletes
// them through IHttpClient. Clients given to the keeper belong to it until
// pull hands them back; the keeper deletes the ones it still holds.
// Threading: the factory is stateless; every keeper operation takes the
// keeper's one lock, so all may be called from any thread.
#include <Brantel/Export.h>
#include <Brantel/HttpClient.h>

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace Brantel {

class BRANTEL_API CHttpClientFactory {
 public:
  // A new client with the defaults (POST, 45 s, synchronous, custom header
  // on, custom encryption off) and no listener.
  static IHttpClient* CreateHttpClient();
  // Null for a null listener; otherwise a new client with that listener.
  static IHttpClient* CreateHttpClient(IHttpClientEvent* listener);
};

class BRANTEL_API CHttpClientKeeper {
 public:
  // Dead clients gathered before pull starts deleting the oldest, one per call.
  static constexpr std::size_t kMaxDeadClients = 20;

  CHttpClientKeeper();
  ~CHttpClientKeeper();
  CHttpClientKeeper(const CHttpClientKeeper&) = delete;
  CHttpClientKeeper& operator=(const CHttpClientKeeper&) = delete;

  // Keeps a client (not null) under a host key; false when that client is
  // already kept.
  bool push(const std::string& key, IHttpClient* client);
  // The oldest connected client kept under exactly this key, handed back to
  // the caller; null when there is none.
  IHttpClient* pull(const std::string& key);
  // Closes and deletes every client held, live and dead.
  void clearAllSessions();

  std::size_t liveCount() const;
  std::size_t deadCount() const;

 private:
  void __clearDeadSessions();

  std::list<std::pair<std::string, IHttpClient*>> m_liveClients;
  std::list<IHttpClient*> m_deadClients;
  mutable std::mutex m_mutex;
};

}  // namespace Brantel
