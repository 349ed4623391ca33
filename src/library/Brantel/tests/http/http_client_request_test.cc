// The request side of the HTTP client against the scripted peer: the head on
// the wire, URLs, cookies, connection reuse, the reduced head after "x-fs",
// and paced uploads.
#include <Brantel/Brantel.h>
#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>
#include <Brantel/SSLCommunicator.h>

#include <HttpPeer.h>
#include <ScriptedPeer.h>
#include <TempDir.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClient;
using Brantel::HOST_INFO;
using http_testing::Response;
using http_testing::Url;
using testing_peers::Millis;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

const std::string kOk = Response("Content-Length: 2\r\n", "ok");
const std::string kKeepAliveOk = Response("Connection: Keep-Alive\r\nContent-Length: 2\r\n", "ok");

Script OneExchange(const std::string& response) { return Script().ReadUntil("\r\n\r\n").Write(response).Close(); }

TEST(HttpClientRequestTest, FirstGetCarriesExactlyTheDefaultHeadersInOrder) {
  ScriptedPeer peer(OneExchange(kOk));
  CHttpClient client;
  ASSERT_TRUE(client.Request(Url(peer.port(), "/a/b?x=1").c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
  EXPECT_EQ(peer.Received(0),
            "GET /a/b?x=1 HTTP/1.1\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "Connection: close\r\n"
            "Content-Length: 0\r\n"
            "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"
            "User-Agent: HttpClient 1.0 (zuv)\r\n"
            "\r\n");
  EXPECT_EQ(client.GetResponseCode(), 200);
  EXPECT_FALSE(client.IsConnected());
}

TEST(HttpClientRequestTest, UrlTable) {
  const std::string longQuery = "?q=" + std::string(10000, 'a') + "//b";
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    unsigned short port;
    std::string path;
    bool tls;
  } cases[] = {
      {"http://h:8080//a//b/", true, "h", 8080, "/a/b", false},
      {"https://h", true, "h", 443, "/", true},
      {"https://h:443/x", true, "h", 443, "/x", true},
      {"HTTPS://H/x", true, "H", 443, "/x", true},
      {"Http://h/", true, "h", 80, "/", false},
      {"http://h:/p", true, "h", 80, "/p", false},
      {"http://h/p?u=http://x//y&z=1", true, "h", 80, "/p?u=http://x//y&z=1", false},
      {"http://h//p//?a=1//2", true, "h", 80, "/p?a=1//2", false},
      {"http://h?x=1", true, "h", 80, "/?x=1", false},
      {"http://h/p#frag", true, "h", 80, "/p", false},
      {"http://h/p" + longQuery, true, "h", 80, "/p" + longQuery, false},
      {"http://h:65535/", true, "h", 65535, "/", false},
      {"http://h:0/", false, "", 0, "", false},
      {"http://h:65536/", false, "", 0, "", false},
      {"http://h:70000/", false, "", 0, "", false},
      {"http://h:8x/", false, "", 0, "", false},
      {"http://h:-1/", false, "", 0, "", false},
      {"http://:80/", false, "", 0, "", false},
      {"http:", false, "", 0, "", false},
      {"http:///", false, "", 0, "", false},
      {"ftp://h/", false, "", 0, "", false},
      {"httpx://h/", false, "", 0, "", false},
      // User information is refused: the client sends no credentials from a
      // URL, and a host judged by the text after "@" (a white list) must be
      // the host it connects to.
      {"http://u@h/x", false, "", 0, "", false},
      {"http://u:p@h:80/x", false, "", 0, "", false},
      {"http://a.b\\@h/", false, "", 0, "", false},
      {"http://h/p?x=a@b", true, "h", 80, "/p?x=a@b", false},
      {"http://h/a@b#c@d", true, "h", 80, "/a@b", false},
      {"http://h/a b", false, "", 0, "", false},
      {"http://h/a\r\nX: 1", false, "", 0, "", false},
      {"", false, "", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    HOST_INFO target;
    ASSERT_EQ(CHttpClient::ParseUrl(c.url.c_str(), target), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(target.strHost, c.host);
    EXPECT_EQ(target.nPort, c.port);
    EXPECT_EQ(target.strPath, c.path);
    EXPECT_EQ(target.bSSL, c.tls);
    EXPECT_EQ(target.strUrl, c.url);
  }
}

TEST(HttpClientRequestTest, RefusedUrlsNeverReachTheListener) {
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetEventHandler(&listener);
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  for (const char* url : {"http://127.0.0.1:99999/", "http://127.0.0.1:0/", "gopher://127.0.0.1/", "http:"}) {
    EXPECT_FALSE(client.Request(url, Brantel::HTTP_METHOD_GET)) << url;
  }
  EXPECT_FALSE(client.Request(nullptr, Brantel::HTTP_METHOD_GET));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.completions(), 0);
}

// A request refused before its exchange (an unusable URL) drops the body it
// was given: the next request carries only its own, not a two-part body.
TEST(HttpClientRequestTest, RefusedRequestDropsItsBody) {
  testing_peers::HttpPeer peer;
  peer.Route("POST", "/s", testing_peers::HttpReply::Ok("ok"));
  CHttpClient client;
  for (const char* url : {"http:", "gopher://127.0.0.1/", static_cast<const char*>(nullptr)}) {
    ASSERT_TRUE(client.AddStreamParameter("", "first", 5));
    EXPECT_FALSE(client.Request(url, Brantel::HTTP_METHOD_POST));
  }
  ASSERT_TRUE(client.AddStreamParameter("", "second", 6));
  ASSERT_TRUE(client.Request(peer.Url("/s").c_str(), Brantel::HTTP_METHOD_POST));
  ASSERT_TRUE(peer.WaitForRequests(1, Millis(5000)));
  EXPECT_EQ(peer.Request(0).body, "second");
}

TEST(HttpClientRequestTest, PathQueryAndHostOnTheWire) {
  ScriptedPeer peer(OneExchange(kOk));
  CHttpClient client;
  client.AddParameter("a", "1", Brantel::HTTP_PARAM_TEXT);
  client.AddParameter("b", "x y", Brantel::HTTP_PARAM_TEXT);
  const std::string url = "http://localhost:" + std::to_string(peer.port()) + "//dir//file/?keep=a//b";
  ASSERT_TRUE(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
  const std::string head = peer.Received(0);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /dir/file?keep=a//b&a=1&b=x y HTTP/1.1");
  EXPECT_NE(head.find("\r\nHost: localhost:" + std::to_string(peer.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST(HttpClientRequestTest, CookiesGoOutAndSetCookieKeepsOnlyTheCookie) {
  ScriptedPeer peer(OneExchange(Response(
      "Set-Cookie: a=9; Path=/; HttpOnly\r\nSet-Cookie: c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
      "Content-Length: 2\r\n",
      "ok")));
  CHttpClient client;
  client.SetCookies("a=1; b = 2 ;c");
  EXPECT_EQ(client.GetCookies(), "a=1;b=2;");
  client.SetCookies("bad=x\r\ny");
  EXPECT_EQ(client.GetCookies(), "a=1;b=2;");
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
  EXPECT_NE(peer.Received(0).find("\r\nCookie: a=1;b=2;\r\n"), std::string::npos);
  EXPECT_EQ(client.GetCookies(), "a=9;b=2;c=3;");
  EXPECT_EQ(client.GetResponseHeader("SET-COOKIE"), "c=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
  client.SetCookies("");
  EXPECT_EQ(client.GetCookies(), "");
}

TEST(HttpClientRequestTest, HeadersWithLineBreaksAreRefused) {
  ScriptedPeer peer(OneExchange(kOk));
  CHttpClient client;
  client.AddRequestHeader("X-Good", "1", true);
  client.AddRequestHeader("X-Bad", "v\r\nInjected: 1", true);
  client.AddRequestHeader("X-Bad\r\nInjected", "1", true);
  client.AddRequestHeader("X-Lf", "a\nb", true);
  EXPECT_EQ(client.GetRequestHeader("X-Bad"), "");
  EXPECT_EQ(client.GetRequestHeader("X-Lf"), "");
  Brantel::SetHttpCustomHeader("X-Custom", "c\r\nInjected: 2");
  Brantel::SetHttpCustomHeader("X-Custom-Good", "fine");
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
  const std::string head = peer.Received(0);
  EXPECT_EQ(head.find("Injected"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Good: 1\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Custom-Good: fine\r\n"), std::string::npos);
  Brantel::g_httpCustomHeader.clear();
}

TEST(HttpClientRequestTest, KeepAliveReusesOnlyTheSameHostPortAndScheme) {
  ScriptedPeer first(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).Loop());
  ScriptedPeer second(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).Loop());
  CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  ASSERT_TRUE(client.Request(Url(first.port(), "/1").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_NE(client.GetConnectedTime(), 0);
  ASSERT_TRUE(client.Request(Url(first.port(), "/2").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(first.ConnectionCount(), 1u);
  // Same host, other port: a new connection.
  ASSERT_TRUE(client.Request(Url(second.port(), "/3").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(second.ConnectionCount(), 1u);
  ASSERT_TRUE(client.Request(Url(first.port(), "/4").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(first.ConnectionCount(), 2u);
  ASSERT_TRUE(first.WaitForReceived(0, "GET /2 ", Millis(2000)));
  EXPECT_NE(first.Received(0).find("GET /1 "), std::string::npos);
  EXPECT_NE(first.Received(0).find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
  // Close(false) keeps the connection, Close(true) ends it.
  client.Close(false);
  EXPECT_TRUE(client.IsConnected());
  client.Close(true);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.GetConnectedTime(), 0);
}

// A kept-alive exchange that its owner closes before it completed takes its
// connection with it: its late reply reaches neither the output stream the
// owner points elsewhere at once nor the next request.
TEST(HttpClientRequestTest, ClosingAnUnfinishedKeptAliveExchangeEndsItsConnection) {
  testing_peers::HttpPeer peer;
  peer.Queue("GET", "/slow", testing_peers::HttpReply::Ok("late").Held());
  peer.Route("GET", "/next", testing_peers::HttpReply::Ok("next"));
  CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  std::stringbuf first;
  client.SetOutputStream(&first);
  std::thread closer([&] {
    if (peer.WaitForHeld(1, Millis(20000))) client.Close(false);
  });
  EXPECT_FALSE(client.Request(peer.Url("/slow").c_str(), Brantel::HTTP_METHOD_GET));
  closer.join();
  EXPECT_FALSE(client.IsConnected());
  std::stringbuf other;
  client.SetOutputStream(&other);
  peer.ReleaseAll();
  EXPECT_TRUE(peer.WaitForConnectionEnd(0, Millis(5000)));
  EXPECT_EQ(other.str(), "");

  ASSERT_TRUE(client.Request(peer.Url("/next").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(other.str(), "next");
  EXPECT_EQ(first.str(), "");
}

TEST(HttpClientRequestTest, ReducedHeadAfterSessionValueOnKeptConnection) {
  const std::string first = Response("Connection: Keep-Alive\r\nx-fs: S1\r\nContent-Length: 2\r\n", "ok");
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  ScriptedPeer peer(Script()
                        .ReadUntil("\r\n\r\n")
                        .Write(first)
                        .ReadUntil("\r\n\r\n")
                        .ReadBytes(body.size())
                        .Write(kKeepAliveOk));
  CHttpClient client;
  client.EnableCustomEncryption(true);
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  client.AddRequestHeader(Brantel::kXKavoCommand, "sendMessage", true);
  client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  client.AddStreamParameter("", "first", 5);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/S4").c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(client.GetSavedSession(), "S1");

  client.AddRequestHeader("x-fe", "0001", true);
  client.AddRequestHeader(Brantel::kHttpTransferEncoding, Brantel::kHttpChunked, true);
  client.AddStreamParameter("", body.data(), static_cast<int>(body.size()));
  ASSERT_TRUE(client.Request(Url(peer.port(), "/S4").c_str(), Brantel::HTTP_METHOD_POST));
  ASSERT_TRUE(peer.WaitForReceived(0, "hello\r\n0\r\n\r\n", Millis(5000)));
  const std::string received = peer.Received(0);
  const std::string second = received.substr(received.find("POST", 10));
  // The body framed in chunks says where it ends: no Content-Length beside
  // Transfer-Encoding.
  EXPECT_EQ(second,
            "POST /S4 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"
            "Transfer-Encoding: chunked\r\n"
            "x-fe: 0001\r\n"
            "x-fs: S1\r\n"
            "\r\n" + body);
  EXPECT_EQ(received.find("X-Kavo-Command"), std::string::npos);
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

// Content-Length goes out exactly when no Transfer-Encoding does, in a full
// head and in the reduced one, whatever the caller set and however it spelt
// the names; the body's bytes stay as given. The measured length stays the
// request's: the send progress counts it, and an exchange that sent it all
// keeps its connection.
TEST(HttpClientRequestTest, AFramedBodyGoesWithoutContentLength) {
  const std::string framed = "5\r\nhello\r\n0\r\n\r\n";
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;  // set by the caller before the request
    bool customEncryption;
    std::string body;
    bool replyNamesSession;  // the reply carries "x-fs": the next request goes with the reduced head
    std::vector<std::string> expectedNames;
    std::string expectedLength;  // "" for none
  } rows[] = {
      {"chunked, with a length of the caller's",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "999"}},
       false,
       framed,
       false,
       {"Accept-Encoding", "Connection", "Content-Type", "Host", "Transfer-Encoding", "User-Agent"},
       ""},
      {"chunked, the name in lower case",
       {{"transfer-encoding", "chunked"}, {"content-length", "999"}},
       false,
       framed,
       false,
       {"Accept-Encoding", "Connection", "Content-Type", "Host", "User-Agent", "transfer-encoding"},
       ""},
      {"not framed, a length of the caller's in lower case",
       {{"content-length", "999"}},
       false,
       "hello",
       true,
       {"Accept-Encoding", "Connection", "Content-Length", "Content-Type", "Host", "User-Agent"},
       "5"},
      {"reduced head, chunked",
       {{"Transfer-Encoding", "chunked"}, {"x-fe", "1"}},
       true,
       framed,
       true,
       {"Host", "Transfer-Encoding", "x-fe", "x-fs"},
       ""},
      {"reduced head without custom encryption: no Transfer-Encoding goes",
       {{"Transfer-Encoding", "chunked"}, {"x-fe", "1"}},
       false,
       framed,
       false,
       {"Content-Length", "Host", "x-fs"},
       std::to_string(framed.size())},
  };
  testing_peers::HttpPeer peer;
  for (const Row& row : rows) {
    testing_peers::HttpReply reply = testing_peers::HttpReply::Ok("ok").Header("Connection", "Keep-Alive");
    if (row.replyNamesSession) reply.Header("x-fs", "S1");
    peer.Queue("POST", "/s", reply);
  }
  CHttpClient client;
  std::size_t index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    http_testing::RecordingListener listener;
    client.SetEventHandler(&listener);
    client.EnableCustomEncryption(row.customEncryption);
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    for (const auto& header : row.headers) client.AddRequestHeader(header.first.c_str(), header.second.c_str(), true);
    client.AddStreamParameter("", row.body.data(), static_cast<int>(row.body.size()));
    ASSERT_TRUE(client.Request(peer.Url("/s").c_str(), Brantel::HTTP_METHOD_POST));
    ASSERT_TRUE(peer.WaitForRequests(index + 1, Millis(5000)));
    const testing_peers::RecordedRequest request = peer.Request(index++);
    EXPECT_EQ(request.HeaderNames(), row.expectedNames);
    EXPECT_EQ(request.Header("Content-Length"), row.expectedLength);
    EXPECT_EQ(request.WireBody(), row.body);
    EXPECT_EQ(client.GetResponseCode(), 200);
    // The progress counted the head and the whole body.
    EXPECT_EQ(listener.total(), listener.sends().back());
    EXPECT_EQ(listener.total() - static_cast<long long>(row.body.size()),
              static_cast<long long>(listener.sends().front()));
    for (const auto& header : row.headers) client.RemoveRequestHeader(header.first.c_str());
    client.SetEventHandler(nullptr);
  }
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

TEST(HttpClientRequestTest, SynchronousRequestFailsWhenTheHeadCannotBeBuilt) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).Silent());
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetEventHandler(&listener);
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  ASSERT_TRUE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_EQ(listener.completions(), 1);
  // An empty thrift body is refused on the kept connection, inside Request.
  client.AddRequestHeader(Brantel::kHttpContentType, Brantel::kContentTypeThrift, true);
  EXPECT_FALSE(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(listener.completions(), 2);
  EXPECT_FALSE(listener.success());
  EXPECT_EQ(client.GetResponseCode(), 0);
}

TEST(HttpClientRequestTest, UploadIsPacedInPiecesOfFourToSixtyFourKilobytes) {
  testing_support::TempDir dir;
  std::string data(1500000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  {
    std::ofstream out(dir.file("upload.jpg"), std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ScriptedPeer peer(Script().ReadHttpRequest().Write(kOk).Close());
  http_testing::RecordingListener listener;
  CHttpClient client;
  client.SetEventHandler(&listener);
  client.AddParameter("id", "42", Brantel::HTTP_PARAM_TEXT);
  client.AddParameter("photo", dir.file("upload.jpg").c_str(), Brantel::HTTP_PARAM_FILE);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/upload").c_str(), Brantel::HTTP_METHOD_POST));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));

  const std::string received = peer.Received(0);
  const std::size_t headEnd = received.find("\r\n\r\n") + 4;
  const std::string head = received.substr(0, headEnd);
  const std::string body = received.substr(headEnd);
  EXPECT_NE(head.find("Content-Type: multipart/form-data; boundary=------abc79YGY19-81CMY19-09YCW20--\r\n"),
            std::string::npos);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(body.find(data.substr(0, 1000)), std::string::npos);

  const std::vector<long long> sends = listener.sends();
  ASSERT_GT(sends.size(), 3u);
  EXPECT_EQ(sends.front(), static_cast<long long>(headEnd));
  EXPECT_EQ(sends.back(), listener.total());
  for (std::size_t i = 1; i < sends.size(); ++i) {
    const long long piece = sends[i] - sends[i - 1];
    EXPECT_LE(piece, 65536 + 2) << i;
    if (i + 1 < sends.size()) EXPECT_GE(piece, 4096) << i;
  }
}

TEST(HttpClientRequestTest, CapitalisedHttpsSchemeUsesTlsWithServerName) {
  testing_peers::TestCertificates certificates;
  testing_peers::PeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  ScriptedPeer peer(OneExchange(kOk), options);
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates.ca_file().c_str());
  CHttpClient client;
  const std::string url = "HTTPS://localhost:" + std::to_string(peer.port()) + "/secure";
  EXPECT_TRUE(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
  EXPECT_TRUE(peer.HandshakeDone(0));
  EXPECT_EQ(peer.Sni(0), "localhost");
  EXPECT_NE(peer.Received(0).find("\r\nHost: localhost:" + std::to_string(peer.port()) + "\r\n"), std::string::npos);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
}

TEST(HttpClientRequestTest, ReuseChecksTheSchemeToo) {
  testing_peers::TestCertificates certificates;
  testing_peers::PeerOptions options;
  options.certificate_file = certificates.leaf().certificate;
  options.private_key_file = certificates.leaf().private_key;
  // One port, first plain then TLS: the plain keep-alive connection must not
  // carry the https request. The second connection gets a TLS hello, which
  // the plain peer answers by closing.
  ScriptedPeer plain(Script().ReadBytes(5).Close());
  plain.QueueScript(Script().ReadUntil("\r\n\r\n").Write(kKeepAliveOk).Loop());
  CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  ASSERT_TRUE(client.Request(Url(plain.port()).c_str(), Brantel::HTTP_METHOD_GET));
  ASSERT_TRUE(client.IsConnected());
  const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  EXPECT_FALSE(client.Request(tlsUrl.c_str(), Brantel::HTTP_METHOD_GET));
  // The plain peer saw one request only: the https one went to a new TLS connection.
  EXPECT_EQ(plain.ConnectionCount(), 2u);
  EXPECT_EQ(plain.Received(0).find("GET / HTTP/1.1", 5), std::string::npos);
}

TEST(HttpClientRequestTest, ContentTypeBelongsToItsOwnRequest) {
  // A multipart POST, a form PUT, a GET and an octet-stream POST in turn on
  // one client: each carries the type of its own body, or none. A type the
  // caller set stays for every request.
  ScriptedPeer peer(Script().ReadHttpRequest().Write(kOk).Close());
  CHttpClient client;
  const auto headOf = [&](std::size_t index) {
    EXPECT_TRUE(peer.WaitForScriptEnd(index, Millis(5000)));
    const std::string received = peer.Received(index);
    return received.substr(0, received.find("\r\n\r\n") + 2);
  };
  const auto typeOf = [&](std::size_t index) {
    const std::string head = headOf(index);
    const std::size_t at = head.find("\r\nContent-Type: ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + 16;
    return head.substr(start, head.find("\r\n", start) - start);
  };

  client.AddParameter("id", "42", Brantel::HTTP_PARAM_TEXT);
  client.AddStreamParameter("photo", "bytes", 5);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/1").c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(typeOf(0), "multipart/form-data; boundary=------abc79YGY19-81CMY19-09YCW20--");

  client.AddParameter("name", "value", Brantel::HTTP_PARAM_TEXT);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/2").c_str(), Brantel::HTTP_METHOD_PUT));
  EXPECT_EQ(typeOf(1), Brantel::kContentTypeFormData);

  ASSERT_TRUE(client.Request(Url(peer.port(), "/3").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(typeOf(2), "");

  client.AddStreamParameter("blob", "raw", 3);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/4").c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(typeOf(3), Brantel::kContentTypeOctetStream);

  client.AddRequestHeader(Brantel::kHttpContentType, "application/x-thrift", true);
  client.AddStreamParameter("call", "abc", 3);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/5").c_str(), Brantel::HTTP_METHOD_POST));
  EXPECT_EQ(typeOf(4), "application/x-thrift");
  client.AddParameter("a", "1", Brantel::HTTP_PARAM_TEXT);
  ASSERT_TRUE(client.Request(Url(peer.port(), "/6").c_str(), Brantel::HTTP_METHOD_PUT));
  EXPECT_EQ(typeOf(5), "application/x-thrift");
  EXPECT_EQ(client.GetRequestHeader(Brantel::kHttpContentType), "application/x-thrift");
}

TEST(HttpClientRequestTest, RequestLogNeverShowsSecretHeaderValues) {
  // Every value marked "secret" must stay out of the log, on the wire or not;
  // the other headers are still logged with their values. The summary is
  // logged after the response head, or when the peer closes before any.
  const std::string responseHead =
      "X-Kavo-Next-Access: secret-next-access\r\nSet-Cookie: sid=secret-set-cookie\r\n"
      "x-fs: secret-session-value\r\nX-Visible: shown-response\r\nContent-Length: 2\r\n";
  struct Case {
    const char* name;
    Script script;
    bool answered;
  } cases[] = {
      {"answered", OneExchange(Response(responseHead, "ok")), true},
      {"closed before answering", Script().ReadUntil("\r\n\r\n").Close(), false},
  };
  const std::vector<std::pair<std::string, std::string>> requestHeaders = {
      {"X-Kavo-Access", "secret-access"},
      {"Authorization", "Bearer secret-authorization"},
      {"X-Kavo-ChannelToken", "secret-channel-token"},
      {"x-push-TOKEN-id", "secret-any-token"},
      {"X-Session-Key", "secret-any-session"},
      {"x-fcs", "secret-wrapped-key"},
      {"X-Kavo-Application", "shown-request"},
  };
  const std::vector<std::string> redactedNames = {"X-Kavo-Access", "Authorization", "X-Kavo-ChannelToken",
                                                  "x-push-TOKEN-id", "X-Session-Key", "x-fcs", "Cookie"};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    std::string history;
    {
      CHttpClient client;
      client.SetCookies("sid=secret-cookie");
      client.SetCookies("bad=secret-bad-cookie\r\nx");  // refused, and logged as refused
      for (const auto& header : requestHeaders) client.AddRequestHeader(header.first.c_str(), header.second.c_str(), true);
      EXPECT_EQ(client.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET), c.answered);
      ASSERT_TRUE(peer.WaitForScriptEnd(0, Millis(5000)));
      // The values go out as they are: only the log is redacted.
      for (const auto& header : requestHeaders) {
        EXPECT_NE(peer.Received(0).find(header.first + ": " + header.second + "\r\n"), std::string::npos)
            << header.first;
      }
    }
    history = Brantel::CLogger::GetLogHistory();
    EXPECT_EQ(history.find("secret-"), std::string::npos) << history;
    // This request's summary: from its head to the next summary.
    const std::size_t host = history.find("Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n");
    ASSERT_NE(host, std::string::npos) << history;
    const std::size_t start = history.rfind("REQUEST HEADERS", host);
    ASSERT_NE(start, std::string::npos) << history;
    const std::string summary = history.substr(start, history.find("REQUEST HEADERS", host) - start);
    const std::string redacted = Brantel::kRedactedHeaderValue;
    for (const std::string& name : redactedNames) {
      EXPECT_NE(summary.find(name + ": " + redacted), std::string::npos) << name << "\n" << summary;
    }
    EXPECT_NE(summary.find("X-Kavo-Application: shown-request"), std::string::npos) << summary;
    if (c.answered) {
      // Response header names are logged as the client keeps them: in lower case.
      EXPECT_NE(summary.find("x-kavo-next-access: " + redacted), std::string::npos) << summary;
      EXPECT_NE(summary.find("set-cookie: " + redacted), std::string::npos) << summary;
      EXPECT_NE(summary.find("x-fs: " + redacted), std::string::npos) << summary;
      EXPECT_NE(summary.find("x-visible: shown-response"), std::string::npos) << summary;
    }
  }
}

}  // namespace
