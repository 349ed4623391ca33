// The Thrift-backed commands against the test gateway on 127.0.0.1: each
// command run by the command session as the commander sends it (result id,
// gateway path, method, the recorded arguments, the keys it adds, its worker,
// its name in the log and the call history, its callback) and run on its own
// over a plain HTTP client (the keys it adds itself); the server time; the
// channel commands' HTTP status and badge count; the merging of notification
// fetches; the buddy command's own client; and the commands that make no
// call.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/HttpClient.h>
#include <Brantel/Logger.h>

#include "command/ThriftCommands.h"
#include "command/TimelineCommands.h"
#include "command_test_support.h"
#include "dataset_text.h"
#include "stock/BuddyService.h"
#include "stock/ChannelService.h"

namespace thrift_commands_test {
namespace {

using command_test::CommandSessionTest;
using command_test::GatewayAnswer;
using kavo::CKavoDataSet;
using kavo::thrift::CommandItem;
using kavo::thrift::ICmdCallback;
using kavo::thrift::ICommand;
using mapping_test::DatasetText;

namespace kt = kavo::thrift;

// The name a command goes by in the log and the call history: its class in
// mangled form.
std::string TypeName(const char* cls) {
  // Builds the Itanium-style mangled name of a class nested in kavo::thrift by prefixing each name
  // with its length. For example, "CGetProfile" has 11 characters and gives
  // "N4kavo6thrift11CGetProfileE". The main test looks this string up in the session's call
  // history and in the log.
  return "N4kavo6thrift" + std::to_string(std::strlen(cls)) + cls + "E";
}

// A host callback that keeps every result it gets and, when given an order
// list, writes its name there.
class KeepingCallback : public ICmdCallback {
 public:
  // With the defaults, the name is empty and there is no order list, so the callback only collects
  // results.
  explicit KeepingCallback(std::string name = "", std::vector<std::string>* order = nullptr)
      : name_(std::move(name)), order_(order) {}
  // Keeps a copy of each result in arrival order. When an order list is set, it also appends this
  // callback's name, so several callbacks sharing one list record which of them was answered
  // first.
  void OnCommandResult(CKavoDataSet& result) override {
    results.push_back(result);
    if (order_ != nullptr) order_->push_back(name_);
  }
  // Read directly by the tests: its size says how many times the host was called back, and each
  // element is what that call received.
  std::vector<CKavoDataSet> results;

