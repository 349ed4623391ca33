/*
 * Runs the gateway commands. CServiceCommand<Client>::execute creates a result tagged with the
 * command id. It then builds a service client over the worker's HTTP client through makeClient and
 * passes both to the class's call, which performs one service operation that writes into the
 * result. Each class gets its constructor and its base from a row of KAVO_THRIFT_COMMANDS, and
 * static_asserts tie that base to the row's service and callback columns. Calls send a request
 * sequence of -1 or 0 where the command holds none of its own. Some calls add data after the
 * operation, such as the HTTP status, an echoed id or the optional data map, and a few record that
 * they make no call at all.
 */
#include "command/ThriftCommands.h"

#include <map>
#include <memory>
#include <type_traits>

#include "gateway/CompactProtocol.h"
#include "gateway/ThriftClient.h"
#include "gateway/TransportHttp.h"
#include "host/HostService.h"
#include "protocol/gateway_services.h"

namespace kavo {
namespace thrift {

using bramso::thriftv1::BuddyServiceClient;
using bramso::thriftv1::ChannelServiceClient;
using bramso::thriftv1::ShopServiceClient;
using bramso::thriftv1::TalkServiceClient;

// ---- The two bases

template <class Client>
CServiceCommand<Client>::CServiceCommand(int commandId, WorkerType worker, const char* path)
    : m_nCommandId(commandId), m_eWorker(worker), m_pszPath(path) {}

template <class Client>
CServiceCommand<Client>::~CServiceCommand() {}

template <class Client>
CKavoDataSet CServiceCommand<Client>::execute(Brantel::IHttpClient* http) {
  // The result carries the command id from the start, so even a result with no call behind it
  // names its command.
  CKavoDataSet result(m_nCommandId);
  // Without an HTTP client or a service client nothing goes out, and a
  // second try would fare no better: the result says so, and the queue takes
  // it as the final answer.
  if (http == nullptr) {
    RecordNotPerformed(result);
    return result;
  }
  // The service client is owned here only for this one call. A null from makeClient, whether from
  // the default factory or an override, yields the not-performed result.
  std::unique_ptr<Client> service(makeClient(http));
  if (!service) {
    RecordNotPerformed(result);
    return result;
  }
  // call also receives the HTTP client, so a command can read the response status after the
  // exchange.
  call(*service, result, http);
  // The client goes here, and with it its protocol and transport; the HTTP
  // client stays the worker's.
  return result;
}

// This is the default factory, a client for the command's own path. GetBuddyDetail replaces it
// with its own.
template <class Client>
Client* CServiceCommand<Client>::makeClient(Brantel::IHttpClient* http) {
  return createThriftClient<Client>(http, m_pszPath);
}

// Only the held callback gets the result; with none set, nothing happens.
template <class Client>
void CServiceCallbackCommand<Client>::executeCustomCallback(CKavoDataSet& result) {
  if (m_spCallback) m_spCallback->OnCommandResult(result);
}

// The member templates are defined in this file, so each client type named in the service column
// needs an explicit instantiation here. A new service column needs lines here as well.
template class CServiceCommand<TalkServiceClient>;
template class CServiceCommand<ChannelServiceClient>;
template class CServiceCommand<ShopServiceClient>;
template class CServiceCommand<BuddyServiceClient>;
template class CServiceCallbackCommand<TalkServiceClient>;
template class CServiceCallbackCommand<ChannelServiceClient>;
template class CServiceCallbackCommand<ShopServiceClient>;
template class CServiceCallbackCommand<BuddyServiceClient>;

// ---- Constructors from the rows, and a check of each class's base

#define KAVO_THRIFT_COMMAND_CONSTRUCTOR(cls, id, worker, path, service, callback)          \
  cls::cls()                                                                                \
      : cls::Base(ThriftCommandRow<cls>::kCommandId, ThriftCommandRow<cls>::kWorker, \
                  ThriftCommandRow<cls>::kPath) {}
// Expands to one default constructor per row. Id, worker and path come from ThriftCommandRow<cls>,
// not from the macro arguments, which this expansion ignores.
KAVO_THRIFT_COMMANDS(KAVO_THRIFT_COMMAND_CONSTRUCTOR)
#undef KAVO_THRIFT_COMMAND_CONSTRUCTOR

namespace rows {
// The service column: the client a command calls through.
using Talk = TalkServiceClient;
using Channel = ChannelServiceClient;
using Shop = ShopServiceClient;
using Buddy = BuddyServiceClient;
// The callback column: the base that keeps what it names. A list of
// callbacks is the class's own, over the plain base.
template <class Client>
using None = CServiceCommand<Client>;
// Held keeps a single callback in the base, which hands the result to it.
template <class Client>
using Held = CServiceCallbackCommand<Client>;
// List maps to the plain base because such a class keeps its own vector of callbacks, as
// CFetchNotificationItems does.
template <class Client>
using List = CServiceCommand<Client>;
}  // namespace rows

// The first assert needs Base to be exactly what the columns name. For example, a row with service
// Channel and callback Held must declare Base as CServiceCallbackCommand<ChannelServiceClient>.
// The second assert needs the class to really derive from that Base.
#define KAVO_THRIFT_COMMAND_BASE_CHECK(cls, id, worker, path, service, callback)      \
  static_assert(std::is_same<cls::Base, rows::callback<rows::service>>::value,        \
                #cls " must derive from the base of its service and callback columns"); \
  static_assert(std::is_base_of<cls::Base, cls>::value, #cls " must derive from its base");
// Expands the assertions for every row, so a mismatched row stops compilation.
KAVO_THRIFT_COMMANDS(KAVO_THRIFT_COMMAND_BASE_CHECK)
#undef KAVO_THRIFT_COMMAND_BASE_CHECK

namespace {

// The request sequences sent where the command holds none.
constexpr int32_t kNoReqSeq = -1;
// Update, chat-checked and chat-removed calls send 0. Find, group, recommendation and
// contact-setting calls send -1. Commands with their own m_nReqSeq send that value instead.
constexpr int32_t kZeroReqSeq = 0;

// The device of the registration commands: every field marked set, so that
// each is written and recorded.
void FillDeviceInfo(bramso::thriftv1::DeviceInfo& device, const char* systemName,
                    bramso::thriftv1::ApplicationType::type applicationType) {
  // Both registration commands send these same fixed values; only the system name and the
  // application type differ between them.
  device.deviceName = "XDeviceEmulator";
  device.systemName = systemName;
  device.systemVersion = "7.10.7720";
  device.model = "";
  device.carrierCode = 0;
  device.carrierName = "NOT_SPECIFIED";
  device.applicationType = applicationType;
  device.__isset.deviceName = true;
  device.__isset.systemName = true;
  device.__isset.systemVersion = true;
  // model is an empty string, but because it is flagged as set it is still written, as an empty
  // value.
  device.__isset.model = true;
  device.__isset.carrierCode = true;
  device.__isset.carrierName = true;
  device.__isset.applicationType = true;
}

// The item "optionalData" = the command's map, when it holds anything.
void AddOptionalDataItem(CKavoDataSet& result, const Brantel::CVariantMap& optionalData) {
  // An empty map adds no item, so a reader must treat a missing optionalData item as empty.
  if (!optionalData.empty()) result.AddData(kOptionalDataItem, optionalData);
}

// The HTTP status of the exchange, in the optional data.
void AddHttpStatus(CKavoDataSet& result, Brantel::IHttpClient* http) {
  // Dereferences http without a check; it is reached only from call, after execute has returned
  // early on a null client.
  result.AddOptionalData(kHttpStatusKey, http->GetResponseCode());
}

}  // namespace

// ---- Registration

void CStartVerification::initialize(const std::string& region, CarrierCode::type carrier, const std::string& phone,
                                    const std::string& udidHash) {
  // call sends only what initialize stored, including the device info, so initialize has to come
  // first.
  m_strRegion = region;
  m_eCarrier = carrier;
  m_strPhone = phone;
  m_strUdidHash = udidHash;
  FillDeviceInfo(m_deviceInfo, "Windows 7", bramso::thriftv1::ApplicationType::DESKTOPWIN);
}

// The carrier is converted to the protocol enum by its numeric value.
void CStartVerification::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::VerificationSessionData session;
  // networkCode, mid and locale go out empty.
  service.startVerification(result, session, m_strRegion, static_cast<bramso::thriftv1::CarrierCode::type>(m_eCarrier),
                            m_strPhone, m_strUdidHash, m_deviceInfo, std::string(), std::string(), std::string());
}

void CResendPinCodeBySMS::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.resendPinCodeBySMS(result, m_strSessionId);
}

void CVerifyPhone::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.verifyPhone(result, m_strSessionId, m_strPinCode, m_strUdidHash);
}

void CRegisterDevice::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // The out-value is discarded when call returns; only what the operation records in result
  // remains.
  std::string registered;
  service.registerDevice(result, registered, m_strSessionId);
}

