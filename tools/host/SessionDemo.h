#pragma once
// The stand-in host's session round with the communication module, against
// the test gateway program run as a child process: the host starts the
// gateway with one user (TLS and plain HTTP on one port, the host's own
// RSA-1024 gateway key), gives the module that key's modulus through the
// environment and the test CA as the trusted CA file, loads and initialises
// the module, points the host table at the gateway, switches the gateway
// encryption on, logs in with the user's identifier and password, sends a
// message through the command service, waits until the message comes back
// through polling, logs out, finalises and unloads the module, stops the
// gateway and reads the gateway's journal of calls to show which went
// encrypted. One line per step ("session: ... ok" or "session: ...: FAILED:
// why"); every wait is bounded.
//
// The gateway program stops when the round ends, whether it succeeded or
// not (its standard input is closed, then SIGTERM, then SIGKILL, each after
// a bounded wait), and is reaped: no process and no listening port is left.
// Should the host die first, the program sees its standard input close and
// ends too.
//
// The module reads the gateway modulus once per process; the round makes
// one gateway key pair per process, so that rounds run in one process agree.
//
// Threading: call from the thread that runs `core`'s main loop.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "HostCore.h"

struct SessionDemoSetup {
  std::string quorvanePath;    // the module to load
  std::string gatewayProgram;  // the test_gateway program
  // The user the gateway knows, and the password the host logs in with
  // (empty: the user's own).
  std::string identifier = "host.user@example.test";
  std::string password = "host-password";
  std::string token = "host-access-token";
  std::string loginPassword;
  std::chrono::milliseconds stepTimeout{20000};  // the longest wait of one step
};

// What the round saw, for a caller that checks it.
struct SessionDemoReport {
  pid_t gatewayPid = -1;            // reaped when the round returns
  unsigned short gatewayPort = 0;   // 0 when the gateway never served
  int gatewayExitStatus = -1;       // its exit status; -1 when killed or never started
  std::string mid;                  // of the session made
  std::vector<int> statuses;        // the session statuses seen, from before the login on
  std::vector<int> closeReasons;    // every OnSessionClosed, in order
  std::string sentMessageId;        // the gateway's id of the message sent
  std::string receivedMessageId;    // the message that came back through polling
  std::vector<std::string> gatewayCalls;  // the gateway's journal, one line per call
  std::string failure;              // the first failure; empty when the round succeeded
};

// Returns 0 on success, 1 on any failure (printed and in report->failure).
int RunSessionDemo(host::CHostCore& core, const SessionDemoSetup& setup, SessionDemoReport* report = nullptr);
