/*
 * Declares the six commander interfaces and the service type that joins them, each interface
 * generated from one X-macro table. A table macro takes another macro and calls it once per row
 * with the number, the name and the parenthesised parameter list. KAVO_DECLARE_COMMANDER_OPERATION
 * turns a row into a pure virtual void member, and KAVO_COMMANDER_OPERATION_NUMBER turns the same
 * row into one element of a constexpr int array. The arrays exist only for the static_asserts at
 * the end, which check each table's numbering and row count. Nothing here has a body except the
 * empty destructors and the checking function, so a class derived from ICommanderService must
 * define every operation of all six tables before it can be instantiated.
 */
#pragma once
// The command service as the client application sees it: six commander
// interfaces (talk, buddy, shop, channel, home, timeline) joined under
// ICommanderService, which QueryService hands out for IID_THRIFT_CMD_SERVICE.
//
// Every operation builds one command and queues it with the session service;
// nothing is returned. The result reaches the client later, on its main
// thread, as a CKavoDataSet given to the operation's callback and to the
// session listeners. The client calls every operation from its main thread.
//
// The client calls each operation through the interface that declares it, so
// the order of the operations in each interface is part of the module's
// binary interface. Each interface's operations are therefore written once,
// in a numbered table (number, name, parameters), from which the declarations
// are made; the numbers are checked at compile time to run 1..N in table
// order, so that an operation moved, dropped or added in the middle of a
// table fails the build instead of shifting the slots of the ones after it.
//
// Argument passing: strings and lists by constant reference, unless taken by
// value (a copy the operation keeps); the maps and lists that are converted
// or kept by non-constant reference; the callback by value (the command
// becomes one of its owners).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Brantel/Variant.h>
#include <SharedModule.h>

#include "Command.h"
#include "CommandTypes.h"

