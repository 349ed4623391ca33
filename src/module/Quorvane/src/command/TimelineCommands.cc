/*
 * Builds the requests of the timeline commands, each sent to the timeline host. Each class gets
 * its route (command id, host getter, path, HTTP method) from one row of KAVO_TIMELINE_COMMANDS
 * through its constructor, and gets its values from its initialize (which also stores the
 * callback) or from its members directly. Its describe writes those values into a CRestFields.
 * buildParameter turns that into a record, and onAboutToRequest puts the same fields on the query
 * of GET commands. Likes and comments pick a MyHome channel from the timeline host's name and send
 * that channel's access token. CTimelineLikeDelete has no row and sends nothing.
 */
#include "command/TimelineCommands.h"

#include <algorithm>

#include "command/ResultKeys.h"
#include "host/HostConstants.h"
#include "host/HostService.h"

namespace kavo {
namespace thrift {

namespace {

using Brantel::HTTP_METHOD_GET;
using Brantel::HTTP_METHOD_POST;

// The row of each class: id, path, method (the host is the timeline host);
// each constructor takes its class's row (k<class>Route).
#define KAVO_TIMELINE_COMMANDS(X)                                                          \
  X(CTimelineGetPreviousActivities, 21200, kUrlTimelineActivities, POST)                   \
  X(CTimelineGetNextActivities, 21201, kUrlTimelineActivities, POST)                       \
  X(CTimelineGetContent, 21202, kUrlTimelineActivity, POST)                                \
  X(CTimelineCreateLike, 21204, kUrlTimelineLikeCreate, POST)                              \
  X(CTimelineGetLikes, 21205, kUrlTimelineLikes, POST)                                     \
  X(CTimelineGetLikeType, 21206, kUrlTimelineLike, POST)                                   \
  X(CTimelineCreateComment, 21207, kUrlTimelineCommentCreate, POST)                        \
  X(GTimelineGetComments, 21209, kUrlTimelineComments, POST)                               \
  X(CTimelineCommentDelete, 21210, kUrlTimelineCommentDel, POST)                           \
  X(CTimelineContactBlockAdd, 21211, kUrlTimelineContactBlockAdd, POST)                    \
  X(CTimelineContactReleaseAdd, 21212, kUrlTimelineContactReleaseAdd, POST)                \
  X(CTimelineContactsBlock, 21213, kUrlTimelineContactsBlock, POST)                        \
  X(CTimelineContactAutoopenUpdate, 21214, kUrlTimelineContactAutoopenUpdate, POST)        \
  X(CTimelineContactAutoopen, 21215, kUrlTimelineContactAutoopen, POST)                    \
  X(CTimelineContactHideAdd, 21216, kUrlTimelineContactHideAdd, POST)                      \
  X(CTimelineContactHideDel, 21217, kUrlTimelineContactHideDel, POST)                      \
  X(CTimelineContactHide, 21218, kUrlTimelineContactHide, POST)                            \
  X(CTimelineContactsHide, 21219, kUrlTimelineContactsHide, POST)                          \
  X(CTimelineTimelineStatus, 21220, kUrlTimelineTimelineStatus, POST)                      \
  X(CTimelineTimelineinit, 21221, kUrlTimelineTimelineInit, POST)                          \
  X(CTimelineBuddyGroupCreate, 21222, kUrlTimelineBuddyGroupCreate, POST)                  \
  X(CTimelineBuddyGroupDelete, 21223, kUrlTimelineBuddyGroupDelete, POST)                  \
  X(CTimelineBuddyGroupMembers, 21224, kUrlTimelineBuddyGroupMembers, GET)                 \
  X(CTimelineBuddyGroupMemberUpdated, 21225, kUrlTimelineBuddyGroupMemberUpdated, GET)     \
  X(CTimelineBuddyGroupSync, 21226, kUrlTimelineBuddyGroupSync, GET)                       \
  X(CTimelineBuddyGroupSyncMember, 21227, kUrlTimelineBuddyGroupSyncMember, POST)          \
  X(CTimelineBuddyGroupUpdate, 21228, kUrlTimelineBuddyGroupUpdate, POST)                  \
  X(CTimelineTimelineStatusNewpost, 21229, kUrlTimelineStatusNewPost, GET)

// Expands one row into a route constant named k<class>Route. For example, the CTimelineGetLikes
// row gives kCTimelineGetLikesRoute = {21205, &IHostService::getTimelineHost, kUrlTimelineLikes,
// HTTP_METHOD_POST}. The host is stored as a getter, not a string, so it is read when the request
// is made.
#define KAVO_TIMELINE_ROUTE(cls, id, path, method) \
  const RestRoute k##cls##Route = {id, &IHostService::getTimelineHost, path, HTTP_METHOD_##method};
// Defines one route constant per row, inside the anonymous namespace, so only this file's
// constructors can use them.
KAVO_TIMELINE_COMMANDS(KAVO_TIMELINE_ROUTE)
#undef KAVO_TIMELINE_ROUTE

// The MyHome channel that likes and comments are made in: the beta-stage
// channel when the timeline host's name contains "beta" as written (letter
// case counts here, unlike the choice of the request's own channel).
std::string MyHomeChannelOfTimelineHost() {
  // The host is read from the host service on every call, so the channel can change between two
  // commands if the timeline host changes. For example, a host name containing "beta" picks the
  // beta channel, while one containing only "BETA" does not.
  return CSingletonT<CHostService>::Instance()->getTimelineHost().find("beta") != std::string::npos
             ? kMyHomeChannelId_Beta
             : kMyHomeChannelId;
}

// {"actorId": id}, the actor a like or comment is made as.
CRestFields From(const std::string& actorId) {
  // Builds the nested object used as "from" by likes, comments and comment deletion. "actorId" is
  // written even when the id is empty.
  CRestFields from;
  from.Text("actorId", actorId);
  return from;
}

}  // namespace

// Fields are built fresh on each call from the members as they are at that moment. The route's
// method does not matter here; onAboutToRequest decides whether a GET also puts them on the query.
Brantel::CDataSet CTimelineCommand::buildParameter() {
  CRestFields fields;
  describe(fields);
  return fields.Record();
}

void CTimelineCommand::onAboutToRequest(Brantel::IHttpClient* client) {
  // A POST carries the record as its body; a GET its fields as the query.
  if (getMethod() != HTTP_METHOD_GET) return;
  // Only GET commands reach this point: the buddy-group members, member-updated and sync commands
  // and the new-post status command. describe runs again here, so it should read members only.
  CRestFields fields;
  describe(fields);
  fields.AddTo(client);
}

// Stores the paging values and the callback. Zero or empty values are left out later by describe
// rather than rejected here.
void CTimelineActivityPage::initialize(const std::string& actorId, int activityLimit, int appSn,
                                       const std::string& activityExternalId, const std::string& createdAt,
                                       std::shared_ptr<ICmdCallback> callback) {
  m_strActorId = actorId;
  m_nActivityLimit = activityLimit;
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strCreatedAt = createdAt;
  setCallback(std::move(callback));
}

// The cursor goes under m_pszCursorName ("prev" or "next", set by the constructor) and is left out
// entirely when all three cursor values are unset. For example, appSn 0, an empty id and createdAt
// "T" give cursor {"createdAt": "T"}. "actorId" and "applyActivityMerge" (always false) are always
// sent; activityLimit is sent only when positive.
void CTimelineActivityPage::describe(CRestFields& fields) {
  CRestFields cursor;
  cursor.Int("appSn", m_nAppSn, m_nAppSn != 0)
      .Text("activityExternalId", m_strActivityExternalId, !m_strActivityExternalId.empty())
      .Text("createdAt", m_strCreatedAt, !m_strCreatedAt.empty());
  fields.Text("actorId", m_strActorId)
      .Int("activityLimit", m_nActivityLimit, m_nActivityLimit > 0)
      .Object(m_pszCursorName, cursor, !cursor.Empty())
      .Bool("applyActivityMerge", false);
}

CTimelineGetPreviousActivities::CTimelineGetPreviousActivities()
    : CTimelineActivityPage(kCTimelineGetPreviousActivitiesRoute, "prev") {}
// Lets a subclass keep the "prev" cursor name but use its own route; CTimelineGetContent uses
// this.
CTimelineGetPreviousActivities::CTimelineGetPreviousActivities(const RestRoute& route)
    : CTimelineActivityPage(route, "prev") {}
CTimelineGetNextActivities::CTimelineGetNextActivities()
    : CTimelineActivityPage(kCTimelineGetNextActivitiesRoute, "next") {}
// Shares the base of the previous-activities page but replaces its describe, so the paging fields
// are never sent for this command.
CTimelineGetContent::CTimelineGetContent() : CTimelineGetPreviousActivities(kCTimelineGetContentRoute) {}
CTimelineCreateLike::CTimelineCreateLike() : CTimelineCommand(kCTimelineCreateLikeRoute) {}
CTimelineGetLikes::CTimelineGetLikes() : CTimelineCommand(kCTimelineGetLikesRoute) {}
CTimelineGetLikeType::CTimelineGetLikeType() : CTimelineCommand(kCTimelineGetLikeTypeRoute) {}
CTimelineCreateComment::CTimelineCreateComment() : CTimelineCommand(kCTimelineCreateCommentRoute) {}
GTimelineGetComments::GTimelineGetComments() : CTimelineCommand(kGTimelineGetCommentsRoute) {}
CTimelineCommentDelete::CTimelineCommentDelete() : CTimelineCommand(kCTimelineCommentDeleteRoute) {}
// The four contact-list changes (block add, release add, hide add, hide del) share one describe
// and differ only in their route.
CTimelineContactBlockAdd::CTimelineContactBlockAdd() : CTimelineContactListChange(kCTimelineContactBlockAddRoute) {}
CTimelineContactReleaseAdd::CTimelineContactReleaseAdd()
    : CTimelineContactListChange(kCTimelineContactReleaseAddRoute) {}
CTimelineContactHideAdd::CTimelineContactHideAdd() : CTimelineContactListChange(kCTimelineContactHideAddRoute) {}
CTimelineContactHideDel::CTimelineContactHideDel() : CTimelineContactListChange(kCTimelineContactHideDelRoute) {}
// These four commands send only "id" and differ only in their route.
CTimelineContactsBlock::CTimelineContactsBlock() : CTimelineIdQuery(kCTimelineContactsBlockRoute) {}
CTimelineContactsHide::CTimelineContactsHide() : CTimelineIdQuery(kCTimelineContactsHideRoute) {}
CTimelineContactAutoopen::CTimelineContactAutoopen() : CTimelineIdQuery(kCTimelineContactAutoopenRoute) {}
CTimelineTimelineinit::CTimelineTimelineinit() : CTimelineIdQuery(kCTimelineTimelineinitRoute) {}
CTimelineContactHide::CTimelineContactHide() : CTimelineCommand(kCTimelineContactHideRoute) {}
CTimelineContactAutoopenUpdate::CTimelineContactAutoopenUpdate()
    : CTimelineCommand(kCTimelineContactAutoopenUpdateRoute) {}
CTimelineTimelineStatus::CTimelineTimelineStatus() : CTimelineCommand(kCTimelineTimelineStatusRoute) {}
CTimelineBuddyGroupCreate::CTimelineBuddyGroupCreate() : CTimelineCommand(kCTimelineBuddyGroupCreateRoute) {}
CTimelineBuddyGroupDelete::CTimelineBuddyGroupDelete() : CTimelineCommand(kCTimelineBuddyGroupDeleteRoute) {}
CTimelineBuddyGroupMembers::CTimelineBuddyGroupMembers() : CTimelineCommand(kCTimelineBuddyGroupMembersRoute) {}
CTimelineBuddyGroupMemberUpdated::CTimelineBuddyGroupMemberUpdated()
    : CTimelineCommand(kCTimelineBuddyGroupMemberUpdatedRoute) {}
CTimelineBuddyGroupSync::CTimelineBuddyGroupSync() : CTimelineCommand(kCTimelineBuddyGroupSyncRoute) {}
CTimelineBuddyGroupSyncMember::CTimelineBuddyGroupSyncMember()
    : CTimelineCommand(kCTimelineBuddyGroupSyncMemberRoute) {}
CTimelineBuddyGroupUpdate::CTimelineBuddyGroupUpdate() : CTimelineCommand(kCTimelineBuddyGroupUpdateRoute) {}
CTimelineTimelineStatusNewpost::CTimelineTimelineStatusNewpost()
    : CTimelineCommand(kCTimelineTimelineStatusNewpostRoute) {}

void CTimelineGetContent::describe(CRestFields& fields) {
  // Both fields are always sent, even when zero or empty. They come from the content members, not
  // the paging members of the base class.
  fields.Int("appSn", m_nContentAppSn).Text("activityExternalId", m_strContentActivityExternalId);
}

void CTimelineCreateLike::initialize(const std::string& activityExternalId, const std::string& likeType,
                                     const std::string& actorId, const std::string& parentType, int parentSn,
                                     const std::string& fromActorId, const std::string& homeType,
                                     const std::string& sourceType, std::shared_ptr<ICmdCallback> callback) {
  m_strActivityExternalId = activityExternalId;
  m_strLikeType = likeType;
  m_strActorId = actorId;
  m_strParentType = parentType;
  m_nParentSn = parentSn;
  m_strFromActorId = fromActorId;
  m_strHomeType = homeType;
  m_strSourceType = sourceType;
  setCallback(std::move(callback));
}

void CTimelineCreateLike::describe(CRestFields& fields) {
  // The channel is computed once, so "appSn" and "token" name the same channel even if the host
  // changes during the call. Here "appSn" is the channel id as text, not a number held by the
  // command.
  const std::string channel = MyHomeChannelOfTimelineHost();
  // parentType, parentSn, homeType and sourceType are left out when empty or zero. The ids,
  // likeType and "from" are always sent.
  fields.Text("activityExternalId", m_strActivityExternalId)
      .Text("likeType", m_strLikeType)
      .Text("actorId", m_strActorId)
      .Text("parentType", m_strParentType, !m_strParentType.empty())
      .Int("parentSn", m_nParentSn, m_nParentSn != 0)
      .Text("appSn", channel)
      .Text("token", getChannelAccessToken(channel))
      .Object("from", From(m_strFromActorId))
      .Text("homeType", m_strHomeType, !m_strHomeType.empty())
      .Text("sourceType", m_strSourceType, !m_strSourceType.empty());
}

void CTimelineGetLikes::initialize(int appSn, const std::string& activityExternalId, const std::string& parentType,
                                   int parentSn, int prev, int next, const std::string& updatedAt, int limit,
                                   const std::string& fromActorId, std::shared_ptr<ICmdCallback> callback) {
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strParentType = parentType;
  m_nParentSn = parentSn;
  m_nPrev = prev;
  m_nNext = next;
  m_strUpdatedAt = updatedAt;
  m_nLimit = limit;
  m_strFromActorId = fromActorId;
  setCallback(std::move(callback));
}

void CTimelineGetLikes::describe(CRestFields& fields) {
  // appSn is always sent as an integer. prev, next, parentSn and limit are left out when 0, so 0
  // cannot be sent for them.
  fields.Int("appSn", m_nAppSn)
      .Text("activityExternalId", m_strActivityExternalId)
      .Text("parentType", m_strParentType, !m_strParentType.empty())
      .Int("parentSn", m_nParentSn, m_nParentSn != 0)
      .Int("prev", m_nPrev, m_nPrev != 0)
      .Int("next", m_nNext, m_nNext != 0)
      .Text("updatedAt", m_strUpdatedAt, !m_strUpdatedAt.empty())
      .Int("limit", m_nLimit, m_nLimit != 0)
      .Object("from", From(m_strFromActorId));
}

void CTimelineGetLikeType::initialize(int appSn, const std::string& activityExternalId, const std::string& actorId,
                                      const std::string& fromActorId, std::shared_ptr<ICmdCallback> callback) {
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strActorId = actorId;
  m_strFromActorId = fromActorId;
  setCallback(std::move(callback));
}

void CTimelineGetLikeType::describe(CRestFields& fields) {
  // The service reads the top-level actor under a name with a trailing space.
  fields.Int("appSn", m_nAppSn)
      .Text("activityExternalId", m_strActivityExternalId)
      .Text("actorId ", m_strActorId)
      .Object("from", From(m_strFromActorId));
}

void CTimelineCreateComment::initialize(int appSn, const std::string& activityExternalId,
                                        const std::string& commentText, const std::string& actorId,
                                        const std::string& fromActorId, int stickerId, int packageId,
                                        int packageVersion, const std::string& homeType, const std::string& sourceType,
                                        const Brantel::CVariantList& recallInfos, const std::string& recallToken,
                                        std::shared_ptr<ICmdCallback> callback) {
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strCommentText = commentText;
  m_strActorId = actorId;
  m_strFromActorId = fromActorId;
  m_nStickerId = stickerId;
  m_nPackageId = packageId;
  m_nPackageVersion = packageVersion;
  m_strHomeType = homeType;
  m_strSourceType = sourceType;
  m_recallInfos = recallInfos;
  m_strRecallToken = recallToken;
  setCallback(std::move(callback));
}

void CTimelineCreateComment::describe(CRestFields& fields) {
  CRestFields comment;
  // The comment text and "from" are always present. An empty text is sent as it is.
  comment.Text("commentText", m_strCommentText).Object("from", From(m_strFromActorId));
  // A sticker is attached only for a positive package id. For example, stickerId 7, packageId 3
  // and version 1 give contentsList [{"categoryId": "sticker", "extData": {"id": 7, "packageId":
  // 3, "packageVersion": 1}}]. With packageId 0 the sticker id is ignored.
  if (m_nPackageId > 0) {
    CRestFields extData;
    extData.Int("id", m_nStickerId).Int("packageId", m_nPackageId).Int("packageVersion", m_nPackageVersion);
    CRestFields sticker;
    sticker.Text("categoryId", "sticker").Object("extData", extData);
    comment.ObjectArray("contentsList", {sticker});
  }
  // The channel token is fetched even when recall information will follow and replace it.
  fields.Int("appSn", m_nAppSn)
      .Text("activityExternalId", m_strActivityExternalId)
      .Text("actorId", m_strActorId)
      .Text("token", getChannelAccessToken(MyHomeChannelOfTimelineHost()))
      .Object("comment", comment)
      .Text("homeType", m_strHomeType, !m_strHomeType.empty())
      .Text("sourceType", m_strSourceType, !m_strSourceType.empty());
  // The recall branch depends only on the list being non-empty. The recall token is written even
  // when it is empty.
  if (!m_recallInfos.empty()) {
    // The recall token takes the channel token's place.
    fields.Value("recallInfos", Brantel::CVariant(m_recallInfos)).Text("token", m_strRecallToken);
  }
}

void GTimelineGetComments::initialize(int appSn, const std::string& activityExternalId, int limit,
                                      const std::string& commentType, const std::string& direction, int groupNo,
                                      const std::string& seqNo, std::shared_ptr<ICmdCallback> callback) {
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_nLimit = limit;
  m_strCommentType = commentType;
  m_strDirection = direction;
  m_nGroupNo = groupNo;
  m_strSeqNo = seqNo;
  setCallback(std::move(callback));
}

void GTimelineGetComments::describe(CRestFields& fields) {
  // limit and groupNo are left out when 0, and the text fields when empty. seqNo is sent as text,
  // not a number.
  fields.Int("appSn", m_nAppSn)
      .Text("activityExternalId", m_strActivityExternalId)
      .Int("limit", m_nLimit, m_nLimit != 0)
      .Text("commentType", m_strCommentType, !m_strCommentType.empty())
      .Text("direction", m_strDirection, !m_strDirection.empty())
      .Int("groupNo", m_nGroupNo, m_nGroupNo != 0)
      .Text("seqNo", m_strSeqNo, !m_strSeqNo.empty());
}

void CTimelineCommentDelete::initialize(int appSn, const std::string& activityExternalId, const std::string& actorId,
                                        int commentSn, const std::string& fromActorId,
                                        std::shared_ptr<ICmdCallback> callback) {
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strActorId = actorId;
  m_nCommentSn = commentSn;
  m_strFromActorId = fromActorId;
  setCallback(std::move(callback));
}

void CTimelineCommentDelete::describe(CRestFields& fields) {
  // Every field is always sent, including a commentSn of 0.
  fields.Int("appSn", m_nAppSn)
      .Text("activityExternalId", m_strActivityExternalId)
      .Text("actorId", m_strActorId)
      .Int("commentSn", m_nCommentSn)
      .Object("from", From(m_strFromActorId));
}

void CTimelineContactListChange::describe(CRestFields& fields) {
  // The id and the contact ids are always written, whatever the list's size.
  fields.Text("id", m_strId).TextArray("contactIds", m_contactIds);
}

void CTimelineIdQuery::describe(CRestFields& fields) { fields.Text("id", m_strId); }

void CTimelineContactHide::describe(CRestFields& fields) {
  fields.Text("id", m_strId).Text("contactId", m_strContactId);
}

void CTimelineContactAutoopenUpdate::describe(CRestFields& fields) {
  fields.Text("id", m_strId).Bool("autoOpen", m_bAutoOpen);
}

void CTimelineTimelineStatus::describe(CRestFields& fields) { fields.Text("actorId", m_strActorId); }

void CTimelineBuddyGroupCreate::initialize(const std::string& userMid, const std::string& name,
                                           const std::vector<std::string>& members,
                                           std::shared_ptr<ICmdCallback> callback) {
  m_strUserMid = userMid;
  m_strName = name;
  m_members = members;
  setCallback(std::move(callback));
}

void CTimelineBuddyGroupCreate::describe(CRestFields& fields) {
  // The member ids are written as a text array in the order they were given.
  fields.Text("userMid", m_strUserMid).Text("name", m_strName).TextArray("members", m_members);
}

void CTimelineBuddyGroupDelete::describe(CRestFields& fields) {
  // gid is written as a 64-bit integer, so group ids beyond the 32-bit range keep their value.
  fields.Text("userMid", m_strUserMid).Int64("gid", m_llGid);
}

void CTimelineBuddyGroupMembers::describe(CRestFields& fields) {
  // page and size are sent only when positive. Because this command is a GET, all four fields end
  // up on the query.
  fields.Text("userMid", m_strUserMid)
      .Int64("gid", m_llGid)
      .Int("page", m_nPage, m_nPage > 0)
      .Int("size", m_nSize, m_nSize > 0);
}

void CTimelineBuddyGroupMemberUpdated::describe(CRestFields& fields) {
  fields.Text("userMid", m_strUserMid).Int64("gid", m_llGid);
}

void CTimelineBuddyGroupSync::describe(CRestFields& fields) {
  fields.Text("userMid", m_strUserMid).Int64("lastUpdated", m_llLastUpdated);
}

void CTimelineBuddyGroupSyncMember::initialize(const std::string& userMid, const std::vector<long long>& groupIds,
                                               const std::vector<long long>& memberUpdated,
                                               std::shared_ptr<ICmdCallback> callback) {
  m_strUserMid = userMid;
  m_groupIds = groupIds;
  m_memberUpdated = memberUpdated;
  setCallback(std::move(callback));
}

void CTimelineBuddyGroupSyncMember::describe(CRestFields& fields) {
  // Pairs group ids with update stamps by index, and the count is the shorter list's length. For
  // example, groupIds {1, 2, 3} and memberUpdated {10, 20} give gparams [{"gid": 1,
  // "memberUpdated": 10}, {"gid": 2, "memberUpdated": 20}], and group 3 is not sent.
  std::vector<CRestFields> pairs(std::min(m_groupIds.size(), m_memberUpdated.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    pairs[i].Int64("gid", m_groupIds[i]).Int64("memberUpdated", m_memberUpdated[i]);
  }
  fields.Text("userMid", m_strUserMid).ObjectArray("gparams", pairs);
}

void CTimelineBuddyGroupUpdate::initialize(const std::string& userMid, long long gid, const std::string& name,
                                           const std::vector<std::string>& addMembers,
                                           const std::vector<std::string>& delMembers,
                                           std::shared_ptr<ICmdCallback> callback) {
  m_strUserMid = userMid;
  m_llGid = gid;
  m_strName = name;
  m_addMembers = addMembers;
  m_delMembers = delMembers;
  setCallback(std::move(callback));
}

void CTimelineBuddyGroupUpdate::describe(CRestFields& fields) {
  // All five fields are always sent, including an empty name or empty add and delete lists.
  fields.Text("userMid", m_strUserMid)
      .Int64("gid", m_llGid)
      .Text("name", m_strName)
      .TextArray("addMembers", m_addMembers)
      .TextArray("delMembers", m_delMembers);
}

void CTimelineTimelineStatusNewpost::initialize(const std::string& userMid, const std::string& createdAt,
                                                const std::string& appSn, const std::string& postId,
                                                const std::string& updatedAt, std::shared_ptr<ICmdCallback> callback) {
  m_strUserMid = userMid;
  m_strCreatedAt = createdAt;
  m_strAppSn = appSn;
  m_strPostId = postId;
  m_strUpdatedAt = updatedAt;
  setCallback(std::move(callback));
}

void CTimelineTimelineStatusNewpost::describe(CRestFields& fields) {
  // The two time stamps go through EncodedText and the other three through Text. Since this is a
  // GET, all five reach the query string.
  fields.Text("userMid", m_strUserMid)
      .EncodedText("createdAt", m_strCreatedAt)
      .Text("appSn", m_strAppSn)
      .Text("postId", m_strPostId)
      .EncodedText("updatedAt", m_strUpdatedAt);
}

// ---- CTimelineLikeDelete

void CTimelineLikeDelete::initialize(int appSn, const std::string& activityExternalId, const std::string& actorId,
                                     int likeSn, const std::string& fromActorId,
                                     std::shared_ptr<ICmdCallback> callback) {
  // Stores the values and the callback straight into m_spCallback. execute below does not read
  // these values.
  m_nAppSn = appSn;
  m_strActivityExternalId = activityExternalId;
  m_strActorId = actorId;
  m_nLikeSn = likeSn;
  m_strFromActorId = fromActorId;
  m_spCallback = std::move(callback);
}

void CTimelineLikeDelete::executeCustomCallback(CKavoDataSet& result) {
  // With no callback set, the result reaches no one from here.
  if (m_spCallback) m_spCallback->OnCommandResult(result);
}

// Makes no request whatever the client or the held values. The result carries the class's own
// command id and the not-performed outcome, so sending it again gives the same result.
CKavoDataSet CTimelineLikeDelete::execute(Brantel::IHttpClient*) {
  CKavoDataSet result(kCommandId);
  RecordNotPerformed(result);
  return result;
}

}  // namespace thrift
}  // namespace kavo
