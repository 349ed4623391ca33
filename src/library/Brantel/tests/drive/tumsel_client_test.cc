// The cloud-drive client against scripted JSON peers.
#include <Brantel/TumselClient.h>

#include <gtest/gtest.h>

#include <ScriptedPeer.h>

#include <string>

#include "resource_test_support.h"

namespace {

using Brantel::CDataSet;
using Brantel::CTumselClient;
using resource_testing::Millis;
using resource_testing::Response;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// Builds a script that serves exactly one connection: it reads one HTTP request, answers 200 with
// the given JSON and an application/json content type, then closes.
Script Json(const std::string& json) {
  return Script().ReadHttpRequest().Write(Response(200, "OK", json, {"Content-Type: application/json"})).Close();
}

// The URL the client starts from. Tests compare GetTumselAddress with it to tell whether Connect
// moved the base.
std::string Base(const ScriptedPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }

// A sign-in answer with resultcode 0, setidx 3 and the given cmsdomain. The useridx of 7 is what
// GetUserInfo is checked against; SignInAnswers passes 0 and expects Connect to fail.
std::string SignIn(const std::string& cmsdomain, int useridx = 7) {
  return "{\"resultcode\":0,\"message\":\"ok\",\"resultvalue\":{\"useridx\":" + std::to_string(useridx) +
         ",\"setidx\":3,\"cmsdomain\":\"" + cmsdomain + "\"}}";
}

// Every operation made before a successful Connect returns false, and so does Connect with a null
// user id or a null cookie. After a 100 ms wait the peer has still counted no connection, so none
// of these calls reached the network.
TEST(TumselClientTest, NothingIsSentBeforeConnect) {
  ScriptedPeer peer(Json("{\"resultcode\":0}"));
  CTumselClient client;
  client.SetTumselAddress(Base(peer).c_str());
  client.UpdateCookies("sid=1");
  CDataSet result;
  EXPECT_FALSE(client.GetList("/", result));
  EXPECT_FALSE(client.GetDiskSpace(result));
  EXPECT_FALSE(client.MakeDirectory("/a"));
  EXPECT_FALSE(client.Delete("/a"));
  EXPECT_FALSE(client.IsValidPath("/a"));
  EXPECT_FALSE(client.GetFileInfo("/a", result));
  EXPECT_FALSE(client.Copy("/a", "/b"));
  EXPECT_FALSE(client.Move("/a", "/b"));
  EXPECT_FALSE(client.Connect(nullptr, "c=1"));
  EXPECT_FALSE(client.Connect("u", nullptr));
  // Gives a connection that did start time to reach the peer before the count is read.
  std::this_thread::sleep_for(Millis(100));
  EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST(TumselClientTest, ConnectMovesTheBaseAndOperationsEncodeEveryValue) {
  ScriptedPeer content(Json("{\"resultcode\":0,\"message\":\"listed\",\"resultvalue\":{\"files\":[]}}"));
  const std::string domain = "127.0.0.1:" + std::to_string(content.port());
  ScriptedPeer service(Json(SignIn(domain)));
  CTumselClient client;
  client.SetTumselAddress(Base(service).c_str());
  // The & and = in the user id test form encoding: the sign-in body must carry
  // userid=user%26id%3Dx.
  ASSERT_TRUE(client.Connect("user&id=x", "NID=abc"));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.GetUserInfo()->useridx, 7);
  EXPECT_EQ(client.GetUserInfo()->setidx, 3);
  EXPECT_EQ(client.GetTumselAddress(), "http://" + domain);
  ASSERT_TRUE(service.WaitForScriptEnd(0, Millis(2000)));
  const std::string signIn = service.Received(0);
  EXPECT_EQ(signIn.find("POST /GetRegisterUserInfo.tumsel HTTP/1.1\r\n"), 0u) << signIn;
  EXPECT_NE(signIn.find("TumselSvcType: ZUV/VESPRATOK-FILE Ver 1.0\r\n"), std::string::npos);
  EXPECT_NE(signIn.find("NID=abc"), std::string::npos);
  EXPECT_NE(signIn.find("application/x-www-form-urlencoded"), std::string::npos);
  // Searching from "\r\n\r\n" ties the match to the start of the request body rather than to a
  // header.
  EXPECT_NE(signIn.find("\r\n\r\nuserid=user%26id%3Dx"), std::string::npos) << signIn;

  CDataSet result;
  // The request body carries the user id, the useridx taken from the sign-in answer, and the path
  // with its space as + and its slash as %2F.
  ASSERT_TRUE(client.GetList("a b/c", result));
  EXPECT_EQ(result["message"].toString(), "listed");
  ASSERT_TRUE(content.WaitForScriptEnd(0, Millis(2000)));
  const std::string list = content.Received(0);
  EXPECT_EQ(list.find("POST /GetList.tumsel HTTP/1.1\r\n"), 0u) << list;
  EXPECT_NE(list.find("userid=user%26id%3Dx&useridx=7&orgresource=a+b%2Fc"), std::string::npos) << list;
  EXPECT_NE(list.find("NID=abc"), std::string::npos);

  // Move is the second request the content peer serves, so its text is at index 1.
  ASSERT_TRUE(client.Move("/x y", "/z"));
  ASSERT_TRUE(content.WaitForScriptEnd(1, Millis(2000)));
  EXPECT_NE(content.Received(1).find("orgresource=%2Fx+y&dstresource=%2Fz"), std::string::npos);
}

// The answer names the server that receives the user's cookies: anything but
// a host name keeps the base.
TEST(TumselClientTest, CmsDomainMustBeAHostName) {
  // moves tells whether Connect swaps the base for the cmsdomain. The refused cases add a path,
  // user info, escaped line breaks, a scheme, a blank, a label that starts with a hyphen, or a
  // port above 65535.
  struct Case {
    std::string domain;
    bool moves;
  } cases[] = {
      {"files.example.org", true},
      {"files.example.org:8080", true},
      {"short", false},  // fewer than 7 characters
      {"evil.example/path", false},
      {"user@evil.example", false},
      {"evil.example\\r\\nX: y", false},
      {"http://evil.example", false},
      {"evil example.org", false},
      {"-bad-.example.org", false},
      {"files.example.org:99999", false},
  };
  // Each case gets a fresh peer and client, so the base starts at that peer's own address.
  for (const Case& c : cases) {
    ScriptedPeer service(Json(SignIn(c.domain)));
    CTumselClient client;
    client.SetTumselAddress(Base(service).c_str());
    ASSERT_TRUE(client.Connect("u", "c=1")) << c.domain;
    // Connect succeeds in every case; only the address it leaves behind differs.
    EXPECT_EQ(client.GetTumselAddress() != Base(service), c.moves) << c.domain;
  }
  // A port after the colon is accepted. An empty string, an empty label or an empty port is not.
  EXPECT_TRUE(CTumselClient::IsHostName("127.0.0.1:8080"));
  EXPECT_FALSE(CTumselClient::IsHostName(""));
  EXPECT_FALSE(CTumselClient::IsHostName("a..b"));
  EXPECT_FALSE(CTumselClient::IsHostName("host:"));
}

// No case may make Connect succeed or leave the client connected. When code >= 0, the result code
// and message come from the answer, and the first case's useridx of 0 records code 28. When code
// is -1 the text is not valid JSON, the code stays 0 and the message is not checked.
TEST(TumselClientTest, SignInAnswers) {
  struct Case {
    std::string json;
    bool ok;
    int code;
    std::string message;
  } cases[] = {
      {SignIn("files.example.org", 0), false, 28, "ok"},
      {"{\"resultcode\":0,\"message\":\"empty\",\"resultvalue\":{}}", false, 0, "empty"},
      {"{\"resultcode\":5,\"message\":\"denied\"}", false, 5, "denied"},
      {"not json", false, -1, "before"},
      // Nested beyond the JSON reader's limit: refused like broken text.
      {std::string(1200, '[') + std::string(1200, ']'), false, -1, "before"},
  };
  for (const Case& c : cases) {
    ScriptedPeer service(Json(c.json));
    CTumselClient client;
    client.SetTumselAddress(Base(service).c_str());
    // ok starts at the opposite of the expected value, so if Connect throws and never assigns it,
    // the next check fails.
    bool ok = !c.ok;
    EXPECT_NO_THROW(ok = client.Connect("u", "c=1")) << c.json;
    EXPECT_EQ(ok, c.ok) << c.json;
    if (c.code >= 0) {
      EXPECT_EQ(client.GetResultCode(), c.code) << c.json;
      EXPECT_STREQ(client.GetResultMessage(), c.message.c_str());
    } else {
      EXPECT_EQ(client.GetResultCode(), 0);
    }
    EXPECT_FALSE(client.IsConnected());
  }
}

// The checks below show the serving order: the two queued answers go to the sign-in and the
// Delete, then the "done" answer serves both GetProperty requests at indexes 2 and 3.
TEST(TumselClientTest, OperationResultsAndCookies) {
  ScriptedPeer service(Json("{\"resultcode\":0,\"message\":\"done\"}"));
  service.QueueScript(Json(SignIn("x")));
  service.QueueScript(Json("{\"resultcode\":9,\"message\":\"no such file\"}"));
  CTumselClient client;
  client.SetTumselAddress(Base(service).c_str());
  ASSERT_TRUE(client.Connect("u", "c=1"));
  EXPECT_EQ(client.GetTumselAddress(), Base(service));  // "x" is too short to move the base
  EXPECT_FALSE(client.Delete("/gone"));
  EXPECT_EQ(client.GetResultCode(), 9);
  EXPECT_STREQ(client.GetResultMessage(), "no such file");
  CDataSet info;
  // GetFileInfo and IsValidPath both send GetProperty, and both succeed on resultcode 0.
  EXPECT_TRUE(client.GetFileInfo("/here", info));
  EXPECT_EQ(info["message"].toString(), "done");
  EXPECT_TRUE(client.IsValidPath("/here"));
  ASSERT_TRUE(service.WaitForScriptEnd(3, Millis(2000)));
  EXPECT_EQ(service.Received(2).find("POST /GetProperty.tumsel"), 0u);
  EXPECT_EQ(service.Received(3).find("POST /GetProperty.tumsel"), 0u);

  // With the cookie set to empty, MakeDirectory fails without opening a connection: the connection
  // count stays the same.
  const std::size_t before = service.ConnectionCount();
  client.UpdateCookies("");
  EXPECT_FALSE(client.MakeDirectory("/new"));
  std::this_thread::sleep_for(Millis(100));
  EXPECT_EQ(service.ConnectionCount(), before);
}

}  // namespace