void CChangeVerificationMethod::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::VerificationSessionData session;
  service.changeVerificationMethod(result, session, m_strSessionId,
                                   static_cast<bramso::thriftv1::VerificationMethod::type>(m_eMethod));
}

void CRegisterDeviceWithoutPhoneNumber::initialize(const std::string& region, const std::string& udidHash) {
  m_strRegion = region;
  m_strUdidHash = udidHash;
  FillDeviceInfo(m_deviceInfo, "WindowsPhone", bramso::thriftv1::ApplicationType::WINPHONE);
}

void CRegisterDeviceWithoutPhoneNumber::call(TalkServiceClient& service, CKavoDataSet& result,
                                             Brantel::IHttpClient*) {
  std::string registered;
  service.registerDeviceWithoutPhoneNumber(result, registered, m_strRegion, m_strUdidHash, m_deviceInfo);
}

void CGetServerTime::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // The operation records no "Response" for its 64-bit value: the command
  // does, as the number itself, unless the call failed or gave 0.
  const long long serverTime = service.getServerTime(result);
  if (serverTime != 0 && !result.OptionalDataExists(kThriftErrorKey)) result.AddData("Response", serverTime);
}

void CGetAuthQrcode::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient* http) {
  bramso::thriftv1::AuthQrcode qrcode;
  service.getAuthQrcode(result, qrcode, m_bKeepLoggedIn, m_strSystemName);
  // The status is added whether or not the operation succeeded.
  AddHttpStatus(result, http);
}

