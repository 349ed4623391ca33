#pragma once
// The Thrift-backed commands: each holds the arguments of one operation of a
// generated service client (talk, channel, shop or buddy service) and, when
// the command queue runs it on a worker thread, builds that service's client
// for its gateway path, performs the operation once, adds its own keys to the
// result and discards the client.
//
// What every command shares (its command id, its worker type, its path, the
// service it calls, whether it holds a callback) is one row of
// KAVO_THRIFT_COMMANDS below; each class declares only the values it holds,
// and its `call` (written out in ThriftCommands.cc) passes them to its
// operation. The class names appear, mangled, as the request names in the
// log and in the call history.
//
// Values are plain public members, empty or zero until the commander fills
// them on the host's main thread; from the queueing on they are only read,
// so a command sent again repeats its request.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClient.h>
#include <Brantel/Variant.h>
#include <Quorvane/Command.h>
#include <Quorvane/CommandTypes.h>

#include "command/ResultKeys.h"
#include "protocol/gateway_types.h"

namespace bramso {
namespace thriftv1 {
class TalkServiceClient;
class ChannelServiceClient;
class ShopServiceClient;
class BuddyServiceClient;
}  // namespace thriftv1
}  // namespace bramso

namespace kavo {
namespace thrift {

// Gateway paths of the commands.
inline constexpr char kTalkCommandPath[] = "/S4";
inline constexpr char kCompactCommandPath[] = "/C4";
inline constexpr char kQrcodeCommandPath[] = "/api/v4/TalkService.do";
inline constexpr char kChannelCommandPath[] = "/CH4";
inline constexpr char kShopCommandPath[] = "/SHOP4";
inline constexpr char kBuddyCommandPath[] = "/BUDDY4";

// The keys that commands add to their results.
inline constexpr char kOptionalDataItem[] = "optionalData";  // item: the command's map
inline constexpr char kClientKeyKey[] = "clientKey";         // optional data: CSendMessage's client key
inline constexpr char kVoipTypeKey[] = "voipType";           // optional data: CAcquireCallRoute's voip type
inline constexpr char kGroupIdKey[] = "id";                  // optional data: CGetCompactGroup's group id

// The rows: class, command id, worker type, gateway path, service, callback
// (Held: one callback; None: no callback; List: a list of callbacks).
// Command ids are not unique: 13003, 15000, 15010 and 21000 are each carried
// by two classes.
#define KAVO_THRIFT_COMMANDS(X)                                                                     \
  X(CStartVerification, 10001, kWorkerDedicated, kTalkCommandPath, Talk, None)                      \
  X(CResendPinCodeBySMS, 10002, kWorkerDedicated, kTalkCommandPath, Talk, None)                     \
  X(CVerifyPhone, 10003, kWorkerDedicated, kTalkCommandPath, Talk, None)                            \
  X(CRegisterDevice, 10004, kWorkerDedicated, kTalkCommandPath, Talk, None)                         \
  X(CChangeVerificationMethod, 10005, kWorkerDedicated, kTalkCommandPath, Talk, None)               \
  X(CRegisterDeviceWithoutPhoneNumber, 10006, kWorkerDedicated, kTalkCommandPath, Talk, None)       \
  X(CGetServerTime, 11002, kWorkerDedicated, kTalkCommandPath, Talk, None)                          \
  X(CGetAuthQrcode, 11004, kWorkerDedicated, kQrcodeCommandPath, Talk, None)                        \
  X(CGetProfile, 12000, kWorkerGeneral, kTalkCommandPath, Talk, Held)                               \
  X(CUpdateProfile, 12001, kWorkerGeneral, kTalkCommandPath, Talk, Held)                            \
  X(CUpdateProfileAttribute, 12002, kWorkerGeneral, kTalkCommandPath, Talk, Held)                   \
  X(CGetAllContactIds, 13000, kWorkerGeneral, kTalkCommandPath, Talk, Held)                         \
  X(CGetContact, 13001, kWorkerGeneral, kTalkCommandPath, Talk, Held)                               \
  X(CGetContacts, 13002, kWorkerGeneral, kTalkCommandPath, Talk, Held)                              \
  X(CBlockContact, 13003, kWorkerGeneral, kTalkCommandPath, Talk, Held)                             \
  X(CUnblockContact, 13004, kWorkerGeneral, kTalkCommandPath, Talk, Held)                           \
  X(CGetBlockedContactIds, 13005, kWorkerGeneral, kTalkCommandPath, Talk, Held)                     \
  X(CFindAndAddContactsByMid, 13006, kWorkerGeneral, kTalkCommandPath, Talk, Held)                  \
  X(CFindContactByUserid, 13007, kWorkerGeneral, kTalkCommandPath, Talk, Held)                      \
  X(CUpdateContactSetting, 13008, kWorkerGeneral, kTalkCommandPath, Talk, Held)                     \
  X(CGetRecommendationIds, 13009, kWorkerGeneral, kTalkCommandPath, Talk, Held)                     \
  X(CGetBlockedRecommendationIds, 13010, kWorkerGeneral, kTalkCommandPath, Talk, Held)              \
  X(CBlockRecommendation, 13003, kWorkerGeneral, kTalkCommandPath, Talk, Held)                      \
  X(CUnblockRecommendation, 13012, kWorkerGeneral, kTalkCommandPath, Talk, Held)                    \
  X(CAcceptGroupInvitation, 14000, kWorkerGeneral, kTalkCommandPath, Talk, Held)                    \
  X(CCancelGroupInvitation, 14001, kWorkerGeneral, kTalkCommandPath, Talk, Held)                    \
  X(CCreateGroup, 14002, kWorkerGeneral, kTalkCommandPath, Talk, Held)                              \
  X(CGetCompactGroup, 14003, kWorkerGeneral, kTalkCommandPath, Talk, Held)                          \
  X(CGetGroups, 14004, kWorkerGeneral, kTalkCommandPath, Talk, Held)                                \
  X(CGetGroupIdsInvited, 14005, kWorkerGeneral, kTalkCommandPath, Talk, Held)                       \
  X(CGetGroupIdsJoined, 14006, kWorkerGeneral, kTalkCommandPath, Talk, Held)                        \
  X(CInviteIntoGroup, 14007, kWorkerGeneral, kTalkCommandPath, Talk, Held)                          \
  X(CKickoutFromGroup, 14008, kWorkerGeneral, kTalkCommandPath, Talk, Held)                         \
  X(CLeaveGroup, 14009, kWorkerGeneral, kTalkCommandPath, Talk, Held)                               \
  X(CRejectGroupInvitation, 14010, kWorkerGeneral, kTalkCommandPath, Talk, Held)                    \
  X(CUpdateGroup, 14011, kWorkerGeneral, kTalkCommandPath, Talk, Held)                              \
  X(CSendMessage, 15000, kWorkerDedicated, kTalkCommandPath, Talk, Held)                            \
  X(CCompactSendMessage, 15000, kWorkerDedicated, kCompactCommandPath, Talk, Held)                  \
  X(CGetMessagesFromHead, 15001, kWorkerGeneral, kTalkCommandPath, Talk, Held)                      \
  X(CGetMessagesFromTail, 15002, kWorkerGeneral, kTalkCommandPath, Talk, Held)                      \
  X(CGetRecentMessages, 15003, kWorkerGeneral, kTalkCommandPath, Talk, Held)                        \
  X(CGetPreviousMessages, 15004, kWorkerDedicated, kTalkCommandPath, Talk, Held)                    \
  X(CGetNextMessages, 15005, kWorkerGeneral, kTalkCommandPath, Talk, Held)                          \
  X(CGetMessageBoxWrapUpList, 15006, kWorkerGeneral, kTalkCommandPath, Talk, Held)                  \
  X(CSendChatChecked, 15007, kWorkerGeneral, kTalkCommandPath, Talk, Held)                          \
  X(CSendChatRemoved, 15008, kWorkerGeneral, kTalkCommandPath, Talk, Held)                          \
  X(CGetReadMessageOps, 15010, kWorkerDedicated, kTalkCommandPath, Talk, Held)                      \
  X(CGetReadMessageOpsInBulk, 15010, kWorkerDedicated, kTalkCommandPath, Talk, Held)                \
  X(CCreateRoom, 15100, kWorkerGeneral, kTalkCommandPath, Talk, Held)                               \
  X(CGetRoom, 15101, kWorkerGeneral, kTalkCommandPath, Talk, Held)                                  \
  X(CLeaveRoom, 15102, kWorkerGeneral, kTalkCommandPath, Talk, Held)                                \
  X(CInviteIntoRoom, 15103, kWorkerGeneral, kTalkCommandPath, Talk, Held)                           \
  X(CGetSettingsAttributes, 16000, kWorkerGeneral, kTalkCommandPath, Talk, Held)                    \
  X(CUpdateSettingsAttributes, 16001, kWorkerGeneral, kTalkCommandPath, Talk, Held)                 \
  X(CGetConfigurations, 16002, kWorkerGeneral, kTalkCommandPath, Talk, Held)                        \
  X(CAcquireCallRoute, 18000, kWorkerGeneral, kTalkCommandPath, Talk, Held)                         \
  X(CIssueChannelToken, 21000, kWorkerGeneral, kChannelCommandPath, Channel, Held)                  \
  X(CGetNotificationBadgeCount, 21000, kWorkerGeneral, kChannelCommandPath, Channel, Held)          \
  X(CFetchNotificationItems, 21002, kWorkerGeneral, kChannelCommandPath, Channel, List)             \
  X(CGetChannelInfo, 21003, kWorkerGeneral, kChannelCommandPath, Channel, Held)                     \
  X(CGetActivePurchases, 17000, kWorkerGeneral, kShopCommandPath, Shop, Held)                       \
  X(CGetActivePurchaseVersions, 17001, kWorkerGeneral, kShopCommandPath, Shop, Held)                \
  X(CGetDownloads, 17002, kWorkerGeneral, kShopCommandPath, Shop, Held)                             \
  X(GetBuddyDetail, 20005, kWorkerGeneral, kBuddyCommandPath, Buddy, Held)

// The row of a class: ThriftCommandRow<CGetProfile>::kCommandId is 12000.
template <class Command>
struct ThriftCommandRow;

// What every Thrift-backed command does with its row. `execute` makes the
// result under the row's id, gets a service client for the row's path
// (makeClient), lets the class call its operation and add its keys (call),
// and deletes the client. No HTTP client, or no service client (no host
// table), records kNotPerformedCode: nothing was sent, and nothing will be
// by trying again.
template <class Client>
class CServiceCommand : public ICommand {
 public:
  using Base = CServiceCommand;

