// The test gateway as a program of its own: serves the gateway paths on
// 127.0.0.1 at a free port, prints that port on standard output (one line),
// and runs until SIGTERM or SIGINT arrives or standard input closes.
//
//   test_gateway [--certificate CHAIN.pem --private-key KEY.pem [--plain-too]]
//                [--gateway-key RSA.pem] [--user IDENTIFIER:PASSWORD:TOKEN[:CERTIFICATE]]...
//                [--poll-hold-ms MILLISECONDS] [--reset METHOD]... [--journal FILE]
//                [--capture FILE]
//
// With both files it serves TLS, and with --plain-too plain HTTP on the same
// port as well. --gateway-key gives the RSA-1024 private key (PEM) that
// unwraps the session keys of encrypted requests; without it the gateway
// makes one.
//
// The login roads (GatewayLogin), the operation stream (GatewayPolling) and
// the message echo (GatewayMessages) are always served. Each --user lets the
// identity login accept IDENTIFIER with PASSWORD and answer TOKEN (and
// CERTIFICATE, empty when not given); a message sent with TOKEN comes from
// the mid of the gateway's profile. A poll that finds nothing is held
// --poll-hold-ms milliseconds (default 2000) before it answers an empty list.
// Each --reset METHOD resets the connection of the next call of METHOD
// without an answer (given twice, the next two calls); such a call does
// nothing else (a message is neither echoed nor queued).
//
// Both files are written while the gateway runs, a call at a time as it is
// answered (within a tenth of a second), and complete when the program ends:
//  - --journal FILE gets one line per call: its index, path, method name
//    ("-" when the body held none), "https" or "http", "encrypted" or
//    "clear", then "reset" or "closed" for a call answered so, and for a
//    refused request "refused:" and the reason.
//  - --capture FILE gets what each request carried on the wire (inside TLS
//    for "https"): a line "call INDEX PATH METHOD TRANSPORT ENCRYPTION",
//    then "line", "header" and "body" lines with the request line, each
//    header and the body as they came, and for an encrypted request
//    "inner" lines with its decrypted header block. Bytes outside printable
//    ASCII, and the backslash, are written as \xNN.
//
// Exit status 0 after a normal end, 2 for bad arguments, 1 when the gateway
// cannot start (a key file that cannot be read or holds no gateway key
// included) or a file cannot be written.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "GatewayLogin.h"
#include "GatewayMessages.h"
#include "GatewayPolling.h"
#include "GatewayServices.h"
#include "TestGateway.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: test_gateway [--certificate CHAIN.pem --private-key KEY.pem [--plain-too]]"
               " [--gateway-key RSA.pem] [--user IDENTIFIER:PASSWORD:TOKEN[:CERTIFICATE]]..."
               " [--poll-hold-ms MILLISECONDS] [--reset METHOD]... [--journal FILE] [--capture FILE]\n");
  return 2;
}

struct User {
  std::string identifier, password, token, certificate;
};

// IDENTIFIER:PASSWORD:TOKEN[:CERTIFICATE], identifier and token not empty.
std::optional<User> ParseUser(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = text.find(':', from);
    fields.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
  if (fields[0].empty() || fields[2].empty()) return std::nullopt;
  return User{fields[0], fields[1], fields[2], fields.size() == 4 ? fields[3] : std::string()};
}

// A whole non-negative decimal number of milliseconds.
std::optional<long> ParseMillis(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
    return std::nullopt;
  return std::strtol(text.c_str(), nullptr, 10);
}

// One line per call: index, path, method, transport, encryption, answer,
// refusal.
void WriteJournalLine(std::ostream& out, const testing_peers::GatewayCall& call) {
  out << call.index << ' ' << call.path << ' ' << (call.name.empty() ? "-" : call.name) << ' '
      << (call.request.tls ? "https" : "http") << ' ' << (call.encrypted ? "encrypted" : "clear");
  if (call.answer == testing_peers::GatewayAnswer::Kind::kReset) out << " reset";
  if (call.answer == testing_peers::GatewayAnswer::Kind::kClose) out << " closed";
  if (!call.refused.empty()) out << " refused: " << call.refused;
  out << '\n';
}

// Printable ASCII as it is; other bytes and the backslash as \xNN.
std::string Escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text;
}

