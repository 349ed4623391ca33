// Gateway calls as the workers and the polling session make them: a generated
// service client from createThriftClient over the encrypting gateway client,
// against the test gateway, which serves plain HTTP and TLS on one port and
// holds the private key of the gateway key pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClientFactory.h>
#include <Brantel/SSLCommunicator.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/ZipUtility.h>

#include "gateway/FenkHttpClient.h"
#include "gateway/FenkUtil.h"
#include "GatewayServices.h"
#include "host/HostService.h"
#include "Quorvane.h"
#include "TestCertificates.h"
#include "allocation_watch.h"
#include "dataset_text.h"
#include "fenk_test_support.h"
#include "TestGateway.h"
#include "protocol/gateway_services.h"
#include "stock/TalkService.h"
#include "gateway/ThriftClient.h"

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

  // The bytes of a valid getProfile reply naming `name`, as a forger would
  // write them.
  static std::string ProfileReplyBytes(const std::string& name) {
    stock::thriftv1::TalkService_getProfile_result reply;
    reply.success.__set_displayName(name);
    reply.__isset.success = true;
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TCompactProtocol protocol(buffer);
    protocol.writeMessageBegin("getProfile", apache::thrift::protocol::T_REPLY, 0);
    reply.write(&protocol);
    protocol.writeMessageEnd();
    return buffer->getBufferAsString();
  }

  // The session key that the next encrypted request uses (made now when
  // there is none).
  static std::vector<char> SessionKey() { return kavo::CFenkUtil::getInstance()->getKeySnapshot().key; }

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

