#pragma once
// The listener lists of the session service and of the QR-code session
// service.
//
// Each listener is held as a pair: a weak reference to its liveness token and
// the plain pointer. A listener whose token has expired (it was destroyed
// without being removed) is skipped, and dropped at the next change of the
// list. Listeners may add or remove listeners from inside a notification;
// the notification under way goes on over the copy it started with, and the
// change takes effect with the next notification.
//
// Every notification but the closing one runs over a cached copy of the
// list, made again only when the list changed since it was made; the closing
// one runs over a fresh copy. A copy is shared with the notification running
// over it, so that a listener may even delete the notificator's owner: the
// notification ends over its own copy without touching the notificator
// again.
//
// Threading: main thread only, no lock. Ownership: listeners are not owned.
#include <algorithm>
#include <memory>
#include <vector>

#include <Brantel/DataSet.h>
#include <Quorvane/IQRSessionService.h>
#include <Quorvane/ISessionService.h>

namespace kavo {
namespace thrift {

// The list itself, for listeners of type Listener (a CInstanceValidator).
template <class Listener>
class CListenerListT {
 public:
  CListenerListT() : m_bChanged(true) {}
  CListenerListT(const CListenerListT&) = delete;
  CListenerListT& operator=(const CListenerListT&) = delete;

  // Adds a listener that is not in the list yet (a live listener already
  // there is not added again). False for null.
  bool addListener(Listener* listener) {
    if (listener == nullptr) return false;
    __dropExpired();
    const auto same = [listener](const Entry& e) { return e.listener == listener; };
    // A live entry for this address is this listener: it is kept once. An
    // expired one (dropped above) belonged to an object that died at the
    // same address without being removed.
    if (std::find_if(m_listeners.begin(), m_listeners.end(), same) == m_listeners.end()) {
      m_listeners.push_back(Entry{listener->GetValidator(), listener});
      m_bChanged = true;
    }
    return true;
  }

  // Removes the listener; nothing for null or a listener not in the list.
  void removeListener(Listener* listener) {
    if (listener == nullptr) return;
    __dropExpired();
    const auto same = [listener](const Entry& e) { return e.listener == listener; };
    const auto end = std::remove_if(m_listeners.begin(), m_listeners.end(), same);
    if (end == m_listeners.end()) return;
    m_listeners.erase(end, m_listeners.end());
    m_bChanged = true;
  }

 protected:
  // Calls `call` on every live listener of the cached copy.
  template <class Call>
  void forEachListener(Call call) {
    __forEachLive(__cachedCopy(), call);
  }
  // Calls `call` on every live listener of a fresh copy of the list.
  template <class Call>
  void forEachListenerOfFreshCopy(Call call) {
    __forEachLive(std::make_shared<const Entries>(m_listeners), call);
  }

 private:
  struct Entry {
    std::weak_ptr<char> token;
    Listener* listener;
  };
  using Entries = std::vector<Entry>;

  std::shared_ptr<const Entries> __cachedCopy() {
    if (m_bChanged || !m_cache) {
      m_cache = std::make_shared<const Entries>(m_listeners);
      m_bChanged = false;
    }
    return m_cache;
  }

  template <class Call>
  static void __forEachLive(const std::shared_ptr<const Entries>& entries, Call& call) {
    // `entries` is the caller's share: it outlives whatever the listeners do
    // to the list or to this notificator.
    for (const Entry& entry : *entries) {
      if (entry.token.expired()) continue;
      call(entry.listener);
    }
  }

  void __dropExpired() {
    const auto expired = [](const Entry& e) { return e.token.expired(); };
    const auto end = std::remove_if(m_listeners.begin(), m_listeners.end(), expired);
    if (end == m_listeners.end()) return;
    m_listeners.erase(end, m_listeners.end());
    m_bChanged = true;
  }

  Entries m_listeners;
  std::shared_ptr<const Entries> m_cache;
  bool m_bChanged;
};

// The QR-code session service's listeners.
class CQRSessionEventNotificator : public CListenerListT<IQRSessionEvent> {
 public:
  void notifyCreated();
  void notifyUpdate(Brantel::CDataSet& data);
  void notifyClosed(int code);
};

// The session service's listeners: the application's session events.
class CSessionEventNotificator : public CListenerListT<ISessionEvent> {
 public:
  void notifyUpdate(Brantel::CDataSet& data);
  void notifySessionCreated(const char* mid);
  void notifySessionRecovered();
  void notifySessionClosed(SessionCloseType reason);
  void notifySessionRecovering(int count);
  void notifySessionRevisionUpdated(long long revision, long long globalRevision);
  void notifySessionAccessTokenUpdated(const char* token);
  void notifySessionCertificateCreated(const char* certificate);
  void notifySessionConnectionInfoUpdated(int info);
  void notifySessionErrorOccured(int code);
};

}  // namespace thrift
}  // namespace kavo
