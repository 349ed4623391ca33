// The exported C entry points of libQuorvane. The storage module exports the
// same names, so the host loads each module with RTLD_LOCAL.
#include "Quorvane.h"

extern "C" {

QUORVANE_API bool Initialize(kavo::ICoreService* core) {
  return CSingletonT<kavo::CQuorvane>::Instance()->Initialize(core);
}

QUORVANE_API void Finalize() { kavo::FinalizeModule(); }

QUORVANE_API void* QueryService(const kavo::_SERVICE_ID* id) {
  if (!id) return nullptr;
  return CSingletonT<kavo::CQuorvane>::Instance()->QueryService(*id);
}

}  // extern "C"
