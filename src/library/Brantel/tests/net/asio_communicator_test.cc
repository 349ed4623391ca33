// The plain-TCP communicator against the scripted peer on 127.0.0.1.

#include <Brantel/AsioCommunicator.h>
#include <Brantel/SSLCommunicator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "NamespaceRunner.h"
#include "ScriptedPeer.h"
#include "communicator_test_support.h"

using namespace std::chrono_literals;
using Brantel::CAsioCommunicator;
using Brantel::CCommunicatorFactory;
using Brantel::ICommunicator;
using communicator_testing::Bytes;
using communicator_testing::Clock;
using communicator_testing::EventRecorder;
using communicator_testing::SecondsBetween;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

namespace {

struct Connection {
  EventRecorder events;  // outlives the communicator
  std::unique_ptr<CAsioCommunicator> comm = std::make_unique<CAsioCommunicator>();
  Connection() { events.Attach(comm.get()); }
};

TEST(CommunicatorFactory, MakesEachKindAndNothingElse) {
  struct Case {
    int type;
    int expected;  // 0: null
  } cases[] = {{1, 1}, {2, 2}, {0, 0}, {3, 0}};
  for (const Case& c : cases) {
    std::unique_ptr<ICommunicator> comm(
        CCommunicatorFactory::CreateCommunicator(static_cast<Brantel::COMMUNICATOR_TYPE>(c.type)));
    if (c.expected == 0) {
      EXPECT_EQ(comm, nullptr) << c.type;
    } else {
      ASSERT_NE(comm, nullptr) << c.type;
      EXPECT_EQ(comm->GetCommunicatorType(), c.expected);
    }
  }
}

// A maker set on the factory makes every communicator (asked for any kind)
// until it is taken away again; then the library's own come back.
TEST(CommunicatorFactory, AMakerTakesThePlaceOfTheLibrarysOwnUntilRemoved) {
  static Brantel::COMMUNICATOR_TYPE asked;
  static int made;
  asked = Brantel::COMMUNICATOR_TYPE_TCP;
  made = 0;
  CCommunicatorFactory::SetMaker([](Brantel::COMMUNICATOR_TYPE type) -> ICommunicator* {
    asked = type;
    ++made;
    return new CAsioCommunicator();
  });
  std::unique_ptr<ICommunicator> secure(CCommunicatorFactory::CreateCommunicator(Brantel::COMMUNICATOR_TYPE_SSL));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(asked, Brantel::COMMUNICATOR_TYPE_SSL);
  ASSERT_NE(secure, nullptr);
  EXPECT_EQ(secure->GetCommunicatorType(), Brantel::COMMUNICATOR_TYPE_TCP);  // the maker's choice

  CCommunicatorFactory::SetMaker(nullptr);
  std::unique_ptr<ICommunicator> own(CCommunicatorFactory::CreateCommunicator(Brantel::COMMUNICATOR_TYPE_SSL));
  EXPECT_EQ(made, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->GetCommunicatorType(), Brantel::COMMUNICATOR_TYPE_SSL);
}

TEST(AsioCommunicator, EventsFollowTheContractOrderAndPeerCloseIsKickout) {
  ScriptedPeer peer(Script().ReadBytes(10).Write("reply").Close());
  Connection c;
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  EXPECT_TRUE(c.comm->IsConnected());
  Brantel::CStreamBuffer first = Bytes("hello"), second = Bytes("world");
  ASSERT_TRUE(c.comm->Send(first));
  ASSERT_TRUE(c.comm->Send(second));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));

  // Connected first, close last; in between the two writes and the read,
  // which complete independently of each other.
  EXPECT_EQ(c.events.KindsSortedInside(),
            (std::vector<std::string>{"connected", "received", "sent", "sent", "close"}));
  auto events = c.events.Events();
  EXPECT_EQ(events[0].host, "127.0.0.1");
  EXPECT_EQ(events[0].port, peer.port());
  for (const auto& e : events)
    if (e.kind == "sent") EXPECT_EQ(e.size, 5);
  EXPECT_EQ(c.events.Received(), "reply");
  auto close = c.events.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_KICKOUT);
  EXPECT_EQ(close.info.nCertificateError, 0);
  EXPECT_FALSE(close.connected_in_close);
  EXPECT_TRUE(peer.WaitForScriptEnd(0, 5s));
  EXPECT_EQ(peer.Received(0), "helloworld");
}

