#pragma once
// The home feature's REST commands: the MyHome channel, form or query
// fields, on the MyHome, home-API and URL-scrap hosts. Each class holds its
// inputs as plain members in the order of the commander's arguments, all
// empty or zero until the commander fills them; from then on they are only
// read, so a command sent again repeats its request.
//
// Each class lists its fields once (describe); the form or query fields and,
// where the class keeps one, the "Request" record are made from that list.
// The class names appear, mangled, as the request names in the log.
#include <memory>
#include <string>

#include <Brantel/Variant.h>

#include "command/RestApiCommandBase.h"

namespace kavo {

// Paths on the MyHome, home-API and URL-scrap hosts.
constexpr char kUrlMyHomeList[] = "/api/v1_10/post/list.json";
constexpr char kUrlMyHomeGet[] = "/api/v1_10/myhome/get.json";
constexpr char kUrlMyHomeGetUserPopupDetail[] = "/api/v1/userpopup/getDetail.json";
constexpr char kUrlMyHomeCreatePost[] = "/api/v1_10/post/create.json";
constexpr char kUrlMyHomeDeletePost[] = "/api/v1_10/post/delete.json";
constexpr char kUrlMyHomeCreateOid[] = "/api/v1/obs/key";
constexpr char kUrlMyHomeGetPageInfo[] = "/api/v1/pageinfo/get.json";
constexpr char kUrlMyHomeCoverImage[] = "/api/v1_10/myhome/coverImage.json";
constexpr char kUrlMyHomeSharePostToTalk[] = "/api/v1_10/post/receiveToTalk.json";
constexpr char kUrlMyHomeGetPost[] = "/api/v1_10/post/get.json";
constexpr char kUrlMyHomeGetOfficialInfo[] = "/api/v1/profile/get.json";
constexpr char kUrlMyHomeGetTalkRoom[] = "/api/v1/talkroom/get.json";
constexpr char kUrlMyHomeSimpleUISet[] = "/api/v1/settings/simpleui/set.json";
constexpr char kUrlMyHomeSimpleUIUnset[] = "/api/v1/settings/simpleui/unset.json";
constexpr char kUrlMyHomeSimpleUIGet[] = "/api/v1/settings/simpleui/get.json";

// The read-permission type that lists the groups allowed to read a post.
constexpr char kTimelineReadPermitionType_Group[] = "GROUP";
// "postType" of a post with additional content.
constexpr char kMyHomePostTypeAdditionalContent[] = "2501";

namespace thrift {

// The MyHome channel's commands: form fields for a POST, query fields for a
// GET, both made from describe; the "Request" record mirrors them when the
// class keeps one.
class CMyHomeCommand : public CRestRoutedCommand {
 public:
  RestChannelType getChannelType() override { return kRestChannelMyHome; }
  Brantel::CDataSet buildParameter() override;
  void onAboutToRequest(Brantel::IHttpClient* client) override;

 protected:
  CMyHomeCommand(const RestRoute& route, bool keepsRecord) : CRestRoutedCommand(route), m_bKeepsRecord(keepsRecord) {}

 private:
  const bool m_bKeepsRecord;
};

// One page of a user's posts, before or after a post ("previous" or
// "next"). The post id and its date go out together, and only for a post
// id above 0 (0 asks for the newest page).
class CMyHomeContentsPage : public CMyHomeCommand {
 public:
  std::string m_strUserMid;
  int m_nSize = 0;
  long long m_llPostId = 0;
  long long m_llUpdatedDate = 0;
  int m_nLikeSize = 0;
  int m_nCommentSize = 0;
  std::string m_strSourceType;

 protected:
  CMyHomeContentsPage(const RestRoute& route, const char* postIdName, const char* updatedDateName)
      : CMyHomeCommand(route, true), m_pszPostIdName(postIdName), m_pszUpdatedDateName(updatedDateName) {}
  void describe(CRestFields& fields) override;

 private:
  const char* const m_pszPostIdName;
  const char* const m_pszUpdatedDateName;
};

class CMyHomeGetPreviousContents : public CMyHomeContentsPage {
 public:
  CMyHomeGetPreviousContents();
};

class CMyHomeGetNextContents : public CMyHomeContentsPage {
 public:
  CMyHomeGetNextContents();
};

// A user's home, or the user pop-up's details: the user and the source type.
class CMyHomeUserCommand : public CMyHomeCommand {
 public:
  std::string m_strUserMid;
  std::string m_strSourceType;

