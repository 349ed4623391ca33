// The operations of the home feature: each builds its REST command.
#include "command/CommanderRoutes.h"

#include <string>

namespace kavo {
namespace thrift {

// ---- IMyHomeCommander

void CCommanderService::getMyHomeContents(const std::string& userMid, int size, int likeSize, int commentSize,
                                          std::string sourceType, CommanderCallback callback) {
  // The newest page: no post to page back from.
  __send<route::getMyHomeContents>(std::move(callback), [&](auto& command) {
    // The route builds CMyHomeGetPreviousContents, the same class as getMyHomePreviousContents, so
    // this is that request with post id and updated date both zero. The [&] lambda runs inside
    // __send before it returns, so userMid is read and sourceType is moved while both parameters
    // are still alive.
    command.m_strUserMid = userMid;
    command.m_nSize = size;
    command.m_llPostId = 0;
    command.m_llUpdatedDate = 0;
    command.m_nLikeSize = likeSize;
    command.m_nCommentSize = commentSize;
    command.m_strSourceType = std::move(sourceType);
  });
}

// The paging anchor is the pair previousPostId and previousUpdatedDate, held in the same two
// fields that getMyHomeContents sets to zero. Passing 0 and 0 here yields the same command, fields
// and flags as getMyHomeContents.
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

// Builds CMyHomeGetNextContents, a class of its own, but fills the same seven fields as the
// previous-page call, with nextPostId and nextUpdatedDate as the anchor.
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

// The post id is a string here, while getMyHomePost takes it as long long.
void CCommanderService::deleteMyHomePost(const std::string& postId, std::string sourceType,
                                         CommanderCallback callback) {
  __send<route::deleteMyHomePost>(std::move(callback), [&](auto& command) {
    command.m_strPostId = postId;
    command.m_strSourceType = std::move(sourceType);
  });
}

// Builds CMyHomeGet; getMyHomeDetailInfo below takes the same arguments but builds
// CMyHomeGetUserPopupDetail.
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
  // Uses the overload without a callback, because this command takes its callback through its own
  // initialize together with every value, not through setCallback. The two lists and two maps are
  // deep-cloned here, so later changes by the caller at any depth do not reach the command.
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
  // Follows the same pattern as createMyHomePost: initialize takes the values and the callback.
  // Only readPermission, the one container, is deep-cloned.
  __send<route::shareMyHomePostToHome>([&](auto& command) {
    command.initialize(body, sourceType, sharedPostUserMid, sharedPostId, readPermission.deepClone(),
                       std::move(callback));
  });
}

void CCommanderService::shareMyHomePostToTalk(std::string receiveMid, std::string userMid, long long postId,
                                              std::string sourceType, CommanderCallback callback) {
  // No list or map is among the arguments, so nothing is cloned; initialize takes the callback as
  // well.
  __send<route::shareMyHomePostToTalk>([&](auto& command) {
    command.initialize(receiveMid, userMid, postId, sourceType, std::move(callback));
  });
}

void CCommanderService::getMyHomePost(const std::string& userMid, long long postId, const std::string& sourceType,
                                      int likeSize, int commentSize, CommanderCallback callback) {
  __send<route::getMyHomePost>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
    command.m_llPostId = postId;
    // sourceType is a const reference here, so it is assigned rather than moved.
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
  // The route builds CMyHomeGetTalkRoom, a home command, with only the user mid filled.
  __send<route::getTalkRoom>(std::move(callback), [&](auto& command) {
    command.m_strUserMid = userMid;
  });
}

void CCommanderService::getMyHomeSimpleUI(CommanderCallback callback) {
  // There are no fields to fill, so the callback-only overload queues the command with its default
  // values.
  __send<route::getMyHomeSimpleUI>(std::move(callback));
}

void CCommanderService::setMyHomeSimpleUI(bool simpleUIEnabled, CommanderCallback callback) {
  // This is the one field the command carries.
  __send<route::setMyHomeSimpleUI>(std::move(callback), [&](auto& command) {
    command.m_bSimpleUIEnabled = simpleUIEnabled;
  });
}

}  // namespace thrift
}  // namespace kavo
