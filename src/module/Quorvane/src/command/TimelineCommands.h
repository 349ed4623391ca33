#pragma once
// The timeline feature's REST commands: the Timeline channel on the timeline
// host. A POST sends the command's record as a compact JSON body; a GET
// stores the record only as "Request" and sends its fields as the query.
// Each class holds its inputs as plain members in the order of the
// commander's arguments, all empty or zero until the commander fills them;
// from then on they are only read.
//
// Each class lists its record once (describe). The class names appear,
// mangled, as the request names in the log.
#include <memory>
#include <string>
#include <vector>

#include <Brantel/Variant.h>

#include "command/RestApiCommandBase.h"

namespace kavo {

// Paths on the timeline host.
constexpr char kUrlTimelineActivities[] = "/mapi/v11/activities";
constexpr char kUrlTimelineActivity[] = "/mapi/v11/activity";
constexpr char kUrlTimelineLikeCreate[] = "/mapi/v11/like/create";
constexpr char kUrlTimelineLikes[] = "/mapi/v11/likes";
constexpr char kUrlTimelineLike[] = "/mapi/v11/like";
constexpr char kUrlTimelineCommentCreate[] = "/mapi/v11/comment/create";
constexpr char kUrlTimelineComments[] = "/mapi/v11/comments";
constexpr char kUrlTimelineCommentDel[] = "/mapi/v11/comment/del";
constexpr char kUrlTimelineContactBlockAdd[] = "/mapi/v11/contact/block/add";
constexpr char kUrlTimelineContactReleaseAdd[] = "/mapi/v11/contact/release/add";
constexpr char kUrlTimelineContactsBlock[] = "/mapi/v11/contacts/block";
constexpr char kUrlTimelineContactAutoopenUpdate[] = "/mapi/v11/contact/autoopen/update";
constexpr char kUrlTimelineContactAutoopen[] = "/mapi/v11/contact/autoopen";
constexpr char kUrlTimelineContactHideAdd[] = "/mapi/v11/contact/hide/add";
constexpr char kUrlTimelineContactHideDel[] = "/mapi/v11/contact/hide/del";
constexpr char kUrlTimelineContactHide[] = "/mapi/v11/contact/hide";
constexpr char kUrlTimelineContactsHide[] = "/mapi/v11/contacts/hide";
constexpr char kUrlTimelineTimelineStatus[] = "/mapi/v11/timelinestatus";
constexpr char kUrlTimelineTimelineInit[] = "/sapi/v11/timelineinit";
constexpr char kUrlTimelineBuddyGroupCreate[] = "/mapi/v11/home/buddygroup/create";
constexpr char kUrlTimelineBuddyGroupDelete[] = "/mapi/v11/home/buddygroup/delete";
constexpr char kUrlTimelineBuddyGroupMembers[] = "/mapi/v11/home/buddygroup/members";
constexpr char kUrlTimelineBuddyGroupMemberUpdated[] = "/mapi/v11/home/buddygroup/memberUpdated";
constexpr char kUrlTimelineBuddyGroupSync[] = "/mapi/v11/home/buddygroup/sync";
constexpr char kUrlTimelineBuddyGroupSyncMember[] = "/mapi/v11/home/buddygroup/syncMember";
constexpr char kUrlTimelineBuddyGroupUpdate[] = "/mapi/v11/home/buddygroup/update";
constexpr char kUrlTimelineStatusNewPost[] = "/mapi/v11/status/newpost";

namespace thrift {

// The Timeline channel's commands: the record from describe, sent as the
// JSON body of a POST, or as the query of a GET.
class CTimelineCommand : public CRestRoutedCommand {
 public:
  RestChannelType getChannelType() override { return kRestChannelTimeline; }
  Brantel::CDataSet buildParameter() override;
  void onAboutToRequest(Brantel::IHttpClient* client) override;

 protected:
  using CRestRoutedCommand::CRestRoutedCommand;
};

// A page of activities before or after a cursor ("prev" or "next"). The
// cursor object is sent only when it has a member; a limit of 0 or less is
// left out.
class CTimelineActivityPage : public CTimelineCommand {
 public:
  void initialize(const std::string& actorId, int activityLimit, int appSn, const std::string& activityExternalId,
                  const std::string& createdAt, std::shared_ptr<ICmdCallback> callback);

  std::string m_strActorId;
  int m_nActivityLimit = 0;
  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strCreatedAt;

 protected:
  CTimelineActivityPage(const RestRoute& route, const char* cursorName)
      : CTimelineCommand(route), m_pszCursorName(cursorName) {}
  void describe(CRestFields& fields) override;

 private:
  const char* const m_pszCursorName;
};

class CTimelineGetPreviousActivities : public CTimelineActivityPage {
 public:
  CTimelineGetPreviousActivities();

