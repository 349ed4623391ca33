// The talk-service client through the gateway transport against the test
// gateway on 127.0.0.1: every method with arguments of every shape, decoded by
// the stock code; the failure table on real replies; the golden argument
// records; and what the out references keep.
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>

#include <Brantel/DataSet.h>

#include "gateway_client_fixture.h"
#include "protocol/gateway_services.h"
#include "stock/TalkService.h"

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocol;
using testing_peers::GatewayAnswer;

using gateway_client_test::ExceptionField;
using gateway_client_test::kHugeVarint;
using gateway_client_test::Message;
using gateway_client_test::NoFields;
using gateway_client_test::OpenReplyOf;
using gateway_client_test::ReplyOf;
using gateway_client_test::Result;
using gateway_client_test::Text;

// Drives the talk-service client end to end against the test gateway, checking both what it sends
// and what it records. Each test queues a gateway answer under a method name before making the
// call, then checks the CDataSet the call filled in. On success the dataset holds "Request" and
// "Response". On failure it holds "Request", "thrift_err_code" and "thrift_err_msg", and also
// "thrift_err_parameterMap" when the service raised its own exception. The failure table runs as
// one parameterised suite; the other tests cover hostile lengths, golden argument bytes, out
// references and reuse of one dataset.
class TalkServiceClientTest : public gateway_client_test::GatewayClientTest {
 public:
  // Builds a fresh client bound to the given gateway path; "/S4" is the default, and some tests
  // pass "/P4" or "/api/v4/TalkService.do" instead.
  std::unique_ptr<bramso::thriftv1::TalkServiceClient> Client(const std::string& path = "/S4") {
    return ClientFor<bramso::thriftv1::TalkServiceClient>(path);
  }
};

TEST_F(TalkServiceClientTest, EveryMethodCrossesTheGatewayBothWays) {
  const auto& cases = conformance::TalkServiceMethodCases();
  // The count pins the case table to 198 methods, so adding a method to the client or dropping one
  // fails here until the table is changed to match.
  ASSERT_EQ(cases.size(), 198u);
  // The same cases run over all four gateway paths, so each method is checked on each route.
  RunEveryMethod(cases, {"/S4", "/P4", "/api/v4/TalkService.do", "/C4"});
}

// The two methods that declare no exception pass over a field 1 in their
// reply: the call succeeds.
TEST_F(TalkServiceClientTest, MethodsWithoutExceptionPassOverAnExceptionField) {
  for (const char* name : {"notifyInstalled", "notifyRegistrationComplete"}) {
    SCOPED_TRACE(name);
    // Both methods declare no exception, yet the reply carries an exception field; the test
    // expects the client to skip it rather than fail.
    gateway_.QueueAnswer(name, GatewayAnswer::Raw(ReplyOf(name, ExceptionField(true))));
    Brantel::CDataSet data;
    auto client = Client();
    if (std::string(name) == "notifyInstalled") {
      client->notifyInstalled(data, "udid", "app");
    } else {
      client->notifyRegistrationComplete(data, "udid", "app");
    }
    // A skipped exception field must leave no error code behind.
    EXPECT_FALSE(data.OptionalDataExists("thrift_err_code"));
    ASSERT_EQ(data.count("Response"), 1);
    // Neither method has a return value, so "Response" records returnData as the string "None".
    EXPECT_EQ(Text(data["Response"]), "{\"returnData\": str:\"None\"}");
  }
}


// What a failed call leaves: the row's error keys, "Request", no "Response",
// and a false result; nothing escapes the operation.
struct FailureRow {
  // Used both in failure messages and, with each non-alphanumeric character changed to '_', as the
  // gtest parameter name.
  const char* what;
  // Scripts the gateway (or the client) and returns the URL to call.
  std::function<std::string(TalkServiceClientTest&)> arrange;
  // The expected "thrift_err_code". Values from 0 up to 999 mark the service's own exception; -1
  // and 1000 or more are transport or protocol failures.
  int code;
  std::string message;  // the exact "thrift_err_msg"; empty: any non-empty text
};