TEST(AsioCommunicator, RefusedPortIsConnectFailureWithEconnrefused) {
  const testing_peers::RefusingPort refusing;
  Connection c;
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", refusing.port()));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));
  EXPECT_EQ(c.events.Kinds(), std::vector<std::string>{"close"});
  auto close = c.events.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_CONN_FAIL);
  EXPECT_EQ(close.info.nSystemErrorCode, ECONNREFUSED);
  EXPECT_FALSE(close.info.strSystemErrorMessage.empty());
}

TEST(AsioCommunicator, ResetByPeerIsReceiveFailure) {
  ScriptedPeer peer(Script().ReadBytes(4).Reset());
  Connection c;
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  Brantel::CStreamBuffer data = Bytes("ping");
  ASSERT_TRUE(c.comm->Send(data));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));
  auto close = c.events.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_RCV_FAIL);
  EXPECT_EQ(close.info.nSystemErrorCode, ECONNRESET);
}

// With SetTimeout(3) a quiet server ends the connection with the kind of the
// timer started last: the send timer after a write, the receive timer after a
// read.
TEST(AsioCommunicator, SilentPeerTimesOutAfterTheTimeout) {
  struct Case {
    const char* name;
    Script script;
    int expected;
  } cases[] = {
      {"request read, nothing sent", Script().ReadBytes(7).Silent(), Brantel::E_SND_TIMEOUT},
      {"part of a reply, then quiet", Script().ReadBytes(7).Delay(200ms).Write("HTTP/1.1 2").Silent(),
       Brantel::E_RCV_TIMEOUT},
  };
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScriptedPeer peer(tc.script);
    Connection c;
    c.comm->SetTimeout(3);
    ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
    Brantel::CStreamBuffer request = Bytes("request");
    ASSERT_TRUE(c.comm->Send(request));
    ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));
    auto events = c.events.Events();
    auto close = c.events.FirstClose();
    EXPECT_EQ(close.info.nErrorCode, tc.expected);
    EXPECT_EQ(close.info.nSystemErrorCode, 0);
    // Measured from the last event before the close (the write's or the
    // read's completion, just after its timer started).
    double waited = SecondsBetween(events[events.size() - 2].at, close.at);
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 4.5);
  }
}

// The receive time-out counts from the last bytes that arrived, not from the
// first read: a reply trickling in for longer than the time-out is kept.
TEST(AsioCommunicator, ReceiveTimeoutCountsFromTheLastData) {
  Script script;
  script.ReadBytes(7);
  for (int i = 0; i < 4; ++i) script.Delay(900ms).Write("x");
  script.Silent();
  ScriptedPeer peer(script);
  Connection c;
  c.comm->SetTimeout(2);
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  Brantel::CStreamBuffer request = Bytes("request");
  ASSERT_TRUE(c.comm->Send(request));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 15s));
  EXPECT_EQ(c.events.Received(), "xxxx");
  auto events = c.events.Events();
  auto close = c.events.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_RCV_TIMEOUT);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, "received");
  double waited = SecondsBetween(events[events.size() - 2].at, close.at);
  EXPECT_GT(waited, 1.5);
  EXPECT_LT(waited, 3.5);
}

TEST(AsioCommunicator, FullBacklogGivesConnectTimeout) {
  testing_peers::FullBacklogListener listener;
  if (!listener.ok()) GTEST_SKIP() << "the listen queue could not be filled on this system";
  Connection c;
  c.comm->SetTimeout(1);           // not used for the connect
  c.comm->_SetConnectTimeout(2);   // the fixed 25 s, shortened for the test
  auto start = Clock::now();
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", listener.port()));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));
  EXPECT_EQ(c.events.Kinds(), std::vector<std::string>{"close"});
  auto close = c.events.FirstClose();
  EXPECT_EQ(close.info.nErrorCode, Brantel::E_CONN_TIMEOUT);
  EXPECT_EQ(close.info.nSystemErrorCode, 0);
  double waited = SecondsBetween(start, close.at);
  EXPECT_GT(waited, 1.5);
  EXPECT_LT(waited, 4.0);
  // The cancelled connect ends without a further event.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(c.events.Events().size(), 1u);
}

