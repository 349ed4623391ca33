// Exchanges on a kept-alive connection of a synchronous client that nobody
// listens to, which the client carries on the calling thread while the
// connection's own thread only watches the idle connection: replies in
// pieces, bodies of memory sent with their heads, the peer's close of an idle
// connection, a close from another thread, a silent peer and a reply cut
// short, over TCP and over TLS.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <ScriptedPeer.h>
#include <TempDir.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClient;
using http_testing::Response;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
using Clock = std::chrono::steady_clock;

const std::string kKeepAliveOk = Response("Connection: Keep-Alive\r\nContent-Length: 2\r\n", "ok");

struct Transport {
  const char* name;
  bool tls;
};
constexpr Transport kTransports[] = {{"tcp", false}, {"tls", true}};

class HttpClientKeptExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { Brantel::CSSLCommunicator::SetDefaultCAFile(certificates_.ca_file().c_str()); }
  void TearDown() override { Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr); }

  std::unique_ptr<ScriptedPeer> Peer(const Script& script, bool tls) {
    testing_peers::PeerOptions options;
    if (tls) {
      options.certificate_file = certificates_.leaf().certificate;
      options.private_key_file = certificates_.leaf().private_key;
    }
    return std::unique_ptr<ScriptedPeer>(new ScriptedPeer(script, options));
  }

  static std::string UrlOf(const ScriptedPeer& peer, bool tls, const std::string& path) {
    return std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(peer.port()) + path;
  }

  // A client on a kept connection whose first exchange is done.
  static void StartKept(CHttpClient& client, std::stringbuf& output, const std::string& url) {
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    client.SetOutputStream(&output);
    ASSERT_TRUE(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET));
    ASSERT_TRUE(client.IsConnected());
  }

  testing_peers::TestCertificates certificates_;
};

// Replies written in small pieces, with a length or chunked, all on the first
// connection.
TEST_F(HttpClientKeptExchangeTest, ManyExchangesInPiecesOnOneConnection) {
  const std::string chunked =
      Response("Connection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  const std::string sized = Response("Connection: Keep-Alive\r\nContent-Length: 11\r\n", "hello world");
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto peer = Peer(Script()
                         .ReadUntil("\r\n\r\n")
                         .WriteSplit(sized, 7, Millis(1))
                         .ReadUntil("\r\n\r\n")
                         .WriteSplit(chunked, 5, Millis(1))
                         .Loop(),
                     t.tls);
    CHttpClient client;
    std::stringbuf output;
    StartKept(client, output, UrlOf(*peer, t.tls, "/0"));
    for (int i = 1; i <= 40; ++i) {
      output.str("");
      ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/" + std::to_string(i)).c_str(), Brantel::HTTP_METHOD_GET))
          << i;
      EXPECT_EQ(output.str(), "hello world") << i;
      EXPECT_EQ(client.GetResponseCode(), 200);
      EXPECT_TRUE(client.IsConnected());
    }
    EXPECT_TRUE(peer->WaitForReceived(0, "GET /40 ", Millis(5000)));
    EXPECT_EQ(peer->ConnectionCount(), 1u);
  }
}

// POSTs on one kept connection, their bodies of every size the client may
// send with the head in one write (and the sizes around its limits), each
// arriving whole and in order after its own head, between bodiless requests
// and a form and a file body that go out as they always did.
TEST_F(HttpClientKeptExchangeTest, PostBodiesArriveWholeAfterTheirHeads) {
  struct Body {
    const char* name;
    int size;
  };
  const Body bodies[] = {{"a call", 37},     {"at the TLS write's most", 3700}, {"past it", 4097},
                         {"mid-size", 10000}, {"at the most", 16 * 1024},       {"past the most", 16 * 1024 + 1},
                         {"large", 200000}};
  testing_support::TempDir dir;
  const std::string file = dir.file("body.bin");
  const std::string fileBody(70000, 'f');
  {
    std::ofstream out(file, std::ios::binary);
    out << fileBody;
  }
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto peer = Peer(Script().ReadHttpRequest().Write(kKeepAliveOk).Loop(), t.tls);
    CHttpClient client;
    client.SetTimeout(10);
    std::stringbuf output;
    StartKept(client, output, UrlOf(*peer, t.tls, "/start"));
    std::string expected = "ok";
    std::vector<std::string> sent;
    int i = 0;
    for (const Body& b : bodies) {
      SCOPED_TRACE(b.name);
      std::string body(static_cast<std::size_t>(b.size), '\0');
      for (std::size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>('a' + (k * 7 + i) % 26);
      ASSERT_TRUE(client.AddStreamParameter("", body.data(), b.size));
      const std::string path = "/post" + std::to_string(i++);
      ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, path).c_str(), Brantel::HTTP_METHOD_POST));
      EXPECT_EQ(client.GetResponseCode(), 200);
      sent.push_back("POST " + path + " ");
      sent.push_back("Content-Length: " + std::to_string(b.size) + "\r\n");
      sent.push_back("\r\n\r\n" + body);
      ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/get" + std::to_string(i)).c_str(), Brantel::HTTP_METHOD_GET));
      expected += "okok";
    }
    ASSERT_TRUE(client.AddParameter("name", "value", Brantel::HTTP_PARAM_TEXT));
    ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/form").c_str(), Brantel::HTTP_METHOD_POST));
    sent.push_back("\r\n\r\nname=value");
    ASSERT_TRUE(client.AddParameter("file", file.c_str(), Brantel::HTTP_PARAM_FILE));
    ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/file").c_str(), Brantel::HTTP_METHOD_POST));
    sent.push_back("\r\n\r\n" + fileBody);
    expected += "okok";
    EXPECT_EQ(output.str(), expected);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(peer->ConnectionCount(), 1u);
    const std::string received = peer->Received(0);
    std::size_t at = 0;
    for (const std::string& piece : sent) {
      const std::size_t found = received.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece.substr(0, 40);
      at = found + piece.size();
    }
  }
}

