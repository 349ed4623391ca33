// The operations of the timeline feature: each builds its REST command.
#include "command/CommanderRoutes.h"

#include <string>
#include <vector>

namespace kavo {
namespace thrift {

// ---- ITimelineCommander

void CCommanderService::getTimelineActivities(const std::string& actorId, int activityLimit,
                                              CommanderCallback callback) {
  // The newest activities: the previous-page command without a cursor.
  __send<route::getTimelineActivities>([&](auto& command) {
    // The 0 and the two empty strings sit where getTimelinePreviousActivities passes appSn,
    // activityExternalId and createdAt, so initialize receives no starting activity. The callback
    // is moved into the command.
    command.initialize(actorId, activityLimit, 0, std::string(), std::string(), std::move(callback));
  });
}

void CCommanderService::getTimelineActivity(int appSn, const std::string& activityExternalId,
                                            CommanderCallback callback) {
  // This single-activity lookup fills two fields and leaves the callback with __send, unlike the
  // activity-list commands, which give it to initialize.
  __send<route::getTimelineActivity>(std::move(callback), [&](auto& command) {
    command.m_nContentAppSn = appSn;
    command.m_strContentActivityExternalId = activityExternalId;
  });
}

void CCommanderService::getTimelinePreviousActivities(const std::string& actorId, int activityLimit, int appSn,
                                                      const std::string& activityExternalId,
                                                      const std::string& createdAt, CommanderCallback callback) {
  __send<route::getTimelinePreviousActivities>([&](auto& command) {
    // The callback is moved into initialize, so the command keeps it. The arguments follow the
    // same order as in getTimelineActivities, with the real cursor values in place of 0 and the
    // empty strings.
    command.initialize(actorId, activityLimit, appSn, activityExternalId, createdAt, std::move(callback));
  });
}

void CCommanderService::getTimelineNextActivities(const std::string& actorId, int activityLimit, int appSn,
                                                  const std::string& activityExternalId, const std::string& createdAt,
                                                  CommanderCallback callback) {
  __send<route::getTimelineNextActivities>([&](auto& command) {
    // This passes the same argument list, in the same order, as the previous-page form; only the
    // route differs.
    command.initialize(actorId, activityLimit, appSn, activityExternalId, createdAt, std::move(callback));
  });
}

void CCommanderService::getTimelineComments(int appSn, std::string activityExternalId, int limit,
                                            std::string commentType, std::string direction, int groupNo,
                                            std::string seqNo, CommanderCallback callback) {
  __send<route::getTimelineComments>([&](auto& command) {
    // The string parameters arrive by value but are passed to initialize as named values, not
    // moved; only the callback is moved.
    command.initialize(appSn, activityExternalId, limit, commentType, direction, groupNo, seqNo, std::move(callback));
  });
}

void CCommanderService::createTimelineComment(int appSn, std::string activityExternalId, std::string commentText,
                                              std::string actorId, std::string fromActorId, int stickerId,
                                              int packageId, int packageVersion, std::string homeType,
                                              std::string sourceType, Brantel::CVariantList& recallInfos,
                                              std::string token, CommanderCallback callback) {
  __send<route::createTimelineComment>([&](auto& command) {
    // recallInfos is a non-const reference, but initialize gets recallInfos.deepClone(), so the
    // command holds its own nested copy of the list rather than the caller's.
    command.initialize(appSn, activityExternalId, commentText, actorId, fromActorId, stickerId, packageId,
                       packageVersion, homeType, sourceType, recallInfos.deepClone(), token, std::move(callback));
  });
}

void CCommanderService::getTimelineLikes(int appSn, std::string activityExternalId, std::string parentType,
                                         int parentSn, int prev, int next, std::string updatedAt, int limit,
                                         std::string fromActorId, CommanderCallback callback) {
  __send<route::getTimelineLikes>([&](auto& command) {
    // prev, next, updatedAt and limit come straight from the caller and reach initialize
    // unchanged, with the callback last.
    command.initialize(appSn, activityExternalId, parentType, parentSn, prev, next, updatedAt, limit, fromActorId,
                       std::move(callback));
  });
}

void CCommanderService::getTimelineLikeType(int appSn, std::string activityExternalId, std::string actorId,
                                            std::string fromActorId, CommanderCallback callback) {
  __send<route::getTimelineLikeType>([&](auto& command) {
    // Four identity values and the callback go to initialize; none of them is checked here.
    command.initialize(appSn, activityExternalId, actorId, fromActorId, std::move(callback));
  });
}

void CCommanderService::createTimelineLike(std::string activityExternalId, std::string likeType, std::string actorId,
                                           std::string parentType, int parentSn, std::string fromActorId,
                                           std::string homeType, std::string sourceType, CommanderCallback callback) {
  __send<route::createTimelineLike>([&](auto& command) {
    // Unlike the other like and comment commands, this one takes no appSn. The like is named by
    // activityExternalId together with parentType and parentSn.
    command.initialize(activityExternalId, likeType, actorId, parentType, parentSn, fromActorId, homeType, sourceType,
                       std::move(callback));
  });
}

void CCommanderService::deleteTimelineLike(int appSn, std::string activityExternalId, std::string actorId, int likeSn,
                                           std::string fromActorId, CommanderCallback callback) {
  // The timeline service has no request for removing a like: the command
  // answers the callback without one.
  __send<route::deleteTimelineLike>([&](auto& command) {
    // The callback moves into the command, which answers it.
    command.initialize(appSn, activityExternalId, actorId, likeSn, fromActorId, std::move(callback));
  });
}

void CCommanderService::deleteTimelineComment(int appSn, std::string activityExternalId, std::string actorId,
                                              int commentSn, std::string fromActorId, CommanderCallback callback) {
  __send<route::deleteTimelineComment>([&](auto& command) {
    // This mirrors deleteTimelineLike, with commentSn in place of likeSn.
    command.initialize(appSn, activityExternalId, actorId, commentSn, fromActorId, std::move(callback));
  });
}

void CCommanderService::getTimelineInit(std::string id, CommanderCallback callback) {
  __send<route::getTimelineInit>(std::move(callback), [&](auto& command) {
    // id is taken by value and moved into the field, leaving the caller's string untouched.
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
    // The read and the update of auto-open both fill m_strId; the update also stores the flag.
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
    // contactIds is copied from the const reference. The four block and hide methods fill the same
    // two fields and differ only in route.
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
    // The block list and the hide list are each fetched by id alone.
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
    // Both strings are taken by value and moved, so the check carries one contact id under the
    // given id.
    command.m_strId = std::move(id);
    command.m_strContactId = std::move(contactId);
  });
}

void CCommanderService::createTimelineBuddyGroup(std::string userMid, std::string name,
                                                 const std::vector<std::string>& members, CommanderCallback callback) {
  // The callback is moved into initialize together with the user mid, name and members.
  __send<route::createTimelineBuddyGroup>(
      [&](auto& command) { command.initialize(userMid, name, members, std::move(callback)); });
}

void CCommanderService::deleteTimelineBuddyGroup(std::string userMid, long long gid, CommanderCallback callback) {
  __send<route::deleteTimelineBuddyGroup>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    // The delete needs only the user mid and the 64-bit gid.
    command.m_llGid = gid;
  });
}

