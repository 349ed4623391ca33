#pragma once
// The clients of the peers' tests: a raw loopback socket for byte-exact
// exchanges, one synchronous exchange through the common library's HTTP
// client, and an asynchronous exchange whose progress a test can wait for.
#include <Brantel/HttpClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

namespace peer_clients {

// A blocking loopback connection for byte-exact requests.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes (or 10 s pass).
  std::string ReadToEnd() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until `pattern` has arrived.
  std::string ReadUntil(const std::string& pattern) {
    std::string out;
    char c;
    while (out.find(pattern) == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) out += c;
    return out;
  }
  // Reads exactly `count` bytes (fewer when the server closes first).
  std::string ReadCount(std::size_t count) {
    std::string out;
    char buf[4096];
    while (out.size() < count) {
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One synchronous exchange through the common library's client.
struct Exchange {
  bool ok = false;
  int status = 0;
  std::string body;
};

inline Exchange Call(Brantel::CHttpClient& client, const std::string& url, Brantel::HTTP_METHOD method,
                     const std::string* body = nullptr) {
  std::stringbuf out;
  client.SetOutputStream(&out);
  if (body) client.AddStreamParameter("", body->data(), static_cast<int>(body->size()));
  Exchange e;
  e.ok = client.Request(url.c_str(), method);
  e.status = client.GetResponseCode();
  e.body = out.str();
  client.SetOutputStream(nullptr);
  return e;
}

// A listener of an asynchronous exchange: the body bytes received so far and
// the completion, each waited for by the test.
class WatchedExchange : public Brantel::IHttpClientEvent {
 public:
  using Millis = std::chrono::milliseconds;

  void OnSendProgress(Brantel::IHttpClient*, long long, long long) override {}
  void OnReceiveProgress(Brantel::IHttpClient*, const char*, long long, long long received) override {
    std::lock_guard<std::mutex> lock(mu_);
    received_ = received;
    cv_.notify_all();
  }
  void OnComplete(Brantel::IHttpClient* client, bool success) override {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    success_ = success;
    status_ = client->GetResponseCode();
    cv_.notify_all();
  }

  // Starts GET `url` on `client` (asynchronous mode, the body into this
  // listener's buffer).
  bool Start(Brantel::CHttpClient& client, const std::string& url) {
    client.SetEventHandler(this);
    client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    client.SetOutputStream(&body_);
    return client.Request(url.c_str(), Brantel::HTTP_METHOD_GET);
  }
  bool WaitForReceived(long long count, Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return received_ >= count || done_; }) && received_ >= count;
  }
  bool WaitForCompletion(Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  bool success() {
    std::lock_guard<std::mutex> lock(mu_);
    return success_;
  }
  int status() {
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
  }
  // The body; read it only once the exchange has completed.
  std::string body() const { return body_.str(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long long received_ = 0;
  bool done_ = false;
  bool success_ = false;
  int status_ = 0;
  std::stringbuf body_;
};

}  // namespace peer_clients
