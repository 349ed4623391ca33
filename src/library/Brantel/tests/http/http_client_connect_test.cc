// The connect path of the HTTP client: the connected time, connections that
// cannot be started (no thread to run them, a CA file that cannot be read),
// and how such failures reach the caller.
#include <Brantel/AsioCommunicator.h>
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <ScriptedPeer.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "http_client_test_support.h"

namespace {

using namespace std::chrono_literals;
using Brantel::CHttpClient;
using http_testing::RecordingListener;
using http_testing::Response;
using http_testing::Url;
using testing_peers::Script;
using testing_peers::ScriptedPeer;

// The connected time belongs to the connection: a connection that failed has
// none, and one that is up has the time its request started it. The end of a
// connection is reported on its own thread, which races with the thread that
// called Request, so each case runs many times.
TEST(HttpClientConnectTest, ConnectedTimeFollowsTheConnection) {
  constexpr int kRounds = 150;
  const testing_peers::RefusingPort refusing;
  const unsigned short refused = refusing.port();
  RecordingListener listener;
  CHttpClient client;
  client.SetEventHandler(&listener);
  int stale = 0;
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_FALSE(client.Request(Url(refused).c_str(), Brantel::HTTP_METHOD_GET));
    ASSERT_EQ(client.GetErrorInfo().nErrorCode, Brantel::E_CONN_FAIL);
    if (client.GetConnectedTime() != 0) ++stale;
  }
  EXPECT_EQ(stale, 0) << "of " << kRounds << " refused connections";

  // A live connection carries its start time from its first event on.
  ScriptedPeer peer(Script().ReadHttpRequest().Write(Response("Content-Length: 2\r\nConnection: close\r\n", "ok")).Close());
  std::atomic<int> unstamped{0};
  std::atomic<time_t> seen{0};
  struct StampListener : RecordingListener {
    CHttpClient* client = nullptr;
    std::atomic<int>* unstamped = nullptr;
    std::atomic<time_t>* seen = nullptr;
    void OnSendProgress(Brantel::IHttpClient* c, long long total, long long sent) override {
      const time_t stamp = client->GetConnectedTime();
      if (stamp == 0) ++*unstamped;
      seen->store(stamp);
      RecordingListener::OnSendProgress(c, total, sent);
    }
  } stamps;
  CHttpClient served;
  stamps.client = &served;
  stamps.unstamped = &unstamped;
  stamps.seen = &seen;
  served.SetEventHandler(&stamps);
  for (int i = 0; i < kRounds / 3; ++i) {
    const time_t before = std::time(nullptr);
    ASSERT_TRUE(served.Request(Url(peer.port()).c_str(), Brantel::HTTP_METHOD_GET));
    const time_t after = std::time(nullptr);
    EXPECT_GE(seen.load(), before);
    EXPECT_LE(seen.load(), after);
    // The client closed the connection itself ("Connection: close").
    EXPECT_EQ(served.GetConnectedTime(), 0);
  }
  EXPECT_EQ(unstamped.load(), 0);
}

// Makes every later thread creation of this process fail for real: the
// default stack of a new thread becomes larger than any address space, so
// pthread_create cannot map it and fails with EAGAIN. Undone by Restore.
class ThreadStarvation {
 public:
  ThreadStarvation() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 62);
    applied_ = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadStarvation() { Restore(); }
  bool applied() const { return applied_; }
  void Restore() {
    if (applied_) pthread_setattr_default_np(&saved_);
    applied_ = false;
  }

 private:
  pthread_attr_t saved_;
  bool applied_ = false;
};

