/*
 * Maps each operation of the command service to a route: a struct in namespace route, named after
 * the operation, that names the command class to build and the retry and front flags to queue it
 * with. The X-macro list is expanded twice, once to define the route structs and once to count its
 * rows against the number of operations. The three __send overloads are the only path from an
 * operation to the session service. The callback overloads wrap the caller's fill so the callback
 * is set after the fields. The base overload checks the binding, builds the command, fills it and
 * passes it to sendCommand with the route's flags.
 */
#pragma once
// The routes of the command service's operations, and the sending that they
// share. Included only by the Commander*Operations.cc files, which define the
// operations, one file per kind of command.
//
// Threading: as CCommanderService, the client's main thread only.
#include <memory>
#include <utility>

#include "command/CommanderService.h"
#include "command/MyHomeCommands.h"
#include "command/ThriftCommands.h"
#include "command/TimelineCommands.h"

namespace kavo {
namespace thrift {
namespace route {

// The routes: the command each operation builds and the two flags it is
// queued with. Retry gives the queue item three retries; Front queues it at
// the head of its worker's queue.

constexpr bool kRetry = true;
constexpr bool kNoRetry = false;
// Named flags make each row read as (retry, front) instead of two bare booleans; kRetry and kFront
// are both true, so only their position in a row tells them apart.
constexpr bool kFront = true;
constexpr bool kTail = false;

// Each row is X(operation, command class, retry flag, front flag); the operation name becomes the
// route struct's name and must match the operation that uses it. One class may serve several rows:
// getMyHomeContents and getMyHomePreviousContents both build CMyHomeGetPreviousContents, and
// getTimelineActivities and getTimelinePreviousActivities both build
// CTimelineGetPreviousActivities. Five rows queue at the front (getAuthQrcode, getProfile,
// getRecentMessages, getServerTime, issueChannelToken) and eight are sent without retry. Adding or
// removing a row changes the count checked below.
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

// For a row such as X(getProfile, CGetProfile, kNoRetry, kFront) this yields struct
// route::getProfile with Command = CGetProfile, kRetried = false and kAtFront = true. __send reads
// only these three members, and the command class must be default-constructible because
// make_unique builds it with no arguments.
#define KAVO_COMMANDER_ROUTE(operation, CommandClass, retry, front) \
  struct operation {                                                \
    using Command = CommandClass;                                   \
    static constexpr bool kRetried = retry;                         \
    static constexpr bool kAtFront = front;                         \
  };
// Expands the list into one route struct per row; an operation name that appears twice would
// define the same struct twice and fail to compile.
KAVO_COMMANDER_ROUTES(KAVO_COMMANDER_ROUTE)
#undef KAVO_COMMANDER_ROUTE

// One route per operation of the six interfaces (each operation names its
// own, so a missing one fails to compile).
#define KAVO_ONE_ROUTE(...) +1
static_assert(0 KAVO_COMMANDER_ROUTES(KAVO_ONE_ROUTE) == 111, "one route per operation");
#undef KAVO_ONE_ROUTE
#undef KAVO_COMMANDER_ROUTES

}  // namespace route

// The order is fixed: the binding is checked before anything is built, the command is filled
// completely before it is handed over, and only then released. So the session service never
// receives a half-filled command, and no command is built for an unbound service.
template <class Route, class Fill>
void CCommanderService::__send(Fill&& fill) {
  // An unbound service returns here, before fill runs. In the callback overloads setCallback is
  // then never reached, so the callback stays in the operation's parameter and is destroyed
  // uncalled when the operation returns. Operations that pass the callback to initialize inside
  // fill likewise never hand it to a command.
  if (!m_pSessionService) return;
  // Filling may throw (memory exhausted); the command is then freed and
  // nothing is queued.
  auto command = std::make_unique<typename Route::Command>();
  // fill receives the concrete Command type, which is why each operation's generic lambda (auto&)
  // can set that class's own fields or call its own initialize.
  fill(*command);
  // release() runs while the arguments are evaluated, so from here on the unique_ptr owns nothing
  // and the command belongs to the session service. The flags come from the route; for example,
  // every home operation is queued with retry true and front false.
  m_pSessionService->sendCommand(command.release(), Route::kRetried, Route::kAtFront);
}

// The wrapping lambda captures the callback by reference, which holds because the inner __send
// calls it before returning.
template <class Route, class Fill>
void CCommanderService::__send(CommanderCallback callback, Fill&& fill) {
  __send<Route>([&](auto& command) {
    fill(command);
    // The callback is set after the operation's own fill, and it is moved only here, so when the
    // service is unbound the move never happens.
    command.setCallback(std::move(callback));
  });
}

template <class Route>
void CCommanderService::__send(CommanderCallback callback) {
  // The empty fill leaves every field as the command's default constructor set it. Operations
  // whose only argument is the callback use this overload, for example getMyHomeSimpleUI.
  __send<Route>(std::move(callback), [](auto&) {});
}

}  // namespace thrift
}  // namespace kavo