// ---- Profile

void CGetProfile::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Profile profile;
  service.getProfile(result, profile);
}

void CUpdateProfile::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.updateProfile(result, kZeroReqSeq, m_profile);
}

void CUpdateProfileAttribute::call(TalkServiceClient&, CKavoDataSet& result, Brantel::IHttpClient*) {
  // No call is made, whatever the command holds; the service argument goes unused.
  RecordNotPerformed(result);
}

// ---- Contacts and recommendations

void CGetAllContactIds::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getAllContactIds(result, ids);
}

void CGetContact::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Contact contact;
  service.getContact(result, contact, m_strId);
}

void CGetContacts::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Contact> contacts;
  service.getContacts(result, contacts, m_vecIds);
  // The optional data item is added after the operation, whatever its outcome.
  AddOptionalDataItem(result, m_optionalData);
}

void CBlockContact::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // Block and unblock of a contact send the command's own sequence, while the recommendation calls
  // below send -1.
  service.blockContact(result, m_nReqSeq, m_strId);
}

void CUnblockContact::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.unblockContact(result, m_nReqSeq, m_strId);
}

void CGetBlockedContactIds::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getBlockedContactIds(result, ids);
}

void CFindAndAddContactsByMid::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::map<std::string, bramso::thriftv1::Contact> contacts;
  // The id is always looked up as a MID contact type.
  service.findAndAddContactsByMid(result, contacts, kNoReqSeq, m_strMid, bramso::thriftv1::ContactType::MID);
}

