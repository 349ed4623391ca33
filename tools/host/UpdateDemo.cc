/*
 * Checks the update-information library against an update server the host runs itself. It reads
 * the installed version from the bundle's Info.plist and serves a document offering the next
 * version. It binds the library with the bundle as application root, then queries twice: first
 * against that newer document, then, after re-routing the same path, against a document of the
 * installed version. The update host variable and the server's route must be in place before the
 * queries. The server's request count afterwards shows which calls fetched the document.
 */
#include "UpdateDemo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "HttpPeer.h"
#include "PluvetHandler.h"
#include "ScopedEnvironment.h"
#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"

namespace {

// The one path both documents are served under; the second Route call replaces the first reply
// there.
constexpr char kDocumentPath[] = "/pelox/KAVO/osx/update_remote_info.xml";

int Fail(const std::string& what) {
  std::printf("update: FAILED: %s\n", what.c_str());
  return 1;
}

// The version one step above `version`: its last dotted part plus one.
std::string NextVersion(const std::string& version) {
  // Example: "2.4.9" gives head "2.4." and last "9", so "2.4.10". "7" has no dot and gives "8". A
  // non-numeric last part reads as 0 through atoi and gives head plus "1".
  const std::size_t dot = version.rfind('.');
  const std::string head = dot == std::string::npos ? std::string() : version.substr(0, dot + 1);
  const std::string last = dot == std::string::npos ? version : version.substr(dot + 1);
  return head + std::to_string(std::atoi(last.c_str()) + 1);
}

// `force` sets the force attribute, which the first query's flags are expected to report. Both
// hashes are left empty.
std::string Document(const std::string& version, const std::string& host, bool force) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<description appId=\"kavo\" version=\"" + version + "\" updateLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo-" + version + ".tar.gz\" updateHash=\"\" setupLink=\"http://" + host +
         "/pelox/KAVO/osx/Kavo.dmg\" setupHash=\"\" force=\"" + (force ? "1" : "0") +
         "\" silent=\"0\" appstore=\"0\" eula=\"0\">\n"
         "  <appStoreUrl country=\"US\" url=\"\"/>\n"
         "</description>\n";
}

// A missing log yields an empty string, not a failure.
std::string ReadLog() {
  std::ifstream in(updater::FindSandboxDataFolder() + "/update_check.log", std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PrintLog() {
  std::string log = ReadLog();
  // Each newline becomes " | ", so the log prints on one line. The search then steps 3 past the
  // insertion to avoid matching inside it.
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos; at += 3) log.replace(at, 1, " | ");
  std::printf("update:   update_check.log: \"%s\"\n", log.c_str());
}

}  // namespace

int RunUpdateDemo(const UpdateDemoSetup& setup) {
  std::string installed;
  if (!updater::BundleReader().ReadInfoValue(setup.bundlePath, updater::kBundleShortVersionKey, installed)) {
    return Fail("no version in " + setup.bundlePath + "/Contents/Info.plist");
  }
  const std::string newer = NextVersion(installed);

  testing_peers::HttpPeer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  server.Route("GET", kDocumentPath, testing_peers::HttpReply::Ok(Document(newer, host, true)));
  // Points the updater's configuration at the loopback server for this function's scope only, and
  // covers both queries.
  testing_support::ScopedEnvironment updateHost(updater::kUpdateHostVariable, host);
  std::printf("update: serving update documents at http://%s%s\n", host.c_str(), kDocumentPath);

  PluvetHandler pluvet(setup.libraryPath);
  int code = pluvet.setAppRoot(setup.bundlePath);
  if (code != 0) return Fail("binding " + setup.libraryPath + ": code " + std::to_string(code));
  std::printf("update: bound %s; application root %s (version %s)\n", setup.libraryPath.c_str(),
              setup.bundlePath.c_str(), installed.c_str());

  // 1. A newer version is offered.
  bool needUpgrade = false;
  std::string local;
  std::string remote;
  int flags = 0;
  code = pluvet.queryNeedUpgrade(needUpgrade, local, remote, flags);
  if (code != 0) return Fail("the query answered " + std::to_string(code));
  std::printf("update: query: %s (local %s, remote %s, flags 0x%02x%s%s)\n",
              needUpgrade ? "update available" : "no update", local.c_str(), remote.c_str(), flags,
              (flags & 0x02) != 0 ? " force" : "", (flags & 0x08) != 0 ? " emergency" : "");
  PrintLog();
  std::string link;
  code = pluvet.getUpdateLink(link);
  if (code != 0) return Fail("the update link: code " + std::to_string(code));
  std::printf("update: update link %s\n", link.c_str());
  // Besides the offer itself, both reported versions must match exactly what was installed and
  // what was served.
  if (!needUpgrade || local != installed || remote != newer) return Fail("the newer version was not offered");

  // 2. The document of the installed version.
  server.Route("GET", kDocumentPath, testing_peers::HttpReply::Ok(Document(installed, host, false)));
  // Cleared so that the local version printed next cannot be left over from the first query.
  local.clear();
  code = pluvet.queryNeedUpgrade(needUpgrade, local, remote, flags);
  if (code != 0) return Fail("the second query answered " + std::to_string(code));
  std::printf("update: query: %s (local %s, remote %s, flags 0x%02x)\n",
              needUpgrade ? "update available" : "no update", local.c_str(), remote.c_str(), flags);
  PrintLog();
  if (needUpgrade) return Fail("an update was offered for the installed version");

  // Two queries fetched; the getter between them used the document at hand.
  const std::size_t requests = server.RequestCount();
  std::printf("update: the server answered %zu document requests\n", requests);
  // Exactly two fetches: one per query. getUpdateLink between them fetched nothing.
  if (requests != 2) return Fail("expected one request per query");
  std::printf("update: done\n");
  return 0;
}
