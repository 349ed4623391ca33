// The exported C entry points of libSelvidor. The communication module
// exports the same names, so the host loads each module with RTLD_LOCAL.
#include <Selvidor/SelvidorExport.h>

#include "Selvidor.h"

extern "C" {

SELVIDOR_API bool Initialize(kavo::ICoreService* core) {
  return CSingletonT<kavo::CSelvidor>::Instance()->Initialize(core);
}

SELVIDOR_API void Finalize() { kavo::FinalizeModule(); }

SELVIDOR_API void* QueryService(const kavo::_SERVICE_ID* id) {
  if (!id) return nullptr;
  return CSingletonT<kavo::CSelvidor>::Instance()->QueryService(*id);
}

}  // extern "C"
