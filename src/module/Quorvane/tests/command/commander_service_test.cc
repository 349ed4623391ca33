// The command service (the commander facade): every one of its 111
// operations, called through the interface that declares it on the
// ICommanderService the module hands out, must build the right command, fill
// it with the caller's values and callback, and queue it with the right retry
// and front flags, all on the caller's thread. The session service is a
// recorder that keeps what it is sent; no command runs here.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <Brantel/Variant.h>
#include <Quorvane/ICommanderService.h>
#include <Quorvane/ISessionService.h>

#include "command/CommanderService.h"
#include "command/MyHomeCommands.h"
#include "command/RestApiCommandBase.h"
#include "command/ThriftCommands.h"
#include "command/TimelineCommands.h"
#include "dataset_text.h"
#include "inert_session_service.h"
#include "protocol/gateway_mapping.h"

namespace kavo {
namespace thrift {
namespace {

using mapping_test::DatasetText;
using Strings = std::vector<std::string>;

// ---- The recording session service.

class RecordingSessionService : public InertSessionService {
 public:
  // One call to sendCommand as it arrived: the command, which the recorder now owns, the two flags
  // exactly as the facade passed them, and the thread the call ran on. The first test compares
  // that thread with its own to show the command was queued synchronously on the caller's thread.
  struct Sent {
    std::unique_ptr<ICommand> command;
    bool retry;
    bool front;
    std::thread::id thread;
  };

  // Takes ownership of the raw command at once, so clearing `sent` destroys the command along with
  // any callback share it holds. Answering true tells the facade the send was accepted; nothing is
  // ever run.
  bool sendCommand(ICommand* command, bool retry, bool front) override {
    sent.push_back(Sent{std::unique_ptr<ICommand>(command), retry, front, std::this_thread::get_id()});
    return true;
  }
  // Commands that read system information while being built read this member. A test sets the
  // system name by assigning systemInfo before the call; left untouched, the name stays empty.
  const SystemInfo& getSystemInfo() override { return systemInfo; }

