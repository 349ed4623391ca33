#pragma once
// Helpers shared by the HTTP client tests: a listener that records its
// calls, and an output stream that may be read while a client writes to it.

#include <Brantel/HttpClient.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace http_testing {

using Clock = std::chrono::steady_clock;

class RecordingListener : public Brantel::IHttpClientEvent {
 public:
  void OnSendProgress(Brantel::IHttpClient* client, long long total, long long sent) override {
    if (on_send_progress) on_send_progress(client, sent);
    std::lock_guard<std::mutex> lock(mu_);
    sends_.push_back(sent);
    total_ = total;
  }
  void OnReceiveProgress(Brantel::IHttpClient* client, const char*, long long, long long received) override {
    if (on_receive_progress) on_receive_progress(client, received);
    std::lock_guard<std::mutex> lock(mu_);
    receives_.push_back(received);
  }
  void OnComplete(Brantel::IHttpClient* client, bool success) override {
    if (on_complete) on_complete(client, success);
    std::lock_guard<std::mutex> lock(mu_);
    ++completions_;
    success_ = success;
    cv_.notify_all();
  }
  bool WaitForCompletion(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return completions_ > 0; });
  }
  bool WaitForCompletions(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this, count] { return completions_ >= count; });
  }
  int completions() {
    std::lock_guard<std::mutex> lock(mu_);
    return completions_;
  }
  bool success() {
    std::lock_guard<std::mutex> lock(mu_);
    return success_;
  }
  std::vector<long long> sends() {
    std::lock_guard<std::mutex> lock(mu_);
    return sends_;
  }
  long long total() {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }
  // Run inside the events on the calling thread, before they are recorded;
  // set before the client's first request.
  std::function<void(Brantel::IHttpClient*, bool)> on_complete;
  std::function<void(Brantel::IHttpClient*, long long sent)> on_send_progress;
  std::function<void(Brantel::IHttpClient*, long long received)> on_receive_progress;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int completions_ = 0;
  bool success_ = false;
  long long total_ = 0;
  std::vector<long long> sends_;
  std::vector<long long> receives_;
};

// A stream buffer that collects what is written, readable from any thread.
class SafeOutput : public std::streambuf {
 public:
  std::string str() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    data_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::string data_;
};

inline std::string Url(unsigned short port, const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A response head with the given status line and fields, then the body.
inline std::string Response(const std::string& fields, const std::string& body,
                            const std::string& status = "HTTP/1.1 200 OK") {
  return status + "\r\n" + fields + "\r\n" + body;
}

}  // namespace http_testing
