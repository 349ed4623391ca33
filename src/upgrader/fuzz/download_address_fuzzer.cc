// libFuzzer target of the addresses of the upgrader's download: the link a
// document names for the new version and the Location values of the
// redirects that the server answers with.
//
// Input: the first line is the link; every further line (up to the
// downloader's limit of redirects, and up to one with a zero byte, which no
// response head the client takes can hold) is one Location value. They go through
// the code the way the upgrader uses them: the link is escaped
// (EscapeForUrl), the file it is stored under is named after it
// (DownloadFileName), and each Location is taken relative to the address
// before it (ResolveLocation) as long as the result is an http address.
//
// Promises checked:
//   - the escaped address holds only what a URL may hold, every "%" starts
//     an escape, and escaping it again changes nothing;
//   - the file name is one plain component of letters, digits, ".", "_"
//     and "-", never ".", "..", or the install record's name, so the file
//     lies in the download's folder whatever the address says;
//   - an absolute Location is taken as it is; "//host" keeps the scheme; any
//     other Location stays on the server of the address before it (the same
//     scheme, host and port as the HTTP client reads them), and one that
//     starts with "/" names that path on it.
#include <Brantel/HttpClient.h>

#include "HttpDownloaderInternal.h"
#include "InstallControllerInternal.h"
#include "InstallPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "download address fuzz: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Broken(what);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUrlByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string::npos;
}

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void CheckEscaped(const std::string& address, const std::string& escaped) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    Check(IsUrlByte(escaped[i]), "the escaped address holds a byte a URL may not hold");
    if (escaped[i] == '%') {
      Check(i + 2 < escaped.size() && IsHex(escaped[i + 1]) && IsHex(escaped[i + 2]), "a '%' that starts no escape");
    }
  }
  Check(upgrader::EscapeForUrl(escaped) == escaped, "escaping an escaped address changed it");
  Check(escaped.size() >= address.size(), "escaping lost bytes");
}

void CheckFileName(const std::string& escaped) {
  const std::string name = upgrader::DownloadFileName(escaped);
  Check(!name.empty() && name != "." && name != ".." && name != upgrader::kInstallRecordName,
        "the download's file name names no plain file");
  for (char c : name) {
    const bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    Check(fine, "the download's file name holds another byte");
  }
  const std::filesystem::path folder("/scratch/download");
  Check((folder / name).lexically_normal().parent_path() == folder, "the download's file lies outside its folder");
}

// The server an address goes to, as the HTTP client reads it.
struct Origin {
  bool parsed = false;
  Brantel::HOST_INFO target;
};

Origin OriginOf(const std::string& url) {
  Origin origin;
  origin.parsed = Brantel::CHttpClient::ParseUrl(url.c_str(), origin.target);
  return origin;
}

bool SameServer(const Origin& a, const Origin& b) {
  return Lowered(a.target.strHost) == Lowered(b.target.strHost) && a.target.nPort == b.target.nPort &&
         a.target.bSSL == b.target.bSSL;
}

void CheckRedirect(const std::string& base, const std::string& location, const std::string& next) {
  if (upgrader::IsHttpAddress(location)) {
    Check(next == location, "an absolute Location was not taken as it is");
    return;
  }
  if (next.empty()) return;  // the base names no scheme: the download fails
  const std::string scheme = Lowered(base.substr(0, base.find("://")));
  Check(Lowered(next.substr(0, next.find("://"))) == scheme, "a relative Location changed the scheme");
  if (location.compare(0, 2, "//") == 0) return;  // another server, on purpose
  const Origin from = OriginOf(base);
  const Origin to = OriginOf(next);
  if (!from.parsed) return;  // the client never went to the base
  if (!to.parsed) return;    // the client refuses it: the download fails
  Check(SameServer(from, to), "a relative Location leads to another server");
  if (!location.empty() && location.front() == '/') {
    // The path the Location names, on the base's server.
    const Origin alone = OriginOf(scheme + "://h" + location);
    if (alone.parsed) Check(to.target.strPath == alone.target.strPath, "a Location's path was not taken");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string& address = lines[0];
  const std::string escaped = upgrader::EscapeForUrl(address);
  CheckEscaped(address, escaped);
  CheckFileName(escaped);

  // The downloader starts only from an http address, and follows at most
  // five redirects.
  if (!upgrader::IsHttpAddress(escaped)) return 0;
  std::string current = escaped;
  for (std::size_t i = 1; i < lines.size() && i <= 5; ++i) {
    // The client refuses a head holding a zero byte: no Location has one.
    if (lines[i].find('\0') != std::string::npos) break;
    const std::string next = upgrader::ResolveLocation(current, lines[i]);
    CheckRedirect(current, lines[i], next);
    if (next.empty() || !upgrader::IsHttpAddress(next)) break;
    current = next;
  }
  return 0;
}
