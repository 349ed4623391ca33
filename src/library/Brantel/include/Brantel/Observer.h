#pragma once
// Event notification of the common library: the observer interface
// IObserver<T>, the library's listener interface IBrantelEvent (datasets, new
// connections, closes) and the synchronous notifier CBrantelNotificator that
// the library exports for the client application.
//
// Ownership: a notifier keeps plain pointers to its observers and owns none of
// them; an observer must be unregistered before it is destroyed.
//
// Threading: a notifier is used from one thread and takes no lock; observers
// are called on the notifying thread, in registration order. An observer may
// register or unregister observers from inside a notification: one removed
// is not called afterwards, one added hears the next notification.

#include <Brantel/ErrorInfo.h>
#include <Brantel/Export.h>

#include <vector>

namespace Brantel {

class CDataSet;

template <typename T>
class BRANTEL_API IObserver {
 public:
  virtual ~IObserver() {}
  virtual bool Update(T& data) = 0;
};

// The library's listener: a dataset observer that can also hear of new
// connections and of closes. Both of these do nothing unless overridden.
class BRANTEL_API IBrantelEvent : public IObserver<CDataSet> {
 public:
  ~IBrantelEvent() override {}
  bool Update(CDataSet& data) override = 0;
  virtual void OnConnectionCreated(const char* host, unsigned short port) {}
  virtual void OnClose(ERROR_INFO& error) {}
};

class BRANTEL_API IBrantelNotificator {
 public:
  virtual ~IBrantelNotificator() {}
  virtual bool RegisterObserver(IBrantelEvent* observer) = 0;
  virtual bool UnregisterObserver(IBrantelEvent* observer) = 0;
  virtual void NotifyEvent(CDataSet& dataset) = 0;
  virtual void NotifyEvent(const char* host, unsigned short port) = 0;
  virtual void NotifyEvent(ERROR_INFO& error) = 0;
};

class BRANTEL_API CBrantelNotificator : public IBrantelNotificator {
 public:
  CBrantelNotificator();
  ~CBrantelNotificator() override;

  // False for null; otherwise appends the observer (one registered twice is
  // notified twice) and returns true.
  bool RegisterObserver(IBrantelEvent* observer) override;
  // False for null; otherwise removes the first registration of the observer,
  // if any, keeping the order of the others, and returns true.
  bool UnregisterObserver(IBrantelEvent* observer) override;
  // Update(dataset) on every observer in registration order; results unused.
  void NotifyEvent(CDataSet& dataset) override;
  // OnConnectionCreated(host, port) on every observer; nothing for null host.
  void NotifyEvent(const char* host, unsigned short port) override;
  // OnClose(error) on every observer in registration order.
  void NotifyEvent(ERROR_INFO& error) override;

 private:
  template <typename Call>
  void _ForEachObserver(Call call);

  std::vector<IBrantelEvent*> m_observers;  // not owned, registration order
};

}  // namespace Brantel