void CFindContactByUserid::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Contact contact;
  service.findContactByUserid(result, contact, m_strUserid);
}

void CUpdateContactSetting::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // m_nFlag is converted to the ContactSetting enum by its numeric value.
  service.updateContactSetting(result, kNoReqSeq, m_strMid, static_cast<bramso::thriftv1::ContactSetting::type>(m_nFlag),
                               m_strValue);
}

void CGetRecommendationIds::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getRecommendationIds(result, ids);
}

void CGetBlockedRecommendationIds::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getBlockedRecommendationIds(result, ids);
}

void CBlockRecommendation::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.blockRecommendation(result, kNoReqSeq, m_strId);
}

void CUnblockRecommendation::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.unblockRecommendation(result, kNoReqSeq, m_strId);
}

// ---- Groups

void CAcceptGroupInvitation::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.acceptGroupInvitation(result, kNoReqSeq, m_strGroupId);
}

void CCancelGroupInvitation::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.cancelGroupInvitation(result, kNoReqSeq, m_strGroupId, m_vecContactIds);
}

void CCreateGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Group group;
  service.createGroup(result, group, kNoReqSeq, m_strName, m_vecContactIds);
}

void CGetCompactGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Group group;
  service.getCompactGroup(result, group, m_strGroupId);
  // The requested group id is echoed into the optional data, on failure as well as on success.
  result.AddOptionalData(kGroupIdKey, m_strGroupId);
}

void CGetGroups::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Group> groups;
  service.getGroups(result, groups, m_vecGroupIds);
}

void CGetGroupIdsInvited::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getGroupIdsInvited(result, ids);
}

void CGetGroupIdsJoined::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> ids;
  service.getGroupIdsJoined(result, ids);
}

void CInviteIntoGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.inviteIntoGroup(result, kNoReqSeq, m_strGroupId, m_vecContactIds);
}

void CKickoutFromGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.kickoutFromGroup(result, kNoReqSeq, m_strGroupId, m_vecContactIds);
}

void CLeaveGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.leaveGroup(result, kNoReqSeq, m_strGroupId);
}

void CRejectGroupInvitation::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.rejectGroupInvitation(result, kNoReqSeq, m_strGroupId);
}

void CUpdateGroup::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // The whole stored group is sent with sequence 0.
  service.updateGroup(result, kZeroReqSeq, m_group);
}

// ---- Messages

void CSendMessage::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Message sent;
  // The command's own m_nSeq is sent, and its client key is echoed into the optional data
  // afterwards.
  service.sendMessage(result, sent, m_nSeq, m_message);
  result.AddOptionalData(kClientKeyKey, m_llClientKey);
}

void CCompactSendMessage::call(TalkServiceClient&, CKavoDataSet& result, Brantel::IHttpClient*) {
  // No call is made; only the not-performed code comes back.
  RecordNotPerformed(result);
}

void CGetMessagesFromHead::call(TalkServiceClient&, CKavoDataSet& result, Brantel::IHttpClient*) {
  // Likewise: no call is made.
  RecordNotPerformed(result);
}

void CGetMessagesFromTail::call(TalkServiceClient&, CKavoDataSet& result, Brantel::IHttpClient*) {
  // Likewise: no call is made.
  RecordNotPerformed(result);
}

void CGetRecentMessages::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Message> messages;
  service.getRecentMessages(result, messages, m_strMessageBoxId, m_nMessagesCount);
}

void CGetPreviousMessages::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Message> messages;
  // Pages backward from m_llEndSeq, asking for up to m_nMessagesCount messages.
  service.getPreviousMessages(result, messages, m_strMessageBoxId, m_llEndSeq, m_nMessagesCount);
}

void CGetNextMessages::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Message> messages;
  // Pages forward from m_llStartSeq with the same count limit.
  service.getNextMessages(result, messages, m_strMessageBoxId, m_llStartSeq, m_nMessagesCount);
}

