#pragma once
// Debian's nginx (/usr/sbin/nginx) as an off-the-shelf HTTP server for tests
// and benchmarks, started in the foreground as one process with a generated configuration in
// a temporary folder (pid, logs and temporary paths there too) on a free
// 127.0.0.1 port, plain or TLS. It serves static files from its document root
// with Content-Length, gzip (chunked transfer) for text and JSON files, keeps
// connections alive, and answers Range requests.
//
// Reverse-proxy mode (NginxOptions::upstream): no files; every request is
// passed to the upstream server as a proxy in front of a service passes it,
// with nginx's own defaults, and the requests are logged as the proxy got them
// (ProxiedRequests). With TLS, plain HTTP can be served on the same port too
// (NginxOptions::plain_too), as a service that answers both schemes at one
// host and port is reached.
//
// Threads: construct and destroy on one thread; port(), root(), WriteFile(),
// ErrorLog() and ProxiedRequests() may be called from any thread while it
// runs. The destructor stops nginx (SIGTERM) and waits for it.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  // Reverse-proxy mode when set: "127.0.0.1:PORT" of the upstream server.
  // nginx reads each request's body whole before it passes the request on (a
  // chunked body goes upstream de-chunked, with Content-Length), speaks
  // HTTP/1.0 to the upstream on a connection per request, passes the
  // client's Host, and passes the upstream's reply back (an upstream that
  // resets or closes unanswered gives the client nginx's 502). A request that
  // came over TLS goes upstream over TLS (its certificate not checked), a
  // plain one in plain HTTP: the upstream sees the client's scheme.
  std::string upstream;
  // With TLS: plain HTTP on the same port too. The first bytes of a
  // connection tell them apart (nginx's stream module reads them ahead:
  // a TLS handshake goes to the TLS server, anything else to the plain
  // one), as HttpPeerOptions::plain_too does. Needs StreamAvailable().
  bool plain_too = false;
  // Reverse-proxy mode: the request headers that ProxiedRequests() reports,
  // as the client sent them.
  std::vector<std::string> logged_headers;
};

// One request that nginx passed on in reverse-proxy mode, as it came from
// the client.
struct ProxiedRequest {
  std::string scheme;  // "http" or "https"
  std::string method;
  std::string target;  // the request target, query included
  int status = 0;      // of the reply nginx sent the client
  // The connection's serial number and how many requests it had carried
  // with this one: a kept-alive connection counts 2 from its second request.
  long connection = 0;
  long connection_requests = 0;
  // The logged headers that the request carried (NginxOptions::
  // logged_headers), by the name they were asked for; absent ones are not
  // there. Exactly as sent, but for the letters outside printable ASCII,
  // '"' and '\\', which come as \xNN.
  std::map<std::string, std::string> headers;
};

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";
  // Debian's build of the stream module, which plain_too loads.
  static constexpr const char* kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

  explicit NginxServer(NginxOptions options = NginxOptions());
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Whether nginx can be started here at all (the binary exists).
  static bool Available();
  // Whether plain_too can be served (the stream module is installed too).
  static bool StreamAvailable();

  // True once nginx accepts connections; otherwise error() says why.
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int pid() const { return pid_; }
  unsigned short port() const { return port_; }
  bool tls() const { return tls_; }
  // The document root; files written there are served at "/" + name.
  std::string root() const;
  // Writes `content` to root()/name (parent folders made) and returns the path.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the test
  // certificates name localhost).
  std::string BaseUrl() const;
  // nginx's error log, for failure messages; in reverse-proxy mode it also
  // says why a client's request was refused ("client sent ...").
  std::string ErrorLog() const;
  // Reverse-proxy mode: the requests passed on so far, in the order nginx
  // answered them (each is logged once its reply has gone).
  std::vector<ProxiedRequest> ProxiedRequests() const;
  // ProxiedRequests() once it holds `count` requests or `timeout` has passed.
  // nginx writes a request's line after the reply's last byte has gone, so a
  // client that has read its reply may look before the line is there.
  std::vector<ProxiedRequest> WaitForProxiedRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  bool Start(const NginxOptions& options, unsigned short port);
  void Stop();

  std::unique_ptr<testing_support::TempDir> dir_;
  std::vector<std::string> loggedHeaders_;
  int pid_ = -1;
  unsigned short port_ = 0;
  bool tls_ = false;
  std::string error_;
};

}  // namespace testing_peers