bool ThreadsCanStart() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// When no thread can be started (resources exhausted), Connect and Request say
// so by their result, with a connection failure recorded; nothing is thrown
// at the caller and no listener is called. Once threads can start again, the
// same objects work. Runs in a child process, so that the starvation and a
// failure (an escaping exception aborts) stay there.
TEST(HttpClientConnectTest, NoThreadForTheConnectionFailsConnectAndRequest) {
  testing_peers::TestCertificates certs;
  ScriptedPeer plain(Script().ReadHttpRequest().Write(Response("Content-Length: 2\r\n", "ok")).Close());
  testing_peers::PeerOptions tls;
  tls.certificate_file = certs.leaf().certificate;
  tls.private_key_file = certs.leaf().private_key;
  ScriptedPeer secure(Script().ReadHttpRequest().Write(Response("Content-Length: 2\r\n", "ok")).Close(), tls);
  Brantel::CSSLCommunicator::SetDefaultCAFile(certs.ca_file().c_str());
  const std::string urls[] = {Url(plain.port()), "https://localhost:" + std::to_string(secure.port()) + "/"};

  // The child's work; its objects are gone, with their threads, when it
  // returns the number of failed checks.
  auto run = [&]() -> int {
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    Brantel::CAsioCommunicator tcp;
    Brantel::CSSLCommunicator ssl;
    RecordingListener listener;
    CHttpClient client;
    client.SetEventHandler(&listener);
    ThreadStarvation starvation;
    check(starvation.applied() && !ThreadsCanStart(), "threads cannot start");
    Brantel::ICommunicator* communicators[] = {&tcp, &ssl};
    for (Brantel::ICommunicator* comm : communicators) {
      check(!comm->Connect("127.0.0.1", plain.port()), "Connect is false");
      check(comm->GetErrorInfo().nErrorCode == Brantel::E_CONN_FAIL, "Connect records E_CONN_FAIL");
      check(comm->GetErrorInfo().nSystemErrorCode == EAGAIN, "Connect records EAGAIN");
      check(!comm->IsConnected(), "not connected");
    }
    for (const std::string& url : urls) {
      check(!client.Request(url.c_str(), Brantel::HTTP_METHOD_GET), "Request is false");
      check(client.GetErrorInfo().nErrorCode == Brantel::E_CONN_FAIL, "Request records E_CONN_FAIL");
      check(client.GetResponseCode() == 502, "response code 502");
      check(client.GetConnectedTime() == 0, "no connected time");
    }
    check(listener.completions() == 0, "no listener call");
    starvation.Restore();
    for (const std::string& url : urls) {
      check(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET), "Request works again");
      check(client.GetResponseCode() == 200, "response code 200");
    }
    return failures;
  };
  auto starved = [&] {
    const int failures = run();
    // Every thread joined before the child ends (thread sanitizer).
    plain.Stop();
    secure.Stop();
    std::fflush(stderr);
    _exit(failures == 0 ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(starved(), ::testing::ExitedWithCode(0), "");
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
}

// A CA file that cannot be read stops the request before anything is sent:
// Request is false, and the error information says it was a connection
// failure and why, with no certificate error, so that a caller can tell it
// from success and from a certificate that was refused.
TEST(HttpClientConnectTest, UnreadableCAFileIsARecordedConnectionFailure) {
  testing_peers::TestCertificates certs;
  const std::string missing = certs.folder() + "/missing-ca.pem";
  const std::string garbage = certs.folder() + "/garbage-ca.pem";
  std::ofstream(garbage) << "this is no certificate\n";
  testing_peers::PeerOptions good, expired;
  good.certificate_file = certs.leaf().certificate;
  good.private_key_file = certs.leaf().private_key;
  expired.certificate_file = certs.expired().certificate;
  expired.private_key_file = certs.expired().private_key;
  ScriptedPeer goodPeer(Script().ReadHttpRequest().Write(Response("Content-Length: 2\r\n", "ok")).Close(), good);
  ScriptedPeer expiredPeer(Script().Silent(), expired);

  struct Case {
    const char* name;
    std::string caFile;
    unsigned short port;
    bool success;
    int native;             // -1: any non-zero value
    int certificateError;
    std::string inMessage;  // part of the recorded message
  } cases[] = {
      {"missing file", missing, goodPeer.port(), false, ENOENT, 0, missing},
      {"file without a certificate", garbage, goodPeer.port(), false, -1, 0, garbage},
      {"readable file, refused certificate", certs.ca_file(), expiredPeer.port(), false, -1, 10, ""},
      {"readable file, good certificate", certs.ca_file(), goodPeer.port(), true, 0, 0, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Brantel::CSSLCommunicator::SetDefaultCAFile(tc.caFile.c_str());
    RecordingListener listener;
    CHttpClient client;
    client.SetEventHandler(&listener);
    const std::string url = "https://localhost:" + std::to_string(tc.port) + "/";
    EXPECT_EQ(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET), tc.success);
    const Brantel::ERROR_INFO info = client.GetErrorInfo();
    if (tc.success) {
      EXPECT_EQ(info.nErrorCode, 0);
      EXPECT_EQ(client.GetResponseCode(), 200);
      continue;
    }
    EXPECT_EQ(info.nErrorCode, Brantel::E_CONN_FAIL);
    EXPECT_EQ(client.GetResponseCode(), 502);
    if (tc.native < 0)
      EXPECT_NE(info.nSystemErrorCode, 0);
    else
      EXPECT_EQ(info.nSystemErrorCode, tc.native);
    EXPECT_EQ(info.nCertificateError, tc.certificateError);
    EXPECT_FALSE(info.strSystemErrorMessage.empty());
    if (!tc.inMessage.empty()) EXPECT_NE(info.strSystemErrorMessage.find(tc.inMessage), std::string::npos)
        << info.strSystemErrorMessage;
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
}

// A listener may start the next request from inside OnComplete, on the
// finished connection's own thread: the new connection gets a thread of its
// own while the old one ends by itself.
TEST(HttpClientConnectTest, RequestFromInsideOnCompleteStartsTheNextConnection) {
  ScriptedPeer peer(Script().ReadHttpRequest().Write(Response("Content-Length: 2\r\n", "ok")).Close());
  const std::string url = Url(peer.port());
  RecordingListener listener;
  std::atomic<int> started{1};
  listener.on_complete = [&](Brantel::IHttpClient* client, bool success) {
    if (success && started < 3) {
      ++started;
      client->Request(url.c_str(), Brantel::HTTP_METHOD_GET);
    }
  };
  CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_ASYNC);
  client.SetEventHandler(&listener);
  ASSERT_TRUE(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (listener.completions() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listener.completions(), 3);
  EXPECT_TRUE(listener.success());
  EXPECT_TRUE(peer.WaitForScriptEnd(2, 10s));
}

}  // namespace