  ~CServiceCommand() override;
  CServiceCommand(const CServiceCommand&) = delete;
  CServiceCommand& operator=(const CServiceCommand&) = delete;

  int getCommandId() const { return m_nCommandId; }
  const char* getPath() const { return m_pszPath; }
  WorkerType getWorkerType() override { return m_eWorker; }
  CKavoDataSet execute(Brantel::IHttpClient* client) override;

 protected:
  CServiceCommand(int commandId, WorkerType worker, const char* path);
  // A client of the service over `client` for the row's path; null when
  // none can be made. The caller deletes it.
  virtual Client* makeClient(Brantel::IHttpClient* client);
  // The operation, once, with the held values, then the class's own keys.
  // `http` is the client the service client sends through.
  virtual void call(Client& service, CKavoDataSet& result, Brantel::IHttpClient* http) = 0;

 private:
  const int m_nCommandId;
  const WorkerType m_eWorker;
  const char* const m_pszPath;
};

// A command with one callback of the host, which gets the final result.
template <class Client>
class CServiceCallbackCommand : public CServiceCommand<Client> {
 public:
  using Base = CServiceCallbackCommand;

  bool isCustomCallback() override { return m_spCallback != nullptr; }
  void executeCustomCallback(CKavoDataSet& result) override;
  void setCallback(std::shared_ptr<ICmdCallback> callback) { m_spCallback = std::move(callback); }
  const std::shared_ptr<ICmdCallback>& heldCallback() const { return m_spCallback; }

