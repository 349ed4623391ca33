// The channel, buddy and shop clients through the gateway transport against
// the test gateway on 127.0.0.1, each service on its own path: every method
// with arguments of every shape, decoded by the stock code; the channel
// exception's recording; and what each service does apart from the pattern
// (results without "Response", by-value results after a failure, the map of
// 64-bit values, wide 64-bit arguments, empty replies, hostile counts).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/TApplicationException.h>

#include <Brantel/DataSet.h>

#include "gateway_client_fixture.h"
#include "protocol/gateway_services.h"
#include "stock/BuddyService.h"
#include "stock/ChannelService.h"
#include "stock/ShopService.h"

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TProtocol;
using bramso::thriftv1::BuddyServiceClient;
using bramso::thriftv1::ChannelServiceClient;
using bramso::thriftv1::ShopServiceClient;
using gateway_client_test::ExceptionField;
using gateway_client_test::kHugeVarint;
using gateway_client_test::NoFields;
using gateway_client_test::OpenReplyOf;
using gateway_client_test::ReplyOf;
using gateway_client_test::Text;
using testing_peers::GatewayAnswer;

constexpr int64_t kWide = (int64_t{1} << 40) + 3;  // needs more than 32 bits

class ServiceClientTest : public gateway_client_test::GatewayClientTest {
 public:
  std::unique_ptr<ChannelServiceClient> Channel() { return ClientFor<ChannelServiceClient>("/CH4"); }
  std::unique_ptr<BuddyServiceClient> Buddy() { return ClientFor<BuddyServiceClient>("/BUDDY4"); }
  std::unique_ptr<ShopServiceClient> Shop() { return ClientFor<ShopServiceClient>("/SHOP4"); }

  std::string Optional(const Brantel::CDataSet& data, const char* key) {
    return data.OptionalDataExists(key) ? Text(data.GetOptionalData(key)) : "(absent)";
  }

  // The stock arguments of the last call the gateway decoded.
  template <class Args>
  Args LastArgs() {
    const testing_peers::GatewayCall call = gateway_.Call(gateway_.CallCount() - 1);
    const Args* args = std::any_cast<Args>(&call.args);
    return args == nullptr ? Args() : *args;
  }
};

TEST_F(ServiceClientTest, EveryMethodCrossesTheGatewayBothWays) {
  struct Service {
    const std::vector<conformance::MethodCase>& cases;
    std::size_t methods;
    const std::vector<std::string>& paths;
  };
  const Service services[] = {
      {conformance::ChannelServiceMethodCases(), 20, testing_peers::kChannelServicePaths},
      {conformance::BuddyServiceMethodCases(), 9, testing_peers::kBuddyServicePaths},
      {conformance::ShopServiceMethodCases(), 32, testing_peers::kShopServicePaths},
  };
  for (const Service& service : services) {
    ASSERT_EQ(service.cases.size(), service.methods);
    RunEveryMethod(service.cases, service.paths);
  }
}

// Which methods record no "Response" on success: the channel service's two
// request tokens and badge count, the shop's download notice (an i64).
TEST_F(ServiceClientTest, MethodsWithoutResponseAreTheNamedFour) {
  std::vector<std::string> silent;
  for (const auto* cases : {&conformance::ChannelServiceMethodCases(), &conformance::BuddyServiceMethodCases(),
                            &conformance::ShopServiceMethodCases()}) {
    for (const conformance::MethodCase& method : *cases) {
      if (!method.recordsResponse) silent.push_back(method.service + "." + method.name);
    }
  }
  EXPECT_EQ(silent, (std::vector<std::string>{"ChannelService.issueRequestToken",
                                               "ChannelService.approveChannelAndIssueRequestToken",
                                               "ChannelService.getNotificationBadgeCount",
                                               "ShopService.notifyDownloaded"}));
}

