#pragma once
// Small helpers shared by the parts of the HTTP client.

#include <Brantel/Logger.h>

#include <atomic>
#include <string>

namespace Brantel {
namespace http_client {

inline std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Work that only feeds the log is skipped while logging is off.
inline bool IsLoggingOn() { return g_bLogging.load(std::memory_order_relaxed); }

}  // namespace http_client
}  // namespace Brantel
