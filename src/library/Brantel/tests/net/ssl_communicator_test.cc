// The TLS communicator against the scripted peer with test-time certificates.

#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "ScriptedPeer.h"
#include "TestCertificates.h"
#include "communicator_test_support.h"

using namespace std::chrono_literals;
using Brantel::CSSLCommunicator;
using communicator_testing::Bytes;
using communicator_testing::Clock;
using communicator_testing::EventRecorder;
using communicator_testing::SecondsBetween;
using testing_peers::CertificateFiles;
using testing_peers::PeerOptions;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
using testing_peers::TestCertificates;

namespace {

// Certificates are built once for the whole suite. Each test gets a fresh communicator that trusts
// the test CA and already has the fixture's recorder attached.
class SSLCommunicatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // The scripted peer presents these certificate and key files in its TLS handshake.
  static PeerOptions Serving(const CertificateFiles& files) {
    PeerOptions options;
    options.certificate_file = files.certificate;
    options.private_key_file = files.private_key;
    return options;
  }

  void SetUp() override {
    comm_ = std::make_unique<CSSLCommunicator>();
    comm_->SetCAFile(certs_->ca_file().c_str());
    events_.Attach(comm_.get());
  }

  static TestCertificates* certs_;
  EventRecorder events_;  // outlives the communicator
  // Declared after events_, so it is destroyed first and the recorder still exists while the
  // communicator shuts down.
  std::unique_ptr<CSSLCommunicator> comm_;
};

TestCertificates* SSLCommunicatorTest::certs_ = nullptr;

// Each row uses its own peer, recorder and communicator rather than the fixture's, so no state
// carries over between rows. The -1 row accepts any non-zero certificate error. The wrong_host
// certificate gives a host-name mismatch when reached by name but an IP-address mismatch when
// reached by 127.0.0.1.
TEST_F(SSLCommunicatorTest, CertificateCheckTable) {
  enum Outcome { kAccepted, kRefused };
  struct Case {
    const char* name;
    const CertificateFiles& served;
    const char* host;
    bool verify;
    Outcome outcome;
    int certificate_error;  // -1: any non-zero value
  } cases[] = {
      {"leaf of the test CA by name", certs_->leaf(), "localhost", true, kAccepted, 0},
      {"leaf of the test CA by address", certs_->leaf(), "127.0.0.1", true, kAccepted, 0},
      {"expired", certs_->expired(), "localhost", true, kRefused, X509_V_ERR_CERT_HAS_EXPIRED},
      {"self-signed", certs_->self_signed(), "localhost", true, kRefused, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"unknown issuer", certs_->unknown_issuer(), "localhost", true, kRefused, -1},
      {"wrong host name", certs_->wrong_host(), "localhost", true, kRefused, X509_V_ERR_HOSTNAME_MISMATCH},
      {"wrong address", certs_->wrong_host(), "127.0.0.1", true, kRefused, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired, check off", certs_->expired(), "localhost", false, kAccepted, 0},
      {"self-signed, check off", certs_->self_signed(), "localhost", false, kAccepted, 0},
      {"wrong host name, check off", certs_->wrong_host(), "localhost", false, kAccepted, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The four bytes the peer reads are the "ping" sent below, and only after reading them does it
    // reply "pong".
    ScriptedPeer peer(Script().ReadBytes(4).Write("pong"), Serving(tc.served));
    EventRecorder events;
    CSSLCommunicator comm;
    events.Attach(&comm);
    comm.SetCAFile(certs_->ca_file().c_str());
    comm.SetVerifyPeer(tc.verify);
    ASSERT_TRUE(comm.Connect(tc.host, peer.port()));
    if (tc.outcome == kAccepted) {
      // If the connection closes instead, the certificate error in the failure message shows why
      // it was refused.
      ASSERT_TRUE(events.WaitFor("connected", 1, 10s)) << events.FirstClose().info.nCertificateError;
      Brantel::CStreamBuffer ping = Bytes("ping");
      ASSERT_TRUE(comm.Send(ping));
      ASSERT_TRUE(events.WaitForReceived(4, 10s));
      EXPECT_EQ(events.Received(), "pong");
      EXPECT_TRUE(peer.HandshakeDone(0));
    } else {
      // A refused certificate must produce a close and no connected event. The close must carry
      // E_CONN_FAIL, the expected certificate error and a non-zero system code.
      ASSERT_TRUE(events.WaitFor("close", 1, 10s));
      EXPECT_EQ(events.Kinds(), std::vector<std::string>{"close"});
      auto close = events.FirstClose();
      EXPECT_EQ(close.info.nErrorCode, Brantel::E_CONN_FAIL);
      if (tc.certificate_error < 0)
        EXPECT_NE(close.info.nCertificateError, 0);
      else
        EXPECT_EQ(close.info.nCertificateError, tc.certificate_error);
      EXPECT_NE(close.info.nSystemErrorCode, 0);
    }
  }
}

// A host name is sent to the server as the TLS server name. An address literal sends no server
// name, so the peer records empty text.
TEST_F(SSLCommunicatorTest, ServerSeesTheServerNameOnlyForNames) {
  struct Case {
    const char* host;
    const char* sni;
  } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.host);
    ScriptedPeer peer(Script().Silent(), Serving(certs_->leaf()));
    EventRecorder events;
    CSSLCommunicator comm;
    events.Attach(&comm);
    comm.SetCAFile(certs_->ca_file().c_str());
    ASSERT_TRUE(comm.Connect(tc.host, peer.port()));
    ASSERT_TRUE(events.WaitFor("connected", 1, 10s));
    EXPECT_EQ(peer.Sni(0), tc.sni);
  }
}

