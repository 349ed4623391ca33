#pragma once
// The communication module object: the module skeleton, the services the
// module hands out by identifier, and the order in which the module is taken
// down. The module's sessions, workers and REST helpers reach the host only
// through CSingletonT<CQuorvane>::Instance() and the core stored here.
#include <SharedModule.h>

#include "QuorvaneExport.h"

namespace kavo {

class QUORVANE_API CQuorvane : public CSharedModule<CQuorvane> {
 public:
  CQuorvane();
  ~CQuorvane() override;

  // Stores the core and registers the listener; false for a null core.
  bool Initialize(ICoreService* core) override;
  // Unregisters the listener when a core is stored; the core stays stored.
  void Finalize() override;
  // The module's service for a known identifier (created on its first query,
  // also before Initialize); null for any other identifier.
  void* QueryService(const _SERVICE_ID& id) override;
};

// The host's core stored by Initialize; null before it, or when the module
// object does not exist.
QUORVANE_API ICoreService* GetHostCore();

// The host's services through its core: null when there is no core or the
// host has none. Factories are the host's (kind 4); what they create belongs
// to the caller.
QUORVANE_API void* QueryHostService(int kind, const _SERVICE_ID& id);
QUORVANE_API ISafeInvoker* CreateHostSafeInvoker(ISafeInvokerEvent* listener);
QUORVANE_API ITimer* CreateHostTimer(ITimerEvent* listener);

// The exported Finalize: deletes the module's services, finalizes and deletes
// the module object.
QUORVANE_API void FinalizeModule();

}  // namespace kavo
