// The error record of a connection, as the HTTP client and the communicators
// hand it out, read on the owner's thread while the connection's own thread
// records a failure: the peer ending a kept-alive connection after the
// reply, or the client writing a code of its own into the connection's
// record. Each read copies the whole record, message included, as the
// client's users do right after an exchange. Under ThreadSanitizer these
// show any read or write of the record that is not ordered with the others.
#include <Brantel/AsioCommunicator.h>
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <HttpPeer.h>
#include <ScriptedPeer.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "communicator_test_support.h"
#include "http_client_test_support.h"

namespace {

using namespace std::chrono_literals;
using Brantel::CHttpClient;
using Brantel::ERROR_INFO;
using http_testing::Clock;
using http_testing::RecordingListener;
using http_testing::SafeOutput;
using testing_peers::HttpPeer;
using testing_peers::HttpReply;

constexpr auto kDeadline = 10s;

// Copies `read()` until its error code is no longer E_SUCCESS, or the
// deadline passes; returns the last copy.
template <class Read>
ERROR_INFO CopyUntilFailureRecorded(Read read) {
  ERROR_INFO seen = read();
  const auto deadline = Clock::now() + kDeadline;
  while (seen.nErrorCode == Brantel::E_SUCCESS && Clock::now() < deadline) {
    std::this_thread::yield();
    seen = read();
  }
  return seen;
}

struct ConnectionCase {
  const char* name;
  bool tls;
};

const ConnectionCase kConnections[] = {{"plain TCP", false}, {"TLS", true}};

class HttpClientErrorRecordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new testing_peers::TestCertificates();
    Brantel::CSSLCommunicator::SetDefaultCAFile(certificates_->ca_file().c_str());
  }
  static void TearDownTestSuite() {
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
    delete certificates_;
    certificates_ = nullptr;
  }

  static std::unique_ptr<HttpPeer> MakeHttpPeer(bool tls) {
    if (!tls) return std::make_unique<HttpPeer>();
    return std::make_unique<HttpPeer>(testing_peers::TlsPeerOptions(certificates_->leaf()));
  }

  static testing_peers::TestCertificates* certificates_;
};

testing_peers::TestCertificates* HttpClientErrorRecordTest::certificates_ = nullptr;

// The command worker's pattern: a synchronous exchange on a kept-alive
// connection, then the record copied on the client's thread while the peer
// goes away and the connection's thread records the end (E_KICKOUT with the
// system's message).
TEST_F(HttpClientErrorRecordTest, PeerEndingAKeptAliveConnectionWhileTheClientCopiesTheRecord) {
  for (const ConnectionCase& c : kConnections) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HttpPeer> peer = MakeHttpPeer(c.tls);
    peer->Route("GET", "/kept", HttpReply::Ok("kept"));
    SafeOutput output;
    CHttpClient client;
    client.SetTimeout(10);
    client.SetOutputStream(&output);
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    ASSERT_TRUE(client.Request(peer->Url("/kept").c_str(), Brantel::HTTP_METHOD_GET));
    ASSERT_EQ(output.str(), "kept");
    ASSERT_TRUE(client.IsConnected()) << "the connection is kept alive";
    // Copied once while the connection is idle, before the peer goes.
    const ERROR_INFO before = client.GetErrorInfo();
    EXPECT_EQ(before.nErrorCode, Brantel::E_SUCCESS);

    std::thread stopper([&peer] { peer->Stop(); });
    const ERROR_INFO seen = CopyUntilFailureRecorded([&client] { return client.GetErrorInfo(); });
    stopper.join();
    EXPECT_EQ(seen.nErrorCode, Brantel::E_KICKOUT);
    EXPECT_FALSE(seen.strSystemErrorMessage.empty());
    // The peer's end after a complete reply leaves the exchange's verdict.
    EXPECT_EQ(client.GetResponseCode(), 200);
  }
}

// A code the client records itself goes into the connection's record while
// its own code is clear: here the second Content-Length, recorded on the
// connection's thread while the caller of an asynchronous request polls the
// record on its own.
TEST_F(HttpClientErrorRecordTest, CodeRecordedOnTheConnectionThreadWhileTheCallerPolls) {
  HttpPeer peer;
  peer.Route("GET", "/twice",
             HttpReply::Ok("hello").Header("Content-Length", "5").Header("Content-Length", "5").Held());
  RecordingListener listener;
  CHttpClient client;
  client.SetTimeout(10);
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client.SetEventHandler(&listener);
  ASSERT_TRUE(client.Request(peer.Url("/twice").c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForHeld(1, kDeadline));
  // Copied before the reply leaves the peer.
  EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_SUCCESS);
  ASSERT_TRUE(peer.ReleaseOne());

  const ERROR_INFO seen = CopyUntilFailureRecorded([&client] { return client.GetErrorInfo(); });
  EXPECT_EQ(seen.nErrorCode, Brantel::E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH);
  ASSERT_TRUE(listener.WaitForCompletion(kDeadline));
  EXPECT_FALSE(listener.success());
  EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH);
  EXPECT_EQ(client.GetResponseCode(), 502);
}

// The communicators themselves: their record copied on the owner's thread
// while the I/O thread records the peer's end.
TEST_F(HttpClientErrorRecordTest, CommunicatorRecordCopiedWhileThePeerEndsTheConnection) {
  for (const ConnectionCase& c : kConnections) {
    SCOPED_TRACE(c.name);
    testing_peers::PeerOptions options;
    if (c.tls) {
      options.certificate_file = certificates_->leaf().certificate;
      options.private_key_file = certificates_->leaf().private_key;
    }
    testing_peers::ScriptedPeer peer(testing_peers::Script().Silent(), options);
    communicator_testing::EventRecorder events;
    std::unique_ptr<Brantel::ICommunicator> comm(Brantel::CCommunicatorFactory::CreateCommunicator(
        c.tls ? Brantel::COMMUNICATOR_TYPE_SSL : Brantel::COMMUNICATOR_TYPE_TCP));
    ASSERT_TRUE(comm);
    events.Attach(comm.get());
    ASSERT_TRUE(comm->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(events.WaitFor("connected", 1, kDeadline));
    EXPECT_EQ(comm->GetErrorInfo().nErrorCode, Brantel::E_SUCCESS);
    // The connection is complete on the client's side before the peer has
    // accepted it: a peer that stops before its accept resets the connection
    // (a receive failure), where an accepted one is ended (the peer's end).
    ASSERT_TRUE(peer.WaitForConnections(1, kDeadline));

    std::thread stopper([&peer] { peer.Stop(); });
    const ERROR_INFO seen = CopyUntilFailureRecorded([&comm] { return comm->GetErrorInfo(); });
    stopper.join();
    EXPECT_EQ(seen.nErrorCode, Brantel::E_KICKOUT);
    EXPECT_FALSE(seen.strSystemErrorMessage.empty());
    ASSERT_TRUE(events.WaitFor("close", 1, kDeadline));
    const ERROR_INFO atClose = events.FirstClose().info;
    EXPECT_EQ(atClose.nErrorCode, seen.nErrorCode);
    EXPECT_EQ(atClose.nSystemErrorCode, seen.nSystemErrorCode);
    EXPECT_EQ(atClose.strSystemErrorMessage, seen.strSystemErrorMessage);
    comm->Close();
  }
}

}  // namespace
