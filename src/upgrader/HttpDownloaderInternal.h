#pragma once
// The downloader's reading of addresses (HttpDownloader.cc), declared apart
// so that the fuzz target of the download's addresses can call it. No state.
#include <string>

namespace upgrader {

// Whether `url` starts with "http://" or "https://" (letter case ignored).
bool IsHttpAddress(const std::string& url);

// The address a Location value names, taken relative to `base`: absolute
// addresses as they are, "//host/..." with the base's scheme, "/path" on the
// base's host, anything else beside the base's last path component. The
// base's host starts after the slashes that follow its scheme and ends at
// the first "/", "?" or "#" after it. Empty when `base` has no "://" or no
// host.
std::string ResolveLocation(const std::string& base, const std::string& location);

}  // namespace upgrader