class TalkServiceFailureTest : public TalkServiceClientTest,
                               public ::testing::WithParamInterface<FailureRow> {};

// The one method the failure rows call; a bool result with an identity argument keeps each reply
// small.
constexpr char kMethod[] = "isIdentityIdentifierAvailable";

// Queues the answer for kMethod and returns the "/S4" URL, so a row only has to describe the reply
// it wants.
std::string S4(TalkServiceClientTest& t, GatewayAnswer answer) {
  t.gateway().QueueAnswer(kMethod, std::move(answer));
  return t.gateway().Url("/S4");
}

const FailureRow kFailureRows[] = {
    {"refused port",
     [](TalkServiceClientTest& t) {
       // A peer is started only to get a real URL; stopping it before the call leaves that port
       // closed, which gives code 1001.
       testing_peers::HttpPeer closed;
       const std::string url = closed.Url("/S4");
       closed.Stop();
       return url;
     },
     1001, ""},
    {"time-out",
     [](TalkServiceClientTest& t) {
       // A one-unit timeout against an answer the gateway holds back makes the client give up with
       // 1002.
       t.http().SetTimeout(1);
       return S4(t, GatewayAnswer::Default().Held());
     },
     1002, ""},
    {"HTTP 500", [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Http(500, "down")); }, 1000, ""},
    {"empty body", [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Raw("")); }, 1003,
     "No more data to read."},
    {"short reply",
     [](TalkServiceClientTest& t) {
       const std::string whole = ReplyOf(kMethod, [](TProtocol& p) {
         p.writeFieldBegin("success", apache::thrift::protocol::T_BOOL, 0);
         p.writeBool(true);
         p.writeFieldEnd();
       });
       // Cutting off the last two bytes leaves the field unfinished, so decoding runs out of input
       // with 1003.
       return S4(t, GatewayAnswer::Raw(whole.substr(0, whole.size() - 2)));
     },
     1003, "No more data to read."},
    {"no compact protocol (bad protocol id)",
     [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Raw("<html>busy</html>")); }, 2004, ""},
    {"negative string size",
     [](TalkServiceClientTest& t) {
       // The message name's length as a negative varint.
       return S4(t, GatewayAnswer::Raw(std::string("\x82\x41\x00", 3) + std::string("\xFF\xFF\xFF\xFF\x0F", 5)));
     },
     2002, ""},
    {"TalkException with its fields",
     [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Raw(ReplyOf(kMethod, ExceptionField(true)))); },
     5, "no such thing"},
    {"TalkException without fields",
     [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Raw(ReplyOf(kMethod, ExceptionField(false)))); },
     0, "\x01"},
    {"exception reply",
     [](TalkServiceClientTest& t) {
       // An application-exception reply is recorded as -1 with the gateway's own message text.
       return S4(t, GatewayAnswer::Exception(TApplicationException::INTERNAL_ERROR, "gateway is sad"));
     },
     -1, "gateway is sad"},
    {"unknown result", [](TalkServiceClientTest& t) { return S4(t, GatewayAnswer::Raw(ReplyOf(kMethod, NoFields))); },
     -1, "isIdentityIdentifierAvailable failed: unknown result"},
    {"field 0 of another type",
     [](TalkServiceClientTest& t) {
       return S4(t, GatewayAnswer::Raw(ReplyOf(kMethod, [](TProtocol& p) {
         p.writeFieldBegin("success", apache::thrift::protocol::T_I32, 0);
         p.writeI32(1);
         p.writeFieldEnd();
       })));
     },
     -1, "isIdentityIdentifierAvailable failed: unknown result"},
    {"reply of another name",
     [](TalkServiceClientTest& t) {
       return S4(t, GatewayAnswer::Raw(ReplyOf("getServerTime", [](TProtocol& p) {
         p.writeFieldBegin("success", apache::thrift::protocol::T_I64, 0);
         p.writeI64(1);
         p.writeFieldEnd();
       })));
     },
     1003, "No more data to read."},
    {"message of type call",
     [](TalkServiceClientTest& t) {
       // A reply whose message type is call is expected to end the same way as a truncated reply,
       // with 1003.
       return S4(t, GatewayAnswer::Raw(Message(kMethod, apache::thrift::protocol::T_CALL, Result(NoFields))));
     },
     1003, "No more data to read."},
};