namespace kavo {
namespace thrift {

// The parameter lists below name the callback type through this alias.
using CommanderCallback = std::shared_ptr<ICmdCallback>;

// ---- The tables: number, operation, parameters.

#define KAVO_TALK_COMMANDER_OPERATIONS(X)                                                                          \
  X(1, getAuthQrcode, (bool keepLoggedIn))                                                                         \
  X(2, startVerification,                                                                                          \
    (const std::string& region, CarrierCode::type carrier, const std::string& phone, const std::string& udidHash)) \
  X(3, resendPinCodeBySMS, (const std::string& sessionId))                                                         \
  X(4, changeVerificationMethod, (const std::string& sessionId, VerificationMethod::type method))                  \
  X(5, verifyPhone, (const std::string& sessionId, const std::string& pinCode, const std::string& udidHash))       \
  X(6, registerDevice, (const std::string& sessionId))                                                             \
  X(7, registerDeviceWithoutPhoneNumber, (const std::string& region, const std::string& udidHash))                 \
  X(8, getProfile, (CommanderCallback callback))                                                                   \
  X(9, updateProfile, (Brantel::CVariantMap& profile, CommanderCallback callback))                                 \
  X(10, updateProfileAttribute, (ProfileAttribute::type attr, const std::string& value, CommanderCallback callback)) \
  X(11, getAllContactIds, (CommanderCallback callback))                                                            \
  X(12, getContact, (const std::string& id, CommanderCallback callback))                                           \
  X(13, getContacts,                                                                                               \
    (const std::vector<std::string>& ids, CommanderCallback callback, Brantel::CVariantMap optionalData))          \
  X(14, blockContact, (const std::string& id, CommanderCallback callback))                                         \
  X(15, unblockContact, (const std::string& id, CommanderCallback callback))                                       \
  X(16, getBlockedContactIds, (CommanderCallback callback))                                                        \
  X(17, findAndAddContactsByMid, (const std::string& mid, CommanderCallback callback))                             \
  X(18, findContactByUserid, (const std::string& userid, CommanderCallback callback))                              \
  X(19, updateContactSetting,                                                                                      \
    (const std::string& mid, int flag, const std::string& value, CommanderCallback callback))                      \
  X(20, blockRecommendation, (const std::string& id, CommanderCallback callback))                                  \
  X(21, unblockRecommendation, (const std::string& id, CommanderCallback callback))                                \
  X(22, getRecommendationIds, (CommanderCallback callback))                                                        \
  X(23, getBlockedRecommendationIds, (CommanderCallback callback))                                                 \
  X(24, createGroup,                                                                                               \
    (const std::string& name, const std::vector<std::string>& contactIds, CommanderCallback callback))             \
  X(25, updateGroup, (Brantel::CVariantMap& group, CommanderCallback callback))                                    \
  X(26, getGroupIdsJoined, (CommanderCallback callback))                                                           \
  X(27, getGroupIdsInvited, (CommanderCallback callback))                                                          \
  X(28, getCompactGroup, (const std::string& groupId, CommanderCallback callback))                                 \
  X(29, getGroups, (const std::vector<std::string>& groupIds, CommanderCallback callback))                         \
  X(30, inviteIntoGroup,                                                                                           \
    (const std::string& groupId, const std::vector<std::string>& contactIds, CommanderCallback callback))          \
  X(31, cancelGroupInvitation,                                                                                     \
    (const std::string& groupId, const std::vector<std::string>& contactIds, CommanderCallback callback))          \
  X(32, kickoutFromGroup,                                                                                          \
    (const std::string& groupId, const std::vector<std::string>& contactIds, CommanderCallback callback))          \
  X(33, leaveGroup, (const std::string& groupId, CommanderCallback callback))                                      \
  X(34, acceptGroupInvitation, (const std::string& groupId, CommanderCallback callback))                           \
  X(35, rejectGroupInvitation, (const std::string& groupId, CommanderCallback callback))                           \
  X(36, sendMessage, (int seq, long long clientKey, Brantel::CVariantMap& message, CommanderCallback callback))     \
  X(37, compactSendMessage,                                                                                        \
    (long long value, Brantel::CVariantMap& message, short shortValue, CommanderCallback callback))                \
  X(38, sendChatChecked, (const std::string& consumer, std::string lastMessageId, CommanderCallback callback))     \
  X(39, sendChatRemoved, (const std::string& consumer, std::string lastMessageId, CommanderCallback callback))     \
  X(40, getMessageFromHead,                                                                                        \
    (const std::string& messageBoxId, long long seq, int messagesCount, CommanderCallback callback))               \
  X(41, getMessageFromTail,                                                                                        \
    (const std::string& messageBoxId, long long seq, int messagesCount, CommanderCallback callback))               \
  X(42, getRecentMessages, (const std::string& messageBoxId, int messagesCount, CommanderCallback callback))       \
  X(43, getPreviousMessages,                                                                                       \
    (const std::string& messageBoxId, long long endSeq, int messagesCount, CommanderCallback callback))            \
  X(44, getNextMessages,                                                                                           \
    (const std::string& messageBoxId, long long startSeq, int messagesCount, CommanderCallback callback))          \
  X(45, getMessageBoxWrapUpList, (int start, int messageBoxCount, CommanderCallback callback))                     \
  X(46, getReadMessageOps, (const std::string& chatId, CommanderCallback callback))                                \
  X(47, getReadMessageOpsInBulk, (const std::vector<std::string>& chatIds, CommanderCallback callback))            \
  X(48, createRoom,                                                                                                \
    (const std::vector<std::string>& contactIds, CommanderCallback callback, Brantel::CVariantMap optionalData))   \
  X(49, getRoom, (const std::string& roomId, CommanderCallback callback, Brantel::CVariantMap optionalData))       \
  X(50, inviteIntoRoom,                                                                                            \
    (const std::string& roomId, const std::vector<std::string>& contactIds, CommanderCallback callback))           \
  X(51, leaveRoom, (const std::string& roomId, CommanderCallback callback))                                        \
  X(52, getSettingsAttributes, (int attrBitset, CommanderCallback callback))                                       \
  X(53, updateSettingsAttributes, (int attrBitset, Brantel::CVariantMap& settings, CommanderCallback callback))    \
  X(54, getConfigrations,                                                                                          \
    (long long revision, const std::string& regionOfUsim, const std::string& regionOfTelephone,                    \
     const std::string& regionOfLocale, const std::string& carrier, CommanderCallback callback))                   \
  X(55, acquireCallRoute, (const std::string& to, const std::string& voipType, CommanderCallback callback))        \
  X(56, getServerTime, ())

// A table macro ends at the first row without a trailing backslash, so a row appended here needs a
// backslash added to the row before it. The new row then also fails the count check at the end of
// the file until that count is raised.
#define KAVO_BUDDY_COMMANDER_OPERATIONS(X) \
  X(1, getBuddyDetail, (const std::string& buddyMid, CommanderCallback callback))

// The three shop rows share one parameter list. Swapping two whole rows swaps their numbers too,
// giving {2, 1, 3}, which NumberedInOrder rejects. Swapping only the names keeps the numbers in
// order and passes every check. Parameter names may change freely, since they are not part of a
// member's type, but a changed parameter type changes what every call passes.
#define KAVO_SHOP_COMMANDER_OPERATIONS(X)                                                                 \
  X(1, getActivePurchases,                                                                                \
    (long long start, int size, const std::string& language, const std::string& country,                  \
     CommanderCallback callback))                                                                         \
  X(2, getActivePurchaseVersions,                                                                         \
    (long long start, int size, const std::string& language, const std::string& country,                  \
     CommanderCallback callback))                                                                         \
  X(3, getDownloads,                                                                                      \
    (long long start, int size, const std::string& language, const std::string& country,                  \
     CommanderCallback callback))

// getNotificationBadgeCount and fetchNotificationItems have the same parameters. As with the shop
// table, the compile-time checks see only the numbers and the count, never which name sits in
// which row.
#define KAVO_CHANNEL_COMMANDER_OPERATIONS(X)                                         \
  X(1, issueChannelToken, (const std::string& channelId, CommanderCallback callback)) \
  X(2, getNotificationBadgeCount, (long long localRev, CommanderCallback callback))   \
  X(3, fetchNotificationItems, (long long localRev, CommanderCallback callback))      \
  X(4, getChannelInfo, (const std::string& channelId, const std::string& locale, CommanderCallback callback))

// Rows 7 and 11 take CVariantList and CVariantMap by value, so each call constructs the
// operation's own objects from the caller's arguments; the by-value std::string parameters work
// the same way. Row 13 takes sourceType by constant reference, unlike the other rows of this
// table.
#define KAVO_MYHOME_COMMANDER_OPERATIONS(X)                                                                       \
  X(1, getMyHomeContents,                                                                                         \
    (const std::string& userMid, int size, int likeSize, int commentSize, std::string sourceType,                 \
     CommanderCallback callback))                                                                                 \
  X(2, getMyHomePreviousContents,                                                                                 \
    (const std::string& userMid, int size, long long previousPostId, long long previousUpdatedDate, int likeSize, \
     int commentSize, std::string sourceType, CommanderCallback callback))                                        \
  X(3, getMyHomeNextContents,                                                                                     \
    (const std::string& userMid, int size, long long nextPostId, long long nextUpdatedDate, int likeSize,         \
     int commentSize, std::string sourceType, CommanderCallback callback))                                        \
  X(4, deleteMyHomePost, (const std::string& postId, std::string sourceType, CommanderCallback callback))         \
  X(5, getMyHomeInfo, (const std::string& userMid, std::string sourceType, CommanderCallback callback))           \
  X(6, getMyHomeDetailInfo, (const std::string& userMid, std::string sourceType, CommanderCallback callback))     \
  X(7, createMyHomePost,                                                                                          \
    (std::string body, Brantel::CVariantList stickers, std::string sourceType, int originAppSn,                   \
     Brantel::CVariantList medias, Brantel::CVariantMap additionalContent, Brantel::CVariantMap readPermission,   \
     CommanderCallback callback))                                                                                 \
  X(8, createMyHomeObjectId, (std::string sourceType, CommanderCallback callback))                                \
  X(9, getMyHomePageInfo, (std::string url, std::string sourceType, CommanderCallback callback))                  \
  X(10, changeMyHomeCoverImage, (std::string coverImageId, std::string sourceType, CommanderCallback callback))   \
  X(11, shareMyHomePostToHome,                                                                                    \
    (std::string body, std::string sourceType, std::string sharedPostUserMid, long long sharedPostId,             \
     Brantel::CVariantMap readPermission, CommanderCallback callback))                                            \
  X(12, shareMyHomePostToTalk,                                                                                    \
    (std::string receiveMid, std::string userMid, long long postId, std::string sourceType,                       \
     CommanderCallback callback))                                                                                 \
  X(13, getMyHomePost,                                                                                            \
    (const std::string& userMid, long long postId, const std::string& sourceType, int likeSize, int commentSize,  \
     CommanderCallback callback))                                                                                 \
  X(14, getMyHomeOfficialInfo, (const std::string& userMid, std::string sourceType, CommanderCallback callback))  \
  X(15, getTalkRoom, (const std::string& userMid, CommanderCallback callback))                                    \
  X(16, getMyHomeSimpleUI, (CommanderCallback callback))                                                          \
  X(17, setMyHomeSimpleUI, (bool simpleUIEnabled, CommanderCallback callback))

// Row 6 takes recallInfos as a non-constant CVariantList reference, so the operation receives the
// caller's own list rather than a separate object. Row 28 takes buddyGroupIds by value but
// memberUpdated by constant reference, though both are vectors of long long.
#define KAVO_TIMELINE_COMMANDER_OPERATIONS(X)                                                                         \
  X(1, getTimelineActivities, (const std::string& actorId, int activityLimit, CommanderCallback callback))          \
  X(2, getTimelineActivity, (int appSn, const std::string& activityExternalId, CommanderCallback callback))         \
  X(3, getTimelinePreviousActivities,                                                                               \
    (const std::string& actorId, int activityLimit, int appSn, const std::string& activityExternalId,               \
     const std::string& createdAt, CommanderCallback callback))                                                     \
  X(4, getTimelineNextActivities,                                                                                   \
    (const std::string& actorId, int activityLimit, int appSn, const std::string& activityExternalId,               \
     const std::string& createdAt, CommanderCallback callback))                                                     \
  X(5, getTimelineComments,                                                                                         \
    (int appSn, std::string activityExternalId, int limit, std::string commentType, std::string direction,          \
     int groupNo, std::string seqNo, CommanderCallback callback))                                                   \
  X(6, createTimelineComment,                                                                                       \
    (int appSn, std::string activityExternalId, std::string commentText, std::string actorId,                       \
     std::string fromActorId, int stickerId, int packageId, int packageVersion, std::string homeType,               \
     std::string sourceType, Brantel::CVariantList& recallInfos, std::string token, CommanderCallback callback))    \
  X(7, getTimelineLikes,                                                                                            \
    (int appSn, std::string activityExternalId, std::string parentType, int parentSn, int prev, int next,           \
     std::string updatedAt, int limit, std::string fromActorId, CommanderCallback callback))                        \
  X(8, getTimelineLikeType,                                                                                         \
    (int appSn, std::string activityExternalId, std::string actorId, std::string fromActorId,                       \
     CommanderCallback callback))                                                                                   \
  X(9, createTimelineLike,                                                                                          \
    (std::string activityExternalId, std::string likeType, std::string actorId, std::string parentType,             \
     int parentSn, std::string fromActorId, std::string homeType, std::string sourceType,                           \
     CommanderCallback callback))                                                                                   \
  X(10, deleteTimelineLike,                                                                                         \
    (int appSn, std::string activityExternalId, std::string actorId, int likeSn, std::string fromActorId,           \
     CommanderCallback callback))                                                                                   \
  X(11, deleteTimelineComment,                                                                                      \
    (int appSn, std::string activityExternalId, std::string actorId, int commentSn, std::string fromActorId,        \
     CommanderCallback callback))                                                                                   \
  X(12, getTimelineInit, (std::string id, CommanderCallback callback))                                              \
  X(13, getTimelineStatus, (std::string actorId, CommanderCallback callback))                                       \
  X(14, getTimelineContactAutoopen, (std::string id, CommanderCallback callback))                                   \
  X(15, updateTimelineContactAutoopen, (std::string id, bool autoOpen, CommanderCallback callback))                 \
  X(16, addTimelineContactBlock,                                                                                    \
    (std::string id, const std::vector<std::string>& contactIds, CommanderCallback callback))                       \
  X(17, deleteTimelineContactBlock,                                                                                 \
    (std::string id, const std::vector<std::string>& contactIds, CommanderCallback callback))                       \
  X(18, addTimelineContactHide,                                                                                     \
    (std::string id, const std::vector<std::string>& contactIds, CommanderCallback callback))                       \
  X(19, deleteTimelineContactHide,                                                                                  \
    (std::string id, const std::vector<std::string>& contactIds, CommanderCallback callback))                       \
  X(20, getTimelineContactBlockList, (std::string id, CommanderCallback callback))                                  \
  X(21, getTimelineContactHideList, (std::string id, CommanderCallback callback))                                   \
  X(22, getTimelineContackBlockCheck, (std::string id, std::string contactId, CommanderCallback callback))          \
  X(23, createTimelineBuddyGroup,                                                                                   \
    (std::string userMid, std::string name, const std::vector<std::string>& members, CommanderCallback callback))   \
  X(24, deleteTimelineBuddyGroup, (std::string userMid, long long gid, CommanderCallback callback))                 \
  X(25, getTimelineBuddyGroupMembers,                                                                               \
    (std::string userMid, long long gid, int page, int size, CommanderCallback callback))                           \
  X(26, getTimelineBuddyGroupMemberUpdated, (std::string userMid, long long gid, CommanderCallback callback))       \
  X(27, syncTimelineBuddyGroup, (std::string userMid, long long lastUpdated, CommanderCallback callback))           \
  X(28, syncTimelineBuddyGroupMember,                                                                               \
    (std::string userMid, std::vector<long long> buddyGroupIds, const std::vector<long long>& memberUpdated,         \
     CommanderCallback callback))                                                                                   \
  X(29, updateTimelineBuddyGroup,                                                                                   \
    (std::string userMid, long long gid, std::string name, const std::vector<std::string>& addMembers,              \
     const std::vector<std::string>& delMembers, CommanderCallback callback))                                       \
  X(30, getTimelineStatusNewpost,                                                                                   \
    (const std::string& userMid, const std::string& createdAt, const std::string& appSn, const std::string& postId, \
     const std::string& updatedAt, CommanderCallback callback))

// ---- The interfaces, declared from the tables.

#define KAVO_DECLARE_COMMANDER_OPERATION(number, name, parameters) virtual void name parameters = 0;

// Expanding the talk table gives, for row 1, virtual void getAuthQrcode (bool keepLoggedIn) = 0;
// and so on through row 56, whose empty list becomes getServerTime () = 0. Every operation is
// pure, so the class is abstract, and its operations are declared after its destructor.
class ITalkCommander {
 public:
  // Virtual, so deleting an implementation through an ITalkCommander pointer runs the
  // implementation's destructor. The same holds for the buddy, shop, channel and home interfaces
  // below.
  virtual ~ITalkCommander() {}
  // The expansion follows the destructor, which keeps the destructor declared ahead of all 56
  // operations. Each interface in this file declares its destructor first except
  // ITimelineCommander.
  KAVO_TALK_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)
};

// Its table has one row, so this interface declares exactly one operation after its destructor.
class IBuddyCommander {
 public:
  virtual ~IBuddyCommander() {}
  // Expands to virtual void getBuddyDetail (const std::string& buddyMid, CommanderCallback
  // callback) = 0;
  KAVO_BUDDY_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)
};

