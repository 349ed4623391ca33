#include "HttpDownloader.h"
#include "HttpDownloaderInternal.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

#include <Brantel/HttpClient.h>

#include "MainLoop.h"
#include "UpdaterPlatform.h"
#include "UpgraderLinux.h"

namespace upgrader {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

bool IsHttpAddress(const std::string& url) {
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (IsHttpAddress(location)) return location;
  const std::size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return std::string();
  if (location.compare(0, 2, "//") == 0) return base.substr(0, schemeEnd + 1) + location;
  // The server's name starts after the slashes that follow the scheme (the
  // HTTP client skips any number of them) and ends where the path, the query
  // or the fragment starts: a "/" inside a query is no path.
  const std::size_t serverStart = base.find_first_not_of('/', schemeEnd + 1);
  if (serverStart == std::string::npos) return std::string();
  const std::size_t serverEnd = base.find_first_of("/?#", serverStart);
  const std::string origin = base.substr(0, serverEnd);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string path = serverEnd == std::string::npos || base[serverEnd] != '/' ? std::string("/") : base.substr(serverEnd);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

namespace {

constexpr char kIdentityEncoding[] = "identity";

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the I/O thread and the main thread share for one download. The
// main-thread side (`live`, the delegate) is only touched by tasks of the
// loop; the I/O side is guarded by `mutex`.
struct Core {
  Core(MainLoop& l, IDownloadDelegate* d) : loop(l), delegate(d) {}

  MainLoop& loop;
  IDownloadDelegate* delegate;
  // False once the download was deleted or reported its end: no task may
  // call the delegate then. Main thread only.
  bool live = true;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;  // the watchdog's signal to end
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::FILE* file = nullptr;
  bool storing = false;  // the current response's body belongs in the file
  bool writeFailed = false;
  int status = 0;
  std::string redirect;  // where the current response sends us, when it does

  void Touch() {
    std::lock_guard<std::mutex> lock(mutex);
    lastActivity = std::chrono::steady_clock::now();
  }
};

// The destination file as the HTTP client's output stream: each piece is
// written when the response's body is the file, dropped otherwise (the body
// of a redirect or an error page), and announced on the main loop.
class FileSink : public std::streambuf {
 public:
  FileSink(std::shared_ptr<Core> core, std::function<void(long long)> announce)
      : m_core(std::move(core)), m_announce(std::move(announce)) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= 0) return count;
    bool stored = false;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->lastActivity = std::chrono::steady_clock::now();
      if (m_core->storing && m_core->file != nullptr && !m_core->writeFailed) {
        if (std::fwrite(data, 1, static_cast<std::size_t>(count), m_core->file) != static_cast<std::size_t>(count)) {
          m_core->writeFailed = true;
          return 0;
        }
        stored = true;
      }
    }
    if (stored) m_announce(static_cast<long long>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::shared_ptr<Core> m_core;
  std::function<void(long long)> m_announce;
};

class HttpDownload : public IDownload, public Brantel::IHttpClientEvent {
 public:
  HttpDownload(MainLoop& loop, IDownloadDelegate* delegate, const HttpDownloaderOptions& options)
      : m_core(std::make_shared<Core>(loop, delegate)), m_options(options) {
    std::weak_ptr<Core> weak = m_core;
    m_sink = std::make_unique<FileSink>(m_core, [weak](long long length) {
      if (auto core = weak.lock()) {
        core->loop.Post([weak, length] {
          auto alive = weak.lock();
          if (alive && alive->live) alive->delegate->OnData(length);
        });
      }
    });
  }

  ~HttpDownload() override {
    m_core->live = false;
    // The client first: once it is gone no event of it runs any more.
    m_client.reset();
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->stopping = true;
      if (m_core->file != nullptr) std::fclose(m_core->file);
      m_core->file = nullptr;
    }
    m_core->wake.notify_all();
    if (m_watchdog.joinable()) m_watchdog.join();
  }

  bool Begin(const std::string& url, const std::string& destination) {
    if (!IsHttpAddress(url)) {
      updater::SystemLog().Write("cannot download " + url + ": not an http or https address");
      return false;
    }
    // A new file only, never through a link: the destination's folder may
    // hold files that are not the download's to replace.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) m_core->file = ::fdopen(fd, "wb");
    if (m_core->file == nullptr) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      updater::SystemLog().Write("cannot write the download to " + destination + ": " + std::strerror(error));
      return false;
    }
    m_destination = destination;
    if (!Request(url)) return false;
    m_watchdog = std::thread([this] { Watch(); });
    return true;
  }

  // IHttpClientEvent, on the client's I/O thread.
  void OnSendProgress(Brantel::IHttpClient*, long long, long long) override { m_core->Touch(); }

