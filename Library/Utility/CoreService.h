#pragma once
// Interfaces of the client application (the host) as the modules call them.
// The host implements them; the modules reach them through the ICoreService
// pointer handed to their exported Initialize.
#include <string>

#include <boost/function.hpp>

#include "ServiceId.h"

namespace kavo {

// The listener a module registers with the host core.
class IModuleEventListener {
 public:
  virtual ~IModuleEventListener() {}
  // Whether the module may be finalized now (1: ready).
  virtual int OnQueryFinalize() = 0;
};

class ICoreService {
 public:
  virtual ~ICoreService() {}
  // kind 4: the safe-invoker and timer factories; kind 8: the channel-token and
  // timeline services; kind 2: services of the communication module. The
  // returned object stays the host's; null when there is none.
  virtual void* QueryModuleService(int kind, const _SERVICE_ID& id) = 0;
  virtual bool RegisterModuleEventListener(IModuleEventListener* listener) = 0;
  virtual bool UnregisterModuleEventListener(IModuleEventListener* listener) = 0;
};

// Receiver of safe-invoker deliveries, called on the host's main thread.
class ISafeInvokerEvent {
 public:
  virtual void OnSafeProc(void*) {}
  virtual void OnSafeProc(void*, void*) {}
  virtual void OnSafeProc(void*, void*, void*) {}
};

// Invoke returns at once, from any thread; each call later causes exactly one
// OnSafeProc of the same arity with the same values on the main thread, in call
// order. Nothing is delivered after the invoker is deleted; it may be deleted
// inside its own delivery. The creator owns it.
class ISafeInvoker {
 public:
  virtual ~ISafeInvoker() {}
  virtual void Invoke(void* a) = 0;
  virtual void Invoke(void* a, void* b) = 0;
  virtual void Invoke(void* a, void* b, void* c) = 0;
};

class ISafeInvokerFactory {
 public:
  virtual ~ISafeInvokerFactory() {}
  // A new invoker bound to the listener (owned by the caller), or null.
  virtual ISafeInvoker* CreateSafeInvoker(ISafeInvokerEvent* listener) = 0;
};

class ITimer;

class ITimerEvent {
 public:
  virtual void OnTimerProc(const ITimer* timer) = 0;
};

// One OnTimerProc per Start, on the main thread, with the pointer the factory
// returned; none after Stop or deletion. The creator owns it.
class ITimer {
 public:
  virtual ~ITimer() {}
  virtual void Start(int milliseconds, int repeat) = 0;
  virtual void Stop() = 0;
};

class ITimerFactory {
 public:
  virtual ~ITimerFactory() {}
  virtual ITimer* CreateTimer(ITimerEvent* listener) = 0;
};

class IChannelTokenService {
 public:
  virtual ~IChannelTokenService() {}
  // The channel's token, answered synchronously ("" when there is none).
  virtual std::string GetChannelToken(const std::string& channelId,
                                      boost::function1<void, std::string> completion) = 0;
  // Forgets the channel's token; the next GetChannelToken gets a fresh one.
  virtual void EraseChannelToken(const std::string& channelId) = 0;
};

class ITimelineService {
 public:
  virtual ~ITimelineService() {}
  virtual std::string GetAcceptLanguage() = 0;
};

}  // namespace kavo
