// The response side of the HTTP client against the scripted peer: heads split
// anywhere, interim heads, chunked, gzip and deflate bodies, bodies ended by
// the close, short bodies, and completion in both modes.
#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>

#include <ScriptedPeer.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "http_client_test_support.h"

namespace {

using namespace std::string_literals;

using Brantel::CHttpClient;
using http_testing::Response;
using http_testing::SafeOutput;
using http_testing::Url;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;
namespace bytes = testing_peers::PeerBytes;

// Builds about 80 KB of text from 3000 rows, each "row N 0\r\n\r\n of the body\n" (23 bytes plus
// the digits of N, 79890 bytes in all). Every row holds a chunk terminator and a blank line, so a
// reader that stops at either inside a body ends early and the row's comparison of the output
// fails.
std::string Body() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i) + " 0\r\n\r\n of the body\n";
  return text;
}

// One row of the table; both table tests run every row, once in each client mode.
struct ResponseCase {
  const char* name;
  std::string response;  // bytes the peer writes
  std::size_t piece;     // written in pieces of this size (0: at once)
  bool closeAfter;       // the peer closes after writing
  bool success;          // the verdict
  std::string body;      // what reaches the output stream (when success)
  int code;              // GetResponseCode afterwards
};

// The error code a failed exchange records: a failed receive, except for the
// second Content-Length, which has a code of its own.
int FailureCode(const ResponseCase& c) {
  return std::string(c.name) == "two Content-Length" ? Brantel::E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH
                                                     : Brantel::E_RCV_FAIL;
}

std::vector<ResponseCase> Cases() {
  const std::string body = Body();
  // The chunked case cuts this into 4-byte chunks, so the terminator sequence "0\r\n\r\n" sits
  // inside chunk data at the very start and again later.
  const std::string small = "0\r\n\r\nhello 0\r\n\r\n";
  // Compressed once and shared by the four gzip rows; the two cut-short rows send its first half.
  const std::string gz = bytes::Gzip(body);
  return {
      {"identity, head split one byte at a time", Response("Content-Length: 5\r\n", "hello"), 1, false, true, "hello", 200},
      {"identity in pieces", Response("Content-Length: " + std::to_string(body.size()) + "\r\n", body), 1000, false,
       true, body, 200},
      {"chunked with the terminator inside the data", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked(small, 4)),
       3, false, true, small, 200},
      {"chunked large", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked(body, 7000)), 4096, false, true, body, 200},
      {"gzip with length", Response("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n", gz),
       500, false, true, body, 200},
      {"chunked gzip", Response("Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n", bytes::Chunked(gz, 333)), 1000,
       false, true, body, 200},
      {"deflate", Response("Content-Encoding: deflate\r\nContent-Length: " + std::to_string(bytes::Deflate(body).size()) + "\r\n",
                           bytes::Deflate(body)), 0, false, true, body, 200},
      {"raw deflate, chunked", Response("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
                                        bytes::Chunked(bytes::RawDeflate(body), 1000)), 0, false, true, body, 200},
      {"no length: read to the close", Response("", body), 2000, true, true, body, 200},
      {"gzip read to the close", Response("Content-Encoding: gzip\r\n", gz), 700, true, true, body, 200},
      {"interim heads skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Response("Content-Length: 3\r\n", "abc"),
       5, false, true, "abc", 200},
      {"head ended by bare LF", "HTTP/1.1 200 OK\nContent-Length: 3\n\nxyz", 2, false, true, "xyz", 200},
      {"chunked 206", Response("Transfer-Encoding: chunked\r\n", bytes::Chunked("part", 2), "HTTP/1.1 206 Partial Content"),
       0, false, true, "part", 206},
      {"204 without body", Response("", "", "HTTP/1.1 204 No Content"), 0, false, true, "", 204},
      // A folded line continues the field before it and defines none.
      {"folded line is no field", Response("X-Note: a\r\n Content-Length: 2\r\n", "hello"), 0, true, true, "hello", 200},
      {"folded Content-Length", Response("Content-Length: 5\r\n\t0\r\n", "hello"), 0, true, false, "", 502},
      {"folded line right after the status row", Response(" Content-Length: 2\r\n", "hello"), 0, true, false, "", 502},
      {"two Content-Length", Response("Content-Length: 3\r\nContent-Length: 3\r\n", "abc"), 0, false, false, "", 502},
      {"short body", Response("Content-Length: 10\r\n", "hello"), 0, true, false, "", 502},
      {"404 cut short", Response("Content-Length: 10\r\n", "gone", "HTTP/1.1 404 Not Found"), 0, true, false, "", 502},
      {"chunked cut short", Response("Transfer-Encoding: chunked\r\n", "5\r\nhel"), 0, true, false, "", 502},
      {"chunked framing error", Response("Transfer-Encoding: chunked\r\n", "5\r\nhelloX\r\n0\r\n\r\n"), 0, false, false, "", 502},
      {"corrupt gzip", Response("Content-Encoding: gzip\r\nContent-Length: 20\r\n", std::string(20, 'g')), 0, false, false, "", 502},
      {"gzip cut short", Response("Content-Encoding: gzip\r\n", gz.substr(0, gz.size() / 2)), 0, true, false, "", 502},
      {"chunked gzip cut inside the compressed data",
       Response("Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n", bytes::Chunked(gz.substr(0, gz.size() / 2), 333) ),
       0, false, false, "", 502},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", 0, false, false, "", 502},
      {"bad Content-Length", Response("Content-Length: 1e3\r\n", "abc"), 0, false, false, "", 502},
      // A zero byte would cut the value short where it is read as text: the
      // length would read as 2.
      {"zero byte in the Content-Length", Response("Content-Length: 2\0 0\r\n"s, "hello"), 0, true, false, "", 502},
      {"zero byte in a field name", Response("Content-Length\0-X: 2\r\n"s, "hello"), 0, true, false, "", 502},
      {"negative Content-Length", Response("Content-Length: -1\r\n", "abc"), 0, true, false, "", 502},
      {"closed before any response", "", 0, true, false, "", 502},
      {"404 is no success", Response("Content-Length: 4\r\n", "gone", "HTTP/1.1 404 Not Found"), 0, false, false, "", 404},
  };
}