// A channel exception keeps all it carries: "thrift_err_code" stays -1 (a
// talk-service code is read from it), the reason is the message, the map is
// recorded, and the channel code has its own key. The talk-type services
// record no channel code.
TEST_F(ServiceClientTest, ChannelExceptionKeepsCodeReasonAndMap) {
  struct Row {
    bool withFields;
    const char* message;
    const char* parameterMap;
    const char* channelCode;
  };
  for (const Row& row : {Row{true, "str:\"no such thing\"", "{\"mid\": str:\"u1\"}", "i32:5"},
                         Row{false, "str:\"\"", "{}", "i32:0"}}) {
    SCOPED_TRACE(row.withFields);
    gateway_.QueueAnswer("getChannelInfo", GatewayAnswer::Raw(ReplyOf("getChannelInfo", ExceptionField(row.withFields))));
    Brantel::CDataSet data;
    bramso::thriftv1::ChannelInfo info;
    Channel()->getChannelInfo(data, info, "1341209850", "ja");
    EXPECT_EQ(Optional(data, "thrift_err_code"), "i32:-1");
    EXPECT_EQ(Optional(data, "thrift_err_msg"), row.message);
    EXPECT_EQ(Optional(data, "thrift_err_parameterMap"), row.parameterMap);
    EXPECT_EQ(Optional(data, "thrift_err_channelCode"), row.channelCode);
    EXPECT_EQ(Text(data["Request"]), "{\"channelId\": str:\"1341209850\", \"locale\": str:\"ja\"}");
    EXPECT_EQ(data.count("Response"), 0);
  }

  gateway_.QueueAnswer("getBuddyDetail", GatewayAnswer::Raw(ReplyOf("getBuddyDetail", ExceptionField(true))));
  Brantel::CDataSet data;
  bramso::thriftv1::BuddyDetail detail;
  Buddy()->getBuddyDetail(data, detail, "u9");
  EXPECT_EQ(Optional(data, "thrift_err_code"), "i32:5");
  EXPECT_EQ(Optional(data, "thrift_err_msg"), "str:\"no such thing\"");
  EXPECT_EQ(Optional(data, "thrift_err_parameterMap"), "{\"mid\": str:\"u1\"}");
  EXPECT_EQ(Optional(data, "thrift_err_channelCode"), "(absent)");
}

// updateChannelSettings: a reply of false is a success ("Response" false, no
// error key); a failure also returns false, with the error keys and no
// "Response". Only the dataset tells them apart.
TEST_F(ServiceClientTest, ChannelSettingsUpdateTellsFalseFromAFailure) {
  stock::thriftv1::ChannelService_updateChannelSettings_result answer;
  answer.success = false;
  answer.__isset.success = true;
  gateway_.QueueAnswer("updateChannelSettings", GatewayAnswer::Result(answer));
  Brantel::CDataSet refused;
  EXPECT_FALSE(Channel()->updateChannelSettings(refused, bramso::thriftv1::ChannelSettings()));
  EXPECT_EQ(Text(refused["Request"]), "{\"channelSettings\": {}}");
  EXPECT_EQ(Text(refused["Response"]), "{\"returnData\": bool:false}");
  EXPECT_FALSE(refused.OptionalDataExists("thrift_err_code"));

  gateway_.QueueAnswer("updateChannelSettings", GatewayAnswer::Http(503, "busy"));
  Brantel::CDataSet failed;
  EXPECT_FALSE(Channel()->updateChannelSettings(failed, bramso::thriftv1::ChannelSettings()));
  EXPECT_EQ(failed.count("Response"), 0);
  EXPECT_EQ(Optional(failed, "thrift_err_code"), "i32:1000");
}

// getNotificationBadgeCount returns the count and records no "Response"; after
// a channel exception it returns 0 with the error keys.
TEST_F(ServiceClientTest, BadgeCountIsOnlyReturned) {
  stock::thriftv1::ChannelService_getNotificationBadgeCount_result answer;
  answer.success = 7;
  answer.__isset.success = true;
  gateway_.QueueAnswer("getNotificationBadgeCount", GatewayAnswer::Result(answer));
  Brantel::CDataSet data;
  EXPECT_EQ(Channel()->getNotificationBadgeCount(data, kWide), 7);
  EXPECT_EQ(LastArgs<stock::thriftv1::ChannelService_getNotificationBadgeCount_args>().localRev, kWide);
  EXPECT_EQ(Text(data["Request"]), "{\"localRev\": i64:" + std::to_string(kWide) + "}");
  EXPECT_EQ(data.count("Response"), 0);
  EXPECT_FALSE(data.OptionalDataExists("thrift_err_code"));

  gateway_.QueueAnswer("getNotificationBadgeCount",
                       GatewayAnswer::Raw(ReplyOf("getNotificationBadgeCount", ExceptionField(true))));
  Brantel::CDataSet failed;
  EXPECT_EQ(Channel()->getNotificationBadgeCount(failed, 0), 0);
  EXPECT_EQ(Optional(failed, "thrift_err_code"), "i32:-1");
  EXPECT_EQ(Optional(failed, "thrift_err_channelCode"), "i32:5");
  EXPECT_EQ(failed.count("Response"), 0);
}

