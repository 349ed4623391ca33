// Gateway calls as the workers and the polling session make them: a generated
// service client from createThriftClient over the encrypting gateway client,
// against the test gateway, which serves plain HTTP and TLS on one port and
// holds the private key of the gateway key pair.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/SSLCommunicator.h>

#include "FenkHttpClient.h"
#include "FenkUtil.h"
#include "GatewayServices.h"
#include "HostService.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "dataset_text.h"
#include "TestGateway.h"
#include "protocol/gateway_services.h"
#include "stock/TalkService.h"
#include "thrift/ThriftClient.h"

namespace {

using bramso::thriftv1::TalkServiceClient;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::GatewayKeySource;

constexpr char kToken[] = "token-of-the-user";

class GatewayEncryptionTest : public ::testing::Test {
 protected:
  GatewayEncryptionTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf(), true)) {}

  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(gateway_.PublicModulusHex()));
    hosts()->setAPIHost("127.0.0.1:" + std::to_string(gateway_.port()));
  }
  void TearDown() override {
    kavo::FinalizeModule();
    kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }

  // One getProfile call as a worker makes it: the headers set, a client for
  // the path, the call, the client deleted.
  Brantel::CDataSet GetProfile(Brantel::IHttpClient* http, const std::string& path = "/S4") {
    http->AddRequestHeader("Content-Type", "application/x-thrift", true);
    http->AddRequestHeader("X-Kavo-Access", kToken, true);
    // A reduced head drops every header: the workers set theirs again for
    // each request.
    http->AddRequestHeader("Connection", "Keep-Alive", true);
    std::unique_ptr<TalkServiceClient> client(kavo::thrift::createThriftClient<TalkServiceClient>(http, path));
    Brantel::CDataSet data;
    if (!client) return data;
    bramso::thriftv1::Profile profile;
    client->getProfile(data, profile);
    return data;
  }

  static GatewayAnswer ProfileNamed(const std::string& name) {
    stock::thriftv1::TalkService_getProfile_result reply;
    reply.success.__set_displayName(name);
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  }

  GatewayCall LastCall() { return gateway_.Call(gateway_.CallCount() - 1); }

  static std::string ErrorCode(Brantel::CDataSet& data) {
    return data.GetOptionalData("thrift_err_code").toString();
  }

  testing_peers::TestCertificates certs_;
  testing_peers::TestGateway gateway_;
};

TEST_F(GatewayEncryptionTest, WithEncryptionOnTheCallIsEncryptedOverHttpAndTheTokenTravelsOnlyInside) {
  hosts()->enableFenkEncryption(true);
  gateway_.QueueAnswer("getProfile", ProfileNamed("Kim").Gzipped());
  kavo::thrift::CFenkHttpClient http;
  Brantel::CDataSet data = GetProfile(&http);

  EXPECT_EQ(ErrorCode(data), "");
  EXPECT_EQ(mapping_test::DatasetText(data["Response"]), "{\"displayName\": str:\"Kim\"}");
  ASSERT_EQ(gateway_.CallCount(), 1u);
  const GatewayCall call = LastCall();
  EXPECT_FALSE(call.request.tls);
  EXPECT_TRUE(call.encrypted);
  EXPECT_EQ(call.key_source, GatewayKeySource::kWrappedKey);
  EXPECT_EQ(call.access_token, kToken);
  EXPECT_EQ(call.name, "getProfile");
  EXPECT_TRUE(call.reply_encrypted);
  // Neither the header nor the token's bytes went out in clear.
  EXPECT_FALSE(call.request.HasHeader("X-Kavo-Access"));
  EXPECT_EQ(call.request.body.find(kToken), std::string::npos);
  for (const auto& header : call.request.headers) EXPECT_EQ(header.value.find(kToken), std::string::npos);
  EXPECT_EQ(call.request.Header("x-fe"), "1");
}

TEST_F(GatewayEncryptionTest, WithEncryptionOffTheSameCallGoesPlainOverTlsOnTheSamePort) {
  hosts()->enableFenkEncryption(false);
  gateway_.QueueAnswer("getProfile", ProfileNamed("Lee"));
  kavo::thrift::CFenkHttpClient http;
  Brantel::CDataSet data = GetProfile(&http);

  EXPECT_EQ(ErrorCode(data), "");
  EXPECT_EQ(mapping_test::DatasetText(data["Response"]), "{\"displayName\": str:\"Lee\"}");
  const GatewayCall call = LastCall();
  EXPECT_TRUE(call.request.tls);
  EXPECT_FALSE(call.encrypted);
  EXPECT_FALSE(call.request.HasHeader("x-fe"));
  EXPECT_FALSE(call.request.HasHeader("Transfer-Encoding"));
  EXPECT_EQ(call.request.Header("X-Kavo-Access"), kToken);

  // A plain HTTP client never gets "http", whatever the flag says.
  hosts()->enableFenkEncryption(true);
  std::unique_ptr<Brantel::IHttpClient> plain(Brantel::CHttpClientFactory::CreateHttpClient());
  Brantel::CDataSet second = GetProfile(plain.get());
  EXPECT_EQ(ErrorCode(second), "");
  EXPECT_TRUE(LastCall().request.tls);
  EXPECT_FALSE(LastCall().encrypted);
}

