#include "Quorvane.h"

#include "HostService.h"
#include "thrift/QRSessionService.h"

namespace kavo {

CQuorvane::CQuorvane() {}

CQuorvane::~CQuorvane() {}

bool CQuorvane::Initialize(ICoreService* core) { return CSharedModule<CQuorvane>::Initialize(core); }

void CQuorvane::Finalize() { CSharedModule<CQuorvane>::Finalize(); }

void* CQuorvane::QueryService(const _SERVICE_ID& id) {
  // The interface pointer handed out is the object's address: each service's
  // IService-derived interface is its first base. The identifiers are
  // compared in the order host table, file transfer, session, commander,
  // QR-code session.
  if (IsSameServiceId(id, IID_HOST_SERVICE)) {
    return static_cast<IHostService*>(CSingletonT<CHostService>::Instance());
  }
  if (IsSameServiceId(id, thrift::IID_QRSESSION_SERVICE)) {
    return static_cast<thrift::IQRSessionService*>(CSingletonT<thrift::CQRSessionService>::Instance());
  }
  return nullptr;
}

ICoreService* GetHostCore() {
  // The module object as Instance() gives it, without making one: a worker
  // that asks after Finalize must not leave a new module object behind.
  CQuorvane* module = CSingletonT<CQuorvane>::m_sInstance;
  return module ? module->GetCoreService() : nullptr;
}

void* QueryHostService(int kind, const _SERVICE_ID& id) {
  ICoreService* core = GetHostCore();
  return core ? core->QueryModuleService(kind, id) : nullptr;
}

ISafeInvoker* CreateHostSafeInvoker(ISafeInvokerEvent* listener) {
  auto* factory = static_cast<ISafeInvokerFactory*>(QueryHostService(kModuleKindHost, IID_SAFE_INVOKER_FACTORY));
  return factory ? factory->CreateSafeInvoker(listener) : nullptr;
}

ITimer* CreateHostTimer(ITimerEvent* listener) {
  auto* factory = static_cast<ITimerFactory*>(QueryHostService(kModuleKindHost, IID_TIMER_FACTORY));
  return factory ? factory->CreateTimer(listener) : nullptr;
}

void FinalizeModule() {
  // The services go in the order file transfer, host table, session, QR-code
  // session; then the module object.
  CSingletonT<CHostService>::Destroy();
  CSingletonT<thrift::CQRSessionService>::Destroy();
  CSingletonT<CQuorvane>::Instance()->Finalize();
  CSingletonT<CQuorvane>::Destroy();
}

}  // namespace kavo
