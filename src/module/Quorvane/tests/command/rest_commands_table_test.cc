// Every home and timeline REST command, one table row each (more where a
// command sends a field only under a condition), run through a REST worker
// against the HTTPS REST server. Each row says what the server must receive
// (method, path, the form or query fields or the JSON body, the headers that
// depend on the command) and what the result must hold (command id, status,
// the "Request" record, the reply as "Response").
//
// Form and query values are compared after percent-decoding, in order; JSON
// bodies and records are compared as parsed JSON. A record's "${MH_ID}" and
// "${MH_TOKEN}" stand for the MyHome channel id a timeline command puts into
// its body and that channel's token at the host.
#include "rest_command_support.h"

#include <cstdint>
#include <limits>
#include <ostream>

namespace rest_test {
namespace {

using namespace kavo::thrift;  // NOLINT: the 44 command classes
using Fields = std::vector<std::pair<std::string, std::string>>;

// Every MyHome row, GET or POST, must carry this Content-Type. Every timeline row carries the JSON
// type below, and that includes the timeline GETs whose fields travel in the query. The test
// compares the header's full list of values, so a second Content-Type would fail the row.
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
constexpr char kJsonBodyType[] = "application/json; charset=utf-8";
// A text that needs escaping in a form or a query: it must arrive whole.
constexpr char kOddText[] = "a b&c=d+e";

// A dataset value as JSON: integers of any width as JSON integers, maps as
// objects, lists as arrays; an absent value is null.
Json::Value JsonOf(const Brantel::CVariant& value) {
  // Turns a result value into JSON so that the "Request" record and the "Response" can be compared
  // with parsed JSON text at the end of the test. Lists and maps recurse, so nested records such
  // as "prev", "from" or "gparams" compare member by member.
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE: return Json::Value();
    case Brantel::VDT_BOOL: return Json::Value(value.boolVal());
    case Brantel::VDT_INT8:
    case Brantel::VDT_INT16:
    case Brantel::VDT_INT32:
    // All four signed widths are read through int64Val. A 32-bit size of 20 and a 64-bit id of
    // 1234567890123456789 both become Json::Int64, so the width the command chose for a field
    // never affects the comparison.
    case Brantel::VDT_INT64: return Json::Value(static_cast<Json::Int64>(value.int64Val()));
    case Brantel::VDT_UINT8:
    case Brantel::VDT_UINT16:
    case Brantel::VDT_UINT32:
    case Brantel::VDT_UINT64:
      // An unsigned value that fits in Json::Int64 is stored as signed. An unsigned 42 and a
      // signed 42 then give the same JSON value, whatever signedness the dataset used.
      if (value.uint64Val() <= static_cast<uint64_t>(std::numeric_limits<Json::Int64>::max())) {
        return Json::Value(static_cast<Json::Int64>(value.uint64Val()));
      }
      // Only values above the Int64 maximum, such as 2^63, stay unsigned, because the signed type
      // cannot hold them.
      return Json::Value(static_cast<Json::UInt64>(value.uint64Val()));
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE: return Json::Value(value.doubleVal());
    case Brantel::VDT_STRING: return Json::Value(value.toString());
    // Items are converted in list order, so a recorded array like "contactIds" must match the
    // row's order exactly.
    case Brantel::VDT_LIST: {
      Json::Value array(Json::arrayValue);
      for (const Brantel::CVariant& item : value.listVal()) array.append(JsonOf(item));
      return array;
    }
    // Each map entry becomes an object member under the same key, converted recursively. Member
    // order plays no part when the objects are compared.
    case Brantel::VDT_TREE: {
      Json::Value object(Json::objectValue);
      for (const auto& entry : value.mapVal()) object[entry.first] = JsonOf(entry.second);
      return object;
    }
    // Binary data is replaced by a fixed marker text, so raw bytes never enter a compared JSON
    // value.
    case Brantel::VDT_BINARY: return Json::Value("<binary>");
  }
  // Reached only for a type tag outside the cases above, which then reads as JSON null.
  return Json::Value();
}

// Command inputs written as JSON: objects become maps, arrays lists, numbers
// 32-bit integers where they fit.
Brantel::CVariant VariantOf(const Json::Value& json);

// Builds a list from a JSON array in array order, converting each item through VariantOf. Rows use
// it to write sticker, media and recall-info inputs as JSON text.
Brantel::CVariantList ListOf(const Json::Value& json) {
  Brantel::CVariantList list;
  for (const Json::Value& item : json) list.push_back(VariantOf(item));
  return list;
}

// Builds a map with one entry per JSON member, each value converted through VariantOf. The
// additional-content and read-permission inputs of the create-post rows are written this way.
Brantel::CVariantMap MapOf(const Json::Value& json) {
  Brantel::CVariantMap map;
  for (const std::string& name : json.getMemberNames()) map[name] = VariantOf(json[name]);
  return map;
}

// Converts row inputs from JSON to dataset values. Integers that fit in int become 32-bit values
// and the rest become long long: 640 stays 32-bit, while 1234567890123 takes the 64-bit branch.
Brantel::CVariant VariantOf(const Json::Value& json) {
  switch (json.type()) {
    case Json::nullValue: return Brantel::CVariant();
    case Json::intValue:
    case Json::uintValue:
      if (json.isInt()) return Brantel::CVariant(json.asInt());
      return Brantel::CVariant(static_cast<long long>(json.asInt64()));
    // Reals keep double precision. No row input uses one, but a fractional number would arrive as
    // a double rather than being truncated.
    case Json::realValue: return Brantel::CVariant(json.asDouble());
    case Json::stringValue: return Brantel::CVariant(json.asString());
    case Json::booleanValue: return Brantel::CVariant(json.asBool());
    // Arrays and objects recurse, so the "gids":[3,5] inside a permission object becomes a list
    // stored inside a map.
    case Json::arrayValue: return Brantel::CVariant(ListOf(json));
    case Json::objectValue: return Brantel::CVariant(MapOf(json));
  }
  // Reached only for a JSON type outside the cases above, which gives an empty variant.
  return Brantel::CVariant();
}

// These overloads parse raw string literals first, so a row can write a command's list or map
// input inline as JSON text.
Brantel::CVariantList ListOf(const char* json) { return ListOf(ParseJson(json)); }
Brantel::CVariantMap MapOf(const char* json) { return MapOf(ParseJson(json)); }

// The channel decides the expected Content-Type. For a POST it also decides whether form fields or
// a JSON body are checked.
enum class Channel { kMyHome, kTimeline };

// One table entry. It holds the command factory, the request the server must see, and the result
// the command must return. Rows are copied freely, both by value through the parameter generator
// and by OnTimelineHost.
struct Row {
  std::string name;
  // Each call builds a new heap command, and the test hands it straight to Run.
  std::function<ICommand*()> make;
  int id;
  std::string method;  // "GET" or "POST"
  Channel channel;
  // This is the path exactly as the server sees it, including any host suffix. A row on the
  // "/beta" host expects "/beta/mapi/...".
  std::string path;    // as the server receives it
  // Compared in order after percent-decoding. Leaving a field out and sending one with an empty
  // value are different outcomes: "sourceType","" counts as a sent field.
  Fields fields;       // the form body of a POST, the query of a GET (timeline POST: none)
  // A JSON object text. It may contain the "${MH_ID}" and "${MH_TOKEN}" placeholders, which are
  // resolved just before comparing. For a timeline POST the same parsed object must also equal the
  // request body.
  std::string record;  // JSON: the "Request" record; the body of a timeline POST
  // Appended to the timeline host for this row ("" leaves it at the server).
  std::string timelineHostSuffix;
  // The channel whose token the header carries, and the MyHome channel a
  // timeline record names.
  std::string headerChannelId;
  // Every row starts on the plain MyHome channel. Only OnTimelineHost changes this value, for the
  // beta-host rows.
  std::string bodyMyHomeChannelId = kavo::kMyHomeChannelId;

