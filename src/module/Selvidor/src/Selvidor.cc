#include "Selvidor.h"

#include "DBPool.h"
#include "DataService.h"

namespace kavo {

CSelvidor::CSelvidor() {}

CSelvidor::~CSelvidor() {}

bool CSelvidor::Initialize(ICoreService* core) {
  if (!CSharedModule<CSelvidor>::Initialize(core)) return false;
  return CSingletonT<CDataService>::Instance() != nullptr;
}

void CSelvidor::Finalize() { CSharedModule<CSelvidor>::Finalize(); }

void* CSelvidor::QueryService(const _SERVICE_ID& id) {
  if (!IsSameServiceId(id, IID_DATA_SERVICE)) return nullptr;
  return static_cast<IDataService*>(CSingletonT<CDataService>::Instance());
}

void FinalizeModule() {
  // The service's destructor writes its queued background saves first.
  if (CSingletonT<CDataService>::m_sInstance) {
    delete CSingletonT<CDataService>::m_sInstance;
    CSingletonT<CDataService>::m_sInstance = nullptr;
  }
  CSingletonT<CSelvidor>::Instance()->Finalize();
  // Delete first, clear afterwards: the skeleton's destructor checks that the
  // pointer is still set.
  if (CSingletonT<CSelvidor>::m_sInstance) {
    delete CSingletonT<CSelvidor>::m_sInstance;
    CSingletonT<CSelvidor>::m_sInstance = nullptr;
  }
  CSingletonT<CDBPool>::Destroy();
}

}  // namespace kavo
