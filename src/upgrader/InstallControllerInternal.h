#pragma once
// How the install controller (InstallController.cc) turns the address of a
// new version into what it downloads: declared apart so that the fuzz target
// of the download's addresses can call it. No state.
#include <string>

namespace upgrader {

// `address` with every byte a URL may not hold written as %XX (UTF-8 bytes
// one by one); existing escapes stay as they are.
std::string EscapeForUrl(const std::string& address);

// The file name to store a download of `url` under: the last component of
// the address's path (no query, no fragment), with every character other
// than letters, digits, ".", "_" and "-" replaced by "_". A name that would
// name the folder itself, its parent or the install record gives
// "download".
std::string DownloadFileName(const std::string& url);

}  // namespace upgrader
