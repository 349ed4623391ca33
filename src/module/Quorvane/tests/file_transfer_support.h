#pragma once
// What the file-transfer tests share: an object-storage server (the HTTP test
// peer over TLS with its own CA, serving plain HTTP on the same port too for
// profile images), the stand-in host core given to the module, the Caches
// folder pointed at a temporary folder, and callbacks that record what they
// hear on the main thread.
//
// The object-storage host and the profile host are "127.0.0.1:<port>" of the
// server, so download URLs are
// "https://127.0.0.1:<port>/<code>/<id>/download.zuv?ver=1.0&oid=...".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Brantel/SSLCommunicator.h>
#include <Quorvane/FileTransTypes.h>

#include "HostCore.h"
#include "HttpPeer.h"
#include "ObjectStore.h"
#include "PatternBytes.h"
#include "Quorvane.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "host/HostService.h"

namespace file_transfer_test {

using testing_peers::HttpReply;
using testing_peers::RecordedRequest;

constexpr std::chrono::seconds kWait(30);

// Every progress call: (object id, percent), in order.
class ProgressRecorder : public Brantel::ICallback_2<std::string&, int> {
 public:
  void call(std::string& oid, int percent) override { calls.emplace_back(oid, percent); }
  std::vector<int> Percents() const {
    std::vector<int> out;
    for (const auto& c : calls) out.push_back(c.second);
    return out;
  }
  std::vector<std::pair<std::string, int>> calls;
};

struct DownloadResult {
  int status = 0;
  int code = -1;
  std::string oid;
  std::string path;
  Brantel::CDataSet data;
};

// Every download result, in order; `then` (when set) runs inside the call.
class DownloadRecorder
    : public Brantel::ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
 public:
  void call(int status, int code, std::string& oid, std::string& path, Brantel::CDataSet& data) override {
    results.push_back(DownloadResult{status, code, oid, path, data});
    if (then) then();
  }
  std::vector<DownloadResult> results;
  std::function<void()> then;
};

// Every upload result: (code, object id).
class UploadRecorder : public Brantel::ICallback_2<int, std::string&> {
 public:
  void call(int code, std::string& oid) override {
    results.emplace_back(code, oid);
    if (then) then();
  }
  std::vector<std::pair<int, std::string>> results;
  std::function<void()> then;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Equal bytes, or else the sizes and where they part: a large file is not
// printed whole.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

// Object contents: deterministic bytes that differ along a long run.
inline std::string ObjectBytes(std::size_t size, unsigned seed = 1) {
  return testing_support::PatternBytes(size, seed);
}

class FileTransferTest : public ::testing::Test {
 protected:
  FileTransferTest() : obs_(testing_peers::TlsPeerOptions(certs_.leaf(), true)) {}

  void SetUp() override {
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, caches_.path().c_str());
    ASSERT_TRUE(CSingletonT<kavo::CQuorvane>::Instance()->Initialize(&core_));
    hosts()->setObsHost(Host());
    hosts()->setProfileHost(Host());
  }
  void TearDown() override {
    obs_.ReleaseAll();
    kavo::FinalizeModule();
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(obs_.port()); }
  // The cache root as the pipelines see it.
  std::string CacheRoot() const { return caches_.path() + "/KAVO/"; }

  bool RunUntil(const std::function<bool()>& done) { return core_.RunUntil(done, kWait); }

  testing_peers::TestCertificates certs_;
  testing_peers::HttpPeer obs_;
  testing_peers::ObjectStore store_;
  testing_support::TempDir caches_;
  testing_support::TempDir files_;
  host::CHostCore core_;
};

}  // namespace file_transfer_test
