#pragma once
// The listener list of the QR-code session service.
//
// Each listener is held as a pair: a weak reference to its liveness token and
// the plain pointer. A listener whose token has expired (it was destroyed
// without being removed) is skipped and dropped at the next change of the
// list. Listeners may add or remove listeners from inside a notification;
// the notification under way goes on over the copy it started with, and the
// change takes effect with the next notification.
//
// Created and Update run over a cached copy of the list, made again only when
// the list changed since it was made; Closed runs over a fresh copy. A copy
// is shared with the notification running over it, so that a listener may
// even delete the notificator's owner: the notification ends over its own
// copy without touching the notificator again.
//
// Threading: main thread only, no lock. Ownership: listeners are not owned.
#include <memory>
#include <vector>

#include <Brantel/DataSet.h>
#include <Quorvane/IQRSessionService.h>

namespace kavo {
namespace thrift {

class CQRSessionEventNotificator {
 public:
  CQRSessionEventNotificator();
  ~CQRSessionEventNotificator();
  CQRSessionEventNotificator(const CQRSessionEventNotificator&) = delete;
  CQRSessionEventNotificator& operator=(const CQRSessionEventNotificator&) = delete;

  // Adds a listener that is not in the list yet (a live listener already
  // there is not added again). False for null.
  bool addListener(IQRSessionEvent* listener);
  // Removes the listener; nothing for null or a listener not in the list.
  void removeListener(IQRSessionEvent* listener);

  void notifyCreated();
  void notifyUpdate(Brantel::CDataSet& data);
  void notifyClosed(int code);

 private:
  struct Entry {
    std::weak_ptr<char> token;
    IQRSessionEvent* listener;
  };
  using Entries = std::vector<Entry>;

  // The cached copy, made again when the list changed.
  std::shared_ptr<const Entries> __cachedCopy();
  // Calls `call` on every live listener of `entries`.
  template <class Call>
  static void __forEachLive(const std::shared_ptr<const Entries>& entries, Call call);
  // Drops the entries whose token has expired.
  void __dropExpired();

  Entries m_listeners;
  std::shared_ptr<const Entries> m_cache;
  bool m_bChanged;
};

}  // namespace thrift
}  // namespace kavo
