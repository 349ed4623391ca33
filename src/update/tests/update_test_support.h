#pragma once
// What the update library's tests share: an update server on 127.0.0.1 that
// the library is pointed at, a Library folder of their own (so the sandbox
// data folder lies in a temporary folder), application bundles with a real
// information list, and file reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <Brantel/FolderProvider.h>

#include "HttpPeer.h"
#include "ScriptedPeer.h"
#include "TempDir.h"
#include "UpdaterConfig.h"

namespace update_test {

inline constexpr char kDocumentPath[] = "/pelox/KAVO/osx/update_remote_info.xml";
inline constexpr std::chrono::milliseconds kWait{10000};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A bundle at `bundle` whose information list gives `version` as its short
// version.
inline void WriteBundle(const std::string& bundle, const std::string& version) {
  WriteFile(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleExecutable</key>\n  <string>Kavo</string>\n"
            "  <key>CFBundleShortVersionString</key>\n  <string>" +
                version + "</string>\n</dict>\n</plist>\n");
}

// A root element with the given attributes (already written out) and
// children.
inline std::string Document(const std::string& attributes, const std::string& children = std::string()) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<description " + attributes + ">" + children +
         "</description>\n";
}

// The update server, the Library folder and an applications folder.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(updater::kUpdateHostVariable, ("127.0.0.1:" + std::to_string(peer_.port())).c_str(), 1);
    ::setenv(updater::kBundleIdVariable, "com.example.KavoTest", 1);
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, library_.path().c_str());
  }
  void TearDown() override { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr); }

  void Serve(const std::string& document) {
    peer_.Route("GET", kDocumentPath, testing_peers::HttpReply::Ok(document));
  }
  std::string SandboxFolder() const { return library_.path() + "/Containers/com.example.KavoTest/Data"; }
  std::string LogPath() const { return SandboxFolder() + "/update_check.log"; }
  std::string ReadLog() const { return ReadFile(LogPath()); }
  std::string AppPath() const { return apps_.path() + "/Kavo.app"; }
  // The requests of `path` the server received.
  std::size_t RequestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : peer_.Requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  testing_peers::HttpPeer peer_;
  testing_support::TempDir library_;
  testing_support::TempDir apps_;
};

// A 200 answer with its length, as a server would send it whole.
inline std::string WholeAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A script that reads the request, then sends `answer` one byte every
// `pace` (each byte well inside the HTTP client's idle time-out) and closes.
inline testing_peers::Script Trickled(const std::string& answer,
                                      std::chrono::milliseconds pace = std::chrono::milliseconds(500)) {
  return testing_peers::Script().ReadUntil("\r\n\r\n").WriteSplit(answer, 1, pace).Close();
}

}  // namespace update_test