// What the request carried: its line, headers and body as they came, and
// the decrypted header block of an encrypted one.
void WriteCaptureRecord(std::ostream& out, const testing_peers::GatewayCall& call) {
  const testing_peers::RecordedRequest& request = call.request;
  out << "call " << call.index << ' ' << call.path << ' ' << (call.name.empty() ? "-" : call.name) << ' '
      << (request.tls ? "https" : "http") << ' ' << (call.encrypted ? "encrypted" : "clear") << '\n';
  out << "line " << Escaped(request.method + " " + request.target + " " + request.version) << '\n';
  for (const testing_peers::HttpHeader& header : request.headers)
    out << "header " << Escaped(header.name + ": " + header.value) << '\n';
  out << "body " << Escaped(request.WireBody()) << '\n';
  for (const testing_peers::HttpHeader& header : call.inner_headers)
    out << "inner " << Escaped(header.name + ": " + header.value) << '\n';
}

// A file that gets a record per call as the gateway answers them.
class CallFile {
 public:
  using Writer = void (*)(std::ostream&, const testing_peers::GatewayCall&);
  CallFile(std::string path, Writer writer) : path_(std::move(path)), writer_(writer) {
    if (!path_.empty()) out_.open(path_, std::ios::trunc | std::ios::binary);
  }
  // Writes the calls not written yet; false once the file fails.
  bool CatchUp(const testing_peers::TestGateway& gateway) {
    if (path_.empty()) return true;
    for (const std::size_t count = gateway.CallCount(); written_ < count; ++written_)
      writer_(out_, gateway.Call(written_));
    out_.flush();
    return static_cast<bool>(out_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Writer writer_;
  std::ofstream out_;
  std::size_t written_ = 0;
};

// Blocks until a stop signal arrives or standard input reaches its end,
// calling `tick` at least every tenth of a second.
template <class Tick>
void WaitForTheEnd(int signal_fd, Tick tick) {
  bool input_open = true;
  for (;;) {
    tick();
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = ::poll(fds, input_open ? 2 : 1, 100);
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
  std::string journal_file;
  std::string capture_file;
  std::vector<std::string> resets;
  std::vector<User> users;
  long poll_hold_ms = 2000;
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
    else if (arg == "--journal")
      journal_file = argv[++i];
    else if (arg == "--capture")
      capture_file = argv[++i];
    else if (arg == "--reset")
      resets.push_back(argv[++i]);
    else if (arg == "--user") {
      std::optional<User> user = ParseUser(argv[++i]);
      if (!user) return Usage();
      users.push_back(*user);
    } else if (arg == "--poll-hold-ms") {
      std::optional<long> hold = ParseMillis(argv[++i]);
      if (!hold) return Usage();
      poll_hold_ms = *hold;
    } else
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
  int status = 0;
  try {
    testing_peers::TestGateway gateway = key_pair ? testing_peers::TestGateway(options, *key_pair)
                                                  : testing_peers::TestGateway(options);
    testing_peers::RegisterGatewayServices(gateway);
    testing_peers::GatewayLogin login(gateway);
    testing_peers::GatewayPolling polling(gateway);
    testing_peers::GatewayMessages messages(gateway, polling);
    polling.SetHoldTime(std::chrono::milliseconds(poll_hold_ms));
    const std::string mid = login.Profile().mid;
    for (const User& user : users) {
      login.AddUser(user.identifier, user.password, user.token, user.certificate);
      messages.SetSender(user.token, mid);
    }
    for (const std::string& method : resets) gateway.QueueAnswer(method, testing_peers::GatewayAnswer::Reset());
    // Held polls are let go before the gateway stops, and it stops before
    // the roads it answers through go, whichever way this block is left.
    struct Serving {
      testing_peers::TestGateway& gateway;
      testing_peers::GatewayPolling& polling;
      ~Serving() {
        polling.Shutdown();
        gateway.Stop();
      }
    } serving{gateway, polling};

    CallFile journal(journal_file, WriteJournalLine);
    CallFile capture(capture_file, WriteCaptureRecord);
    bool journal_ok = true, capture_ok = true;
    auto catch_up = [&] {
      journal_ok = journal.CatchUp(gateway) && journal_ok;
      capture_ok = capture.CatchUp(gateway) && capture_ok;
    };
    std::printf("%u\n", static_cast<unsigned>(gateway.port()));
    std::fflush(stdout);
    WaitForTheEnd(signal_fd, catch_up);
    polling.Shutdown();
    gateway.Stop();
    catch_up();
    for (const CallFile* file : {journal_ok ? nullptr : &journal, capture_ok ? nullptr : &capture}) {
      if (file == nullptr) continue;
      std::fprintf(stderr, "test_gateway: cannot write %s\n", file->path().c_str());
      status = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test_gateway: %s\n", e.what());
    return 1;
  }
  ::close(signal_fd);
  return status;
}