// The peer reads the whole request head before writing anything, so the response never races the
// request.
Script ScriptFor(const ResponseCase& c) {
  Script script;
  script.ReadUntil("\r\n\r\n");
  if (!c.response.empty()) {
    // Pieces under 10 bytes get a 1 ms pause between them, so a head written a byte at a time
    // reaches the client across many reads; larger pieces go out back to back.
    if (c.piece > 0) script.WriteSplit(c.response, c.piece, Millis(c.piece < 10 ? 1 : 0));
    else script.Write(c.response);
  }
  // Without a close the peer stays open and says nothing more, so a row that is not closed
  // completes only if the client ends the body from its framing (length or chunks); a body read to
  // the close needs the close.
  if (c.closeAfter) script.Close();
  else script.Silent();
  return script;
}

// In synchronous mode Request returns the verdict itself, and the listener still gets exactly one
// completion before Request returns.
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
    EXPECT_EQ(client.GetResponseCode(), c.code);
    // The error code is checked only for 502 rows; a 404 is a reply that was read in full and
    // carries no receive error.
    if (c.code == 502) EXPECT_EQ(client.GetErrorInfo().nErrorCode, FailureCode(c));
  }
}

// The same table in asynchronous mode: Request only starts the exchange, so it returns true for
// every row, failing ones included, and the verdict comes through the listener.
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
    EXPECT_EQ(client.GetResponseCode(), c.code);
    if (c.code == 502) EXPECT_EQ(client.GetErrorInfo().nErrorCode, FailureCode(c));
    // Waits a little after the first completion, so a second completion for the same exchange
    // would be counted.
    std::this_thread::sleep_for(Millis(50));
    EXPECT_EQ(listener.completions(), 1);
  }
}

