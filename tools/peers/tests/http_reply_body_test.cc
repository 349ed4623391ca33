// How the HTTP test peer sends a body: paced, cut short, held part way, and
// large bodies shared rather than copied. Seen by raw sockets (byte-exact)
// and by the common library's client (what the transfer code uses).
#include <Brantel/HttpClient.h>

#include <HttpPeer.h>
#include <ScriptedPeer.h>
#include <gtest/gtest.h>

#include <future>

#include "peer_clients.h"

namespace {

using peer_clients::Call;
using peer_clients::Exchange;
using peer_clients::RawConnection;
using peer_clients::WatchedExchange;
using testing_peers::HttpPeer;
using testing_peers::HttpReply;
using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// An upper bound for each wait; waits end as soon as their condition holds.
constexpr Millis kWait{10000};

// Letters whose sequence does not repeat every 26 bytes: index 0 gives 'a', 1 gives 'h', and 26
// gives (182 + 1) % 26 = 1, 'b'. A piece taken from the wrong offset is therefore caught.
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

// Returns everything after the first blank line, or an empty string when the head never ended.
std::string BodyOf(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Paced(100, 20 ms) sends the wire body in 100-byte pieces with a 20 ms pause between them. Chunk
// framing counts toward the pieces, so the chunked row pauses more often.
TEST(HttpReplyBodyTest, PacedBodiesArriveWholeAndTakeTheirTime) {
  const std::string body = Pattern(1000);
  struct Row {
    const char* name;
    HttpReply reply;
    std::string wire_body;
  } rows[] = {
      {"with Content-Length", HttpReply::Ok(body).Paced(100, Millis(20)), body},
      {"chunked", HttpReply::Ok(body).Chunked(300).Paced(100, Millis(20)), testing_peers::PeerBytes::Chunked(body, 300)},
  };
  for (const Row& row : rows) {
    HttpPeer peer;
    peer.Route("GET", "/slow", row.reply);
    const auto start = Clock::now();
    RawConnection raw(peer.port());
    ASSERT_TRUE(raw.Send("GET /slow HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(BodyOf(raw.ReadToEnd()), row.wire_body) << row.name;
    // At least one pause between every two pieces.
    const std::size_t pauses = (row.wire_body.size() + 99) / 100 - 1;
    EXPECT_GE(Clock::now() - start, Millis(20) * pauses) << row.name;

    // The same peer then serves the library client, which must rebuild the body from the paced
    // pieces.
    Brantel::CHttpClient client;
    Exchange e = Call(client, peer.Url("/slow"), Brantel::HTTP_METHOD_GET);
    EXPECT_TRUE(e.ok) << row.name;
    EXPECT_EQ(e.body, body) << row.name;
  }
}

// The pause after the first 10 bytes is 60 s. A Stop that returns within 30 s shows it interrupts
// the pause instead of waiting it out.
TEST(HttpReplyBodyTest, StopWakesAPacedBody) {
  HttpPeer peer;
  peer.Route("GET", "/slow", HttpReply::Ok(Pattern(100)).Paced(10, Millis(60000)));
  WatchedExchange watch;
  Brantel::CHttpClient client;
  ASSERT_TRUE(watch.Start(client, peer.Url("/slow")));
  ASSERT_TRUE(watch.WaitForReceived(10, kWait));
  const auto start = Clock::now();
  peer.Stop();
  EXPECT_LT(Clock::now() - start, Millis(30000));
  ASSERT_TRUE(watch.WaitForCompletion(kWait));
  EXPECT_FALSE(watch.success());
  // The client keeps the 10 bytes that arrived before Stop and reports a failure.
  EXPECT_EQ(watch.body(), Pattern(10));
}

TEST(HttpReplyBodyTest, DropInTheMiddleOfTheBody) {
  const std::string body = Pattern(5000);
  struct Row {
    const char* name;
    HttpReply reply;
    bool reset;
  } rows[] = {
      {"FIN after 1000 bytes", HttpReply::Ok(body).DropAfter(1000), false},
      {"FIN after 1000 bytes, paced", HttpReply::Ok(body).Paced(300, Millis(1)).DropAfter(1000), false},
      {"RST after 1000 bytes", HttpReply::Ok(body).DropAfter(1000, true), true},
      {"FIN right after the head", HttpReply::Ok(body).DropAfter(0), false},
  };
  for (const Row& row : rows) {
    // The cut is read back from the reply, so each row states it once.
    const std::size_t cut = row.reply.drop_after;
    HttpPeer peer;
    peer.Route("GET", "/cut", row.reply);
    if (!row.reset) {
      // The head still announces the whole body; the bytes stop at the cut.
      RawConnection raw(peer.port());
      // This request does not ask to close, so ReadToEnd returns only because the peer drops the
      // connection.
      ASSERT_TRUE(raw.Send("GET /cut HTTP/1.1\r\n\r\n"));
      const std::string response = raw.ReadToEnd();
      EXPECT_NE(response.find("Content-Length: 5000\r\n"), std::string::npos) << row.name;
      EXPECT_EQ(BodyOf(response), body.substr(0, cut)) << row.name;
    }
    Brantel::CHttpClient client;
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    Exchange e = Call(client, peer.Url("/cut"), Brantel::HTTP_METHOD_GET);
    EXPECT_FALSE(e.ok) << row.name;
    // A FIN cut is expected to leave the client exactly the first cut bytes. A reset row only
    // needs what arrived to be a prefix of the body.
    EXPECT_EQ(e.status, 502) << row.name;  // the client's code for an exchange cut short
    // A reset may discard bytes the client had not read yet; a FIN does not.
    if (row.reset)
      EXPECT_EQ(e.body, body.substr(0, e.body.size())) << row.name;
    else
      EXPECT_EQ(e.body, body.substr(0, cut)) << row.name;
    EXPECT_LT(e.body.size(), body.size()) << row.name;
    EXPECT_FALSE(client.IsConnected()) << row.name;
    // In FIN rows the raw socket was connection 0 and the client's is 1. The reset row has no raw
    // socket, so the client's is 0.
    EXPECT_TRUE(peer.WaitForConnectionEnd(row.reset ? 0 : 1, kWait)) << row.name;
  }
}

// HoldAfter sends that many body bytes and then waits for Release. A DropAfter at the same offset
// ends the connection on release instead of sending the rest.
TEST(HttpReplyBodyTest, HeldBodyWaitsMidwayForTheTest) {
  const std::string body = Pattern(4000);
  struct Row {
    const char* name;
    HttpReply reply;
    bool completes;  // after the release
    std::size_t received;
  } rows[] = {
      {"released: the rest follows", HttpReply::Ok(body).HoldAfter(1500), true, 4000},
      {"released, paced", HttpReply::Ok(body).HoldAfter(1500).Paced(700, Millis(1)), true, 4000},
      {"released into a drop", HttpReply::Ok(body).HoldAfter(1500).DropAfter(1500), false, 1500},
      {"held before the first byte", HttpReply::Ok(body).HoldAfter(0), true, 4000},
  };
  for (const Row& row : rows) {
    const std::size_t held_at = row.reply.hold_after;
    HttpPeer peer;
    peer.Route("GET", "/held", row.reply);
    WatchedExchange watch;
    Brantel::CHttpClient client;
    ASSERT_TRUE(watch.Start(client, peer.Url("/held")));
    ASSERT_TRUE(peer.WaitForHeld(1, kWait)) << row.name;
    // The client must hold all bytes before the hold, and done() must stay false, before the
    // release is given.
    ASSERT_TRUE(watch.WaitForReceived(static_cast<long long>(held_at), kWait)) << row.name;
    EXPECT_FALSE(watch.done()) << row.name;
    EXPECT_EQ(peer.HeldCount(), 1u) << row.name;
    // Each row has one held reply, so index 0 is it.
    ASSERT_TRUE(peer.Release(0)) << row.name;
    ASSERT_TRUE(watch.WaitForCompletion(kWait)) << row.name;
    EXPECT_EQ(watch.success(), row.completes) << row.name;
    EXPECT_EQ(watch.body(), body.substr(0, row.received)) << row.name;
    if (row.completes) EXPECT_EQ(watch.status(), 200) << row.name;
  }

  // Stop drops a held body: the client fails with what it had.
  HttpPeer peer;
  peer.Route("GET", "/held", HttpReply::Ok(body).HoldAfter(100));
  WatchedExchange watch;
  Brantel::CHttpClient client;
  ASSERT_TRUE(watch.Start(client, peer.Url("/held")));
  ASSERT_TRUE(peer.WaitForHeld(1, kWait));
  ASSERT_TRUE(watch.WaitForReceived(100, kWait));
  peer.Stop();
  ASSERT_TRUE(watch.WaitForCompletion(kWait));
  EXPECT_FALSE(watch.success());
  EXPECT_EQ(watch.body(), body.substr(0, 100));
}

TEST(HttpReplyBodyTest, LargeBodiesAreSharedNotCopied) {
  // 64 MiB shared by both routes. The handler keeps a reference in its capture, so the buffer
  // outlives the test's own use of it.
  auto large = std::make_shared<const std::string>(Pattern(64u << 20));
  HttpPeer peer;
  // A fixed route and a handler that both answer from one buffer.
  peer.Route("GET", "/fixed", HttpReply::Ok(*large));
  peer.Route("GET", "/slice", [large](const testing_peers::RecordedRequest&) {
    // SharedBody takes a buffer, an offset and a length: this slice is the 1000 bytes starting
    // 3000 before the end.
    return HttpReply::Ok().SharedBody(large, (64u << 20) - 3000, 1000);
  });
  Brantel::CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  Exchange whole = Call(client, peer.Url("/fixed"), Brantel::HTTP_METHOD_GET);
  EXPECT_TRUE(whole.ok);
  EXPECT_TRUE(whole.body == *large) << whole.body.size();
  Exchange slice = Call(client, peer.Url("/slice"), Brantel::HTTP_METHOD_GET);
  EXPECT_TRUE(slice.ok);
  EXPECT_EQ(slice.body, large->substr((64u << 20) - 3000, 1000));
  // A slice past the end is cut there.
  EXPECT_EQ(HttpReply::Ok().SharedBody(large, large->size() - 10).Body().size(), 10u);
  EXPECT_EQ(HttpReply::Ok().SharedBody(large, large->size() + 10).Body().size(), 0u);
  // Both large replies travel on the one keep-alive connection.
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

}  // namespace
