// The HTTP client against Debian's nginx: static files with Content-Length,
// gzip with chunked transfer, keep-alive reuse, HTTPS with the test CA and a
// Range request, each giving the exact bytes of the file.
#include <Brantel/HttpClient.h>
#include <Brantel/SSLCommunicator.h>

#include <NginxFixture.h>
#include <TestCertificates.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "http_client_test_support.h"

namespace {

using Brantel::CHttpClient;
using testing_peers::NginxServer;

std::string Binary(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

std::string Text() {
  std::ostringstream text;
  for (int i = 0; i < 20000; ++i) text << "{\"row\": " << i << ", \"name\": \"entry " << i % 97 << "\"}\n";
  return text.str();
}

class HttpClientNginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NginxServer::Available()) return;
    certificates_ = new testing_peers::TestCertificates();
    plain_ = new NginxServer();
    testing_peers::NginxOptions tls;
    tls.certificate_file = certificates_->leaf().certificate;
    tls.private_key_file = certificates_->leaf().private_key;
    secure_ = new NginxServer(tls);
    for (NginxServer* server : {plain_, secure_}) {
      server->WriteFile("data.bin", Binary(3 * 1024 * 1024 + 17));
      server->WriteFile("small.bin", Binary(1024));
      server->WriteFile("rows.txt", Text());
    }
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete secure_;
    delete certificates_;
    plain_ = secure_ = nullptr;
    certificates_ = nullptr;
  }
  void SetUp() override {
    if (plain_ == nullptr) GTEST_SKIP() << NginxServer::kBinary << " is not installed";
    ASSERT_TRUE(plain_->ok()) << plain_->error();
    ASSERT_TRUE(secure_->ok()) << secure_->error();
  }

  static testing_peers::TestCertificates* certificates_;
  static NginxServer* plain_;
  static NginxServer* secure_;
};

testing_peers::TestCertificates* HttpClientNginxTest::certificates_ = nullptr;
NginxServer* HttpClientNginxTest::plain_ = nullptr;
NginxServer* HttpClientNginxTest::secure_ = nullptr;

TEST_F(HttpClientNginxTest, StaticFileWithContentLength) {
  http_testing::SafeOutput output;
  CHttpClient client;
  client.SetOutputStream(&output);
  ASSERT_TRUE(client.Request((plain_->BaseUrl() + "/data.bin").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseHeader("Content-Length"), std::to_string(3 * 1024 * 1024 + 17));
  EXPECT_EQ(output.str(), Binary(3 * 1024 * 1024 + 17));
}

TEST_F(HttpClientNginxTest, GzipWithChunkedTransfer) {
  http_testing::SafeOutput output;
  CHttpClient client;
  client.SetOutputStream(&output);
  ASSERT_TRUE(client.Request((plain_->BaseUrl() + "/rows.txt").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(client.GetResponseHeader("Transfer-Encoding"), "chunked");
  EXPECT_EQ(output.str(), Text());
}

TEST_F(HttpClientNginxTest, KeepAliveReusesTheConnection) {
  CHttpClient client;
  client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  for (int i = 0; i < 5; ++i) {
    http_testing::SafeOutput output;
    client.SetOutputStream(&output);
    ASSERT_TRUE(client.Request((plain_->BaseUrl() + "/small.bin").c_str(), Brantel::HTTP_METHOD_GET)) << i;
    EXPECT_EQ(output.str(), Binary(1024));
    EXPECT_TRUE(client.IsConnected());
    const time_t opened = client.GetConnectedTime();
    EXPECT_NE(opened, 0);
    if (i > 0) EXPECT_EQ(client.GetResponseHeader("connection"), "keep-alive");
  }
  client.SetOutputStream(nullptr);
}

// Many exchanges on one kept-alive connection, plain and TLS, each giving the
// exact bytes. Requests without a listener have their head written on this
// thread; those with one, on the connection's: the two ways alternate, and
// the sizes vary so that replies end anywhere in a read.
TEST_F(HttpClientNginxTest, KeepAliveCarriesManyExchangesWrittenEitherWay) {
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates_->ca_file().c_str());
  for (NginxServer* server : {plain_, secure_}) {
    for (std::size_t size : {1u, 1500u, 40000u}) server->WriteFile("ka" + std::to_string(size) + ".bin", Binary(size));
  }
  for (NginxServer* server : {plain_, secure_}) {
    SCOPED_TRACE(server->BaseUrl());
    http_testing::RecordingListener listener;
    CHttpClient client;
    client.AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
    time_t opened = 0;
    for (int i = 0; i < 150; ++i) {
      const std::size_t size = i % 3 == 0 ? 1u : i % 3 == 1 ? 1500u : 40000u;
      client.SetEventHandler(i % 4 == 3 ? &listener : nullptr);
      http_testing::SafeOutput output;
      client.SetOutputStream(&output);
      const std::string url = server->BaseUrl() + "/ka" + std::to_string(size) + ".bin";
      ASSERT_TRUE(client.Request(url.c_str(), Brantel::HTTP_METHOD_GET)) << i << ": " << client.GetErrorInfo().nErrorCode;
      ASSERT_EQ(output.str(), Binary(size)) << i;
      if (i == 0) opened = client.GetConnectedTime();
      ASSERT_EQ(client.GetConnectedTime(), opened) << i;  // the same connection throughout
      client.SetOutputStream(nullptr);
    }
    client.SetEventHandler(nullptr);
    // Each request with the listener reported its head as sent.
    EXPECT_EQ(listener.sends().size(), 37u);
    EXPECT_EQ(listener.completions(), 37);
  }
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
}

TEST_F(HttpClientNginxTest, HttpsWithTheTestCa) {
  Brantel::CSSLCommunicator::SetDefaultCAFile(certificates_->ca_file().c_str());
  http_testing::SafeOutput output;
  CHttpClient client;
  client.SetOutputStream(&output);
  const bool ok = client.Request((secure_->BaseUrl() + "/data.bin").c_str(), Brantel::HTTP_METHOD_GET);
  Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  ASSERT_TRUE(ok) << client.GetErrorInfo().nErrorCode;
  EXPECT_EQ(output.str(), Binary(3 * 1024 * 1024 + 17));
  // Without the CA the server is not trusted.
  CHttpClient untrusted;
  EXPECT_FALSE(untrusted.Request((secure_->BaseUrl() + "/small.bin").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(untrusted.GetResponseCode(), 502);
}

TEST_F(HttpClientNginxTest, RangeRequest) {
  http_testing::SafeOutput output;
  CHttpClient client;
  client.SetOutputStream(&output);
  client.AddRequestHeader("Range", "bytes=1000000-1999999", true);
  ASSERT_TRUE(client.Request((plain_->BaseUrl() + "/data.bin").c_str(), Brantel::HTTP_METHOD_GET));
  EXPECT_EQ(client.GetResponseCode(), 206);
  EXPECT_EQ(client.GetResponseHeader("Content-Range"), "bytes 1000000-1999999/" + std::to_string(3 * 1024 * 1024 + 17));
  EXPECT_EQ(output.str(), Binary(3 * 1024 * 1024 + 17).substr(1000000, 1000000));
}

}  // namespace
