// The operations of the gateway services (talk, buddy, shop, channel): each
// builds its Thrift-backed command.
#include "command/CommanderRoutes.h"

#include <cstdint>
#include <string>

#include "protocol/gateway_mapping.h"

namespace kavo {
namespace thrift {

namespace {

// The request sequence of the commands whose caller gives none.
constexpr int32_t kNoRequestSequence = -1;
// The key of the map that sendChatChecked and sendChatRemoved hand their
// command, returned with the result.
constexpr char kRoomIdKey[] = "roomId";

// Builds the optional-data map that sendChatChecked and sendChatRemoved give their command. It is
// a new map with one entry, kRoomIdKey mapped to the consumer string, so a consumer "c1" gives
// {"roomId": "c1"}. An empty consumer still gives that one key, with an empty value.
Brantel::CVariantMap RoomIdMap(const std::string& consumer) {
  Brantel::CVariantMap map;
  map[kRoomIdKey] = consumer;
  return map;
}

}  // namespace

// ---- ITalkCommander

void CCommanderService::getAuthQrcode(bool keepLoggedIn) {
  // This form of __send gets only a configuring lambda and no CommanderCallback, so no result
  // handler is handed over here. Every lambda in this file captures the parameters by reference,
  // which is valid only if __send runs the lambda before this method returns.
  __send<route::getAuthQrcode>([&](auto& command) {
    command.m_bKeepLoggedIn = keepLoggedIn;
    // The system name is read from the session service when the command is built, so
    // m_pSessionService must already be set when this is called.
    command.m_strSystemName = m_pSessionService->getSystemInfo().systemName;
  });
}

void CCommanderService::startVerification(const std::string& region, CarrierCode::type carrier,
                                          const std::string& phone, const std::string& udidHash) {
  // The four arguments go to the command's own initialize in the order region, carrier, phone,
  // udidHash instead of being assigned field by field; keep that order if either signature
  // changes.
  __send<route::startVerification>([&](auto& command) { command.initialize(region, carrier, phone, udidHash); });
}

void CCommanderService::resendPinCodeBySMS(const std::string& sessionId) {
  // As with startVerification, no callback is passed; the session id is the only field filled.
  __send<route::resendPinCodeBySMS>([&](auto& command) { command.m_strSessionId = sessionId; });
}

void CCommanderService::changeVerificationMethod(const std::string& sessionId, VerificationMethod::type method) {
  // The session id and the method enum are stored as given, with no check in this method.
  __send<route::changeVerificationMethod>([&](auto& command) {
    command.m_strSessionId = sessionId;
    command.m_eMethod = method;
  });
}

void CCommanderService::verifyPhone(const std::string& sessionId, const std::string& pinCode,
                                    const std::string& udidHash) {
  // The pin code and udid hash are copied into the command as they arrive; nothing here checks
  // their length or format.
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
  // Unlike registerDevice, which takes a session id, this path passes region and udid hash to the
  // command's initialize.
  __send<route::registerDeviceWithoutPhoneNumber>([&](auto& command) { command.initialize(region, udidHash); });
}

void CCommanderService::getProfile(CommanderCallback callback) {
  // The route needs no request fields, so __send gets only the callback; it is passed as an
  // rvalue, so treat it as moved-from after this line.
  __send<route::getProfile>(std::move(callback));
}

void CCommanderService::updateProfile(Brantel::CVariantMap& profile, CommanderCallback callback) {
  // When a callback is given it comes first and the configuring lambda second; the lambda then
  // runs on the command being built.
  __send<route::updateProfile>(std::move(callback), [&](auto& command) {
    // FromDataSet converts the variant map into the command's Thrift profile struct, so the
    // command carries the struct, not the map itself.
    bramso::thriftv1::FromDataSet(command.m_profile, profile);
  });
}

void CCommanderService::updateProfileAttribute(ProfileAttribute::type attr, const std::string& value,
                                               CommanderCallback callback) {
  __send<route::updateProfileAttribute>(std::move(callback), [&](auto& command) {
    // attr is stored as the enum value and value as its text, so one call names exactly one
    // attribute.
    command.m_eAttr = attr;
    command.m_strValue = value;
  });
}

void CCommanderService::getAllContactIds(CommanderCallback callback) {
  __send<route::getAllContactIds>(std::move(callback));
}

void CCommanderService::getContact(const std::string& id, CommanderCallback callback) {
  __send<route::getContact>(std::move(callback), [&](auto& command) {
    // The single id is copied; getContacts is the batch form of the same lookup.
    command.m_strId = id;
  });
}

void CCommanderService::getContacts(const std::vector<std::string>& ids, CommanderCallback callback,
                                    Brantel::CVariantMap optionalData) {
  __send<route::getContacts>(std::move(callback), [&](auto& command) {
    // The id list is copied as is, so duplicates or an empty list reach the command unchanged.
    command.m_vecIds = ids;
    // The command stores optionalData.deepClone(), not the parameter itself, so it holds its own
    // nested copy of the map.
    command.m_optionalData = optionalData.deepClone();
  });
}

void CCommanderService::blockContact(const std::string& id, CommanderCallback callback) {
  __send<route::blockContact>(std::move(callback), [&](auto& command) {
    // The caller gives no request sequence here, so the field is set to kNoRequestSequence (-1).
    // unblockContact, compactSendMessage, createRoom, inviteIntoRoom and leaveRoom do the same.
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strId = id;
  });
}

void CCommanderService::unblockContact(const std::string& id, CommanderCallback callback) {
  __send<route::unblockContact>(std::move(callback), [&](auto& command) {
    // This uses the same -1 sequence and id field as blockContact; only the route differs.
    command.m_nReqSeq = kNoRequestSequence;
    command.m_strId = id;
  });
}

void CCommanderService::getBlockedContactIds(CommanderCallback callback) {
  __send<route::getBlockedContactIds>(std::move(callback));
}

void CCommanderService::findAndAddContactsByMid(const std::string& mid, CommanderCallback callback) {
  // Lookups by mid and by userid use separate routes and separate fields (m_strMid, m_strUserid).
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
  // flag is an int passed through unchanged, with value as its text argument and mid naming the
  // contact.
  __send<route::updateContactSetting>(std::move(callback), [&](auto& command) {
    command.m_strMid = mid;
    command.m_nFlag = flag;
    command.m_strValue = value;
  });
}

void CCommanderService::blockRecommendation(const std::string& id, CommanderCallback callback) {
  // blockRecommendation and unblockRecommendation mirror blockContact and unblockContact but set
  // no request sequence.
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
  // The group name and the initial members are copied into the command; an empty member list is
  // passed on as it is.
  __send<route::createGroup>(std::move(callback), [&](auto& command) {
    command.m_strName = name;
    command.m_vecContactIds = contactIds;
  });
}

void CCommanderService::updateGroup(Brantel::CVariantMap& group, CommanderCallback callback) {
  __send<route::updateGroup>(std::move(callback), [&](auto& command) {
    // As in updateProfile, FromDataSet converts the variant map into the Thrift group struct.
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
    // inviteIntoGroup, cancelGroupInvitation and kickoutFromGroup fill the same two fields, group
    // id and contact list, and differ only in route.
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
  // leaveGroup, acceptGroupInvitation and rejectGroupInvitation each send only the group id.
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
    // Here the caller supplies the sequence, unlike compactSendMessage, which fixes it at -1.
    command.m_nSeq = seq;
    command.m_llClientKey = clientKey;
    // The message map becomes the Thrift message struct, and seq and clientKey are stored beside
    // it.
    bramso::thriftv1::FromDataSet(command.m_message, message);
  });
}

void CCommanderService::compactSendMessage(long long value, Brantel::CVariantMap& message, short shortValue,
                                           CommanderCallback callback) {
  __send<route::compactSendMessage>(std::move(callback), [&](auto& command) {
    // The compact form sets m_nSeq to kNoRequestSequence and carries value and shortValue exactly
    // as given.
    command.m_nSeq = kNoRequestSequence;
    command.m_llValue = value;
    bramso::thriftv1::FromDataSet(command.m_message, message);
    command.m_shValue = shortValue;
  });
}

void CCommanderService::sendChatChecked(const std::string& consumer, std::string lastMessageId,
                                        CommanderCallback callback) {
  __send<route::sendChatChecked>(std::move(callback), [&](auto& command) {
    // The consumer is stored twice: in m_strConsumer and, through RoomIdMap, as the roomId entry
    // of m_optionalData.
    command.m_strConsumer = consumer;
    // lastMessageId is taken by value, so moving it into the field leaves the caller's string
    // untouched.
    command.m_strLastMessageId = std::move(lastMessageId);
    command.m_optionalData = RoomIdMap(consumer);
  });
}

void CCommanderService::sendChatRemoved(const std::string& consumer, std::string lastMessageId,
                                        CommanderCallback callback) {
  __send<route::sendChatRemoved>(std::move(callback), [&](auto& command) {
    // sendChatRemoved fills the same three fields as sendChatChecked and differs only in route.
    command.m_strConsumer = consumer;
    command.m_strLastMessageId = std::move(lastMessageId);
    command.m_optionalData = RoomIdMap(consumer);
  });
}

void CCommanderService::getMessageFromHead(const std::string& messageBoxId, long long seq, int messagesCount,
                                           CommanderCallback callback) {
  __send<route::getMessageFromHead>(std::move(callback), [&](auto& command) {
    // getMessageFromHead and getMessageFromTail fill identical fields: box id, a sequence and a
    // message count.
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
    // No sequence is taken here, only the box id and how many messages to fetch.
    command.m_strMessageBoxId = messageBoxId;
    command.m_nMessagesCount = messagesCount;
  });
}

void CCommanderService::getPreviousMessages(const std::string& messageBoxId, long long endSeq, int messagesCount,
                                            CommanderCallback callback) {
  __send<route::getPreviousMessages>(std::move(callback), [&](auto& command) {
    command.m_strMessageBoxId = messageBoxId;
    // The previous-messages command carries endSeq and the next-messages command carries startSeq;
    // otherwise the two methods match.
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
    // start and messageBoxCount pass through as given, with no range check in this method.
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
    // The bulk form puts a whole list of chat ids in one command instead of one getReadMessageOps
    // per chat.
    command.m_vecChatIds = chatIds;
  });
}

void CCommanderService::createRoom(const std::vector<std::string>& contactIds, CommanderCallback callback,
                                   Brantel::CVariantMap optionalData) {
  __send<route::createRoom>(std::move(callback), [&](auto& command) {
    // The room commands that change membership (createRoom, inviteIntoRoom, leaveRoom) set
    // kNoRequestSequence; getRoom sets no sequence.
    command.m_nReqSeq = kNoRequestSequence;
    command.m_vecContactIds = contactIds;
    command.m_optionalData = optionalData.deepClone();
  });
}

void CCommanderService::getRoom(const std::string& roomId, CommanderCallback callback,
                                Brantel::CVariantMap optionalData) {
  __send<route::getRoom>(std::move(callback), [&](auto& command) {
    command.m_strRoomId = roomId;
    // As in getContacts and createRoom, the command keeps a deep clone of optionalData.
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
    // attrBitset is stored as one int; this method does not read or mask its bits.
    command.m_nAttrBitset = attrBitset;
  });
}

void CCommanderService::updateSettingsAttributes(int attrBitset, Brantel::CVariantMap& settings,
                                                 CommanderCallback callback) {
  __send<route::updateSettingsAttributes>(std::move(callback), [&](auto& command) {
    command.m_nAttrBitset = attrBitset;
    // The same bitset goes next to the settings struct that FromDataSet builds from the map.
    bramso::thriftv1::FromDataSet(command.m_settings, settings);
  });
}

void CCommanderService::getConfigrations(long long revision, const std::string& regionOfUsim,
                                         const std::string& regionOfTelephone, const std::string& regionOfLocale,
                                         const std::string& carrier, CommanderCallback callback) {
  // The callback is not given to __send here; it is moved into initialize with the five query
  // values, so the command itself owns it.
  __send<route::getConfigrations>([&](auto& command) {
    command.initialize(revision, regionOfUsim, regionOfTelephone, regionOfLocale, carrier, std::move(callback));
  });
}

void CCommanderService::acquireCallRoute(const std::string& to, const std::string& voipType,
                                         CommanderCallback callback) {
  __send<route::acquireCallRoute>(std::move(callback), [&](auto& command) {
    // to and voipType are both stored as unparsed strings.
    command.m_strTo = to;
    command.m_strVoipType = voipType;
  });
}

void CCommanderService::getServerTime() {
  // The lambda takes the command and does nothing: the route needs no fields, and no callback is
  // given.
  __send<route::getServerTime>([](auto&) {});
}

// ---- IBuddyCommander

void CCommanderService::getBuddyDetail(const std::string& buddyMid, CommanderCallback callback) {
  __send<route::getBuddyDetail>(std::move(callback), [&](auto& command) {
    // The buddy mid is the only field; it is copied into the command.
    command.m_strBuddyMid = buddyMid;
  });
}

// ---- IShopCommander

void CCommanderService::getActivePurchases(long long start, int size, const std::string& language,
                                           const std::string& country, CommanderCallback callback) {
  __send<route::getActivePurchases>(std::move(callback), [&](auto& command) {
    // getActivePurchases, getActivePurchaseVersions and getDownloads fill the same four fields,
    // start, size, language and country, and differ only in route.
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
    // The channel id is the only input.
    command.m_strChannelId = channelId;
  });
}

void CCommanderService::getNotificationBadgeCount(long long localRev, CommanderCallback callback) {
  __send<route::getNotificationBadgeCount>(std::move(callback), [&](auto& command) {
    // localRev is stored as the 64-bit value the caller passed.
    command.m_llLocalRev = localRev;
  });
}

void CCommanderService::fetchNotificationItems(long long localRev, CommanderCallback callback) {
  // The callback is not given to __send; it is put into the command's m_callbacks list.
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
    // channelId and locale are stored together, and locale is passed on unchanged.
    command.m_strChannelId = channelId;
    command.m_strLocale = locale;
  });
}

}  // namespace thrift
}  // namespace kavo