// A lookup matches a field name in any case. The copy's keys are lower case and hold the status
// row's protocol version under "version".
TEST(HttpClientResponseTest, HeadNamesAreCaseInsensitiveAndVersionIsKept) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(Response("Content-Type: text/plain\r\nContent-Length: 1\r\n", "x")));
  CHttpClient client;
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseHeader("CONTENT-TYPE"), "text/plain");
  const auto copy = client.GetResponseHeaderCopy();
  EXPECT_EQ(copy.at("content-type"), "text/plain");
  EXPECT_EQ(copy.at("version"), "HTTP/1.1");
}

// Timeout 5 s against a peer that answers at 8 s: the client must give up somewhere between 5.5 s
// and 8 s, report a receive timeout as status 408 and drop the connection.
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
  // Gives up at 5.5 s or later, plus 3 s, ends past the peer's write at 8 s. By then the late
  // bytes have been sent and must have reached neither the output nor the listener.
  std::this_thread::sleep_for(Millis(3000));
  EXPECT_EQ(output.str(), "");
  EXPECT_EQ(listener.completions(), 1);
}

// A forced close while an asynchronous exchange waits for its answer: the listener hears nothing,
// yet the client counts as completed.
TEST(HttpClientResponseTest, NoCompletionAfterForcedClose) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Delay(Millis(300)).Write(Response("Content-Length: 2\r\n", "ok")));
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client.SetEventHandler(&listener);
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  // The close lands only once the peer holds the whole request head, so it falls inside the peer's
  // 300 ms delay before it answers.
  ASSERT_TRUE(peer.WaitForReceived(0, "\r\n\r\n", Millis(2000)));
  client.Close(true);
  std::this_thread::sleep_for(Millis(800));
  EXPECT_EQ(listener.completions(), 0);
  EXPECT_TRUE(client.IsCompleted());
}

// The listener deletes the client from inside OnComplete. Keep-alive is asked for and the peer
// stays silent, so the connection is still open when the client is deleted.
TEST(HttpClientResponseTest, ListenerMayDeleteTheClientInOnComplete) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(
      Response("Connection: Keep-Alive\r\nContent-Length: 2\r\n", "ok")).Silent());
  http_testing::RecordingListener listener;
  listener.on_complete = [](Brantel::IHttpClient* client, bool) { delete client; };
  Brantel::IHttpClient* client = new CHttpClient();
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client->SetEventHandler(&listener);
  client->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  ASSERT_TRUE(client->Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(listener.WaitForCompletion(Millis(5000)));
  EXPECT_TRUE(listener.success());
  // Keeps the peer and listener alive until the connection's release on its own thread has
  // finished.
  std::this_thread::sleep_for(Millis(200));  // the connection is released on another thread
}

// A refused connection shows as a connect failure carrying the system's ECONNREFUSED, status 502
// and one failed completion. The connected time stays 0 because no connection was ever made.
TEST(HttpClientResponseTest, TransportFailuresMapToStatuses) {
  const testing_peers::RefusingPort refusing;
  const unsigned short port = refusing.port();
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

// Each continuation line is joined to the field before it with one space, however many spaces or
// tabs it starts with: "first", "  second" and "\tthird" give "first second third".
TEST(HttpClientResponseTest, FoldedLineContinuesTheFieldBeforeIt) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(
      Response("X-Note: first\r\n  second\r\n\tthird\r\nContent-Length: 2\r\n", "ok")));
  CHttpClient client;
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseHeader("x-note"), "first second third");
  const auto copy = client.GetResponseHeaderCopy();
  EXPECT_EQ(copy.size(), 3u);  // x-note, content-length and version
}

