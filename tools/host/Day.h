#pragma once
// The client's day, as the stand-in host plays it in one process against
// local peers:
//   - the peers: the test_gateway program as a child process (TLS and plain
//     HTTP on one port, the day's user, a journal and a capture of every
//     call, and the connection of the first sendMessage reset unanswered),
//     with gateway encryption on behind nginx as its reverse proxy, as a
//     gateway is deployed (DaySetup::behindProxy), and the HTTP test peer in
//     process (TLS and plain HTTP on one port) as object storage, REST
//     (timeline) and update-document server, and as the profile-image host;
//   - the common library initialised with the day's own Library, Caches and
//     log folders, both modules loaded and initialised;
//   - a login with the user's identifier and password; polling; a message
//     sent to oneself (its first attempt lost to the reset, the recovery
//     sending it again) and heard back once as an operation; the messages
//     stored through the storage module and read back; a file uploaded and
//     downloaded through the transfer manager that the login initialised,
//     and the user's profile image downloaded; a timeline page read; an
//     update check through the update library; the logout; the transfer
//     manager released; both modules and the common library finalised;
//   - the peers stopped, and the gateway's journal and capture read: with
//     gateway encryption on, every call of the command workers and the
//     polling session went over plain HTTP with an encrypted body, and the
//     access token never crossed plain HTTP outside an encrypted body; with
//     it off, every call went over TLS. Behind the proxy, its log too: it
//     refused no request, every plain-HTTP request came with its body
//     chunked and no Content-Length beside it, and without the access token
//     in a header.
//
// Each step prints one line ("  ok    step: what it saw" or
// "  FAIL  step: why"); transfers print a progress line. Every wait is
// bounded. Whatever step fails, the rest of the day's end still runs: the
// session is closed, the modules and the library finalised, and the gateway
// program stopped and reaped (standard input closed, then SIGTERM, then
// SIGKILL); should the process die first, the program sees its standard
// input close and ends too.
//
// The day changes process-wide settings (the user folders, the trusted CA
// file, the gateway modulus and update host variables) and initialises and
// finalises the common library: run one day per process.
//
// Threading: call from the process's main thread, which plays the client's.
#include <chrono>
#include <string>

struct DaySetup {
  // Gateway encryption on: the command workers and the polling session call
  // the gateway over plain HTTP with encrypted bodies. Off: over TLS.
  bool gatewayEncryption = true;
  // A folder of the day's own (made when missing): the user's Library and
  // Caches folders, the log folder and the peers' files go under it.
  std::string runFolder;
  std::string quorvanePath;    // the communication module
  std::string selvidorPath;    // the storage module
  std::string gatewayProgram;  // the test_gateway program
  std::string bundlePath;      // the client's bundle (".../Kavo.app"): its version
  std::string pluvetPath;      // the update library
  // The user the gateway knows and the password the host logs in with
  // (empty: the user's own).
  std::string identifier = "kavo.user@example.test";
  std::string password = "day-password";
  std::string token = "day-access-token";
  std::string loginPassword;
  // The gateway resets the connection of the first sendMessage.
  bool resetFirstMessage = true;
  // The gateway calls go to nginx as the gateway's reverse proxy (plain HTTP
  // and TLS on one port, each passed on in its own scheme), not to the
  // gateway itself. A reset behind the proxy reaches the module as the
  // proxy's 502.
  bool behindProxy = false;
  std::chrono::milliseconds stepTimeout{30000};  // the longest wait of one step
};

// Returns 0 when every step succeeded, 1 otherwise.
int RunDay(const DaySetup& setup);