// The two request-token methods leave the token in the out reference only:
// after success the dataset holds "Request" and nothing else.
TEST_F(ServiceClientTest, RequestTokensReachOnlyTheOutReference) {
  for (const char* name : {"issueRequestToken", "approveChannelAndIssueRequestToken"}) {
    SCOPED_TRACE(name);
    gateway_.QueueAnswer(name, GatewayAnswer::Raw(ReplyOf(name, [](TProtocol& p) {
      p.writeFieldBegin("success", apache::thrift::protocol::T_STRING, 0);
      p.writeString("token-1");
      p.writeFieldEnd();
    })));
    Brantel::CDataSet data;
    std::string token;
    auto client = Channel();
    if (std::string(name) == "issueRequestToken") {
      client->issueRequestToken(data, token, "ch", "otp");
    } else {
      client->approveChannelAndIssueRequestToken(data, token, "ch", "otp");
    }
    EXPECT_EQ(token, "token-1");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.GetKey(0), "Request");
    EXPECT_EQ(Text(data["Request"]), "{\"channelId\": str:\"ch\", \"otpId\": str:\"otp\"}");
    EXPECT_FALSE(data.OptionalDataExists("thrift_err_code"));
  }
}

// getNewlyReleasedBuddyIds: every value is a 64-bit value, small ones too; a
// key that comes twice keeps its later value; the out map is emptied first.
TEST_F(ServiceClientTest, BuddyIdsAre64BitAndTheLaterKeyWins) {
  const std::string reply = ReplyOf("getNewlyReleasedBuddyIds", [](TProtocol& p) {
    p.writeFieldBegin("success", apache::thrift::protocol::T_MAP, 0);
    p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_I64, 3);
    p.writeString("u1");
    p.writeI64(1);
    p.writeString("u2");
    p.writeI64(kWide);
    p.writeString("u1");
    p.writeI64(9);
    p.writeMapEnd();
    p.writeFieldEnd();
  });
  gateway_.QueueAnswer("getNewlyReleasedBuddyIds", GatewayAnswer::Raw(reply));
  std::map<std::string, int64_t> ids = {{"old", 4}};
  Brantel::CDataSet data;
  Buddy()->getNewlyReleasedBuddyIds(data, ids, "JP");
  EXPECT_EQ(ids, (std::map<std::string, int64_t>{{"u1", 9}, {"u2", kWide}}));
  EXPECT_EQ(Text(data["Response"]), "{\"u1\": i64:9, \"u2\": i64:" + std::to_string(kWide) + "}");
  EXPECT_EQ(data["Response"].mapVal()["u1"].GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(Text(data["Request"]), "{\"country\": str:\"JP\"}");

  // An empty map.
  gateway_.QueueAnswer("getNewlyReleasedBuddyIds",
                       GatewayAnswer::Raw(ReplyOf("getNewlyReleasedBuddyIds", [](TProtocol& p) {
                         p.writeFieldBegin("success", apache::thrift::protocol::T_MAP, 0);
                         p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_I64, 0);
                         p.writeMapEnd();
                         p.writeFieldEnd();
                       })));
  Brantel::CDataSet empty;
  Buddy()->getNewlyReleasedBuddyIds(empty, ids, "JP");
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(Text(empty["Response"]), "{}");
}

