#pragma once
// Helpers of the resource cache and loader tests: HTTP responses for the
// scripted peer and a listener that records what it hears.
#include <Brantel/HttpResourceCache.h>

#include <ScriptedPeer.h>
#include <TempDir.h>

#include <Brantel/Brantel.h>
#include <Brantel/FolderProvider.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace resource_testing {

using Millis = std::chrono::milliseconds;

// A complete response that closes the connection afterwards.
inline std::string Response(int code, const std::string& reason, const std::string& body,
                            const std::vector<std::string>& headers = {}, bool withLength = true) {
  std::string s = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
  for (const std::string& header : headers) s += header + "\r\n";
  if (withLength) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  s += "Connection: close\r\n\r\n";
  return s + body;
}

// One request answered with `response`, then the connection closes.
inline testing_peers::Script Answer(const std::string& response) {
  return testing_peers::Script().ReadUntil("\r\n\r\n").Write(response).Close();
}

// Number of requests a peer has received, over all its connections.
inline std::size_t CountRequests(const testing_peers::ScriptedPeer& peer, const std::string& prefix = "GET ") {
  std::size_t count = 0;
  for (std::size_t i = 0; i < peer.ConnectionCount(); ++i) {
    const std::string bytes = peer.Received(i);
    for (std::size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) ++count;
  }
  return count;
}

class RecordingResourceListener : public Brantel::IHttpResourceEvent {
 public:
  struct Loaded {
    int status;
    std::string url;
    std::string body;
  };
  struct Meta {
    std::string url;
    int width;
    int height;
    int type;
  };

  void OnHttpResourceMetaDataLoaded(const char* url, Brantel::MetaData& metadata) override {
    std::lock_guard<std::mutex> lock(mu_);
    metas_.push_back(Meta{url, metadata.nWidth, metadata.nHeight, metadata.nImageType});
    cv_.notify_all();
  }
  void OnHttpResourceLoaded(int status, const char* url, Brantel::CStreamBuffer& body) override {
    std::lock_guard<std::mutex> lock(mu_);
    loaded_.push_back(Loaded{status, url, std::string(body.GetBuffer() ? body.GetBuffer() : "", body.size())});
    cv_.notify_all();
  }

  bool WaitForLoaded(std::size_t count, Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return loaded_.size() >= count; });
  }
  bool WaitForMeta(std::size_t count, Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return metas_.size() >= count; });
  }
  std::vector<Loaded> loaded() {
    std::lock_guard<std::mutex> lock(mu_);
    return loaded_;
  }
  std::vector<Meta> metas() {
    std::lock_guard<std::mutex> lock(mu_);
    return metas_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Loaded> loaded_;
  std::vector<Meta> metas_;
};

inline std::string BufferText(const Brantel::CStreamBuffer& buffer) {
  return buffer.GetBuffer() == nullptr ? std::string() : std::string(buffer.GetBuffer(), buffer.size());
}

// Keeps every cache of a test program under a temporary Caches folder and
// initialises the library with the program's application name. Register one
// per program with ::testing::AddGlobalTestEnvironment.
class CacheFolderEnvironment : public ::testing::Environment {
 public:
  explicit CacheFolderEnvironment(std::string appName) : m_appName(std::move(appName)) {}
  void SetUp() override {
    m_home.reset(new testing_support::TempDir());
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, m_home->path().c_str());
    Brantel::Initialize(m_appName.c_str());
  }
  void TearDown() override {
    Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_CACHES, nullptr);
    m_home.reset();
  }
  // The temporary Caches folder (valid between SetUp and TearDown).
  const std::string& CachesFolder() const { return m_home->path(); }

 private:
  std::string m_appName;
  std::unique_ptr<testing_support::TempDir> m_home;
};

}  // namespace resource_testing
