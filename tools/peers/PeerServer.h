#pragma once
// What the test peers share: a blocking TCP or TLS server on 127.0.0.1 at a
// free port, with one thread that accepts and one thread per connection, all
// woken and joined by Stop. Each peer derives its state from Core, keeps its
// connection records (each with the descriptor `fd` of its open socket, -1
// once closed) in `conns`, and runs its own accept loop and connections.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace testing_peers {
namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One connection's byte I/O over TCP or TLS, blocking.
class Channel {
 public:
  Channel(tcp::socket& sock, asio::ssl::stream<tcp::socket&>* tls) : sock_(sock), tls_(tls) {}
  std::size_t ReadSome(char* buf, std::size_t n, boost::system::error_code& ec) {
    return tls_ ? tls_->read_some(asio::buffer(buf, n), ec) : sock_.read_some(asio::buffer(buf, n), ec);
  }
  bool WriteAll(const char* p, std::size_t n) {
    boost::system::error_code ec;
    if (tls_)
      asio::write(*tls_, asio::buffer(p, n), ec);
    else
      asio::write(sock_, asio::buffer(p, n), ec);
    return !ec;
  }
  bool WriteAll(const std::string& bytes) { return WriteAll(bytes.data(), bytes.size()); }

 private:
  tcp::socket& sock_;
  asio::ssl::stream<tcp::socket&>* tls_;
};

template <class Record>
struct Core {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::vector<std::shared_ptr<Record>> conns;
  std::thread accept_thread;
  std::vector<std::thread> conn_threads;

  // Serves TLS with the PEM certificate chain and key when both are given;
  // true when it does.
  bool UseTls(const std::string& certificate_file, const std::string& private_key_file) {
    if (certificate_file.empty() || private_key_file.empty()) return false;
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->use_certificate_chain_file(certificate_file);
    tls->use_private_key_file(private_key_file, asio::ssl::context::pem);
    return true;
  }

  // Listens on 127.0.0.1 at a free port; returns the port.
  unsigned short Listen() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(64);
    return acceptor.local_endpoint().port();
  }

  // Waits `d` or until Stop; false when stopping.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    return !cv.wait_for(lock, d, [this] { return stopping; });
  }

  bool Stopping() const {
    std::lock_guard<std::mutex> lock(mu);
    return stopping;
  }

  // Accepts connections until Stop. Each accepted socket (with TCP_NODELAY
  // when `no_delay`) gets a record in `conns`; `start(record, socket)`, called
  // under the lock, returns the thread that serves the connection.
  template <class Start>
  void AcceptConnections(bool no_delay, Start start) {
    for (;;) {
      auto sock = std::make_unique<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) return;
      if (ec) continue;
      if (no_delay) sock->set_option(tcp::no_delay(true), ec);
      auto rec = std::make_shared<Record>();
      rec->fd = sock->native_handle();
      conns.push_back(rec);
      conn_threads.push_back(start(std::move(rec), std::move(sock)));
      cv.notify_all();
    }
  }

  // Closes a connection's socket (with a reset: SO_LINGER 0, so the client
  // sees RST) and forgets its descriptor.
  void CloseSocket(Record& rec, tcp::socket& sock, bool reset) {
    {
      std::lock_guard<std::mutex> lock(mu);
      rec.fd = -1;
    }
    boost::system::error_code ec;
    if (reset) sock.set_option(asio::socket_base::linger(true, 0), ec);
    sock.close(ec);
  }

  // FIN first, then a bounded wait for the client's close, so that unread
  // bytes from the client never turn the close into a reset; then the close.
  void GracefulClose(Record& rec, tcp::socket& sock) {
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!Stopping() && std::chrono::steady_clock::now() < until) {
      pollfd p{sock.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char sink[4096];
      if (::recv(sock.native_handle(), sink, sizeof sink, 0) <= 0) break;
    }
    CloseSocket(rec, sock, false);
  }

  // Wakes the blocking accept and every blocked read or write, joins every
  // thread and closes the acceptor. Idempotent.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) return;
      stopping = true;
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      for (auto& rec : conns)
        if (rec->fd >= 0) ::shutdown(rec->fd, SHUT_RDWR);
      cv.notify_all();
    }
    if (accept_thread.joinable()) accept_thread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.swap(conn_threads);
    }
    for (auto& t : threads) t.join();
    boost::system::error_code ec;
    acceptor.close(ec);
  }
};

}  // namespace server
}  // namespace testing_peers
