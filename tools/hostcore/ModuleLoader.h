#pragma once
// Loads a module the way the client application does: dlopen with RTLD_LOCAL
// (both modules export the same C names), then the three entry points.
#include <string>

#include "CoreService.h"

namespace host {

class CModuleLoader {
 public:
  using InitializeFn = bool (*)(kavo::ICoreService*);
  using FinalizeFn = void (*)();
  using QueryServiceFn = void* (*)(const kavo::_SERVICE_ID*);

  CModuleLoader() = default;
  ~CModuleLoader();  // unloads
  CModuleLoader(const CModuleLoader&) = delete;
  CModuleLoader& operator=(const CModuleLoader&) = delete;

  // False with Error() set when the library or an entry point is missing.
  bool Load(const std::string& path);
  void Unload();
  bool IsLoaded() const { return m_handle != nullptr; }
  const std::string& Error() const { return m_error; }

  InitializeFn Initialize = nullptr;
  FinalizeFn Finalize = nullptr;
  QueryServiceFn QueryService = nullptr;

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace host