// After a failure the time-out timer still runs: an owner that does not close
// hears a second OnClose when it expires; Close from inside OnClose returns
// false and nothing follows.
TEST(AsioCommunicator, CloseInsideOnCloseEndsTheEvents) {
  struct Case {
    bool close_in_on_close;
    std::size_t closes;
  } cases[] = {{true, 1}, {false, 2}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.close_in_on_close);
    ScriptedPeer peer(Script().Close());
    Connection c;
    c.comm->SetTimeout(1);
    int close_result = -1;
    std::thread::id close_thread;
    if (tc.close_in_on_close)
      c.events.on_close = [&] {
        close_thread = std::this_thread::get_id();
        close_result = c.comm->Close();
      };
    ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(c.events.WaitFor("close", 1, 5s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(c.events.Count("close"), tc.closes);
    EXPECT_EQ(c.events.FirstClose().info.nErrorCode, Brantel::E_KICKOUT);
    if (tc.close_in_on_close) {
      EXPECT_EQ(close_result, 0);
      EXPECT_NE(close_thread, std::this_thread::get_id());
    } else {
      EXPECT_EQ(c.events.Events().back().info.nErrorCode, Brantel::E_RCV_TIMEOUT);
    }
  }
}

// The owner closes while the I/O thread is inside OnClose and closes too:
// the owner's Close waits for the thread to leave the event without holding
// it up, so nothing of the thread runs after Close has returned (given up
// after the join's time-out, the thread would go on into the owner's next
// use of the communicator).
TEST(AsioCommunicator, OwnerCloseWaitsForAnEventThatClosesToo) {
  ScriptedPeer peer(Script().Close());
  Connection c;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  bool owner_closing = false;
  std::atomic<bool> finished{false};
  c.events.on_close = [&] {
    {
      std::unique_lock<std::mutex> lock(mu);
      inside = true;
      cv.notify_all();
      cv.wait(lock, [&] { return owner_closing; });
    }
    // The owner's Close takes the lead; it must not hold up this one.
    std::this_thread::sleep_for(100ms);
    c.comm->Close();
    finished = true;
  };
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inside; }));
    owner_closing = true;
    cv.notify_all();
  }
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(c.comm->Close());
  EXPECT_TRUE(finished);
  EXPECT_LT(SecondsBetween(start, Clock::now()), 5.0);
}

TEST(AsioCommunicator, DestructionAndCloseReportNothing) {
  ScriptedPeer peer(Script().Stall());
  auto c = std::make_unique<Connection>();
  ASSERT_TRUE(c->comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c->events.WaitFor("connected", 1, 5s));
  // A large buffer that cannot all leave (the peer never reads) stays queued
  // behind a second one; both are dropped without an event.
  std::string big(8 << 20, 'x');
  Brantel::CStreamBuffer a = Bytes(big), b = Bytes("tail");
  ASSERT_TRUE(c->comm->Send(a));
  ASSERT_TRUE(c->comm->Send(b));
  std::this_thread::sleep_for(200ms);
  auto* events = &c->events;
  std::size_t before = events->Events().size();
  c->comm.reset();
  EXPECT_EQ(events->Events().size(), before);
  EXPECT_EQ(events->Kinds(), std::vector<std::string>{"connected"});
}

TEST(AsioCommunicator, CloseReturnsWhetherAThreadWasTornDown) {
  Connection never;
  EXPECT_FALSE(never.comm->Close());

  ScriptedPeer peer(Script().Silent());
  Connection c;
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  EXPECT_TRUE(c.comm->Close());
  EXPECT_FALSE(c.comm->Close());
  EXPECT_FALSE(c.comm->IsConnected());
  EXPECT_TRUE(peer.WaitForScriptEnd(0, 5s));  // the peer saw the close
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.events.Kinds(), std::vector<std::string>{"connected"});
}