 protected:
  using CServiceCommand<Client>::CServiceCommand;

 private:
  std::shared_ptr<ICmdCallback> m_spCallback;
};

using TalkCommand = CServiceCommand<bramso::thriftv1::TalkServiceClient>;
using TalkCallbackCommand = CServiceCallbackCommand<bramso::thriftv1::TalkServiceClient>;
using ChannelCommand = CServiceCommand<bramso::thriftv1::ChannelServiceClient>;
using ChannelCallbackCommand = CServiceCallbackCommand<bramso::thriftv1::ChannelServiceClient>;
using ShopCallbackCommand = CServiceCallbackCommand<bramso::thriftv1::ShopServiceClient>;
using BuddyCallbackCommand = CServiceCallbackCommand<bramso::thriftv1::BuddyServiceClient>;

extern template class CServiceCommand<bramso::thriftv1::TalkServiceClient>;
extern template class CServiceCommand<bramso::thriftv1::ChannelServiceClient>;
extern template class CServiceCommand<bramso::thriftv1::ShopServiceClient>;
extern template class CServiceCommand<bramso::thriftv1::BuddyServiceClient>;
extern template class CServiceCallbackCommand<bramso::thriftv1::TalkServiceClient>;
extern template class CServiceCallbackCommand<bramso::thriftv1::ChannelServiceClient>;
extern template class CServiceCallbackCommand<bramso::thriftv1::ShopServiceClient>;
extern template class CServiceCallbackCommand<bramso::thriftv1::BuddyServiceClient>;

// The class body of a command: its constructor (from its row) and its call.
#define KAVO_THRIFT_COMMAND_BODY(cls, Client) \
 public:                                      \
  cls();                                      \
                                              \
 protected:                                   \
  void call(Client& service, CKavoDataSet& result, Brantel::IHttpClient* http) override;

#define KAVO_TALK_COMMAND_BODY(cls) KAVO_THRIFT_COMMAND_BODY(cls, bramso::thriftv1::TalkServiceClient)

// ---- Registration (worker 0, no callback)

// Starts the phone verification with the fixed device information of this
// client.
class CStartVerification : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CStartVerification)
 public:
  // Stores the four values and fills the device information, every field
  // marked set.
  void initialize(const std::string& region, CarrierCode::type carrier, const std::string& phone,
                  const std::string& udidHash);

