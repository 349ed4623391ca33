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

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_peers {

namespace {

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream stream(path);
  std::string piece;
  while (std::getline(stream, piece, '/')) {
    partial += piece + "/";
    if (!piece.empty()) ::mkdir(partial.c_str(), 0755);
  }
}

}  // namespace

NginxServer::NginxServer(NginxOptions options) : dir_(new testing_support::TempDir()) {
  tls_ = !options.certificate_file.empty() && !options.private_key_file.empty();
  ::chmod(dir_->path().c_str(), 0755);
  MakeDirs(root());
  if (!Available()) {
    error_ = std::string(kBinary) + " not found";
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

std::string NginxServer::root() const { return dir_->file("www"); }

std::string NginxServer::ErrorLog() const { return ReadFile(dir_->file("error.log")); }

std::string NginxServer::BaseUrl() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string NginxServer::WriteFile(const std::string& name, const std::string& content) const {
  const std::string path = root() + "/" + name;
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
  std::ostringstream conf;
  if (::geteuid() == 0) conf << "user root root;\n";
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << dir << "/nginx.pid;\n"
       << "error_log " << dir << "/error.log warn;\n"
       << "events { worker_connections 512; }\n"
       << "http {\n"
       << "  access_log off;\n"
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
  if (options.gzip) {
    conf << "  gzip on;\n"
         << "  gzip_min_length 1;\n"
         << "  gzip_comp_level 1;\n"
         << "  gzip_types text/plain application/json;\n";
  }
  conf << "  server {\n"
       << "    listen 127.0.0.1:" << port << (tls_ ? " ssl" : "") << ";\n"
       << "    server_name localhost;\n";
  if (tls_) {
    conf << "    ssl_certificate " << options.certificate_file << ";\n"
         << "    ssl_certificate_key " << options.private_key_file << ";\n";
  }
  conf << "    root " << root() << ";\n"
       << "    location / { }\n"
       << "  }\n"
       << "}\n";
  const std::string confPath = dir + "/nginx.conf";
  {
    std::ofstream out(confPath, std::ios::trunc);
    out << conf.str();
  }

  const std::string errorLog = dir + "/error.log";
  std::vector<std::string> args = {kBinary, "-p", dir + "/", "-e", errorLog, "-c", confPath};
  std::vector<char*> argv;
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
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx exited: " + ErrorLog();
      return false;
    }
    if (CanConnect(port)) {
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
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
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