// 64-bit arguments and results beyond 32 bits survive both ways;
// notifyDownloaded returns its i64 and records no "Response".
TEST_F(ServiceClientTest, WideShopNumbersSurvive) {
  Brantel::CDataSet page;
  bramso::thriftv1::ProductList products;
  Shop()->getProductsForCategory(page, products, kWide, 20, "en", "US", kWide + 1);
  const auto args = LastArgs<stock::thriftv1::ShopService_getProductsForCategory_args>();
  EXPECT_EQ(args.start, kWide);
  EXPECT_EQ(args.category, kWide + 1);
  EXPECT_EQ(Text(page["Request"]), "{\"category\": i64:" + std::to_string(kWide + 1) +
                                       ", \"country\": str:\"US\", \"language\": str:\"en\", \"size\": i32:20, "
                                       "\"start\": i64:" + std::to_string(kWide) + "}");

  stock::thriftv1::ShopService_notifyDownloaded_result answer;
  answer.success = kWide + 2;
  answer.__isset.success = true;
  gateway_.QueueAnswer("notifyDownloaded", GatewayAnswer::Result(answer));
  Brantel::CDataSet data;
  EXPECT_EQ(Shop()->notifyDownloaded(data, kWide, "en"), kWide + 2);
  EXPECT_EQ(LastArgs<stock::thriftv1::ShopService_notifyDownloaded_args>().packageId, kWide);
  EXPECT_EQ(Text(data["Request"]), "{\"language\": str:\"en\", \"packageId\": i64:" + std::to_string(kWide) + "}");
  EXPECT_EQ(data.count("Response"), 0);

  gateway_.QueueAnswer("notifyDownloaded", GatewayAnswer::Raw(ReplyOf("notifyDownloaded", NoFields)));
  Brantel::CDataSet missing;
  EXPECT_EQ(Shop()->notifyDownloaded(missing, 1, ""), 0);
  EXPECT_EQ(Optional(missing, "thrift_err_msg"), "str:\"notifyDownloaded failed: unknown result\"");
}

// An empty list reply empties the caller's vector and records an empty list;
// a struct reply without fields records an empty map.
TEST_F(ServiceClientTest, EmptyShopRepliesGiveEmptyResponses) {
  stock::thriftv1::ShopService_getCoinProducts_result list;
  list.success.clear();
  list.__isset.success = true;
  gateway_.QueueAnswer("getCoinProducts", GatewayAnswer::Result(list));
  std::vector<bramso::thriftv1::CoinProductItem> items(2);
  Brantel::CDataSet listData;
  Shop()->getCoinProducts(listData, items, bramso::thriftv1::PaymentType::PAYMENT_GOOGLE, "JP", "ja");
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(Text(listData["Response"]), "[]");
  EXPECT_EQ(Text(listData["Request"]),
            "{\"appStoreCode\": i32:2, \"country\": str:\"JP\", \"language\": str:\"ja\"}");

  stock::thriftv1::ShopService_getTotalBalance_result balance;
  balance.__isset.success = true;
  gateway_.QueueAnswer("getTotalBalance", GatewayAnswer::Result(balance));
  bramso::thriftv1::Coin coin;
  Brantel::CDataSet structData;
  Shop()->getTotalBalance(structData, coin, bramso::thriftv1::PaymentType::PAYMENT_APPLE);
  EXPECT_EQ(Text(structData["Response"]), "{}");
  EXPECT_FALSE(structData.OptionalDataExists("thrift_err_code"));
}