// Over TLS a body with no length ends properly only with a close notification. A bare TCP close
// reads as a cut stream and fails with a receive error that carries a non-zero system code.
TEST(HttpClientResponseTest, TlsBodyReadToTheCloseNeedsACloseNotification) {
  testing_peers::TestCertificates certificates;
  testing_peers::PeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  // Sets a process-wide default CA file so the test certificate chain verifies; it is reset after
  // both cases so later tests see no leftover setting.
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  const std::string body = Body();
  struct Case {
    const char* name;
    bool closeNotify;  // the peer ends the TLS stream properly
    bool success;
  } cases[] = {{"close notification", true, true}, {"bare TCP close", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Script().ReadUntil("\r\n\r\n").Write(Response("", body));
    if (c.closeNotify) script.TlsCloseNotify();
    else script.Close();
    ScriptedPeer peer(script, options);
    http_testing::RecordingListener listener;
    SafeOutput output;
    CHttpClient client;
    client.SetTimeout(5);
    client.SetEventHandler(&listener);
    client.SetOutputStream(&output);
    const std::string url = "https://localhost:" + std::to_string(peer.port()) + "/";
    EXPECT_EQ(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET), c.success);
    EXPECT_EQ(listener.success(), c.success);
    if (c.success) {
      EXPECT_EQ(output.str(), body);
      EXPECT_EQ(client.GetResponseCode(), 200);
    } else {
      EXPECT_EQ(client.GetResponseCode(), 502);
      EXPECT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_RCV_FAIL);
      EXPECT_NE(client.GetErrorInfo().nSystemErrorCode, 0);
    }
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
}

// A listener that deletes its client inside one chosen event and records
// any call that reaches it afterwards.
class DeletingListener : public Brantel::IHttpClientEvent {
 public:
  // Head and body progress both arrive through OnReceiveProgress; they are told apart by the
  // received count, 0 for the head and more than 0 for the body.
  enum Event { kSendProgress, kHeadProgress, kBodyProgress, kComplete };
  explicit DeletingListener(Event at) : at_(at) {}

  void OnSendProgress(Brantel::IHttpClient* client, long long, long long) override {
    Seen(client, at_ == kSendProgress);
  }
  void OnReceiveProgress(Brantel::IHttpClient* client, const char*, long long, long long received) override {
    Seen(client, (at_ == kHeadProgress && received == 0) || (at_ == kBodyProgress && received > 0));
  }
  void OnComplete(Brantel::IHttpClient* client, bool) override { Seen(client, at_ == kComplete); }

  // The thread that deleted the client (0 while none did).
  pid_t WaitForDeletion(Millis timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return thread_ != 0; });
    return thread_;
  }
  int callsAfterDeletion() {
    std::lock_guard<std::mutex> lock(mu_);
    return late_;
  }

 private:
  // The deleted flag is read under the lock, so any event that arrives after the deletion was
  // recorded counts as late and never touches the deleted client. The delete itself runs outside
  // the lock.
  void Seen(Brantel::IHttpClient* client, bool deleteNow) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (thread_ != 0) {
        ++late_;
        return;
      }
    }
    if (!deleteNow) return;
    delete client;
    std::lock_guard<std::mutex> lock(mu_);
    // The kernel thread id, not std::thread::id, because ThreadEnded looks the thread up under
    // /proc.
    thread_ = static_cast<pid_t>(syscall(SYS_gettid));
    cv_.notify_all();
  }

  const Event at_;
  std::mutex mu_;
  std::condition_variable cv_;
  pid_t thread_ = 0;
  int late_ = 0;
};