 private:
  std::string name_;
  // Not owned; the vector must outlive the callback. Several callbacks point at the same list in
  // the fetch-merging test.
  std::vector<std::string>* order_;
};

// The text of an item; "absent" when the dataset has none of that name.
std::string ItemText(const Brantel::CDataSet& data, const char* name) {
  // Items are looked up with count() first, so a missing item yields the marker "absent" instead
  // of a lookup on a name that is not there. The rows use the same marker as their expected text.
  return data.count(name) ? DatasetText(data[name]) : "absent";
}

// Same as ItemText, but for the dataset's optional data, where commands put keys such as
// "clientKey" and error codes such as "thrift_err_code".
std::string OptionalText(const Brantel::CDataSet& data, const char* name) {
  return data.OptionalDataExists(name) ? DatasetText(data.GetOptionalData(name)) : "absent";
}

// The keys that some command adds to its result's optional data. The worker
// sets "http_status_code" again after every run; only a command run on its
// own shows whether it added one.
const char* const kCommandOptionalKeys[] = {"clientKey", "voipType", "id", "http_status_code"};

// Each entry is assigned through operator[], so a repeated key keeps its last value. An int such
// as 2 is stored as a CVariant and rendered as "i32:2" in the expected texts.
Brantel::CVariantMap MapOf(std::initializer_list<std::pair<const char*, Brantel::CVariant>> entries) {
  Brantel::CVariantMap map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

// Both __isset flags are set so the Thrift struct writes "to" and "text". The expected request of
// CSendMessage lists exactly these two fields.
bramso::thriftv1::Message MessageTo(const std::string& to, const std::string& text) {
  bramso::thriftv1::Message message;
  message.to = to;
  message.text = text;
  message.__isset.to = message.__isset.text = true;
  return message;
}

// One command as the commander fills it. `make` gets the host's callback,
// which commands without a callback ignore.
struct Row {
  // Used in SCOPED_TRACE messages and passed to TypeName, so it must match the class name exactly,
  // including names without the C prefix such as GetBuddyDetail.
  const char* cls;
  // The command id every result of this row must carry, whether it was run through the session,
  // run alone, or run without a client.
  int id;
  // Compared with getWorkerType() and with the worker the session reports as holding the command
  // after sending it.
  int worker;
  // The gateway path the call must arrive on; it is only checked for rows whose method is
  // non-empty.
  const char* path;
  const char* method;  // "" for a command that makes no call
  // Each call allocates a new command with new and hands ownership to the caller: Send, RunAlone's
  // unique_ptr, or a local unique_ptr. A row is built twice per run in the main test.
  std::function<ICommand*(std::shared_ptr<ICmdCallback>)> make;
  std::string request;  // the text of "Request"; "" for a command that makes no call
  bool response;        // a "Response" is recorded for the gateway's default reply
  bool callback;        // the host's callback gets the final result
  const char* optionalData;  // the text of the item "optionalData", or "absent"
  // The command's own optional data, by kCommandOptionalKeys; the others are
  // absent.
  std::vector<std::pair<const char*, const char*>> own;
};

// Sets the callback and returns the same pointer, so a row's factory can stay a single expression.
// When running alone, the callback passed is null.
template <class Command>
Command* Held(Command* command, std::shared_ptr<ICmdCallback> callback) {
  command->setCallback(std::move(callback));
  return command;
}

using Callback = std::shared_ptr<ICmdCallback>;

// The device info the expected startVerification request carries. It differs from the registration
// one below in applicationType and systemName, so each command's own device description is
// checked.
const char kDeviceOfStartVerification[] =
    "{\"applicationType\": i32:96, \"carrierCode\": i32:0, \"carrierName\": str:\"NOT_SPECIFIED\", "
    "\"deviceName\": str:\"XDeviceEmulator\", \"model\": str:\"\", \"systemName\": str:\"Windows 7\", "
    "\"systemVersion\": str:\"7.10.7720\"}";
const char kDeviceOfRegistration[] =
    "{\"applicationType\": i32:160, \"carrierCode\": i32:0, \"carrierName\": str:\"NOT_SPECIFIED\", "
    "\"deviceName\": str:\"XDeviceEmulator\", \"model\": str:\"\", \"systemName\": str:\"WindowsPhone\", "
    "\"systemVersion\": str:\"7.10.7720\"}";

std::vector<Row> AllCommands() {
  // Expected request texts are assembled with keys in alphabetical order, as in every request text
  // in this file. Fields not passed to initialize, such as locale, mid and networkCode, are
  // expected as empty strings, and KR_KT shows up as "i32:18".
  const std::string startVerification = std::string("{\"carrier\": i32:18, \"deviceInfo\": ") +
                                        kDeviceOfStartVerification +
                                        ", \"locale\": str:\"\", \"mid\": str:\"\", \"networkCode\": str:\"\", "
                                        "\"phone\": str:\"+821012345678\", \"region\": str:\"KR\", "
                                        "\"udidHash\": str:\"udid-1\"}";
  const std::string registration = std::string("{\"deviceInfo\": ") + kDeviceOfRegistration +
                                   ", \"region\": str:\"JP\", \"udidHash\": str:\"udid-3\"}";
  // The main test asserts exactly 64 rows, so adding or removing a command means updating that
  // count.
  return {
      // ---- Registration: worker 0, no callback
      {"CStartVerification", 10001, 0, "/S4", "startVerification",
       [](Callback) {
         auto* c = new kt::CStartVerification;
         // Arguments go in the order region, carrier, phone, udid hash. The expected text lists
         // them as "region", "carrier", "phone" and "udidHash".
         c->initialize("KR", kt::CarrierCode::KR_KT, "+821012345678", "udid-1");
         return c;
       },
       startVerification, true, false, "absent", {}},
      {"CResendPinCodeBySMS", 10002, 0, "/S4", "resendPinCodeBySMS",
       [](Callback) {
         auto* c = new kt::CResendPinCodeBySMS;
         c->m_strSessionId = "sess-1";
         return c;
       },
       "{\"sessionId\": str:\"sess-1\"}", true, false, "absent", {}},
      {"CVerifyPhone", 10003, 0, "/S4", "verifyPhone",
       [](Callback) {
         auto* c = new kt::CVerifyPhone;
         c->m_strSessionId = "sess-2";
         c->m_strPinCode = "1234";
         c->m_strUdidHash = "udid-2";
         return c;
       },
       "{\"pinCode\": str:\"1234\", \"sessionId\": str:\"sess-2\", \"udidHash\": str:\"udid-2\"}", true, false,
       "absent", {}},
      {"CRegisterDevice", 10004, 0, "/S4", "registerDevice",
       [](Callback) {
         auto* c = new kt::CRegisterDevice;
         c->m_strSessionId = "sess-3";
         return c;
       },
       "{\"sessionId\": str:\"sess-3\"}", true, false, "absent", {}},
      {"CChangeVerificationMethod", 10005, 0, "/S4", "changeVerificationMethod",
       [](Callback) {
         auto* c = new kt::CChangeVerificationMethod;
         c->m_strSessionId = "sess-4";
         // The enum is recorded by its numeric value, which the expected request shows as "i32:4".
         c->m_eMethod = kt::VerificationMethod::PIN_VIA_TTS;
         return c;
       },
       "{\"method\": i32:4, \"sessionId\": str:\"sess-4\"}", true, false, "absent", {}},
      {"CRegisterDeviceWithoutPhoneNumber", 10006, 0, "/S4", "registerDeviceWithoutPhoneNumber",
       [](Callback) {
         auto* c = new kt::CRegisterDeviceWithoutPhoneNumber;
         // Only region and udid hash are given; the device info is the command's own registration
         // description.
         c->initialize("JP", "udid-3");
         return c;
       },
       registration, true, false, "absent", {}},
      // The default reply's time is 0: no "Response".
      {"CGetServerTime", 11002, 0, "/S4", "getServerTime", [](Callback) { return new kt::CGetServerTime; }, "{}",
       false, false, "absent", {}},
      {"CGetAuthQrcode", 11004, 0, "/api/v4/TalkService.do", "getAuthQrcode",
       [](Callback) {
         auto* c = new kt::CGetAuthQrcode;
         // This command is on worker 0, yet when run alone it still adds "http_status_code" with
         // value 200 to its optional data.
         c->m_bKeepLoggedIn = true;
         c->m_strSystemName = "Desk";
         return c;
       },
       "{\"keepLoggedIn\": bool:true, \"systemName\": str:\"Desk\"}", true, false, "absent",
       {{"http_status_code", "i32:200"}}},

      // ---- Profile
      {"CGetProfile", 12000, 1, "/S4", "getProfile", [](Callback cb) { return Held(new kt::CGetProfile, cb); },
       "{}", true, true, "absent", {}},
      {"CUpdateProfile", 12001, 1, "/S4", "updateProfile",
       [](Callback cb) {
         auto* c = Held(new kt::CUpdateProfile, cb);
         // Only displayName is set. The expected request also holds "reqSeq" as i32:0, which the
         // command supplies itself.
         c->m_profile.displayName = "Kim";
         // Without this flag Thrift would not write displayName, and the profile would appear
         // empty in the recorded request.
         c->m_profile.__isset.displayName = true;
         return c;
       },
       "{\"profile\": {\"displayName\": str:\"Kim\"}, \"reqSeq\": i32:0}", true, true, "absent", {}},
      {"CUpdateProfileAttribute", 12002, 1, "/S4", "",
       [](Callback cb) {
         // The fields are filled, but the row's empty method means the command makes no call and
         // its result carries error code 3000.
         auto* c = Held(new kt::CUpdateProfileAttribute, cb);
         c->m_eAttr = kt::ProfileAttribute::STATUS_MESSAGE;
         c->m_strValue = "busy";
         return c;
       },
       "", false, true, "absent", {}},

      // ---- Contacts and recommendations
      {"CGetAllContactIds", 13000, 1, "/S4", "getAllContactIds",
       [](Callback cb) { return Held(new kt::CGetAllContactIds, cb); }, "{}", true, true, "absent", {}},
      {"CGetContact", 13001, 1, "/S4", "getContact",
       [](Callback cb) {
         auto* c = Held(new kt::CGetContact, cb);
         c->m_strId = "u-1";
         return c;
       },
       "{\"id\": str:\"u-1\"}", true, true, "absent", {}},
      {"CGetContacts", 13002, 1, "/S4", "getContacts",
       [](Callback cb) {
         auto* c = Held(new kt::CGetContacts, cb);
         c->m_vecIds = {"u-1", "u-2"};
         // The command echoes this map as the result item "optionalData", rendered as "{\"page\":
         // i32:2}"; it is not part of the request.
         c->m_optionalData = MapOf({{"page", 2}});
         return c;
       },
       "{\"ids\": [str:\"u-1\", str:\"u-2\"]}", true, true, "{\"page\": i32:2}", {}},
      {"CBlockContact", 13003, 1, "/S4", "blockContact",
       [](Callback cb) {
         auto* c = Held(new kt::CBlockContact, cb);
         // The set sequence number appears as "reqSeq": i32:7. Commands whose reqSeq is left unset
         // show i32:-1 instead.
         c->m_nReqSeq = 7;
         c->m_strId = "u-3";
         return c;
       },
       "{\"id\": str:\"u-3\", \"reqSeq\": i32:7}", true, true, "absent", {}},
      {"CUnblockContact", 13004, 1, "/S4", "unblockContact",
       [](Callback cb) {
         auto* c = Held(new kt::CUnblockContact, cb);
         c->m_nReqSeq = 8;
         c->m_strId = "u-4";
         return c;
       },
       "{\"id\": str:\"u-4\", \"reqSeq\": i32:8}", true, true, "absent", {}},
      {"CGetBlockedContactIds", 13005, 1, "/S4", "getBlockedContactIds",
       [](Callback cb) { return Held(new kt::CGetBlockedContactIds, cb); }, "{}", true, true, "absent", {}},
      {"CFindAndAddContactsByMid", 13006, 1, "/S4", "findAndAddContactsByMid",
       [](Callback cb) {
         auto* c = Held(new kt::CFindAndAddContactsByMid, cb);
         // Only the mid is set; the request also shows reqSeq -1 and type 0, which are not set
         // here.
         c->m_strMid = "u-5";
         return c;
       },
       "{\"mid\": str:\"u-5\", \"reqSeq\": i32:-1, \"type\": i32:0}", true, true, "absent", {}},
      {"CFindContactByUserid", 13007, 1, "/S4", "findContactByUserid",
       [](Callback cb) {
         auto* c = Held(new kt::CFindContactByUserid, cb);
         c->m_strUserid = "kim.k";
         return c;
       },
       "{\"userid\": str:\"kim.k\"}", true, true, "absent", {}},
      {"CUpdateContactSetting", 13008, 1, "/S4", "updateContactSetting",
       [](Callback cb) {
         auto* c = Held(new kt::CUpdateContactSetting, cb);
         c->m_strMid = "u-6";
         // The flag is recorded as "i32:16" next to the mid and value, with the unset reqSeq as
         // -1.
         c->m_nFlag = 16;
         c->m_strValue = "on";
         return c;
       },
       "{\"flag\": i32:16, \"mid\": str:\"u-6\", \"reqSeq\": i32:-1, \"value\": str:\"on\"}", true, true, "absent",
       {}},
      {"CGetRecommendationIds", 13009, 1, "/S4", "getRecommendationIds",
       [](Callback cb) { return Held(new kt::CGetRecommendationIds, cb); }, "{}", true, true, "absent", {}},
      {"CGetBlockedRecommendationIds", 13010, 1, "/S4", "getBlockedRecommendationIds",
       [](Callback cb) { return Held(new kt::CGetBlockedRecommendationIds, cb); }, "{}", true, true, "absent", {}},
      {"CBlockRecommendation", 13003, 1, "/S4", "blockRecommendation",
       [](Callback cb) {
         // Only the id is set; the request shows reqSeq -1, as for the other recommendation and
         // group commands that leave it unset.
         auto* c = Held(new kt::CBlockRecommendation, cb);
         c->m_strId = "u-7";
         return c;
       },
       "{\"id\": str:\"u-7\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CUnblockRecommendation", 13012, 1, "/S4", "unblockRecommendation",
       [](Callback cb) {
         auto* c = Held(new kt::CUnblockRecommendation, cb);
         c->m_strId = "u-8";
         return c;
       },
       "{\"id\": str:\"u-8\", \"reqSeq\": i32:-1}", true, true, "absent", {}},

      // ---- Groups
      {"CAcceptGroupInvitation", 14000, 1, "/S4", "acceptGroupInvitation",
       [](Callback cb) {
         auto* c = Held(new kt::CAcceptGroupInvitation, cb);
         c->m_strGroupId = "g-1";
         return c;
       },
       "{\"groupId\": str:\"g-1\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CCancelGroupInvitation", 14001, 1, "/S4", "cancelGroupInvitation",
       [](Callback cb) {
         auto* c = Held(new kt::CCancelGroupInvitation, cb);
         c->m_strGroupId = "g-2";
         c->m_vecContactIds = {"u-1"};
         return c;
       },
       "{\"contactIds\": [str:\"u-1\"], \"groupId\": str:\"g-2\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CCreateGroup", 14002, 1, "/S4", "createGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CCreateGroup, cb);
         c->m_strName = "team";
         c->m_vecContactIds = {"u-1", "u-2"};
         return c;
       },
       "{\"contactIds\": [str:\"u-1\", str:\"u-2\"], \"name\": str:\"team\", \"seq\": i32:-1}", true, true, "absent",
       {}},
      {"CGetCompactGroup", 14003, 1, "/S4", "getCompactGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CGetCompactGroup, cb);
         // Besides the request, the command copies this group id into its optional data as "id",
         // which the row's own list expects as str:"g-3".
         c->m_strGroupId = "g-3";
         return c;
       },
       "{\"groupId\": str:\"g-3\"}", true, true, "absent", {{"id", "str:\"g-3\""}}},
      {"CGetGroups", 14004, 1, "/S4", "getGroups",
       [](Callback cb) {
         auto* c = Held(new kt::CGetGroups, cb);
         c->m_vecGroupIds = {"g-4", "g-5"};
         return c;
       },
       "{\"groupIds\": [str:\"g-4\", str:\"g-5\"]}", true, true, "absent", {}},
      {"CGetGroupIdsInvited", 14005, 1, "/S4", "getGroupIdsInvited",
       [](Callback cb) { return Held(new kt::CGetGroupIdsInvited, cb); }, "{}", true, true, "absent", {}},
      {"CGetGroupIdsJoined", 14006, 1, "/S4", "getGroupIdsJoined",
       [](Callback cb) { return Held(new kt::CGetGroupIdsJoined, cb); }, "{}", true, true, "absent", {}},
      {"CInviteIntoGroup", 14007, 1, "/S4", "inviteIntoGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CInviteIntoGroup, cb);
         c->m_strGroupId = "g-6";
         c->m_vecContactIds = {"u-2"};
         return c;
       },
       "{\"contactIds\": [str:\"u-2\"], \"groupId\": str:\"g-6\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CKickoutFromGroup", 14008, 1, "/S4", "kickoutFromGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CKickoutFromGroup, cb);
         c->m_strGroupId = "g-7";
         c->m_vecContactIds = {"u-3"};
         return c;
       },
       "{\"contactIds\": [str:\"u-3\"], \"groupId\": str:\"g-7\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CLeaveGroup", 14009, 1, "/S4", "leaveGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CLeaveGroup, cb);
         c->m_strGroupId = "g-8";
         return c;
       },
       "{\"groupId\": str:\"g-8\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CRejectGroupInvitation", 14010, 1, "/S4", "rejectGroupInvitation",
       [](Callback cb) {
         auto* c = Held(new kt::CRejectGroupInvitation, cb);
         c->m_strGroupId = "g-9";
         return c;
       },
       "{\"groupId\": str:\"g-9\", \"reqSeq\": i32:-1}", true, true, "absent", {}},
      {"CUpdateGroup", 14011, 1, "/S4", "updateGroup",
       [](Callback cb) {
         auto* c = Held(new kt::CUpdateGroup, cb);
         c->m_group.id = "g-10";
         c->m_group.name = "renamed";
         // Both flags are needed for Thrift to write id and name into the group struct shown in
         // the request.
         c->m_group.__isset.id = c->m_group.__isset.name = true;
         return c;
       },
       "{\"group\": {\"id\": str:\"g-10\", \"name\": str:\"renamed\"}, \"reqSeq\": i32:0}", true, true, "absent", {}},

      // ---- Messages
      {"CSendMessage", 15000, 0, "/S4", "sendMessage",
       [](Callback cb) {
         auto* c = Held(new kt::CSendMessage, cb);
         c->m_nSeq = 41;
         // The client key is 2^32 + 5 (4294967296 + 5). It must come back whole as
         // "i64:4294967301" under the optional key "clientKey", not cut to 32 bits, and it is not
         // part of the request.
         c->m_llClientKey = 4294967301LL;
         c->m_message = MessageTo("u-9", "hello");
         return c;
       },
       "{\"message\": {\"text\": str:\"hello\", \"to\": str:\"u-9\"}, \"seq\": i32:41}", true, true, "absent",
       {{"clientKey", "i64:4294967301"}}},
      {"CCompactSendMessage", 15000, 0, "/C4", "",
       [](Callback cb) {
         auto* c = Held(new kt::CCompactSendMessage, cb);
         // Fields are set and the row names the path "/C4", but the empty method means no call is
         // made and no request is recorded.
         c->m_nSeq = -1;
         c->m_llValue = 12;
         c->m_message = MessageTo("u-9", "compact");
         c->m_shValue = 3;
         return c;
       },
       "", false, true, "absent", {}},
      {"CGetMessagesFromHead", 15001, 1, "/S4", "",
       [](Callback cb) {
         auto* c = Held(new kt::CGetMessagesFromHead, cb);
         // Like FromTail below, this command makes no call even with a box id and count set.
         c->m_strMessageBoxId = "mb-0";
         c->m_nMessagesCount = 5;
         return c;
       },
       "", false, true, "absent", {}},
      {"CGetMessagesFromTail", 15002, 1, "/S4", "",
       [](Callback cb) {
         auto* c = Held(new kt::CGetMessagesFromTail, cb);
         c->m_strMessageBoxId = "mb-0";
         c->m_nMessagesCount = 5;
         return c;
       },
       "", false, true, "absent", {}},
      {"CGetRecentMessages", 15003, 1, "/S4", "getRecentMessages",
       [](Callback cb) {
         auto* c = Held(new kt::CGetRecentMessages, cb);
         c->m_strMessageBoxId = "mb-1";
         c->m_nMessagesCount = 20;
         return c;
       },
       "{\"messageBoxId\": str:\"mb-1\", \"messagesCount\": i32:20}", true, true, "absent", {}},
      {"CGetPreviousMessages", 15004, 0, "/S4", "getPreviousMessages",
       [](Callback cb) {
         auto* c = Held(new kt::CGetPreviousMessages, cb);
         c->m_strMessageBoxId = "mb-2";
         // 5000000000 is above 2^32 and must appear as "i64:5000000000" in the request.
         c->m_llEndSeq = 5000000000LL;
         c->m_nMessagesCount = 10;
         return c;
       },
       "{\"endSeq\": i64:5000000000, \"messageBoxId\": str:\"mb-2\", \"messagesCount\": i32:10}", true, true,
       "absent", {}},
      {"CGetNextMessages", 15005, 1, "/S4", "getNextMessages",
       [](Callback cb) {
         auto* c = Held(new kt::CGetNextMessages, cb);
         c->m_strMessageBoxId = "mb-3";
         c->m_llStartSeq = 6000000000LL;
         c->m_nMessagesCount = 15;
         return c;
       },
       "{\"messageBoxId\": str:\"mb-3\", \"messagesCount\": i32:15, \"startSeq\": i64:6000000000}", true, true,
       "absent", {}},
      {"CGetMessageBoxWrapUpList", 15006, 1, "/S4", "getMessageBoxCompactWrapUpList",
       [](Callback cb) {
         // The class name differs from the called method; the row expects
         // getMessageBoxCompactWrapUpList, and the tests check the method, not the class.
         auto* c = Held(new kt::CGetMessageBoxWrapUpList, cb);
         c->m_nStart = 3;
         c->m_nMessageBoxCount = 25;
         return c;
       },
       "{\"messageBoxCount\": i32:25, \"start\": i32:3}", true, true, "absent", {}},
      {"CSendChatChecked", 15007, 1, "/S4", "sendChatChecked",
       [](Callback cb) {
         auto* c = Held(new kt::CSendChatChecked, cb);
         c->m_strConsumer = "c-1";
         c->m_strLastMessageId = "m-1";
         // Echoed as the result item "optionalData"; the request holds consumer, lastMessageId and
         // a seq of 0.
         c->m_optionalData = MapOf({{"chat", "c-1"}});
         return c;
       },
       "{\"consumer\": str:\"c-1\", \"lastMessageId\": str:\"m-1\", \"seq\": i32:0}", true, true,
       "{\"chat\": str:\"c-1\"}", {}},
      // An empty map adds no item.
      {"CSendChatRemoved", 15008, 1, "/S4", "sendChatRemoved",
       [](Callback cb) {
         auto* c = Held(new kt::CSendChatRemoved, cb);
         c->m_strConsumer = "c-2";
         c->m_strLastMessageId = "m-2";
         return c;
       },
       "{\"consumer\": str:\"c-2\", \"lastMessageId\": str:\"m-2\", \"seq\": i32:0}", true, true, "absent", {}},
      {"CGetReadMessageOps", 15010, 0, "/S4", "getReadMessageOps",
       [](Callback cb) {
         auto* c = Held(new kt::CGetReadMessageOps, cb);
         // This command, like CSendMessage and CGetPreviousMessages, runs on worker 0, while most
         // commands after the registration group use worker 1.
         c->m_strChatId = "c-3";
         return c;
       },
       "{\"chatId\": str:\"c-3\"}", true, true, "absent", {}},
      {"CGetReadMessageOpsInBulk", 15010, 0, "/S4", "getReadMessageOpsInBulk",
       [](Callback cb) {
         auto* c = Held(new kt::CGetReadMessageOpsInBulk, cb);
         c->m_vecChatIds = {"c-4", "c-5"};
         return c;
       },
       "{\"chatIds\": [str:\"c-4\", str:\"c-5\"]}", true, true, "absent", {}},

      // ---- Rooms
      {"CCreateRoom", 15100, 1, "/S4", "createRoom",
       [](Callback cb) {
         auto* c = Held(new kt::CCreateRoom, cb);
         c->m_nReqSeq = 9;
         c->m_vecContactIds = {"u-1", "u-2"};
         // Echoed as "optionalData" with the text {"title": str:"room"}; the request carries only
         // contactIds and reqSeq.
         c->m_optionalData = MapOf({{"title", "room"}});
         return c;
       },
       "{\"contactIds\": [str:\"u-1\", str:\"u-2\"], \"reqSeq\": i32:9}", true, true, "{\"title\": str:\"room\"}",
       {}},
      {"CGetRoom", 15101, 1, "/S4", "getRoom",
       [](Callback cb) {
         auto* c = Held(new kt::CGetRoom, cb);
         c->m_strRoomId = "r-1";
         return c;
       },
       "{\"roomId\": str:\"r-1\"}", true, true, "absent", {}},
      {"CLeaveRoom", 15102, 1, "/S4", "leaveRoom",
       [](Callback cb) {
         auto* c = Held(new kt::CLeaveRoom, cb);
         c->m_nReqSeq = 10;
         c->m_strRoomId = "r-2";
         return c;
       },
       "{\"reqSeq\": i32:10, \"roomId\": str:\"r-2\"}", true, true, "absent", {}},
      {"CInviteIntoRoom", 15103, 1, "/S4", "inviteIntoRoom",
       [](Callback cb) {
         auto* c = Held(new kt::CInviteIntoRoom, cb);
         c->m_nReqSeq = 11;
         c->m_strRoomId = "r-3";
         c->m_vecContactIds = {"u-4"};
         return c;
       },
       "{\"contactIds\": [str:\"u-4\"], \"reqSeq\": i32:11, \"roomId\": str:\"r-3\"}", true, true, "absent", {}},

      // ---- Settings, configurations, calls
      {"CGetSettingsAttributes", 16000, 1, "/S4", "getSettingsAttributes",
       [](Callback cb) {
         auto* c = Held(new kt::CGetSettingsAttributes, cb);
         // The bitset goes into the request as the plain number i32:17.
         c->m_nAttrBitset = 17;
         return c;
       },
       "{\"attrBitset\": i32:17}", true, true, "absent", {}},
      {"CUpdateSettingsAttributes", 16001, 1, "/S4", "updateSettingsAttributes",
       [](Callback cb) {
         auto* c = Held(new kt::CUpdateSettingsAttributes, cb);
         c->m_nAttrBitset = 1;
         c->m_settings.notificationEnable = true;
         // Without the flag, the settings struct would be written empty. The request also carries
         // reqSeq 0.
         c->m_settings.__isset.notificationEnable = true;
         return c;
       },
       "{\"attrBitset\": i32:1, \"reqSeq\": i32:0, \"settings\": {\"notificationEnable\": bool:true}}", true, true,
       "absent", {}},
      {"CGetConfigurations", 16002, 1, "/S4", "getConfigurations",
       [](Callback cb) {
         auto* c = new kt::CGetConfigurations;
         // This command takes its callback through initialize instead of setCallback. The
         // arguments map, by the expected text, to revision, regionOfUsim (KR), regionOfTelephone
         // (JP), regionOfLocale (US) and carrier.
         c->initialize(7000000000LL, "KR", "JP", "US", "carrier-1", cb);
         return c;
       },
       "{\"carrier\": str:\"carrier-1\", \"regionOfLocale\": str:\"US\", \"regionOfTelephone\": str:\"JP\", "
       "\"regionOfUsim\": str:\"KR\", \"revision\": i64:7000000000}",
       true, true, "absent", {}},
      {"CAcquireCallRoute", 18000, 1, "/S4", "acquireCallRoute",
       [](Callback cb) {
         auto* c = Held(new kt::CAcquireCallRoute, cb);
         c->m_strTo = "u-10";
         // The voip type is not sent; the request holds only "to", and the value comes back in
         // optional data as "voipType".
         c->m_strVoipType = "audio";
         return c;
       },
       "{\"to\": str:\"u-10\"}", true, true, "absent", {{"voipType", "str:\"audio\""}}},

      // ---- Channel service
      {"CIssueChannelToken", 21000, 1, "/CH4", "issueChannelToken",
       [](Callback cb) {
         // Every channel command, run alone after a normal answer, adds "http_status_code" with
         // value 200.
         auto* c = Held(new kt::CIssueChannelToken, cb);
         c->m_strChannelId = "ch-1";
         return c;
       },
       "{\"channelId\": str:\"ch-1\"}", true, true, "absent", {{"http_status_code", "i32:200"}}},
      {"CGetNotificationBadgeCount", 21000, 1, "/CH4", "getNotificationBadgeCount",
       [](Callback cb) {
         auto* c = Held(new kt::CGetNotificationBadgeCount, cb);
         c->m_llLocalRev = 8000000000LL;
         return c;
       },
       "{\"localRev\": i64:8000000000}", true, true, "absent", {{"http_status_code", "i32:200"}}},
      {"CFetchNotificationItems", 21002, 1, "/CH4", "fetchNotificationItems",
       [](Callback cb) {
         // This command keeps a list of callbacks rather than one. When it runs alone, the pushed
         // entry is null, and the fetch-merging test shows a null entry is tolerated.
         auto* c = new kt::CFetchNotificationItems;
         c->m_llLocalRev = 9000000000LL;
         c->m_callbacks.push_back(cb);
         return c;
       },
       "{\"localRev\": i64:9000000000}", true, true, "absent", {{"http_status_code", "i32:200"}}},
      {"CGetChannelInfo", 21003, 1, "/CH4", "getChannelInfo",
       [](Callback cb) {
         auto* c = Held(new kt::CGetChannelInfo, cb);
         c->m_strChannelId = "ch-2";
         c->m_strLocale = "ko";
         return c;
       },
       "{\"channelId\": str:\"ch-2\", \"locale\": str:\"ko\"}", true, true, "absent", {{"http_status_code", "i32:200"}}},

      // ---- Shop service
      {"CGetActivePurchases", 17000, 1, "/SHOP4", "getActivePurchases",
       [](Callback cb) {
         auto* c = Held(new kt::CGetActivePurchases, cb);
         // 4294967297 is 2^32 + 1. The two shop rows below use + 2 and + 3, so each must keep its
         // 64-bit start intact.
         c->m_llStart = 4294967297LL;
         c->m_nSize = 30;
         c->m_strLanguage = "en";
         c->m_strCountry = "US";
         return c;
       },
       "{\"country\": str:\"US\", \"language\": str:\"en\", \"size\": i32:30, \"start\": i64:4294967297}", true, true,
       "absent", {}},
      {"CGetActivePurchaseVersions", 17001, 1, "/SHOP4", "getActivePurchaseVersions",
       [](Callback cb) {
         auto* c = Held(new kt::CGetActivePurchaseVersions, cb);
         c->m_llStart = 4294967298LL;
         c->m_nSize = 31;
         c->m_strLanguage = "ja";
         c->m_strCountry = "JP";
         return c;
       },
       "{\"country\": str:\"JP\", \"language\": str:\"ja\", \"size\": i32:31, \"start\": i64:4294967298}", true, true,
       "absent", {}},
      {"CGetDownloads", 17002, 1, "/SHOP4", "getDownloads",
       [](Callback cb) {
         auto* c = Held(new kt::CGetDownloads, cb);
         c->m_llStart = 4294967299LL;
         c->m_nSize = 32;
         c->m_strLanguage = "ko";
         c->m_strCountry = "KR";
         return c;
       },
       "{\"country\": str:\"KR\", \"language\": str:\"ko\", \"size\": i32:32, \"start\": i64:4294967299}", true, true,
       "absent", {}},

      // ---- Buddy service
      {"GetBuddyDetail", 20005, 1, "/BUDDY4", "getBuddyDetail",
       [](Callback cb) {
         // The only class here without the C prefix; TypeName and the trace use the name exactly
         // as written.
         auto* c = Held(new kt::GetBuddyDetail, cb);
         c->m_strBuddyMid = "b-1";
         return c;
       },
       "{\"buddyMid\": str:\"b-1\"}", true, true, "absent", {}},
  };
}