void CGetMessageBoxWrapUpList::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // The compact list: the client reads the compact wrap-ups.
  bramso::thriftv1::TMessageBoxWrapUpResponse wrapUps;
  service.getMessageBoxCompactWrapUpList(result, wrapUps, m_nStart, m_nMessageBoxCount);
}

void CSendChatChecked::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // Sends sequence 0, then echoes the optional data when it holds anything.
  service.sendChatChecked(result, kZeroReqSeq, m_strConsumer, m_strLastMessageId);
  AddOptionalDataItem(result, m_optionalData);
}

void CSendChatRemoved::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.sendChatRemoved(result, kZeroReqSeq, m_strConsumer, m_strLastMessageId);
  AddOptionalDataItem(result, m_optionalData);
}

void CGetReadMessageOps::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Operation> operations;
  service.getReadMessageOps(result, operations, m_strChatId);
}

void CGetReadMessageOpsInBulk::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<bramso::thriftv1::Operation> operations;
  service.getReadMessageOpsInBulk(result, operations, m_vecChatIds);
}

// ---- Rooms

void CCreateRoom::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Room room;
  // Sends the command's own sequence with the contact ids, then echoes the optional data.
  service.createRoom(result, room, m_nReqSeq, m_vecContactIds);
  AddOptionalDataItem(result, m_optionalData);
}

void CGetRoom::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Room room;
  service.getRoom(result, room, m_strRoomId);
  AddOptionalDataItem(result, m_optionalData);
}

void CLeaveRoom::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.leaveRoom(result, m_nReqSeq, m_strRoomId);
}

void CInviteIntoRoom::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  service.inviteIntoRoom(result, m_nReqSeq, m_strRoomId, m_vecContactIds);
}

// ---- Settings, configurations, calls

void CGetSettingsAttributes::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Settings settings;
  // The bitset selects which settings attributes come back.
  service.getSettingsAttributes(result, settings, m_nAttrBitset);
}

void CUpdateSettingsAttributes::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  // The same kind of bitset selects which fields of m_settings are updated.
  service.updateSettingsAttributes(result, kZeroReqSeq, m_nAttrBitset, m_settings);
}

void CGetConfigurations::initialize(long long revision, const std::string& regionOfUsim,
                                    const std::string& regionOfTelephone, const std::string& regionOfLocale,
                                    const std::string& carrier, std::shared_ptr<ICmdCallback> callback) {
  m_llRevision = revision;
  m_strRegionOfUsim = regionOfUsim;
  m_strRegionOfTelephone = regionOfTelephone;
  m_strRegionOfLocale = regionOfLocale;
  m_strCarrier = carrier;
  // The callback is handed to the held base. A null callback leaves executeCustomCallback with
  // nothing to call.
  setCallback(std::move(callback));
}

void CGetConfigurations::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::Configurations configurations;
  service.getConfigurations(result, configurations, m_llRevision, m_strRegionOfUsim, m_strRegionOfTelephone,
                            m_strRegionOfLocale, m_strCarrier);
}

void CAcquireCallRoute::call(TalkServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  std::vector<std::string> route;
  service.acquireCallRoute(result, route, m_strTo);
  // The VoIP type is echoed into the optional data whatever the route call gave.
  result.AddOptionalData(kVoipTypeKey, m_strVoipType);
}

// ---- Channel service

void CIssueChannelToken::call(ChannelServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient* http) {
  bramso::thriftv1::ChannelToken token;
  service.issueChannelToken(result, token, m_strChannelId);
  // The status is recorded after the exchange, on failure too.
  AddHttpStatus(result, http);
}

void CGetNotificationBadgeCount::call(ChannelServiceClient& service, CKavoDataSet& result,
                                      Brantel::IHttpClient* http) {
  // The operation only returns the count; the command records it, as the
  // other single-value answers are recorded.
  const int32_t count = service.getNotificationBadgeCount(result, m_llLocalRev);
  // Unlike the server time, a count of 0 is recorded as well. Only a failed call records no
  // Response; a count of 5, for example, gives Response {"returnData": 5}.
  if (!result.OptionalDataExists(kThriftErrorKey)) {
    Brantel::CVariantMap response;
    response["returnData"] = count;
    result.AddData("Response", response);
  }
  // The status is added whether the count was recorded or not.
  AddHttpStatus(result, http);
}

