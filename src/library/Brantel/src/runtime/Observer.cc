#include <Brantel/Observer.h>

#include <algorithm>

namespace Brantel {

CBrantelNotificator::CBrantelNotificator() {}

CBrantelNotificator::~CBrantelNotificator() {}

bool CBrantelNotificator::RegisterObserver(IBrantelEvent* observer) {
  if (observer == nullptr) return false;
  m_observers.push_back(observer);
  return true;
}

bool CBrantelNotificator::UnregisterObserver(IBrantelEvent* observer) {
  if (observer == nullptr) return false;
  auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it != m_observers.end()) m_observers.erase(it);
  return true;
}

// Each notification walks a copy of the list and skips an observer that is
// no longer registered when its turn comes: an observer may register or
// unregister observers from inside its handler without breaking the walk,
// one removed during the walk is not called afterwards (it may be gone), and
// one added during the walk hears the next notification.
template <typename Call>
void CBrantelNotificator::_ForEachObserver(Call call) {
  const std::vector<IBrantelEvent*> snapshot = m_observers;
  for (IBrantelEvent* observer : snapshot) {
    if (snapshot != m_observers &&
        std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
      continue;
    }
    call(observer);
  }
}

void CBrantelNotificator::NotifyEvent(CDataSet& dataset) {
  _ForEachObserver([&](IBrantelEvent* observer) { observer->Update(dataset); });
}

void CBrantelNotificator::NotifyEvent(const char* host, unsigned short port) {
  if (host == nullptr) return;
  _ForEachObserver([&](IBrantelEvent* observer) { observer->OnConnectionCreated(host, port); });
}

void CBrantelNotificator::NotifyEvent(ERROR_INFO& error) {
  _ForEachObserver([&](IBrantelEvent* observer) { observer->OnClose(error); });
}

}  // namespace Brantel