  // Entries are in the order of sends. Tests clear the vector before each operation, so front() is
  // the command just built.
  std::vector<Sent> sent;  // owns the commands
  SystemInfo systemInfo;
};

// A callback that counts its results; no operation may call it.
class CountingCallback : public ICmdCallback {
 public:
  // Only counts. Every test expects 0, because building and queuing a command must not deliver a
  // result to the caller.
  void OnCommandResult(CKavoDataSet&) override { ++calls; }
  int calls = 0;
};

// ---- What a command holds of its callback.

// REST commands keep theirs in a protected member.
struct RestCallbackOf : CRestApiCommandBase {
  // RestCallbackOf derives from the REST base, so it may name &RestCallbackOf::m_spCallback. That
  // expression yields a pointer to the base's member, and applying it with .* to any
  // CRestApiCommandBase reads the protected callback without the class befriending the test. No
  // RestCallbackOf object is ever created.
  static CommanderCallback Of(CRestApiCommandBase& command) { return command.*(&RestCallbackOf::m_spCallback); }
};

// Service-callback commands are one template instance per client type, so each instance needs its
// own dynamic_cast. held is written only on a match, and the bool tells the caller whether to stop
// looking.
template <class Client>
bool HeldBy(ICommand& command, CommanderCallback& held) {
  auto* holder = dynamic_cast<CServiceCallbackCommand<Client>*>(&command);
  if (holder) held = holder->heldCallback();
  return holder != nullptr;
}

// The one callback a command holds; empty for a command without one. A
// notification fetch must hold exactly one.
CommanderCallback HeldCallback(ICommand& command) {
  // Stays empty when no holder kind below matches, which is the answer expected for operations
  // queued without a callback.
  CommanderCallback held;
  // The || chain stops at the first client type whose cast succeeds, so held comes from that
  // single cast.
  if (HeldBy<bramso::thriftv1::TalkServiceClient>(command, held) ||
      HeldBy<bramso::thriftv1::ChannelServiceClient>(command, held) ||
      HeldBy<bramso::thriftv1::ShopServiceClient>(command, held) ||
      HeldBy<bramso::thriftv1::BuddyServiceClient>(command, held)) {
    return held;
  }
  // A notification fetch keeps a list of callbacks rather than one. The EXPECT records a failure
  // unless the list holds exactly one entry. The empty check avoids calling front() on an empty
  // list and returns nullptr instead.
  if (auto* fetch = dynamic_cast<CFetchNotificationItems*>(&command)) {
    EXPECT_EQ(1u, fetch->m_callbacks.size());
    return fetch->m_callbacks.empty() ? nullptr : fetch->m_callbacks.front();
  }
  // One cast to the REST base covers every command built on it, whatever its concrete class.
  if (auto* rest = dynamic_cast<CRestApiCommandBase*>(&command)) return RestCallbackOf::Of(*rest);
  // Reached only when no earlier cast matched. The like-removal command exposes its callback
  // through its own heldCallback().
  if (auto* likeDelete = dynamic_cast<CTimelineLikeDelete*>(&command)) return likeDelete->heldCallback();
  // Any other command class reports no callback. A callback-taking operation whose command is of
  // an unlisted class therefore fails the comparison in the first test.
  return nullptr;
}

// ---- Values given to the operations.

constexpr char kSystemName[] = "system-name-1";

// The fields that a protocol structure has set, as a dataset map.
template <class Struct>
std::string SetFields(const Struct& value) {
  // BuildDataSet turns the structure back into a variant map. The expected texts hold only
  // assigned fields: notAField never appears, and an empty update prints "{}". So this text shows
  // what the conversion set.
  Brantel::CVariantMap map;
  bramso::thriftv1::BuildDataSet(map, value);
  return DatasetText(map);
}

// Assigns in order, so a key repeated later in the list replaces the earlier value.
Brantel::CVariantMap MapOf(std::initializer_list<std::pair<const char*, Brantel::CVariant>> entries) {
  Brantel::CVariantMap map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

// Keeps the given order; an empty initializer gives an empty list.
Brantel::CVariantList ListOf(std::initializer_list<Brantel::CVariant> values) {
  Brantel::CVariantList list;
  for (const Brantel::CVariant& value : values) list.push_back(value);
  return list;
}

// Maps for the conversions: fields of the structure, nested ones, and a key
// that names no field.
Brantel::CVariantMap ProfileMap() {
  // Every value carries its table row's ordinal (9 for updateProfile), so values from different
  // rows never coincide. notAField checks that a key naming no profile field is dropped by the
  // conversion rather than carried along.
  return MapOf({{"displayName", "display-9"},
                {"statusMessage", "status-9"},
                {"allowSearchByUserid", true},
                {"notAField", "ignored-9"}});
}
// createdTime is a long long, so it converts as i64. members is a list of maps, which exercises
// conversion of a nested list of structures. notAField must again vanish.
Brantel::CVariantMap GroupMap() {
  return MapOf({{"id", "group-25"},
                {"name", "name-25"},
                {"createdTime", 2500000000025LL},
                {"members", ListOf({MapOf({{"mid", "member-25"}})})},
                {"notAField", "ignored-25"}});
}
// Only the text varies with the argument. Both sendMessage and compactSendMessage use this map,
// which is why the compact row still expects to-36 and title-36 beside text-37. toType is an int
// and converts as i32.
Brantel::CVariantMap MessageMap(const char* text) {
  return MapOf({{"to", "to-36"},
                {"toType", 2},
                {"text", text},
                {"location", MapOf({{"title", "title-36"}})},
                {"contentMetadata", MapOf({{"key-36", "value-36"}})},
                {"notAField", "ignored-36"}});
}
// The long long mute expiration converts as i64 and the bool as bool. notAField must not show up
// in the settings structure.
Brantel::CVariantMap SettingsMap() {
  return MapOf({{"notificationEnable", true},
                {"notificationMuteExpiration", 5300000000053LL},
                {"preferenceLocale", "locale-53"},
                {"notAField", "ignored-53"}});
}

// Maps and lists that commands keep, with nesting.
Brantel::CVariantMap KeptMap(const char* tag) {
  // For maps that commands store without converting. The nesting, a map inside and a list holding
  // an int and a map, lets a comparison of printed text catch a copy that loses depth. The tag
  // keeps copies from different rows apart.
  return MapOf({{"tag", tag}, {"inner", MapOf({{"k", "v"}})}, {"items", ListOf({1, MapOf({{"x", "y"}})})}});
}
// For parameters that commands keep as lists: a map, a nested list and a plain string, so every
// kind of element is printed and compared.
Brantel::CVariantList KeptList(const char* tag) {
  return ListOf({MapOf({{"id", tag}, {"packageId", "package"}}), ListOf({"a", "b"}), tag});
}

// Wraps the list in a CVariant so that DatasetText, used for maps elsewhere, can print it too. Two
// lists count as equal here when their printed texts match.
std::string ListText(const Brantel::CVariantList& list) { return DatasetText(Brantel::CVariant(list)); }

// ---- The table of operations.

ITalkCommander& Talk(ICommanderService& service) { return service; }
// Each helper returns the facade through one of the interfaces it implements. A table row thus
// calls its operation through the interface that declares it, as a caller holding only that
// interface would.
IBuddyCommander& Buddy(ICommanderService& service) { return service; }
IShopCommander& Shop(ICommanderService& service) { return service; }
IChannelCommander& Channel(ICommanderService& service) { return service; }
IMyHomeCommander& MyHome(ICommanderService& service) { return service; }
ITimelineCommander& Timeline(ICommanderService& service) { return service; }

// Named values for the booleans of each row, so a row reads kRetry/kTail instead of bare
// true/false. Front and tail are the two values of the front flag passed to sendCommand.
constexpr bool kRetry = true;
constexpr bool kNoRetry = false;
constexpr bool kFront = true;
constexpr bool kTail = false;
// kCallback rows must queue a command that holds the caller's callback and is marked custom;
// kNoCallback rows must hold none and must not be marked.
constexpr bool kCallback = true;
constexpr bool kNoCallback = false;

using Call = std::function<void(ICommanderService&, const CommanderCallback&)>;

// The class a command must have, and a check of what it holds.
struct Expected {
  // Compared by name with the queued command's dynamic type, so the class must match exactly, not
  // merely be a base of it.
  std::type_index type;
  // Field checks that run on the command once its class is confirmed; may be empty when the
  // operation takes no values.
  std::function<void(ICommand&)> check;
};

// Builds an Expected whose check casts to Command. If the cast fails, the ASSERT_NE ends only this
// lambda: the field checks are skipped, and the type-name comparison in the test reports the
// mismatch.
template <class Command>
Expected Expect(std::function<void(const Command&)> check = nullptr) {
  // check is captured by value so the returned function stays usable after Expect returns, which
  // the static table needs.
  return Expected{std::type_index(typeid(Command)), [check](ICommand& command) {
                    auto* built = dynamic_cast<Command*>(&command);
                    ASSERT_NE(nullptr, built);
                    if (check) check(*built);
                  }};
}

// One row of the table: a name for SCOPED_TRACE, the call to make with the callback, the retry and
// front flags sendCommand must receive, whether the command must carry the callback, and the class
// and field checks.
struct OperationCase {
  const char* name;
  Call call;
  bool retry;
  bool front;
  bool callback;
  Expected expected;
};

// Device information filled by the registration commands' initialize.
template <class Command>
void ExpectDeviceInfoFilled(const Command& command) {
  // The generated structure's __isset flags record which fields were assigned. Only assignment is
  // checked, not the values; all seven fields must be set.
  const auto& isset = command.m_deviceInfo.__isset;
  EXPECT_TRUE(isset.deviceName && isset.systemName && isset.systemVersion && isset.model && isset.carrierCode &&
              isset.carrierName && isset.applicationType);
}

// A function-local static, built once on first use and shared by both tests that walk it, so its
// lambdas keep no state between runs. Each lambda receives the facade and the callback; rows
// without a callback ignore it.
const std::vector<OperationCase>& Operations() {
  static const std::vector<OperationCase> cases = {
      // ---- ITalkCommander
      {"getAuthQrcode", [](auto& s, auto) { Talk(s).getAuthQrcode(true); }, kNoRetry, kFront, kNoCallback,
       Expect<CGetAuthQrcode>([](const CGetAuthQrcode& c) {
         // getAuthQrcode takes no system name argument. The name comes from the session's
         // SystemInfo, which the first test sets to kSystemName before walking the table.
         EXPECT_TRUE(c.m_bKeepLoggedIn);
         EXPECT_EQ(kSystemName, c.m_strSystemName);
       })},
      {"startVerification",
       [](auto& s, auto) { Talk(s).startVerification("region-2", CarrierCode::KR_KT, "phone-2", "udid-2"); },
       kRetry, kTail, kNoCallback,
       Expect<CStartVerification>([](const CStartVerification& c) {
         EXPECT_EQ("region-2", c.m_strRegion);
         EXPECT_EQ(CarrierCode::KR_KT, c.m_eCarrier);
         EXPECT_EQ("phone-2", c.m_strPhone);
         EXPECT_EQ("udid-2", c.m_strUdidHash);
         // Besides the four caller values, the command must have filled its own device
         // information.
         ExpectDeviceInfoFilled(c);
       })},
      {"resendPinCodeBySMS", [](auto& s, auto) { Talk(s).resendPinCodeBySMS("session-3"); }, kRetry, kTail,
       kNoCallback,
       Expect<CResendPinCodeBySMS>([](const CResendPinCodeBySMS& c) { EXPECT_EQ("session-3", c.m_strSessionId); })},
      {"changeVerificationMethod",
       [](auto& s, auto) { Talk(s).changeVerificationMethod("session-4", VerificationMethod::PIN_VIA_TTS); }, kRetry,
       kTail, kNoCallback,
       Expect<CChangeVerificationMethod>([](const CChangeVerificationMethod& c) {
         EXPECT_EQ("session-4", c.m_strSessionId);
         // The enumerator is kept exactly as given.
         EXPECT_EQ(VerificationMethod::PIN_VIA_TTS, c.m_eMethod);
       })},
      {"verifyPhone", [](auto& s, auto) { Talk(s).verifyPhone("session-5", "pin-5", "udid-5"); }, kRetry, kTail,
       kNoCallback,
       Expect<CVerifyPhone>([](const CVerifyPhone& c) {
         EXPECT_EQ("session-5", c.m_strSessionId);
         EXPECT_EQ("pin-5", c.m_strPinCode);
         EXPECT_EQ("udid-5", c.m_strUdidHash);
       })},
      {"registerDevice", [](auto& s, auto) { Talk(s).registerDevice("session-6"); }, kRetry, kTail, kNoCallback,
       Expect<CRegisterDevice>([](const CRegisterDevice& c) { EXPECT_EQ("session-6", c.m_strSessionId); })},
      {"registerDeviceWithoutPhoneNumber",
       [](auto& s, auto) { Talk(s).registerDeviceWithoutPhoneNumber("region-7", "udid-7"); }, kRetry, kTail,
       kNoCallback,
       Expect<CRegisterDeviceWithoutPhoneNumber>([](const CRegisterDeviceWithoutPhoneNumber& c) {
         EXPECT_EQ("region-7", c.m_strRegion);
         EXPECT_EQ("udid-7", c.m_strUdidHash);
         ExpectDeviceInfoFilled(c);
       })},
      {"getProfile", [](auto& s, auto cb) { Talk(s).getProfile(cb); }, kNoRetry, kFront, kCallback,
       Expect<CGetProfile>()},
      {"updateProfile",
       [](auto& s, auto cb) {
         Brantel::CVariantMap profile = ProfileMap();
         Talk(s).updateProfile(profile, cb);
       },
       kNoRetry, kTail, kCallback,
       Expect<CUpdateProfile>([](const CUpdateProfile& c) {
         // The expected text lists the three profile fields in sorted key order with their type
         // tags. notAField from ProfileMap is absent because it names no field.
         EXPECT_EQ(R"({"allowSearchByUserid": bool:true, "displayName": str:"display-9", )"
                   R"("statusMessage": str:"status-9"})",
                   SetFields(c.m_profile));
       })},
      {"updateProfileAttribute",
       [](auto& s, auto cb) { Talk(s).updateProfileAttribute(ProfileAttribute::STATUS_MESSAGE, "value-10", cb); },
       kRetry, kTail, kCallback,
       Expect<CUpdateProfileAttribute>([](const CUpdateProfileAttribute& c) {
         EXPECT_EQ(ProfileAttribute::STATUS_MESSAGE, c.m_eAttr);
         EXPECT_EQ("value-10", c.m_strValue);
       })},
      {"getAllContactIds", [](auto& s, auto cb) { Talk(s).getAllContactIds(cb); }, kRetry, kTail, kCallback,
       Expect<CGetAllContactIds>()},
      {"getContact", [](auto& s, auto cb) { Talk(s).getContact("contact-12", cb); }, kRetry, kTail, kCallback,
       Expect<CGetContact>([](const CGetContact& c) { EXPECT_EQ("contact-12", c.m_strId); })},
      {"getContacts", [](auto& s, auto cb) { Talk(s).getContacts({"mid-13a", "mid-13b"}, cb, KeptMap("opt-13")); },
       kRetry, kTail, kCallback,
       Expect<CGetContacts>([](const CGetContacts& c) {
         // The id vector keeps its order, and the optional map is kept whole, nested parts
         // included, as the printed texts compare.
         EXPECT_EQ((Strings{"mid-13a", "mid-13b"}), c.m_vecIds);
         EXPECT_EQ(DatasetText(KeptMap("opt-13")), DatasetText(c.m_optionalData));
       })},
      {"blockContact", [](auto& s, auto cb) { Talk(s).blockContact("contact-14", cb); }, kRetry, kTail, kCallback,
       Expect<CBlockContact>([](const CBlockContact& c) {
         // blockContact takes no request sequence from the caller, so the command must hold -1.
         // unblockContact, createRoom, inviteIntoRoom and leaveRoom below expect the same.
         EXPECT_EQ(-1, c.m_nReqSeq);
         EXPECT_EQ("contact-14", c.m_strId);
       })},
      {"unblockContact", [](auto& s, auto cb) { Talk(s).unblockContact("contact-15", cb); }, kRetry, kTail,
       kCallback,
       Expect<CUnblockContact>([](const CUnblockContact& c) {
         EXPECT_EQ(-1, c.m_nReqSeq);
         EXPECT_EQ("contact-15", c.m_strId);
       })},
      {"getBlockedContactIds", [](auto& s, auto cb) { Talk(s).getBlockedContactIds(cb); }, kRetry, kTail, kCallback,
       Expect<CGetBlockedContactIds>()},
      {"findAndAddContactsByMid", [](auto& s, auto cb) { Talk(s).findAndAddContactsByMid("mid-17", cb); }, kRetry,
       kTail, kCallback,
       Expect<CFindAndAddContactsByMid>([](const CFindAndAddContactsByMid& c) { EXPECT_EQ("mid-17", c.m_strMid); })},
      {"findContactByUserid", [](auto& s, auto cb) { Talk(s).findContactByUserid("userid-18", cb); }, kRetry, kTail,
       kCallback,
       Expect<CFindContactByUserid>([](const CFindContactByUserid& c) { EXPECT_EQ("userid-18", c.m_strUserid); })},
      // The flag is a plain int32, held as given (no enumeration behind it).
      {"updateContactSetting",
       [](auto& s, auto cb) { Talk(s).updateContactSetting("mid-19", 0x40000019, "value-19", cb); }, kRetry, kTail,
       kCallback,
       Expect<CUpdateContactSetting>([](const CUpdateContactSetting& c) {
         EXPECT_EQ("mid-19", c.m_strMid);
         EXPECT_EQ(0x40000019, c.m_nFlag);
         EXPECT_EQ("value-19", c.m_strValue);
       })},
      {"blockRecommendation", [](auto& s, auto cb) { Talk(s).blockRecommendation("rec-20", cb); }, kRetry, kTail,
       kCallback,
       Expect<CBlockRecommendation>([](const CBlockRecommendation& c) { EXPECT_EQ("rec-20", c.m_strId); })},
      {"unblockRecommendation", [](auto& s, auto cb) { Talk(s).unblockRecommendation("rec-21", cb); }, kRetry,
       kTail, kCallback,
       Expect<CUnblockRecommendation>([](const CUnblockRecommendation& c) { EXPECT_EQ("rec-21", c.m_strId); })},
      {"getRecommendationIds", [](auto& s, auto cb) { Talk(s).getRecommendationIds(cb); }, kRetry, kTail, kCallback,
       Expect<CGetRecommendationIds>()},
      {"getBlockedRecommendationIds", [](auto& s, auto cb) { Talk(s).getBlockedRecommendationIds(cb); }, kRetry,
       kTail, kCallback, Expect<CGetBlockedRecommendationIds>()},
      {"createGroup", [](auto& s, auto cb) { Talk(s).createGroup("name-24", {"mid-24a", "mid-24b"}, cb); }, kRetry,
       kTail, kCallback,
       Expect<CCreateGroup>([](const CCreateGroup& c) {
         EXPECT_EQ("name-24", c.m_strName);
         EXPECT_EQ((Strings{"mid-24a", "mid-24b"}), c.m_vecContactIds);
       })},
      {"updateGroup",
       [](auto& s, auto cb) {
         Brantel::CVariantMap group = GroupMap();
         Talk(s).updateGroup(group, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CUpdateGroup>([](const CUpdateGroup& c) {
         // members, a list of maps in GroupMap, comes out as a list of member entries, and
         // createdTime as an i64; notAField is dropped.
         EXPECT_EQ(R"({"createdTime": i64:2500000000025, "id": str:"group-25", )"
                   R"("members": [{"mid": str:"member-25"}], "name": str:"name-25"})",
                   SetFields(c.m_group));
       })},
      {"getGroupIdsJoined", [](auto& s, auto cb) { Talk(s).getGroupIdsJoined(cb); }, kRetry, kTail, kCallback,
       Expect<CGetGroupIdsJoined>()},
      {"getGroupIdsInvited", [](auto& s, auto cb) { Talk(s).getGroupIdsInvited(cb); }, kRetry, kTail, kCallback,
       Expect<CGetGroupIdsInvited>()},
      {"getCompactGroup", [](auto& s, auto cb) { Talk(s).getCompactGroup("group-28", cb); }, kRetry, kTail,
       kCallback,
       Expect<CGetCompactGroup>([](const CGetCompactGroup& c) { EXPECT_EQ("group-28", c.m_strGroupId); })},
      {"getGroups", [](auto& s, auto cb) { Talk(s).getGroups({"group-29a", "group-29b"}, cb); }, kRetry, kTail,
       kCallback,
       Expect<CGetGroups>(
           [](const CGetGroups& c) { EXPECT_EQ((Strings{"group-29a", "group-29b"}), c.m_vecGroupIds); })},
      {"inviteIntoGroup", [](auto& s, auto cb) { Talk(s).inviteIntoGroup("group-30", {"mid-30a", "mid-30b"}, cb); },
       kRetry, kTail, kCallback,
       Expect<CInviteIntoGroup>([](const CInviteIntoGroup& c) {
         EXPECT_EQ("group-30", c.m_strGroupId);
         EXPECT_EQ((Strings{"mid-30a", "mid-30b"}), c.m_vecContactIds);
       })},
      {"cancelGroupInvitation", [](auto& s, auto cb) { Talk(s).cancelGroupInvitation("group-31", {"mid-31"}, cb); },
       kRetry, kTail, kCallback,
       Expect<CCancelGroupInvitation>([](const CCancelGroupInvitation& c) {
         EXPECT_EQ("group-31", c.m_strGroupId);
         EXPECT_EQ((Strings{"mid-31"}), c.m_vecContactIds);
       })},
      {"kickoutFromGroup", [](auto& s, auto cb) { Talk(s).kickoutFromGroup("group-32", {"mid-32"}, cb); }, kRetry,
       kTail, kCallback,
       Expect<CKickoutFromGroup>([](const CKickoutFromGroup& c) {
         EXPECT_EQ("group-32", c.m_strGroupId);
         EXPECT_EQ((Strings{"mid-32"}), c.m_vecContactIds);
       })},
      {"leaveGroup", [](auto& s, auto cb) { Talk(s).leaveGroup("group-33", cb); }, kRetry, kTail, kCallback,
       Expect<CLeaveGroup>([](const CLeaveGroup& c) { EXPECT_EQ("group-33", c.m_strGroupId); })},
      {"acceptGroupInvitation", [](auto& s, auto cb) { Talk(s).acceptGroupInvitation("group-34", cb); }, kRetry,
       kTail, kCallback,
       Expect<CAcceptGroupInvitation>([](const CAcceptGroupInvitation& c) { EXPECT_EQ("group-34", c.m_strGroupId); })},
      {"rejectGroupInvitation", [](auto& s, auto cb) { Talk(s).rejectGroupInvitation("group-35", cb); }, kRetry,
       kTail, kCallback,
       Expect<CRejectGroupInvitation>([](const CRejectGroupInvitation& c) { EXPECT_EQ("group-35", c.m_strGroupId); })},
      {"sendMessage",
       [](auto& s, auto cb) {
         Brantel::CVariantMap message = MessageMap("text-36");
         Talk(s).sendMessage(36036, 3600000000036LL, message, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CSendMessage>([](const CSendMessage& c) {
         // The sequence and client key come straight from the arguments. compactSendMessage below
         // differs: its sequence is fixed.
         EXPECT_EQ(36036, c.m_nSeq);
         EXPECT_EQ(3600000000036LL, c.m_llClientKey);
         EXPECT_EQ(R"({"contentMetadata": {"key-36": str:"value-36"}, "location": {"title": str:"title-36"}, )"
                   R"("text": str:"text-36", "to": str:"to-36", "toType": i32:2})",
                   SetFields(c.m_message));
       })},
      {"compactSendMessage",
       [](auto& s, auto cb) {
         Brantel::CVariantMap message = MessageMap("text-37");
         Talk(s).compactSendMessage(3700000000037LL, message, 3737, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CCompactSendMessage>([](const CCompactSendMessage& c) {
         // compactSendMessage's sequence is -1 whatever the call. The long long argument lands in
         // m_llValue and 3737 in m_shValue.
         EXPECT_EQ(-1, c.m_nSeq);
         EXPECT_EQ(3700000000037LL, c.m_llValue);
         EXPECT_EQ(3737, c.m_shValue);
         // Only text differs from the sendMessage row, because both rows build their map with
         // MessageMap.
         EXPECT_EQ(R"({"contentMetadata": {"key-36": str:"value-36"}, "location": {"title": str:"title-36"}, )"
                   R"("text": str:"text-37", "to": str:"to-36", "toType": i32:2})",
                   SetFields(c.m_message));
       })},
      {"sendChatChecked", [](auto& s, auto cb) { Talk(s).sendChatChecked("consumer-38", "message-38", cb); },
       kNoRetry, kTail, kCallback,
       Expect<CSendChatChecked>([](const CSendChatChecked& c) {
         EXPECT_EQ("consumer-38", c.m_strConsumer);
         EXPECT_EQ("message-38", c.m_strLastMessageId);
         // The caller passes no optional data. The command builds a map whose one entry, roomId,
         // repeats the consumer argument; sendChatRemoved below does the same.
         EXPECT_EQ(R"({"roomId": str:"consumer-38"})", DatasetText(c.m_optionalData));
       })},
      {"sendChatRemoved", [](auto& s, auto cb) { Talk(s).sendChatRemoved("consumer-39", "message-39", cb); },
       kNoRetry, kTail, kCallback,
       Expect<CSendChatRemoved>([](const CSendChatRemoved& c) {
         EXPECT_EQ("consumer-39", c.m_strConsumer);
         EXPECT_EQ("message-39", c.m_strLastMessageId);
         EXPECT_EQ(R"({"roomId": str:"consumer-39"})", DatasetText(c.m_optionalData));
       })},
      {"getMessageFromHead", [](auto& s, auto cb) { Talk(s).getMessageFromHead("box-40", 4000000000040LL, 40, cb); },
       kRetry, kTail, kCallback,
       Expect<CGetMessagesFromHead>([](const CGetMessagesFromHead& c) {
         EXPECT_EQ("box-40", c.m_strMessageBoxId);
         EXPECT_EQ(4000000000040LL, c.m_llSeq);
         EXPECT_EQ(40, c.m_nMessagesCount);
       })},
      {"getMessageFromTail", [](auto& s, auto cb) { Talk(s).getMessageFromTail("box-41", 4100000000041LL, 41, cb); },
       kRetry, kTail, kCallback,
       Expect<CGetMessagesFromTail>([](const CGetMessagesFromTail& c) {
         EXPECT_EQ("box-41", c.m_strMessageBoxId);
         EXPECT_EQ(4100000000041LL, c.m_llSeq);
         EXPECT_EQ(41, c.m_nMessagesCount);
       })},
      {"getRecentMessages", [](auto& s, auto cb) { Talk(s).getRecentMessages("box-42", 42, cb); }, kRetry, kFront,
       kCallback,
       Expect<CGetRecentMessages>([](const CGetRecentMessages& c) {
         EXPECT_EQ("box-42", c.m_strMessageBoxId);
         EXPECT_EQ(42, c.m_nMessagesCount);
       })},
      {"getPreviousMessages",
       [](auto& s, auto cb) { Talk(s).getPreviousMessages("box-43", 4300000000043LL, 43, cb); }, kRetry, kTail,
       kCallback,
       Expect<CGetPreviousMessages>([](const CGetPreviousMessages& c) {
         EXPECT_EQ("box-43", c.m_strMessageBoxId);
         EXPECT_EQ(4300000000043LL, c.m_llEndSeq);
         EXPECT_EQ(43, c.m_nMessagesCount);
       })},
      {"getNextMessages", [](auto& s, auto cb) { Talk(s).getNextMessages("box-44", 4400000000044LL, 44, cb); },
       kRetry, kTail, kCallback,
       Expect<CGetNextMessages>([](const CGetNextMessages& c) {
         EXPECT_EQ("box-44", c.m_strMessageBoxId);
         EXPECT_EQ(4400000000044LL, c.m_llStartSeq);
         EXPECT_EQ(44, c.m_nMessagesCount);
       })},
      {"getMessageBoxWrapUpList", [](auto& s, auto cb) { Talk(s).getMessageBoxWrapUpList(45, 450, cb); }, kRetry,
       kTail, kCallback,
       Expect<CGetMessageBoxWrapUpList>([](const CGetMessageBoxWrapUpList& c) {
         EXPECT_EQ(45, c.m_nStart);
         EXPECT_EQ(450, c.m_nMessageBoxCount);
       })},
      {"getReadMessageOps", [](auto& s, auto cb) { Talk(s).getReadMessageOps("chat-46", cb); }, kRetry, kTail,
       kCallback,
       Expect<CGetReadMessageOps>([](const CGetReadMessageOps& c) { EXPECT_EQ("chat-46", c.m_strChatId); })},
      {"getReadMessageOpsInBulk",
       [](auto& s, auto cb) { Talk(s).getReadMessageOpsInBulk({"chat-47a", "chat-47b"}, cb); },
       kRetry, kTail, kCallback,
       Expect<CGetReadMessageOpsInBulk>(
           [](const CGetReadMessageOpsInBulk& c) { EXPECT_EQ((Strings{"chat-47a", "chat-47b"}), c.m_vecChatIds); })},
      {"createRoom", [](auto& s, auto cb) { Talk(s).createRoom({"mid-48a", "mid-48b"}, cb, KeptMap("opt-48")); },
       kRetry, kTail, kCallback,
       Expect<CCreateRoom>([](const CCreateRoom& c) {
         EXPECT_EQ(-1, c.m_nReqSeq);
         EXPECT_EQ((Strings{"mid-48a", "mid-48b"}), c.m_vecContactIds);
         EXPECT_EQ(DatasetText(KeptMap("opt-48")), DatasetText(c.m_optionalData));
       })},
      {"getRoom", [](auto& s, auto cb) { Talk(s).getRoom("room-49", cb, KeptMap("opt-49")); }, kRetry, kTail,
       kCallback,
       Expect<CGetRoom>([](const CGetRoom& c) {
         EXPECT_EQ("room-49", c.m_strRoomId);
         EXPECT_EQ(DatasetText(KeptMap("opt-49")), DatasetText(c.m_optionalData));
       })},
      {"inviteIntoRoom", [](auto& s, auto cb) { Talk(s).inviteIntoRoom("room-50", {"mid-50a", "mid-50b"}, cb); },
       kRetry, kTail, kCallback,
       Expect<CInviteIntoRoom>([](const CInviteIntoRoom& c) {
         EXPECT_EQ(-1, c.m_nReqSeq);
         EXPECT_EQ("room-50", c.m_strRoomId);
         EXPECT_EQ((Strings{"mid-50a", "mid-50b"}), c.m_vecContactIds);
       })},
      {"leaveRoom", [](auto& s, auto cb) { Talk(s).leaveRoom("room-51", cb); }, kRetry, kTail, kCallback,
       Expect<CLeaveRoom>([](const CLeaveRoom& c) {
         EXPECT_EQ(-1, c.m_nReqSeq);
         EXPECT_EQ("room-51", c.m_strRoomId);
       })},
      {"getSettingsAttributes", [](auto& s, auto cb) { Talk(s).getSettingsAttributes(0x5252, cb); }, kRetry, kTail,
       kCallback,
       Expect<CGetSettingsAttributes>([](const CGetSettingsAttributes& c) { EXPECT_EQ(0x5252, c.m_nAttrBitset); })},
      {"updateSettingsAttributes",
       [](auto& s, auto cb) {
         Brantel::CVariantMap settings = SettingsMap();
         Talk(s).updateSettingsAttributes(0x5353, settings, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CUpdateSettingsAttributes>([](const CUpdateSettingsAttributes& c) {
         EXPECT_EQ(0x5353, c.m_nAttrBitset);
         EXPECT_EQ(R"({"notificationEnable": bool:true, "notificationMuteExpiration": i64:5300000000053, )"
                   R"("preferenceLocale": str:"locale-53"})",
                   SetFields(c.m_settings));
       })},
      {"getConfigrations",
       [](auto& s, auto cb) {
         Talk(s).getConfigrations(5400000000054LL, "usim-54", "telephone-54", "locale-54", "carrier-54", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CGetConfigurations>([](const CGetConfigurations& c) {
         EXPECT_EQ(5400000000054LL, c.m_llRevision);
         EXPECT_EQ("usim-54", c.m_strRegionOfUsim);
         EXPECT_EQ("telephone-54", c.m_strRegionOfTelephone);
         EXPECT_EQ("locale-54", c.m_strRegionOfLocale);
         EXPECT_EQ("carrier-54", c.m_strCarrier);
       })},
      {"acquireCallRoute", [](auto& s, auto cb) { Talk(s).acquireCallRoute("to-55", "voip-55", cb); }, kRetry, kTail,
       kCallback,
       Expect<CAcquireCallRoute>([](const CAcquireCallRoute& c) {
         EXPECT_EQ("to-55", c.m_strTo);
         EXPECT_EQ("voip-55", c.m_strVoipType);
       })},
      {"getServerTime", [](auto& s, auto) { Talk(s).getServerTime(); }, kNoRetry, kFront, kNoCallback,
       Expect<CGetServerTime>()},

      // ---- IBuddyCommander
      {"getBuddyDetail", [](auto& s, auto cb) { Buddy(s).getBuddyDetail("buddy-57", cb); }, kRetry, kTail, kCallback,
       Expect<GetBuddyDetail>([](const GetBuddyDetail& c) { EXPECT_EQ("buddy-57", c.m_strBuddyMid); })},

      // ---- IShopCommander
      {"getActivePurchases",
       [](auto& s, auto cb) { Shop(s).getActivePurchases(5800000000058LL, 58, "language-58", "country-58", cb); },
       kRetry, kTail, kCallback,
       Expect<CGetActivePurchases>([](const CGetActivePurchases& c) {
         // The three shop rows take the same four arguments into same-named members and differ
         // only in the command class.
         EXPECT_EQ(5800000000058LL, c.m_llStart);
         EXPECT_EQ(58, c.m_nSize);
         EXPECT_EQ("language-58", c.m_strLanguage);
         EXPECT_EQ("country-58", c.m_strCountry);
       })},
      {"getActivePurchaseVersions",
       [](auto& s, auto cb) {
         Shop(s).getActivePurchaseVersions(5900000000059LL, 59, "language-59", "country-59", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CGetActivePurchaseVersions>([](const CGetActivePurchaseVersions& c) {
         EXPECT_EQ(5900000000059LL, c.m_llStart);
         EXPECT_EQ(59, c.m_nSize);
         EXPECT_EQ("language-59", c.m_strLanguage);
         EXPECT_EQ("country-59", c.m_strCountry);
       })},
      {"getDownloads",
       [](auto& s, auto cb) { Shop(s).getDownloads(6000000000060LL, 60, "language-60", "country-60", cb); }, kRetry,
       kTail, kCallback,
       Expect<CGetDownloads>([](const CGetDownloads& c) {
         EXPECT_EQ(6000000000060LL, c.m_llStart);
         EXPECT_EQ(60, c.m_nSize);
         EXPECT_EQ("language-60", c.m_strLanguage);
         EXPECT_EQ("country-60", c.m_strCountry);
       })},

      // ---- IChannelCommander
      {"issueChannelToken", [](auto& s, auto cb) { Channel(s).issueChannelToken("channel-61", cb); }, kRetry, kFront,
       kCallback,
       Expect<CIssueChannelToken>([](const CIssueChannelToken& c) { EXPECT_EQ("channel-61", c.m_strChannelId); })},
      {"getNotificationBadgeCount",
       [](auto& s, auto cb) { Channel(s).getNotificationBadgeCount(6200000000062LL, cb); }, kNoRetry, kTail,
       kCallback,
       Expect<CGetNotificationBadgeCount>(
           [](const CGetNotificationBadgeCount& c) { EXPECT_EQ(6200000000062LL, c.m_llLocalRev); })},
      {"fetchNotificationItems", [](auto& s, auto cb) { Channel(s).fetchNotificationItems(6300000000063LL, cb); },
       kRetry, kTail, kCallback,
       Expect<CFetchNotificationItems>(
           [](const CFetchNotificationItems& c) { EXPECT_EQ(6300000000063LL, c.m_llLocalRev); })},
      {"getChannelInfo", [](auto& s, auto cb) { Channel(s).getChannelInfo("channel-64", "locale-64", cb); }, kRetry,
       kTail, kCallback,
       Expect<CGetChannelInfo>([](const CGetChannelInfo& c) {
         EXPECT_EQ("channel-64", c.m_strChannelId);
         EXPECT_EQ("locale-64", c.m_strLocale);
       })},

      // ---- IMyHomeCommander
      // The newest page: the previous-page command with no post to page from.
      {"getMyHomeContents",
       [](auto& s, auto cb) { MyHome(s).getMyHomeContents("user-65", 65, 651, 652, "source-65", cb); },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetPreviousContents>([](const CMyHomeGetPreviousContents& c) {
         EXPECT_EQ("user-65", c.m_strUserMid);
         EXPECT_EQ(65, c.m_nSize);
         // With no post to page from, the post id and updated date are 0. The like and comment
         // sizes still come from the call.
         EXPECT_EQ(0, c.m_llPostId);
         EXPECT_EQ(0, c.m_llUpdatedDate);
         EXPECT_EQ(651, c.m_nLikeSize);
         EXPECT_EQ(652, c.m_nCommentSize);
         EXPECT_EQ("source-65", c.m_strSourceType);
       })},
      {"getMyHomePreviousContents",
       [](auto& s, auto cb) {
         MyHome(s).getMyHomePreviousContents("user-66", 66, 6600000000066LL, 6600000000067LL, 661, 662, "source-66",
                                             cb);
       },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetPreviousContents>([](const CMyHomeGetPreviousContents& c) {
         EXPECT_EQ("user-66", c.m_strUserMid);
         EXPECT_EQ(66, c.m_nSize);
         EXPECT_EQ(6600000000066LL, c.m_llPostId);
         EXPECT_EQ(6600000000067LL, c.m_llUpdatedDate);
         EXPECT_EQ(661, c.m_nLikeSize);
         EXPECT_EQ(662, c.m_nCommentSize);
         EXPECT_EQ("source-66", c.m_strSourceType);
       })},
      {"getMyHomeNextContents",
       [](auto& s, auto cb) {
         MyHome(s).getMyHomeNextContents("user-67", 67, 6700000000067LL, 6700000000068LL, 671, 672, "source-67", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetNextContents>([](const CMyHomeGetNextContents& c) {
         EXPECT_EQ("user-67", c.m_strUserMid);
         EXPECT_EQ(67, c.m_nSize);
         EXPECT_EQ(6700000000067LL, c.m_llPostId);
         EXPECT_EQ(6700000000068LL, c.m_llUpdatedDate);
         EXPECT_EQ(671, c.m_nLikeSize);
         EXPECT_EQ(672, c.m_nCommentSize);
         EXPECT_EQ("source-67", c.m_strSourceType);
       })},
      {"deleteMyHomePost", [](auto& s, auto cb) { MyHome(s).deleteMyHomePost("post-68", "source-68", cb); }, kRetry,
       kTail, kCallback,
       Expect<CMyHomeDeletePost>([](const CMyHomeDeletePost& c) {
         EXPECT_EQ("post-68", c.m_strPostId);
         EXPECT_EQ("source-68", c.m_strSourceType);
       })},
      {"getMyHomeInfo", [](auto& s, auto cb) { MyHome(s).getMyHomeInfo("user-69", "source-69", cb); }, kRetry, kTail,
       kCallback,
       Expect<CMyHomeGet>([](const CMyHomeGet& c) {
         EXPECT_EQ("user-69", c.m_strUserMid);
         EXPECT_EQ("source-69", c.m_strSourceType);
       })},
      {"getMyHomeDetailInfo", [](auto& s, auto cb) { MyHome(s).getMyHomeDetailInfo("user-70", "source-70", cb); },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetUserPopupDetail>([](const CMyHomeGetUserPopupDetail& c) {
         EXPECT_EQ("user-70", c.m_strUserMid);
         EXPECT_EQ("source-70", c.m_strSourceType);
       })},
      {"createMyHomePost",
       [](auto& s, auto cb) {
         MyHome(s).createMyHomePost("body-71", KeptList("sticker-71"), "source-71", 71, KeptList("media-71"),
                                    KeptMap("content-71"), KeptMap("permission-71"), cb);
       },
       kRetry, kTail, kCallback,
       Expect<CMyHomeCreatePost>([](const CMyHomeCreatePost& c) {
         // Stickers, medias and the two maps are kept unconverted, so each is compared as printed
         // text.
         EXPECT_EQ("body-71", c.m_strBody);
         // The same KeptList and KeptMap calls are made again for the expected text. Equality
         // means the command kept the caller's values in full at every depth.
         EXPECT_EQ(ListText(KeptList("sticker-71")), ListText(c.m_stickers));
         EXPECT_EQ("source-71", c.m_strSourceType);
         EXPECT_EQ(71, c.m_nOriginAppSn);
         EXPECT_EQ(ListText(KeptList("media-71")), ListText(c.m_medias));
         EXPECT_EQ(DatasetText(KeptMap("content-71")), DatasetText(c.m_additionalContent));
         EXPECT_EQ(DatasetText(KeptMap("permission-71")), DatasetText(c.m_readPermission));
       })},
      {"createMyHomeObjectId", [](auto& s, auto cb) { MyHome(s).createMyHomeObjectId("source-72", cb); }, kRetry,
       kTail, kCallback,
       Expect<CMyHomeCreateObjectId>(
           [](const CMyHomeCreateObjectId& c) { EXPECT_EQ("source-72", c.m_strSourceType); })},
      {"getMyHomePageInfo", [](auto& s, auto cb) { MyHome(s).getMyHomePageInfo("url-73", "source-73", cb); }, kRetry,
       kTail, kCallback,
       Expect<CMyHomeGetPageInfo>([](const CMyHomeGetPageInfo& c) {
         EXPECT_EQ("url-73", c.m_strUrl);
         EXPECT_EQ("source-73", c.m_strSourceType);
       })},
      {"changeMyHomeCoverImage",
       [](auto& s, auto cb) { MyHome(s).changeMyHomeCoverImage("cover-74", "source-74", cb); }, kRetry, kTail,
       kCallback,
       Expect<CMyHomeCoverImage>([](const CMyHomeCoverImage& c) {
         EXPECT_EQ("cover-74", c.m_strCoverImageId);
         EXPECT_EQ("source-74", c.m_strSourceType);
       })},
      {"shareMyHomePostToHome",
       [](auto& s, auto cb) {
         MyHome(s).shareMyHomePostToHome("body-75", "source-75", "user-75", 7500000000075LL, KeptMap("permission-75"),
                                         cb);
       },
       kRetry, kTail, kCallback,
       Expect<CMyHomeSharePostToHome>([](const CMyHomeSharePostToHome& c) {
         EXPECT_EQ("body-75", c.m_strBody);
         EXPECT_EQ("source-75", c.m_strSourceType);
         EXPECT_EQ("user-75", c.m_strSharedPostUserMid);
         EXPECT_EQ(7500000000075LL, c.m_llSharedPostId);
         EXPECT_EQ(DatasetText(KeptMap("permission-75")), DatasetText(c.m_readPermission));
       })},
      {"shareMyHomePostToTalk",
       [](auto& s, auto cb) {
         MyHome(s).shareMyHomePostToTalk("receiver-76", "user-76", 7600000000076LL, "source-76", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CMyHomeSharePostToTalk>([](const CMyHomeSharePostToTalk& c) {
         EXPECT_EQ("receiver-76", c.m_strReceiveMid);
         EXPECT_EQ("user-76", c.m_strUserMid);
         EXPECT_EQ(7600000000076LL, c.m_llPostId);
         EXPECT_EQ("source-76", c.m_strSourceType);
       })},
      {"getMyHomePost",
       [](auto& s, auto cb) { MyHome(s).getMyHomePost("user-77", 7700000000077LL, "source-77", 771, 772, cb); },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetPost>([](const CMyHomeGetPost& c) {
         EXPECT_EQ("user-77", c.m_strUserMid);
         EXPECT_EQ(7700000000077LL, c.m_llPostId);
         EXPECT_EQ("source-77", c.m_strSourceType);
         EXPECT_EQ(771, c.m_nLikeSize);
         EXPECT_EQ(772, c.m_nCommentSize);
       })},
      {"getMyHomeOfficialInfo", [](auto& s, auto cb) { MyHome(s).getMyHomeOfficialInfo("user-78", "source-78", cb); },
       kRetry, kTail, kCallback,
       Expect<CMyHomeGetOfficialInfo>([](const CMyHomeGetOfficialInfo& c) {
         EXPECT_EQ("user-78", c.m_strUserMid);
         EXPECT_EQ("source-78", c.m_strSourceType);
       })},
      {"getTalkRoom", [](auto& s, auto cb) { MyHome(s).getTalkRoom("user-79", cb); }, kRetry, kTail, kCallback,
       Expect<CMyHomeGetTalkRoom>([](const CMyHomeGetTalkRoom& c) { EXPECT_EQ("user-79", c.m_strUserMid); })},
      {"getMyHomeSimpleUI", [](auto& s, auto cb) { MyHome(s).getMyHomeSimpleUI(cb); }, kRetry, kTail, kCallback,
       Expect<CMyHomeGetSimpleUI>()},
      {"setMyHomeSimpleUI", [](auto& s, auto cb) { MyHome(s).setMyHomeSimpleUI(true, cb); }, kRetry, kTail, kCallback,
       Expect<CMyHomeSetSimpleUI>([](const CMyHomeSetSimpleUI& c) { EXPECT_TRUE(c.m_bSimpleUIEnabled); })},

      // ---- ITimelineCommander
      // The newest activities: the previous-page command without a cursor.
      {"getTimelineActivities", [](auto& s, auto cb) { Timeline(s).getTimelineActivities("actor-82", 20, cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetPreviousActivities>([](const CTimelineGetPreviousActivities& c) {
         EXPECT_EQ("actor-82", c.m_strActorId);
         EXPECT_EQ(20, c.m_nActivityLimit);
         EXPECT_EQ(0, c.m_nAppSn);
         EXPECT_EQ("", c.m_strActivityExternalId);
         EXPECT_EQ("", c.m_strCreatedAt);
       })},
      {"getTimelineActivity", [](auto& s, auto cb) { Timeline(s).getTimelineActivity(83, "activity-83", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetContent>([](const CTimelineGetContent& c) {
         EXPECT_EQ(83, c.m_nContentAppSn);
         EXPECT_EQ("activity-83", c.m_strContentActivityExternalId);
         // The activity list's members stay empty.
         EXPECT_EQ("", c.m_strActorId);
         EXPECT_EQ(0, c.m_nAppSn);
         EXPECT_EQ("", c.m_strActivityExternalId);
       })},
      {"getTimelinePreviousActivities",
       [](auto& s, auto cb) {
         Timeline(s).getTimelinePreviousActivities("actor-84", 84, 841, "activity-84", "created-84", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetPreviousActivities>([](const CTimelineGetPreviousActivities& c) {
         EXPECT_EQ("actor-84", c.m_strActorId);
         EXPECT_EQ(84, c.m_nActivityLimit);
         EXPECT_EQ(841, c.m_nAppSn);
         EXPECT_EQ("activity-84", c.m_strActivityExternalId);
         EXPECT_EQ("created-84", c.m_strCreatedAt);
       })},
      {"getTimelineNextActivities",
       [](auto& s, auto cb) {
         Timeline(s).getTimelineNextActivities("actor-85", 85, 851, "activity-85", "created-85", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetNextActivities>([](const CTimelineGetNextActivities& c) {
         EXPECT_EQ("actor-85", c.m_strActorId);
         EXPECT_EQ(85, c.m_nActivityLimit);
         EXPECT_EQ(851, c.m_nAppSn);
         EXPECT_EQ("activity-85", c.m_strActivityExternalId);
         EXPECT_EQ("created-85", c.m_strCreatedAt);
       })},
      {"getTimelineComments",
       [](auto& s, auto cb) {
         Timeline(s).getTimelineComments(86, "activity-86", 861, "type-86", "direction-86", 862, "seq-86", cb);
       },
       kRetry, kTail, kCallback,
       Expect<GTimelineGetComments>([](const GTimelineGetComments& c) {
         EXPECT_EQ(86, c.m_nAppSn);
         EXPECT_EQ("activity-86", c.m_strActivityExternalId);
         EXPECT_EQ(861, c.m_nLimit);
         EXPECT_EQ("type-86", c.m_strCommentType);
         EXPECT_EQ("direction-86", c.m_strDirection);
         EXPECT_EQ(862, c.m_nGroupNo);
         EXPECT_EQ("seq-86", c.m_strSeqNo);
       })},
      {"createTimelineComment",
       [](auto& s, auto cb) {
         Brantel::CVariantList recallInfos = KeptList("recall-87");
         Timeline(s).createTimelineComment(87, "activity-87", "comment-87", "actor-87", "from-87", 871, 872, 873,
                                           "home-87", "source-87", recallInfos, "token-87", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineCreateComment>([](const CTimelineCreateComment& c) {
         EXPECT_EQ(87, c.m_nAppSn);
         EXPECT_EQ("activity-87", c.m_strActivityExternalId);
         EXPECT_EQ("comment-87", c.m_strCommentText);
         EXPECT_EQ("actor-87", c.m_strActorId);
         EXPECT_EQ("from-87", c.m_strFromActorId);
         EXPECT_EQ(871, c.m_nStickerId);
         EXPECT_EQ(872, c.m_nPackageId);
         EXPECT_EQ(873, c.m_nPackageVersion);
         EXPECT_EQ("home-87", c.m_strHomeType);
         EXPECT_EQ("source-87", c.m_strSourceType);
         // The recall list was passed as a named local, and its printed text must match a fresh
         // KeptList with the same tag.
         EXPECT_EQ(ListText(KeptList("recall-87")), ListText(c.m_recallInfos));
         EXPECT_EQ("token-87", c.m_strRecallToken);
       })},
      {"getTimelineLikes",
       [](auto& s, auto cb) {
         Timeline(s).getTimelineLikes(88, "activity-88", "parent-88", 881, 882, 883, "updated-88", 884, "from-88", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetLikes>([](const CTimelineGetLikes& c) {
         EXPECT_EQ(88, c.m_nAppSn);
         EXPECT_EQ("activity-88", c.m_strActivityExternalId);
         EXPECT_EQ("parent-88", c.m_strParentType);
         EXPECT_EQ(881, c.m_nParentSn);
         EXPECT_EQ(882, c.m_nPrev);
         EXPECT_EQ(883, c.m_nNext);
         EXPECT_EQ("updated-88", c.m_strUpdatedAt);
         EXPECT_EQ(884, c.m_nLimit);
         EXPECT_EQ("from-88", c.m_strFromActorId);
       })},
      {"getTimelineLikeType",
       [](auto& s, auto cb) { Timeline(s).getTimelineLikeType(89, "activity-89", "actor-89", "from-89", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineGetLikeType>([](const CTimelineGetLikeType& c) {
         EXPECT_EQ(89, c.m_nAppSn);
         EXPECT_EQ("activity-89", c.m_strActivityExternalId);
         EXPECT_EQ("actor-89", c.m_strActorId);
         EXPECT_EQ("from-89", c.m_strFromActorId);
       })},
      {"createTimelineLike",
       [](auto& s, auto cb) {
         Timeline(s).createTimelineLike("activity-90", "like-90", "actor-90", "parent-90", 901, "from-90", "home-90",
                                        "source-90", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineCreateLike>([](const CTimelineCreateLike& c) {
         EXPECT_EQ("activity-90", c.m_strActivityExternalId);
         EXPECT_EQ("like-90", c.m_strLikeType);
         EXPECT_EQ("actor-90", c.m_strActorId);
         EXPECT_EQ("parent-90", c.m_strParentType);
         EXPECT_EQ(901, c.m_nParentSn);
         EXPECT_EQ("from-90", c.m_strFromActorId);
         EXPECT_EQ("home-90", c.m_strHomeType);
         EXPECT_EQ("source-90", c.m_strSourceType);
       })},
      // Removing a like has a command of its own, which makes no request.
      {"deleteTimelineLike",
       [](auto& s, auto cb) { Timeline(s).deleteTimelineLike(91, "activity-91", "actor-91", 911, "from-91", cb); },
       kNoRetry, kTail, kCallback,
       Expect<CTimelineLikeDelete>([](const CTimelineLikeDelete& c) {
         EXPECT_EQ(91, c.m_nAppSn);
         EXPECT_EQ("activity-91", c.m_strActivityExternalId);
         EXPECT_EQ("actor-91", c.m_strActorId);
         EXPECT_EQ(911, c.m_nLikeSn);
         EXPECT_EQ("from-91", c.m_strFromActorId);
       })},
      {"deleteTimelineComment",
       [](auto& s, auto cb) { Timeline(s).deleteTimelineComment(92, "activity-92", "actor-92", 921, "from-92", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineCommentDelete>([](const CTimelineCommentDelete& c) {
         EXPECT_EQ(92, c.m_nAppSn);
         EXPECT_EQ("activity-92", c.m_strActivityExternalId);
         EXPECT_EQ("actor-92", c.m_strActorId);
         EXPECT_EQ(921, c.m_nCommentSn);
         EXPECT_EQ("from-92", c.m_strFromActorId);
       })},
      {"getTimelineInit", [](auto& s, auto cb) { Timeline(s).getTimelineInit("id-93", cb); }, kRetry, kTail,
       kCallback, Expect<CTimelineTimelineinit>([](const CTimelineTimelineinit& c) { EXPECT_EQ("id-93", c.m_strId); })},
      {"getTimelineStatus", [](auto& s, auto cb) { Timeline(s).getTimelineStatus("actor-94", cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineTimelineStatus>(
           [](const CTimelineTimelineStatus& c) { EXPECT_EQ("actor-94", c.m_strActorId); })},
      {"getTimelineContactAutoopen", [](auto& s, auto cb) { Timeline(s).getTimelineContactAutoopen("id-95", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineContactAutoopen>([](const CTimelineContactAutoopen& c) { EXPECT_EQ("id-95", c.m_strId); })},
      {"updateTimelineContactAutoopen",
       [](auto& s, auto cb) { Timeline(s).updateTimelineContactAutoopen("id-96", true, cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineContactAutoopenUpdate>([](const CTimelineContactAutoopenUpdate& c) {
         EXPECT_EQ("id-96", c.m_strId);
         EXPECT_TRUE(c.m_bAutoOpen);
       })},
      {"addTimelineContactBlock",
       [](auto& s, auto cb) { Timeline(s).addTimelineContactBlock("id-97", {"contact-97a", "contact-97b"}, cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineContactBlockAdd>([](const CTimelineContactBlockAdd& c) {
         // Contact id lists are kept as vectors in the given order.
         EXPECT_EQ("id-97", c.m_strId);
         EXPECT_EQ((Strings{"contact-97a", "contact-97b"}), c.m_contactIds);
       })},
      {"deleteTimelineContactBlock",
       [](auto& s, auto cb) { Timeline(s).deleteTimelineContactBlock("id-98", {"contact-98"}, cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineContactReleaseAdd>([](const CTimelineContactReleaseAdd& c) {
         // The class this row expects is CTimelineContactReleaseAdd. Rows pair operations with
         // command classes whose names need not follow the operation's name.
         EXPECT_EQ("id-98", c.m_strId);
         EXPECT_EQ((Strings{"contact-98"}), c.m_contactIds);
       })},
      {"addTimelineContactHide",
       [](auto& s, auto cb) { Timeline(s).addTimelineContactHide("id-99", {"contact-99"}, cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineContactHideAdd>([](const CTimelineContactHideAdd& c) {
         EXPECT_EQ("id-99", c.m_strId);
         EXPECT_EQ((Strings{"contact-99"}), c.m_contactIds);
       })},
      {"deleteTimelineContactHide",
       [](auto& s, auto cb) { Timeline(s).deleteTimelineContactHide("id-100", {"contact-100"}, cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineContactHideDel>([](const CTimelineContactHideDel& c) {
         EXPECT_EQ("id-100", c.m_strId);
         EXPECT_EQ((Strings{"contact-100"}), c.m_contactIds);
       })},
      {"getTimelineContactBlockList", [](auto& s, auto cb) { Timeline(s).getTimelineContactBlockList("id-101", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineContactsBlock>([](const CTimelineContactsBlock& c) { EXPECT_EQ("id-101", c.m_strId); })},
      {"getTimelineContactHideList", [](auto& s, auto cb) { Timeline(s).getTimelineContactHideList("id-102", cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineContactsHide>([](const CTimelineContactsHide& c) { EXPECT_EQ("id-102", c.m_strId); })},
      {"getTimelineContackBlockCheck",
       [](auto& s, auto cb) { Timeline(s).getTimelineContackBlockCheck("id-103", "contact-103", cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineContactHide>([](const CTimelineContactHide& c) {
         EXPECT_EQ("id-103", c.m_strId);
         EXPECT_EQ("contact-103", c.m_strContactId);
       })},
      {"createTimelineBuddyGroup",
       [](auto& s, auto cb) {
         Timeline(s).createTimelineBuddyGroup("user-104", "name-104", {"member-104a", "member-104b"}, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineBuddyGroupCreate>([](const CTimelineBuddyGroupCreate& c) {
         EXPECT_EQ("user-104", c.m_strUserMid);
         EXPECT_EQ("name-104", c.m_strName);
         EXPECT_EQ((Strings{"member-104a", "member-104b"}), c.m_members);
       })},
      {"deleteTimelineBuddyGroup",
       [](auto& s, auto cb) { Timeline(s).deleteTimelineBuddyGroup("user-105", 10500000000105LL, cb); }, kRetry,
       kTail, kCallback,
       Expect<CTimelineBuddyGroupDelete>([](const CTimelineBuddyGroupDelete& c) {
         EXPECT_EQ("user-105", c.m_strUserMid);
         EXPECT_EQ(10500000000105LL, c.m_llGid);
       })},
      {"getTimelineBuddyGroupMembers",
       [](auto& s, auto cb) { Timeline(s).getTimelineBuddyGroupMembers("user-106", 10600000000106LL, 1061, 1062, cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineBuddyGroupMembers>([](const CTimelineBuddyGroupMembers& c) {
         EXPECT_EQ("user-106", c.m_strUserMid);
         EXPECT_EQ(10600000000106LL, c.m_llGid);
         EXPECT_EQ(1061, c.m_nPage);
         EXPECT_EQ(1062, c.m_nSize);
       })},
      {"getTimelineBuddyGroupMemberUpdated",
       [](auto& s, auto cb) { Timeline(s).getTimelineBuddyGroupMemberUpdated("user-107", 10700000000107LL, cb); },
       kRetry, kTail, kCallback,
       Expect<CTimelineBuddyGroupMemberUpdated>([](const CTimelineBuddyGroupMemberUpdated& c) {
         EXPECT_EQ("user-107", c.m_strUserMid);
         EXPECT_EQ(10700000000107LL, c.m_llGid);
       })},
      {"syncTimelineBuddyGroup",
       [](auto& s, auto cb) { Timeline(s).syncTimelineBuddyGroup("user-108", 10800000000108LL, cb); }, kRetry, kTail,
       kCallback,
       Expect<CTimelineBuddyGroupSync>([](const CTimelineBuddyGroupSync& c) {
         EXPECT_EQ("user-108", c.m_strUserMid);
         EXPECT_EQ(10800000000108LL, c.m_llLastUpdated);
       })},
      {"syncTimelineBuddyGroupMember",
       [](auto& s, auto cb) {
         Timeline(s).syncTimelineBuddyGroupMember("user-109", {10900000000109LL, 1092, 1093}, {1094, 1095}, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineBuddyGroupSyncMember>([](const CTimelineBuddyGroupSyncMember& c) {
         EXPECT_EQ("user-109", c.m_strUserMid);
         // Group ids and member update values are kept as long long vectors in their given order.
         EXPECT_EQ((std::vector<long long>{10900000000109LL, 1092, 1093}), c.m_groupIds);
         EXPECT_EQ((std::vector<long long>{1094, 1095}), c.m_memberUpdated);
       })},
      {"updateTimelineBuddyGroup",
       [](auto& s, auto cb) {
         Timeline(s).updateTimelineBuddyGroup("user-110", 11000000000110LL, "name-110", {"add-110"},
                                              {"del-110a", "del-110b"}, cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineBuddyGroupUpdate>([](const CTimelineBuddyGroupUpdate& c) {
         EXPECT_EQ("user-110", c.m_strUserMid);
         EXPECT_EQ(11000000000110LL, c.m_llGid);
         EXPECT_EQ("name-110", c.m_strName);
         EXPECT_EQ((Strings{"add-110"}), c.m_addMembers);
         EXPECT_EQ((Strings{"del-110a", "del-110b"}), c.m_delMembers);
       })},
      {"getTimelineStatusNewpost",
       [](auto& s, auto cb) {
         Timeline(s).getTimelineStatusNewpost("user-111", "created-111", "appSn-111", "post-111", "updated-111", cb);
       },
       kRetry, kTail, kCallback,
       Expect<CTimelineTimelineStatusNewpost>([](const CTimelineTimelineStatusNewpost& c) {
         // Every argument here is a string, the app serial included, and each is kept as text.
         EXPECT_EQ("user-111", c.m_strUserMid);
         EXPECT_EQ("created-111", c.m_strCreatedAt);
         EXPECT_EQ("appSn-111", c.m_strAppSn);
         EXPECT_EQ("post-111", c.m_strPostId);
         EXPECT_EQ("updated-111", c.m_strUpdatedAt);
       })},
  };
  return cases;
}

// ---- Fixture: a fresh facade, bound to a recorder unless a test says not.

class CommanderServiceTest : public ::testing::Test {
 protected:
  // Destroying first drops any facade left by earlier code, so Instance creates a fresh one that
  // stays unbound until Bind.
  void SetUp() override {
    CSingletonT<CCommanderService>::Destroy();
    facade_ = CSingletonT<CCommanderService>::Instance();
    // What the module hands out for the command service: the object's
    // address, which is also its IService's.
    service_ = facade_;
    // Both asserts stop the test in setup if the facade's ICommanderService or IService part no
    // longer starts at the object's own address.
    ASSERT_EQ(static_cast<void*>(facade_), static_cast<void*>(service_));
    ASSERT_EQ(static_cast<void*>(facade_), static_cast<void*>(static_cast<IService*>(service_)));
  }
  // Destroying the singleton here, before the fixture's members are destroyed, keeps any facade
  // from outliving the recorder it may have been bound to.
  void TearDown() override { CSingletonT<CCommanderService>::Destroy(); }

  // Hands the facade the recorder's address. Tests that check unbound behaviour either skip this
  // or undo it with Initialize(nullptr).
  void Bind() { facade_->Initialize(&session_); }

  // facade_ and service_ point at the same object through two types. Operations are called through
  // service_, as a caller of the module would call them.
  CCommanderService* facade_ = nullptr;
  ICommanderService* service_ = nullptr;
  // Lives as long as the fixture. The commands it collects are freed when sent is cleared or the
  // recorder is destroyed.
  RecordingSessionService session_;
};

// Walks every table row against one bound recorder, checking the class, flags, thread, fields and
// callback handling of each.
TEST_F(CommanderServiceTest, EachOperationQueuesItsCommandFilledWithTheCallersValues) {
  Bind();
  // Set after Bind and before any call, so getAuthQrcode reads kSystemName while its command is
  // built.
  session_.systemInfo.systemName = kSystemName;
  for (const OperationCase& operation : Operations()) {
    // Adds the row's name to every failure reported in this iteration.
    SCOPED_TRACE(operation.name);
    // A fresh callback per row, so its use count and call count reflect that row alone.
    auto callback = std::make_shared<CountingCallback>();
    // Clearing also destroys the previous row's command and releases whatever it held.
    session_.sent.clear();

    // Each row upcasts service_ to the interface that declares its operation.
    operation.call(*service_, callback);

    // ASSERT ends the whole test on failure and skips the remaining rows, since front() below
    // would be invalid on an empty vector.
    ASSERT_EQ(1u, session_.sent.size());
    RecordingSessionService::Sent& sent = session_.sent.front();
    ICommand& command = *sent.command;
    // typeid on the reference gives the command's dynamic class. Comparing the names as strings
    // makes a mismatch print both class names.
    EXPECT_EQ(std::string(operation.expected.type.name()), std::string(typeid(command).name()));
    EXPECT_EQ(operation.retry, sent.retry);
    EXPECT_EQ(operation.front, sent.front);
    // The recorder saw the send on this thread, so the operation queued its command before
    // returning rather than handing the work to another thread.
    EXPECT_EQ(std::this_thread::get_id(), sent.thread);
    // Runs the row's field checks, which confirm the class again by dynamic_cast.
    operation.expected.check(command);
    if (operation.callback) {
      // The command must hold the very pointer the caller gave, not a copy of the object, and
      // report a custom callback.
      EXPECT_EQ(callback, HeldCallback(command));
      EXPECT_TRUE(command.isCustomCallback());
    } else {
      // A row without a callback must leave the command holding nothing and not marked custom.
      EXPECT_EQ(nullptr, HeldCallback(command));
      EXPECT_FALSE(command.isCustomCallback());
    }
    // Building and queuing never runs the command, so the callback must not have been called.
    EXPECT_EQ(0, callback->calls);

    // Once the session lets the command go, the callback is the caller's alone.
    session_.sent.clear();
    // A count above 1 would show a share kept somewhere other than the destroyed command, for
    // instance in the facade.
    EXPECT_EQ(1, callback.use_count());
  }
}

// In each round, every operation must return without reaching the recorder, without calling the
// callback and without keeping a share of it.
TEST_F(CommanderServiceTest, UnboundFacadeBuildsNothingAndReleasesTheCallbackUncalled) {
  // Never bound, then bound and unbound again: nothing may reach a session.
  for (const bool boundBefore : {false, true}) {
    // Only the second round binds and unbinds; the first relies on the fresh, unbound facade from
    // SetUp.
    if (boundBefore) {
      Bind();
      // Passing nullptr unbinds, so from here on the facade must behave as if it had never been
      // bound.
      facade_->Initialize(nullptr);
    }
    for (const OperationCase& operation : Operations()) {
      SCOPED_TRACE(std::string(operation.name) + (boundBefore ? " (unbound again)" : " (never bound)"));
      auto callback = std::make_shared<CountingCallback>();
      operation.call(*service_, callback);
      // The call's own copies are gone by now, so a count of 1 means nothing made for the
      // operation still holds the callback.
      EXPECT_EQ(1, callback.use_count());
      EXPECT_EQ(0, callback->calls);
    }
    // Checked after each round. sent is never cleared in this test, so the second check also
    // covers the first round.
    EXPECT_TRUE(session_.sent.empty());
  }
}

// ---- Maps and lists changed by the caller after the call.

// Caller's map: keys that the conversions read as fields, nested maps and a
// nested list; the caller's list holds a map and a list.
Brantel::CVariantMap CallersMap() {
  // One map serves all converting operations. The profile reads displayName, the settings
  // preferenceLocale, the group name and members, and the message text, location and
  // contentMetadata; each conversion picks its own keys.
  return MapOf({{"displayName", "display"},
                {"preferenceLocale", "locale"},
                {"name", "name"},
                {"text", "text"},
                {"location", MapOf({{"title", "title"}})},
                {"contentMetadata", MapOf({{"k", "v"}})},
                {"members", ListOf({MapOf({{"mid", "member"}})})}});
}
// The first entry is a map holding a nested map, the second a nested list, the third a plain
// string, so ChangeEverywhere can reach each depth.
Brantel::CVariantList CallersList() {
  return ListOf({MapOf({{"id", "1"}, {"packageId", "2"}, {"meta", MapOf({{"k", "v"}})}}), ListOf({"a"}), "text"});
}

// Rewrites every field key the conversions read, adds a key, and edits the nested maps and the
// members list in place. Any part of a command still shared with the caller's map would change
// with it.
void ChangeEverywhere(Brantel::CVariantMap& map) {
  for (const char* key : {"displayName", "preferenceLocale", "name", "text"}) map[key] = "changed";
  map["added"] = 1;
  map["location"].mapVal()["title"] = "changed";
  map["contentMetadata"].mapVal()["k"] = "changed";
  // Index 0 exists because CallersMap gives members one map. This overload only works on maps
  // shaped like CallersMap's.
  map["members"].listVal()[0].mapVal()["mid"] = "changed";
  map["members"].listVal().push_back(MapOf({{"mid", "added"}}));
}
// Changes the nested map, the map inside it and the nested list, then grows the list. Indices 0
// and 1 rely on CallersList's layout.
void ChangeEverywhere(Brantel::CVariantList& list) {
  list[0].mapVal()["id"] = "changed";
  list[0].mapVal()["meta"].mapVal()["k"] = "changed";
  list[1].listVal().push_back("added");
  list.push_back("added");
}

// One operation that takes a caller's map, list or both, with a way to print what the built
// command holds of them.
struct KeptCase {
  const char* name;
  std::function<void(ICommanderService&, Brantel::CVariantMap&, Brantel::CVariantList&)> call;
  // What the command holds of the two, as text.
  std::function<std::string(ICommand&)> held;
};

// Adapts a printer for one command class to any ICommand. A command of another class prints the
// fixed text "wrong class".
template <class Command>
std::function<std::string(ICommand&)> Held(std::function<std::string(const Command&)> text) {
  return [text](ICommand& command) {
    auto* built = dynamic_cast<Command*>(&command);
    return built ? text(*built) : std::string("wrong class");
  };
}

// For each case, the command's held text is printed right after the call. The caller's objects are
// then changed throughout, and the text must stay the same.
TEST_F(CommanderServiceTest, LaterChangesToTheCallersMapsAndListsDoNotReachTheCommand) {
  // Callbacks are nullptr here; only the kept maps and lists matter.
  const KeptCase cases[] = {
      {"getContacts", [](auto& s, auto& map, auto&) { Talk(s).getContacts({"mid"}, nullptr, map); },
       Held<CGetContacts>([](const CGetContacts& c) { return DatasetText(c.m_optionalData); })},
      {"createRoom", [](auto& s, auto& map, auto&) { Talk(s).createRoom({"mid"}, nullptr, map); },
       Held<CCreateRoom>([](const CCreateRoom& c) { return DatasetText(c.m_optionalData); })},
      {"getRoom", [](auto& s, auto& map, auto&) { Talk(s).getRoom("room", nullptr, map); },
       Held<CGetRoom>([](const CGetRoom& c) { return DatasetText(c.m_optionalData); })},
      {"createMyHomePost",
       [](auto& s, auto& map, auto& list) {
         // The same list is given as stickers and medias, and the same map as content and read
         // permission. One change to each caller object therefore reaches all four kept copies if
         // any of them is shared.
         MyHome(s).createMyHomePost("body", list, "source", 1, list, map, map, nullptr);
       },
       Held<CMyHomeCreatePost>([](const CMyHomeCreatePost& c) {
         return ListText(c.m_stickers) + ListText(c.m_medias) + DatasetText(c.m_additionalContent) +
                DatasetText(c.m_readPermission);
       })},
      {"shareMyHomePostToHome",
       [](auto& s, auto& map, auto&) { MyHome(s).shareMyHomePostToHome("body", "source", "user", 1, map, nullptr); },
       Held<CMyHomeSharePostToHome>([](const CMyHomeSharePostToHome& c) { return DatasetText(c.m_readPermission); })},
      {"createTimelineComment",
       [](auto& s, auto&, auto& list) {
         Timeline(s).createTimelineComment(1, "activity", "comment", "actor", "from", 0, 0, 0, "home", "source", list,
                                           "token", nullptr);
       },
       Held<CTimelineCreateComment>([](const CTimelineCreateComment& c) { return ListText(c.m_recallInfos); })},
      // The converted maps: the structure is made at the call.
      {"updateProfile", [](auto& s, auto& map, auto&) { Talk(s).updateProfile(map, nullptr); },
       Held<CUpdateProfile>([](const CUpdateProfile& c) { return SetFields(c.m_profile); })},
      {"updateGroup", [](auto& s, auto& map, auto&) { Talk(s).updateGroup(map, nullptr); },
       Held<CUpdateGroup>([](const CUpdateGroup& c) { return SetFields(c.m_group); })},
      {"sendMessage", [](auto& s, auto& map, auto&) { Talk(s).sendMessage(1, 2, map, nullptr); },
       Held<CSendMessage>([](const CSendMessage& c) { return SetFields(c.m_message); })},
      {"compactSendMessage", [](auto& s, auto& map, auto&) { Talk(s).compactSendMessage(1, map, 2, nullptr); },
       Held<CCompactSendMessage>([](const CCompactSendMessage& c) { return SetFields(c.m_message); })},
      {"updateSettingsAttributes", [](auto& s, auto& map, auto&) { Talk(s).updateSettingsAttributes(1, map, nullptr); },
       Held<CUpdateSettingsAttributes>([](const CUpdateSettingsAttributes& c) { return SetFields(c.m_settings); })},
  };
  // Bound once for all cases; each case clears the recorder itself.
  Bind();
  for (const KeptCase& kept : cases) {
    SCOPED_TRACE(kept.name);
    session_.sent.clear();
    // Fresh caller objects per case, so changes made in an earlier case do not carry into the
    // next.
    Brantel::CVariantMap map = CallersMap();
    Brantel::CVariantList list = CallersList();

    kept.call(*service_, map, list);
    ASSERT_EQ(1u, session_.sent.size());
    ICommand& command = *session_.sent.front().command;
    // Snapshot taken before any change to the caller's objects.
    const std::string atTheCall = kept.held(command);

    ChangeEverywhere(map);
    ChangeEverywhere(list);
    // Unchanged text shows the command kept its own copy. For the converting rows, the structure
    // was already made during the call.
    EXPECT_EQ(atTheCall, kept.held(command));
  }
}

// ---- Single cases.

TEST_F(CommanderServiceTest, UpdateProfileWithAnEmptyMapSetsNoField) {
  // An empty map converts to a profile with no field assigned, which SetFields prints as {}.
  Bind();
  Brantel::CVariantMap empty;
  Talk(*service_).updateProfile(empty, nullptr);
  ASSERT_EQ(1u, session_.sent.size());
  // Reads the command through the unique_ptr without taking it; the recorder still owns it.
  auto* command = dynamic_cast<CUpdateProfile*>(session_.sent.front().command.get());
  ASSERT_NE(nullptr, command);
  EXPECT_EQ("{}", SetFields(command->m_profile));
}

// Bound, but systemInfo is never assigned in this test, so the command reads an empty system name.
// The false keep-logged-in flag must also pass through unchanged.
TEST_F(CommanderServiceTest, AuthQrcodeBeforeTheSessionIsInitializedGetsAnEmptySystemName) {
  Bind();
  Talk(*service_).getAuthQrcode(false);
  ASSERT_EQ(1u, session_.sent.size());
  auto* command = dynamic_cast<CGetAuthQrcode*>(session_.sent.front().command.get());
  ASSERT_NE(nullptr, command);
  EXPECT_FALSE(command->m_bKeepLoggedIn);
  EXPECT_EQ("", command->m_strSystemName);
}

// A real callback and nullptr are each tried, one per round, through the channel interface as in
// the table row.
TEST_F(CommanderServiceTest, NotificationFetchHoldsExactlyTheCallersCallback) {
  Bind();
  // An empty callback is passed on as it is: the list's one entry.
  const CommanderCallback callbacks[] = {std::make_shared<CountingCallback>(), nullptr};
  // Each round starts from an empty recorder, so front() is this round's command.
  for (const CommanderCallback& callback : callbacks) {
    session_.sent.clear();
    Channel(*service_).fetchNotificationItems(5, callback);
    ASSERT_EQ(1u, session_.sent.size());
    auto* command = dynamic_cast<CFetchNotificationItems*>(session_.sent.front().command.get());
    ASSERT_NE(nullptr, command);
    // Asserted before front(), which would be undefined on an empty list.
    ASSERT_EQ(1u, command->m_callbacks.size());
    // Pointer equality: the command holds the caller's own object or the same null, not a
    // substitute.
    EXPECT_EQ(callback, command->m_callbacks.front());
  }
}

}  // namespace
}  // namespace thrift
}  // namespace kavo