// What the pattern gives each service's odd replies: a void method's empty
// reply is a success; a result's empty reply, or its field 0 of another type,
// is a missing result; a transport failure and an exception reply are
// recorded by every service alike.
TEST_F(ServiceClientTest, OddRepliesPerService) {
  struct Row {
    const char* method;
    std::function<void(ServiceClientTest&, Brantel::CDataSet&)> call;
    std::function<GatewayAnswer()> answer;
    std::string code;      // "thrift_err_code"; empty: no error
    std::string message;   // "thrift_err_msg"
    std::string response;  // "Response"; empty: none
  };
  const auto wrongType = [](const char* name) {
    return GatewayAnswer::Raw(ReplyOf(name, [](TProtocol& p) {
      p.writeFieldBegin("success", apache::thrift::protocol::T_LIST, 0);
      p.writeListBegin(apache::thrift::protocol::T_STRUCT, 0);
      p.writeListEnd();
      p.writeFieldEnd();
    }));
  };
  const Row rows[] = {
      {"revokeChannel", [](auto& t, auto& d) { t.Channel()->revokeChannel(d, ""); },
       [] { return GatewayAnswer::Raw(ReplyOf("revokeChannel", NoFields)); }, "", "",
       "{\"returnData\": str:\"None\"}"},
      {"updateChannelNotificationSetting",
       [](auto& t, auto& d) { t.Channel()->updateChannelNotificationSetting(d, {}); },
       [] { return GatewayAnswer::Raw(ReplyOf("updateChannelNotificationSetting", NoFields)); }, "", "",
       "{\"returnData\": str:\"None\"}"},
      {"checkCanReceivePresent", [](auto& t, auto& d) { t.Shop()->checkCanReceivePresent(d, "u1", 1, "en", "US"); },
       [] { return GatewayAnswer::Raw(ReplyOf("checkCanReceivePresent", NoFields)); }, "", "",
       "{\"returnData\": str:\"None\"}"},
      {"reserveCoinUse",
       [](auto& t, auto& d) {
         std::string out = "kept";
         t.Channel()->reserveCoinUse(d, out, bramso::thriftv1::CoinUseReservation(), "en");
         EXPECT_EQ(out, "kept");
       },
       [] { return GatewayAnswer::Raw(ReplyOf("reserveCoinUse", NoFields)); }, "i32:-1",
       "str:\"reserveCoinUse failed: unknown result\"", ""},
      {"getBuddyDetail",
       [](auto& t, auto& d) {
         bramso::thriftv1::BuddyDetail out;
         t.Buddy()->getBuddyDetail(d, out, "u1");
       },
       [] { return GatewayAnswer::Raw(ReplyOf("getBuddyDetail", NoFields)); }, "i32:-1",
       "str:\"getBuddyDetail failed: unknown result\"", ""},
      {"getTotalBalance",
       [](auto& t, auto& d) {
         bramso::thriftv1::Coin out;
         t.Shop()->getTotalBalance(d, out, bramso::thriftv1::PaymentType::PAYMENT_APPLE);
       },
       [wrongType] { return wrongType("getTotalBalance"); }, "i32:-1",
       "str:\"getTotalBalance failed: unknown result\"", ""},
      {"getChannelSettings",
       [](auto& t, auto& d) {
         bramso::thriftv1::ChannelSettings out;
         t.Channel()->getChannelSettings(d, out);
       },
       [] { return GatewayAnswer::Http(500, "down"); }, "i32:1000", "", ""},
      {"getCountriesHavingBuddy",
       [](auto& t, auto& d) {
         std::vector<std::string> out;
         t.Buddy()->getCountriesHavingBuddy(d, out);
       },
       [] { return GatewayAnswer::Exception(TApplicationException::INTERNAL_ERROR, "gateway is sad"); }, "i32:-1",
       "str:\"gateway is sad\"", ""},
      {"getUpdates",
       [](auto& t, auto& d) {
         bramso::thriftv1::ShopUpdates out;
         t.Shop()->getUpdates(d, out, "en", "US");
       },
       [] { return GatewayAnswer::Raw(""); }, "i32:1003", "str:\"No more data to read.\"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    gateway_.QueueAnswer(row.method, row.answer());
    Brantel::CDataSet data;
    row.call(*this, data);
    EXPECT_EQ(data.count("Request"), 1);
    EXPECT_EQ(Optional(data, "thrift_err_code"), row.code.empty() ? "(absent)" : row.code);
    if (!row.message.empty()) EXPECT_EQ(Optional(data, "thrift_err_msg"), row.message);
    EXPECT_EQ(Optional(data, "thrift_err_channelCode"), "(absent)");
    if (row.response.empty()) {
      EXPECT_EQ(data.count("Response"), 0);
    } else {
      EXPECT_EQ(Text(data["Response"]), row.response);
    }
  }
}

// A hostile count or length in a reply fails the call with a protocol or
// end-of-data error and takes no memory beyond what the reply holds: a list
// of structs, a map of 64-bit values and a string, each claiming 2^31-1.
TEST_F(ServiceClientTest, HostileCountsAndLengthsFailWithinTheReply) {
  struct Row {
    const char* method;
    std::string field;  // field 0's header and the claim
    std::function<void(ServiceClientTest&, Brantel::CDataSet&)> call;
  };
  const Row rows[] = {
      {"getChannelNotificationSettings", std::string("\x09\x00\xFC", 3) + kHugeVarint,
       [](auto& t, auto& d) {
         std::vector<bramso::thriftv1::ChannelNotificationSetting> out;
         t.Channel()->getChannelNotificationSettings(d, out, "en");
       }},
      {"getNewlyReleasedBuddyIds", std::string("\x0B\x00", 2) + kHugeVarint + "\x86",
       [](auto& t, auto& d) {
         std::map<std::string, int64_t> out;
         t.Buddy()->getNewlyReleasedBuddyIds(d, out, "JP");
       }},
      {"reserveCoinUse", std::string("\x08\x00", 2) + kHugeVarint + "abc",
       [](auto& t, auto& d) {
         std::string out;
         t.Channel()->reserveCoinUse(d, out, bramso::thriftv1::CoinUseReservation(), "en");
       }},
      {"getProductCategories", std::string("\x09\x00\xFC", 3) + kHugeVarint,
       [](auto& t, auto& d) {
         std::vector<bramso::thriftv1::ProductCategory> out;
         t.Shop()->getProductCategories(d, out, "en", "US");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    gateway_.QueueAnswer(row.method, GatewayAnswer::Raw(OpenReplyOf(row.method) + row.field + std::string(8, '\0')));
    Brantel::CDataSet data;
    row.call(*this, data);
    const std::string code = Optional(data, "thrift_err_code");
    EXPECT_TRUE(code == "i32:2003" || code == "i32:1003") << code;
    EXPECT_EQ(data.count("Response"), 0);
  }
}

// The argument records of the three services on the wire, after the message
// header, byte for byte: first ids as declared (2 or 4, never renumbered),
// the shop's country-first order, the empty call record of a method without
// arguments.
TEST_F(ServiceClientTest, ArgumentRecordsMatchTheirGoldenBytes) {
  struct Golden {
    const char* method;
    std::function<void(ServiceClientTest&, Brantel::CDataSet&)> call;
    std::string bytes;
  };
  const Golden goldens[] = {
      {"fetchNotificationItems",
       [](auto& t, auto& d) {
         bramso::thriftv1::NotificationFetchResult out;
         t.Channel()->fetchNotificationItems(d, out, 5);
       },
       std::string("\x26\x0A\x00", 3)},
      {"getChannelSettings",
       [](auto& t, auto& d) {
         bramso::thriftv1::ChannelSettings out;
         t.Channel()->getChannelSettings(d, out);
       },
       std::string(1, '\0')},
      {"getBuddyDetail",
       [](auto& t, auto& d) {
         bramso::thriftv1::BuddyDetail out;
         t.Buddy()->getBuddyDetail(d, out, "ab");
       },
       std::string("\x48\x02\x61\x62\x00", 5)},
      {"getCoinProductsByPgCode",
       [](auto& t, auto& d) {
         std::vector<bramso::thriftv1::CoinProductItem> out;
         t.Shop()->getCoinProductsByPgCode(d, out, bramso::thriftv1::PaymentType::PAYMENT_APPLE,
                                           bramso::thriftv1::PaymentPgType::PAYMENT_PG_AL, "JP", "ja");
       },
       std::string("\x25\x02\x15\x04\x18\x02JP\x18\x02ja\x00", 13)},
      {"getProductList",
       [](auto& t, auto& d) {
         bramso::thriftv1::ProductList out;
         t.Shop()->getProductList(d, out, {}, "", "");
       },
       std::string("\x29\x08\x18\x00\x18\x00\x00", 7)},
  };
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.method);
    Brantel::CDataSet data;
    golden.call(*this, data);
    const std::string name = golden.method;
    // Protocol id, version and type (call), sequence id 0, the name's length.
    const std::string header = std::string("\x82\x21\x00", 3) + static_cast<char>(name.size()) + name;
    const std::string body = LastBody();
    ASSERT_EQ(body.compare(0, header.size(), header), 0) << mapping_test::EscapedBytes(body);
    EXPECT_EQ(mapping_test::EscapedBytes(body.substr(header.size())), mapping_test::EscapedBytes(golden.bytes));
  }
}

}  // namespace