 protected:
  using CMyHomeCommand::CMyHomeCommand;
  void describe(CRestFields& fields) override;
};

class CMyHomeGet : public CMyHomeUserCommand {
 public:
  CMyHomeGet();
};

class CMyHomeGetUserPopupDetail : public CMyHomeUserCommand {
 public:
  CMyHomeGetUserPopupDetail();
};

class CMyHomeGetOfficialInfo : public CMyHomeUserCommand {
 public:
  CMyHomeGetOfficialInfo();
};

// A new post: its text, stickers, medias, additional content and who may
// read it.
class CMyHomeCreatePost : public CMyHomeCommand {
 public:
  CMyHomeCreatePost();
  void initialize(const std::string& body, const Brantel::CVariantList& stickers, const std::string& sourceType,
                  int originAppSn, const Brantel::CVariantList& medias, const Brantel::CVariantMap& additionalContent,
                  const Brantel::CVariantMap& readPermission, std::shared_ptr<ICmdCallback> callback);

  std::string m_strBody;
  Brantel::CVariantList m_stickers;
  std::string m_strSourceType;
  int m_nOriginAppSn = 0;
  Brantel::CVariantList m_medias;
  Brantel::CVariantMap m_additionalContent;
  Brantel::CVariantMap m_readPermission;

 protected:
  void describe(CRestFields& fields) override;
};

// Shares another user's post to the own home.
class CMyHomeSharePostToHome : public CMyHomeCommand {
 public:
  CMyHomeSharePostToHome();
  void initialize(const std::string& body, const std::string& sourceType, const std::string& sharedPostUserMid,
                  long long sharedPostId, const Brantel::CVariantMap& readPermission,
                  std::shared_ptr<ICmdCallback> callback);

  std::string m_strBody;
  std::string m_strSourceType;
  std::string m_strSharedPostUserMid;
  long long m_llSharedPostId = 0;
  Brantel::CVariantMap m_readPermission;

 protected:
  void describe(CRestFields& fields) override;
};

class CMyHomeDeletePost : public CMyHomeCommand {
 public:
  CMyHomeDeletePost();
  std::string m_strPostId;
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

// A new object-storage key for a post's media.
class CMyHomeCreateObjectId : public CMyHomeCommand {
 public:
  CMyHomeCreateObjectId();
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

// The title, text and image of a web page, for a post that links it.
class CMyHomeGetPageInfo : public CMyHomeCommand {
 public:
  CMyHomeGetPageInfo();
  std::string m_strUrl;
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

class CMyHomeCoverImage : public CMyHomeCommand {
 public:
  CMyHomeCoverImage();
  std::string m_strCoverImageId;
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

// Sends a post into a chat with another user.
class CMyHomeSharePostToTalk : public CMyHomeCommand {
 public:
  CMyHomeSharePostToTalk();
  void initialize(const std::string& receiveMid, const std::string& userMid, long long postId,
                  const std::string& sourceType, std::shared_ptr<ICmdCallback> callback);

  std::string m_strReceiveMid;
  std::string m_strUserMid;
  long long m_llPostId = 0;
  std::string m_strSourceType;

 protected:
  void describe(CRestFields& fields) override;
};

class CMyHomeGetPost : public CMyHomeCommand {
 public:
  CMyHomeGetPost();
  std::string m_strUserMid;
  long long m_llPostId = 0;
  std::string m_strSourceType;
  int m_nLikeSize = 0;
  int m_nCommentSize = 0;

 protected:
  void describe(CRestFields& fields) override;
};

class CMyHomeGetTalkRoom : public CMyHomeCommand {
 public:
  CMyHomeGetTalkRoom();
  std::string m_strUserMid;

 protected:
  void describe(CRestFields& fields) override;
};

// Turns the simplified home layout on (id 21127, the "set" path) or off
// (id 21128, the "unset" path).
class CMyHomeSetSimpleUI : public CMyHomeCommand {
 public:
  CMyHomeSetSimpleUI();
  int getComandId() override;
  std::string getUrl() override;
  bool m_bSimpleUIEnabled = false;
};

class CMyHomeGetSimpleUI : public CMyHomeCommand {
 public:
  CMyHomeGetSimpleUI();
};

}  // namespace thrift
}  // namespace kavo