// The connection's thread still hears the peer close an idle connection
// between two such exchanges: the client is no longer connected, and its next
// request connects again.
TEST_F(HttpClientKeptExchangeTest, PeerClosingTheIdleConnectionIsHeardBetweenExchanges) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    auto peer = Peer(Script()
                         .ReadUntil("\r\n\r\n")
                         .Write(kKeepAliveOk)
                         .ReadUntil("\r\n\r\n")
                         .Write(kKeepAliveOk)
                         .Delay(Millis(100))
                         .Close(),
                     t.tls);
    CHttpClient client;
    std::stringbuf output;
    StartKept(client, output, UrlOf(*peer, t.tls, "/1"));
    ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/2").c_str(), Brantel::HTTP_METHOD_GET));
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (client.IsConnected() && Clock::now() < limit) std::this_thread::sleep_for(Millis(10));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetConnectedTime(), 0);
    ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/3").c_str(), Brantel::HTTP_METHOD_GET));
    EXPECT_EQ(output.str(), "okokok");
    EXPECT_EQ(peer->ConnectionCount(), 2u);
  }
}

// Close from another thread ends an exchange waiting for its reply at once,
// reports nothing as the connection's failure, and the next request connects
// again.
TEST_F(HttpClientKeptExchangeTest, CloseFromAnotherThreadEndsTheWaitAtOnce) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    // The first connection stalls on its second request; the next one answers.
    auto peer = Peer(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk), t.tls);
    peer->QueueScript(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).ReadUntil("\r\n\r\n").Stall());
    CHttpClient client;
    client.SetTimeout(30);
    std::stringbuf output;
    StartKept(client, output, UrlOf(*peer, t.tls, "/1"));
    Clock::time_point closed{};
    std::thread closer([&] {
      if (peer->WaitForReceived(0, "GET /2 ", Millis(10000))) {
        std::this_thread::sleep_for(Millis(50));
        closed = Clock::now();
        client.Close(false);
      }
    });
    EXPECT_FALSE(client.Request(UrlOf(*peer, t.tls, "/2").c_str(), Brantel::HTTP_METHOD_GET));
    const Clock::time_point returned = Clock::now();
    closer.join();
    EXPECT_LT(returned - closed, std::chrono::milliseconds(800));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.GetResponseCode(), 0);
    ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/3").c_str(), Brantel::HTTP_METHOD_GET));
    EXPECT_EQ(output.str(), "okok");
    EXPECT_EQ(peer->ConnectionCount(), 2u);
  }
}

// A peer that never answers: the synchronous wait gives up after its
// time-out; a reply cut short by the peer's close fails as a failed receive.
TEST_F(HttpClientKeptExchangeTest, SilentOrCutShortRepliesFail) {
  struct Case {
    const char* name;
    bool silent;  // else the reply announces 10 bytes, sends 3 and closes
    int error;
    int status;
  };
  const Case cases[] = {{"silent", true, Brantel::E_RCV_TIMEOUT, 408}, {"cut short", false, Brantel::E_RCV_FAIL, 502}};
  for (const Transport& t : kTransports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.name);
      Script script = Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).ReadUntil("\r\n\r\n").Write(kKeepAliveOk);
      script.ReadUntil("\r\n\r\n");
      if (c.silent)
        script.Silent();
      else
        script.Write(Response("Connection: Keep-Alive\r\nContent-Length: 10\r\n", "abc")).Close();
      auto peer = Peer(script, t.tls);
      CHttpClient client;
      client.SetTimeout(1);
      std::stringbuf output;
      StartKept(client, output, UrlOf(*peer, t.tls, "/1"));
      ASSERT_TRUE(client.Request(UrlOf(*peer, t.tls, "/2").c_str(), Brantel::HTTP_METHOD_GET));
      const Clock::time_point start = Clock::now();
      EXPECT_FALSE(client.Request(UrlOf(*peer, t.tls, "/3").c_str(), Brantel::HTTP_METHOD_GET));
      const auto took = Clock::now() - start;
      EXPECT_EQ(client.GetErrorInfo().nErrorCode, c.error);
      EXPECT_EQ(client.GetResponseCode(), c.status);
      EXPECT_FALSE(client.IsConnected());
      if (c.silent) {
        // Given up after two quiet seconds (time-out 1, plus one).
        EXPECT_GE(took, std::chrono::milliseconds(1500));
        EXPECT_LT(took, std::chrono::seconds(8));
      }
      EXPECT_EQ(peer->ConnectionCount(), 1u);
    }
  }
}

}  // namespace