// A reply marked "x-fe" is read only as what it decrypts to. Every way the
// decryption can fail leaves nothing to read, so the call fails as a reply
// that ended early does, even when the bytes received form a valid reply of
// their own; the same bytes without "x-fe" are a plain reply and read as one.
TEST_F(GatewayEncryptionTest, AnEncryptedReplyThatDoesNotDecryptFailsTheCall) {
  const std::string forged = ProfileReplyBytes("Forged");
  const std::vector<char> key = SessionKey();
  ASSERT_EQ(key.size(), 16u);
  const auto u16 = [](std::size_t value) {
    std::string out;
    fenk_testing::PutUint16(out, value);
    return out;
  };
  // The forged reply with a byte after it (never read) when it would fill
  // whole blocks.
  const std::string cut = forged.size() % 16 == 0 ? forged + "." : forged;
  // The forged reply filled up to whole blocks that do not decrypt under the
  // session key (a filler that would, by chance, is passed over).
  std::string blocks;
  for (char filler = 'a'; filler <= 'z'; ++filler) {
    blocks = forged + std::string(16 - forged.size() % 16, filler);
    if (!fenk_testing::Decrypt(key, blocks)) break;
  }
  ASSERT_FALSE(fenk_testing::Decrypt(key, blocks).has_value());
  // Under the session key, a block and the forged reply whose last block
  // ends in a zero byte: not a padding.
  std::string unpadded = fenk_testing::ReplyBlock({}) + forged;
  unpadded += std::string(16 - unpadded.size() % 16, '\0');
  std::string badPadding = *fenk_testing::Encrypt(key, unpadded);
  badPadding.resize(unpadded.size());  // without the block of padding
  ASSERT_FALSE(fenk_testing::Decrypt(key, badPadding).has_value());
  const auto sealed = [&key](const std::string& plain) { return *fenk_testing::Encrypt(key, plain); };

  struct Case {
    const char* what;
    std::string body;
    bool encryptedRequest;
  };
  const Case cases[] = {
      {"a forged reply, not whole blocks", cut, true},
      {"a forged reply in whole blocks of another key", blocks, true},
      {"whole blocks whose padding is wrong", badPadding, true},
      {"an empty body", "", true},
      {"fewer than 4 bytes decrypted", sealed(std::string(3, '\0')), true},
      {"a header block that runs past its data", sealed(u16(0) + u16(1) + u16(1) + "k" + u16(0xFFFF) + forged), true},
      {"a header block with nothing after it", sealed(fenk_testing::ReplyBlock({{"X-A", "b"}})), true},
      {"the reply to a plain request", forged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosts()->enableFenkEncryption(c.encryptedRequest);
    gateway_.QueueAnswer("getProfile", GatewayAnswer::Raw(c.body).WithHeader("x-fe", "1"));
    kavo::thrift::CFenkHttpClient http;
    Brantel::CDataSet data = GetProfile(&http);
    EXPECT_EQ(LastCall().encrypted, c.encryptedRequest);
    EXPECT_EQ(ErrorCode(data), "1003");
    EXPECT_EQ(data.GetOptionalData("thrift_err_msg").toString(), "No more data to read.");
    EXPECT_EQ(data.count("Response"), 0);
  }

  hosts()->enableFenkEncryption(true);
  gateway_.QueueAnswer("getProfile", GatewayAnswer::Raw(forged));
  kavo::thrift::CFenkHttpClient http;
  Brantel::CDataSet plain = GetProfile(&http);
  EXPECT_EQ(ErrorCode(plain), "");
  EXPECT_EQ(mapping_test::DatasetText(plain["Response"]), "{\"displayName\": str:\"Forged\"}");
}

// Replies that outgrow the gateway reply limit: about 2 MB of gzip that
// inflates to 2 GiB, in the body of an encrypted reply and as the content
// coding of a plain one, and a plain reply too long as it is. Each call
// fails once the reply outgrows the limit, and the process grows by little
// more than the limit. One case per test, so that under ctest each runs in a
// process of its own and no case finds the blocks that another one left in
// the memory pool's spares.
enum class Oversized { kGzipInsideEncrypted, kGzipContentCoding, kPlainTooLong };

struct OversizedCase {
  const char* name;
  Oversized kind;
};

class GatewayReplyLimitTest : public GatewayEncryptionTest, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(GatewayReplyLimitTest, FailsTheCallInBoundedMemory) {
  constexpr std::size_t kGrowthLimit = 64u << 20;
  GatewayAnswer answer;
  switch (GetParam().kind) {
    case Oversized::kGzipInsideEncrypted:
    case Oversized::kGzipContentCoding: {
      const std::string bomb = fenk_testing::GzipBomb(2048);  // 2 GiB of zeros
      ASSERT_GT(bomb.size(), 1u << 20);
      ASSERT_LT(bomb.size(), 3u << 20);
      {
        // The same construction, small: it inflates to its zeros.
        const std::string small = fenk_testing::GzipBomb(3);
        Brantel::CStreamBuffer in, out;
        in.Append(small.data(), static_cast<int>(small.size()));
        ASSERT_TRUE(Brantel::DecompressData(in, out));
        ASSERT_EQ(out.GetStoredSize(), 3 << 20);
      }
      if (GetParam().kind == Oversized::kGzipInsideEncrypted) {
        hosts()->enableFenkEncryption(true);
        const std::string sealed =
            *fenk_testing::Encrypt(SessionKey(), fenk_testing::ReplyBlock({{"Content-Encoding", "gzip"}}) + bomb);
        answer = GatewayAnswer::Raw(sealed).WithHeader("x-fe", "1");
      } else {
        hosts()->enableFenkEncryption(false);
        answer = GatewayAnswer::Raw(bomb).WithHeader("Content-Encoding", "gzip");
      }
      break;
    }
    case Oversized::kPlainTooLong:
      hosts()->enableFenkEncryption(false);
      answer = GatewayAnswer::Raw(std::string(kavo::thrift::kGatewayReplyLimit + 1, 'x'));
      break;
  }
  gateway_.QueueAnswer("getProfile", answer);
  answer = GatewayAnswer();  // the gateway holds its own copy

  kavo::thrift::CFenkHttpClient http;
  Brantel::CDataSet data;
  std::size_t peak = 0;
  bool observed = false;
  {
    allocation_testing::AllocationWatch watch;
    data = GetProfile(&http);
    peak = watch.peak();
    observed = watch.observed();
  }
  EXPECT_EQ(ErrorCode(data), "1003");
  EXPECT_EQ(data.count("Response"), 0);
  if (!observed) GTEST_SKIP() << "no sanitizer allocator: outcome checked, memory not measured";
  std::printf("%s: peak grew by %zu KiB\n", GetParam().name, peak >> 10);
  EXPECT_LT(peak, kGrowthLimit) << "peak grew by " << (peak >> 20) << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Replies, GatewayReplyLimitTest,
                         ::testing::Values(OversizedCase{"GzipInsideAnEncryptedReply", Oversized::kGzipInsideEncrypted},
                                           OversizedCase{"GzipAsThePlainReplysContentCoding",
                                                         Oversized::kGzipContentCoding},
                                           OversizedCase{"APlainReplyLongerThanTheLimit", Oversized::kPlainTooLong}),
                         [](const ::testing::TestParamInfo<OversizedCase>& info) { return info.param.name; });

TEST_F(GatewayEncryptionTest, WithoutAnHttpClientThereIsNoServiceClient) {
  EXPECT_EQ(kavo::thrift::createThriftClient<TalkServiceClient>(nullptr, "/S4"), nullptr);
}

}  // namespace
