// Reuse of a kept-alive connection after an exchange that did not end
// cleanly, at the level the transfer workers use the client: a client made by
// the factory with a listener, in asynchronous mode, asking to keep its
// connection alive, with Close(false) before each next request. Whatever cut
// the first exchange short (an output stream that refuses a write, a body
// that breaks, the caller closing, a request body whose source shrank, a
// reply that came before the whole request was sent), the next request goes
// out on a connection of its own and reads its own response: no byte of one
// exchange is read or written as part of another. The peers' bodies carry
// bytes that look like a response, so that such a mix-up would show.
#include <Brantel/HttpClientFactory.h>

#include <HttpMessages.h>
#include <HttpPeer.h>
#include <Multipart.h>
#include <ScriptedPeer.h>
#include <TempDir.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClientFactory;
using Brantel::IHttpClient;
using http_testing::RecordingListener;
using http_testing::SafeOutput;
using testing_peers::HttpPeer;
using testing_peers::HttpReply;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

const Millis kWait(20000);

// What a confused client would take for the answer to its next request.
const std::string kDisguised = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: Keep-Alive\r\n\r\nEVIL!";

// `size` bytes of filler with kDisguised at `at`.
std::string DisguisedBody(std::size_t size, std::size_t at) {
  std::string body(size, '.');
  for (std::size_t i = 0; i < size; i += 64) body[i] = '\n';
  body.replace(at, kDisguised.size(), kDisguised);
  return body;
}

// An output stream on a disk that fills up: it takes `room` bytes, then
// refuses every write.
class FillingOutput : public std::streambuf {
 public:
  explicit FillingOutput(std::size_t room) : room_(room) {}

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const std::size_t taken = std::min(static_cast<std::size_t>(n), room_);
    room_ -= taken;
    return static_cast<std::streamsize>(taken);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (room_ == 0) return traits_type::eof();
    --room_;
    return c;
  }

 private:
  std::size_t room_;
};

// A client as the transfer workers hold one.
std::unique_ptr<IHttpClient> WorkerClient(RecordingListener& listener) {
  std::unique_ptr<IHttpClient> client(CHttpClientFactory::CreateHttpClient(&listener));
  client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  return client;
}

