#include "command/CommanderService.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "command/MyHomeCommands.h"
#include "command/ThriftCommands.h"
#include "command/TimelineCommands.h"
#include "protocol/gateway_mapping.h"
#include "protocol/gateway_types.h"

namespace kavo {
namespace thrift {

// ---- The command service's enumerations carry the protocol's numbers, which
// the commands pass on unchanged.

namespace {

#define KAVO_CARRIER_CODES(X) X(NOT_SPECIFIED) X(JP_DOCOMO) X(JP_AU) X(JP_SOFTBANK) X(KR_SKT) X(KR_KT) X(KR_LGT)
#define KAVO_VERIFICATION_METHODS(X) X(NO_AVAILABLE) X(PIN_VIA_SMS) X(CALLERID_INDIGO) X(PIN_VIA_TTS) X(SKIP)
#define KAVO_PROFILE_ATTRIBUTES(X)                                                                        \
  X(ALL) X(EMAIL) X(DISPLAY_NAME) X(PHONETIC_NAME) X(PICTURE) X(STATUS_MESSAGE) X(ALLOW_SEARCH_BY_USERID) \
  X(ALLOW_SEARCH_BY_EMAIL) X(BUDDY_STATUS)

#define KAVO_SAME_ENUMERATOR(Enum, name)                                                     \
  static_assert(static_cast<int>(Enum::name) == static_cast<int>(bramso::thriftv1::Enum::name), \
                #Enum "::" #name " differs from the protocol's");
#define KAVO_SAME_CARRIER_CODE(name) KAVO_SAME_ENUMERATOR(CarrierCode, name)
#define KAVO_SAME_VERIFICATION_METHOD(name) KAVO_SAME_ENUMERATOR(VerificationMethod, name)
#define KAVO_SAME_PROFILE_ATTRIBUTE(name) KAVO_SAME_ENUMERATOR(ProfileAttribute, name)
KAVO_CARRIER_CODES(KAVO_SAME_CARRIER_CODE)
KAVO_VERIFICATION_METHODS(KAVO_SAME_VERIFICATION_METHOD)
KAVO_PROFILE_ATTRIBUTES(KAVO_SAME_PROFILE_ATTRIBUTE)

// Every enumerator of the protocol is checked above: an enumerator added to
// the protocol changes its count.
#define KAVO_ONE(name) +1
static_assert(0 KAVO_CARRIER_CODES(KAVO_ONE) == sizeof bramso::thriftv1::_kCarrierCodeValues / sizeof(int),
              "a carrier code of the protocol is not checked");
static_assert(0 KAVO_VERIFICATION_METHODS(KAVO_ONE) ==
                  sizeof bramso::thriftv1::_kVerificationMethodValues / sizeof(int),
              "a verification method of the protocol is not checked");
static_assert(0 KAVO_PROFILE_ATTRIBUTES(KAVO_ONE) == sizeof bramso::thriftv1::_kProfileAttributeValues / sizeof(int),
              "a profile attribute of the protocol is not checked");
#undef KAVO_ONE

#undef KAVO_SAME_PROFILE_ATTRIBUTE
#undef KAVO_SAME_VERIFICATION_METHOD
#undef KAVO_SAME_CARRIER_CODE
#undef KAVO_SAME_ENUMERATOR
#undef KAVO_PROFILE_ATTRIBUTES
#undef KAVO_VERIFICATION_METHODS
#undef KAVO_CARRIER_CODES

// ---- The routes: the command each operation builds and the two flags it is
// queued with. Retry gives the queue item three retries; Front queues it at
// the head of its worker's queue.

constexpr bool kRetry = true;
constexpr bool kNoRetry = false;
constexpr bool kFront = true;
constexpr bool kTail = false;

#define KAVO_COMMANDER_ROUTES(X)                                                       \
  /* talk */                                                                           \
  X(getAuthQrcode, CGetAuthQrcode, kNoRetry, kFront)                                   \
  X(startVerification, CStartVerification, kRetry, kTail)                              \
  X(resendPinCodeBySMS, CResendPinCodeBySMS, kRetry, kTail)                            \
  X(changeVerificationMethod, CChangeVerificationMethod, kRetry, kTail)                \
  X(verifyPhone, CVerifyPhone, kRetry, kTail)                                          \
  X(registerDevice, CRegisterDevice, kRetry, kTail)                                    \
  X(registerDeviceWithoutPhoneNumber, CRegisterDeviceWithoutPhoneNumber, kRetry, kTail) \
  X(getProfile, CGetProfile, kNoRetry, kFront)                                         \
  X(updateProfile, CUpdateProfile, kNoRetry, kTail)                                    \
  X(updateProfileAttribute, CUpdateProfileAttribute, kRetry, kTail)                    \
  X(getAllContactIds, CGetAllContactIds, kRetry, kTail)                                \
  X(getContact, CGetContact, kRetry, kTail)                                            \
  X(getContacts, CGetContacts, kRetry, kTail)                                          \
  X(blockContact, CBlockContact, kRetry, kTail)                                        \
  X(unblockContact, CUnblockContact, kRetry, kTail)                                    \
  X(getBlockedContactIds, CGetBlockedContactIds, kRetry, kTail)                        \
  X(findAndAddContactsByMid, CFindAndAddContactsByMid, kRetry, kTail)                  \
  X(findContactByUserid, CFindContactByUserid, kRetry, kTail)                          \
  X(updateContactSetting, CUpdateContactSetting, kRetry, kTail)                        \
  X(blockRecommendation, CBlockRecommendation, kRetry, kTail)                          \
  X(unblockRecommendation, CUnblockRecommendation, kRetry, kTail)                      \
  X(getRecommendationIds, CGetRecommendationIds, kRetry, kTail)                        \
  X(getBlockedRecommendationIds, CGetBlockedRecommendationIds, kRetry, kTail)          \
  X(createGroup, CCreateGroup, kRetry, kTail)                                          \
  X(updateGroup, CUpdateGroup, kRetry, kTail)                                          \
  X(getGroupIdsJoined, CGetGroupIdsJoined, kRetry, kTail)                              \
  X(getGroupIdsInvited, CGetGroupIdsInvited, kRetry, kTail)                            \
  X(getCompactGroup, CGetCompactGroup, kRetry, kTail)                                  \
  X(getGroups, CGetGroups, kRetry, kTail)                                              \
  X(inviteIntoGroup, CInviteIntoGroup, kRetry, kTail)                                  \
  X(cancelGroupInvitation, CCancelGroupInvitation, kRetry, kTail)                      \
  X(kickoutFromGroup, CKickoutFromGroup, kRetry, kTail)                                \
  X(leaveGroup, CLeaveGroup, kRetry, kTail)                                            \
  X(acceptGroupInvitation, CAcceptGroupInvitation, kRetry, kTail)                      \
  X(rejectGroupInvitation, CRejectGroupInvitation, kRetry, kTail)                      \
  X(sendMessage, CSendMessage, kRetry, kTail)                                          \
  X(compactSendMessage, CCompactSendMessage, kRetry, kTail)                            \
  X(sendChatChecked, CSendChatChecked, kNoRetry, kTail)                                \
  X(sendChatRemoved, CSendChatRemoved, kNoRetry, kTail)                                \
  X(getMessageFromHead, CGetMessagesFromHead, kRetry, kTail)                           \
  X(getMessageFromTail, CGetMessagesFromTail, kRetry, kTail)                           \
  X(getRecentMessages, CGetRecentMessages, kRetry, kFront)                             \
  X(getPreviousMessages, CGetPreviousMessages, kRetry, kTail)                          \
  X(getNextMessages, CGetNextMessages, kRetry, kTail)                                  \
  X(getMessageBoxWrapUpList, CGetMessageBoxWrapUpList, kRetry, kTail)                  \
  X(getReadMessageOps, CGetReadMessageOps, kRetry, kTail)                              \
  X(getReadMessageOpsInBulk, CGetReadMessageOpsInBulk, kRetry, kTail)                  \
  X(createRoom, CCreateRoom, kRetry, kTail)                                            \
  X(getRoom, CGetRoom, kRetry, kTail)                                                  \
  X(inviteIntoRoom, CInviteIntoRoom, kRetry, kTail)                                    \
  X(leaveRoom, CLeaveRoom, kRetry, kTail)                                              \
  X(getSettingsAttributes, CGetSettingsAttributes, kRetry, kTail)                      \
  X(updateSettingsAttributes, CUpdateSettingsAttributes, kRetry, kTail)                \
  X(getConfigrations, CGetConfigurations, kRetry, kTail)                               \
  X(acquireCallRoute, CAcquireCallRoute, kRetry, kTail)                                \
  X(getServerTime, CGetServerTime, kNoRetry, kFront)                                   \
  /* buddy */                                                                          \
  X(getBuddyDetail, GetBuddyDetail, kRetry, kTail)                                     \
  /* shop */                                                                           \
  X(getActivePurchases, CGetActivePurchases, kRetry, kTail)                            \
  X(getActivePurchaseVersions, CGetActivePurchaseVersions, kRetry, kTail)              \
  X(getDownloads, CGetDownloads, kRetry, kTail)                                        \
  /* channel */                                                                        \
  X(issueChannelToken, CIssueChannelToken, kRetry, kFront)                             \
  X(getNotificationBadgeCount, CGetNotificationBadgeCount, kNoRetry, kTail)            \
  X(fetchNotificationItems, CFetchNotificationItems, kRetry, kTail)                    \
  X(getChannelInfo, CGetChannelInfo, kRetry, kTail)                                    \
  /* home */                                                                           \
  X(getMyHomeContents, CMyHomeGetPreviousContents, kRetry, kTail)                      \
  X(getMyHomePreviousContents, CMyHomeGetPreviousContents, kRetry, kTail)              \
  X(getMyHomeNextContents, CMyHomeGetNextContents, kRetry, kTail)                      \
  X(deleteMyHomePost, CMyHomeDeletePost, kRetry, kTail)                                \
  X(getMyHomeInfo, CMyHomeGet, kRetry, kTail)                                          \
  X(getMyHomeDetailInfo, CMyHomeGetUserPopupDetail, kRetry, kTail)                     \
  X(createMyHomePost, CMyHomeCreatePost, kRetry, kTail)                                \
  X(createMyHomeObjectId, CMyHomeCreateObjectId, kRetry, kTail)                        \
  X(getMyHomePageInfo, CMyHomeGetPageInfo, kRetry, kTail)                              \
  X(changeMyHomeCoverImage, CMyHomeCoverImage, kRetry, kTail)                          \
  X(shareMyHomePostToHome, CMyHomeSharePostToHome, kRetry, kTail)                      \
  X(shareMyHomePostToTalk, CMyHomeSharePostToTalk, kRetry, kTail)                      \
  X(getMyHomePost, CMyHomeGetPost, kRetry, kTail)                                      \
  X(getMyHomeOfficialInfo, CMyHomeGetOfficialInfo, kRetry, kTail)                      \
  X(getTalkRoom, CMyHomeGetTalkRoom, kRetry, kTail)                                    \
  X(getMyHomeSimpleUI, CMyHomeGetSimpleUI, kRetry, kTail)                              \
  X(setMyHomeSimpleUI, CMyHomeSetSimpleUI, kRetry, kTail)                              \
  /* timeline */                                                                       \
  X(getTimelineActivities, CTimelineGetPreviousActivities, kRetry, kTail)              \
  X(getTimelineActivity, CTimelineGetContent, kRetry, kTail)                           \
  X(getTimelinePreviousActivities, CTimelineGetPreviousActivities, kRetry, kTail)      \
  X(getTimelineNextActivities, CTimelineGetNextActivities, kRetry, kTail)              \
  X(getTimelineComments, GTimelineGetComments, kRetry, kTail)                          \
  X(createTimelineComment, CTimelineCreateComment, kRetry, kTail)                      \
  X(getTimelineLikes, CTimelineGetLikes, kRetry, kTail)                                \
  X(getTimelineLikeType, CTimelineGetLikeType, kRetry, kTail)                          \
  X(createTimelineLike, CTimelineCreateLike, kRetry, kTail)                            \
  X(deleteTimelineLike, CTimelineLikeDelete, kNoRetry, kTail)                          \
  X(deleteTimelineComment, CTimelineCommentDelete, kRetry, kTail)                      \
  X(getTimelineInit, CTimelineTimelineinit, kRetry, kTail)                             \
  X(getTimelineStatus, CTimelineTimelineStatus, kRetry, kTail)                         \
  X(getTimelineContactAutoopen, CTimelineContactAutoopen, kRetry, kTail)               \
  X(updateTimelineContactAutoopen, CTimelineContactAutoopenUpdate, kRetry, kTail)      \
  X(addTimelineContactBlock, CTimelineContactBlockAdd, kRetry, kTail)                  \
  X(deleteTimelineContactBlock, CTimelineContactReleaseAdd, kRetry, kTail)             \
  X(addTimelineContactHide, CTimelineContactHideAdd, kRetry, kTail)                    \
  X(deleteTimelineContactHide, CTimelineContactHideDel, kRetry, kTail)                 \
  X(getTimelineContactBlockList, CTimelineContactsBlock, kRetry, kTail)                \
  X(getTimelineContactHideList, CTimelineContactsHide, kRetry, kTail)                  \
  X(getTimelineContackBlockCheck, CTimelineContactHide, kRetry, kTail)                 \
  X(createTimelineBuddyGroup, CTimelineBuddyGroupCreate, kRetry, kTail)                \
  X(deleteTimelineBuddyGroup, CTimelineBuddyGroupDelete, kRetry, kTail)                \
  X(getTimelineBuddyGroupMembers, CTimelineBuddyGroupMembers, kRetry, kTail)           \
  X(getTimelineBuddyGroupMemberUpdated, CTimelineBuddyGroupMemberUpdated, kRetry, kTail) \
  X(syncTimelineBuddyGroup, CTimelineBuddyGroupSync, kRetry, kTail)                    \
  X(syncTimelineBuddyGroupMember, CTimelineBuddyGroupSyncMember, kRetry, kTail)        \
  X(updateTimelineBuddyGroup, CTimelineBuddyGroupUpdate, kRetry, kTail)                \
  X(getTimelineStatusNewpost, CTimelineTimelineStatusNewpost, kRetry, kTail)

namespace route {
#define KAVO_COMMANDER_ROUTE(operation, CommandClass, retry, front) \
  struct operation {                                                \
    using Command = CommandClass;                                   \
    static constexpr bool kRetried = retry;                         \
    static constexpr bool kAtFront = front;                         \
  };
KAVO_COMMANDER_ROUTES(KAVO_COMMANDER_ROUTE)
#undef KAVO_COMMANDER_ROUTE
}  // namespace route

// One route per operation of the six interfaces (each operation below names
// its own, so a missing one fails to compile).
#define KAVO_ONE_ROUTE(...) +1
static_assert(0 KAVO_COMMANDER_ROUTES(KAVO_ONE_ROUTE) == 111, "one route per operation");
#undef KAVO_ONE_ROUTE
#undef KAVO_COMMANDER_ROUTES

// The request sequence of the commands whose caller gives none.
constexpr int32_t kNoRequestSequence = -1;
// The key of the map that sendChatChecked and sendChatRemoved hand their
// command, returned with the result.
constexpr char kRoomIdKey[] = "roomId";

Brantel::CVariantMap RoomIdMap(const std::string& consumer) {
  Brantel::CVariantMap map;
  map[kRoomIdKey] = consumer;
  return map;
}

}  // namespace

CCommanderService::CCommanderService() : m_pSessionService(nullptr) {}

CCommanderService::~CCommanderService() {}

void CCommanderService::Initialize(ISessionService* sessionService) { m_pSessionService = sessionService; }

template <class Route, class Fill>
void CCommanderService::__send(Fill&& fill) {
  if (!m_pSessionService) return;
  // Filling may throw (memory exhausted); the command is then freed and
  // nothing is queued.
  auto command = std::make_unique<typename Route::Command>();
  fill(*command);
  m_pSessionService->sendCommand(command.release(), Route::kRetried, Route::kAtFront);
}

template <class Route, class Fill>
void CCommanderService::__send(CommanderCallback callback, Fill&& fill) {
  __send<Route>([&](auto& command) {
    fill(command);
    command.setCallback(std::move(callback));
  });
}

template <class Route>
void CCommanderService::__send(CommanderCallback callback) {
  __send<Route>(std::move(callback), [](auto&) {});
}

// ---- ITalkCommander

void CCommanderService::getAuthQrcode(bool keepLoggedIn) {
  __send<route::getAuthQrcode>([&](auto& command) {
    command.m_bKeepLoggedIn = keepLoggedIn;
    command.m_strSystemName = m_pSessionService->getSystemInfo().systemName;
  });
}

void CCommanderService::startVerification(const std::string& region, CarrierCode::type carrier,
                                          const std::string& phone, const std::string& udidHash) {
  __send<route::startVerification>([&](auto& command) { command.initialize(region, carrier, phone, udidHash); });
}

void CCommanderService::resendPinCodeBySMS(const std::string& sessionId) {
  __send<route::resendPinCodeBySMS>([&](auto& command) { command.m_strSessionId = sessionId; });
}

void CCommanderService::changeVerificationMethod(const std::string& sessionId, VerificationMethod::type method) {
  __send<route::changeVerificationMethod>([&](auto& command) {
    command.m_strSessionId = sessionId;
    command.m_eMethod = method;
  });
}

void CCommanderService::verifyPhone(const std::string& sessionId, const std::string& pinCode,
                                    const std::string& udidHash) {
  __send<route::verifyPhone>([&](auto& command) {
    command.m_strSessionId = sessionId;
    command.m_strPinCode = pinCode;
    command.m_strUdidHash = udidHash;
  });
}

void CCommanderService::registerDevice(const std::string& sessionId) {
  __send<route::registerDevice>([&](auto& command) { command.m_strSessionId = sessionId; });
}

void CCommanderService::registerDeviceWithoutPhoneNumber(const std::string& region, const std::string& udidHash) {
  __send<route::registerDeviceWithoutPhoneNumber>([&](auto& command) { command.initialize(region, udidHash); });
}

void CCommanderService::getProfile(CommanderCallback callback) {
  __send<route::getProfile>(std::move(callback));
}

void CCommanderService::updateProfile(Brantel::CVariantMap& profile, CommanderCallback callback) {
  __send<route::updateProfile>(std::move(callback), [&](auto& command) {
    bramso::thriftv1::FromDataSet(command.m_profile, profile);
  });
}

void CCommanderService::updateProfileAttribute(ProfileAttribute::type attr, const std::string& value,
                                               CommanderCallback callback) {
  __send<route::updateProfileAttribute>(std::move(callback), [&](auto& command) {
    command.m_eAttr = attr;
    command.m_strValue = value;
  });
}

void CCommanderService::getAllContactIds(CommanderCallback callback) {
  __send<route::getAllContactIds>(std::move(callback));
}

void CCommanderService::getContact(const std::string& id, CommanderCallback callback) {
  __send<route::getContact>(std::move(callback), [&](auto& command) {
    command.m_strId = id;
  });
}

void CCommanderService::getContacts(const std::vector<std::string>& ids, CommanderCallback callback,
                                    Brantel::CVariantMap optionalData) {
  __send<route::getContacts>(std::move(callback), [&](auto& command) {
    command.m_vecIds = ids;
    command.m_optionalData = optionalData.deepClone();
  });
}

void CCommanderService::blockContact(const std::string& id, CommanderCallback callback) {
  __send<route::blockContact>(std::move(callback), [&](auto& command) {
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strId = id;
  });
}

void CCommanderService::unblockContact(const std::string& id, CommanderCallback callback) {
  __send<route::unblockContact>(std::move(callback), [&](auto& command) {
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strId = id;
  });
}

void CCommanderService::getBlockedContactIds(CommanderCallback callback) {
  __send<route::getBlockedContactIds>(std::move(callback));
}

void CCommanderService::findAndAddContactsByMid(const std::string& mid, CommanderCallback callback) {
  __send<route::findAndAddContactsByMid>(std::move(callback), [&](auto& command) {
    command.m_strMid = mid;
  });
}

void CCommanderService::findContactByUserid(const std::string& userid, CommanderCallback callback) {
  __send<route::findContactByUserid>(std::move(callback), [&](auto& command) {
    command.m_strUserid = userid;
  });
}

void CCommanderService::updateContactSetting(const std::string& mid, int flag, const std::string& value,
                                             CommanderCallback callback) {
  __send<route::updateContactSetting>(std::move(callback), [&](auto& command) {
    command.m_strMid = mid;
    command.m_nFlag = flag;
    command.m_strValue = value;
  });
}

void CCommanderService::blockRecommendation(const std::string& id, CommanderCallback callback) {
  __send<route::blockRecommendation>(std::move(callback), [&](auto& command) {
    command.m_strId = id;
  });
}

void CCommanderService::unblockRecommendation(const std::string& id, CommanderCallback callback) {
  __send<route::unblockRecommendation>(std::move(callback), [&](auto& command) {
    command.m_strId = id;
  });
}

void CCommanderService::getRecommendationIds(CommanderCallback callback) {
  __send<route::getRecommendationIds>(std::move(callback));
}

void CCommanderService::getBlockedRecommendationIds(CommanderCallback callback) {
  __send<route::getBlockedRecommendationIds>(std::move(callback));
}

void CCommanderService::createGroup(const std::string& name, const std::vector<std::string>& contactIds,
                                    CommanderCallback callback) {
  __send<route::createGroup>(std::move(callback), [&](auto& command) {
    command.m_strName = name;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::updateGroup(Brantel::CVariantMap& group, CommanderCallback callback) {
  __send<route::updateGroup>(std::move(callback), [&](auto& command) {
    bramso::thriftv1::FromDataSet(command.m_group, group);
  });
}

void CCommanderService::getGroupIdsJoined(CommanderCallback callback) {
  __send<route::getGroupIdsJoined>(std::move(callback));
}

void CCommanderService::getGroupIdsInvited(CommanderCallback callback) {
  __send<route::getGroupIdsInvited>(std::move(callback));
}

void CCommanderService::getCompactGroup(const std::string& groupId, CommanderCallback callback) {
  __send<route::getCompactGroup>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
  });
}

void CCommanderService::getGroups(const std::vector<std::string>& groupIds, CommanderCallback callback) {
  __send<route::getGroups>(std::move(callback), [&](auto& command) {
    command.m_vecGroupIds = groupIds;
  });
}

void CCommanderService::inviteIntoGroup(const std::string& groupId, const std::vector<std::string>& contactIds,
                                        CommanderCallback callback) {
  __send<route::inviteIntoGroup>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::cancelGroupInvitation(const std::string& groupId, const std::vector<std::string>& contactIds,
                                              CommanderCallback callback) {
  __send<route::cancelGroupInvitation>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::kickoutFromGroup(const std::string& groupId, const std::vector<std::string>& contactIds,
                                         CommanderCallback callback) {
  __send<route::kickoutFromGroup>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::leaveGroup(const std::string& groupId, CommanderCallback callback) {
  __send<route::leaveGroup>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
  });
}

void CCommanderService::acceptGroupInvitation(const std::string& groupId, CommanderCallback callback) {
  __send<route::acceptGroupInvitation>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
  });
}

void CCommanderService::rejectGroupInvitation(const std::string& groupId, CommanderCallback callback) {
  __send<route::rejectGroupInvitation>(std::move(callback), [&](auto& command) {
    command.m_strGroupId = groupId;
  });
}

void CCommanderService::sendMessage(int seq, long long clientKey, Brantel::CVariantMap& message,
                                    CommanderCallback callback) {
  __send<route::sendMessage>(std::move(callback), [&](auto& command) {
    command.m_nSeq = seq;
    command.m_llClientKey = clientKey;
    bramso::thriftv1::FromDataSet(command.m_message, message);
  });
}

void CCommanderService::compactSendMessage(long long value, Brantel::CVariantMap& message, short shortValue,
                                           CommanderCallback callback) {
  __send<route::compactSendMessage>(std::move(callback), [&](auto& command) {
    command.m_nSeq = kNoRequestSequence;
    command.m_llValue = value;
    bramso::thriftv1::FromDataSet(command.m_message, message);
    command.m_shValue = shortValue;
  });
}

void CCommanderService::sendChatChecked(const std::string& consumer, std::string lastMessageId,
                                        CommanderCallback callback) {
  __send<route::sendChatChecked>(std::move(callback), [&](auto& command) {
    command.m_strConsumer = consumer;
    command.m_strLastMessageId = std::move(lastMessageId);
    command.m_optionalData = RoomIdMap(consumer);
  });
}

void CCommanderService::sendChatRemoved(const std::string& consumer, std::string lastMessageId,
                                        CommanderCallback callback) {
  __send<route::sendChatRemoved>(std::move(callback), [&](auto& command) {
    command.m_strConsumer = consumer;
    command.m_strLastMessageId = std::move(lastMessageId);
    command.m_optionalData = RoomIdMap(consumer);
  });
}

void CCommanderService::getMessageFromHead(const std::string& messageBoxId, long long seq, int messagesCount,
                                           CommanderCallback callback) {
  __send<route::getMessageFromHead>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    command.m_llSeq = seq;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getMessageFromTail(const std::string& messageBoxId, long long seq, int messagesCount,
                                           CommanderCallback callback) {
  __send<route::getMessageFromTail>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    command.m_llSeq = seq;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getRecentMessages(const std::string& messageBoxId, int messagesCount,
                                          CommanderCallback callback) {
  __send<route::getRecentMessages>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getPreviousMessages(const std::string& messageBoxId, long long endSeq, int messagesCount,
                                            CommanderCallback callback) {
  __send<route::getPreviousMessages>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    command.m_llEndSeq = endSeq;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getNextMessages(const std::string& messageBoxId, long long startSeq, int messagesCount,
                                        CommanderCallback callback) {
  __send<route::getNextMessages>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    command.m_llStartSeq = startSeq;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getMessageBoxWrapUpList(int start, int messageBoxCount, CommanderCallback callback) {
  __send<route::getMessageBoxWrapUpList>(std::move(callback), [&](auto& command) {
    command.m_nStart = start;
    command.m_nMessageBoxCount = messageBoxCount;
  });
}

void CCommanderService::getReadMessageOps(const std::string& chatId, CommanderCallback callback) {
  __send<route::getReadMessageOps>(std::move(callback), [&](auto& command) {
    command.m_strChatId = chatId;
  });
}

void CCommanderService::getReadMessageOpsInBulk(const std::vector<std::string>& chatIds, CommanderCallback callback) {
  __send<route::getReadMessageOpsInBulk>(std::move(callback), [&](auto& command) {
    command.m_vecChatIds = chatIds;
  });
}

void CCommanderService::createRoom(const std::vector<std::string>& contactIds, CommanderCallback callback,
                                   Brantel::CVariantMap optionalData) {
  __send<route::createRoom>(std::move(callback), [&](auto& command) {
    command.m_nReqSeq = kNoRequestSequence;
    command.m_vecContactIds = contactIds;
    command.m_optionalData = optionalData.deepClone();
  });
}

void CCommanderService::getRoom(const std::string& roomId, CommanderCallback callback,
                                Brantel::CVariantMap optionalData) {
  __send<route::getRoom>(std::move(callback), [&](auto& command) {
    command.m_strRoomId = roomId;
    command.m_optionalData = optionalData.deepClone();
  });
}

void CCommanderService::inviteIntoRoom(const std::string& roomId, const std::vector<std::string>& contactIds,
                                       CommanderCallback callback) {
  __send<route::inviteIntoRoom>(std::move(callback), [&](auto& command) {
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strRoomId = roomId;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::leaveRoom(const std::string& roomId, CommanderCallback callback) {
  __send<route::leaveRoom>(std::move(callback), [&](auto& command) {
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strRoomId = roomId;
  });
}

void CCommanderService::getSettingsAttributes(int attrBitset, CommanderCallback callback) {
  __send<route::getSettingsAttributes>(std::move(callback), [&](auto& command) {
    command.m_nAttrBitset = attrBitset;
  });
}

void CCommanderService::updateSettingsAttributes(int attrBitset, Brantel::CVariantMap& settings,
                                                 CommanderCallback callback) {
  __send<route::updateSettingsAttributes>(std::move(callback), [&](auto& command) {
    command.m_nAttrBitset = attrBitset;
    bramso::thriftv1::FromDataSet(command.m_settings, settings);
  });
}

void CCommanderService::getConfigrations(long long revision, const std::string& regionOfUsim,
                                         const std::string& regionOfTelephone, const std::string& regionOfLocale,
                                         const std::string& carrier, CommanderCallback callback) {
  __send<route::getConfigrations>([&](auto& command) {
    command.initialize(revision, regionOfUsim, regionOfTelephone, regionOfLocale, carrier, std::move(callback));
  });
}

void CCommanderService::acquireCallRoute(const std::string& to, const std::string& voipType,
                                         CommanderCallback callback) {
  __send<route::acquireCallRoute>(std::move(callback), [&](auto& command) {
    command.m_strTo = to;
    command.m_strVoipType = voipType;
  });
}

void CCommanderService::getServerTime() {
  __send<route::getServerTime>([](auto&) {});
}

// ---- IBuddyCommander

void CCommanderService::getBuddyDetail(const std::string& buddyMid, CommanderCallback callback) {
  __send<route::getBuddyDetail>(std::move(callback), [&](auto& command) {
    command.m_strBuddyMid = buddyMid;
  });
}

// ---- IShopCommander

void CCommanderService::getActivePurchases(long long start, int size, const std::string& language,
                                           const std::string& country, CommanderCallback callback) {
  __send<route::getActivePurchases>(std::move(callback), [&](auto& command) {
    command.m_llStart = start;
    command.m_nSize = size;
    command.m_strLanguage = language;
    command.m_strCountry = country;
  });
}

void CCommanderService::getActivePurchaseVersions(long long start, int size, const std::string& language,
                                                  const std::string& country, CommanderCallback callback) {
  __send<route::getActivePurchaseVersions>(std::move(callback), [&](auto& command) {
    command.m_llStart = start;
    command.m_nSize = size;
    command.m_strLanguage = language;
    command.m_strCountry = country;
  });
}

void CCommanderService::getDownloads(long long start, int size, const std::string& language,
                                     const std::string& country, CommanderCallback callback) {
  __send<route::getDownloads>(std::move(callback), [&](auto& command) {
    command.m_llStart = start;
    command.m_nSize = size;
    command.m_strLanguage = language;
    command.m_strCountry = country;
  });
}

// ---- IChannelCommander

void CCommanderService::issueChannelToken(const std::string& channelId, CommanderCallback callback) {
  __send<route::issueChannelToken>(std::move(callback), [&](auto& command) {
    command.m_strChannelId = channelId;
  });
}

void CCommanderService::getNotificationBadgeCount(long long localRev, CommanderCallback callback) {
  __send<route::getNotificationBadgeCount>(std::move(callback), [&](auto& command) {
    command.m_llLocalRev = localRev;
  });
}

void CCommanderService::fetchNotificationItems(long long localRev, CommanderCallback callback) {
  __send<route::fetchNotificationItems>([&](auto& command) {
    command.m_llLocalRev = localRev;
    // The first entry of the list; the command session may merge the
    // callbacks of later fetches into it.
    command.m_callbacks = {std::move(callback)};
  });
}

void CCommanderService::getChannelInfo(const std::string& channelId, const std::string& locale,
                                       CommanderCallback callback) {
  __send<route::getChannelInfo>(std::move(callback), [&](auto& command) {
    command.m_strChannelId = channelId;
    command.m_strLocale = locale;
  });
}

// ---- IMyHomeCommander

void CCommanderService::getMyHomeContents(const std::string& userMid, int size, int likeSize, int commentSize,
                                          std::string sourceType, CommanderCallback callback) {
  // The newest page: no post to page back from.
  __send<route::getMyHomeContents>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_nSize = size;
    command.m_llPostId = 0;
    command.m_llUpdatedDate = 0;
    command.m_nLikeSize = likeSize;
    command.m_nCommentSize = commentSize;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getMyHomePreviousContents(const std::string& userMid, int size, long long previousPostId,
                                                  long long previousUpdatedDate, int likeSize, int commentSize,
                                                  std::string sourceType, CommanderCallback callback) {
  __send<route::getMyHomePreviousContents>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_nSize = size;
    command.m_llPostId = previousPostId;
    command.m_llUpdatedDate = previousUpdatedDate;
    command.m_nLikeSize = likeSize;
    command.m_nCommentSize = commentSize;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getMyHomeNextContents(const std::string& userMid, int size, long long nextPostId,
                                              long long nextUpdatedDate, int likeSize, int commentSize,
                                              std::string sourceType, CommanderCallback callback) {
  __send<route::getMyHomeNextContents>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_nSize = size;
    command.m_llPostId = nextPostId;
    command.m_llUpdatedDate = nextUpdatedDate;
    command.m_nLikeSize = likeSize;
    command.m_nCommentSize = commentSize;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::deleteMyHomePost(const std::string& postId, std::string sourceType,
                                         CommanderCallback callback) {
  __send<route::deleteMyHomePost>(std::move(callback), [&](auto& command) {
    command.m_strPostId = postId;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getMyHomeInfo(const std::string& userMid, std::string sourceType, CommanderCallback callback) {
  __send<route::getMyHomeInfo>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getMyHomeDetailInfo(const std::string& userMid, std::string sourceType,
                                            CommanderCallback callback) {
  __send<route::getMyHomeDetailInfo>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::createMyHomePost(std::string body, Brantel::CVariantList stickers, std::string sourceType,
                                         int originAppSn, Brantel::CVariantList medias,
                                         Brantel::CVariantMap additionalContent, Brantel::CVariantMap readPermission,
                                         CommanderCallback callback) {
  __send<route::createMyHomePost>([&](auto& command) {
    command.initialize(body, stickers.deepClone(), sourceType, originAppSn, medias.deepClone(),
                       additionalContent.deepClone(), readPermission.deepClone(), std::move(callback));
  });
}

void CCommanderService::createMyHomeObjectId(std::string sourceType, CommanderCallback callback) {
  __send<route::createMyHomeObjectId>(std::move(callback), [&](auto& command) {
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getMyHomePageInfo(std::string url, std::string sourceType, CommanderCallback callback) {
  __send<route::getMyHomePageInfo>(std::move(callback), [&](auto& command) {
    command.m_strUrl = std::move(url);
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::changeMyHomeCoverImage(std::string coverImageId, std::string sourceType,
                                               CommanderCallback callback) {
  __send<route::changeMyHomeCoverImage>(std::move(callback), [&](auto& command) {
    command.m_strCoverImageId = std::move(coverImageId);
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::shareMyHomePostToHome(std::string body, std::string sourceType, std::string sharedPostUserMid,
                                              long long sharedPostId, Brantel::CVariantMap readPermission,
                                              CommanderCallback callback) {
  __send<route::shareMyHomePostToHome>([&](auto& command) {
    command.initialize(body, sourceType, sharedPostUserMid, sharedPostId, readPermission.deepClone(),
                       std::move(callback));
  });
}

void CCommanderService::shareMyHomePostToTalk(std::string receiveMid, std::string userMid, long long postId,
                                              std::string sourceType, CommanderCallback callback) {
  __send<route::shareMyHomePostToTalk>([&](auto& command) {
    command.initialize(receiveMid, userMid, postId, sourceType, std::move(callback));
  });
}

void CCommanderService::getMyHomePost(const std::string& userMid, long long postId, const std::string& sourceType,
                                      int likeSize, int commentSize, CommanderCallback callback) {
  __send<route::getMyHomePost>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_llPostId = postId;
    command.m_strSourceType = sourceType;
    command.m_nLikeSize = likeSize;
    command.m_nCommentSize = commentSize;
  });
}

void CCommanderService::getMyHomeOfficialInfo(const std::string& userMid, std::string sourceType,
                                              CommanderCallback callback) {
  __send<route::getMyHomeOfficialInfo>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_strSourceType = std::move(sourceType);
  });
}

void CCommanderService::getTalkRoom(const std::string& userMid, CommanderCallback callback) {
  __send<route::getTalkRoom>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
  });
}

void CCommanderService::getMyHomeSimpleUI(CommanderCallback callback) {
  __send<route::getMyHomeSimpleUI>(std::move(callback));
}

void CCommanderService::setMyHomeSimpleUI(bool simpleUIEnabled, CommanderCallback callback) {
  __send<route::setMyHomeSimpleUI>(std::move(callback), [&](auto& command) {
    command.m_bSimpleUIEnabled = simpleUIEnabled;
  });
}

// ---- ITimelineCommander

void CCommanderService::getTimelineActivities(const std::string& actorId, int activityLimit,
                                              CommanderCallback callback) {
  // The newest activities: the previous-page command without a cursor.
  __send<route::getTimelineActivities>([&](auto& command) {
    command.initialize(actorId, activityLimit, 0, std::string(), std::string(), std::move(callback));
  });
}

void CCommanderService::getTimelineActivity(int appSn, const std::string& activityExternalId,
                                            CommanderCallback callback) {
  __send<route::getTimelineActivity>(std::move(callback), [&](auto& command) {
    command.m_nContentAppSn = appSn;
    command.m_strContentActivityExternalId = activityExternalId;
  });
}

void CCommanderService::getTimelinePreviousActivities(const std::string& actorId, int activityLimit, int appSn,
                                                      const std::string& activityExternalId,
                                                      const std::string& createdAt, CommanderCallback callback) {
  __send<route::getTimelinePreviousActivities>([&](auto& command) {
    command.initialize(actorId, activityLimit, appSn, activityExternalId, createdAt, std::move(callback));
  });
}

void CCommanderService::getTimelineNextActivities(const std::string& actorId, int activityLimit, int appSn,
                                                  const std::string& activityExternalId, const std::string& createdAt,
                                                  CommanderCallback callback) {
  __send<route::getTimelineNextActivities>([&](auto& command) {
    command.initialize(actorId, activityLimit, appSn, activityExternalId, createdAt, std::move(callback));
  });
}

void CCommanderService::getTimelineComments(int appSn, std::string activityExternalId, int limit,
                                            std::string commentType, std::string direction, int groupNo,
                                            std::string seqNo, CommanderCallback callback) {
  __send<route::getTimelineComments>([&](auto& command) {
    command.initialize(appSn, activityExternalId, limit, commentType, direction, groupNo, seqNo, std::move(callback));
  });
}

void CCommanderService::createTimelineComment(int appSn, std::string activityExternalId, std::string commentText,
                                              std::string actorId, std::string fromActorId, int stickerId,
                                              int packageId, int packageVersion, std::string homeType,
                                              std::string sourceType, Brantel::CVariantList& recallInfos,
                                              std::string token, CommanderCallback callback) {
  __send<route::createTimelineComment>([&](auto& command) {
    command.initialize(appSn, activityExternalId, commentText, actorId, fromActorId, stickerId, packageId,
                       packageVersion, homeType, sourceType, recallInfos.deepClone(), token, std::move(callback));
  });
}

void CCommanderService::getTimelineLikes(int appSn, std::string activityExternalId, std::string parentType,
                                         int parentSn, int prev, int next, std::string updatedAt, int limit,
                                         std::string fromActorId, CommanderCallback callback) {
  __send<route::getTimelineLikes>([&](auto& command) {
    command.initialize(appSn, activityExternalId, parentType, parentSn, prev, next, updatedAt, limit, fromActorId,
                       std::move(callback));
  });
}

void CCommanderService::getTimelineLikeType(int appSn, std::string activityExternalId, std::string actorId,
                                            std::string fromActorId, CommanderCallback callback) {
  __send<route::getTimelineLikeType>([&](auto& command) {
    command.initialize(appSn, activityExternalId, actorId, fromActorId, std::move(callback));
  });
}

void CCommanderService::createTimelineLike(std::string activityExternalId, std::string likeType, std::string actorId,
                                           std::string parentType, int parentSn, std::string fromActorId,
                                           std::string homeType, std::string sourceType, CommanderCallback callback) {
  __send<route::createTimelineLike>([&](auto& command) {
    command.initialize(activityExternalId, likeType, actorId, parentType, parentSn, fromActorId, homeType, sourceType,
                       std::move(callback));
  });
}

void CCommanderService::deleteTimelineLike(int appSn, std::string activityExternalId, std::string actorId, int likeSn,
                                           std::string fromActorId, CommanderCallback callback) {
  // The timeline service has no request for removing a like: the command
  // answers the callback without one.
  __send<route::deleteTimelineLike>([&](auto& command) {
    command.initialize(appSn, activityExternalId, actorId, likeSn, fromActorId, std::move(callback));
  });
}

void CCommanderService::deleteTimelineComment(int appSn, std::string activityExternalId, std::string actorId,
                                              int commentSn, std::string fromActorId, CommanderCallback callback) {
  __send<route::deleteTimelineComment>([&](auto& command) {
    command.initialize(appSn, activityExternalId, actorId, commentSn, fromActorId, std::move(callback));
  });
}

void CCommanderService::getTimelineInit(std::string id, CommanderCallback callback) {
  __send<route::getTimelineInit>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
  });
}

void CCommanderService::getTimelineStatus(std::string actorId, CommanderCallback callback) {
  __send<route::getTimelineStatus>(std::move(callback), [&](auto& command) {
    command.m_strActorId = std::move(actorId);
  });
}

void CCommanderService::getTimelineContactAutoopen(std::string id, CommanderCallback callback) {
  __send<route::getTimelineContactAutoopen>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
  });
}

void CCommanderService::updateTimelineContactAutoopen(std::string id, bool autoOpen, CommanderCallback callback) {
  __send<route::updateTimelineContactAutoopen>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_bAutoOpen = autoOpen;
  });
}

void CCommanderService::addTimelineContactBlock(std::string id, const std::vector<std::string>& contactIds,
                                                CommanderCallback callback) {
  __send<route::addTimelineContactBlock>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_contactIds = contactIds;
  });
}

void CCommanderService::deleteTimelineContactBlock(std::string id, const std::vector<std::string>& contactIds,
                                                   CommanderCallback callback) {
  __send<route::deleteTimelineContactBlock>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_contactIds = contactIds;
  });
}

void CCommanderService::addTimelineContactHide(std::string id, const std::vector<std::string>& contactIds,
                                               CommanderCallback callback) {
  __send<route::addTimelineContactHide>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_contactIds = contactIds;
  });
}

void CCommanderService::deleteTimelineContactHide(std::string id, const std::vector<std::string>& contactIds,
                                                  CommanderCallback callback) {
  __send<route::deleteTimelineContactHide>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_contactIds = contactIds;
  });
}

void CCommanderService::getTimelineContactBlockList(std::string id, CommanderCallback callback) {
  __send<route::getTimelineContactBlockList>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
  });
}

void CCommanderService::getTimelineContactHideList(std::string id, CommanderCallback callback) {
  __send<route::getTimelineContactHideList>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
  });
}

void CCommanderService::getTimelineContackBlockCheck(std::string id, std::string contactId,
                                                     CommanderCallback callback) {
  __send<route::getTimelineContackBlockCheck>(std::move(callback), [&](auto& command) {
    command.m_strId = std::move(id);
    command.m_strContactId = std::move(contactId);
  });
}

void CCommanderService::createTimelineBuddyGroup(std::string userMid, std::string name,
                                                 const std::vector<std::string>& members, CommanderCallback callback) {
  __send<route::createTimelineBuddyGroup>(
      [&](auto& command) { command.initialize(userMid, name, members, std::move(callback)); });
}

void CCommanderService::deleteTimelineBuddyGroup(std::string userMid, long long gid, CommanderCallback callback) {
  __send<route::deleteTimelineBuddyGroup>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    command.m_llGid = gid;
  });
}

void CCommanderService::getTimelineBuddyGroupMembers(std::string userMid, long long gid, int page, int size,
                                                     CommanderCallback callback) {
  __send<route::getTimelineBuddyGroupMembers>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    command.m_llGid = gid;
    command.m_nPage = page;
    command.m_nSize = size;
  });
}