// The default CA file is a static setting that applies to communicators made by the factory, which
// set no CA file of their own. With an empty default the leaf cannot be verified, so the
// connection closes.
TEST_F(SSLCommunicatorTest, DefaultCAFileServesCommunicatorsWithoutTheirOwn) {
  ScriptedPeer peer(Script().Silent(), Serving(certs_->leaf()));
  struct Case {
    const char* default_file;
    bool connects;
  } cases[] = {{"", false}, {certs_->ca_file().c_str(), true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.default_file);
    CSSLCommunicator::SetDefaultCAFile(tc.default_file);
    EventRecorder events;
    std::unique_ptr<Brantel::ICommunicator> comm(
        Brantel::CCommunicatorFactory::CreateCommunicator(Brantel::COMMUNICATOR_TYPE_SSL));
    events.Attach(comm.get());
    ASSERT_TRUE(comm->Connect("localhost", peer.port()));
    ASSERT_TRUE(events.WaitFor(tc.connects ? "connected" : "close", 1, 10s));
  }
  // The default is reset so that later tests do not inherit the test CA.
  CSSLCommunicator::SetDefaultCAFile(nullptr);
}

// A CA file that cannot be read makes Connect fail at once, instead of reporting the failure later
// through an event.
TEST_F(SSLCommunicatorTest, UnreadableCAFileFailsConnectWithoutEvent) {
  comm_->SetCAFile("/nonexistent/brantel-ca.pem");
  EXPECT_FALSE(comm_->Connect("localhost", testing_peers::UnusedPort()));
  // The reason is recorded: a connection failure without a certificate error.
  EXPECT_EQ(comm_->GetErrorInfo().nErrorCode, Brantel::E_CONN_FAIL);
  EXPECT_EQ(comm_->GetErrorInfo().nSystemErrorCode, ENOENT);
  EXPECT_EQ(comm_->GetErrorInfo().nCertificateError, 0);
  EXPECT_NE(comm_->GetErrorInfo().strSystemErrorMessage.find("/nonexistent/brantel-ca.pem"), std::string::npos);
  // The pause gives any stray asynchronous event time to arrive before the check that none did.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(events_.Events().empty());
}

