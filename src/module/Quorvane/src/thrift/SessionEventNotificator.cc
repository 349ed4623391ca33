#include "thrift/SessionEventNotificator.h"

#include <algorithm>

namespace kavo {
namespace thrift {

CQRSessionEventNotificator::CQRSessionEventNotificator() : m_bChanged(true) {}

CQRSessionEventNotificator::~CQRSessionEventNotificator() {}

bool CQRSessionEventNotificator::addListener(IQRSessionEvent* listener) {
  if (listener == nullptr) return false;
  __dropExpired();
  const auto same = [listener](const Entry& e) { return e.listener == listener; };
  // A live entry for this address is this listener: it is kept once. An
  // expired one (dropped above) belonged to an object that died at the same
  // address without being removed.
  if (std::find_if(m_listeners.begin(), m_listeners.end(), same) == m_listeners.end()) {
    m_listeners.push_back(Entry{listener->GetValidator(), listener});
    m_bChanged = true;
  }
  return true;
}

void CQRSessionEventNotificator::removeListener(IQRSessionEvent* listener) {
  if (listener == nullptr) return;
  __dropExpired();
  const auto same = [listener](const Entry& e) { return e.listener == listener; };
  const auto end = std::remove_if(m_listeners.begin(), m_listeners.end(), same);
  if (end == m_listeners.end()) return;
  m_listeners.erase(end, m_listeners.end());
  m_bChanged = true;
}

void CQRSessionEventNotificator::__dropExpired() {
  const auto expired = [](const Entry& e) { return e.token.expired(); };
  const auto end = std::remove_if(m_listeners.begin(), m_listeners.end(), expired);
  if (end == m_listeners.end()) return;
  m_listeners.erase(end, m_listeners.end());
  m_bChanged = true;
}

std::shared_ptr<const CQRSessionEventNotificator::Entries> CQRSessionEventNotificator::__cachedCopy() {
  if (m_bChanged || !m_cache) {
    m_cache = std::make_shared<const Entries>(m_listeners);
    m_bChanged = false;
  }
  return m_cache;
}

template <class Call>
void CQRSessionEventNotificator::__forEachLive(const std::shared_ptr<const Entries>& entries, Call call) {
  // `entries` is the caller's share: it outlives whatever the listeners do to
  // the list or to this notificator.
  for (const Entry& entry : *entries) {
    if (entry.token.expired()) continue;
    call(entry.listener);
  }
}

void CQRSessionEventNotificator::notifyCreated() {
  __forEachLive(__cachedCopy(), [](IQRSessionEvent* l) { l->OnQRSessionCreated(); });
}

void CQRSessionEventNotificator::notifyUpdate(Brantel::CDataSet& data) {
  __forEachLive(__cachedCopy(), [&data](IQRSessionEvent* l) { l->Update(data); });
}

void CQRSessionEventNotificator::notifyClosed(int code) {
  __forEachLive(std::make_shared<const Entries>(m_listeners),
                [code](IQRSessionEvent* l) { l->OnQRSessionClosed(code); });
}

}  // namespace thrift
}  // namespace kavo
