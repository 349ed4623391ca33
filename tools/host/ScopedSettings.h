#pragma once
// Process-wide settings of the common library that a host step changes for
// its own run and gives back when it ends.
#include <string>

#include <Brantel/FolderProvider.h>
#include <Brantel/SSLCommunicator.h>

// The trusted CA file of TLS connections; the one before is restored.
class ScopedCaFile {
 public:
  explicit ScopedCaFile(const std::string& file) : before_(Brantel::CSSLCommunicator::GetDefaultCAFile()) {
    Brantel::CSSLCommunicator::SetDefaultCAFile(file.c_str());
  }
  ~ScopedCaFile() { Brantel::CSSLCommunicator::SetDefaultCAFile(before_.empty() ? nullptr : before_.c_str()); }
  ScopedCaFile(const ScopedCaFile&) = delete;
  ScopedCaFile& operator=(const ScopedCaFile&) = delete;

 private:
  std::string before_;
};

// The user's Caches folder as the library names it; the override is removed
// afterwards.
class ScopedCachesFolder {
 public:
  explicit ScopedCachesFolder(const std::string& folder) {
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, folder.c_str());
  }
  ~ScopedCachesFolder() { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr); }
  ScopedCachesFolder(const ScopedCachesFolder&) = delete;
  ScopedCachesFolder& operator=(const ScopedCachesFolder&) = delete;
};