  std::string m_strRegion;
  CarrierCode::type m_eCarrier = CarrierCode::NOT_SPECIFIED;
  std::string m_strPhone;
  std::string m_strUdidHash;
  bramso::thriftv1::DeviceInfo m_deviceInfo;
};

class CResendPinCodeBySMS : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CResendPinCodeBySMS)
 public:
  std::string m_strSessionId;
};

class CVerifyPhone : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CVerifyPhone)
 public:
  std::string m_strSessionId;
  std::string m_strPinCode;
  std::string m_strUdidHash;
};

class CRegisterDevice : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CRegisterDevice)
 public:
  std::string m_strSessionId;
};

class CChangeVerificationMethod : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CChangeVerificationMethod)
 public:
  std::string m_strSessionId;
  VerificationMethod::type m_eMethod = VerificationMethod::NO_AVAILABLE;
};

class CRegisterDeviceWithoutPhoneNumber : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CRegisterDeviceWithoutPhoneNumber)
 public:
  // Stores the two values and fills the device information.
  void initialize(const std::string& region, const std::string& udidHash);

  std::string m_strRegion;
  std::string m_strUdidHash;
  bramso::thriftv1::DeviceInfo m_deviceInfo;
};

// The server's time: "Response" = the 64-bit number, when it is not 0 and
// the call did not fail.
class CGetServerTime : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CGetServerTime)
};

// A QR code for the login of another device; runs without an access token.
// Adds "http_status_code".
class CGetAuthQrcode : public TalkCommand {
  KAVO_TALK_COMMAND_BODY(CGetAuthQrcode)
 public:
  bool needAuth() override { return false; }