TEST(AsioCommunicator, RefusesBadCalls) {
  ScriptedPeer peer(Script().Silent());
  Connection c;
  Brantel::CStreamBuffer data = Bytes("x"), empty;
  EXPECT_FALSE(c.comm->Connect(nullptr, peer.port()));
  EXPECT_FALSE(c.comm->Send(data));  // not connected
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  EXPECT_FALSE(c.comm->Connect("127.0.0.1", peer.port()));  // already connected
  EXPECT_FALSE(c.comm->Send(empty));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.events.Kinds(), std::vector<std::string>{"connected"});
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(AsioCommunicator, ConnectsAgainAfterAFailureAndKeepsTheRecordUntilCleared) {
  ScriptedPeer peer(Script().Echo());
  const testing_peers::RefusingPort refusing;
  Connection c;
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", refusing.port()));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 10s));
  c.comm->CloseSocket();
  ASSERT_TRUE(c.comm->Connect("localhost", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  EXPECT_EQ(c.comm->GetErrorInfo().nErrorCode, Brantel::E_CONN_FAIL);  // Connect does not clear it
  Brantel::ERROR_INFO cleared;
  c.comm->SetErrorInfo(cleared);
  EXPECT_EQ(c.comm->GetErrorInfo().nErrorCode, Brantel::E_SUCCESS);
  EXPECT_EQ(c.events.Events().back().host, "localhost");
  Brantel::CStreamBuffer data = Bytes("echo me");
  ASSERT_TRUE(c.comm->Send(data));
  ASSERT_TRUE(c.events.WaitForReceived(7, 5s));
  EXPECT_EQ(c.events.Received(), "echo me");
}

// Owners close from any thread while the I/O thread is busy; nothing may
// follow a Close that returned.
TEST(AsioCommunicator, CloseRacingWithTrafficLeavesNoEvent) {
  ScriptedPeer peer(Script().Echo());
  for (int round = 0; round < 30; ++round) {
    Connection c;
    ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
    Brantel::CStreamBuffer data = Bytes(std::string(64 * 1024, 'a' + round % 26));
    ASSERT_TRUE(c.comm->Send(data));
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    c.comm->Close();
    std::size_t after = c.events.Events().size();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(c.events.Events().size(), after);
    EXPECT_EQ(c.events.Count("close"), 0u);
  }
}

TEST(AsioCommunicator, BandwidthIsMeasuredOverTheFifthSecond) {
  ScriptedPeer peer(Script().Silent());
  Connection c;
  c.comm->EnableBandwidthCheck(true);
  ASSERT_TRUE(c.comm->Connect("127.0.0.1", peer.port()));
  ASSERT_TRUE(c.events.WaitFor("connected", 1, 5s));
  auto ready = c.events.Events()[0].at;
  int up = -1, down = -1;
  // Bytes of the first seconds do not count: only the fifth second's.
  Brantel::CStreamBuffer early = Bytes(std::string(4096, 'e'));
  ASSERT_TRUE(c.comm->Send(early));
  std::this_thread::sleep_until(ready + 4300ms);
  EXPECT_FALSE(c.comm->GetBandwidthInfo(up, down));
  Brantel::CStreamBuffer fifth = Bytes(std::string(10240, 'f'));
  ASSERT_TRUE(c.comm->Send(fifth));
  std::this_thread::sleep_until(ready + 5500ms);
  EXPECT_TRUE(c.comm->GetBandwidthInfo(up, down));
  EXPECT_EQ(up, 80);
  EXPECT_EQ(down, 0);
}

TEST(AsioCommunicator, UnresolvableNameIsDnsFailure) {
  BRANTEL_RUN_IN_NAMESPACE();
  Connection c;
  ASSERT_TRUE(c.comm->Connect("brantel-no-such-host.invalid", 80));
  ASSERT_TRUE(c.events.WaitFor("close", 1, 20s));
  EXPECT_EQ(c.events.Kinds(), std::vector<std::string>{"close"});
  EXPECT_EQ(c.events.FirstClose().info.nErrorCode, Brantel::E_DNS_FAIL);
  EXPECT_NE(c.events.FirstClose().info.nSystemErrorCode, 0);
}

}  // namespace