TEST_F(GatewayEncryptionTest, AKeyThatCannotBeWrappedFallsBackToPlainHttpsOnTheSamePort) {
  ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod));
  hosts()->enableFenkEncryption(true);
  kavo::thrift::CFenkHttpClient http;
  Brantel::CDataSet data = GetProfile(&http);

  EXPECT_EQ(ErrorCode(data), "");
  const GatewayCall call = LastCall();
  EXPECT_TRUE(call.request.tls);
  EXPECT_FALSE(call.encrypted);
  EXPECT_FALSE(call.request.HasHeader("x-fe"));
  EXPECT_FALSE(call.request.HasHeader("x-fcs"));
}

// A kept connection with a saved "x-fs" sends the reduced head, without
// "x-fcs". Once the key is cleared, the next request must carry the new key
// in a new "x-fcs", or its body would go under a key the gateway never got.
TEST_F(GatewayEncryptionTest, AfterTheKeyIsClearedAKeptSessionSendsANewWrappedKey) {
  hosts()->enableFenkEncryption(true);
  gateway_.SetReplySession("session-1");
  // As the workers and the polling session run while encryption is on.
  kavo::thrift::CFenkHttpClient http;
  http.EnableCustomEncryption(true);

  Brantel::CDataSet first = GetProfile(&http);
  ASSERT_EQ(ErrorCode(first), "");
  EXPECT_EQ(LastCall().key_source, GatewayKeySource::kWrappedKey);
  const std::string firstKey = LastCall().wrapped_key;

  Brantel::CDataSet second = GetProfile(&http);
  ASSERT_EQ(ErrorCode(second), "");
  EXPECT_EQ(LastCall().key_source, GatewayKeySource::kSession);
  EXPECT_EQ(LastCall().access_token, kToken);

  kavo::CFenkUtil::getInstance()->clear();
  Brantel::CDataSet third = GetProfile(&http);
  EXPECT_EQ(ErrorCode(third), "");
  const GatewayCall call = LastCall();
  EXPECT_EQ(call.refused, "");
  EXPECT_EQ(call.key_source, GatewayKeySource::kWrappedKey);
  EXPECT_NE(call.wrapped_key, firstKey);
  EXPECT_EQ(call.access_token, kToken);
}

// Transport failures reach the result as 1000 plus the transport error's
// type, through the factory's client and transport.
TEST_F(GatewayEncryptionTest, FailedExchangesGiveTheirTransportErrorCodes) {
  struct Case {
    const char* what;
    GatewayAnswer answer;
    int timeout;
    const char* code;
  };
  const Case cases[] = {
      {"an HTTP error status", GatewayAnswer::Http(500, "no"), 0, "1000"},
      {"a reply cut short", GatewayAnswer::Raw(std::string("\x82\x41\x00", 3)), 0, "1003"},
      {"no answer in time", GatewayAnswer::Default().Held(), 1, "1002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_.QueueAnswer("getProfile", c.answer);
    std::unique_ptr<Brantel::IHttpClient> http(Brantel::CHttpClientFactory::CreateHttpClient());
    if (c.timeout > 0) http->SetTimeout(c.timeout);
    Brantel::CDataSet data = GetProfile(http.get());
    EXPECT_EQ(ErrorCode(data), c.code);
    EXPECT_EQ(data.count("Response"), 0);
    gateway_.peer().ReleaseAll();
  }

  // Nothing listens on the port of a stopped server: connection refused.
  std::unique_ptr<Brantel::IHttpClient> http(Brantel::CHttpClientFactory::CreateHttpClient());
  gateway_.Stop();
  Brantel::CDataSet data = GetProfile(http.get());
  EXPECT_EQ(ErrorCode(data), "1001");
}

TEST_F(GatewayEncryptionTest, WithoutAnHttpClientThereIsNoServiceClient) {
  EXPECT_EQ(kavo::thrift::createThriftClient<TalkServiceClient>(nullptr, "/S4"), nullptr);
}

}  // namespace
