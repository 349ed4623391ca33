/*
 * Opens a module library and resolves its three entry points. Load leaves either an open handle
 * with all three set, or no handle, all three null and Error() set.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>

namespace host {

CModuleLoader::~CModuleLoader() { Unload(); }

bool CModuleLoader::Load(const std::string& path) {
  // A second Load closes the previous library first.
  Unload();
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* why = dlerror();
    m_error = why ? why : "dlopen failed";
    return false;
  }
  Initialize = reinterpret_cast<InitializeFn>(dlsym(m_handle, "Initialize"));
  Finalize = reinterpret_cast<FinalizeFn>(dlsym(m_handle, "Finalize"));
  QueryService = reinterpret_cast<QueryServiceFn>(dlsym(m_handle, "QueryService"));
  if (!Initialize || !Finalize || !QueryService) {
    m_error = "missing entry point in " + path;
    Unload();
    return false;
  }
  return true;
}

void CModuleLoader::Unload() {
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
  Initialize = nullptr;
  Finalize = nullptr;
  QueryService = nullptr;
}

}  // namespace host
