// The response side of the HTTP client against the scripted peer: heads split
// anywhere, interim heads, chunked, gzip and deflate bodies, bodies ended by
// the close, short bodies, and completion in both modes.
#include <Brantel/HttpClient.h>

#include <ScriptedPeer.h>
#include <gtest/gtest.h>

#include <thread>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClient;
using http_testing::Response;
using http_testing::SafeOutput;
using http_testing::Url;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
namespace bytes = testing_peers::PeerBytes;

// Builds 3000 rows whose text embeds "0\r\n\r\n". The body therefore carries the bytes that end
// both a head and a chunked body.
std::string Body() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i) + " 0\r\n\r\n of the body\n";
  return text;
}

struct ResponseCase {
  const char* name;
  std::string response;  // bytes the peer writes
  std::size_t piece;     // written in pieces of this size (0: at once)
  bool closeAfter;       // the peer closes after writing
  bool success;          // the verdict
  std::string body;      // what reaches the output stream (when success)
};

// Each case is one response that ScriptFor replays. The cases up to "204 without body" succeed and
// must deliver their body exactly; the rest must fail. For example, "chunked with the terminator
// inside the data" sends `small` in 4-byte chunks, written 3 bytes at a time, so chunk sizes, data
// and CRLFs straddle the writes.
std::vector<ResponseCase> Cases() {
  const std::string body = Body();
  // Looks like a chunked terminator followed by an empty line, but it is only chunk data.
  const std::string small = "0\r\n\r\nhello 0\r\n\r\n";
  const std::string gz = bytes::Gzip(body);
  return {
      {"identity, head split one byte at a time", Response("Content-Length: 5\r\n", "hello"), 1, false, true, "hello"},
      {"identity in pieces", Response("Content-Length: " + std::to_string(body.size()) + "\r\n", body), 1000, false,
       true, body},
      {"chunked with the terminator inside the data", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked(small, 4)),
       3, false, true, small},
      {"chunked large", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked(body, 7000)), 4096, false, true, body},
      {"gzip with length", Response("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n", gz),
       500, false, true, body},
      {"chunked gzip", Response("Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n", bytes::Chunked(gz, 333)), 1000,
       false, true, body},
      {"deflate", Response("Content-Encoding: deflate\r\nContent-Length: " + std::to_string(bytes::Deflate(body).size()) + "\r\n",
                           bytes::Deflate(body)), 0, false, true, body},
      {"raw deflate, chunked", Response("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
                                        bytes::Chunked(bytes::RawDeflate(body), 1000)), 0, false, true, body},
      {"no length: read to the close", Response("", body), 2000, true, true, body},
      {"interim heads skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Response("Content-Length: 3\r\n", "abc"),
       5, false, true, "abc"},
      {"head ended by bare LF", "HTTP/1.1 200 OK\nContent-Length: 3\n\nxyz", 2, false, true, "xyz"},
      {"chunked 206", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked("part", 2), "HTTP/1.1 206 Partial Content"),
       0, false, true, "part"},
      {"204 without body", Response("", "", "HTTP/1.1 204 No Content"), 0, false, true, ""},
      {"two Content-Length", Response("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), 0, false, false, ""},
      {"short body", Response("Content-Length: 10\r\n", "hello"), 0, true, false, ""},
      {"chunked cut short", Response("Transfer-Encoding: chunked\r\n", "5\r\nhel"), 0, true, false, ""},
      {"chunked framing error", Response("Transfer-Encoding: chunked\r\n", "5\r\nhelloX\r\n0\r\n\r\n"), 0, false, false, ""},
      {"corrupt gzip", Response("Content-Encoding: gzip\r\nContent-Length: 20\r\n", std::string(20, 'g')), 0, false, false, ""},
      {"gzip cut short", Response("Content-Encoding: gzip\r\n", gz.substr(0, gz.size() / 2)), 0, true, false, ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", 0, false, false, ""},
      {"bad Content-Length", Response("Content-Length: 1e3\r\n", "abc"), 0, false, false, ""},
      {"closed before any response", "", 0, true, false, ""},
      {"404 is no success", Response("Content-Length: 4\r\n", "gone", "HTTP/1.1 404 Not Found"), 0, false, false, ""},
  };
}

// The peer first reads to the end of the request head, so the response goes out only after the
// whole request has arrived. Pieces under 10 bytes are spaced 1 ms apart; larger pieces are
// written back to back.
Script ScriptFor(const ResponseCase& c) {
  Script script;
  script.ReadUntil("\r\n\r\n");
  if (!c.response.empty()) {
    if (c.piece > 0) script.WriteSplit(c.response, c.piece, Millis(c.piece < 10 ? 1 : 0));
    else script.Write(c.response);
  }
  // Close lets a body without a length end at the close, and lets the cut-short cases fail. Silent
  // keeps the connection open, so those cases must finish on their framing alone.
  if (c.closeAfter) script.Close();
  else script.Silent();
  return script;
}

// In the default synchronous mode, Request returns the verdict itself. By the time it returns, the
// listener must already have seen exactly one completion.
TEST(HttpClientResponseTest, TableSynchronous) {
  for (const ResponseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(ScriptFor(c));
    http_testing::RecordingListener listener;
    SafeOutput output;
    CHttpClient client;
    client.SetTimeout(5);
    client.SetEventHandler(&listener);
    client.SetOutputStream(&output);
    EXPECT_EQ(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET), c.success);
    EXPECT_EQ(listener.completions(), 1);
    EXPECT_EQ(listener.success(), c.success);
    if (c.success) EXPECT_EQ(output.str(), c.body);
    // Only this case also checks the error code. A repeated Content-Length is rejected even though
    // both values agree (3 and 3).
    if (std::string(c.name) == "two Content-Length") {
      EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH);
    }
  }
}

