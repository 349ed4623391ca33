// The test gateway as a program of its own: serves the gateway paths on
// 127.0.0.1 at a free port, prints that port on standard output (one line),
// and runs until SIGTERM or SIGINT arrives or standard input closes.
//
//   test_gateway [--certificate CHAIN.pem --private-key KEY.pem [--plain-too]]
//                [--gateway-key RSA.pem]
//
// With both files it serves TLS, and with --plain-too plain HTTP on the same
// port as well. --gateway-key gives the RSA-1024 private key (PEM) that
// unwraps the session keys of encrypted requests; without it the gateway
// makes one. Exit status 0 after a normal end, 2 for bad arguments, 1 when
// the gateway cannot start (a key file that cannot be read or holds no
// gateway key included).
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "GatewayServices.h"
#include "TestGateway.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: test_gateway [--certificate CHAIN.pem --private-key KEY.pem [--plain-too]]"
               " [--gateway-key RSA.pem]\n");
  return 2;
}

// Blocks until a stop signal arrives or standard input reaches its end.
void WaitForTheEnd(int signal_fd) {
  bool input_open = true;
  for (;;) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = ::poll(fds, input_open ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (input_open && fds[1].revents) {
      char buf[4096];
      ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing_peers::HttpPeerOptions options;
  std::string gateway_key_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--plain-too") {
      options.plain_too = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (arg == "--certificate")
      options.certificate_file = argv[++i];
    else if (arg == "--private-key")
      options.private_key_file = argv[++i];
    else if (arg == "--gateway-key")
      gateway_key_file = argv[++i];
    else
      return Usage();
  }
  if (options.certificate_file.empty() != options.private_key_file.empty()) return Usage();
  if (options.plain_too && options.certificate_file.empty()) return Usage();
  std::optional<testing_peers::GatewayKeyPair> key_pair;
  if (!gateway_key_file.empty()) {
    std::ifstream in(gateway_key_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "test_gateway: cannot read %s\n", gateway_key_file.c_str());
      return 1;
    }
    try {
      key_pair = testing_peers::GatewayKeyPair::FromPem(pem.str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test_gateway: %s: %s\n", gateway_key_file.c_str(), e.what());
      return 1;
    }
  }

  // The stop signals are taken through a descriptor; every thread started
  // from here on inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return 1;
  sigdelset(&stop, SIGPIPE);
  int signal_fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  if (signal_fd < 0) {
    std::perror("signalfd");
    return 1;
  }
  try {
    testing_peers::TestGateway gateway = key_pair ? testing_peers::TestGateway(options, *key_pair)
                                                  : testing_peers::TestGateway(options);
    testing_peers::RegisterGatewayServices(gateway);
    std::printf("%u\n", static_cast<unsigned>(gateway.port()));
    std::fflush(stdout);
    WaitForTheEnd(signal_fd);
    gateway.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test_gateway: %s\n", e.what());
    return 1;
  }
  ::close(signal_fd);
  return 0;
}