  void OnReceiveProgress(Brantel::IHttpClient* client, const char*, long long total, long long received) override {
    if (received != 0) {
      m_core->Touch();
      return;
    }
    // The head: decide what the body is before its first byte arrives.
    const int status = client->GetResponseCode();
    const std::string location = client->GetResponseHeader("Location");
    const bool chunked = client->GetResponseHeader(Brantel::kHttpTransferEncoding).find(Brantel::kHttpChunked) !=
                         std::string::npos;
    const bool hasLength = !client->GetResponseHeader(Brantel::kHttpContentLength).empty() && !chunked;
    bool announce = false;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->lastActivity = std::chrono::steady_clock::now();
      m_core->status = status;
      m_core->redirect.clear();
      m_core->storing = false;
      if (IsRedirect(status) && !location.empty()) {
        m_core->redirect = location;
      } else if (status >= 200 && status < 300) {
        m_core->storing = true;
        announce = true;
      }
    }
    if (!announce) return;
    const long long expected = hasLength ? total : -1;
    std::weak_ptr<Core> weak = m_core;
    m_core->loop.Post([weak, expected] {
      auto core = weak.lock();
      if (core && core->live) core->delegate->OnResponse(expected);
    });
  }

  void OnComplete(Brantel::IHttpClient* client, bool success) override {
    const Brantel::ERROR_INFO error = client->GetErrorInfo();
    std::weak_ptr<Core> weak = m_core;
    HttpDownload* self = this;
    m_core->loop.Post([weak, self, success, error] {
      auto core = weak.lock();
      // `live` is cleared before the download is deleted, so `self` is
      // still there whenever it is set.
      if (core && core->live) self->Completed(success, error);
    });
  }

 private:
  bool Request(const std::string& url) {
    m_url = url;
    m_client = std::make_unique<Brantel::CHttpClient>();
    m_client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    m_client->EnableCustomHeader(false);
    m_client->SetTimeout(static_cast<int>((m_options.stall.count() + 999) / 1000));
    m_client->AddRequestHeader(Brantel::kHttpAcceptEncoding, kIdentityEncoding, true);
    m_client->SetOutputStream(m_sink.get());
    m_client->SetEventHandler(this);
    if (!m_client->Request(url.c_str(), Brantel::HTTP_METHOD_GET)) {
      updater::SystemLog().Write("cannot request " + url);
      m_client.reset();
      return false;
    }
    return true;
  }

  // The end of one exchange, on the main loop.
  void Completed(bool success, const Brantel::ERROR_INFO& error) {
    int status = 0;
    std::string redirect;
    bool writeFailed = false;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      status = m_core->status;
      redirect = m_core->redirect;
      writeFailed = m_core->writeFailed;
    }
    if (writeFailed) return Fail("The download could not be written to " + m_destination + ".");
    const bool complete = success || Brantel::IsCompleteExchangeCode(error.nErrorCode);
    if (complete && !redirect.empty()) {
      if (++m_redirects > m_options.maxRedirects) return Fail("Too many redirects.");
      const std::string next = ResolveLocation(m_url, redirect);
      if (next.empty() || !IsHttpAddress(next)) return Fail("The server redirected to an unusable address.");
      m_client.reset();
      {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->status = 0;
        m_core->redirect.clear();
        m_core->storing = false;
        m_core->lastActivity = std::chrono::steady_clock::now();
      }
      if (!Request(next)) return Fail("The download could not be started.");
      return;
    }
    // The client's verdict counts a status outside 2xx as a failure too; the
    // transport's own code tells a complete exchange from a broken one.
    if (!success && !Brantel::IsCompleteExchangeCode(error.nErrorCode)) {
      std::string why = Brantel::__get_error_string(error.nErrorCode);
      if (!error.strSystemErrorMessage.empty()) why += " (" + error.strSystemErrorMessage + ")";
      return Fail("The download failed: " + why + ".");
    }
    if (status < 200 || status >= 300) {
      return Fail("The server answered with status " + std::to_string(status) + ".");
    }
    bool closed = false;
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      closed = std::fclose(m_core->file) == 0;
      m_core->file = nullptr;
    }
    if (!closed) return Fail("The download could not be written to " + m_destination + ".");
    End();
    m_core->delegate->OnFinish();
  }

  void Fail(const std::string& description) {
    updater::SystemLog().Write("download of " + m_url + ": " + description);
    End();
    m_core->delegate->OnFailure(description);
  }

  // No event after the last one: the delegate will hear of nothing else.
  void End() {
    m_core->live = false;
    m_client.reset();
    {
      std::lock_guard<std::mutex> lock(m_core->mutex);
      m_core->stopping = true;
    }
    m_core->wake.notify_all();
  }

  // The stall watchdog: when nothing arrived for the stall time, the loop
  // hears of it and ends the download.
  void Watch() {
    std::unique_lock<std::mutex> lock(m_core->mutex);
    while (!m_core->stopping) {
      const auto deadline = m_core->lastActivity + m_options.stall;
      if (std::chrono::steady_clock::now() >= deadline) {
        m_core->lastActivity = std::chrono::steady_clock::now();
        std::weak_ptr<Core> weak = m_core;
        HttpDownload* self = this;
        const long long seconds = (m_options.stall.count() + 999) / 1000;
        m_core->loop.Post([weak, self, seconds] {
          auto core = weak.lock();
          if (core && core->live)
            self->Fail("No data arrived in " + std::to_string(seconds) + " s.");
        });
        continue;
      }
      m_core->wake.wait_until(lock, deadline);
    }
  }

  std::shared_ptr<Core> m_core;
  HttpDownloaderOptions m_options;
  std::unique_ptr<FileSink> m_sink;
  std::unique_ptr<Brantel::CHttpClient> m_client;
  std::thread m_watchdog;
  std::string m_url;
  std::string m_destination;
  int m_redirects = 0;
};

class HttpDownloader : public IDownloader {
 public:
  explicit HttpDownloader(const HttpDownloaderOptions& options) : m_options(options) {}

  std::unique_ptr<IDownload> Start(const std::string& url, const std::string& destination,
                                   IDownloadDelegate* delegate, MainLoop& loop) override {
    if (delegate == nullptr) return nullptr;
    auto download = std::make_unique<HttpDownload>(loop, delegate, m_options);
    if (!download->Begin(url, destination)) return nullptr;
    return download;
  }

 private:
  HttpDownloaderOptions m_options;
};

}  // namespace

std::unique_ptr<IDownloader> CreateHttpDownloader(const HttpDownloaderOptions& options) {
  return std::make_unique<HttpDownloader>(options);
}

std::unique_ptr<IDownloader> CreateHttpDownloader() { return CreateHttpDownloader(HttpDownloaderOptions{}); }

}  // namespace upgrader
