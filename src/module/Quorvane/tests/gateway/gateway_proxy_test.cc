// Gateway calls through a reverse proxy in front of the gateway, as a gateway
// is deployed: Debian's nginx with its defaults, plain HTTP and TLS on one
// port, passing every request to the test gateway (plain HTTP to plain HTTP,
// TLS to TLS). The workers' calls as they make them, encrypted over plain
// HTTP: the session key's first call and a later one, each on a connection of
// its own, then on a kept-alive connection whose reduced head names the
// gateway's session, short calls and calls of several encrypted pieces. The
// same calls unencrypted over TLS are the control.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/SSLCommunicator.h>

#include "GatewayServices.h"
#include "NginxFixture.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "TestGateway.h"
#include "dataset_text.h"
#include "gateway/FenkHttpClient.h"
#include "gateway/FenkUtil.h"
#include "gateway/ThriftClient.h"
#include "host/HostService.h"
#include "protocol/gateway_services.h"
#include "stock/TalkService.h"

namespace {

using bramso::thriftv1::TalkServiceClient;
using testing_peers::GatewayAnswer;
using testing_peers::GatewayCall;
using testing_peers::GatewayKeySource;
using testing_peers::NginxServer;
using testing_peers::ProxiedRequest;

constexpr char kToken[] = "token-of-the-user";
constexpr char kSession[] = "proxied-session";
// A message text whose call the encryption cuts into three pieces.
const std::string kLongText(20000, 'w');

// The request headers that the proxy's log shows as the client sent them.
const std::vector<std::string> kLoggedHeaders = {"Transfer-Encoding", "Content-Length", "Host", "x-fe", "x-fcs",
                                                 "x-fs", "X-Kavo-Access"};

class GatewayProxyTest : public ::testing::TestWithParam<bool> {
 protected:
  GatewayProxyTest() : gateway_(testing_peers::TlsPeerOptions(certs_.leaf(), true)) {}

  void SetUp() override {
    if (!NginxServer::StreamAvailable()) GTEST_SKIP() << NginxServer::kStreamModule << " is not installed";
    testing_peers::RegisterGatewayServices(gateway_);
    testing_peers::NginxOptions options;
    options.certificate_file = certs_.leaf().certificate;
    options.private_key_file = certs_.leaf().private_key;
    options.gzip = false;
    options.upstream = "127.0.0.1:" + std::to_string(gateway_.port());
    options.plain_too = true;
    options.logged_headers = kLoggedHeaders;
    proxy_ = std::make_unique<NginxServer>(options);
    ASSERT_TRUE(proxy_->ok()) << proxy_->error();
    Brantel::CSSLCommunicator::SetDefaultCAFile(certs_.ca_file().c_str());
    ASSERT_TRUE(kavo::CFenkUtil::getInstance()->setPublicKeyModulus(gateway_.PublicModulusHex()));
    // The gateway's host is the proxy's.
    hosts()->setAPIHost("127.0.0.1:" + std::to_string(proxy_->port()));
    hosts()->enableFenkEncryption(encrypted());
  }
  void TearDown() override {
    kavo::FinalizeModule();
    kavo::CFenkUtil::getInstance()->setPublicKeyModulus(kavo::kRSAPublicKeyMod);
    Brantel::CSSLCommunicator::SetDefaultCAFile(nullptr);
  }

  static kavo::CHostService* hosts() { return CSingletonT<kavo::CHostService>::Instance(); }
  static bool encrypted() { return GetParam(); }

  // The headers a worker sets on its client before each call.
  static void SetHeaders(Brantel::IHttpClient* http, bool keepAlive) {
    http->AddRequestHeader("Content-Type", "application/x-thrift", true);
    http->AddRequestHeader("X-Kavo-Access", kToken, true);
    if (keepAlive) http->AddRequestHeader("Connection", "Keep-Alive", true);
  }

  // getProfile, answered with the display name `name`; the call's error code
  // ("" for none) and what it read.
  static std::string GetProfile(Brantel::IHttpClient* http, bool keepAlive, std::string* read) {
    SetHeaders(http, keepAlive);
    std::unique_ptr<TalkServiceClient> client(kavo::thrift::createThriftClient<TalkServiceClient>(http, "/S4"));
    if (!client) return "no client";
    Brantel::CDataSet data;
    bramso::thriftv1::Profile profile;
    client->getProfile(data, profile);
    *read = profile.displayName;
    return data.GetOptionalData("thrift_err_code").toString();
  }

  // sendMessage of kLongText; the call's error code and the id of the message
  // it read back.
  static std::string SendMessage(Brantel::IHttpClient* http, bool keepAlive, std::string* read) {
    SetHeaders(http, keepAlive);
    std::unique_ptr<TalkServiceClient> client(kavo::thrift::createThriftClient<TalkServiceClient>(http, "/S4"));
    if (!client) return "no client";
    Brantel::CDataSet data;
    bramso::thriftv1::Message message, sent;
    message.to = "u-self";
    message.__isset.to = true;
    message.text = kLongText;
    message.__isset.text = true;
    client->sendMessage(data, sent, 1, message);
    *read = sent.id;
    return data.GetOptionalData("thrift_err_code").toString();
  }

  static GatewayAnswer ProfileNamed(const std::string& name) {
    stock::thriftv1::TalkService_getProfile_result reply;
    reply.success.__set_displayName(name);
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  }
  static GatewayAnswer MessageWithId(const std::string& id) {
    stock::thriftv1::TalkService_sendMessage_result reply;
    reply.success.__set_id(id);
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  }

