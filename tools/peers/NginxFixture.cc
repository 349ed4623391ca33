/*
 * Runs a real nginx as a child process for tests. The constructor probes for a free loopback port
 * and calls Start, retrying up to five times. Start writes nginx.conf into the temporary
 * directory, forks and execs nginx, then polls for up to 10 seconds until nginx's pid file names
 * the child and its ports accept connections. In reverse-proxy mode, nginx writes one
 * tab-separated line per request, and ProxiedRequests parses that log back. Stop sends SIGTERM,
 * waits up to about 5 seconds, then sends SIGKILL, and the destructor calls it.
 */
#include "NginxFixture.h"

#include "TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Handed to execve so nginx inherits this process's environment.
extern char** environ;

namespace testing_peers {

namespace {

// Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so the port is only likely to stay free; 0 means failure.
unsigned short FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  unsigned short port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A successful connect on loopback means something is listening on the port.
bool CanConnect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened reads as an empty string, which the pid-file check and
// ProxiedRequests rely on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates every prefix in turn and ignores mkdir errors such as an existing directory.
// "/tmp/x/www" splits into "", "tmp", "x" and "www", making "/tmp/", "/tmp/x/" and "/tmp/x/www/".
void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream stream(path);
  std::string piece;
  while (std::getline(stream, piece, '/')) {
    partial += piece + "/";
    if (!piece.empty()) ::mkdir(partial.c_str(), 0755);
  }
}

// The name of nginx's variable of a request header: lower case, with '_'
// for every character that is not a letter or a digit.
std::string HeaderVariable(const std::string& name) {
  std::string variable;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // "X-Request-Id" becomes "x_request_id", which Start uses as $http_x_request_id.
    variable += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  return variable;
}

constexpr char kProxiedLog[] = "proxied.log";

// n tabs give n+1 fields, and empty fields are kept: "a\t\tb" gives "a", "" and "b".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    fields.push_back(line.substr(from, tab - from));
  fields.push_back(line.substr(from));
  return fields;
}

}  // namespace

NginxServer::NginxServer(NginxOptions options)
    : dir_(new testing_support::TempDir()), loggedHeaders_(options.logged_headers) {
  tls_ = !options.certificate_file.empty() && !options.private_key_file.empty();
  ::chmod(dir_->path().c_str(), 0755);
  MakeDirs(root());
  // Returning here leaves pid_ at -1, so ok() is false and error() holds the reason.
  if (!Available()) {
    error_ = std::string(kBinary) + " not found";
    return;
  }
  if (tls_ && options.plain_too && !StreamAvailable()) {
    error_ = std::string(kStreamModule) + " not found: plain HTTP and TLS on one port need nginx's stream module";
    return;
  }
  // The free port may be taken between the probe and nginx's bind: retry.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    const unsigned short port = FreeLoopbackPort();
    if (port != 0 && Start(options, port)) port_ = port;
  }
}

NginxServer::~NginxServer() { Stop(); }

bool NginxServer::Available() { return ::access(kBinary, X_OK) == 0; }

bool NginxServer::StreamAvailable() { return Available() && ::access(kStreamModule, R_OK) == 0; }

std::string NginxServer::root() const { return dir_->file("www"); }

std::string NginxServer::ErrorLog() const { return ReadFile(dir_->file("error.log")); }