TEST_P(TalkServiceFailureTest, RecordsTheFailureAndReturnsFalse) {
  const FailureRow& row = GetParam();
  const std::string url = row.arrange(*this);
  Brantel::CDataSet data;
  // Builds the client from the row's URL instead of Client(), because the refused-port row points
  // at another peer, not the gateway.
  auto client = std::make_unique<bramso::thriftv1::TalkServiceClient>(ProtocolFor(url));
  EXPECT_FALSE(client->isIdentityIdentifierAvailable(data, bramso::thriftv1::IdentityProvider::KAVO, "kim"));
  // Runs after the call has returned, so the time-out row's held answer is dealt with only once
  // the client has already given up.
  gateway_.peer().ReleaseAll();
  EXPECT_EQ(data.count("Request"), 1);
  EXPECT_EQ(data.count("Response"), 0);
  ASSERT_TRUE(data.OptionalDataExists("thrift_err_code"));
  // The code has to be stored as a 32-bit int variant, not just something that converts to one.
  EXPECT_EQ(data.GetOptionalData("thrift_err_code").GetVariantType(), Brantel::VDT_INT32);
  EXPECT_EQ(data.GetOptionalData("thrift_err_code").int32Val(), row.code);
  const std::string message = data.GetOptionalData("thrift_err_msg").toString();
  // "\x01" is a marker in the table: an empty message there already means "any non-empty text", so
  // this marker is how a row asks for a message that is exactly empty.
  if (row.message == "\x01") {
    EXPECT_EQ(message, "");
  } else if (row.message.empty()) {
    EXPECT_FALSE(message.empty());
  } else {
    EXPECT_EQ(message, row.message);
  }
  // For example, code 5 falls in the service-exception range and must carry a parameter map, while
  // -1, 1000 and 2004 must not.
  const bool talkException = row.code >= 0 && row.code < 1000;
  ASSERT_EQ(data.OptionalDataExists("thrift_err_parameterMap"), talkException);
  if (talkException) {
    EXPECT_EQ(Text(data.GetOptionalData("thrift_err_parameterMap")),
              row.code == 5 ? "{\"mid\": str:\"u1\"}" : "{}");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TalkServiceFailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so "HTTP 500" becomes "HTTP_500" and "time-out" becomes "time_out".
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// A hostile count or length in a reply fails the call with a protocol or
// end-of-data error, and takes no memory beyond what the reply holds.
TEST_F(TalkServiceClientTest, HostileCountsAndLengthsFailWithinTheReply) {
  // fetchOps: field 0, a list of structs claiming 2^31-1 elements.
  std::string list = OpenReplyOf("fetchOps");
  // Only eight bytes of element data follow the huge count, so a decoder that trusted the count
  // would run out long before reaching it.
  list += std::string("\x09\x00\xFC", 3) + kHugeVarint + std::string(8, '\0');
  gateway_.QueueAnswer("fetchOps", GatewayAnswer::Raw(list));
  Brantel::CDataSet data;
  std::vector<bramso::thriftv1::Operation> ops;
  Client("/P4")->fetchOps(data, ops, 1, 50, 0, 0);
  const int listCode = data.GetOptionalData("thrift_err_code").int32Val();
  // Either a size error or running out of reply bytes is accepted; which one appears depends on
  // which check the decoder reaches first.
  EXPECT_TRUE(listCode == 2003 || listCode == 1003) << listCode;
  // The call failed, so nothing is recorded as a response.
  EXPECT_EQ(data.count("Response"), 0);

  // getIdentityIdentifier: field 0, a string claiming 2^31-1 bytes, then 1 MiB
  // (below the string limit, beyond the reply).
  for (const std::string& length : {kHugeVarint, std::string("\x80\x80\x40", 3)}) {
    std::string text = OpenReplyOf("getIdentityIdentifier");
    // "abc" gives only three bytes of string body, far fewer than either claimed length.
    text += std::string("\x08\x00", 2) + length + "abc";
    gateway_.QueueAnswer("getIdentityIdentifier", GatewayAnswer::Raw(text));
    Brantel::CDataSet textData;
    std::string out = "kept";
    Client()->getIdentityIdentifier(textData, out);
    const int code = textData.GetOptionalData("thrift_err_code").int32Val();
    EXPECT_TRUE(code == 2003 || code == 1003) << code;
    // The out string is left untouched when the call fails.
    EXPECT_EQ(out, "kept");
  }
}

// HTTP 302 and a reply carrying both the result and an exception are
// successes.
TEST_F(TalkServiceClientTest, FoundAndBothFieldsAreSuccesses) {
  const std::string both = ReplyOf(kMethod, [](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_BOOL, 0);
    p.writeBool(true);
    p.writeFieldEnd();
    ExceptionField(true)(p);
  });
  // The same bytes are sent once as a plain reply and once with HTTP 302, and both must be treated
  // as success.
  for (GatewayAnswer answer : {GatewayAnswer::Raw(both), GatewayAnswer::Http(302, both)}) {
    gateway_.QueueAnswer(kMethod, answer);
    Brantel::CDataSet data;
    EXPECT_TRUE(Client()->isIdentityIdentifierAvailable(data, bramso::thriftv1::IdentityProvider::UNKNOWN, ""));
    EXPECT_FALSE(data.OptionalDataExists("thrift_err_code"));
    // When the reply holds both the result and an exception, the result wins: the call returns
    // true and no error is recorded.
    EXPECT_EQ(Text(data["Response"]), "{\"returnData\": bool:true}");
  }
}

// The argument records on the wire, after the message header, byte for byte.
TEST_F(TalkServiceClientTest, ArgumentRecordsMatchTheirGoldenBytes) {
  struct Golden {
    const char* method;
    // Makes exactly one call, so LastBody() afterwards is that call's request.
    std::function<void(bramso::thriftv1::TalkServiceClient&, Brantel::CDataSet&)> call;
    std::string bytes;
  };
  using bramso::thriftv1::Message;
  const Golden goldens[] = {
      {"getRecentMessages",
       [](auto& c, auto& d) { std::vector<Message> out; c.getRecentMessages(d, out, "ab", 50); },
       std::string("\x28\x02\x61\x62\x15\x64\x00", 7)},
      {"getPreviousMessages",
       [](auto& c, auto& d) { std::vector<Message> out; c.getPreviousMessages(d, out, "ab", 1000, 20); },
       std::string("\x28\x02\x61\x62\x16\xD0\x0F\x15\x28\x00", 10)},
      {"createRoom",
       [](auto& c, auto& d) { bramso::thriftv1::Room out; c.createRoom(d, out, 7, {"u1"}); },
       std::string("\x15\x0E\x19\x18\x02\x75\x31\x00", 8)},
      {"createRoom", [](auto& c, auto& d) { bramso::thriftv1::Room out; c.createRoom(d, out, 7, {}); },
       std::string("\x15\x0E\x19\x08\x00", 5)},
      {"updateApnsDeviceToken", [](auto& c, auto& d) { c.updateApnsDeviceToken(d, std::string("\x00\xFF", 2)); },
       std::string("\x28\x02\x00\xFF\x00", 5)},
      {"getLastAnnouncementIndex", [](auto& c, auto& d) { c.getLastAnnouncementIndex(d); }, std::string(1, '\0')},
      {"sendDummyPush", [](auto& c, auto& d) { c.sendDummyPush(d); }, std::string(1, '\0')},
      {"updateNotificationTokenWithBytes",
       [](auto& c, auto& d) {
         c.updateNotificationTokenWithBytes(d, bramso::thriftv1::NotificationType::APPLE_APNS, "AB");
       },
       std::string("\x28\x02\x41\x42\x15\x02\x00", 7)},
      {"generateUserTicket",
       [](auto& c, auto& d) { bramso::thriftv1::Ticket out; c.generateUserTicket(d, out, 1000, 5); },
       std::string("\x36\xD0\x0F\x15\x0A\x00", 6)},
      {"acceptProximityMatches",
       [](auto& c, auto& d) {
         std::set<std::string> ids;
         ids.insert("b");
         ids.insert("a");
         // The set keeps one "b" and iterates in sorted order, so the expected record holds two
         // elements, "a" before "b".
         ids.insert("b");
         c.acceptProximityMatches(d, "s", ids);
       },
       std::string("\x28\x01\x73\x1A\x28\x01\x61\x01\x62\x00", 10)},
      {"getUserTicket", [](auto& c, auto& d) { bramso::thriftv1::Ticket out; c.getUserTicket(d, out); },
       std::string(1, '\0')},
      {"getSystemConfiguration",
       [](auto& c, auto& d) { bramso::thriftv1::SystemConfiguration out; c.getSystemConfiguration(d, out); },
       std::string(1, '\0')},
      {"invalidateUserTicket", [](auto& c, auto& d) { c.invalidateUserTicket(d); }, std::string(1, '\0')},
  };
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.method);
    Brantel::CDataSet data;
    auto client = Client();
    // The reply is not checked here; only the request body that reached the gateway is compared.
    golden.call(*client, data);
    const std::string name = golden.method;
    // Protocol id, version and type (call), sequence id 0, the name's length.
    const std::string header =
        std::string("\x82\x21\x00", 3) + static_cast<char>(name.size()) + name;
    const std::string body = LastBody();
    // On a header mismatch the whole body is printed in escaped form, so the failure message shows
    // readable bytes.
    ASSERT_EQ(body.compare(0, header.size(), header), 0) << mapping_test::EscapedBytes(body);
    EXPECT_EQ(mapping_test::EscapedBytes(body.substr(header.size())), mapping_test::EscapedBytes(golden.bytes));
  }

  // The reply 05 00 0A 00: field 0 in the long header form, i32 5, stop.
  const std::string name = "getLastAnnouncementIndex";
  gateway_.QueueAnswer(name, GatewayAnswer::Raw(std::string("\x82\x41\x00", 3) + static_cast<char>(name.size()) +
                                                name + std::string("\x05\x00\x0A\x00", 4)));
  Brantel::CDataSet data;
  // The decoded i32 comes back as the method's return value and is also recorded as returnData.
  EXPECT_EQ(Client()->getLastAnnouncementIndex(data), 5);
  EXPECT_EQ(Text(data["Response"]), "{\"returnData\": i32:5}");
}

