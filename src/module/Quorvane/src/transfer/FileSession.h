#pragma once
// File sessions: which running transfers belong to which chat message, so
// that closing a message's session cancels its transfers.
//
// CMessageMultimapT is a multimap under its own mutex (every operation holds
// it); equal keys keep insertion order and the same pair may be stored twice.
// CManagedFileSession holds the map from message id to object id and calls
// its hook for each object id of a session being closed; the downloader and
// the uploader cancel their transfers there.
//
// Threading: the map may be used from any thread; the hook runs on the thread
// that clears (the host's main thread for the pipelines).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvaneExport.h"

namespace kavo {

template <typename K, typename V>
class CMessageMultimapT {
 public:
  virtual ~CMessageMultimapT() {}

  void insert(const K& key, const V& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map.emplace(key, value);
  }
  // Erases the first entry with that key and value.
  void remove(const K& key, const V& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto range = m_map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == value) {
        m_map.erase(it);
        return;
      }
    }
  }
  // Erases every entry with that key.
  void remove(const K& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map.erase(key);
  }
  std::size_t count(const K& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.count(key);
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.empty();
  }
  // Appends the values of that key, in insertion order.
  void getList(const K& key, std::vector<V>& list) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto range = m_map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) list.push_back(it->second);
  }
  // Appends every value, in key order.
  void getAllList(std::vector<V>& list) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_map) list.push_back(entry.second);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map.clear();
  }

 private:
  std::multimap<K, V> m_map;
  mutable std::mutex m_mutex;
};

class QUORVANE_API CManagedFileSession {
 public:
  CManagedFileSession() {}
  // Empties the map without calling the hook.
  virtual ~CManagedFileSession() {}
  CManagedFileSession(const CManagedFileSession&) = delete;
  CManagedFileSession& operator=(const CManagedFileSession&) = delete;

  // The hook, for each object id of every session, then the map is emptied.
  void clear();
  // The hook for each object id of that message, then its entries erased.
  void clearFileSessionMap(const std::string& messageId);
  // Number of transfers linked to the message.
  std::size_t getFileSessionCount(const std::string& messageId) const { return m_sessions.count(messageId); }
  // Whether any transfer is linked to a message.
  bool hasFileSessions() const { return !m_sessions.empty(); }

  // Called for each object id of a session being closed.
  virtual void onFileSessionClose(const std::string& oid) {}

 protected:
  CMessageMultimapT<std::string, std::string> m_sessions;
};

}  // namespace kavo