  bool m_bKeepLoggedIn = false;
  std::string m_strSystemName;
};

// ---- Profile

class CGetProfile : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetProfile)
};

class CUpdateProfile : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUpdateProfile)
 public:
  bramso::thriftv1::Profile m_profile;
};

// Makes no call: its result is kNotPerformedCode.
class CUpdateProfileAttribute : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUpdateProfileAttribute)
 public:
  ProfileAttribute::type m_eAttr = static_cast<ProfileAttribute::type>(0);
  std::string m_strValue;
};

// ---- Contacts and recommendations

class CGetAllContactIds : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetAllContactIds)
};

class CGetContact : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetContact)
 public:
  std::string m_strId;
};

// Adds "optionalData" when its map is not empty.
class CGetContacts : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetContacts)
 public:
  std::vector<std::string> m_vecIds;
  Brantel::CVariantMap m_optionalData;
};

class CBlockContact : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CBlockContact)
 public:
  int32_t m_nReqSeq = 0;
  std::string m_strId;
};

class CUnblockContact : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUnblockContact)
 public:
  int32_t m_nReqSeq = 0;
  std::string m_strId;
};

class CGetBlockedContactIds : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetBlockedContactIds)
};

class CFindAndAddContactsByMid : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CFindAndAddContactsByMid)
 public:
  std::string m_strMid;
};

class CFindContactByUserid : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CFindContactByUserid)
 public:
  std::string m_strUserid;
};

class CUpdateContactSetting : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUpdateContactSetting)
 public:
  std::string m_strMid;
  int32_t m_nFlag = 0;
  std::string m_strValue;
};

class CGetRecommendationIds : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetRecommendationIds)
};

class CGetBlockedRecommendationIds : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetBlockedRecommendationIds)
};

class CBlockRecommendation : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CBlockRecommendation)
 public:
  std::string m_strId;
};

class CUnblockRecommendation : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUnblockRecommendation)
 public:
  std::string m_strId;
};

// ---- Groups

class CAcceptGroupInvitation : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CAcceptGroupInvitation)
 public:
  std::string m_strGroupId;
};

class CCancelGroupInvitation : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CCancelGroupInvitation)
 public:
  std::string m_strGroupId;
  std::vector<std::string> m_vecContactIds;
};

class CCreateGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CCreateGroup)
 public:
  std::string m_strName;
  std::vector<std::string> m_vecContactIds;
};

// Adds the optional "id" = the group id.
class CGetCompactGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetCompactGroup)
 public:
  std::string m_strGroupId;
};

class CGetGroups : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetGroups)
 public:
  std::vector<std::string> m_vecGroupIds;
};

class CGetGroupIdsInvited : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetGroupIdsInvited)
};

class CGetGroupIdsJoined : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetGroupIdsJoined)
};

class CInviteIntoGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CInviteIntoGroup)
 public:
  std::string m_strGroupId;
  std::vector<std::string> m_vecContactIds;
};

class CKickoutFromGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CKickoutFromGroup)
 public:
  std::string m_strGroupId;
  std::vector<std::string> m_vecContactIds;
};

class CLeaveGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CLeaveGroup)
 public:
  std::string m_strGroupId;
};

class CRejectGroupInvitation : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CRejectGroupInvitation)
 public:
  std::string m_strGroupId;
};

class CUpdateGroup : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUpdateGroup)
 public:
  bramso::thriftv1::Group m_group;
};

// ---- Messages

// Adds the optional "clientKey" (64-bit), also after a failed call.
class CSendMessage : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CSendMessage)
 public:
  int32_t m_nSeq = 0;
  long long m_llClientKey = 0;
  bramso::thriftv1::Message m_message;
};

// Makes no call: its result is kNotPerformedCode. Keeps what the commander
// gives it: the sequence, a 64-bit number, the message and a 16-bit number.
class CCompactSendMessage : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CCompactSendMessage)
 public:
  int32_t m_nSeq = 0;
  long long m_llValue = 0;
  bramso::thriftv1::Message m_message;
  int16_t m_shValue = 0;
};