// In asynchronous mode, Request returns true for every case once the request is under way. The
// verdict arrives only through OnComplete, which is awaited for up to ten seconds.
TEST(HttpClientResponseTest, TableAsynchronous) {
  for (const ResponseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(ScriptFor(c));
    http_testing::RecordingListener listener;
    SafeOutput output;
    CHttpClient client;
    client.SetTimeout(5);
    client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    client.SetEventHandler(&listener);
    client.SetOutputStream(&output);
    ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
    ASSERT_TRUE(listener.WaitForCompletion(Millis(10000)));
    EXPECT_EQ(listener.success(), c.success);
    if (c.success) EXPECT_EQ(output.str(), c.body);
    // The pause gives any second completion time to arrive before the count is checked.
    std::this_thread::sleep_for(Millis(50));
    EXPECT_EQ(listener.completions(), 1);
  }
}

// GetResponseHeader ignores case. The copied header map holds the name in lower case and also
// carries a "version" entry with the status line's protocol.
TEST(HttpClientResponseTest, HeadNamesAreCaseInsensitiveAndVersionIsKept) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(Response("Content-Type: text/plain\r\nContent-Length: 1\r\n", "x")));
  CHttpClient client;
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseHeader("CONTENT-TYPE"), "text/plain");
  const auto copy = client.GetResponseHeaderCopy();
  EXPECT_EQ(copy.at("content-type"), "text/plain");
  EXPECT_EQ(copy.at("version"), "HTTP/1.1");
}

// With a 5-second timeout and an 8-second peer delay, the call must fail between 5.5 and 8 seconds
// in. It must report E_RCV_TIMEOUT and status 408, and leave the connection closed.
TEST(HttpClientResponseTest, SynchronousWaitGivesUpAndClosesAgainstASilentPeer) {
  // The peer answers only after the client has given up: those late bytes
  // must reach neither the output nor the listener.
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Delay(Millis(8000))
                        .Write(Response("Content-Length: 4\r\n", "late"))
                        .Silent());
  http_testing::RecordingListener listener;
  SafeOutput output;
  CHttpClient client;
  client.SetTimeout(5);
  client.SetEventHandler(&listener);
  client.SetOutputStream(&output);
  const auto start = http_testing::Clock::now();
  EXPECT_FALSE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  const double seconds = std::chrono::duration<double>(http_testing::Clock::now() - start).count();
  EXPECT_GE(seconds, 5.5);
  EXPECT_LE(seconds, 8.0);
  EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_RCV_TIMEOUT);
  EXPECT_EQ(client.GetResponseCode(), 408);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(listener.completions(), 1);
  EXPECT_FALSE(listener.success());
  // Waiting past the peer's late reply shows that those bytes never reach the output and raise no
  // second completion.
  std::this_thread::sleep_for(Millis(3000));
  EXPECT_EQ(output.str(), "");
  EXPECT_EQ(listener.completions(), 1);
}

// The peer has the full request head, and a forced Close comes before its 300 ms reply. That Close
// suppresses OnComplete entirely, yet IsCompleted still reports true.
TEST(HttpClientResponseTest, NoCompletionAfterForcedClose) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Delay(Millis(300)).Write(Response("Content-Length: 2\r\n", "ok")));
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client.SetEventHandler(&listener);
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(2000)));
  client.Close(true);
  std::this_thread::sleep_for(Millis(800));
  EXPECT_EQ(listener.completions(), 0);
  EXPECT_TRUE(client.IsCompleted());
}

// OnComplete deletes the client inside its own callback, on a keep-alive connection. The closing
// sleep leaves time for any later use of the freed client to show up.
TEST(HttpClientResponseTest, ListenerMayDeleteTheClientInOnComplete) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(
      Response("Connection: Keep-Alive\r\nContent-Length: 2\r\n", "ok")).Silent());
  http_testing::RecordingListener listener;
  // Runs before RecordingListener records the completion, so the count and verdict are still
  // updated after the delete.
  listener.on_complete = [](Brantel::IHttpClient* client, bool) { delete client; };
  Brantel::IHttpClient* client = new CHttpClient();
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client->SetEventHandler(&listener);
  client->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  ASSERT_TRUE(client->Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(listener.WaitForCompletion(Millis(5000)));
  EXPECT_TRUE(listener.success());
  std::this_thread::sleep_for(Millis(200));  // the connection is released on another thread
}

// Connecting to an unused port fails with ECONNREFUSED. The client maps that to E_CONN_FAIL and
// status 502, still calls OnComplete once with failure, and leaves the connected time at zero.
TEST(HttpClientResponseTest, TransportFailuresMapToStatuses) {
  const unsigned short port = testing_peers::UnusedPort();
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetEventHandler(&listener);
  EXPECT_FALSE(client.Request(Url(port).c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_CONN_FAIL);
  EXPECT_EQ(client.GetErrorInfo().nSystemErrorCode, ECONNREFUSED);
  EXPECT_EQ(client.GetResponseCode(), 502);
  EXPECT_EQ(listener.completions(), 1);
  EXPECT_FALSE(listener.success());
  EXPECT_EQ(client.GetConnectedTime(), 0);
}

}  // namespace
