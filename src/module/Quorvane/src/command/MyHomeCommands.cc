/*
 * Builds the REST commands of the home feature from one route table and one field list per class.
 * The table macro makes one RestRoute constant per class, which its constructor passes on with a
 * flag saying whether a "Request" record is kept. buildParameter and onAboutToRequest each call
 * describe on a fresh CRestFields, so the stored record and the sent form or query fields come
 * from the same member values. The initialize methods fill members and the callback and must run
 * before the command is queued. CMyHomeSetSimpleUI overrides the row's id and URL according to its
 * flag.
 */
#include "command/MyHomeCommands.h"

#include <cstdio>

#include "host/HostService.h"

namespace kavo {
namespace thrift {

namespace {

using Brantel::HTTP_METHOD_GET;
using Brantel::HTTP_METHOD_POST;

// "<prefix>[<index>].<member>" and "<prefix>[<index>]".
std::string IndexedName(const char* prefix, int index, const char* member = nullptr) {
  // The buffer takes 95 characters plus the terminator, and snprintf truncates a longer name
  // instead of overflowing. For example, ("stickers", 0, "id") gives "stickers[0].id" and
  // ("readPermission.gids", 2) gives "readPermission.gids[2]".
  char text[96];
  if (member != nullptr) {
    std::snprintf(text, sizeof(text), "%s[%d].%s", prefix, index, member);
  } else {
    std::snprintf(text, sizeof(text), "%s[%d]", prefix, index);
  }
  return text;
}

// Tests only presence, so an entry whose value is empty text still counts.
bool Has(const Brantel::CVariantMap& map, const char* key) { return map.find(key) != map.end(); }

// The text form of an entry; "" when it is absent.
std::string TextOf(const Brantel::CVariantMap& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() ? it->second.toString() : std::string();
}

// The map of a list element; an element that is not a map counts as empty.
Brantel::CVariantMap MapOf(const Brantel::CVariant& element) {
  // Any non-tree element gives an empty map, which fails the Has checks in
  // CMyHomeCreatePost::describe and so ends its list.
  return element.GetVariantType() == Brantel::VDT_TREE ? element.mapVal() : Brantel::CVariantMap();
}

// The read permission of a post: its type, and for a group permission the
// groups' ids ("readPermission.gids[i]"). Nothing without a type.
void DescribeReadPermission(const Brantel::CVariantMap& permission, CRestFields& fields) {
  if (permission.empty()) return;
  const std::string type = TextOf(permission, "type");
  if (type.empty()) return;
  fields.Text("readPermission.type", type);
  // Every other type sends only "readPermission.type".
  if (type != kTimelineReadPermitionType_Group) return;
  auto gids = permission.find("gids");
  if (gids == permission.end()) return;
  const Brantel::CVariantList& list = gids->second.listVal();
  int index = 0;
  for (const Brantel::CVariant& gid : list) {
    // Ids are numbered from 0 in list order. For example, gids [7, 9] give
    // "readPermission.gids[0]"=7 and "readPermission.gids[1]"=9.
    fields.Int(IndexedName("readPermission.gids", index++).c_str(), gid.int32Val());
  }
}

}  // namespace

// The row of each class: id, host getter, path, method; each constructor
// takes its class's row (k<class>Route).
#define KAVO_MYHOME_COMMANDS(X)                                                                      \
  X(CMyHomeGetPreviousContents, 21100, getMyHomeHost, kUrlMyHomeList, GET)                           \
  X(CMyHomeGetNextContents, 21101, getMyHomeHost, kUrlMyHomeList, GET)                               \
  X(CMyHomeGet, 21102, getMyHomeHost, kUrlMyHomeGet, GET)                                            \
  X(CMyHomeGetUserPopupDetail, 21103, getHomeAPIHost, kUrlMyHomeGetUserPopupDetail, GET)             \
  X(CMyHomeCreatePost, 21104, getMyHomeHost, kUrlMyHomeCreatePost, POST)                             \
  X(CMyHomeSharePostToHome, 21104, getMyHomeHost, kUrlMyHomeCreatePost, POST)                        \
  X(CMyHomeDeletePost, 21106, getMyHomeHost, kUrlMyHomeDeletePost, GET)                              \
  X(CMyHomeCreateObjectId, 21120, getMyHomeHost, kUrlMyHomeCreateOid, GET)                           \
  X(CMyHomeGetPageInfo, 21121, getUrlScrapHost, kUrlMyHomeGetPageInfo, GET)                          \
  X(CMyHomeCoverImage, 21122, getMyHomeHost, kUrlMyHomeCoverImage, GET)                              \
  X(CMyHomeSharePostToTalk, 21123, getMyHomeHost, kUrlMyHomeSharePostToTalk, GET)                    \
  X(CMyHomeGetPost, 21124, getMyHomeHost, kUrlMyHomeGetPost, GET)                                    \
  X(CMyHomeGetOfficialInfo, 21125, getHomeAPIHost, kUrlMyHomeGetOfficialInfo, GET)                   \
  X(CMyHomeGetTalkRoom, 21126, getHomeAPIHost, kUrlMyHomeGetTalkRoom, GET)                           \
  X(CMyHomeSetSimpleUI, 21127, getHomeAPIHost, kUrlMyHomeSimpleUISet, GET)                           \
  X(CMyHomeGetSimpleUI, 21129, getHomeAPIHost, kUrlMyHomeSimpleUIGet, GET)

// Each row expands to one constant named after its class, for example kCMyHomeGetRoute. The host
// getter becomes a member pointer into IHostService, and GET or POST becomes HTTP_METHOD_GET or
// HTTP_METHOD_POST through the using declarations above.
#define KAVO_MYHOME_ROUTE(cls, id, host, path, method) \
  const RestRoute k##cls##Route = {id, &IHostService::host, path, HTTP_METHOD_##method};
namespace {
// The constants live in an unnamed namespace, so only this file's constructors can reach them.
KAVO_MYHOME_COMMANDS(KAVO_MYHOME_ROUTE)
}  // namespace
#undef KAVO_MYHOME_ROUTE

// The previous and next pages differ only in the names of the paging post-id and date fields.
CMyHomeGetPreviousContents::CMyHomeGetPreviousContents()
    : CMyHomeContentsPage(kCMyHomeGetPreviousContentsRoute, "previousPostId", "previousUpdatedDate") {}
CMyHomeGetNextContents::CMyHomeGetNextContents()
    : CMyHomeContentsPage(kCMyHomeGetNextContentsRoute, "nextPostId", "nextUpdatedDate") {}

// The true flag means buildParameter fills the "Request" record from describe.
CMyHomeGet::CMyHomeGet() : CMyHomeUserCommand(kCMyHomeGetRoute, true) {}
CMyHomeGetUserPopupDetail::CMyHomeGetUserPopupDetail() : CMyHomeUserCommand(kCMyHomeGetUserPopupDetailRoute, true) {}
CMyHomeGetOfficialInfo::CMyHomeGetOfficialInfo() : CMyHomeUserCommand(kCMyHomeGetOfficialInfoRoute, true) {}
// These three send fields but store an empty "Request" record.
CMyHomeCreatePost::CMyHomeCreatePost() : CMyHomeCommand(kCMyHomeCreatePostRoute, false) {}
CMyHomeSharePostToHome::CMyHomeSharePostToHome() : CMyHomeCommand(kCMyHomeSharePostToHomeRoute, false) {}
CMyHomeSharePostToTalk::CMyHomeSharePostToTalk() : CMyHomeCommand(kCMyHomeSharePostToTalkRoute, false) {}
// The record is kept, so the result's "Request" item mirrors the postId and sourceType fields.
CMyHomeDeletePost::CMyHomeDeletePost() : CMyHomeCommand(kCMyHomeDeletePostRoute, true) {}
CMyHomeCreateObjectId::CMyHomeCreateObjectId() : CMyHomeCommand(kCMyHomeCreateObjectIdRoute, true) {}
CMyHomeGetPageInfo::CMyHomeGetPageInfo() : CMyHomeCommand(kCMyHomeGetPageInfoRoute, true) {}
CMyHomeCoverImage::CMyHomeCoverImage() : CMyHomeCommand(kCMyHomeCoverImageRoute, true) {}
CMyHomeGetPost::CMyHomeGetPost() : CMyHomeCommand(kCMyHomeGetPostRoute, true) {}
CMyHomeGetTalkRoom::CMyHomeGetTalkRoom() : CMyHomeCommand(kCMyHomeGetTalkRoomRoute, true) {}
// No fields at all.
CMyHomeSetSimpleUI::CMyHomeSetSimpleUI() : CMyHomeCommand(kCMyHomeSetSimpleUIRoute, false) {}
CMyHomeGetSimpleUI::CMyHomeGetSimpleUI() : CMyHomeCommand(kCMyHomeGetSimpleUIRoute, false) {}

// Without a record this returns an empty dataset, so "Request" in the result is an empty map. The
// MyHome channel never sends this record as a body; it only becomes the "Request" item.
Brantel::CDataSet CMyHomeCommand::buildParameter() {
  if (!m_bKeepsRecord) return Brantel::CDataSet();
  CRestFields fields;
  describe(fields);
  return fields.Record();
}

// execute calls this just before the request. Because describe runs again here, the fields reflect
// the members as they are at sending time.
void CMyHomeCommand::onAboutToRequest(Brantel::IHttpClient* client) {
  CRestFields fields;
  describe(fields);
  fields.AddTo(client);
}

void CMyHomeContentsPage::describe(CRestFields& fields) {
  // The trailing boolean decides whether a field is added. With m_llPostId 0 neither the post id
  // nor its date is sent; with 1234 both are sent under this class's two names.
  const bool paged = m_llPostId > 0;
  fields.Text("userMid", m_strUserMid)
      .Int("size", m_nSize)
      .Int64(m_pszPostIdName, m_llPostId, paged)
      .Int64(m_pszUpdatedDateName, m_llUpdatedDate, paged)
      .Int("likeSize", m_nLikeSize, m_nLikeSize > 0)
      .Int("commentSize", m_nCommentSize, m_nCommentSize > 0)
      .Text("sourceType", m_strSourceType, !m_strSourceType.empty());
}

void CMyHomeUserCommand::describe(CRestFields& fields) {
  // Both fields go out unconditionally, even when empty.
  fields.Text("userMid", m_strUserMid).Text("sourceType", m_strSourceType);
}

// Copies every input and takes the callback; describe reads these members later.
void CMyHomeCreatePost::initialize(const std::string& body, const Brantel::CVariantList& stickers,
                                   const std::string& sourceType, int originAppSn, const Brantel::CVariantList& medias,
                                   const Brantel::CVariantMap& additionalContent,
                                   const Brantel::CVariantMap& readPermission, std::shared_ptr<ICmdCallback> callback) {
  m_strBody = body;
  m_stickers = stickers;
  m_strSourceType = sourceType;
  m_nOriginAppSn = originAppSn;
  m_medias = medias;
  m_additionalContent = additionalContent;
  m_readPermission = readPermission;
  setCallback(std::move(callback));
}

void CMyHomeCreatePost::describe(CRestFields& fields) {
  fields.EncodedText("body", m_strBody).Text("sourceType", m_strSourceType).Int("originAppSn", m_nOriginAppSn);

  // Stickers and medias are numbered from 0; the first incomplete element
  // ends its list.
  int sticker = 0;
  // For example, stickers [{id, packageId}, {id}] send only the stickers[0] fields, because the
  // second element lacks packageId and stops the loop.
  for (const Brantel::CVariant& element : m_stickers) {
    const Brantel::CVariantMap entry = MapOf(element);
    if (!Has(entry, "id") || !Has(entry, "packageId")) break;
    for (const char* member : {"id", "packageId", "packageVersion"}) {
      // A missing packageVersion still goes out, as empty text.
      fields.Text(IndexedName("stickers", sticker, member).c_str(), TextOf(entry, member));
    }
    ++sticker;
  }
  int media = 0;
  for (const Brantel::CVariant& element : m_medias) {
    const Brantel::CVariantMap entry = MapOf(element);
    if (!Has(entry, "type") || !Has(entry, "objectId")) break;
    for (const char* member : {"type", "objectId", "width", "height"}) {
      // Only the members that are present are sent, so width and height are optional while type
      // and objectId are required above.
      fields.Text(IndexedName("medias", media, member).c_str(), TextOf(entry, member), Has(entry, member));
    }
    ++media;
  }

  if (!m_additionalContent.empty()) {
    // Each dotted name such as "url.type" is looked up as one literal key of the map, not as a
    // nested entry, and is sent as "additionalContent.url.type" only when present.
    for (const char* key : {"thumbnail.url", "title", "text1", "text2", "url.type", "url.targetUrl"}) {
      fields.EncodedText((std::string("additionalContent.") + key).c_str(), TextOf(m_additionalContent, key),
                         Has(m_additionalContent, key));
    }
    // Added whenever the map is non-empty, even when none of the six keys is present.
    fields.Text("postType", kMyHomePostTypeAdditionalContent);
  }
  DescribeReadPermission(m_readPermission, fields);
}

void CMyHomeSharePostToHome::initialize(const std::string& body, const std::string& sourceType,
                                        const std::string& sharedPostUserMid, long long sharedPostId,
                                        const Brantel::CVariantMap& readPermission,
                                        std::shared_ptr<ICmdCallback> callback) {
  m_strBody = body;
  m_strSourceType = sourceType;
  m_strSharedPostUserMid = sharedPostUserMid;
  m_llSharedPostId = sharedPostId;
  m_readPermission = readPermission;
  setCallback(std::move(callback));
}

void CMyHomeSharePostToHome::describe(CRestFields& fields) {
  fields.EncodedText("body", m_strBody)
      .Text("sourceType", m_strSourceType)
      .Text("sharedPost.userMid", m_strSharedPostUserMid)
      .Int64("sharedPost.postId", m_llSharedPostId);
  DescribeReadPermission(m_readPermission, fields);
}

// The post id is sent as text here, whereas CMyHomeGetPost sends an Int64.
void CMyHomeDeletePost::describe(CRestFields& fields) {
  fields.Text("postId", m_strPostId).Text("sourceType", m_strSourceType);
}

void CMyHomeCreateObjectId::describe(CRestFields& fields) { fields.Text("sourceType", m_strSourceType); }

void CMyHomeGetPageInfo::describe(CRestFields& fields) {
  fields.Text("url", m_strUrl).Text("sourceType", m_strSourceType);
}

void CMyHomeCoverImage::describe(CRestFields& fields) {
  fields.Text("coverImageId", m_strCoverImageId).Text("sourceType", m_strSourceType);
}

void CMyHomeSharePostToTalk::initialize(const std::string& receiveMid, const std::string& userMid, long long postId,
                                        const std::string& sourceType, std::shared_ptr<ICmdCallback> callback) {
  m_strReceiveMid = receiveMid;
  m_strUserMid = userMid;
  m_llPostId = postId;
  m_strSourceType = sourceType;
  setCallback(std::move(callback));
}

void CMyHomeSharePostToTalk::describe(CRestFields& fields) {
  fields.Text("receiveMid", m_strReceiveMid)
      .Text("userMid", m_strUserMid)
      .Int64("postId", m_llPostId)
      .Text("sourceType", m_strSourceType);
}

void CMyHomeGetPost::describe(CRestFields& fields) {
  // likeSize and commentSize are always sent here, even when they are 0, unlike the contents page.
  fields.Text("userMid", m_strUserMid)
      .Int64("postId", m_llPostId)
      .Text("sourceType", m_strSourceType, !m_strSourceType.empty())
      .Int("likeSize", m_nLikeSize)
      .Int("commentSize", m_nCommentSize);
}

void CMyHomeGetTalkRoom::describe(CRestFields& fields) { fields.Text("userMid", m_strUserMid); }

// Gives 21127 when enabled and 21128 when disabled.
int CMyHomeSetSimpleUI::getComandId() { return m_route.id + (m_bSimpleUIEnabled ? 0 : 1); }

std::string CMyHomeSetSimpleUI::getUrl() {
  if (m_bSimpleUIEnabled) return CRestRoutedCommand::getUrl();
  // The disabled case builds the "unset" path on the home-API host, since the row holds only the
  // "set" path.
  return CHostService::buildTimelineUrl(CSingletonT<CHostService>::Instance()->getHomeAPIHost(),
                                        kUrlMyHomeSimpleUIUnset);
}

}  // namespace thrift
}  // namespace kavo