// A refused connect is reported once: the connect timer ends with the
// connect, so it never adds a time-out after the failure, for either kind.
TEST_F(SSLCommunicatorTest, RefusedConnectIsReportedOnce) {
  struct Case {
    const char* name;
    std::unique_ptr<Brantel::ICommunicator> comm;
  } cases[] = {{"TLS", std::make_unique<CSSLCommunicator>()}, {"TCP", std::make_unique<Brantel::CAsioCommunicator>()}};
  // The casts are needed because _SetConnectTimeout is reached through the concrete types, while
  // the cases hold ICommunicator pointers.
  static_cast<CSSLCommunicator*>(cases[0].comm.get())->_SetConnectTimeout(1);
  static_cast<Brantel::CAsioCommunicator*>(cases[1].comm.get())->_SetConnectTimeout(1);
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EventRecorder events;
    events.Attach(tc.comm.get());
    const testing_peers::RefusingPort refusing;
    ASSERT_TRUE(tc.comm->Connect("127.0.0.1", refusing.port()));
    ASSERT_TRUE(events.WaitFor("close", 1, 10s));
    EXPECT_EQ(events.FirstClose().info.nErrorCode, Brantel::E_CONN_FAIL);
    // Three times the connect time-out: a time-out would have come by now.
    EXPECT_FALSE(events.WaitFor("close", 2, 3s));
    EXPECT_EQ(events.Kinds(), std::vector<std::string>{"close"});
    // The communicator lives in cases and would outlast this iteration's recorder, so it is
    // destroyed here while the recorder still exists.
    tc.comm.reset();  // before the recorder
  }
}

// The peer accepts TCP but never completes the handshake. The two-second connect time-out must
// then end the connection with E_CONN_TIMEOUT and no connected event.
TEST_F(SSLCommunicatorTest, StalledHandshakeEndsWithConnectTimeout) {
  ScriptedPeer peer(Script().SkipHandshake().Stall(), Serving(certs_->leaf()));
  comm_->_SetConnectTimeout(2);
  auto start = Clock::now();
  ASSERT_TRUE(comm_->Connect("localhost", peer.port()));
  ASSERT_TRUE(peer.WaitForConnections(1, 5s));
  // The pause lets the TCP connect finish before the check that IsConnected already holds during
  // the handshake.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(comm_->IsConnected());  // connected already while handshaking
  ASSERT_TRUE(events_.WaitFor("close", 1, 10s));
  EXPECT_EQ(events_.Kinds(), std::vector<std::string>{"close"});
  auto close = events_.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_CONN_TIMEOUT);
  double waited = SecondsBetween(start, close.at);
  EXPECT_GT(waited, 1.5);
  // Well under the default time-out of 25 s, with room for a busy machine.
  EXPECT_LT(waited, 12.0);
}

// However the server ends the stream after its reply, the end is E_KICKOUT;
// a reset is a receive failure.
TEST_F(SSLCommunicatorTest, EndOfStream) {
  // The delay before the reset lets "bye" reach the client first, so all three rows see the same
  // received data and differ only in how the stream ends.
  struct Case {
    const char* name;
    Script script;
    int code;
  } cases[] = {
      {"close without close_notify", Script().ReadBytes(4).Write("bye").Close(), Brantel::E_KICKOUT},
      {"close_notify", Script().ReadBytes(4).Write("bye").TlsCloseNotify(), Brantel::E_KICKOUT},
      {"reset", Script().ReadBytes(4).Write("bye").Delay(100ms).Reset(), Brantel::E_RCV_FAIL},
  };
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScriptedPeer peer(tc.script, Serving(certs_->leaf()));
    EventRecorder events;
    CSSLCommunicator comm;
    events.Attach(&comm);
    comm.SetCAFile(certs_->ca_file().c_str());
    ASSERT_TRUE(comm.Connect("localhost", peer.port()));
    ASSERT_TRUE(events.WaitFor("connected", 1, 10s));
    Brantel::CStreamBuffer data = Bytes("ping");
    ASSERT_TRUE(comm.Send(data));
    ASSERT_TRUE(events.WaitFor("close", 1, 10s));
    EXPECT_EQ(events.KindsSortedInside(), (std::vector<std::string>{"connected", "received", "sent", "close"}));
    EXPECT_EQ(events.Received(), "bye");
    EXPECT_EQ(events.FirstClose().info.nErrorCode, tc.code);
    EXPECT_EQ(peer.Received(0), "ping");
  }
}