// Polls every 10 ms until the thread's /proc/self/task entry is gone, and returns false if it is
// still there after the timeout.
bool ThreadEnded(pid_t thread, Millis timeout) {
  const std::string path = "/proc/self/task/" + std::to_string(thread);
  const auto end = http_testing::Clock::now() + timeout;
  while (access(path.c_str(), F_OK) == 0) {
    if (http_testing::Clock::now() > end) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

// Unlike the earlier single-event test, the client is deleted in each kind of event in turn. The
// body of about 80 KB goes out in 4096-byte pieces 1 ms apart, roughly 20 pieces, so bytes are
// still arriving after a deletion in any early event.
TEST(HttpClientResponseTest, ListenerMayDeleteTheClientInAnyEvent) {
  // A body long enough to go on arriving after the deletion.
  const std::string body = Body();
  const std::string response = Response("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  const struct {
    const char* name;
    DeletingListener::Event at;
  } cases[] = {{"send progress", DeletingListener::kSendProgress},
               {"head progress", DeletingListener::kHeadProgress},
               {"body progress", DeletingListener::kBodyProgress},
               {"completion", DeletingListener::kComplete}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer stays open and silent after its writes, so the connection ends only because the
    // client let it go.
    ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").WriteSplit(response, 4096, Millis(1)).Silent());
    DeletingListener listener(c.at);
    SafeOutput output;
    Brantel::IHttpClient* client = new CHttpClient();
    client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    client->SetEventHandler(&listener);
    client->SetOutputStream(&output);
    ASSERT_TRUE(client->Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
    const pid_t thread = listener.WaitForDeletion(Millis(10000));
    ASSERT_NE(thread, 0);
    // Whatever the connection's thread does after the event shows up under
    // AddressSanitizer before the thread ends.
    EXPECT_TRUE(ThreadEnded(thread, Millis(20000)));
    // The peer must reach the end of its script on its first connection; a deleted client must not
    // leave the peer waiting.
    EXPECT_TRUE(peer.WaitForScriptEnd(0, Millis(10000)));
    // No event may reach the listener once the client it belonged to is gone.
    EXPECT_EQ(listener.callsAfterDeletion(), 0);
  }
}

TEST(HttpClientResponseTest, PiecesWithoutBytesAreRefusedAndLogged) {
  // A connection never reports a piece without bytes; one that reaches the
  // client is refused by the reader of the part being read (called here from
  // inside the client's own events, on the connection's thread).
  const struct {
    const char* name;
    bool chunkedBody;  // call while the chunked body is read, else while the head is awaited
    std::string text;  // the log text
  } cases[] = {
      {"head", false, "invalid parameter, pszData is null"},
      {"chunked body", true, "invalid parameter, length : 0, _IsChunked : 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = Script().ReadUntil("\r\n\r\n");
    if (c.chunkedBody) script.Write(Response("Transfer-Encoding: chunked\r\n", "5\r\nhel"));
    ScriptedPeer peer(script.Silent());
    http_testing::RecordingListener listener;
    CHttpClient client;
    client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
    client.SetEventHandler(&listener);
    std::atomic<bool> called{false};
    // Sits between the client and the recording listener and passes on only completions. Its other
    // two events call OnReceived directly, once, on the connection's thread.
    class Caller : public Brantel::IHttpClientEvent {
     public:
      Caller(CHttpClient& client, http_testing::RecordingListener& inner, bool chunked, std::atomic<bool>& called)
          : client_(client), inner_(inner), chunked_(chunked), called_(called) {}
      void OnSendProgress(Brantel::IHttpClient* c, long long total, long long sent) override {
        // In the head case the call comes at the first send progress, before any byte of the
        // response has arrived. It passes a null pointer with length 0.
        if (!chunked_ && !called_.exchange(true)) client_.OnReceived(nullptr, 0);
      }
      void OnReceiveProgress(Brantel::IHttpClient* c, const char* data, long long total, long long received) override {
        // In the chunked case the call comes once body bytes have been reported. It passes real
        // data with a length of 0 while the first chunk is still short.
        if (chunked_ && received > 0 && !called_.exchange(true)) client_.OnReceived(data, 0);
      }
      void OnComplete(Brantel::IHttpClient* c, bool success) override { inner_.OnComplete(c, success); }

     private:
      CHttpClient& client_;
      http_testing::RecordingListener& inner_;
      bool chunked_;
      std::atomic<bool>& called_;
    } caller(client, listener, c.chunkedBody, called);
    // Replaces the handler set just above. From here on the recording listener sees only the
    // completions that Caller forwards.
    client.SetEventHandler(&caller);
    ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
    ASSERT_TRUE(listener.WaitForCompletion(Millis(10000)));
    EXPECT_TRUE(called);
    EXPECT_FALSE(listener.success());
    EXPECT_EQ(client.GetResponseCode(), 502);
    // The refusal leaves a message in the logger's history naming the parameter the reader turned
    // down.
    EXPECT_NE(Brantel::CLogger::GetLogHistory().find(c.text), std::string::npos);
  }
}

}  // namespace