 protected:
  explicit CTimelineGetPreviousActivities(const RestRoute& route);
};

class CTimelineGetNextActivities : public CTimelineActivityPage {
 public:
  CTimelineGetNextActivities();
};

// One activity. Inherits the activity list's members, which stay empty.
class CTimelineGetContent : public CTimelineGetPreviousActivities {
 public:
  CTimelineGetContent();
  int m_nContentAppSn = 0;
  std::string m_strContentActivityExternalId;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineCreateLike : public CTimelineCommand {
 public:
  CTimelineCreateLike();
  void initialize(const std::string& activityExternalId, const std::string& likeType, const std::string& actorId,
                  const std::string& parentType, int parentSn, const std::string& fromActorId,
                  const std::string& homeType, const std::string& sourceType, std::shared_ptr<ICmdCallback> callback);

  std::string m_strActivityExternalId;
  std::string m_strLikeType;
  std::string m_strActorId;
  std::string m_strParentType;
  int m_nParentSn = 0;
  std::string m_strFromActorId;
  std::string m_strHomeType;
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineGetLikes : public CTimelineCommand {
 public:
  CTimelineGetLikes();
  void initialize(int appSn, const std::string& activityExternalId, const std::string& parentType, int parentSn,
                  int prev, int next, const std::string& updatedAt, int limit, const std::string& fromActorId,
                  std::shared_ptr<ICmdCallback> callback);

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strParentType;
  int m_nParentSn = 0;
  int m_nPrev = 0;
  int m_nNext = 0;
  std::string m_strUpdatedAt;
  int m_nLimit = 0;
  std::string m_strFromActorId;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineGetLikeType : public CTimelineCommand {
 public:
  CTimelineGetLikeType();
  void initialize(int appSn, const std::string& activityExternalId, const std::string& actorId,
                  const std::string& fromActorId, std::shared_ptr<ICmdCallback> callback);

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strActorId;
  std::string m_strFromActorId;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineCreateComment : public CTimelineCommand {
 public:
  CTimelineCreateComment();
  // recallInfos is kept as a further handle on the caller's list.
  void initialize(int appSn, const std::string& activityExternalId, const std::string& commentText,
                  const std::string& actorId, const std::string& fromActorId, int stickerId, int packageId,
                  int packageVersion, const std::string& homeType, const std::string& sourceType,
                  const Brantel::CVariantList& recallInfos, const std::string& recallToken,
                  std::shared_ptr<ICmdCallback> callback);

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strCommentText;
  std::string m_strActorId;
  std::string m_strFromActorId;
  int m_nStickerId = 0;
  int m_nPackageId = 0;
  int m_nPackageVersion = 0;
  std::string m_strHomeType;
  std::string m_strSourceType;
  Brantel::CVariantList m_recallInfos;
  std::string m_strRecallToken;

 protected:
  void describe(CRestFields& fields) override;
};

class GTimelineGetComments : public CTimelineCommand {
 public:
  GTimelineGetComments();
  void initialize(int appSn, const std::string& activityExternalId, int limit, const std::string& commentType,
                  const std::string& direction, int groupNo, const std::string& seqNo,
                  std::shared_ptr<ICmdCallback> callback);

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  int m_nLimit = 0;
  std::string m_strCommentType;
  std::string m_strDirection;
  int m_nGroupNo = 0;
  std::string m_strSeqNo;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineCommentDelete : public CTimelineCommand {
 public:
  CTimelineCommentDelete();
  void initialize(int appSn, const std::string& activityExternalId, const std::string& actorId, int commentSn,
                  const std::string& fromActorId, std::shared_ptr<ICmdCallback> callback);

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strActorId;
  int m_nCommentSn = 0;
  std::string m_strFromActorId;

 protected:
  void describe(CRestFields& fields) override;
};

// A change to one of the timeline's contact lists: the list's owner id and
// the contacts.
class CTimelineContactListChange : public CTimelineCommand {
 public:
  std::string m_strId;
  std::vector<std::string> m_contactIds;

 protected:
  using CTimelineCommand::CTimelineCommand;
  void describe(CRestFields& fields) override;
};

class CTimelineContactBlockAdd : public CTimelineContactListChange {
 public:
  CTimelineContactBlockAdd();
};

class CTimelineContactReleaseAdd : public CTimelineContactListChange {
 public:
  CTimelineContactReleaseAdd();
};

class CTimelineContactHideAdd : public CTimelineContactListChange {
 public:
  CTimelineContactHideAdd();
};

class CTimelineContactHideDel : public CTimelineContactListChange {
 public:
  CTimelineContactHideDel();
};

// A question about one id alone.
class CTimelineIdQuery : public CTimelineCommand {
 public:
  std::string m_strId;

 protected:
  using CTimelineCommand::CTimelineCommand;
  void describe(CRestFields& fields) override;
};

class CTimelineContactsBlock : public CTimelineIdQuery {
 public:
  CTimelineContactsBlock();
};

class CTimelineContactsHide : public CTimelineIdQuery {
 public:
  CTimelineContactsHide();
};

class CTimelineContactAutoopen : public CTimelineIdQuery {
 public:
  CTimelineContactAutoopen();
};

class CTimelineTimelineinit : public CTimelineIdQuery {
 public:
  CTimelineTimelineinit();
};

class CTimelineContactHide : public CTimelineCommand {
 public:
  CTimelineContactHide();
  std::string m_strId;
  std::string m_strContactId;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineContactAutoopenUpdate : public CTimelineCommand {
 public:
  CTimelineContactAutoopenUpdate();
  std::string m_strId;
  bool m_bAutoOpen = false;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineTimelineStatus : public CTimelineCommand {
 public:
  CTimelineTimelineStatus();
  std::string m_strActorId;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupCreate : public CTimelineCommand {
 public:
  CTimelineBuddyGroupCreate();
  void initialize(const std::string& userMid, const std::string& name, const std::vector<std::string>& members,
                  std::shared_ptr<ICmdCallback> callback);

  std::string m_strUserMid;
  std::string m_strName;
  std::vector<std::string> m_members;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupDelete : public CTimelineCommand {
 public:
  CTimelineBuddyGroupDelete();
  std::string m_strUserMid;
  long long m_llGid = 0;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupMembers : public CTimelineCommand {
 public:
  CTimelineBuddyGroupMembers();
  std::string m_strUserMid;
  long long m_llGid = 0;
  int m_nPage = 0;
  int m_nSize = 0;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupMemberUpdated : public CTimelineCommand {
 public:
  CTimelineBuddyGroupMemberUpdated();
  std::string m_strUserMid;
  long long m_llGid = 0;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupSync : public CTimelineCommand {
 public:
  CTimelineBuddyGroupSync();
  std::string m_strUserMid;
  long long m_llLastUpdated = 0;

 protected:
  void describe(CRestFields& fields) override;
};

// Asks which of the given groups changed members: one {"gid",
// "memberUpdated"} pair per position present in both vectors.
class CTimelineBuddyGroupSyncMember : public CTimelineCommand {
 public:
  CTimelineBuddyGroupSyncMember();
  void initialize(const std::string& userMid, const std::vector<long long>& groupIds,
                  const std::vector<long long>& memberUpdated, std::shared_ptr<ICmdCallback> callback);

  std::string m_strUserMid;
  std::vector<long long> m_groupIds;
  std::vector<long long> m_memberUpdated;

 protected:
  void describe(CRestFields& fields) override;
};

class CTimelineBuddyGroupUpdate : public CTimelineCommand {
 public:
  CTimelineBuddyGroupUpdate();
  void initialize(const std::string& userMid, long long gid, const std::string& name,
                  const std::vector<std::string>& addMembers, const std::vector<std::string>& delMembers,
                  std::shared_ptr<ICmdCallback> callback);

  std::string m_strUserMid;
  long long m_llGid = 0;
  std::string m_strName;
  std::vector<std::string> m_addMembers;
  std::vector<std::string> m_delMembers;

 protected:
  void describe(CRestFields& fields) override;
};

// Whether a user has posted since a time. "createdAt" and "updatedAt" are
// URL-encoded as the service expects; "appSn" is the caller's text.
class CTimelineTimelineStatusNewpost : public CTimelineCommand {
 public:
  CTimelineTimelineStatusNewpost();
  void initialize(const std::string& userMid, const std::string& createdAt, const std::string& appSn,
                  const std::string& postId, const std::string& updatedAt, std::shared_ptr<ICmdCallback> callback);

  std::string m_strUserMid;
  std::string m_strCreatedAt;
  std::string m_strAppSn;
  std::string m_strPostId;
  std::string m_strUpdatedAt;

 protected:
  void describe(CRestFields& fields) override;
};

// Removing a like: the timeline service offers no request for it, so the
// command makes none. Its result carries kNotPerformedCode, which the command
// queue delivers once, as a final answer, to the callback. It runs on a
// general worker, where that code is an answer whatever the HTTP status.
class CTimelineLikeDelete : public ICommand {
 public:
  static constexpr int kCommandId = 21230;

  void initialize(int appSn, const std::string& activityExternalId, const std::string& actorId, int likeSn,
                  const std::string& fromActorId, std::shared_ptr<ICmdCallback> callback);

  WorkerType getWorkerType() override { return kWorkerGeneral; }
  bool isCustomCallback() override { return m_spCallback != nullptr; }
  void executeCustomCallback(CKavoDataSet& result) override;
  CKavoDataSet execute(Brantel::IHttpClient* client) override;
  const std::shared_ptr<ICmdCallback>& heldCallback() const { return m_spCallback; }

  int m_nAppSn = 0;
  std::string m_strActivityExternalId;
  std::string m_strActorId;
  int m_nLikeSn = 0;
  std::string m_strFromActorId;

 private:
  std::shared_ptr<ICmdCallback> m_spCallback;
};

}  // namespace thrift
}  // namespace kavo