// Declares three operations that differ only in name, since the shop table gives them identical
// parameter lists.
class IShopCommander {
 public:
  virtual ~IShopCommander() {}
  KAVO_SHOP_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)
};

// Four operations from the channel table: two take a long long revision, and two take a channel id
// string.
class IChannelCommander {
 public:
  virtual ~IChannelCommander() {}
  KAVO_CHANNEL_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)
};

// Seventeen operations from the home table. It is the last interface here that declares a virtual
// destructor ahead of its operations.
class IMyHomeCommander {
 public:
  virtual ~IMyHomeCommander() {}
  KAVO_MYHOME_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)
};

// The one interface without a virtual destructor: its first slot is its
// first operation. It is never deleted through this interface.
class ITimelineCommander {
 public:
  // The expansion is the first thing in the class, so getTimelineActivities is its first declared
  // virtual function. Placing a virtual destructor above it would change that.
  KAVO_TIMELINE_COMMANDER_OPERATIONS(KAVO_DECLARE_COMMANDER_OPERATION)

 protected:
  // Protected and non-virtual. Outside ITimelineCommander and its derived classes, a delete
  // through an ITimelineCommander pointer does not compile, while ICommanderService's destructor
  // can still call it as a base-class destructor.
  ~ITimelineCommander() {}
};