// What a command itself added to its result: the item "optionalData" and
// its keys of kCommandOptionalKeys.
void ExpectOwnKeys(const Brantel::CDataSet& result, const Row& row, bool withHttpStatus) {
  // The item is compared as text, so "absent" in the row means the result must have no
  // "optionalData" item at all.
  EXPECT_EQ(ItemText(result, "optionalData"), row.optionalData);
  for (const char* key : kCommandOptionalKeys) {
    // Through the session, the worker overwrites "http_status_code" after each run, so that key is
    // only checked for commands run alone.
    if (!withHttpStatus && std::strcmp(key, "http_status_code") == 0) continue;
    std::string expected = "absent";
    // Keys not listed in the row's own list are expected absent; if a key were listed twice, the
    // later entry would win.
    for (const auto& own : row.own) {
      if (std::strcmp(own.first, key) == 0) expected = own.second;
    }
    // The key name is streamed into the failure message so a mismatch says which optional key
    // differed.
    EXPECT_EQ(OptionalText(result, key), expected) << key;
  }
}

// What every result of a row shows, however it was run.
void ExpectResult(const Brantel::CDataSet& result, const Row& row) {
  // The id is checked before the branch, so commands without a call must also keep their own id.
  EXPECT_EQ(result.GetCommandId(), row.id);
  // An empty method string marks a row whose command makes no call.
  if (*row.method == '\0') {
    // Nothing called: no record of a call, only the code of no call.
    EXPECT_EQ(OptionalText(result, "thrift_err_code"), "i32:3000");
    EXPECT_EQ(ItemText(result, "Request"), "absent");
    EXPECT_EQ(ItemText(result, "Response"), "absent");
    return;
  }
  // The error message is only printed when the check fails, to show why the call failed.
  EXPECT_FALSE(result.OptionalDataExists("thrift_err_code")) << OptionalText(result, "thrift_err_msg");
  EXPECT_EQ(ItemText(result, "Request"), row.request);
  // count() is compared as a bool against the row, so a duplicated "Response" would also fail; the
  // response text is printed on mismatch.
  EXPECT_EQ(result.count("Response") == 1, row.response) << ItemText(result, "Response");
}

