// The trusted certificates of TLS connections: loaded once per configuration
// and shared, a changed configuration (another CA file, or the CA file's
// content) takes effect for the next connection while open ones keep theirs,
// and connections made on many threads at once.

#include <Brantel/SSLCommunicator.h>

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedPeer.h"
#include "TestCertificates.h"
#include "communicator_test_support.h"

using namespace std::chrono_literals;
using Brantel::CSSLCommunicator;
using communicator_testing::Bytes;
using communicator_testing::EventRecorder;
using testing_peers::PeerOptions;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
using testing_peers::TestCertificates;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class TrustConfigurationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void TearDown() override { CSSLCommunicator::SetDefaultCAFile(nullptr); }

  static PeerOptions Serving() {
    PeerOptions options;
    options.certificate_file = certs_->leaf().certificate;
    options.private_key_file = certs_->leaf().private_key;
    return options;
  }
  // The test CA's file, and one of the same size holding an unrelated
  // certificate instead (PEM text around the certificate is ignored).
  static void SameSizeContents(std::string& withCa, std::string& withoutCa) {
    withCa = ReadFile(certs_->ca_file());
    withoutCa = ReadFile(certs_->self_signed().certificate);
    std::string& shorter = withCa.size() < withoutCa.size() ? withCa : withoutCa;
    shorter.append(std::max(withCa.size(), withoutCa.size()) - shorter.size(), '\n');
  }

  // Connects a new communicator that uses the default CA file; true when the
  // server was accepted, else the certificate error of the refusal.
  static bool Accepted(unsigned short port, int* certificateError) {
    EventRecorder events;
    CSSLCommunicator comm;
    events.Attach(&comm);
    EXPECT_TRUE(comm.Connect("localhost", port));
    EXPECT_TRUE(events.WaitForEvents(1, 10s));
    if (events.Count("connected") == 1) return true;
    *certificateError = events.FirstClose().info.nCertificateError;
    return false;
  }

  static TestCertificates* certs_;
};

TestCertificates* TrustConfigurationTest::certs_ = nullptr;

// Each way of changing the CA configuration, from trusting the test CA to
// not trusting it and back: every new connection follows the change at once.
TEST_F(TrustConfigurationTest, NextConnectionFollowsAChangedConfiguration) {
  ScriptedPeer peer(Script().Silent(), Serving());
  const std::string folder = certs_->folder();
  std::string withCa, withoutCa;
  SameSizeContents(withCa, withoutCa);
  const std::string caOnly = ReadFile(certs_->ca_file());
  const std::string other = ReadFile(certs_->self_signed().certificate);
  WriteFile(folder + "/trust-with.pem", caOnly);
  WriteFile(folder + "/trust-without.pem", other);

  struct Case {
    const char* name;
    // Makes the configuration trust the test CA or not.
    std::function<void(bool trust)> apply;
  } cases[] = {
      {"the setting names another file",
       [&](bool trust) {
         CSSLCommunicator::SetDefaultCAFile((folder + (trust ? "/trust-with.pem" : "/trust-without.pem")).c_str());
       }},
      {"the file is rewritten",
       [&](bool trust) {
         WriteFile(folder + "/rewritten.pem", trust ? caOnly : other);
         CSSLCommunicator::SetDefaultCAFile((folder + "/rewritten.pem").c_str());
       }},
      {"the file is rewritten at the same size",
       [&](bool trust) {
         WriteFile(folder + "/same-size.pem", trust ? withCa : withoutCa);
         CSSLCommunicator::SetDefaultCAFile((folder + "/same-size.pem").c_str());
       }},
      {"the file is replaced through a rename",
       [&](bool trust) {
         WriteFile(folder + "/renamed.tmp", trust ? caOnly : other);
         ASSERT_EQ(std::rename((folder + "/renamed.tmp").c_str(), (folder + "/renamed.pem").c_str()), 0);
         CSSLCommunicator::SetDefaultCAFile((folder + "/renamed.pem").c_str());
       }},
  };
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (bool trust : {true, false, true, false, true}) {
      SCOPED_TRACE(trust ? "trusted" : "not trusted");
      tc.apply(trust);
      int certificateError = 0;
      const bool accepted = Accepted(peer.port(), &certificateError);
      EXPECT_EQ(accepted, trust);
      if (!trust) EXPECT_EQ(certificateError, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    }
  }
}