// Downloads: the first one ends early in one of several ways; the second one
// on the same client must read its own response.
TEST(HttpClientReuseTest, DownloadAfterAnUncleanExchangeUsesAConnectionOfItsOwn) {
  enum class End {
    kCompletes,       // the client completes the exchange (well or not)
    kCloseInEvent,    // the caller closes from its progress event
    kCloseWhenHeld,   // the caller closes from its own thread mid-body
    kGiveUp,          // a synchronous caller gives up waiting mid-body
  };
  const std::size_t kHoldAt = 400000;
  const std::string big = DisguisedBody(2000000, kHoldAt);
  const std::string badChunks = "5\r\nhello\r\nzz\r\n";
  const std::string notGzip(1000, 'g');
  struct Case {
    const char* name;
    HttpReply first;
    std::size_t outputRoom;  // bytes the first output takes (SIZE_MAX: all)
    End end;
    bool firstSucceeds;
    std::size_t connections;  // after the second download
  } cases[] = {
      {"the output stream refuses a write", HttpReply::Ok(big).HoldAfter(kHoldAt), 300000, End::kCompletes, false, 2},
      {"the chunked framing breaks",
       HttpReply::Ok(badChunks + kDisguised)
           .Header("Transfer-Encoding", "chunked")
           .Header("Connection", "Keep-Alive")
           .RawFraming()
           .HoldAfter(badChunks.size()),
       SIZE_MAX, End::kCompletes, false, 2},
      {"the compressed body does not decode",
       HttpReply::Ok(notGzip + kDisguised).Header("Content-Encoding", "gzip").HoldAfter(notGzip.size()), SIZE_MAX,
       End::kCompletes, false, 2},
      {"the peer cuts the body", HttpReply::Ok(big).DropAfter(100000), SIZE_MAX, End::kCompletes, false, 2},
      {"the caller closes in its progress event", HttpReply::Ok(big).HoldAfter(kHoldAt), SIZE_MAX,
       End::kCloseInEvent, false, 2},
      {"the caller closes mid-body", HttpReply::Ok(big).HoldAfter(kHoldAt), SIZE_MAX, End::kCloseWhenHeld, false,
       2},
      {"the caller gives up mid-body", HttpReply::Ok(big).HoldAfter(kHoldAt), SIZE_MAX, End::kGiveUp, false, 2},
      {"a clean exchange keeps its connection", HttpReply::Ok("whole"), SIZE_MAX, End::kCompletes, true, 1},
  };
  // One row; a failed assertion ends the row, not the table.
  const auto run = [](const Case& c) {
    HttpPeer peer;
    peer.Queue("GET", "/big", c.first);
    peer.Route("GET", "/small", HttpReply::Ok("small"));
    FillingOutput first(c.outputRoom);
    SafeOutput second;
    RecordingListener listener;
    std::promise<void> closed;
    std::atomic<bool> closing{false};
    if (c.end == End::kCloseInEvent) {
      listener.on_receive_progress = [&](IHttpClient* client, long long received) {
        if (received < 100000 || closing.exchange(true)) return;
        client->Close(false);
        closed.set_value();
      };
    }
    std::unique_ptr<IHttpClient> client = WorkerClient(listener);
    client->SetOutputStream(&first);
    if (c.end == End::kGiveUp) {
      client->SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
      client->SetTimeout(1);
    }
    const bool started = client->Request(peer.Url("/big").c_str(), Brantel::HTTP_METHOD_GET);
    ASSERT_EQ(started, c.end != End::kGiveUp);
    switch (c.end) {
      case End::kCompletes:
        ASSERT_TRUE(listener.WaitForCompletions(1, kWait));
        EXPECT_EQ(listener.success(), c.firstSucceeds);
        break;
      case End::kCloseInEvent:
        ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
        break;
      case End::kCloseWhenHeld:
        ASSERT_TRUE(peer.WaitForHeld(1, kWait));
        client->Close(false);
        break;
      case End::kGiveUp:
        EXPECT_EQ(client->GetErrorInfo().nErrorCode, Brantel::E_RCV_TIMEOUT);
        client->SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
        client->SetTimeout(45);
        break;
    }
    const int before = listener.completions();

    client->Close(false);
    client->SetOutputStream(&second);
    ASSERT_TRUE(client->Request(peer.Url("/small").c_str(), Brantel::HTTP_METHOD_GET));
    // The rest of the first body goes out now, disguised response included.
    peer.ReleaseAll();
    ASSERT_TRUE(listener.WaitForCompletions(before + 1, kWait));
    EXPECT_TRUE(listener.success());
    EXPECT_EQ(client->GetResponseCode(), 200);
    EXPECT_EQ(second.str(), "small");
    ASSERT_TRUE(peer.WaitForRequests(2, kWait));
    EXPECT_EQ(peer.Request(1).path, "/small");
    EXPECT_EQ(peer.Request(1).connection, c.connections - 1);
    EXPECT_EQ(peer.ConnectionCount(), c.connections);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A file of `size` bytes whose lines name `tag`.
void WriteFile(const std::string& path, const std::string& tag, std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += tag + " line " + std::to_string(line) + "\n";
  text.resize(size);
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The requests that the bytes of one connection hold, whole ones only.
std::vector<testing_peers::RecordedRequest> WholeRequests(const std::string& bytes) {
  testing_peers::HttpRequestParser parser;
  parser.Append(bytes.data(), bytes.size());
  std::vector<testing_peers::RecordedRequest> requests;
  while (parser.Parse() == testing_peers::HttpRequestParser::Result::kRequest) requests.push_back(parser.Take());
  return requests;
}

// Uploads as the upload worker sends them (a multipart form of a text part
// and the file): the first one ends before its whole body went out; the
// second one, of an intact file, must arrive whole on a connection of its
// own, never as the rest of the first body.
TEST(HttpClientReuseTest, UploadAfterAnUncleanExchangeUsesAConnectionOfItsOwn) {
  const std::size_t kFileSize = 1 << 20;
  const std::string stored = http_testing::Response("Connection: Keep-Alive\r\nContent-Length: 6\r\n", "stored");
  const Script answerWhole = Script().ReadHttpRequest().Write(stored).Loop();
  enum class Hook { kNone, kShrinkSource, kRemoveSource, kClose };
  struct Case {
    const char* name;
    Script firstConnection;
    Hook hook;
    bool completes;           // the first upload reaches the listener
    std::size_t connections;  // after the second upload
  } cases[] = {
      {"the source shrinks mid-body", Script().ReadUntil("\r\n\r\n"), Hook::kShrinkSource, true, 2},
      {"the source goes before its first read", Script().ReadUntil("\r\n\r\n"), Hook::kRemoveSource, true, 2},
      {"the caller closes mid-body", Script().ReadUntil("\r\n\r\n"), Hook::kClose, false, 2},
      // The answer comes, the peer reads no more: the body cannot all go out.
      {"the peer answers before the body arrived",
       Script().ReadUntil("\r\n\r\n").Write(http_testing::Response(
           "Connection: Keep-Alive\r\nContent-Length: 5\r\n", "early")).Stall(),
       Hook::kNone, true, 2},
      {"a whole upload keeps its connection", answerWhole, Hook::kNone, true, 1},
  };
  // One row; a failed assertion ends the row, not the table.
  const auto run = [&answerWhole](const Case& c) {
    testing_support::TempDir dir;
    const std::string firstFile = dir.file("first.bin");
    const std::string secondFile = dir.file("second.bin");
    WriteFile(firstFile, "first", kFileSize);
    WriteFile(secondFile, "second", kFileSize);
    ScriptedPeer peer(answerWhole);
    peer.QueueScript(c.firstConnection);

    RecordingListener listener;
    std::promise<void> acted;
    std::atomic<bool> fired{false};
    if (c.hook != Hook::kNone) {
      listener.on_send_progress = [&](IHttpClient* client, long long sent) {
        if (c.hook != Hook::kRemoveSource && sent < 200000) return;
        if (fired.exchange(true)) return;
        if (c.hook == Hook::kShrinkSource) EXPECT_EQ(::truncate(firstFile.c_str(), 100000), 0);
        if (c.hook == Hook::kRemoveSource) EXPECT_EQ(std::remove(firstFile.c_str()), 0);
        if (c.hook == Hook::kClose) client->Close(false);
        acted.set_value();
      };
    }
    SafeOutput output;
    std::unique_ptr<IHttpClient> client = WorkerClient(listener);
    client->SetOutputStream(&output);
    client->AddParameter("params", "{\"name\":\"first.bin\"}", Brantel::HTTP_PARAM_TEXT);
    client->AddParameter("file", firstFile.c_str(), Brantel::HTTP_PARAM_FILE);
    ASSERT_TRUE(client->Request(http_testing::Url(peer.port(), "/up").c_str(), Brantel::HTTP_METHOD_POST));
    if (c.hook != Hook::kNone) ASSERT_EQ(acted.get_future().wait_for(kWait), std::future_status::ready);
    if (c.completes) ASSERT_TRUE(listener.WaitForCompletions(1, kWait));
    if (c.hook == Hook::kShrinkSource || c.hook == Hook::kRemoveSource) {
      EXPECT_FALSE(listener.success());
      EXPECT_EQ(client->GetErrorInfo().nErrorCode, Brantel::E_READ_ERROR);
    }
    const int before = listener.completions();

    client->Close(false);
    SafeOutput reply;
    client->SetOutputStream(&reply);
    client->AddParameter("params", "{\"name\":\"second.bin\"}", Brantel::HTTP_PARAM_TEXT);
    client->AddParameter("file", secondFile.c_str(), Brantel::HTTP_PARAM_FILE);
    ASSERT_TRUE(client->Request(http_testing::Url(peer.port(), "/up").c_str(), Brantel::HTTP_METHOD_POST));
    ASSERT_TRUE(listener.WaitForCompletions(before + 1, kWait));
    EXPECT_TRUE(listener.success());
    EXPECT_EQ(client->GetResponseCode(), 200);
    EXPECT_EQ(reply.str(), "stored");
    ASSERT_EQ(peer.ConnectionCount(), c.connections);

    // The connection that carried the second upload holds it whole, as the
    // last of its requests, and nothing of it went anywhere else.
    const std::size_t carrier = c.connections - 1;
    const std::vector<testing_peers::RecordedRequest> requests = WholeRequests(peer.Received(carrier));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.size(), carrier == 0 ? 2u : 1u);
    testing_peers::MultipartBody form;
    std::string error;
    ASSERT_TRUE(testing_peers::ParseMultipartRequest(requests.back(), &form, &error)) << error;
    ASSERT_NE(form.Find("params"), nullptr);
    EXPECT_EQ(form.Find("params")->data, "{\"name\":\"second.bin\"}");
    ASSERT_NE(form.Find("file"), nullptr);
    EXPECT_TRUE(form.Find("file")->data == ReadFile(secondFile)) << "the second file arrived changed";
    if (carrier != 0) EXPECT_EQ(peer.Received(0).find("second"), std::string::npos);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

}  // namespace
