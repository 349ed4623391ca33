#include "Quorvane.h"

#include "command/CommanderService.h"
#include "host/HostService.h"
#include "session/QRSessionService.h"
#include "session/SessionService.h"
#include "transfer/FileTransManager.h"
#include "transfer/FileTransService.h"

namespace kavo {

namespace {

// The command service outlives Finalize: the application may keep its
// pointer across a Finalize and the next Initialize. It goes when the library
// is unloaded (or the process ends), with a process-wide transfer manager
// made while no module was initialised, if any.
struct UnloadRelease {
  ~UnloadRelease() {
    CSingletonT<thrift::CCommanderService>::Destroy();
    CFileTransManagerFactory::releaseInstance();
  }
} g_unloadRelease;

}  // namespace

CQuorvane::CQuorvane() {}

CQuorvane::~CQuorvane() {}

bool CQuorvane::Initialize(ICoreService* core) {
  if (!CSharedModule<CQuorvane>::Initialize(core)) return false;
  // The command service outlives every Finalize; each Initialize binds it to
  // the session service of the day.
  thrift::CCommanderService* commander = CSingletonT<thrift::CCommanderService>::Instance();
  thrift::CSessionService* session = CSingletonT<thrift::CSessionService>::Instance();
  commander->Initialize(session);
  return true;
}

void CQuorvane::Finalize() { CSharedModule<CQuorvane>::Finalize(); }

void* CQuorvane::QueryService(const _SERVICE_ID& id) {
  // The interface pointer handed out is the object's address: each service's
  // IService-derived interface is its first base. The identifiers are
  // compared in the order host table, file transfer, session, commander,
  // QR-code session.
  if (IsSameServiceId(id, IID_HOST_SERVICE)) {
    return static_cast<IHostService*>(CSingletonT<CHostService>::Instance());
  }
  if (IsSameServiceId(id, IID_FILETRANS_SERVICE)) {
    return static_cast<IFileTransService*>(CSingletonT<CFileTransService>::Instance());
  }
  if (IsSameServiceId(id, thrift::IID_SESSION_SERVICE)) {
    return static_cast<thrift::ISessionService*>(CSingletonT<thrift::CSessionService>::Instance());
  }
  if (IsSameServiceId(id, thrift::IID_THRIFT_CMD_SERVICE)) {
    return static_cast<thrift::ICommanderService*>(CSingletonT<thrift::CCommanderService>::Instance());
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
  // The command service stays, unbound: its operations do nothing until the
  // next Initialize binds it again.
  if (CSingletonT<thrift::CCommanderService>::m_sInstance) {
    CSingletonT<thrift::CCommanderService>::m_sInstance->Initialize(nullptr);
  }
  // The sessions go before the host table: their worker, polling and
  // authentication threads read it until their destructors have joined them.
  CSingletonT<CFileTransService>::Destroy();
  // The process-wide transfer manager's workers deliver through safe
  // invokers of the core being left: it goes with it (pending transfers are
  // dropped without results). The next login builds a new one on the core of
  // the next Initialize.
  CFileTransManagerFactory::releaseInstance();
  CSingletonT<thrift::CSessionService>::Destroy();
  CSingletonT<thrift::CQRSessionService>::Destroy();
  CSingletonT<CHostService>::Destroy();
  CSingletonT<CQuorvane>::Instance()->Finalize();
  CSingletonT<CQuorvane>::Destroy();
}

}  // namespace kavo
