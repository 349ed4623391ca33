// PluvetHandler's binding of libpluvet: loading, looking up and calling the
// library's C functions.
#include "PluvetHandler.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "UpdaterPlatform.h"
#include "pluvet.h"

namespace {

// Buffer sizes of the wrappers.
constexpr int kVersionBufferSize = 16;
constexpr int kLinkBufferSize = 1024;
constexpr int kTextBufferSize = 512;

}  // namespace

PluvetHandler::PluvetHandler(std::string path) : m_libraryPath(std::move(path)), m_handle(nullptr) {}

PluvetHandler::~PluvetHandler() { _FreeLibrary(); }

std::string PluvetHandler::DefaultLibraryPath() { return updater::ExecutableFolder() + kPluvetLibraryName; }

bool PluvetHandler::_LoadLibrary() {
  m_handle = ::dlopen(m_libraryPath.c_str(), RTLD_NOW);
  if (m_handle == nullptr) {
    ::dlerror();  // fetched and dropped, so that a later lookup reports its own error
    return false;
  }
  return true;
}

void* PluvetHandler::_GetProcAddr(const char* name) {
  if (m_handle == nullptr || name == nullptr) return nullptr;
  return ::dlsym(m_handle, name);
}

void PluvetHandler::_FreeLibrary() {
  if (m_handle == nullptr) return;
  ::dlclose(m_handle);
  m_handle = nullptr;
}

int PluvetHandler::__bind(const char* name, void*& function) {
  function = nullptr;
  if (m_handle == nullptr && !_LoadLibrary()) return PLUVET_NOT_LOADABLE;
  function = _GetProcAddr(name);
  return function != nullptr ? PLUVET_OK : PLUVET_FUNCTION_MISSING;
}

namespace {

// Calls one of the library's text getters with a zero-filled buffer of `size`
// bytes and assigns the text on success.
int CallTextGetter(void* function, int size, std::string& out) {
  std::string buffer(static_cast<std::size_t>(size), '\0');
  const int result = reinterpret_cast<PluvetGetTextFn>(function)(&buffer[0], size);
  if (result == PLUVET_OK) out.assign(buffer.c_str());
  return result;
}

}  // namespace

int PluvetHandler::setAppRoot(std::string root) {
  void* function = nullptr;
  const int bound = __bind("SetAppRoot", function);
  if (bound != PLUVET_OK) return bound;
  return reinterpret_cast<PluvetSetAppRootFn>(function)(root.c_str());
}

int PluvetHandler::queryNeedUpgrade(bool& needUpgrade, std::string& localVersion, std::string& remoteVersion,
                                    int& flags) {
  void* function = nullptr;
  const int bound = __bind("QueryNeedUpgrade", function);
  if (bound != PLUVET_OK) return bound;
  // The local version travels in a 16-byte buffer with its terminating zero:
  // a longer one cannot be handed over whole.
  if (localVersion.size() >= static_cast<std::size_t>(kVersionBufferSize)) return PLUVET_BUFFER_TOO_SMALL;
  char local[kVersionBufferSize] = {0};
  char remote[kVersionBufferSize] = {0};
  if (!localVersion.empty()) std::memcpy(local, localVersion.data(), localVersion.size());
  bool need = needUpgrade;
  int bits = flags;
  const int result = reinterpret_cast<PluvetQueryNeedUpgradeFn>(function)(&need, local, kVersionBufferSize, remote,
                                                                          kVersionBufferSize, &bits);
  // The library writes the decision and the flags before it copies the texts,
  // so they hold also when a text did not fit.
  needUpgrade = need;
  flags = bits;
  if (result != PLUVET_OK) return result;
  localVersion.assign(local);
  remoteVersion.assign(remote);
  return PLUVET_OK;
}

int PluvetHandler::getUpdateLink(std::string& link) {
  void* function = nullptr;
  const int bound = __bind("GetUpdateLink", function);
  return bound != PLUVET_OK ? bound : CallTextGetter(function, kLinkBufferSize, link);
}

int PluvetHandler::getSetupLink(std::string& link) {
  void* function = nullptr;
  const int bound = __bind("GetSetupLink", function);
  return bound != PLUVET_OK ? bound : CallTextGetter(function, kLinkBufferSize, link);
}

int PluvetHandler::getUpdateHash(std::string& hash) {
  void* function = nullptr;
  const int bound = __bind("GetUpdateHash", function);
  return bound != PLUVET_OK ? bound : CallTextGetter(function, kTextBufferSize, hash);
}

int PluvetHandler::getSetupHash(std::string& hash) {
  void* function = nullptr;
  const int bound = __bind("GetSetupHash", function);
  return bound != PLUVET_OK ? bound : CallTextGetter(function, kTextBufferSize, hash);
}

int PluvetHandler::getRemoteVersion(std::string& version) {
  void* function = nullptr;
  const int bound = __bind("GetRemoteVersion", function);
  return bound != PLUVET_OK ? bound : CallTextGetter(function, kTextBufferSize, version);
}

int PluvetHandler::getAppStoreUrl(const std::string& country, std::string& url) {
  void* function = nullptr;
  const int bound = __bind("GetAppStoreUrl", function);
  if (bound != PLUVET_OK) return bound;
  char buffer[kTextBufferSize] = {0};
  const int result = reinterpret_cast<PluvetGetAppStoreUrlFn>(function)(country.c_str(), buffer, kTextBufferSize);
  if (result == PLUVET_OK) url.assign(buffer);
  return result;
}

int PluvetHandler::isNeedLicenseAgreement(bool& need) {
  void* function = nullptr;
  const int bound = __bind("IsNeedLicenseAgreement", function);
  if (bound != PLUVET_OK) return bound;
  bool value = need;
  const int result = reinterpret_cast<PluvetIsNeedLicenseAgreementFn>(function)(&value);
  if (result == PLUVET_OK) need = value;
  return result;
}