// Make no call: their result is kNotPerformedCode. They keep a message box,
// a sequence and a count.
struct MessagesFromEnd {
  std::string m_strMessageBoxId;
  long long m_llSeq = 0;
  int32_t m_nMessagesCount = 0;
};

class CGetMessagesFromHead : public TalkCallbackCommand, public MessagesFromEnd {
  KAVO_TALK_COMMAND_BODY(CGetMessagesFromHead)
};

class CGetMessagesFromTail : public TalkCallbackCommand, public MessagesFromEnd {
  KAVO_TALK_COMMAND_BODY(CGetMessagesFromTail)
};

class CGetRecentMessages : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetRecentMessages)
 public:
  std::string m_strMessageBoxId;
  int32_t m_nMessagesCount = 0;
};

class CGetPreviousMessages : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetPreviousMessages)
 public:
  std::string m_strMessageBoxId;
  long long m_llEndSeq = 0;
  int32_t m_nMessagesCount = 0;
};

class CGetNextMessages : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetNextMessages)
 public:
  std::string m_strMessageBoxId;
  long long m_llStartSeq = 0;
  int32_t m_nMessagesCount = 0;
};

// Calls getMessageBoxCompactWrapUpList.
class CGetMessageBoxWrapUpList : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetMessageBoxWrapUpList)
 public:
  int32_t m_nStart = 0;
  int32_t m_nMessageBoxCount = 0;
};

// Add "optionalData" when their map is not empty.
class CSendChatChecked : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CSendChatChecked)
 public:
  std::string m_strConsumer;
  std::string m_strLastMessageId;
  Brantel::CVariantMap m_optionalData;
};

class CSendChatRemoved : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CSendChatRemoved)
 public:
  std::string m_strConsumer;
  std::string m_strLastMessageId;
  Brantel::CVariantMap m_optionalData;
};

class CGetReadMessageOps : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetReadMessageOps)
 public:
  std::string m_strChatId;
};

class CGetReadMessageOpsInBulk : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetReadMessageOpsInBulk)
 public:
  std::vector<std::string> m_vecChatIds;
};

// ---- Rooms

// Adds "optionalData" when its map is not empty.
class CCreateRoom : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CCreateRoom)
 public:
  int32_t m_nReqSeq = 0;
  std::vector<std::string> m_vecContactIds;
  Brantel::CVariantMap m_optionalData;
};

// Adds "optionalData" when its map is not empty.
class CGetRoom : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetRoom)
 public:
  std::string m_strRoomId;
  Brantel::CVariantMap m_optionalData;
};

class CLeaveRoom : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CLeaveRoom)
 public:
  int32_t m_nReqSeq = 0;
  std::string m_strRoomId;
};

class CInviteIntoRoom : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CInviteIntoRoom)
 public:
  int32_t m_nReqSeq = 0;
  std::string m_strRoomId;
  std::vector<std::string> m_vecContactIds;
};

// ---- Settings, configurations, calls

class CGetSettingsAttributes : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetSettingsAttributes)
 public:
  int32_t m_nAttrBitset = 0;
};

class CUpdateSettingsAttributes : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CUpdateSettingsAttributes)
 public:
  int32_t m_nAttrBitset = 0;
  bramso::thriftv1::Settings m_settings;
};

class CGetConfigurations : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CGetConfigurations)
 public:
  void initialize(long long revision, const std::string& regionOfUsim, const std::string& regionOfTelephone,
                  const std::string& regionOfLocale, const std::string& carrier,
                  std::shared_ptr<ICmdCallback> callback);

  long long m_llRevision = 0;
  std::string m_strRegionOfUsim;
  std::string m_strRegionOfTelephone;
  std::string m_strRegionOfLocale;
  std::string m_strCarrier;
};

// Adds the optional "voipType", also after a failed call.
class CAcquireCallRoute : public TalkCallbackCommand {
  KAVO_TALK_COMMAND_BODY(CAcquireCallRoute)
 public:
  std::string m_strTo;
  std::string m_strVoipType;
};

