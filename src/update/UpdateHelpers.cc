#include "UpdateHelpers.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <streambuf>

#include <boost/algorithm/string/replace.hpp>
#include <openssl/evp.h>

#include <Brantel/HttpClient.h>
#include <Brantel/StringUtility.h>

#include "UpdaterConfig.h"
#include "UpdaterPlatform.h"

namespace {

constexpr int kFetchTimeoutSeconds = 10;
constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kReadPiece = 1024;

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

int DigestFile(const char* path, unsigned char* digest) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rb"));
  if (!file) return 1;
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return 2;
  unsigned char piece[kReadPiece];
  for (;;) {
    const std::size_t got = std::fread(piece, 1, sizeof(piece), file.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), piece, got) != 1) return 2;
    if (got < sizeof(piece)) {
      if (std::ferror(file.get())) return 2;
      break;
    }
  }
  unsigned char result[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), result, &length) != 1 || length != kDigestBytes) return 2;
  for (std::size_t i = 0; i < kDigestBytes; ++i) digest[i] = result[i];
  return 0;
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

}  // namespace

bool FetchDocument(const std::string& url, int timeoutSeconds, std::string& body, int& status,
                   std::size_t maxBytes) {
  body.clear();
  status = 0;
  Brantel::CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  client.SetTimeout(timeoutSeconds);
  // The host application may have set headers for its own requests on the
  // common library; a document is fetched with a plain GET.
  client.EnableCustomHeader(false);
  CappedBody received(maxBytes);
  client.SetOutputStream(&received);
  // The request's own verdict counts only some statuses as success; whether
  // a whole response came back is the transport's code.
  client.Request(url.c_str(), Brantel::HTTP_METHOD_GET);
  const bool complete = Brantel::IsCompleteExchangeCode(client.GetErrorInfo().nErrorCode);
  status = client.GetResponseCode();
  client.SetOutputStream(nullptr);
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
  out = Brantel::bin_to_hex(reinterpret_cast<const char*>(digest), static_cast<int>(kDigestBytes));
}

int md5_file(char* path, unsigned char* digest) {
  if (path == nullptr) return 0;
  return DigestFile(path, digest);
}

int md5_file_char(const char* path, unsigned char* digest) { return DigestFile(path, digest); }