// Out references: never cleared by the call. A struct keeps the fields the
// reply lacks; a list is replaced only when the result arrives; a repeated
// key of a map of structs merges into one value; distinct contacts of a set
// are all kept.
TEST_F(TalkServiceClientTest, OutReferencesKeepWhatTheReplyDoesNotReplace) {
  using namespace bramso::thriftv1;
  {
    LoginResult out;
    out.authToken = "earlier";
    // Marking authToken as set makes it count as present, so it appears in the recorded response
    // even though the reply never sends it.
    out.__isset.authToken = true;
    stock::thriftv1::TalkService_loginWithIdentityCredentialForCertificate_result reply;
    reply.success.__set_type(stock::thriftv1::LoginResultType::REQUIRE_QRCODE);
    reply.success.__set_verifier("v1");
    reply.__isset.success = true;
    gateway_.QueueAnswer("loginWithIdentityCredentialForCertificate", GatewayAnswer::Result(reply));
    Brantel::CDataSet data;
    Client("/api/v4/TalkService.do")
        ->loginWithIdentityCredentialForCertificate(data, out, IdentityProvider::KAVO, "id", "pw", true, "127.0.0.1",
                                                    "host", "cert");
    EXPECT_EQ(out.authToken, "earlier");
    EXPECT_EQ(out.verifier, "v1");
    EXPECT_EQ(out.type, LoginResultType::REQUIRE_QRCODE);
    // The recorded response lists the kept authToken next to the two fields the reply supplied.
    EXPECT_EQ(Text(data["Response"]), "{\"authToken\": str:\"earlier\", \"type\": i32:2, \"verifier\": str:\"v1\"}");
  }
  {
    std::vector<Operation> ops(2);
    gateway_.QueueAnswer("fetchOps", GatewayAnswer::Raw(ReplyOf("fetchOps", ExceptionField(true))));
    Brantel::CDataSet failed;
    Client("/P4")->fetchOps(failed, ops, 0, 50, 0, 0);
    // A service exception leaves the caller's two default operations in place.
    EXPECT_EQ(ops.size(), 2u);
    stock::thriftv1::TalkService_fetchOps_result reply;
    reply.success.resize(1);
    reply.success[0].__set_revision(77);
    reply.__isset.success = true;
    gateway_.QueueAnswer("fetchOps", GatewayAnswer::Result(reply));
    Brantel::CDataSet data;
    Client("/P4")->fetchOps(data, ops, 0, 50, 0, 0);
    // A successful result replaces the whole vector: the two earlier elements go and only the one
    // sent remains.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].revision, 77);
  }
  {
    // Two entries under "k": the first carries mid, the second displayName.
    const std::string reply = ReplyOf("findContactsByPhone", [](TProtocol& p) {
      p.writeFieldBegin("success", apache::thrift::protocol::T_MAP, 0);
      p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRUCT, 2);
      stock::thriftv1::Contact first;
      first.__set_mid("u1");
      stock::thriftv1::Contact second;
      second.__set_displayName("Kim");
      p.writeString("k");
      first.write(&p);
      p.writeString("k");
      second.write(&p);
      p.writeMapEnd();
      p.writeFieldEnd();
    });
    gateway_.QueueAnswer("findContactsByPhone", GatewayAnswer::Raw(reply));
    std::map<std::string, Contact> out;
    Brantel::CDataSet data;
    Client()->findContactsByPhone(data, out, {"+100"});
    // Both map entries use key "k", so they end up as one entry.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out["k"].mid, "u1");
    // The second struct is decoded into the existing value, so it keeps mid from the first entry
    // and adds displayName.
    EXPECT_EQ(out["k"].displayName, "Kim");
  }
  {
    stock::thriftv1::TalkService_getProximityMatchCandidates_result reply;
    for (const char* mid : {"u1", "u2", "u3"}) {
      stock::thriftv1::Contact contact;
      contact.__set_mid(mid);
      reply.success.insert(contact);
    }
    reply.__isset.success = true;
    gateway_.QueueAnswer("getProximityMatchCandidates", GatewayAnswer::Result(reply));
    std::set<Contact> out;
    Brantel::CDataSet data;
    Client()->getProximityMatchCandidates(data, out, "session");
    // Three contacts with distinct mids stay three entries in both the out set and the recorded
    // list.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(data["Response"].listVal().size(), 3u);
  }
}