// ---- Channel service: each adds the optional "http_status_code" of its
// exchange, also after a failed call.

class CIssueChannelToken : public ChannelCallbackCommand {
  KAVO_THRIFT_COMMAND_BODY(CIssueChannelToken, bramso::thriftv1::ChannelServiceClient)
 public:
  std::string m_strChannelId;
};

// "Response" = {"returnData": the badge count} when the call did not fail.
class CGetNotificationBadgeCount : public ChannelCallbackCommand {
  KAVO_THRIFT_COMMAND_BODY(CGetNotificationBadgeCount, bramso::thriftv1::ChannelServiceClient)
 public:
  long long m_llLocalRev = 0;
};

// The one mergeable command: a fetch asked for while an earlier one is still
// pending adds its callback to the earlier one, which answers every callback
// of its list, in order, with its one result. Callbacks are added and called
// on the host's main thread only; execute never touches the list.
class CFetchNotificationItems : public ChannelCommand {
  KAVO_THRIFT_COMMAND_BODY(CFetchNotificationItems, bramso::thriftv1::ChannelServiceClient)
 public:
  // True when any callback of the list is set.
  bool isCustomCallback() override;
  // The first callback, or an empty pointer.
  std::shared_ptr<ICmdCallback> getCallback() override;
  void addCallback(std::shared_ptr<ICmdCallback> callback) override;
  // Every set callback of the list, in list order, with the same result.
  void executeCustomCallback(CKavoDataSet& result) override;
  bool isMergeable() override { return true; }

  long long m_llLocalRev = 0;
  std::vector<std::shared_ptr<ICmdCallback>> m_callbacks;
};

class CGetChannelInfo : public ChannelCallbackCommand {
  KAVO_THRIFT_COMMAND_BODY(CGetChannelInfo, bramso::thriftv1::ChannelServiceClient)
 public:
  std::string m_strChannelId;
  std::string m_strLocale;
};

// ---- Shop service: a page of products, from `start`.

struct ProductPage {
  long long m_llStart = 0;
  int32_t m_nSize = 0;
  std::string m_strLanguage;
  std::string m_strCountry;
};

class CGetActivePurchases : public ShopCallbackCommand, public ProductPage {
  KAVO_THRIFT_COMMAND_BODY(CGetActivePurchases, bramso::thriftv1::ShopServiceClient)
};

class CGetActivePurchaseVersions : public ShopCallbackCommand, public ProductPage {
  KAVO_THRIFT_COMMAND_BODY(CGetActivePurchaseVersions, bramso::thriftv1::ShopServiceClient)
};

class CGetDownloads : public ShopCallbackCommand, public ProductPage {
  KAVO_THRIFT_COMMAND_BODY(CGetDownloads, bramso::thriftv1::ShopServiceClient)
};

// ---- Buddy service: builds its client itself, step by step (API host,
// URL, transport, protocol, client).

class GetBuddyDetail : public BuddyCallbackCommand {
  KAVO_THRIFT_COMMAND_BODY(GetBuddyDetail, bramso::thriftv1::BuddyServiceClient)
 public:
  std::string m_strBuddyMid;

 protected:
  bramso::thriftv1::BuddyServiceClient* makeClient(Brantel::IHttpClient* client) override;
};

#undef KAVO_TALK_COMMAND_BODY
#undef KAVO_THRIFT_COMMAND_BODY

// Each class's row, as constants.
#define KAVO_THRIFT_COMMAND_ROW(cls, id, worker, path, service, callback) \
  template <>                                                             \
  struct ThriftCommandRow<cls> {                                          \
    static constexpr int kCommandId = id;                                 \
    static constexpr WorkerType kWorker = worker;                         \
    static constexpr const char* kPath = path;                            \
  };
KAVO_THRIFT_COMMANDS(KAVO_THRIFT_COMMAND_ROW)
#undef KAVO_THRIFT_COMMAND_ROW

}  // namespace thrift
}  // namespace kavo