class ThriftCommandsTest : public CommandSessionTest {
 protected:
  // A plain HTTP client, as a command run on its own gets one.
  std::unique_ptr<Brantel::CHttpClient> PlainClient() {
    // Each call gives a new client that carries only the Thrift content type, with no access token
    // or other session state.
    auto http = std::make_unique<Brantel::CHttpClient>();
    http->AddRequestHeader("Content-Type", "application/x-thrift", true);
    return http;
  }

  // Takes ownership of the raw command and deletes it when the function returns. The client is
  // kept alive until execute() returns, and the result is returned by value.
  CKavoDataSet RunAlone(ICommand* command) {
    std::unique_ptr<ICommand> owned(command);
    std::unique_ptr<Brantel::CHttpClient> http = PlainClient();
    return owned->execute(http.get());
  }

  // The gateway's calls from `from` on.
  std::vector<testing_peers::GatewayCall> CallsFrom(std::size_t from) const {
    // Calls() is copied, then the prefix is dropped. min() clamps the offset, so asking from 5
    // when there are only 3 calls yields an empty list instead of erasing past the end.
    std::vector<testing_peers::GatewayCall> calls = gateway_.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())));
    return calls;
  }
};

TEST_F(ThriftCommandsTest, EveryCommandRunsItsOperationAsTheCommandSessionSendsIt) {
  // Logs in as "tok"; each gateway call below is then expected to carry that token in the
  // "X-Kavo-Access" header.
  ASSERT_TRUE(session_->login("tok"));
  const std::vector<Row> rows = AllCommands();
  ASSERT_EQ(rows.size(), 64u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cls);
    // Decides which half of the expectations applies: one gateway call and a log line, or no call
    // at all.
    const bool calls = *row.method != '\0';

    // Through the command session, sent with retry as the commander sends.
    auto callback = std::make_shared<KeepingCallback>();
    // Commands without a callback ignore this argument, so their KeepingCallback must stay empty.
    ICommand* command = row.make(callback);
    EXPECT_EQ(static_cast<int>(command->getWorkerType()), row.worker);
    // These counts are taken before sending, so the checks below look only at this row's calls and
    // deliveries, even though gateway and listener accumulate across the loop.
    const std::size_t callsBefore = gateway_.CallCount();
    const std::size_t received = listener_.received.size();
    const std::string uuid = Send(command, true);
    ASSERT_FALSE(uuid.empty());
    // The session has just been idle, so the holding worker is expected to be the command's own
    // worker type.
    EXPECT_EQ(session_->getHoldingWorker(uuid), row.worker);  // an idle pair gives its first worker
    // The test waits first for the listener to get one new result, then for the item to settle,
    // before reading the delivered result.
    ASSERT_TRUE(RunUntilReceived(received + 1));
    ASSERT_TRUE(RunUntilSettled(uuid));
    ASSERT_EQ(listener_.received.size(), received + 1);
    const Brantel::CDataSet& delivered = listener_.received.back();
    ExpectResult(delivered, row);
    // Passing false skips "http_status_code", which the worker rewrites after each run.
    ExpectOwnKeys(delivered, row, false);
    EXPECT_EQ(session_->getPendingItems().size(), 0u);
    // The history accumulates over the loop, but each class appears in one row only, so its count
    // here must be exactly 1.
    EXPECT_EQ((*session_->getCallHistory())[TypeName(row.cls)], 1);
    if (row.callback) {
      ASSERT_EQ(callback->results.size(), 1u);
      // The callback's copy and the listener's result are compared by their full text, so the host
      // receives the same final result as the listener.
      EXPECT_EQ(DatasetText(callback->results[0].toMap()), DatasetText(delivered.toMap()));
    } else {
      EXPECT_TRUE(callback->results.empty());
    }

    const std::vector<testing_peers::GatewayCall> sent = CallsFrom(callsBefore);
    if (calls) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].path, row.path);
      EXPECT_EQ(sent[0].name, row.method);
      EXPECT_TRUE(sent[0].handled);
      EXPECT_EQ(sent[0].request.Header("X-Kavo-Access"), "tok");
      // The whole log history is searched, so the "cmd:" line with the mangled name may appear
      // anywhere in it.
      EXPECT_NE(Brantel::CLogger::GetLogHistory().find("cmd:" + TypeName(row.cls)), std::string::npos);
    } else {
      EXPECT_TRUE(sent.empty());
    }

    // On its own, over a plain client: what the command adds itself.
    const CKavoDataSet alone = RunAlone(row.make(nullptr));
    ExpectResult(alone, row);
    ExpectOwnKeys(alone, row, true);
    // The offset skips the calls already made through the session, so only the lone run's call is
    // counted.
    const std::vector<testing_peers::GatewayCall> sentAlone = CallsFrom(callsBefore + sent.size());
    ASSERT_EQ(sentAlone.size(), calls ? 1u : 0u);
    if (calls) EXPECT_EQ(sentAlone[0].path, row.path);
  }
  // Every result was an answer: nothing for the session to recover from.
  EXPECT_TRUE(listener_.failures.empty());
  EXPECT_TRUE(listener_.errors.empty());
}