  // The row with the timeline host given a path suffix.
  Row OnTimelineHost(const std::string& suffix, const std::string& headerChannel,
                     const std::string& bodyMyHomeChannel) const {
    // Copies the whole row and changes only the host suffix and the two channel ids. The name and
    // the path stay as they were, so the caller must set both, as the like and comment beta rows
    // do.
    Row row = *this;
    row.timelineHostSuffix = suffix;
    row.headerChannelId = headerChannel;
    row.bodyMyHomeChannelId = bodyMyHomeChannel;
    return row;
  }
};

// Lets gtest print a Row by its name in failure messages, instead of dumping the struct's bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Builds a MyHome row. The timeline host suffix stays empty, and the channel token header is
// expected from the plain MyHome channel.
Row Home(std::string name, int id, std::string method, std::string path, std::function<ICommand*()> make,
         Fields fields, std::string record) {
  // This aggregate initialiser lists Row's members in declaration order up to record. Reordering
  // Row's members would silently pair values with the wrong fields.
  Row row{std::move(name), std::move(make), id, std::move(method), Channel::kMyHome, std::move(path),
          std::move(fields), std::move(record)};
  row.headerChannelId = kavo::kMyHomeChannelId;
  return row;
}

// The query comes last and defaults to empty. Timeline POSTs send their data as a JSON body and no
// fields, so only the timeline GET rows pass a query.
Row Timeline(std::string name, int id, std::string method, std::string path, std::function<ICommand*()> make,
             std::string record, Fields query = Fields()) {
  Row row{std::move(name), std::move(make), id, std::move(method), Channel::kTimeline, std::move(path),
          std::move(query), std::move(record)};
  // Timeline commands must present the plain timeline channel's token unless OnTimelineHost
  // chooses another.
  row.headerChannelId = kavo::kTimelineChannelId;
  return row;
}

// Makes a command of class C and fills it.
template <class C>
std::function<ICommand*()> Make(std::function<void(C&)> fill) {
  // The fill lambda is captured by value, so the factory stays usable after Make returns. Each
  // call yields a fresh command, which the test hands to Run.
  return [fill] {
    C* command = new C;
    fill(*command);
    return command;
  };
}

// Rows for the MyHome channel. Each GET expects its fields in the query, and each POST expects a
// form body.
std::vector<Row> HomeRows() {
  std::vector<Row> rows;
  rows.push_back(Home(
      "MyHomeGetPreviousContents_Paged", 21100, "GET", "/api/v1_10/post/list.json",
      Make<CMyHomeGetPreviousContents>([](CMyHomeGetPreviousContents& c) {
        // The odd text holds a space, "&", "=" and "+", each of which means something in a form.
        // Arriving whole proves the value was escaped once and decoded back by the server.
        c.m_strUserMid = kOddText;
        c.m_nSize = 20;
        c.m_llPostId = 1234567890123LL;
        c.m_llUpdatedDate = 1700000000000LL;
        c.m_nLikeSize = 3;
        c.m_nCommentSize = 4;
        c.m_strSourceType = "TIMELINE";
      }),
      {{"userMid", kOddText}, {"size", "20"}, {"previousPostId", "1234567890123"},
       {"previousUpdatedDate", "1700000000000"}, {"likeSize", "3"}, {"commentSize", "4"}, {"sourceType", "TIMELINE"}},
      R"({"userMid":"a b&c=d+e","size":20,"previousPostId":1234567890123,"previousUpdatedDate":1700000000000,
          "likeSize":3,"commentSize":4,"sourceType":"TIMELINE"})"));
  // A date without a post id, sizes of 0 and no source type: only the user
  // and the size (also 0) go out.
  rows.push_back(Home("MyHomeGetPreviousContents_Newest", 21100, "GET", "/api/v1_10/post/list.json",
                      Make<CMyHomeGetPreviousContents>([](CMyHomeGetPreviousContents& c) {
                        // Only the user and the updated date are set, with no post id. Per the
                        // row, the date alone stays out, and the size is sent even though it is 0.
                        c.m_strUserMid = "u1";
                        c.m_llUpdatedDate = 1700000000000LL;
                      }),
                      {{"userMid", "u1"}, {"size", "0"}}, R"({"userMid":"u1","size":0})"));
  // The like size is left unset and does not appear among the expected fields, while a comment
  // size of 2 is sent.
  rows.push_back(Home("MyHomeGetNextContents", 21101, "GET", "/api/v1_10/post/list.json",
                      Make<CMyHomeGetNextContents>([](CMyHomeGetNextContents& c) {
                        c.m_strUserMid = "u2";
                        c.m_nSize = 10;
                        c.m_llPostId = 9;
                        c.m_llUpdatedDate = 99;
                        c.m_nCommentSize = 2;
                        c.m_strSourceType = "HOME";
                      }),
                      {{"userMid", "u2"}, {"size", "10"}, {"nextPostId", "9"}, {"nextUpdatedDate", "99"},
                       {"commentSize", "2"}, {"sourceType", "HOME"}},
                      R"({"userMid":"u2","size":10,"nextPostId":9,"nextUpdatedDate":99,"commentSize":2,
                          "sourceType":"HOME"})"));
  // An empty source type still goes out, with an empty value.
  rows.push_back(Home("MyHomeGet", 21102, "GET", "/api/v1_10/myhome/get.json",
                      Make<CMyHomeGet>([](CMyHomeGet& c) { c.m_strUserMid = kOddText; }),
                      {{"userMid", kOddText}, {"sourceType", ""}}, R"({"userMid":"a b&c=d+e","sourceType":""})"));
  // A plain pair of user and source type. Both values are non-empty, so both fields are expected.
  rows.push_back(Home("MyHomeGetUserPopupDetail", 21103, "GET", "/api/v1/userpopup/getDetail.json",
                      Make<CMyHomeGetUserPopupDetail>([](CMyHomeGetUserPopupDetail& c) {
                        c.m_strUserMid = "u3";
                        c.m_strSourceType = "POPUP";
                      }),
                      {{"userMid", "u3"}, {"sourceType", "POPUP"}}, R"({"userMid":"u3","sourceType":"POPUP"})"));
  // Stickers end at the one without a package id, medias at the one without
  // a type; the six known additional-content keys in their order, then the
  // post type; the group ids of a GROUP permission.
  rows.push_back(Home(
      "MyHomeCreatePost_Full", 21104, "POST", "/api/v1_10/post/create.json",
      Make<CMyHomeCreatePost>([](CMyHomeCreatePost& c) {
        // Per the expected fields, the third sticker (no packageId) ends the sticker list, so the
        // fourth is never sent though it is complete. The second sticker still sends an empty
        // packageVersion. The third media, with no type, likewise ends the medias, and the second
        // sends no height. "misc" is not a known content key and is dropped.
        c.initialize("Hello world & more=1+1", ListOf(R"([{"id":1,"packageId":2,"packageVersion":3},
                                                         {"id":4,"packageId":5},
                                                         {"id":6},
                                                         {"id":7,"packageId":8,"packageVersion":9}])"),
                     "TIMELINE", 3,
                     ListOf(R"([{"type":"PHOTO","objectId":"o1","width":640,"height":480},
                                {"type":"VIDEO","objectId":"o2","width":320},
                                {"objectId":"o3"},
                                {"type":"PHOTO","objectId":"o4"}])"),
                     MapOf(R"({"url.targetUrl":"https://e.example/a?b=c&d","misc":"no","title":"T & x",
                               "thumbnail.url":"https://e.example/t.png","text2":"two"})"),
                     MapOf(R"({"type":"GROUP","gids":[3,5]})"), nullptr);
      }),
      {{"body", "Hello world & more=1+1"},
       {"sourceType", "TIMELINE"},
       {"originAppSn", "3"},
       {"stickers[0].id", "1"},
       {"stickers[0].packageId", "2"},
       {"stickers[0].packageVersion", "3"},
       {"stickers[1].id", "4"},
       {"stickers[1].packageId", "5"},
       {"stickers[1].packageVersion", ""},
       {"medias[0].type", "PHOTO"},
       {"medias[0].objectId", "o1"},
       {"medias[0].width", "640"},
       {"medias[0].height", "480"},
       {"medias[1].type", "VIDEO"},
       {"medias[1].objectId", "o2"},
       {"medias[1].width", "320"},
       {"additionalContent.thumbnail.url", "https://e.example/t.png"},
       {"additionalContent.title", "T & x"},
       {"additionalContent.text2", "two"},
       {"additionalContent.url.targetUrl", "https://e.example/a?b=c&d"},
       {"postType", "2501"},
       {"readPermission.type", "GROUP"},
       {"readPermission.gids[0]", "3"},
       {"readPermission.gids[1]", "5"}},
      "{}"));
  // Additional content with none of the six keys sends the post type alone;
  // a permission type other than "GROUP" exactly sends no group ids.
  rows.push_back(Home("MyHomeCreatePost_OtherContentAndPermission", 21104, "POST", "/api/v1_10/post/create.json",
                      Make<CMyHomeCreatePost>([](CMyHomeCreatePost& c) {
                        // An empty body and an app serial of 0 are still sent. "group" in lower
                        // case does not equal "GROUP", so the gid list given here never goes out.
                        c.initialize("", Brantel::CVariantList(), "TIMELINE", 0, Brantel::CVariantList(),
                                     MapOf(R"({"misc":"no"})"), MapOf(R"({"type":"group","gids":[1]})"), nullptr);
                      }),
                      {{"body", ""},
                       {"sourceType", "TIMELINE"},
                       {"originAppSn", "0"},
                       {"postType", "2501"},
                       {"readPermission.type", "group"}},
                      "{}"));
  // Empty maps send neither the post type nor a permission; an empty
  // permission type ends the permission fields.
  rows.push_back(Home("MyHomeCreatePost_Plain", 21104, "POST", "/api/v1_10/post/create.json",
                      Make<CMyHomeCreatePost>([](CMyHomeCreatePost& c) {
                        // With empty additional content, no postType is sent. The permission's
                        // empty type stops the permission fields even though gids are present.
                        c.initialize("just text", Brantel::CVariantList(), "HOME", 7, Brantel::CVariantList(),
                                     Brantel::CVariantMap(), MapOf(R"({"type":"","gids":[1]})"), nullptr);
                      }),
                      {{"body", "just text"}, {"sourceType", "HOME"}, {"originAppSn", "7"}}, "{}"));
  // A GROUP permission without "gids" sends the type only.
  rows.push_back(Home("MyHomeSharePostToHome", 21104, "POST", "/api/v1_10/post/create.json",
                      Make<CMyHomeSharePostToHome>([](CMyHomeSharePostToHome& c) {
                        // This command shares create-post's id 21104 and path. It adds the shared
                        // post's user and id, and the GROUP permission without gids yields only
                        // its type.
                        c.initialize("share me & you", "TIMELINE", "u9", 1234567890123LL,
                                     MapOf(R"({"type":"GROUP"})"), nullptr);
                      }),
                      {{"body", "share me & you"},
                       {"sourceType", "TIMELINE"},
                       {"sharedPost.userMid", "u9"},
                       {"sharedPost.postId", "1234567890123"},
                       {"readPermission.type", "GROUP"}},
                      "{}"));
  // A delete that travels as a GET. The post id is a string field, so the record keeps it as a
  // JSON string, not a number.
  rows.push_back(Home("MyHomeDeletePost", 21106, "GET", "/api/v1_10/post/delete.json",
                      Make<CMyHomeDeletePost>([](CMyHomeDeletePost& c) {
                        c.m_strPostId = "1150000000000001";
                        c.m_strSourceType = "TIMELINE";
                      }),
                      {{"postId", "1150000000000001"}, {"sourceType", "TIMELINE"}},
                      R"({"postId":"1150000000000001","sourceType":"TIMELINE"})"));
  // The only MyHome path here that has no ".json" ending.
  rows.push_back(Home("MyHomeCreateObjectId", 21120, "GET", "/api/v1/obs/key",
                      Make<CMyHomeCreateObjectId>([](CMyHomeCreateObjectId& c) { c.m_strSourceType = "POST"; }),
                      {{"sourceType", "POST"}}, R"({"sourceType":"POST"})"));
  // Over https like every other request; the page's own URL goes out whole.
  rows.push_back(Home("MyHomeGetPageInfo", 21121, "GET", "/api/v1/pageinfo/get.json",
                      Make<CMyHomeGetPageInfo>([](CMyHomeGetPageInfo& c) {
                        // The URL holds a space, "?" and "&". The server must decode it back to
                        // exactly this text, and the record keeps it unescaped.
                        c.m_strUrl = "https://page.example/a b?x=1&y=2";
                        c.m_strSourceType = "POST";
                      }),
                      {{"url", "https://page.example/a b?x=1&y=2"}, {"sourceType", "POST"}},
                      R"({"url":"https://page.example/a b?x=1&y=2","sourceType":"POST"})"));
  // Both values are plain, and both fields are expected in this order.
  rows.push_back(Home("MyHomeCoverImage", 21122, "GET", "/api/v1_10/myhome/coverImage.json",
                      Make<CMyHomeCoverImage>([](CMyHomeCoverImage& c) {
                        c.m_strCoverImageId = "cover-1";
                        c.m_strSourceType = "HOME";
                      }),
                      {{"coverImageId", "cover-1"}, {"sourceType", "HOME"}},
                      R"({"coverImageId":"cover-1","sourceType":"HOME"})"));
  rows.push_back(Home("MyHomeSharePostToTalk", 21123, "GET", "/api/v1_10/post/receiveToTalk.json",
                      Make<CMyHomeSharePostToTalk>([](CMyHomeSharePostToTalk& c) {
                        // The command's fields go out in the query, but its record is expected to
                        // be an empty object.
                        c.initialize("r1", kOddText, 1234567890123LL, "TALK", nullptr);
                      }),
                      {{"receiveMid", "r1"}, {"userMid", kOddText}, {"postId", "1234567890123"}, {"sourceType", "TALK"}},
                      "{}"));
  // Sizes of 0 are sent here; an empty source type is not.
  rows.push_back(Home("MyHomeGetPost_NoSourceType", 21124, "GET", "/api/v1_10/post/get.json",
                      Make<CMyHomeGetPost>([](CMyHomeGetPost& c) {
                        // No source type is set: likeSize and commentSize are sent as 0, and
                        // sourceType is absent. Compare MyHomeGet, where an empty source type is
                        // still sent.
                        c.m_strUserMid = "u4";
                        c.m_llPostId = 1234567890123LL;
                      }),
                      {{"userMid", "u4"}, {"postId", "1234567890123"}, {"likeSize", "0"}, {"commentSize", "0"}},
                      R"({"userMid":"u4","postId":1234567890123,"likeSize":0,"commentSize":0})"));
  // All optional fields are set. Source type is expected between postId and the sizes.
  rows.push_back(Home("MyHomeGetPost_SourceType", 21124, "GET", "/api/v1_10/post/get.json",
                      Make<CMyHomeGetPost>([](CMyHomeGetPost& c) {
                        c.m_strUserMid = "u4";
                        c.m_llPostId = 77;
                        c.m_strSourceType = "TIMELINE";
                        c.m_nLikeSize = 5;
                        c.m_nCommentSize = 6;
                      }),
                      {{"userMid", "u4"},
                       {"postId", "77"},
                       {"sourceType", "TIMELINE"},
                       {"likeSize", "5"},
                       {"commentSize", "6"}},
                      R"({"userMid":"u4","postId":77,"sourceType":"TIMELINE","likeSize":5,"commentSize":6})"));
  // A profile lookup on a path with no version suffix after "v1".
  rows.push_back(Home("MyHomeGetOfficialInfo", 21125, "GET", "/api/v1/profile/get.json",
                      Make<CMyHomeGetOfficialInfo>([](CMyHomeGetOfficialInfo& c) {
                        c.m_strUserMid = "u5";
                        c.m_strSourceType = "PROFILE";
                      }),
                      {{"userMid", "u5"}, {"sourceType", "PROFILE"}}, R"({"userMid":"u5","sourceType":"PROFILE"})"));
  // Only the user mid is set, and it is the only field expected.
  rows.push_back(Home("MyHomeGetTalkRoom", 21126, "GET", "/api/v1/talkroom/get.json",
                      Make<CMyHomeGetTalkRoom>([](CMyHomeGetTalkRoom& c) { c.m_strUserMid = "u6"; }),
                      {{"userMid", "u6"}}, R"({"userMid":"u6"})"));
  // The flag picks both the id and the path. True gives 21127 and ".../set.json", and false below
  // gives 21128 and ".../unset.json". Neither sends any field.
  rows.push_back(Home("MyHomeSetSimpleUI_On", 21127, "GET", "/api/v1/settings/simpleui/set.json",
                      Make<CMyHomeSetSimpleUI>([](CMyHomeSetSimpleUI& c) { c.m_bSimpleUIEnabled = true; }), {}, "{}"));
  rows.push_back(Home("MyHomeSetSimpleUI_Off", 21128, "GET", "/api/v1/settings/simpleui/unset.json",
                      Make<CMyHomeSetSimpleUI>([](CMyHomeSetSimpleUI& c) { c.m_bSimpleUIEnabled = false; }), {},
                      "{}"));
  // The fill does nothing. The request carries no fields, and the record is empty.
  rows.push_back(Home("MyHomeGetSimpleUI", 21129, "GET", "/api/v1/settings/simpleui/get.json",
                      Make<CMyHomeGetSimpleUI>([](CMyHomeGetSimpleUI&) {}), {}, "{}"));
  // Order here only sets the order of test instances. Each row runs on its own.
  return rows;
}

// The four contact-list changes share their record.
template <class C>
Row ContactListRow(const std::string& name, int id, const std::string& path, std::vector<std::string> contacts,
                   const std::string& record) {
  // The contact ids are captured by value so each factory call gets its own copy. All four
  // commands share the owner id "owner-1", and their record lists the contacts in the given order.
  return Timeline(name, id, "POST", path, Make<C>([contacts](C& c) {
                    c.m_strId = "owner-1";
                    c.m_contactIds = contacts;
                  }),
                  record);
}

// The four questions about one id alone.
template <class C>
Row IdQueryRow(const std::string& name, int id, const std::string& path) {
  // The command, its JSON body and its record hold only the id "owner-2".
  return Timeline(name, id, "POST", path, Make<C>([](C& c) { c.m_strId = "owner-2"; }), R"({"id":"owner-2"})");
}

// Rows for the timeline channel. POST rows expect a compact JSON body equal to the record, and GET
// rows expect query fields plus the record.
std::vector<Row> TimelineRows() {
  std::vector<Row> rows;
  rows.push_back(Timeline("TimelineGetPreviousActivities_Newest", 21200, "POST", "/mapi/v11/activities",
                          Make<CTimelineGetPreviousActivities>([](CTimelineGetPreviousActivities& c) {
                            // A limit of 20 with a zero app serial, an empty id and an empty date
                            // gives no "prev" object. "applyActivityMerge":false is present in
                            // every activities row.
                            c.initialize("actor-1", 20, 0, "", "", nullptr);
                          }),
                          R"({"actorId":"actor-1","activityLimit":20,"applyActivityMerge":false})"));
  rows.push_back(
      Timeline("TimelineGetPreviousActivities_Cursor", 21200, "POST", "/mapi/v11/activities",
               Make<CTimelineGetPreviousActivities>([](CTimelineGetPreviousActivities& c) {
                 // With all three cursor parts set, "prev" carries appSn, activityExternalId and
                 // createdAt.
                 c.initialize("actor-1", 10, 7, "ext-1", "2024-05-01T10:00:00Z", nullptr);
               }),
               R"({"actorId":"actor-1","activityLimit":10,
                   "prev":{"appSn":7,"activityExternalId":"ext-1","createdAt":"2024-05-01T10:00:00Z"},
                   "applyActivityMerge":false})"));
  // A cursor of the date alone; a negative limit is left out.
  rows.push_back(Timeline("TimelineGetPreviousActivities_DateOnly", 21200, "POST", "/mapi/v11/activities",
                          Make<CTimelineGetPreviousActivities>([](CTimelineGetPreviousActivities& c) {
                            // A limit of -1 omits "activityLimit". A zero app serial and an empty
                            // id leave only "createdAt" inside "prev".
                            c.initialize("actor-1", -1, 0, "", "2024-05-01T10:00:00Z", nullptr);
                          }),
                          R"({"actorId":"actor-1","prev":{"createdAt":"2024-05-01T10:00:00Z"},
                              "applyActivityMerge":false})"));
  rows.push_back(Timeline("TimelineGetNextActivities", 21201, "POST", "/mapi/v11/activities",
                          Make<CTimelineGetNextActivities>([](CTimelineGetNextActivities& c) {
                            // Here the cursor goes under "next". The empty date leaves createdAt
                            // out of it.
                            c.initialize("actor-2", 5, 3, "ext-2", "", nullptr);
                          }),
                          R"({"actorId":"actor-2","activityLimit":5,"next":{"appSn":3,"activityExternalId":"ext-2"},
                              "applyActivityMerge":false})"));
  rows.push_back(Timeline("TimelineGetContent", 21202, "POST", "/mapi/v11/activity",
                          Make<CTimelineGetContent>([](CTimelineGetContent& c) {
                            // Only the app serial and the activity id are set, and both appear in
                            // the body.
                            c.m_nContentAppSn = 11;
                            c.m_strContentActivityExternalId = "ext-3";
                          }),
                          R"({"appSn":11,"activityExternalId":"ext-3"})"));
  // Kept as a const row so that the two beta-host variants below can be derived from it.
  // "${MH_ID}" becomes the MyHome channel id, sent as a string appSn, and "${MH_TOKEN}" becomes
  // that channel's token.
  const Row likeFull = Timeline(
      "TimelineCreateLike_Full", 21204, "POST", "/mapi/v11/like/create",
      Make<CTimelineCreateLike>([](CTimelineCreateLike& c) {
        c.initialize("ext-4", "1001", "actor-3", "COMMENT", 12, "from-1", "HOME", "TIMELINE", nullptr);
      }),
      R"({"activityExternalId":"ext-4","likeType":"1001","actorId":"actor-3","parentType":"COMMENT","parentSn":12,
          "appSn":"${MH_ID}","token":"${MH_TOKEN}","from":{"actorId":"from-1"},"homeType":"HOME",
          "sourceType":"TIMELINE"})");
  rows.push_back(likeFull);
  rows.push_back(Timeline("TimelineCreateLike_Plain", 21204, "POST", "/mapi/v11/like/create",
                          Make<CTimelineCreateLike>([](CTimelineCreateLike& c) {
                            // An empty parent type, a zero parent serial, and empty home and
                            // source types all drop out. The MyHome id, the token and "from"
                            // remain.
                            c.initialize("ext-4", "1002", "actor-3", "", 0, "from-1", "", "", nullptr);
                          }),
                          R"({"activityExternalId":"ext-4","likeType":"1002","actorId":"actor-3",
                              "appSn":"${MH_ID}","token":"${MH_TOKEN}","from":{"actorId":"from-1"}})"));
  // "beta" in the timeline host names the beta MyHome channel; the search is
  // case-sensitive, so "BETA" does not (the URL is lower-cased, so the
  // header's timeline channel is the beta one either way).
  Row likeBeta = likeFull.OnTimelineHost("/beta", kavo::kTimelineChannelId_Beta, kavo::kMyHomeChannelId_Beta);
  // OnTimelineHost leaves the name and path untouched, so both are set here. The path gains the
  // "/beta" prefix the server sees.
  likeBeta.name = "TimelineCreateLike_BetaHost";
  likeBeta.path = "/beta/mapi/v11/like/create";
  rows.push_back(likeBeta);
  // With the upper-case suffix, the server still sees "/beta". The header is expected to carry the
  // beta timeline channel's token, while the body names the plain MyHome channel and its token.
  Row likeUpperBeta = likeFull.OnTimelineHost("/BETA", kavo::kTimelineChannelId_Beta, kavo::kMyHomeChannelId);
  likeUpperBeta.name = "TimelineCreateLike_UpperCaseBetaHost";
  likeUpperBeta.path = "/beta/mapi/v11/like/create";
  rows.push_back(likeUpperBeta);
  rows.push_back(Timeline("TimelineGetLikes_Full", 21205, "POST", "/mapi/v11/likes",
                          Make<CTimelineGetLikes>([](CTimelineGetLikes& c) {
                            // With every optional input set, each one appears, with "from" nested
                            // as an object.
                            c.initialize(5, "ext-5", "COMMENT", 2, 3, 4, "2024-05-01", 30, "from-2", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-5","parentType":"COMMENT","parentSn":2,"prev":3,
                              "next":4,"updatedAt":"2024-05-01","limit":30,"from":{"actorId":"from-2"}})"));
  rows.push_back(Timeline("TimelineGetLikes_Plain", 21205, "POST", "/mapi/v11/likes",
                          Make<CTimelineGetLikes>([](CTimelineGetLikes& c) {
                            // A zero or empty parent, cursor, date and limit are all omitted.
                            // "from" is sent regardless.
                            c.initialize(5, "ext-5", "", 0, 0, 0, "", 0, "from-2", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-5","from":{"actorId":"from-2"}})"));
  // "actorId " with its trailing space at the top level.
  rows.push_back(Timeline("TimelineGetLikeType", 21206, "POST", "/mapi/v11/like",
                          Make<CTimelineGetLikeType>([](CTimelineGetLikeType& c) {
                            // The record key has a trailing space. JSON comparison matches keys
                            // exactly, so a body with plain "actorId" would fail this row.
                            c.initialize(5, "ext-6", "actor-4", "from-3", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-6","actorId ":"actor-4",
                              "from":{"actorId":"from-3"}})"));
  // A sticker id without a package id adds no contents; the MyHome token.
  const Row commentPlain = Timeline(
      "TimelineCreateComment_Plain", 21207, "POST", "/mapi/v11/comment/create",
      Make<CTimelineCreateComment>([](CTimelineCreateComment& c) {
        c.initialize(5, "ext-7", "nice \xE2\x98\xBA \"quoted\"", "actor-5", "from-4", 5, 0, 1, "", "",
                     Brantel::CVariantList(), "recall-token", nullptr);
      }),
      R"({"appSn":5,"activityExternalId":"ext-7","actorId":"actor-5","token":"${MH_TOKEN}",
          "comment":{"commentText":"nice \u263A \"quoted\"","from":{"actorId":"from-4"}}})");
  rows.push_back(commentPlain);
  // A sticker with its package; recall infos replace the token by the
  // recall token.
  rows.push_back(Timeline(
      "TimelineCreateComment_StickerAndRecall", 21207, "POST", "/mapi/v11/comment/create",
      Make<CTimelineCreateComment>([](CTimelineCreateComment& c) {
        // A non-empty recall list replaces the token with "recall-token" and is sent as given,
        // including its bare string item. Sticker 5 with package 7 adds one contents entry.
        c.initialize(5, "ext-7", "look", "actor-5", "from-4", 5, 7, 2, "HOME", "TIMELINE",
                     ListOf(R"([{"mid":"m1","start":0,"end":3},"plain"])"), "recall-token", nullptr);
      }),
      R"({"appSn":5,"activityExternalId":"ext-7","actorId":"actor-5","token":"recall-token",
          "comment":{"commentText":"look","from":{"actorId":"from-4"},
                     "contentsList":[{"categoryId":"sticker","extData":{"id":5,"packageId":7,"packageVersion":2}}]},
          "homeType":"HOME","sourceType":"TIMELINE","recallInfos":[{"mid":"m1","start":0,"end":3},"plain"]})"));
  // On the beta host, the header uses the beta timeline token, and the body's "${MH_TOKEN}"
  // resolves to the beta MyHome channel's token.
  Row commentBeta = commentPlain.OnTimelineHost("/beta", kavo::kTimelineChannelId_Beta, kavo::kMyHomeChannelId_Beta);
  commentBeta.name = "TimelineCreateComment_BetaHost";
  commentBeta.path = "/beta/mapi/v11/comment/create";
  rows.push_back(commentBeta);
  rows.push_back(Timeline("TimelineGetComments_Full", 21209, "POST", "/mapi/v11/comments",
                          Make<GTimelineGetComments>([](GTimelineGetComments& c) {
                            // With all paging inputs set, each appears under its own key, and the
                            // sequence number stays a string.
                            c.initialize(5, "ext-8", 10, "NORMAL", "DOWN", 2, "seq-1", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-8","limit":10,"commentType":"NORMAL",
                              "direction":"DOWN","groupNo":2,"seqNo":"seq-1"})"));
  rows.push_back(Timeline("TimelineGetComments_Plain", 21209, "POST", "/mapi/v11/comments",
                          Make<GTimelineGetComments>([](GTimelineGetComments& c) {
                            // A zero limit, empty types, a zero group number and an empty sequence
                            // leave only the app serial and the activity id.
                            c.initialize(5, "ext-8", 0, "", "", 0, "", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-8"})"));
  // The comment's serial number goes out even when it is 0.
  rows.push_back(Timeline("TimelineCommentDelete", 21210, "POST", "/mapi/v11/comment/del",
                          Make<CTimelineCommentDelete>([](CTimelineCommentDelete& c) {
                            c.initialize(5, "ext-9", "actor-6", 0, "from-5", nullptr);
                          }),
                          R"({"appSn":5,"activityExternalId":"ext-9","actorId":"actor-6","commentSn":0,
                              "from":{"actorId":"from-5"}})"));
  // Two contacts are expected in the same order in the body and the record.
  rows.push_back(ContactListRow<CTimelineContactBlockAdd>("TimelineContactBlockAdd", 21211,
                                                          "/mapi/v11/contact/block/add", {"c1", "c2"},
                                                          R"({"id":"owner-1","contactIds":["c1","c2"]})"));
  rows.push_back(ContactListRow<CTimelineContactReleaseAdd>("TimelineContactReleaseAdd", 21212,
                                                            "/mapi/v11/contact/release/add", {"c3"},
                                                            R"({"id":"owner-1","contactIds":["c3"]})"));
  // Three contacts exercise the list order with more than two items.
  rows.push_back(ContactListRow<CTimelineContactHideAdd>("TimelineContactHideAdd", 21216, "/mapi/v11/contact/hide/add",
                                                         {"c4", "c5", "c6"},
                                                         R"({"id":"owner-1","contactIds":["c4","c5","c6"]})"));
  // No contacts: an empty array.
  rows.push_back(ContactListRow<CTimelineContactHideDel>("TimelineContactHideDel_Empty", 21217,
                                                         "/mapi/v11/contact/hide/del", {},
                                                         R"({"id":"owner-1","contactIds":[]})"));
  // Asks about the id alone, so the body is just {"id":"owner-2"}.
  rows.push_back(IdQueryRow<CTimelineContactsBlock>("TimelineContactsBlock", 21213, "/mapi/v11/contacts/block"));
  // The boolean is sent as a JSON true, not as text.
  rows.push_back(Timeline("TimelineContactAutoopenUpdate", 21214, "POST", "/mapi/v11/contact/autoopen/update",
                          Make<CTimelineContactAutoopenUpdate>([](CTimelineContactAutoopenUpdate& c) {
                            c.m_strId = "owner-3";
                            c.m_bAutoOpen = true;
                          }),
                          R"({"id":"owner-3","autoOpen":true})"));
  // Another id-only query, built through the same helper.
  rows.push_back(
      IdQueryRow<CTimelineContactAutoopen>("TimelineContactAutoopen", 21215, "/mapi/v11/contact/autoopen"));
  // Names a single contact as a string, not as a list.
  rows.push_back(Timeline("TimelineContactHide", 21218, "POST", "/mapi/v11/contact/hide",
                          Make<CTimelineContactHide>([](CTimelineContactHide& c) {
                            c.m_strId = "owner-4";
                            c.m_strContactId = "c7";
                          }),
                          R"({"id":"owner-4","contactId":"c7"})"));
  rows.push_back(IdQueryRow<CTimelineContactsHide>("TimelineContactsHide", 21219, "/mapi/v11/contacts/hide"));
  // Only the actor id is set, and it is the only body member.
  rows.push_back(Timeline("TimelineTimelineStatus", 21220, "POST", "/mapi/v11/timelinestatus",
                          Make<CTimelineTimelineStatus>([](CTimelineTimelineStatus& c) { c.m_strActorId = "actor-7"; }),
                          R"({"actorId":"actor-7"})"));
  // The only path here under "/sapi" instead of "/mapi".
  rows.push_back(IdQueryRow<CTimelineTimelineinit>("TimelineTimelineinit", 21221, "/sapi/v11/timelineinit"));
  rows.push_back(Timeline("TimelineBuddyGroupCreate", 21222, "POST", "/mapi/v11/home/buddygroup/create",
                          Make<CTimelineBuddyGroupCreate>([](CTimelineBuddyGroupCreate& c) {
                            // The members list keeps its order in the body.
                            c.initialize("u7", "Friends", {"m1", "m2"}, nullptr);
                          }),
                          R"({"userMid":"u7","name":"Friends","members":["m1","m2"]})"));
  rows.push_back(Timeline("TimelineBuddyGroupCreate_NoMembers", 21222, "POST", "/mapi/v11/home/buddygroup/create",
                          Make<CTimelineBuddyGroupCreate>([](CTimelineBuddyGroupCreate& c) {
                            // An empty member list is still sent as an empty array, not omitted.
                            c.initialize("u7", "Empty", {}, nullptr);
                          }),
                          R"({"userMid":"u7","name":"Empty","members":[]})"));
  // A 19-digit gid needs 64 bits. JsonOf turns it into Json::Int64, which must equal the record's
  // parsed integer.
  rows.push_back(Timeline("TimelineBuddyGroupDelete", 21223, "POST", "/mapi/v11/home/buddygroup/delete",
                          Make<CTimelineBuddyGroupDelete>([](CTimelineBuddyGroupDelete& c) {
                            c.m_strUserMid = "u7";
                            c.m_llGid = 1234567890123456789LL;
                          }),
                          R"({"userMid":"u7","gid":1234567890123456789})"));
  // A timeline GET: the fields go in the query with an empty body, yet the Content-Type expected
  // is still the JSON type, because it follows the channel.
  rows.push_back(Timeline("TimelineBuddyGroupMembers_Paged", 21224, "GET", "/mapi/v11/home/buddygroup/members",
                          Make<CTimelineBuddyGroupMembers>([](CTimelineBuddyGroupMembers& c) {
                            c.m_strUserMid = kOddText;
                            c.m_llGid = 1234567890123456789LL;
                            c.m_nPage = 2;
                            c.m_nSize = 50;
                          }),
                          R"({"userMid":"a b&c=d+e","gid":1234567890123456789,"page":2,"size":50})",
                          {{"userMid", kOddText}, {"gid", "1234567890123456789"}, {"page", "2"}, {"size", "50"}}));
  rows.push_back(Timeline("TimelineBuddyGroupMembers_Unpaged", 21224, "GET", "/mapi/v11/home/buddygroup/members",
                          Make<CTimelineBuddyGroupMembers>([](CTimelineBuddyGroupMembers& c) {
                            c.m_strUserMid = "u8";
                            c.m_llGid = 42;
                            c.m_nPage = 0;
                            // A page of 0 and a size of -1 are both omitted from the query and the
                            // record.
                            c.m_nSize = -1;
                          }),
                          R"({"userMid":"u8","gid":42})", {{"userMid", "u8"}, {"gid", "42"}}));
  rows.push_back(Timeline("TimelineBuddyGroupMemberUpdated", 21225, "GET", "/mapi/v11/home/buddygroup/memberUpdated",
                          Make<CTimelineBuddyGroupMemberUpdated>([](CTimelineBuddyGroupMemberUpdated& c) {
                            c.m_strUserMid = "u8";
                            // The gid is above 32 bits and appears both as a query text and as a
                            // record integer.
                            c.m_llGid = 1234567890123LL;
                          }),
                          R"({"userMid":"u8","gid":1234567890123})",
                          {{"userMid", "u8"}, {"gid", "1234567890123"}}));
  rows.push_back(Timeline("TimelineBuddyGroupSync", 21226, "GET", "/mapi/v11/home/buddygroup/sync",
                          Make<CTimelineBuddyGroupSync>([](CTimelineBuddyGroupSync& c) {
                            // The last-updated time is a 64-bit millisecond value, sent and
                            // recorded in full.
                            c.m_strUserMid = "u8";
                            c.m_llLastUpdated = 1700000000000LL;
                          }),
                          R"({"userMid":"u8","lastUpdated":1700000000000})",
                          {{"userMid", "u8"}, {"lastUpdated", "1700000000000"}}));
  // Three group ids and two times: two pairs.
  rows.push_back(Timeline("TimelineBuddyGroupSyncMember", 21227, "POST", "/mapi/v11/home/buddygroup/syncMember",
                          Make<CTimelineBuddyGroupSyncMember>([](CTimelineBuddyGroupSyncMember& c) {
                            // Gids and times are paired by position. The third gid, 3, has no time
                            // and is dropped.
                            c.initialize("u9", {1, 1234567890123LL, 3}, {10, 20}, nullptr);
                          }),
                          R"({"userMid":"u9","gparams":[{"gid":1,"memberUpdated":10},
                                                        {"gid":1234567890123,"memberUpdated":20}]})"));
  rows.push_back(Timeline("TimelineBuddyGroupSyncMember_NoGroups", 21227, "POST",
                          "/mapi/v11/home/buddygroup/syncMember",
                          Make<CTimelineBuddyGroupSyncMember>([](CTimelineBuddyGroupSyncMember& c) {
                            // Without gids, "gparams" is an empty array even though two times are
                            // given.
                            c.initialize("u9", {}, {10, 20}, nullptr);
                          }),
                          R"({"userMid":"u9","gparams":[]})"));
  rows.push_back(Timeline("TimelineBuddyGroupUpdate", 21228, "POST", "/mapi/v11/home/buddygroup/update",
                          Make<CTimelineBuddyGroupUpdate>([](CTimelineBuddyGroupUpdate& c) {
                            // Added and removed members are separate arrays, each kept in order.
                            c.initialize("u9", 1234567890123LL, "Renamed", {"m3"}, {"m1", "m2"}, nullptr);
                          }),
                          R"({"userMid":"u9","gid":1234567890123,"name":"Renamed","addMembers":["m3"],
                              "delMembers":["m1","m2"]})"));
  // The two dates travel URL-encoded (once on the wire) and are recorded so.
  rows.push_back(Timeline("TimelineTimelineStatusNewpost", 21229, "GET", "/mapi/v11/status/newpost",
                          Make<CTimelineTimelineStatusNewpost>([](CTimelineTimelineStatusNewpost& c) {
                            // The record shows each date escaped once: "-" as %2D, ":" as %3A and
                            // the space as "+". The query fields compare after decoding, so they
                            // read as the plain dates.
                            c.initialize(kOddText, "2024-05-01 10:00:00", "1003", "1150000000000001",
                                         "2024-05-02 11:30:00", nullptr);
                          }),
                          R"({"userMid":"a b&c=d+e","createdAt":"2024%2D05%2D01+10%3A00%3A00","appSn":"1003",
                              "postId":"1150000000000001","updatedAt":"2024%2D05%2D02+11%3A30%3A00"})",
                          {{"userMid", kOddText},
                           {"createdAt", "2024-05-01 10:00:00"},
                           {"appSn", "1003"},
                           {"postId", "1150000000000001"},
                           {"updatedAt", "2024-05-02 11:30:00"}}));
  // Order sets only the instance order.
  return rows;
}

// Home rows come first, then timeline rows. Row names become test names, so they must be unique
// and made of letters, digits and underscores, as every name here is.
std::vector<Row> AllRows() {
  std::vector<Row> rows = HomeRows();
  // Moves each row out of the temporary vector rather than copying its strings and factory.
  for (Row& row : TimelineRows()) rows.push_back(std::move(row));
  return rows;
}

// Replaces every occurrence of from. The search restarts after the inserted text, so a replacement
// that itself contains from is not expanded again.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Combines the REST worker fixture with a Row parameter. Each instance gets a fresh fixture and
// runs exactly one command.
class RestCommandsTableTest : public RestCommandTest, public ::testing::WithParamInterface<Row> {};

// Runs one row: it queues a reply for the row's method and path, runs the command, then checks the
// single request and the result.
TEST_P(RestCommandsTableTest, SendsAndRecords) {
  const Row& row = GetParam();
  // Only the beta-host rows set a suffix. It must be set before Run, because the command builds
  // its URL from the host table.
  if (!row.timelineHostSuffix.empty()) hosts()->setTimelineHost(Host() + row.timelineHostSuffix);
  // The reply holds the row's name, a mixed-type array and a 13-digit count. A reply meant for
  // another row, or a count cut to 32 bits, would fail the "Response" comparison.
  const std::string reply = R"({"code":0,"result":{"row":")" + row.name +
                            R"(","items":[1,"two",{"ok":true}]},"count":1234567890123})";
  // The reply is queued only for this method and path. A request elsewhere would not receive it.
  rest_.Queue(row.method, row.path, HttpReply::Ok(reply));

  // Run is handed the new command built by the row's factory.
  Brantel::CDataSet result = Run(row.make());

  // A row must produce exactly one request. A resend or a second call fails here before any header
  // is read.
  ASSERT_EQ(rest_.RequestCount(), 1u);
  const RecordedRequest request = rest_.Request(0);
  EXPECT_EQ(request.method, row.method);
  EXPECT_EQ(request.path, row.path);
  EXPECT_TRUE(request.tls);

  const bool isGet = row.method == "GET";
  // Comparing the whole list of values requires exactly one Content-Type header, chosen by channel
  // and not by method.
  EXPECT_EQ(request.HeaderValues("Content-Type"),
            std::vector<std::string>{row.channel == Channel::kMyHome ? kFormContentType : kJsonBodyType});
  // The token must belong to the row's header channel, which is the beta channel for the beta-host
  // rows.
  EXPECT_EQ(request.Header("X-Kavo-ChannelToken"), TokenOf(row.headerChannelId));
  // Every host is the API host here, so every GET goes through it.
  if (isGet) {
    // Every GET in the table passes through the API host, so every GET must carry "X-FHM".
    EXPECT_EQ(request.Header("X-FHM"), "GET");
  } else {
    EXPECT_FALSE(request.HasHeader("X-FHM"));
  }

  // The id is replaced before the token, and the token is looked up for the same MyHome channel
  // the body names. "${MH_TOKEN}" contains "${MH_ID}" neither way, so the two passes cannot
  // interfere.
  std::string recordText = Replaced(row.record, "${MH_ID}", row.bodyMyHomeChannelId);
  recordText = Replaced(recordText, "${MH_TOKEN}", TokenOf(row.bodyMyHomeChannelId));
  const Json::Value record = ParseJson(recordText);
  // A malformed record literal stops the row here, instead of showing up as a confusing mismatch
  // further down.
  ASSERT_TRUE(record.isObject()) << "the row's record is not a JSON object: " << recordText;

  // GETs carry their fields in the query, MyHome POSTs in a form body, and timeline POSTs as a
  // JSON body equal to the record.
  if (isGet) {
    EXPECT_EQ(FormFields(request.query), row.fields);
    EXPECT_EQ(request.body, "");
  } else if (row.channel == Channel::kMyHome) {
    EXPECT_EQ(FormFields(request.body), row.fields);
    EXPECT_EQ(request.query, "");
  } else {
    EXPECT_EQ(ParseJson(request.body), record) << request.body;
    // Compact: one line (a line end after the object is only whitespace).
    const std::string text = request.body.substr(0, request.body.find_last_not_of(" \r\n") + 1);
    EXPECT_EQ(text.find('\n'), std::string::npos) << request.body;
    EXPECT_EQ(request.query, "");
  }

  // The result must carry the row's command id, so that rows sharing a class, like the two
  // SimpleUI settings, are told apart.
  EXPECT_EQ(result.GetCommandId(), row.id);
  EXPECT_TRUE(result.OptionalDataExists("http_status_code"));
  // Every queued reply is a plain 200, so any other status means the reply was not the one queued
  // for this row.
  EXPECT_EQ(result.GetOptionalData("http_status_code").int32Val(), 200);
  // The "Request" record is compared through JsonOf with the placeholders already resolved, so
  // integer widths and key order do not matter.
  EXPECT_EQ(JsonOf(result.GetAt("Request")), record);
  // The whole reply, including the 13-digit count and the nested array, must come back unchanged
  // as "Response".
  EXPECT_EQ(JsonOf(result.GetAt("Response")), ParseJson(reply));
}

// Instances are named after each row's name, so a failing test's name identifies the row directly.
INSTANTIATE_TEST_SUITE_P(AllCommands, RestCommandsTableTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace rest_test
