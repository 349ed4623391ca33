/*
 * Creates HTTP clients and keeps idle ones under a key so a later request can reuse their
 * connection. The keeper holds a list of live key and client pairs and a queue of dead ones, all
 * behind m_mutex. push stores a client, and pull hands out a connected one for the key and removes
 * it from the list. Before each pull, disconnected clients move to the dead queue, where the
 * oldest are deleted. clearAllSessions, which the destructor also runs, closes and deletes every
 * client still held.
 */
#include <Brantel/HttpClientFactory.h>

namespace Brantel {

IHttpClient* CHttpClientFactory::CreateHttpClient() { return new CHttpClient(); }

IHttpClient* CHttpClientFactory::CreateHttpClient(IHttpClientEvent* listener) {
  // Without a listener no client is made and null is returned.
  if (listener == nullptr) return nullptr;
  IHttpClient* client = new CHttpClient();
  client->SetEventHandler(listener);
  return client;
}

CHttpClientKeeper::CHttpClientKeeper() {}

CHttpClientKeeper::~CHttpClientKeeper() { clearAllSessions(); }

bool CHttpClientKeeper::push(const std::string& key, IHttpClient* client) {
  if (client == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_liveClients) {
    // The same client pointer is refused twice, but one key may hold several clients.
    if (entry.second == client) return false;
  }
  m_liveClients.emplace_back(key, client);
  return true;
}

IHttpClient* CHttpClientKeeper::pull(const std::string& key) {
  __clearDeadSessions();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_liveClients.begin(); it != m_liveClients.end(); ++it) {
    // Only a client that is still connected is handed out; the caller then owns it and the keeper
    // no longer tracks it.
    if (it->first == key && it->second->IsConnected()) {
      IHttpClient* client = it->second;
      m_liveClients.erase(it);
      return client;
    }
  }
  return nullptr;
}

void CHttpClientKeeper::__clearDeadSessions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_liveClients.begin(); it != m_liveClients.end();) {
    if (!it->second->IsConnected()) {
      m_deadClients.push_back(it->second);
      it = m_liveClients.erase(it);
    } else {
      ++it;
    }
  }
  // Only one client, the oldest in the queue, is deleted per call, and only once the queue has
  // reached kMaxDeadClients.
  if (m_deadClients.size() >= kMaxDeadClients) {
    delete m_deadClients.front();
    m_deadClients.pop_front();
  }
}

void CHttpClientKeeper::clearAllSessions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_liveClients) {
    entry.second->Close(true);
    delete entry.second;
  }
  m_liveClients.clear();
  for (IHttpClient* client : m_deadClients) {
    client->Close(true);
    delete client;
  }
  m_deadClients.clear();
}

std::size_t CHttpClientKeeper::liveCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_liveClients.size();
}

std::size_t CHttpClientKeeper::deadCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deadClients.size();
}

}  // namespace Brantel