// Without an HTTP client nothing can be sent, and trying again would send
// nothing either: the result says so under the command's id and holds
// nothing else.
TEST_F(ThriftCommandsTest, WithoutAClientEveryCommandReportsThatItMadeNoCall) {
  // There is no login and no client here; nothing may reach the gateway, as the count checked at
  // the end shows.
  for (const Row& row : AllCommands()) {
    SCOPED_TRACE(row.cls);
    std::unique_ptr<ICommand> command(row.make(nullptr));
    // With a null client, every command returns at once with only its id and the no-call code.
    const CKavoDataSet result = command->execute(nullptr);
    EXPECT_EQ(result.GetCommandId(), row.id);
    // No items at all: no "Request", "Response" or "optionalData". The error code lives in
    // optional data, which size() does not count.
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(OptionalText(result, "thrift_err_code"), "i32:3000");
    // Even the keys a command normally adds, such as "clientKey" or "http_status_code", are
    // missing when nothing was sent.
    for (const char* key : kCommandOptionalKeys) EXPECT_FALSE(result.OptionalDataExists(key)) << key;
  }
  EXPECT_EQ(gateway_.CallCount(), 0u);
}

TEST_F(ThriftCommandsTest, TheServerTimeIsRecordedAsItsSixtyFourBitNumber) {
  using Result = stock::thriftv1::TalkService_getServerTime_result;
  // Builds a reply whose success field is set, so the command reads it as a normal answer carrying
  // that time.
  auto timeAnswer = [](int64_t time) {
    Result reply;
    reply.success = time;
    reply.__isset.success = true;
    return GatewayAnswer::Result(reply);
  };
  struct Case {
    const char* what;
    GatewayAnswer answer;
    const char* response;
    const char* error;
  };
  // 5000000000 is above 2^32 and is recorded as "i64:5000000000". A time of 0 records no
  // "Response". A service exception records its own code (5), and an HTTP 500 records code 1000.
  const Case cases[] = {
      {"above 2^32", timeAnswer(5000000000LL), "i64:5000000000", "absent"},
      {"zero", timeAnswer(0), "absent", "absent"},
      {"service exception", testing_peers::ServiceExceptionAnswer<Result>(5), "absent", "i32:5"},
      {"HTTP failure", GatewayAnswer::Http(500, "down"), "absent", "i32:1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The queued answer is used by the next getServerTime call, which is the lone run on the
    // following line.
    gateway_.QueueAnswer("getServerTime", c.answer);
    const CKavoDataSet result = RunAlone(new kt::CGetServerTime);
    EXPECT_EQ(result.GetCommandId(), 11002);
    EXPECT_EQ(ItemText(result, "Response"), c.response);
    EXPECT_EQ(OptionalText(result, "thrift_err_code"), c.error);
  }
}

// A failed call leaves its error keys and no "Response", and the command
// adds its own keys all the same; the channel commands record the HTTP
// status of the failed exchange, and the channel service's exception is
// recorded as an unknown failure.
TEST_F(ThriftCommandsTest, AFailedCallStillCarriesTheKeysTheCommandAdds) {
  struct Failure {
    const char* what;
    bool channelOnly;
    std::function<GatewayAnswer(const std::string& method)> answer;
    // For channel rows this replaces the row's expected 200. Rows without "http_status_code" in
    // their own list keep expecting it absent.
    const char* status;  // the channel commands' "http_status_code"
    const char* error;
  };
  // The HTTP failure is tried on every row that makes a call; the exception case only on the four
  // "/CH4" rows.
  const Failure failures[] = {
      {"HTTP 500", false, [](const std::string&) { return GatewayAnswer::Http(500, "down"); }, "i32:500",
       "i32:1000"},
      {"channel exception", true,
       [](const std::string& method) -> GatewayAnswer {
         using namespace stock::thriftv1;
         // Each method's exception is carried in that method's own result type. Any other method
         // falls through to getChannelInfo's, which is the fourth channel row.
         if (method == "issueChannelToken")
           return testing_peers::ServiceExceptionAnswer<ChannelService_issueChannelToken_result>(7);
         if (method == "getNotificationBadgeCount")
           return testing_peers::ServiceExceptionAnswer<ChannelService_getNotificationBadgeCount_result>(7);
         if (method == "fetchNotificationItems")
           return testing_peers::ServiceExceptionAnswer<ChannelService_fetchNotificationItems_result>(7);
         return testing_peers::ServiceExceptionAnswer<ChannelService_getChannelInfo_result>(7);
       },
       "i32:200", "i32:-1"},
  };
  for (const Row& row : AllCommands()) {
    // Rows that make no call send nothing, so a queued answer would never be used and would stay
    // queued for later calls.
    if (*row.method == '\0') continue;
    const bool channel = std::strcmp(row.path, "/CH4") == 0;
    for (const Failure& failure : failures) {
      if (failure.channelOnly && !channel) continue;
      SCOPED_TRACE(std::string(row.cls) + ", " + failure.what);
      // Queued per method name, so the lone run on the next line consumes it.
      gateway_.QueueAnswer(row.method, failure.answer(row.method));
      const CKavoDataSet result = RunAlone(row.make(nullptr));
      EXPECT_EQ(result.GetCommandId(), row.id);
      EXPECT_EQ(OptionalText(result, "thrift_err_code"), failure.error);
      EXPECT_EQ(ItemText(result, "Request"), row.request);
      EXPECT_EQ(ItemText(result, "Response"), "absent");
      // A copy is made so the shared row is untouched. Only "http_status_code" is swapped for the
      // failure's status; other own keys, such as "clientKey", are still expected as usual.
      Row failed = row;
      for (auto& own : failed.own) {
        if (std::strcmp(own.first, "http_status_code") == 0) own.second = failure.status;
      }
      ExpectOwnKeys(result, failed, true);
    }
  }
}

TEST_F(ThriftCommandsTest, TheBadgeCountIsRecordedAsReturnData) {
  stock::thriftv1::ChannelService_getNotificationBadgeCount_result reply;
  // A badge count of 7 must come back as "{\"returnData\": i32:7}" in the "Response" item.
  reply.success = 7;
  reply.__isset.success = true;
  gateway_.QueueAnswer("getNotificationBadgeCount", GatewayAnswer::Result(reply));
  auto* command = new kt::CGetNotificationBadgeCount;
  // The revision sent here does not affect the recorded response; only the queued reply does.
  command->m_llLocalRev = 3;
  const CKavoDataSet result = RunAlone(command);
  EXPECT_EQ(ItemText(result, "Response"), "{\"returnData\": i32:7}");
  // A successful channel call run alone records status 200.
  EXPECT_EQ(OptionalText(result, "http_status_code"), "i32:200");
}

// A fetch asked for while another is pending makes no request of its own:
// the pending one answers every callback, in the order they came, with its
// one result, and sends its own revision. A pending fetch without a callback
// of its own still answers the ones merged into it.
TEST_F(ThriftCommandsTest, AFetchWhileAnotherIsPendingSharesItsResult) {
  ASSERT_TRUE(session_->login("tok"));
  struct Case {
    const char* what;
    bool firstHasCallback;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"both callbacks", true, {"first", "second"}},
      {"first without a callback", false, {"second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stock::thriftv1::ChannelService_fetchNotificationItems_result reply;
    // The reply carries only fetchMode 2, so the shared "Response" text is exactly {"fetchMode":
    // i32:2}.
    reply.success.__set_fetchMode(2);
    reply.__isset.success = true;
    // Held() keeps the gateway from answering until ReleaseAll. This keeps the first fetch pending
    // while the second one is sent.
    gateway_.QueueAnswer("fetchNotificationItems", GatewayAnswer::Result(reply).Held());
    // One list shared by both callbacks, which append their names as they are answered, recording
    // the order of delivery.
    std::vector<std::string> order;
    auto first = std::make_shared<KeepingCallback>("first", &order);
    auto second = std::make_shared<KeepingCallback>("second", &order);
    const std::size_t callsBefore = gateway_.CallCount();
    const std::size_t received = listener_.received.size();

    auto* pending = new kt::CFetchNotificationItems;
    pending->m_llLocalRev = 100;
    // In the second case a null callback is pushed, so only "second" is expected in the order
    // list.
    pending->m_callbacks.push_back(c.firstHasCallback ? std::shared_ptr<ICmdCallback>(first) : nullptr);
    const std::string uuid = Send(pending, true);
    ASSERT_FALSE(uuid.empty());
    // Waits until the gateway holds the first request, so the first fetch is certainly pending
    // before the second is sent.
    ASSERT_TRUE(gateway_.peer().WaitForHeld(1, command_test::kWait));

    auto* merged = new kt::CFetchNotificationItems;
    merged->m_llLocalRev = 200;
    merged->m_callbacks.push_back(second);
    // The empty uuid shows that the session queued no item for the merged fetch; the pending-item
    // count stays at one.
    EXPECT_EQ(Send(merged, true), "");  // merged: no item of its own
    EXPECT_EQ(session_->getPendingItems().size(), 1u);

    gateway_.peer().ReleaseAll();
    ASSERT_TRUE(RunUntilReceived(received + 1));
    ASSERT_TRUE(RunUntilSettled(uuid));
    EXPECT_TRUE(session_->getPendingItems().empty());
    EXPECT_EQ(listener_.received.size(), received + 1);
    EXPECT_EQ(order, c.order);

    // The listener's single result is the reference every callback result is compared with.
    const std::string delivered = DatasetText(listener_.received.back().toMap());
    EXPECT_EQ(ItemText(listener_.received.back(), "Response"), "{\"fetchMode\": i32:2}");
    // A callback that never received anything has an empty results list and skips the inner loop,
    // so the order list is what checks who was answered.
    for (const auto& callback : {first, second}) {
      for (const CKavoDataSet& result : callback->results) {
        EXPECT_EQ(result.GetCommandId(), 21002);
        EXPECT_EQ(DatasetText(result.toMap()), delivered);
      }
    }

    const std::vector<testing_peers::GatewayCall> sent = CallsFrom(callsBefore);
    ASSERT_EQ(sent.size(), 1u);
    const auto* args = sent[0].ArgsAs<stock::thriftv1::ChannelService_fetchNotificationItems_args>();
    ASSERT_NE(args, nullptr);
    // Only the pending fetch's revision 100 was sent; the merged one's 200 never reached the
    // gateway.
    EXPECT_EQ(args->localRev, 100);
  }
}

// The buddy command makes its client itself: the gateway client's
// encryption works through it as through every other command's.
TEST_F(ThriftCommandsTest, TheBuddyCommandsOwnClientGoesThroughTheEncryptingGatewayClient) {
  ASSERT_TRUE(session_->login("tok"));
  // Encryption is switched on both for the hosts and for the session before sending, so the call
  // shows whether the buddy command's own client goes through it.
  hosts()->enableFenkEncryption(true);
  session_->enableFenkEncryption(true);
  auto callback = std::make_shared<KeepingCallback>();
  auto* command = new kt::GetBuddyDetail;
  command->m_strBuddyMid = "b-2";
  command->setCallback(callback);
  // The uuid is not needed; the test waits for the delivery instead.
  Send(command, true);
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_EQ(gateway_.CallCount(), 1u);
  const testing_peers::GatewayCall call = gateway_.Call(0);
  // The gateway saw an encrypted exchange, yet it still decoded path, method, token and arguments
  // below.
  EXPECT_TRUE(call.encrypted);
  EXPECT_EQ(call.path, "/BUDDY4");
  EXPECT_EQ(call.name, "getBuddyDetail");
  EXPECT_EQ(call.access_token, "tok");
  const auto* args = call.ArgsAs<stock::thriftv1::BuddyService_getBuddyDetail_args>();
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->buddyMid, "b-2");
  ASSERT_EQ(callback->results.size(), 1u);
  EXPECT_EQ(callback->results[0].GetCommandId(), 20005);
  EXPECT_FALSE(callback->results[0].OptionalDataExists("thrift_err_code"))
      << OptionalText(callback->results[0], "thrift_err_msg");
  EXPECT_EQ(ItemText(callback->results[0], "Request"), "{\"buddyMid\": str:\"b-2\"}");
}

// The QR code is asked for before any login: it runs without an access
// token.
TEST_F(ThriftCommandsTest, TheQrcodeRunsWithoutAnAccessToken) {
  // There is no login before this command, so there is no access token to send.
  auto* command = new kt::CGetAuthQrcode;
  command->m_bKeepLoggedIn = false;
  command->m_strSystemName = "Desk";
  // The test then waits for a single delivery and checks that the call reached the QR path and
  // succeeded without an error code.
  Send(command, true, true);
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_EQ(gateway_.CallCount(), 1u);
  EXPECT_EQ(gateway_.Call(0).path, "/api/v4/TalkService.do");
  EXPECT_EQ(gateway_.Call(0).name, "getAuthQrcode");
  EXPECT_EQ(listener_.received[0].GetCommandId(), 11004);
  EXPECT_FALSE(listener_.received[0].OptionalDataExists("thrift_err_code"));
}

// The commands that make no call answer at once: their result is final on
// its first run, so the session delivers it once, sends nothing and has
// nothing to recover from.
TEST_F(ThriftCommandsTest, ACommandWithoutACallIsDeliveredOnceWithoutARequest) {
  ASSERT_TRUE(session_->login("tok"));
  struct Case {
    const char* cls;
    int id;
    std::function<ICommand*(Callback)> make;
  };
  const Case cases[] = {
      {"CUpdateProfileAttribute", 12002, [](Callback cb) { return Held(new kt::CUpdateProfileAttribute, cb); }},
      {"CGetMessagesFromHead", 15001, [](Callback cb) { return Held(new kt::CGetMessagesFromHead, cb); }},
      {"CGetMessagesFromTail", 15002, [](Callback cb) { return Held(new kt::CGetMessagesFromTail, cb); }},
      {"CCompactSendMessage", 15000, [](Callback cb) { return Held(new kt::CCompactSendMessage, cb); }},
      {"CTimelineLikeDelete", 21230,
       [](Callback cb) {
         auto* c = new kt::CTimelineLikeDelete;
         // This timeline command takes its callback through initialize, like CGetConfigurations.
         c->initialize(1, "activity-1", "actor-1", 2, "actor-2", cb);
         return c;
       }},
  };
  // Kept in the same order as the cases, so index i matches case i in the checks below.
  std::vector<std::shared_ptr<KeepingCallback>> callbacks;
  for (const Case& c : cases) {
    callbacks.push_back(std::make_shared<KeepingCallback>(c.cls));
    // Every command is sent before the first wait, so all five are in flight together.
    Send(c.make(callbacks.back()), true);
  }
  // Waits until all five results have reached the listener.
  ASSERT_TRUE(RunUntilReceived(std::size(cases)));
  // Waits until no pending item is still held by a worker, so each worker has finished with its
  // command.
  ASSERT_TRUE(RunUntil([&] {
    for (CommandItem* item : session_->getPendingItems()) {
      if (session_->isHeld(item->uuid)) return false;
    }
    return true;
  }));
  // Nothing is left to send again.
  EXPECT_TRUE(session_->getPendingItems().empty());
  // Asking the session to resend must send nothing, which the gateway call count then shows.
  session_->sendPendingCommand();

  EXPECT_EQ(gateway_.CallCount(), 0u);
  EXPECT_EQ(listener_.received.size(), std::size(cases));
  EXPECT_TRUE(listener_.failures.empty());
  EXPECT_TRUE(listener_.errors.empty());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].cls);
    // Each class ran exactly once: a result that is final on its first run is not run again.
    EXPECT_EQ((*session_->getCallHistory())[TypeName(cases[i].cls)], 1);
    ASSERT_EQ(callbacks[i]->results.size(), 1u);
    EXPECT_EQ(callbacks[i]->results[0].GetCommandId(), cases[i].id);
    // Each host callback got the no-call code under its own command's id.
    EXPECT_EQ(OptionalText(callbacks[i]->results[0], "thrift_err_code"), "i32:3000");
  }
}

