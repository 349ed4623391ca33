// SendWithLateEvent of both communicators: a buffer written on the owner's
// thread while the connection is at rest, its OnSent coming with the
// connection's next event, and the send time-out counted from that write.

#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>

#include <gtest/gtest.h>

#include <thread>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "TestCertificates.h"
#include "communicator_test_support.h"

using namespace std::chrono_literals;
using communicator_testing::Bytes;
using communicator_testing::Clock;
using communicator_testing::EventRecorder;
using communicator_testing::SecondsBetween;
using testing_peers::PeerOptions;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
using testing_peers::TestCertificates;

namespace {

struct Kind {
  const char* name;
  bool tls;
};
const Kind kKinds[] = {{"TCP", false}, {"TLS", true}};

class LateSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  static PeerOptions Options(const Kind& kind) {
    PeerOptions options;
    if (kind.tls) {
      options.certificate_file = certs_->leaf().certificate;
      options.private_key_file = certs_->leaf().private_key;
    }
    return options;
  }
  static std::unique_ptr<Brantel::ICommunicator> Make(const Kind& kind) {
    if (!kind.tls) return std::make_unique<Brantel::CAsioCommunicator>();
    auto comm = std::make_unique<Brantel::CSSLCommunicator>();
    comm->SetCAFile(certs_->ca_file().c_str());
    return comm;
  }
  static bool SendLate(const Kind& kind, Brantel::ICommunicator* comm, Brantel::CStreamBuffer& buffer) {
    return kind.tls ? static_cast<Brantel::CSSLCommunicator*>(comm)->SendWithLateEvent(buffer)
                    : static_cast<Brantel::CAsioCommunicator*>(comm)->SendWithLateEvent(buffer);
  }
  // Connects and finishes one exchange (`message` answered by `reply`), so
  // that the connection is at rest when the test's own send comes.
  static void ConnectAndExchange(Brantel::ICommunicator* comm, EventRecorder& events, unsigned short port,
                                 const std::string& message, const std::string& reply) {
    ASSERT_TRUE(comm->Connect("localhost", port));
    ASSERT_TRUE(events.WaitFor("connected", 1, 10s));
    Brantel::CStreamBuffer first = Bytes(message);
    ASSERT_TRUE(comm->Send(first));
    ASSERT_TRUE(events.WaitForReceived(reply.size(), 10s));
    ASSERT_TRUE(events.WaitFor("sent", 1, 10s));
  }

  static TestCertificates* certs_;
};

TestCertificates* LateSendTest::certs_ = nullptr;

// The buffer reaches the peer, and its OnSent, with the buffer's size, comes
// before the reply's OnReceived. Over many rounds, written on this thread or
// (every other time) on the connection's, each send and reply keep their
// order and their bytes.
TEST_F(LateSendTest, SendEventComesBeforeTheReply) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ScriptedPeer peer(Script().ReadBytes(7).Write("answer!").Loop(), Options(kind));
    EventRecorder events;
    std::unique_ptr<Brantel::ICommunicator> comm = Make(kind);
    events.Attach(comm.get());
    ConnectAndExchange(comm.get(), events, peer.port(), "quest-?", "answer!");
    std::string expected = "answer!", asked = "quest-?";
    for (int round = 0; round < 60; ++round) {
      const std::string question = "quest" + std::to_string(round % 10) + "?";
      Brantel::CStreamBuffer buffer = Bytes(question);
      ASSERT_TRUE(round % 2 == 0 ? SendLate(kind, comm.get(), buffer) : comm->Send(buffer)) << round;
      asked += question;
      expected += "answer!";
      ASSERT_TRUE(events.WaitForReceived(expected.size(), 10s)) << round;
    }
    EXPECT_EQ(events.Received(), expected);
    // Every send is reported once, with its size, before its reply.
    int sent = 0;
    std::size_t received = 0;
    for (const EventRecorder::Event& e : events.Events()) {
      if (e.kind == "sent") {
        EXPECT_EQ(e.size, 7);
        EXPECT_EQ(received, static_cast<std::size_t>(sent) * 7) << "send " << sent;
        ++sent;
      }
      if (e.kind == "received") received += static_cast<std::size_t>(e.size);
    }
    EXPECT_EQ(sent, 61);
    EXPECT_EQ(events.Count("close"), 0u);
    EXPECT_EQ(peer.Received(0), asked);
    comm.reset();  // before the recorder
  }
}

// A peer that reads the buffer and answers nothing: the send time-out, counted
// from the write made on the owner's thread, ends the connection, after the
// buffer's OnSent.
TEST_F(LateSendTest, SilentPeerEndsWithASendTimeoutFromTheWrite) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ScriptedPeer peer(Script().ReadBytes(4).Write("pong").Silent(), Options(kind));
    EventRecorder events;
    std::unique_ptr<Brantel::ICommunicator> comm = Make(kind);
    events.Attach(comm.get());
    comm->SetTimeout(2);
    ConnectAndExchange(comm.get(), events, peer.port(), "ping", "pong");
    // The receive time-out started with the reply is half over by the write.
    std::this_thread::sleep_for(1s);
    Brantel::CStreamBuffer question = Bytes("quest1?");
    const Clock::time_point written = Clock::now();
    ASSERT_TRUE(SendLate(kind, comm.get(), question));
    ASSERT_TRUE(peer.WaitForReceived(0, "quest1?", 10s));
    ASSERT_TRUE(events.WaitFor("close", 1, 15s));
    const EventRecorder::Event close = events.FirstClose();
    EXPECT_EQ(close.info.nErrorCode, Brantel::E_SND_TIMEOUT);
    const double waited = SecondsBetween(written, close.at);
    EXPECT_GT(waited, 1.8);
    EXPECT_LT(waited, 6.0);
    // The first exchange's plain write and its reply's read complete on
    // their own, so their events may come in either order; the late send's
    // event comes before the close it leads to.
    const std::vector<std::string> kinds = events.Kinds();
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_EQ(kinds[0], "connected");
    EXPECT_EQ(std::multiset<std::string>(kinds.begin() + 1, kinds.begin() + 3),
              (std::multiset<std::string>{"received", "sent"}));
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + 3, kinds.end()), (std::vector<std::string>{"sent", "close"}));
    comm.reset();
  }
}

}  // namespace