void CCommanderService::getTimelineBuddyGroupMemberUpdated(std::string userMid, long long gid,
                                                           CommanderCallback callback) {
  __send<route::getTimelineBuddyGroupMemberUpdated>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    command.m_llGid = gid;
  });
}

void CCommanderService::syncTimelineBuddyGroup(std::string userMid, long long lastUpdated, CommanderCallback callback) {
  __send<route::syncTimelineBuddyGroup>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    command.m_llLastUpdated = lastUpdated;
  });
}

void CCommanderService::syncTimelineBuddyGroupMember(std::string userMid, std::vector<long long> buddyGroupIds,
                                                     const std::vector<long long>& memberUpdated,
                                                     CommanderCallback callback) {
  __send<route::syncTimelineBuddyGroupMember>([&](auto& command) {
    command.initialize(userMid, buddyGroupIds, memberUpdated, std::move(callback));
  });
}

void CCommanderService::updateTimelineBuddyGroup(std::string userMid, long long gid, std::string name,
                                                 const std::vector<std::string>& addMembers,
                                                 const std::vector<std::string>& delMembers,
                                                 CommanderCallback callback) {
  __send<route::updateTimelineBuddyGroup>([&](auto& command) {
    command.initialize(userMid, gid, name, addMembers, delMembers, std::move(callback));
  });
}

void CCommanderService::getTimelineStatusNewpost(const std::string& userMid, const std::string& createdAt,
                                                 const std::string& appSn, const std::string& postId,
                                                 const std::string& updatedAt, CommanderCallback callback) {
  __send<route::getTimelineStatusNewpost>([&](auto& command) {
    command.initialize(userMid, createdAt, appSn, postId, updatedAt, std::move(callback));
  });
}

}  // namespace thrift
}  // namespace kavo