void CCommanderService::getTimelineBuddyGroupMembers(std::string userMid, long long gid, int page, int size,
                                                     CommanderCallback callback) {
  __send<route::getTimelineBuddyGroupMembers>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = std::move(userMid);
    command.m_llGid = gid;
    // page and size pass straight through, with no bounds check here.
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
    // lastUpdated is stored as the 64-bit value the caller passed, beside the user mid.
    command.m_llLastUpdated = lastUpdated;
  });
}

void CCommanderService::syncTimelineBuddyGroupMember(std::string userMid, std::vector<long long> buddyGroupIds,
                                                     const std::vector<long long>& memberUpdated,
                                                     CommanderCallback callback) {
  __send<route::syncTimelineBuddyGroupMember>([&](auto& command) {
    // buddyGroupIds arrives by value and memberUpdated by const reference; both go to initialize
    // without being moved.
    command.initialize(userMid, buddyGroupIds, memberUpdated, std::move(callback));
  });
}

void CCommanderService::updateTimelineBuddyGroup(std::string userMid, long long gid, std::string name,
                                                 const std::vector<std::string>& addMembers,
                                                 const std::vector<std::string>& delMembers,
                                                 CommanderCallback callback) {
  __send<route::updateTimelineBuddyGroup>([&](auto& command) {
    // addMembers and delMembers go in as separate lists, so one call can both add and remove
    // members, with the new name passed alongside.
    command.initialize(userMid, gid, name, addMembers, delMembers, std::move(callback));
  });
}

void CCommanderService::getTimelineStatusNewpost(const std::string& userMid, const std::string& createdAt,
                                                 const std::string& appSn, const std::string& postId,
                                                 const std::string& updatedAt, CommanderCallback callback) {
  __send<route::getTimelineStatusNewpost>([&](auto& command) {
    // All five values arrive as strings, appSn included, unlike the int appSn of the other
    // timeline methods.
    command.initialize(userMid, createdAt, appSn, postId, updatedAt, std::move(callback));
  });
}

}  // namespace thrift
}  // namespace kavo
