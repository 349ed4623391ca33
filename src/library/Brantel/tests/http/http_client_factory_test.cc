/*
 * Tests for the client factory and CHttpClientKeeper. The factory's clients start unconnected with
 * zeroed state. The keeper stores clients under a key and hands connected ones back in the order
 * they were pushed. The tests expect unconnected clients to be moved to a dead list, which is
 * trimmed by one on each pull while it holds twenty or more, and clearAllSessions to empty both
 * lists.
 */
#include <Brantel/HttpClientFactory.h>

#include <ScriptedPeer.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClientFactory;
using Brantel::CHttpClientKeeper;
using Brantel::IHttpClient;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// A reply of exactly two body bytes with Keep-Alive, so the looping peer's connection stays open
// for each client.
const std::string kKeepAlive = http_testing::Response("Connection: Keep-Alive\r\nContent-Length: 2\r\n", "ok");

// A client whose kept-alive connection to the peer is open.
IHttpClient* ConnectedClient(unsigned short port) {
  // The caller owns the returned client; EXPECT rather than ASSERT lets a helper that returns a
  // value report failure and still return.
  IHttpClient* client = CHttpClientFactory::CreateHttpClient();
  client->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  EXPECT_TRUE(client->Request(http_testing::Url(port).c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_TRUE(client->IsConnected());
  return client;
}

TEST(HttpClientFactoryTest, CreatesClientsWithDefaults) {
  http_testing::RecordingListener listener;
  // The tests expect a null listener to yield no client at all, while the no-argument overload
  // does create one.
  EXPECT_EQ(CHttpClientFactory::CreateHttpClient(nullptr), nullptr);
  std::unique_ptr<IHttpClient> plain(CHttpClientFactory::CreateHttpClient());
  std::unique_ptr<IHttpClient> withListener(CHttpClientFactory::CreateHttpClient(&listener));
  for (IHttpClient* client : {plain.get(), withListener.get()}) {
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetResponseCode(), 0);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(client->IsCustomEncryptionEnabled());
    EXPECT_EQ(client->GetConnectedTime(), 0);
  }
}

TEST(HttpClientFactoryTest, KeeperHandsBackConnectedClientsInOrder) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(kKeepAlive).Loop());
  CHttpClientKeeper keeper;
  IHttpClient* first = ConnectedClient(peer.port());
  IHttpClient* second = ConnectedClient(peer.port());
  EXPECT_TRUE(keeper.push("h", first));
  // Pushing the same client a second time is refused, so the live count stays at two.
  EXPECT_FALSE(keeper.push("h", first));
  EXPECT_TRUE(keeper.push("h", second));
  EXPECT_EQ(keeper.liveCount(), 2u);
  EXPECT_EQ(keeper.pull("other"), nullptr);
  IHttpClient* a = keeper.pull("h");
  IHttpClient* b = keeper.pull("h");
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, second);
  EXPECT_EQ(keeper.pull("h"), nullptr);
  // Pulled clients are the test's to delete; the keeper no longer holds them.
  delete a;
  delete b;
}

TEST(HttpClientFactoryTest, DeadClientsAreNeverReturnedAndDeletedOnePerPull) {
  CHttpClientKeeper keeper;
  // These clients never made a request, so none is connected and each counts as dead.
  for (int i = 0; i < 22; ++i) keeper.push("dead", CHttpClientFactory::CreateHttpClient());
  EXPECT_EQ(keeper.pull("dead"), nullptr);  // 22 dead, the oldest deleted: 21
  EXPECT_EQ(keeper.liveCount(), 0u);
  EXPECT_EQ(keeper.deadCount(), 21u);
  EXPECT_EQ(keeper.pull("dead"), nullptr);
  EXPECT_EQ(keeper.deadCount(), 20u);
  EXPECT_EQ(keeper.pull("dead"), nullptr);
  EXPECT_EQ(keeper.deadCount(), 19u);
  EXPECT_EQ(keeper.pull("dead"), nullptr);
  EXPECT_EQ(keeper.deadCount(), 19u);  // below 20: nothing more is deleted
}

TEST(HttpClientFactoryTest, ClearAllSessionsClosesAndDeletesEverything) {
  ScriptedPeer peer(Script().ReadUntil("\r\n\r\n").Write(kKeepAlive).Loop());
  CHttpClientKeeper keeper;
  keeper.push("h", ConnectedClient(peer.port()));
  keeper.push("gone", CHttpClientFactory::CreateHttpClient());
  EXPECT_EQ(keeper.pull("x"), nullptr);  // moves the unconnected one to the dead list
  EXPECT_EQ(keeper.deadCount(), 1u);
  keeper.clearAllSessions();
  EXPECT_EQ(keeper.liveCount(), 0u);
  EXPECT_EQ(keeper.deadCount(), 0u);
  EXPECT_EQ(keeper.pull("h"), nullptr);
  // Closing the kept connection ends the peer's loop; Finished covers a script that had already
  // ended before the wait.
  EXPECT_TRUE(peer.WaitForScriptEnd(0, testing_peers::Millis(5000)) || peer.Finished(0));
}

TEST(HttpClientFactoryTest, DisablingCustomEncryptionEndsTheRequestThroughTheDerivedClose) {
  struct GatewayClient : Brantel::CHttpClient {
    int closes = 0;
    // Counts calls so the test can see that disabling encryption goes through the virtual Close
    // exactly once.
    bool Close(bool force) override {
      ++closes;
      return CHttpClient::Close(force);
    }
  } client;
  client.EnableCustomEncryption(true);
  EXPECT_TRUE(client.IsCustomEncryptionEnabled());
  client.EnableCustomEncryption(false);
  EXPECT_EQ(client.closes, 1);
  EXPECT_FALSE(client.IsCustomEncryptionEnabled());
}

}  // namespace
