#pragma once
// Debian's nginx (/usr/sbin/nginx) as an off-the-shelf HTTP server for tests
// and benchmarks, started in the foreground as one process with a generated configuration in
// a temporary folder (pid, logs and temporary paths there too) on a free
// 127.0.0.1 port, plain or TLS. It serves static files from its document root
// with Content-Length, gzip (chunked transfer) for text and JSON files, keeps
// connections alive, and answers Range requests.
//
// Threads: construct and destroy on one thread; port(), root() and
// WriteFile() may be called from any thread while it runs. The destructor
// stops nginx (SIGTERM) and waits for it.

#include <memory>
#include <string>

namespace testing_support {
class TempDir;
}

namespace testing_peers {

struct NginxOptions {
  // TLS when both are set (PEM chain, leaf first, and its key).
  std::string certificate_file;
  std::string private_key_file;
  // gzip for text/plain, text/html and application/json responses.
  bool gzip = true;
};

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  explicit NginxServer(NginxOptions options = NginxOptions());
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Whether nginx can be started here at all (the binary exists).
  static bool Available();

  // True once nginx accepts connections; otherwise error() says why.
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  unsigned short port() const { return port_; }
  bool tls() const { return tls_; }
  // The document root; files written there are served at "/" + name.
  std::string root() const;
  // Writes `content` to root()/name (parent folders made) and returns the path.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the test
  // certificates name localhost).
  std::string BaseUrl() const;
  // nginx's error log, for failure messages.
  std::string ErrorLog() const;

 private:
  bool Start(const NginxOptions& options, unsigned short port);
  void Stop();

  std::unique_ptr<testing_support::TempDir> dir_;
  int pid_ = -1;
  unsigned short port_ = 0;
  bool tls_ = false;
  std::string error_;
};

}  // namespace testing_peers