// A second call on the same dataset replaces "Request" and "Response"; a
// failure after a success leaves the earlier "Response".
TEST_F(TalkServiceClientTest, SecondCallOnOneDatasetReplacesItsItems) {
  Brantel::CDataSet data;
  gateway_.QueueAnswer(kMethod, GatewayAnswer::Raw(ReplyOf(kMethod, [](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_BOOL, 0);
    p.writeBool(true);
    p.writeFieldEnd();
  })));
  EXPECT_TRUE(Client()->isIdentityIdentifierAvailable(data, bramso::thriftv1::IdentityProvider::KAVO, "first"));
  gateway_.QueueAnswer(kMethod, GatewayAnswer::Http(500, ""));
  EXPECT_FALSE(Client()->isIdentityIdentifierAvailable(data, bramso::thriftv1::IdentityProvider::KAVO, "second"));
  EXPECT_EQ(data.count("Request"), 1);
  // "Request" is rewritten before the send, so the failed second call's identifier replaces the
  // first one's.
  EXPECT_EQ(data["Request"].mapVal()["identifier"].toString(), "second");
  // The failure adds no new "Response", so the one from the first call stays next to the new error
  // code, 1000 from HTTP 500.
  EXPECT_EQ(data.count("Response"), 1);
  EXPECT_EQ(data.GetOptionalData("thrift_err_code").int32Val(), 1000);
}

}  // namespace