// A command that makes no call has no exchange of its own: it must not carry
// the worker client's leftovers from the previous command, least of all a
// renewed token that a newer one has since replaced.
TEST_F(ThriftCommandsTest, ACommandWithoutACallCarriesNothingOfThePreviousExchange) {
  ASSERT_TRUE(session_->login("tok-1"));
  // The reply renews the token through the "X-Kavo-Next-Access" header, so after it the session
  // holds "tok-2".
  gateway_.QueueAnswer("getContact", ContactNamed("n").WithHeader("X-Kavo-Next-Access", "tok-2"));
  auto* contact = new kt::CGetContact;
  contact->m_strId = "contact-1";
  // The contact runs on worker 1, the same worker the command without a call uses below, so both
  // go through one worker client.
  EXPECT_EQ(session_->getHoldingWorker(Send(contact, true)), 1);
  ASSERT_TRUE(RunUntilReceived(1));
  ASSERT_EQ(session_->getAuthToken(), "tok-2");
  // Another worker's reply renews the token again.
  session_->updateAuthToken("tok-3");

  auto callback = std::make_shared<KeepingCallback>();
  // Checked to be worker 1, so any leftover header or status from the contact exchange would be
  // visible here.
  EXPECT_EQ(session_->getHoldingWorker(Send(Held(new kt::CUpdateProfileAttribute, callback), true)), 1);
  ASSERT_TRUE(RunUntilReceived(2));
  ASSERT_EQ(callback->results.size(), 1u);
  const CKavoDataSet& result = callback->results[0];
  EXPECT_EQ(OptionalText(result, "thrift_err_code"), "i32:3000");
  // Status 0 shows the result did not take the previous exchange's 200.
  EXPECT_EQ(OptionalText(result, "http_status_code"), "i32:0");
  // The header key is present but holds an empty string, not "tok-2" from the earlier reply.
  EXPECT_EQ(OptionalText(result, "X-Kavo-Next-Access"), DatasetText(Brantel::CVariant(std::string())));
  // The newer token "tok-3" stays in place; the command did not bring back "tok-2".
  EXPECT_EQ(session_->getAuthToken(), "tok-3");
  // The listener heard of one renewal only, the one from the real reply.
  EXPECT_EQ(listener_.tokens, std::vector<std::string>{"tok-2"});
}

}  // namespace
}  // namespace thrift_commands_test
