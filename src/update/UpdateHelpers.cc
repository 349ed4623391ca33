#include "UpdateHelpers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>

#include <boost/algorithm/string/replace.hpp>
#include <openssl/evp.h>

#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>

#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"

namespace {

constexpr int kFetchTimeoutSeconds = 10;
constexpr std::size_t kReadPiece = 1024;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

int DigestFile(const char* path, unsigned char* digest) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rb"));
  if (!file) return 1;
  Md5Digest md5;
  unsigned char piece[kReadPiece];
  for (;;) {
    const std::size_t got = std::fread(piece, 1, sizeof(piece), file.get());
    if (got > 0 && !md5.Update(piece, got)) return 2;
    if (got < sizeof(piece)) {
      if (std::ferror(file.get())) return 2;
      break;
    }
  }
  return md5.Final(digest) ? 0 : 2;
}

}  // namespace

namespace {

// A body held in memory up to a limit: a piece that would take it past the
// limit is refused, which fails the exchange.
class CappedBody : public std::streambuf {
 public:
  explicit CappedBody(std::size_t limit) : m_limit(limit) {}
  std::string& text() { return m_text; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count < 0 || static_cast<std::size_t>(count) > m_limit - m_text.size()) return 0;
    m_text.append(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t m_limit;
  std::string m_text;
};

// The end of one asynchronous exchange, reported on the connection's thread
// and waited for on the caller's.
class ExchangeEnd : public Brantel::IHttpClientEvent {
 public:
  void OnSendProgress(Brantel::IHttpClient*, long long, long long) override {}
  void OnReceiveProgress(Brantel::IHttpClient*, const char*, long long, long long) override {}
  void OnComplete(Brantel::IHttpClient*, bool) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
  }
  // True when the exchange ended before `deadline`.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_ended; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ended = false;
};

}  // namespace

bool FetchDocument(const std::string& url, int timeoutSeconds, std::string& body, int& status,
                   std::size_t maxBytes) {
  body.clear();
  status = 0;
  // Declared before the client, so that they outlive it: once the client is
  // gone no event of it reaches them.
  CappedBody received(maxBytes);
  ExchangeEnd end;
  Brantel::CHttpClient client;
  // The client's own time-out counts idle seconds only, so a peer that
  // trickles a byte now and then would hold a synchronous request for as
  // long as it likes. The exchange runs asynchronously instead, and this
  // thread waits for its end until the deadline, counted from the start.
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client.SetTimeout(timeoutSeconds);
  // The host application may have set headers for its own requests on the
  // common library; a document is fetched with a plain GET.
  client.EnableCustomHeader(false);
  client.SetOutputStream(&received);
  client.SetEventHandler(&end);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  if (!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) return false;
  if (!end.WaitUntil(deadline)) {
    // Closing waits for the connection's thread: nothing is written to the
    // body or reported to `end` after it.
    client.Close(true);
    BRANTEL_LOG(5, "no whole answer from %s within %d s", url.c_str(), timeoutSeconds);
    return false;
  }
  // The request's own verdict counts only some statuses as success; whether
  // a whole response came back is the transport's code.
  const bool complete = Brantel::IsCompleteExchangeCode(client.GetErrorInfo().nErrorCode);
  status = client.GetResponseCode();
  client.Close(true);
  if (!complete) return false;
  body.swap(received.text());
  return true;
}

int GetRemoteFile(const std::string& url, std::string& body) {
  body.clear();
  std::string received;
  int status = 0;
  if (!FetchDocument(url, kFetchTimeoutSeconds, received, status) || status != 200) return -1;
  std::string document;
  if (!PrepareDocumentBody(received, document)) return -1;
  body.swap(document);
  return 0;
}

std::string CutToMarkup(const std::string& body) {
  const std::size_t first = body.find('<');
  const std::size_t last = body.rfind('>');
  if (first == std::string::npos || last == std::string::npos || last < first) return std::string();
  return body.substr(first, last - first + 1);
}

bool IsStrictUtf8(const std::string& text) { return Brantel::IsWellFormedUtf8(text); }

bool PrepareDocumentBody(const std::string& body, std::string& document) {
  document.clear();
  if (body.empty() || !IsStrictUtf8(body)) return false;
  document = CutToMarkup(body);
  return true;
}

bool GetProductVersion(const std::string& appDir, std::string& version) {
  version.clear();
  std::string bundle = appDir;
  AddSlashToPath(bundle);
  if (!updater::BundleReader().ReadInfoValue(bundle, updater::kBundleShortVersionKey, version)) {
    version.clear();
    return false;
  }
  return true;
}

void GetSandboxDataFolder(std::string& folder) { folder = updater::FindSandboxDataFolder(); }

void AddSlashToPath(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

void ReplaceTxt(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;  // nothing to find: the text stays as it is
  boost::algorithm::replace_all(text, from, to);
}

void _Hex2Str(const unsigned char* digest, std::string& out) {
  out = Brantel::bin_to_hex(reinterpret_cast<const char*>(digest), static_cast<int>(Md5Digest::kBytes));
}

Md5Digest::Md5Digest() : m_context(EVP_MD_CTX_new()) {
  if (m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
  }
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(m_context); }

bool Md5Digest::Update(const void* data, std::size_t size) {
  return m_context != nullptr && EVP_DigestUpdate(m_context, data, size) == 1;
}

bool Md5Digest::Final(unsigned char* digest) {
  unsigned char result[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (m_context == nullptr || EVP_DigestFinal_ex(m_context, result, &length) != 1 || length != kBytes) return false;
  std::copy(result, result + kBytes, digest);
  return true;
}

int md5_file(char* path, unsigned char* digest) {
  if (path == nullptr) return 0;
  return DigestFile(path, digest);
}

int md5_file_char(const char* path, unsigned char* digest) { return DigestFile(path, digest); }