  testing_peers::TestCertificates certs_;
  testing_peers::TestGateway gateway_;
  std::unique_ptr<NginxServer> proxy_;
};

TEST_P(GatewayProxyTest, CallsPassTheProxyOnNewAndKeptAliveConnections) {
  struct Step {
    const char* what;
    bool message;    // sendMessage of kLongText, else getProfile
    bool keepAlive;  // the client asks to keep the connection
    bool reduced;    // the request goes on the kept connection with the reduced head
  } steps[] = {
      {"the session key's first call, on a connection of its own", false, false, false},
      {"a later call with the same key, of several pieces, on a connection of its own", true, false, false},
      {"the first call on a kept-alive connection", false, true, false},
      {"the next call on it, of several pieces, with the reduced head", true, true, true},
      {"a short call with the reduced head", false, true, true},
  };
  // A new session key: its first call carries it.
  kavo::CFenkUtil::getInstance()->clear();
  kavo::thrift::CFenkHttpClient http;
  http.EnableCustomEncryption(encrypted());
  std::string firstWrappedKey;
  for (std::size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.what);
    // From the kept-alive connection on, each reply names the gateway's
    // session, and the next request on the connection names it back.
    if (step.keepAlive) gateway_.SetReplySession(kSession);
    const std::string answer = "answer-" + std::to_string(i);
    gateway_.QueueAnswer(step.message ? "sendMessage" : "getProfile",
                         step.message ? MessageWithId(answer) : ProfileNamed(answer));
    const std::size_t calls = gateway_.CallCount();
    std::string read;
    const std::string error =
        step.message ? SendMessage(&http, step.keepAlive, &read) : GetProfile(&http, step.keepAlive, &read);
    EXPECT_EQ(error, "");
    EXPECT_EQ(read, answer);

    // The gateway got the call from the proxy over the client's scheme, and
    // read it whole.
    ASSERT_EQ(gateway_.CallCount(), calls + 1) << proxy_->ErrorLog();
    const GatewayCall call = gateway_.Call(calls);
    EXPECT_EQ(call.refused, "");
    EXPECT_TRUE(call.handled);
    EXPECT_EQ(call.request.tls, !encrypted());
    EXPECT_EQ(call.encrypted, encrypted());
    EXPECT_EQ(call.reply_encrypted, encrypted());
    if (step.message) {
      const auto* args = call.ArgsAs<stock::thriftv1::TalkService_sendMessage_args>();
      ASSERT_NE(args, nullptr);
      EXPECT_EQ(args->message.text, kLongText);
    }
    if (encrypted()) {
      EXPECT_EQ(call.access_token, kToken);
      EXPECT_FALSE(call.request.HasHeader("X-Kavo-Access"));
      EXPECT_EQ(call.key_source, step.reduced ? GatewayKeySource::kSession : GatewayKeySource::kWrappedKey);
      if (!step.reduced) {
        if (firstWrappedKey.empty()) firstWrappedKey = call.wrapped_key;
        EXPECT_EQ(call.wrapped_key, firstWrappedKey);
      }
      // The proxy passed the body on de-chunked: the encrypted pieces back
      // to back, three of them for the long text.
      EXPECT_FALSE(call.request.chunked);
      if (step.message) EXPECT_GT(call.request.body.size(), 2u * testing_peers::kGatewayPieceCipherBytes);
    } else {
      // The reduced head carries none of the caller's headers: the session
      // it names stands for them.
      EXPECT_EQ(call.request.Header("X-Kavo-Access"), step.reduced ? "" : kToken);
    }

    // What the proxy got from the client: the body framed one way only, the
    // host named, the session named back on the kept connection only.
    const std::vector<ProxiedRequest> proxied = proxy_->WaitForProxiedRequests(i + 1, std::chrono::seconds(30));
    ASSERT_EQ(proxied.size(), i + 1) << proxy_->ErrorLog();
    const ProxiedRequest& request = proxied.back();
    EXPECT_EQ(request.scheme, encrypted() ? "http" : "https");
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(request.target, "/S4");
    EXPECT_EQ(request.headers.count("Host"), 1u);
    EXPECT_EQ(request.headers.count("x-fs"), step.reduced ? 1u : 0u);
    if (step.reduced) {
      EXPECT_EQ(request.connection, proxied[i - 1].connection);
      EXPECT_EQ(request.connection_requests, proxied[i - 1].connection_requests + 1);
    } else {
      EXPECT_EQ(request.connection_requests, 1);
    }
    if (encrypted()) {
      EXPECT_EQ(request.headers.count("Content-Length"), 0u);
      EXPECT_EQ(request.headers.count("Transfer-Encoding") ? request.headers.at("Transfer-Encoding") : "", "chunked");
      EXPECT_EQ(request.headers.count("x-fe"), 1u);
      EXPECT_EQ(request.headers.count("x-fcs"), step.reduced ? 0u : 1u);
      EXPECT_EQ(request.headers.count("X-Kavo-Access"), 0u);
    } else {
      EXPECT_EQ(request.headers.count("Transfer-Encoding"), 0u);
      EXPECT_EQ(request.headers.count("Content-Length"), 1u);
    }
  }
  EXPECT_EQ(proxy_->ErrorLog().find("client sent"), std::string::npos) << proxy_->ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(Scheme, GatewayProxyTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("EncryptedOverPlainHttp") : std::string("PlainOverTls");
                         });

}  // namespace