bool CFetchNotificationItems::isCustomCallback() {
  for (const std::shared_ptr<ICmdCallback>& callback : m_callbacks) {
    // addCallback never stores a null, so any non-empty list returns true here; the null check
    // covers the list as it stands.
    if (callback) return true;
  }
  return false;
}

std::shared_ptr<ICmdCallback> CFetchNotificationItems::getCallback() {
  // Gives only the first callback added, or an empty pointer when there is none.
  return m_callbacks.empty() ? std::shared_ptr<ICmdCallback>() : m_callbacks.front();
}

void CFetchNotificationItems::addCallback(std::shared_ptr<ICmdCallback> callback) {
  // Nulls are dropped, but duplicates are kept, so a callback added twice is called twice.
  if (callback) m_callbacks.push_back(std::move(callback));
}

void CFetchNotificationItems::executeCustomCallback(CKavoDataSet& result) {
  for (const std::shared_ptr<ICmdCallback>& callback : m_callbacks) {
    // Callbacks are called in the order they were added, each with the same result.
    if (callback) callback->OnCommandResult(result);
  }
}

void CFetchNotificationItems::call(ChannelServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient* http) {
  bramso::thriftv1::NotificationFetchResult items;
  // m_llLocalRev is sent as the local revision.
  service.fetchNotificationItems(result, items, m_llLocalRev);
  AddHttpStatus(result, http);
}

void CGetChannelInfo::call(ChannelServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient* http) {
  bramso::thriftv1::ChannelInfo info;
  service.getChannelInfo(result, info, m_strChannelId, m_strLocale);
  AddHttpStatus(result, http);
}

// ---- Shop service

void CGetActivePurchases::call(ShopServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::ProductList products;
  // Pages with m_llStart and m_nSize, in the given language and country.
  service.getActivePurchases(result, products, m_llStart, m_nSize, m_strLanguage, m_strCountry);
}

void CGetActivePurchaseVersions::call(ShopServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::ProductSimpleList products;
  service.getActivePurchaseVersions(result, products, m_llStart, m_nSize, m_strLanguage, m_strCountry);
}

void CGetDownloads::call(ShopServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::ProductList products;
  service.getDownloads(result, products, m_llStart, m_nSize, m_strLanguage, m_strCountry);
}

// ---- Buddy service

BuddyServiceClient* GetBuddyDetail::makeClient(Brantel::IHttpClient* http) {
  // This override builds its URL from the API host instead of using the default factory. A null
  // HTTP client or no host service gives nullptr, and execute then records a not-performed result.
  if (http == nullptr) return nullptr;
  CHostService* hosts = CSingletonT<CHostService>::Instance();
  if (hosts == nullptr) return nullptr;
  // The URL joins the API host with kBuddyCommandPath, built with the HTTP client.
  const std::string url = CHostService::buildThriftUrl(hosts->getAPIHost(), kBuddyCommandPath, http);
  auto transport = std::make_shared<CTransportHttp>(http, url);
  // A gateway client gets the transport's buffers before anything is
  // written into them.
  transport->initialize();
  // The client speaks the compact protocol over this HTTP transport.
  std::shared_ptr<bramso::thriftv1::CompactProtocol> protocol = bramso::thriftv1::MakeCompactProtocol(transport);
  // The client becomes the only owner of the protocol, and the protocol of
  // the transport.
  return new BuddyServiceClient(protocol);
}

void GetBuddyDetail::call(BuddyServiceClient& service, CKavoDataSet& result, Brantel::IHttpClient*) {
  bramso::thriftv1::BuddyDetail detail;
  // Asks for the detail of m_strBuddyMid.
  service.getBuddyDetail(result, detail, m_strBuddyMid);
}

}  // namespace thrift
}  // namespace kavo