// A connection made while the CA was trusted keeps working after the CA file
// lost it; the next connection is refused.
TEST_F(TrustConfigurationTest, OpenConnectionKeepsItsTrust) {
  ScriptedPeer peer(Script().ReadBytes(4).Write("pong").Loop(), Serving());
  const std::string file = certs_->folder() + "/open.pem";
  WriteFile(file, ReadFile(certs_->ca_file()));
  CSSLCommunicator::SetDefaultCAFile(file.c_str());
  EventRecorder events;
  CSSLCommunicator open;
  events.Attach(&open);
  ASSERT_TRUE(open.Connect("localhost", peer.port()));
  ASSERT_TRUE(events.WaitFor("connected", 1, 10s));
  Brantel::CStreamBuffer ping = Bytes("ping");
  ASSERT_TRUE(open.Send(ping));
  ASSERT_TRUE(events.WaitForReceived(4, 10s));

  WriteFile(file, ReadFile(certs_->self_signed().certificate));
  int certificateError = 0;
  EXPECT_FALSE(Accepted(peer.port(), &certificateError));
  EXPECT_EQ(certificateError, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  Brantel::CStreamBuffer again = Bytes("ping");
  ASSERT_TRUE(open.Send(again));
  ASSERT_TRUE(events.WaitForReceived(8, 10s));
  EXPECT_EQ(events.Received(), "pongpong");
  EXPECT_EQ(events.Count("close"), 0u);
}

// Connections made on many threads at once, with and without the
// certificate check, while the setting switches between two files that both
// hold the test CA: every one is accepted and carries its exchange.
TEST_F(TrustConfigurationTest, ManyThreadsConnectAtOnce) {
  ScriptedPeer peer(Script().ReadBytes(4).Write("pong"), Serving());
  const std::string first = certs_->folder() + "/many-1.pem";
  const std::string second = certs_->folder() + "/many-2.pem";
  WriteFile(first, ReadFile(certs_->ca_file()));
  WriteFile(second, ReadFile(certs_->ca_file()));
  CSSLCommunicator::SetDefaultCAFile(first.c_str());

  constexpr int kThreads = 12;
  constexpr int kConnectionsEach = 4;
  std::atomic<bool> go{false};
  std::atomic<int> exchanged{0};
  std::atomic<bool> switching{true};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kConnectionsEach; ++i) {
        EventRecorder events;
        CSSLCommunicator comm;
        events.Attach(&comm);
        comm.SetVerifyPeer(t % 3 != 0);
        Brantel::CStreamBuffer ping = Bytes("ping");
        if (!comm.Connect("localhost", peer.port()) || !events.WaitFor("connected", 1, 20s) || !comm.Send(ping) ||
            !events.WaitForReceived(4, 20s) || events.Received() != "pong") {
          failures[t] += "connection " + std::to_string(i) + " failed, certificate error " +
                         std::to_string(events.FirstClose().info.nCertificateError) + "; ";
          continue;
        }
        ++exchanged;
      }
    });
  }
  std::thread switcher([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; switching.load(); ++i) {
      CSSLCommunicator::SetDefaultCAFile((i % 2 == 0 ? second : first).c_str());
      std::this_thread::sleep_for(2ms);
    }
  });
  go = true;
  for (std::thread& thread : threads) thread.join();
  switching = false;
  switcher.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(exchanged.load(), kThreads * kConnectionsEach);
}

}  // namespace