std::vector<ProxiedRequest> NginxServer::ProxiedRequests() const {
  std::vector<ProxiedRequest> requests;
  std::istringstream log(ReadFile(dir_->file(kProxiedLog)));
  for (std::string line; std::getline(log, line);) {
    const std::vector<std::string> fields = SplitTabs(line);
    // Lines with another field count are skipped.
    if (fields.size() != 6 + loggedHeaders_.size()) continue;
    ProxiedRequest request;
    request.scheme = fields[0];
    request.method = fields[1];
    request.target = fields[2];
    request.status = std::atoi(fields[3].c_str());
    request.connection = std::atol(fields[4].c_str());
    request.connection_requests = std::atol(fields[5].c_str());
    for (std::size_t i = 0; i < loggedHeaders_.size(); ++i) {
      const std::string& value = fields[6 + i];
      // Start's map logs a present header as "=" plus its value. A missing or empty header maps to
      // an empty string, which nginx logs as "-", so both are left out of headers.
      if (!value.empty() && value[0] == '=') request.headers[loggedHeaders_[i]] = value.substr(1);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<ProxiedRequest> NginxServer::WaitForProxiedRequests(std::size_t count,
                                                                std::chrono::milliseconds timeout) const {
  // The log is another process's file: it is read again until the line is
  // there.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<ProxiedRequest> requests = ProxiedRequests();
  while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
    // Polls every 5 ms until the count is reached or the deadline passes; the last read is
    // returned either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    requests = ProxiedRequests();
  }
  return requests;
}

std::string NginxServer::BaseUrl() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string NginxServer::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = root() + "/" + name;
  // A name with slashes gets its parent folders made under the root.
  const std::size_t slash = path.rfind('/');
  MakeDirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  ::chmod(path.c_str(), 0644);
  return path;
}

bool NginxServer::Start(const NginxOptions& options, unsigned short port) {
  const std::string dir = dir_->path();
  const bool proxy = !options.upstream.empty();
  const bool both = tls_ && options.plain_too;
  // With both schemes on the port, the stream front passes each connection
  // to one of two servers on ports of their own.
  const unsigned short plainPort = both ? FreeLoopbackPort() : port;
  const unsigned short tlsPort = both ? FreeLoopbackPort() : port;
  if (plainPort == 0 || tlsPort == 0) return false;

  std::ostringstream conf;
  if (both) conf << "load_module " << kStreamModule << ";\n";
  // When run as root, nginx is told to keep root as its user.
  if (::geteuid() == 0) conf << "user root root;\n";
  // daemon off and master_process off keep nginx as the forked child itself, so waitpid, the pid
  // file and kill all refer to the same process.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << dir << "/nginx.pid;\n"
       // A proxy logs why it refused a client's request at "info".
       << "error_log " << dir << "/error.log " << (proxy ? "info" : "warn") << ";\n"
       << "events { worker_connections 512; }\n";
  if (both) {
    conf << "stream {\n"
         << "  map $ssl_preread_protocol $front {\n"
         << "    \"\" 127.0.0.1:" << plainPort << ";\n"
         << "    default 127.0.0.1:" << tlsPort << ";\n"
         << "  }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    ssl_preread on;\n"
         << "    proxy_pass $front;\n"
         << "  }\n"
         << "}\n";
  }
  conf << "http {\n"
       << "  client_body_temp_path " << dir << "/client_body;\n"
       << "  proxy_temp_path " << dir << "/proxy;\n"
       << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
       << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
       << "  scgi_temp_path " << dir << "/scgi;\n"
       << "  types { text/plain txt; text/html html; application/json json; application/octet-stream bin; }\n"
       << "  default_type application/octet-stream;\n"
       << "  sendfile on;\n"
       << "  tcp_nopush on;\n"
       << "  tcp_nodelay on;\n"
       << "  keepalive_timeout 60;\n"
       << "  keepalive_requests 1000000;\n";
  if (proxy) {
    // One tab-separated line per request; a logged header is "=" and its
    // value, or "-" when the request did not carry it.
    std::string format = "$scheme\t$request_method\t$request_uri\t$status\t$connection\t$connection_requests";
    for (std::size_t i = 0; i < options.logged_headers.size(); ++i) {
      const std::string name = "$logged_header_" + std::to_string(i);
      // One map per logged header gives its variable "" when the header is missing or empty, and
      // "=" plus the value otherwise.
      conf << "  map $http_" << HeaderVariable(options.logged_headers[i]) << " " << name << " {\n"
           << "    \"\" \"\";\n"
           << "    default \"=$http_" << HeaderVariable(options.logged_headers[i]) << "\";\n"
           << "  }\n";
      format += "\t" + name;
    }
    // escape=default is what turns '"', '\\' and non-printable bytes into \xNN in the log.
    conf << "  log_format proxied escape=default '" << format << "';\n"
         << "  access_log " << dir << "/" << kProxiedLog << " proxied;\n"
         << "  upstream proxied_service { server " << options.upstream << "; }\n";
  } else {
    conf << "  access_log off;\n";
  }
  if (options.gzip) {
    conf << "  gzip on;\n"
         << "  gzip_min_length 1;\n"
         << "  gzip_comp_level 1;\n"
         << "  gzip_types text/plain application/json;\n";
  }
  // The servers: plain, TLS, or both.
  auto server = [&](bool secure, unsigned short at) {
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << at << (secure ? " ssl" : "") << ";\n"
         << "    server_name localhost;\n";
    if (secure) {
      conf << "    ssl_certificate " << options.certificate_file << ";\n"
           << "    ssl_certificate_key " << options.private_key_file << ";\n";
    }
    if (proxy) {
      conf << "    location / {\n"
           << "      proxy_pass " << (secure ? "https" : "http") << "://proxied_service;\n"
           << "      proxy_set_header Host $http_host;\n";
      if (secure) conf << "      proxy_ssl_protocols TLSv1.2 TLSv1.3;\n";
      conf << "    }\n";
    } else {
      conf << "    root " << root() << ";\n"
           << "    location / { }\n";
    }
    conf << "  }\n";
  };
  // A plain server is written unless TLS is on alone.
  if (!tls_ || both) server(false, plainPort);
  if (tls_) server(true, tlsPort);
  conf << "}\n";
  const std::string confPath = dir + "/nginx.conf";
  {
    // The inner scope closes the file, flushing the configuration before nginx is started.
    std::ofstream out(confPath, std::ios::trunc);
    out << conf.str();
  }

  const std::string errorLog = dir + "/error.log";
  // -p sets the prefix for relative paths, -e sends startup errors to the same log, and -c names
  // the generated configuration.
  std::vector<std::string> args = {kBinary, "-p", dir + "/", "-e", errorLog, "-c", confPath};
  std::vector<char*> argv;
  // argv points into args, which stays alive and unchanged until execve.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // nginx dies with the test program, even when the program is killed.
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork for nginx failed";
    return false;
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execve(kBinary, argv.data(), environ);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An exited child ends the wait at once, with the error log as the reason.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx exited: " + ErrorLog();
      return false;
    }
    // nginx writes its pid file only once it holds every port it listens
    // on: until then a connection may reach whoever took a port between the
    // probe and nginx's bind (nginx retries the bind for a while before it
    // gives up).
    const bool bound = std::atol(ReadFile(dir + "/nginx.pid").c_str()) == static_cast<long>(pid);
    // In combined mode, the front port and both inner ports must all accept connections.
    if (bound && CanConnect(port) && (!both || (CanConnect(plainPort) && CanConnect(tlsPort)))) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  error_ = "nginx did not start listening: " + ErrorLog();
  return false;
}

void NginxServer::Stop() {
  // A failed or already stopped server has nothing to stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // 250 polls of 20 ms give nginx about 5 seconds to exit on SIGTERM before SIGKILL.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // pid_ is reset so a second Stop, from the destructor for example, does nothing.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testing_peers
