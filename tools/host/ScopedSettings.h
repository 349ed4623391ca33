#pragma once
// Process-wide settings of the common library that a host step changes for
// its own run and gives back when it ends.
#include <string>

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
