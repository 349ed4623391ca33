// The C entry points of libpluvet over the process's update state. Every
// pointer argument is checked before any work; text results follow the
// buffer rule (copied with their zero only when shorter than the size given,
// else 1002 and the buffer untouched); nothing throws across the boundary.
#include <cstring>
#include <exception>
#include <string>

#include "UpdateInfo.h"
#include "pluvet.h"

namespace {

// What a failure that is neither the fetch's nor the bundle's own becomes
// (running out of memory on the way, say): the document could not be used.
constexpr int kUnexpectedFailure = PLUVET_UNUSABLE_DOCUMENT;

int CopyResult(const std::string& text, char* buffer, int size) {
  if (static_cast<long long>(text.size()) >= static_cast<long long>(size)) return PLUVET_BUFFER_TOO_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return PLUVET_OK;
}

// The caller's text: at most `size` bytes, up to the first zero among them.
std::string ReadBoundedText(const char* text, int size) {
  if (size <= 0) return std::string();
  const void* zero = std::memchr(text, '\0', static_cast<std::size_t>(size));
  const std::size_t length =
      zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : static_cast<std::size_t>(size);
  return std::string(text, length);
}

template <typename Getter>
int GetText(char* buffer, int size, Getter getter) {
  if (buffer == nullptr) return PLUVET_MISSING_BUFFER;
  try {
    std::string value;
    const int code = getter(GetUpdateInfo(), value);
    if (code != PLUVET_OK) return code;
    return CopyResult(value, buffer, size);
  } catch (...) {
    return kUnexpectedFailure;
  }
}

}  // namespace

extern "C" {

PLUVET_API int SetAppRoot(const char* root) {
  try {
    std::string text = root ? root : "";
    GetUpdateInfo().SetAppRoot(text);
  } catch (...) {
    // Nothing to report: the call is documented to succeed.
  }
  return PLUVET_OK;
}

PLUVET_API int QueryNeedUpgrade(bool* needUpgrade, char* localVersion, int localSize, char* remoteVersion,
                                int remoteSize, int* flags) {
  if (needUpgrade == nullptr || localVersion == nullptr || remoteVersion == nullptr || flags == nullptr) {
    return PLUVET_MISSING_BUFFER;
  }
  try {
    std::string local = ReadBoundedText(localVersion, localSize);
    std::string remote;
    UpdateInfo& info = GetUpdateInfo();
    info.Clear();
    const int code = info.QueryNeedUpgrade(*needUpgrade, local, remote, *flags);
    if (code != PLUVET_OK) return code;
    const int copied = CopyResult(local, localVersion, localSize);
    if (copied != PLUVET_OK) return copied;
    return CopyResult(remote, remoteVersion, remoteSize);
  } catch (...) {
    return kUnexpectedFailure;
  }
}

PLUVET_API int GetUpdateLink(char* buffer, int size) {
  return GetText(buffer, size, [](UpdateInfo& info, std::string& out) { return info.GetUpdateLink(out); });
}

PLUVET_API int GetUpdateHash(char* buffer, int size) {
  return GetText(buffer, size, [](UpdateInfo& info, std::string& out) { return info.GetUpdateHash(out); });
}

PLUVET_API int GetSetupLink(char* buffer, int size) {
  return GetText(buffer, size, [](UpdateInfo& info, std::string& out) { return info.GetSetupLink(out); });
}

PLUVET_API int GetSetupHash(char* buffer, int size) {
  return GetText(buffer, size, [](UpdateInfo& info, std::string& out) { return info.GetSetupHash(out); });
}

PLUVET_API int GetRemoteVersion(char* buffer, int size) {
  return GetText(buffer, size, [](UpdateInfo& info, std::string& out) { return info.GetRemoteVersion(out); });
}

PLUVET_API int GetAppStoreUrl(const char* country, char* buffer, int size) {
  if (country == nullptr) return PLUVET_MISSING_BUFFER;
  return GetText(buffer, size,
                 [country](UpdateInfo& info, std::string& out) { return info.GetAppStoreUrl(country, out); });
}

PLUVET_API int IsNeedLicenseAgreement(bool* need) {
  if (need == nullptr) return PLUVET_MISSING_BUFFER;
  try {
    bool value = false;
    const int code = GetUpdateInfo().IsNeedLicenseAgreement(value);
    if (code == PLUVET_OK) *need = value;
    return code;
  } catch (...) {
    return kUnexpectedFailure;
  }
}

}  // extern "C"