#undef KAVO_DECLARE_COMMANDER_OPERATION

// The command service: the six interfaces under one object, IService first
// (the pointer QueryService hands out is this object's address). It declares
// no operation of its own.
class ICommanderService : public IService,
                          public ITalkCommander,
                          public IBuddyCommander,
                          public IShopCommander,
                          public IChannelCommander,
                          public IMyHomeCommander,
                          public ITimelineCommander {
 public:
  // override compiles because ITalkCommander and four other bases declare virtual destructors, so
  // this one is virtual too. Deleting an ICommanderService through a pointer to one of those bases
  // runs it and then every base destructor, ITimelineCommander's included.
  ~ICommanderService() override {}
};

// ---- Compile-time checks of the tables.

namespace commander_tables {

// True when numbers[i] is i + 1 for every i.
template <std::size_t N>
constexpr bool NumberedInOrder(const int (&numbers)[N]) {
  // A loop in a constexpr function needs C++14. It runs at compile time, with each static_assert
  // below passing one table's array and N deduced from that array's length.
  for (std::size_t i = 0; i < N; ++i) {
    // Stops at the first number out of place: for {1, 2, 4} it compares 4 with 3 at i = 2 and
    // returns false. A repeated number such as {1, 2, 2} fails the same way, as does a table that
    // starts at 0.
    if (numbers[i] != static_cast<int>(i) + 1) return false;
  }
  // Reached only when every element matched. N is never 0, because every table has at least one
  // row and C++ allows no zero-length array.
  return true;
}

// Drops the name and the parameters and leaves the number followed by a comma, so the buddy table
// expands to {1,}. The trailing comma is allowed in a brace initializer.
#define KAVO_COMMANDER_OPERATION_NUMBER(number, name, parameters) number,
// The array length is deduced from the rows, here 56. inline constexpr gives the array one
// definition shared by every translation unit that includes the header.
inline constexpr int kTalk[] = {KAVO_TALK_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
// A single-element array, {1}.
inline constexpr int kBuddy[] = {KAVO_BUDDY_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
// Three numbers from the shop table.
inline constexpr int kShop[] = {KAVO_SHOP_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
inline constexpr int kChannel[] = {KAVO_CHANNEL_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
// Seventeen numbers, 1 through 17, from the home table.
inline constexpr int kMyHome[] = {KAVO_MYHOME_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
// Thirty numbers from the timeline table. The array reads the same macro the interface was
// declared from, so the checks and the declarations cannot disagree about how many rows there are
// or their order.
inline constexpr int kTimeline[] = {KAVO_TIMELINE_COMMANDER_OPERATIONS(KAVO_COMMANDER_OPERATION_NUMBER)};
#undef KAVO_COMMANDER_OPERATION_NUMBER

// Evaluated at compile time, and a false result stops the build with the message. For example,
// renumbering talk row 30 as 31 makes NumberedInOrder fail at i = 29.
static_assert(NumberedInOrder(kTalk), "talk operations must be numbered 1..N in table order");
// With one row, this passes only while that row is numbered 1.
static_assert(NumberedInOrder(kBuddy), "buddy operations must be numbered 1..N in table order");
// Catches a shop row moved together with its number, since {2, 1, 3} fails at i = 0.
static_assert(NumberedInOrder(kShop), "shop operations must be numbered 1..N in table order");
static_assert(NumberedInOrder(kChannel), "channel operations must be numbered 1..N in table order");
// A home row dropped from the middle without renumbering leaves a gap, such as 5 followed by 7,
// which fails here.
static_assert(NumberedInOrder(kMyHome), "home operations must be numbered 1..N in table order");
// A timeline row inserted in the middle with the next free number, 31, fails here because 31 sits
// where a smaller number was expected.
static_assert(NumberedInOrder(kTimeline), "timeline operations must be numbered 1..N in table order");

// The slots the client was built against: a row added or dropped at the end
// of a table changes them too.
static_assert(sizeof kTalk / sizeof kTalk[0] == 56, "the talk commander has 56 operations");
// The order checks pass for any table numbered 1..N, so a row appended with the next number would
// pass them, and these counts catch that case. For buddy, appending row 2 makes the count 2 and
// fails here.
static_assert(sizeof kBuddy / sizeof kBuddy[0] == 1, "the buddy commander has 1 operation");
static_assert(sizeof kShop / sizeof kShop[0] == 3, "the shop commander has 3 operations");
// Four channel rows.
static_assert(sizeof kChannel / sizeof kChannel[0] == 4, "the channel commander has 4 operations");
static_assert(sizeof kMyHome / sizeof kMyHome[0] == 17, "the home commander has 17 operations");
// Changing a count here must go with the matching table change, or one of the two kinds of check
// fails.
static_assert(sizeof kTimeline / sizeof kTimeline[0] == 30, "the timeline commander has 30 operations");

}  // namespace commander_tables

}  // namespace thrift
}  // namespace kavo