// The peer replies "HT" and then stays silent. The three-second receive time-out is timed from the
// event just before the close, within a window of 2.5 to 4.5 s.
TEST_F(SSLCommunicatorTest, SilentServerTimesOut) {
  ScriptedPeer peer(Script().ReadBytes(4).Write("HT").Silent(), Serving(certs_->leaf()));
  comm_->SetTimeout(3);
  ASSERT_TRUE(comm_->Connect("localhost", peer.port()));
  ASSERT_TRUE(events_.WaitFor("connected", 1, 10s));
  Brantel::CStreamBuffer data = Bytes("ping");
  ASSERT_TRUE(comm_->Send(data));
  ASSERT_TRUE(events_.WaitFor("close", 1, 10s));
  auto events = events_.Events();
  auto close = events_.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_RCV_TIMEOUT);
  EXPECT_EQ(close.info.nSystemErrorCode, 0);
  double waited = SecondsBetween(events[events.size() - 2].at, close.at);
  EXPECT_GT(waited, 2.5);
  EXPECT_LT(waited, 4.5);
}

// The receive time-out counts from the last bytes that arrived: a reply that
// trickles in for longer than the time-out, a piece at a time, keeps the
// connection; the silence after its last piece ends it.
TEST_F(SSLCommunicatorTest, ReceiveTimeoutCountsFromTheLastData) {
  Script script;
  script.ReadBytes(4);
  // Four pieces 900 ms apart take 3.6 s in all, longer than the two-second time-out, but each gap
  // is shorter than it.
  for (int i = 0; i < 4; ++i) script.Delay(900ms).Write("x");
  script.Silent();
  ScriptedPeer peer(script, Serving(certs_->leaf()));
  comm_->SetTimeout(2);
  ASSERT_TRUE(comm_->Connect("localhost", peer.port()));
  ASSERT_TRUE(events_.WaitFor("connected", 1, 10s));
  Brantel::CStreamBuffer data = Bytes("ping");
  ASSERT_TRUE(comm_->Send(data));
  ASSERT_TRUE(events_.WaitFor("close", 1, 15s));
  EXPECT_EQ(events_.Received(), "xxxx");  // the 3.6 s trickle was not cut short
  auto events = events_.Events();
  auto close = events_.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_RCV_TIMEOUT);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, "received");
  // The time-out is measured from the last received piece, within a window of 1.5 to 3.5 s around
  // the two-second setting.
  double waited = SecondsBetween(events[events.size() - 2].at, close.at);
  EXPECT_GT(waited, 1.5);
  EXPECT_LT(waited, 3.5);
}

// Over ten rounds, the communicator is destroyed 0 to 9 ms into a 100000-byte echo, so destruction
// lands at different points of the traffic. No round may report a close.
TEST_F(SSLCommunicatorTest, DestructionDuringTrafficReportsNothing) {
  ScriptedPeer peer(Script().Echo(), Serving(certs_->leaf()));
  for (int round = 0; round < 10; ++round) {
    EventRecorder events;
    auto comm = std::make_unique<CSSLCommunicator>();
    events.Attach(comm.get());
    comm->SetCAFile(certs_->ca_file().c_str());
    ASSERT_TRUE(comm->Connect("localhost", peer.port()));
    ASSERT_TRUE(events.WaitFor("connected", 1, 10s));
    Brantel::CStreamBuffer data = Bytes(std::string(100000, 'z'));
    ASSERT_TRUE(comm->Send(data));
    std::this_thread::sleep_for(std::chrono::milliseconds(round));
    comm.reset();
    EXPECT_EQ(events.Count("close"), 0u);
  }
}

// The sample is read 1.5 s after the send, past the first second, while the silent peer sends
// nothing back. The expected 80 is 10240 × 8 / 1024.
TEST_F(SSLCommunicatorTest, BandwidthIsSampledAfterTheFirstSecond) {
  ScriptedPeer peer(Script().Silent(), Serving(certs_->leaf()));
  comm_->EnableBandwidthCheck(true);
  ASSERT_TRUE(comm_->Connect("localhost", peer.port()));
  ASSERT_TRUE(events_.WaitFor("connected", 1, 10s));
  Brantel::CStreamBuffer data = Bytes(std::string(10240, 'b'));
  ASSERT_TRUE(comm_->Send(data));
  std::this_thread::sleep_for(1500ms);
  int up = 0, down = 0;
  EXPECT_TRUE(comm_->GetBandwidthInfo(up, down));
  EXPECT_EQ(up, 80);
}

}  // namespace
