#pragma once
// The module framework that both modules instantiate: the module contract
// behind the exported entry points and the skeleton that keeps the host's core.
#include "CoreService.h"
#include "ServiceId.h"
#include "Singleton.h"

namespace kavo {

// Base of every service interface a module hands out.
class IService {
 public:
  virtual ~IService() {}
};

class CBaseModule {
 public:
  CBaseModule() : m_nReserved(0) {}
  virtual ~CBaseModule() {}
  virtual bool Initialize(ICoreService* core) = 0;
  virtual void Finalize() = 0;
  virtual void* QueryService(const _SERVICE_ID& id) = 0;
  virtual int GetModuleLibType() = 0;

 protected:
  int m_nReserved;
};

// Keeps the host's core, registers the module's listener with it, and is the
// module's singleton. Modules override QueryService and, where they wire
// services, Initialize and Finalize.
template <class T>
class CSharedModule : public CBaseModule, public IModuleEventListener, public CSingletonT<T> {
 public:
  CSharedModule() : m_pCoreService(nullptr) {}
  ~CSharedModule() override {}

  bool Initialize(ICoreService* core) override {
    if (!core) return false;
    m_pCoreService = core;
    m_pCoreService->RegisterModuleEventListener(static_cast<IModuleEventListener*>(this));
    return true;
  }
  // Unregisters the listener; the stored core pointer stays set.
  void Finalize() override {
    if (m_pCoreService) m_pCoreService->UnregisterModuleEventListener(static_cast<IModuleEventListener*>(this));
  }
  void* QueryService(const _SERVICE_ID&) override { return nullptr; }
  int GetModuleLibType() override { return 1; }
  int OnQueryFinalize() override { return 1; }

  ICoreService* GetCoreService() const { return m_pCoreService; }

 protected:
  ICoreService* m_pCoreService;
};

}  // namespace kavo
