// The dataset mapping on real structures: presence, the three-level round trip
// Operation -> Message -> Location with "from", a client-made message crossing
// the wire, containers (order, sets, enumeration keys, appending, merging),
// the readings of hostile inputs, binary fields, and the shared empty
// objects of the common library left alone.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/transport/TBufferTransports.h>

#include "dataset_text.h"
#include "gateway/CompactProtocol.h"
#include "protocol/gateway_mapping.h"

namespace {

namespace tv = bramso::thriftv1;
using apache::thrift::transport::TMemoryBuffer;
using Brantel::CVariant;
using Brantel::CVariantList;
using Brantel::CVariantMap;
using mapping_test::DatasetText;
using mapping_test::EscapedBytes;

// --- building inputs ----------------------------------------------------------

CVariant List(std::initializer_list<CVariant> items) {
  // Each item is copied into a fresh CVariantList and the list is wrapped as one variant, so
  // nested list inputs can be written inline; an empty initializer gives an empty list value,
  // which the tests below use as a wrong-kind input.
  CVariantList list;
  for (const CVariant& item : items) list.push_back(item);
  return CVariant(list);
}

// Entries go in through operator[], so a key given twice would keep the later value; the keys of a
// map here are always distinct.
CVariantMap Map(std::initializer_list<std::pair<const char*, CVariant>> entries) {
  CVariantMap map;
  for (const auto& entry : entries) map[entry.first] = entry.second;
  return map;
}

// Wrapping the map makes a single variant that can stand for a nested structure or a string map
// under one key; Tree({}) is an empty map value.
CVariant Tree(std::initializer_list<std::pair<const char*, CVariant>> entries) { return CVariant(Map(entries)); }

// The bytes go through a stream buffer so that the variant holds binary rather than text. The
// length is passed explicitly, so embedded zero bytes such as the middle one in "A\0B" are kept.
CVariant Binary(const std::string& bytes) {
  Brantel::CStreamBuffer buffer;
  buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
  return CVariant(buffer);
}

// Starting from an empty map means the result holds only the keys BuildDataSet writes for this
// value, so the tests can compare the whole text.
template <class T>
CVariantMap Built(const T& value) {
  CVariantMap map;
  tv::BuildDataSet(map, value);
  return map;
}

// Two values count as equal when neither orders before the other, so this check is exactly as fine
// as the types' own operator<.
template <class T>
bool Equal(const T& a, const T& b) {
  return !(a < b) && !(b < a);
}

// --- showing fields -------------------------------------------------------------

std::string Show(const std::string& text) { return "\"" + EscapedBytes(text) + "\""; }
// bool is integral too, but this non-template overload wins on an exact match, so booleans print
// as true or false and not as 1 or 0.
std::string Show(bool b) { return b ? "true" : "false"; }
// %.17g prints enough digits to tell any two doubles apart, yet drops a trailing zero fraction:
// 0.5 shows as "0.5" and 35.0 as "35", the forms the hostile-input table compares against.
std::string Show(double d) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}
// Integers and enumerations go through long long, so an enumeration prints as its number; for
// example a SnsIdType of -1 shows as "-1".
template <class N, class = std::enable_if_t<std::is_integral<N>::value || std::is_enum<N>::value>>
std::string Show(N n) {
  return std::to_string(static_cast<long long>(n));
}
// Any type with an __isset member is treated as a structure and shown through its built dataset
// map, so a nested structure reads the same way as DatasetText output.
template <class T, class = decltype(std::declval<const T&>().__isset)>
std::string Show(const T& structure) {
  return DatasetText(Built(structure));
}
// The separator test out.size() > 1 holds only after the first item, because at that point out
// holds just the one-character opening bracket; longer opening strings would break it.
template <class Container>
std::string ShowAll(const Container& items, const char* open, const char* close) {
  std::string out = open;
  for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + Show(item);
  return out + close;
}
// Vectors are shown in element order, so a read that kept the input order can be told apart from
// one that sorted.
template <class E>
std::string Show(const std::vector<E>& items) {
  return ShowAll(items, "[", "]");
}
// Sets are shown in their sorted order with braces, which makes a collapsed duplicate visible, as
// in "{5}" below.
template <class E>
std::string Show(const std::set<E>& items) {
  return ShowAll(items, "{", "}");
}
// Keys go through Show as well, so enumeration keys print as numbers and string keys as quoted
// text, for example {1: "y", 2: "z"}.
template <class K>
std::string Show(const std::map<K, std::string>& entries) {
  std::string out = "{";
  for (const auto& entry : entries) out += (out.size() > 1 ? ", " : "") + Show(entry.first) + ": " + Show(entry.second);
  return out + "}";
}

// Reads `input` under `key` into a fresh T and shows the field; a field whose
// flag stayed clear says so.
template <class T, class M, class Flags>
std::string ReadField(const char* key, const CVariant& input, M T::*member, bool Flags::*flag) {
  // A fresh default T means the shown value reflects only this one key; the flag note separates a
  // read that set the field to its default from one that left the field untouched.
  T value;
  CVariantMap map;
  map[key] = input;
  tv::FromDataSet(value, map);
  return Show(value.*member) + (value.__isset.*flag ? "" : " (flag clear)");
}

// --- presence -------------------------------------------------------------------

TEST(ProtocolMapping, KeyHoldingAnEmptyValueCountsAsPresent) {
  // The nested location is filled in beforehand to show that an empty value under "location" sets
  // the flag but keeps the fields it already held.
  tv::Message message;
  message.location.title = "kept";
  message.location.__isset.title = true;
  message.contentMetadata["a"] = "1";
  CVariantMap map;
  // Every key here holds an empty CVariant. The test expects each of these keys to set its flag
  // with a default value, while from, to and id, which are absent from the map, stay unset.
  for (const char* key : {"text", "hasContent", "toType", "createdTime", "location", "contentPreview",
                          "contentMetadata"}) {
    map[key] = CVariant();
  }
  tv::FromDataSet(message, map);
  EXPECT_TRUE(message.__isset.text && message.__isset.hasContent && message.__isset.toType &&
              message.__isset.createdTime && message.__isset.location && message.__isset.contentPreview &&
              message.__isset.contentMetadata);
  EXPECT_FALSE(message.__isset.from || message.__isset.to || message.__isset.id);
  EXPECT_EQ(message.text, "");
  EXPECT_FALSE(message.hasContent);
  EXPECT_EQ(message.toType, 0);
  // The nested title and the metadata entry "a" survive, so an empty value does not clear a
  // structure or map that is already there.
  EXPECT_EQ(message.location.title, "kept");
  EXPECT_EQ(Show(message.contentMetadata), "{\"a\": \"1\"}");
}

TEST(ProtocolMapping, BuildingIntoAFilledMapOverwritesSameKeysAndKeepsOthers) {
  tv::Profile profile;
  profile.displayName = "Mika";
  profile.__isset.displayName = true;
  profile.allowSearchByEmail = true;
  profile.__isset.allowSearchByEmail = true;
  // The map starts with displayName holding an integer and two keys that Profile does not set.
  // Building replaces displayName with the string, leaves userid and other untouched, and the text
  // lists all keys in sorted order.
  CVariantMap map = Map({{"displayName", CVariant(7)}, {"userid", CVariant("kept")}, {"other", CVariant(true)}});
  tv::BuildDataSet(map, profile);
  EXPECT_EQ(DatasetText(map),
            "{\"allowSearchByEmail\": bool:true, \"displayName\": str:\"Mika\", \"other\": bool:true, "
            "\"userid\": str:\"kept\"}");

  // A map with one key gives a structure with that one flag.
  tv::Profile read;
  // A map with the single key displayName reads into a structure with only that flag, which the
  // rebuilt map shows.
  CVariantMap only = Map({{"displayName", CVariant("Mika")}});
  tv::FromDataSet(read, only);
  EXPECT_EQ(DatasetText(Built(read)), "{\"displayName\": str:\"Mika\"}");
}

TEST(ProtocolMapping, FlaggedEmptyNestedValuesBuildEmptyContainers) {
  tv::ChannelInfo info;
  // The flags are set on empty values. The expected text shows that the flag alone decides
  // presence: an empty nested structure builds {} and empty lists build [].
  info.__isset.provider = info.__isset.permissions = info.__isset.allowedPermissions = true;
  tv::Configurations configurations;
  configurations.__isset.configMap = true;
  EXPECT_EQ(DatasetText(Built(info)), "{\"allowedPermissions\": [], \"permissions\": [], \"provider\": {}}");
  EXPECT_EQ(DatasetText(Built(configurations)), "{\"configMap\": {}}");

  // Read back: flags set, nothing added.
  tv::ChannelInfo back;
  // Reading the built map back sets the same flags without adding elements, so the result equals
  // the original.
  CVariantMap built = Built(info);
  tv::FromDataSet(back, built);
  EXPECT_TRUE(Equal(back, info));
}

// --- nesting and the wire -------------------------------------------------------

tv::Operation SampleOperation() {
  // 4294967296 + 5 = 4294967301 does not fit in 32 bits, so the expected text shows it as i64;
  // both coordinates print with 17 significant digits, as 35.681235999999998 and
  // 139.76712499999999.
  tv::Operation op;
  op.revision = 4294967296LL + 5;
  op.type = 26;
  op.param1 = "c01";
  op.__isset.revision = op.__isset.type = op.__isset.param1 = op.__isset.message = true;
  tv::Message& m = op.message;
  m.from = "u-sender";
  m.to = "c01";
  m.text = "at the station";
  m.__isset.from = m.__isset.to = m.__isset.text = m.__isset.location = true;
  m.location.title = "Central";
  m.location.latitude = 35.681236;
  m.location.longitude = 139.767125;
  m.location.__isset.title = m.location.__isset.latitude = m.location.__isset.longitude = true;
  return op;
}

TEST(ProtocolMapping, OperationMessageLocationRoundTripWithFrom) {
  const tv::Operation op = SampleOperation();
  CVariantMap map = Built(op);
  // Keys come out sorted at every level of nesting, and only fields with their flag set appear.
  EXPECT_EQ(DatasetText(map),
            "{\"message\": {\"from\": str:\"u-sender\", \"location\": {\"latitude\": double:35.681235999999998, "
            "\"longitude\": double:139.76712499999999, \"title\": str:\"Central\"}, \"text\": str:\"at the "
            "station\", \"to\": str:\"c01\"}, \"param1\": str:\"c01\", \"revision\": i64:4294967301, "
            "\"type\": i32:26}");

  tv::Operation back;
  tv::FromDataSet(back, map);
  // Flags are checked at all three levels before the values, because Equal alone would not show
  // which level lost presence.
  EXPECT_TRUE(back.__isset.message && back.message.__isset.location && back.message.__isset.from);
  EXPECT_EQ(back.message.from, "u-sender");
  EXPECT_TRUE(Equal(back, op));
  // Building again from the read-back value must give the same text, so the trip from map to
  // structure and back is lossless for this value.
  EXPECT_EQ(DatasetText(Built(back)), DatasetText(map));
}

TEST(ProtocolMapping, ClientMadeMessageCrossesTheWireAndBuildsTheSameMap) {
  // The map has the shape a client sends, including nested location and metadata maps and an
  // explicit toType of 0.
  const CVariantMap start = Map({
      {"from", CVariant("u-me")},
      {"to", CVariant("u-you")},
      {"toType", CVariant(0)},
      {"text", CVariant("here")},
      {"contentType", CVariant(7)},
      {"location", Tree({{"title", CVariant("Park")},
                         {"latitude", CVariant(35.5)},
                         {"longitude", CVariant(-0.25)},
                         {"phone", CVariant("+81 3")}})},
      {"contentMetadata", Tree({{"STKID", CVariant("100")}, {"STKVER", CVariant("2")}})},
  });
  // FromDataSet is given a copy, so start stays unchanged as the reference for the final
  // comparison.
  CVariantMap input = start;
  tv::Message message;
  tv::FromDataSet(message, input);

  // The same memory buffer serves for both writing and reading: the read consumes exactly the
  // bytes the write appended.
  auto buffer = std::make_shared<TMemoryBuffer>();
  message.write(tv::MakeCompactProtocol(buffer).get());
  tv::Message received;
  received.read(tv::MakeCompactProtocol(buffer).get());

  // Map to structure, then compact bytes, then structure, then map again must give the start map's
  // text, so nothing a client can set is lost on the wire.
  EXPECT_EQ(DatasetText(Built(received)), DatasetText(start));
}

// --- containers -----------------------------------------------------------------

TEST(ProtocolMapping, ListsKeepTheirOrderAndSetsComeOutSorted) {
  tv::BuddyDetail detail;
  // The elements are inserted as 5 then 2; the built list reads [i32:2, i32:5], which shows that
  // this field is a set and comes out in sorted order.
  detail.acceptableContentTypes = {static_cast<tv::ContentType::type>(5), static_cast<tv::ContentType::type>(2)};
  detail.__isset.acceptableContentTypes = true;
  EXPECT_EQ(DatasetText(Built(detail)), "{\"acceptableContentTypes\": [i32:2, i32:5]}");

  tv::ChannelInfo info;
  // Both fields are given 2 then 0. channelConfigurations stays [2, 0] while allowedPermissions
  // comes out [0, 2], so the expected text tells the list from the set; the permissions texts keep
  // their order.
  info.channelConfigurations = {static_cast<tv::ChannelConfiguration::type>(2),
                                static_cast<tv::ChannelConfiguration::type>(0)};
  info.allowedPermissions = {static_cast<tv::ChannelPermission::type>(2),
                             static_cast<tv::ChannelPermission::type>(0)};
  info.permissions = {"profile", "friends"};
  info.__isset.channelConfigurations = info.__isset.allowedPermissions = info.__isset.permissions = true;
  CVariantMap map = Built(info);
  EXPECT_EQ(DatasetText(map),
            "{\"allowedPermissions\": [i32:0, i32:2], \"channelConfigurations\": [i32:2, i32:0], "
            "\"permissions\": [str:\"profile\", str:\"friends\"]}");
  tv::ChannelInfo back;
  tv::FromDataSet(back, map);
  EXPECT_TRUE(Equal(back, info));

  // A repeated value collapses in a set.
  tv::BuddyDetail fromList;
  // The list holds 5 twice; reading it into the set field leaves one 5.
  CVariantMap repeated = Map({{"acceptableContentTypes", List({CVariant(5), CVariant(5)})}});
  tv::FromDataSet(fromList, repeated);
  EXPECT_EQ(Show(fromList.acceptableContentTypes), "{5}");
}

TEST(ProtocolMapping, EnumerationKeyedMapsUseDecimalKeysAndRoundTrip) {
  tv::Settings settings;
  settings.snsAccounts = {{static_cast<tv::SnsIdType::type>(1), "a"},
                          {static_cast<tv::SnsIdType::type>(-1), "b"},
                          {static_cast<tv::SnsIdType::type>(12), "c"}};
  settings.__isset.snsAccounts = true;
  tv::MetaProfile profile;
  profile.identities = {{static_cast<tv::RegistrationType::type>(2305), "a"},
                        {static_cast<tv::RegistrationType::type>(0), "b"}};
  profile.__isset.identities = true;

  // Enumeration keys are written as decimal strings, and the map text sorts them as strings: "-1"
  // before "1" before "12", and "0" before "2305".
  CVariantMap settingsMap = Built(settings);
  CVariantMap profileMap = Built(profile);
  EXPECT_EQ(DatasetText(settingsMap), "{\"snsAccounts\": {\"-1\": str:\"b\", \"1\": str:\"a\", \"12\": str:\"c\"}}");
  EXPECT_EQ(DatasetText(profileMap), "{\"identities\": {\"0\": str:\"b\", \"2305\": str:\"a\"}}");

  tv::Settings settingsBack;
  tv::MetaProfile profileBack;
  // Reading parses each decimal key back to the same enumeration value, so both structures come
  // back equal.
  tv::FromDataSet(settingsBack, settingsMap);
  tv::FromDataSet(profileBack, profileMap);
  EXPECT_TRUE(Equal(settingsBack, settings));
  EXPECT_TRUE(Equal(profileBack, profile));
}

TEST(ProtocolMapping, ListsAppendAndMapsMerge) {
  tv::TMessageBox box;
  box.lastMessages.resize(1);
  box.lastMessages[0].id = "old";
  box.lastMessages[0].__isset.id = true;
  // The box already holds one message. The input list has one map and one text, and reading
  // appends both: the size becomes 3, and the element that is not a map becomes a default Message.
  CVariantMap boxMap = Map({{"lastMessages", List({Tree({{"id", CVariant("new")}}), CVariant("no map")})}});
  tv::FromDataSet(box, boxMap);
  ASSERT_EQ(box.lastMessages.size(), 3u);
  EXPECT_EQ(box.lastMessages[0].id, "old");
  EXPECT_EQ(box.lastMessages[1].id, "new");
  EXPECT_TRUE(Equal(box.lastMessages[2], tv::Message()));  // not a map: a default element
  EXPECT_TRUE(box.__isset.lastMessages);

  tv::Configurations configurations;
  configurations.configMap = {{"a", "1"}, {"b", "2"}};
  // Merging keeps "a", replaces "b" with the text form of the integer 7, and adds "c".
  CVariantMap configMap = Map({{"configMap", Tree({{"b", CVariant(7)}, {"c", CVariant("x")}})}});
  tv::FromDataSet(configurations, configMap);
  EXPECT_EQ(Show(configurations.configMap), "{\"a\": \"1\", \"b\": \"7\", \"c\": \"x\"}");

  tv::Settings settings;
  settings.customModes[static_cast<tv::CustomMode::type>(1)] = "y";
  // The key "2" is parsed to an enumeration key and merged beside the existing key 1.
  CVariantMap modes = Map({{"customModes", Tree({{"2", CVariant("z")}})}});
  tv::FromDataSet(settings, modes);
  EXPECT_EQ(Show(settings.customModes), "{1: \"y\", 2: \"z\"}");

  // Reading one map twice doubles every list.
  tv::ContactModification modification;
  // The same map is read twice into one structure; each read appends the list again, so reading a
  // map twice is not the same as reading it once.
  CVariantMap phones = Map({{"phones", List({CVariant("1"), CVariant("2")})}});
  tv::FromDataSet(modification, phones);
  tv::FromDataSet(modification, phones);
  EXPECT_EQ(Show(modification.phones), "[\"1\", \"2\", \"1\", \"2\"]");
}

// --- hostile inputs -------------------------------------------------------------

TEST(ProtocolMapping, HostileInputsReadAsTheTableSays) {
  using tv::ChannelInfo;
  using tv::Location;
  using tv::Message;
  using tv::Settings;
  // One value of each variant kind, in order: int, the 64-bit value 2^32 + 7, true, signed char
  // -3, text "3", double 3.9, empty map, empty list, empty value and binary. The expected
  // enumeration list [2, 7, 1, -3, 0, 0, 0, 0, 0, 0] shows the 64-bit value cut to 7, true read as
  // 1, and every later kind read as 0.
  const CVariant everyKind = List({CVariant(2), CVariant(static_cast<long long>((int64_t{1} << 32) + 7)),
                                   CVariant(true), CVariant(static_cast<signed char>(-3)), CVariant("3"),
                                   CVariant(3.9), Tree({}), List({}), CVariant(), Binary("\x05")});
  // Per the expected result, only the keys "1", "-1", "12", "-2147483648" and "01" are kept.
  // Exponent, letters, empty, surrounding spaces, a plus sign, hexadecimal and 2147483648, which
  // lies past the 32-bit range, are all dropped.
  const CVariant keys = Tree({{"1", CVariant("a")},
                              {"-1", CVariant("b")},
                              {"12", CVariant("c")},
                              {"1e3", CVariant("d")},
                              {"zz", CVariant("e")},
                              {"", CVariant("f")},
                              {" 2", CVariant("g")},
                              {"+3", CVariant("h")},
                              {"0x10", CVariant("i")},
                              {"2147483648", CVariant("j")},
                              {"-2147483648", CVariant("k")},
                              {"01", CVariant("l")},
                              {"4 ", CVariant("m")}});
  // actual is computed when the array is built, so every read runs before any comparison.
  struct Case {
    const char* input;
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      // Mended: a double reads integers numerically.
      {"latitude <- i32 35", ReadField("latitude", CVariant(35), &Location::latitude, &tv::_Location__isset::latitude),
       "35"},
      {"latitude <- i64 -4", ReadField("latitude", CVariant(-4LL), &Location::latitude, &tv::_Location__isset::latitude),
       "-4"},
      {"latitude <- u64 2^40",
       ReadField("latitude", CVariant(1ULL << 40), &Location::latitude, &tv::_Location__isset::latitude),
       "1099511627776"},
      {"latitude <- double 0.5",
       ReadField("latitude", CVariant(0.5), &Location::latitude, &tv::_Location__isset::latitude), "0.5"},
      {"latitude <- text \"35.5\" (not parsed)",
       ReadField("latitude", CVariant("35.5"), &Location::latitude, &tv::_Location__isset::latitude), "0"},
      {"latitude <- bool true",
       ReadField("latitude", CVariant(true), &Location::latitude, &tv::_Location__isset::latitude), "0"},
      // Mended: enumeration elements convert only from integers and booleans.
      {"list of enumerations <- every kind",
       ReadField("channelConfigurations", everyKind, &ChannelInfo::channelConfigurations,
                 &tv::_ChannelInfo__isset::channelConfigurations),
       "[2, 7, 1, -3, 0, 0, 0, 0, 0, 0]"},
      {"set of enumerations <- every kind",
       ReadField("allowedPermissions", everyKind, &ChannelInfo::allowedPermissions,
                 &tv::_ChannelInfo__isset::allowedPermissions),
       "{-3, 0, 1, 2, 7}"},
      // Mended: enumeration keys are strict decimal 32-bit numbers; others are
      // skipped. "01" and "1" are both 1, and "1" sorts later.
      {"enumeration keys <- mixed texts",
       ReadField("snsAccounts", keys, &Settings::snsAccounts, &tv::_Settings__isset::snsAccounts),
       "{-2147483648: \"k\", -1: \"b\", 1: \"a\", 12: \"c\"}"},
      // Mended: a map or list of the wrong kind reads as empty.
      {"string map <- text",
       ReadField("contentMetadata", CVariant("x"), &Message::contentMetadata, &tv::_Message__isset::contentMetadata),
       "{}"},
      {"list of structures <- map",
       ReadField("lastMessages", Tree({{"id", CVariant("1")}}), &tv::TMessageBox::lastMessages,
                 &tv::_TMessageBox__isset::lastMessages),
       "[]"},
      {"list of texts <- text",
       ReadField("permissions", CVariant("a"), &ChannelInfo::permissions, &tv::_ChannelInfo__isset::permissions),
       "[]"},
      // Mended: binary values give back their exact bytes.
      {"binary <- binary 41 00 42",
       ReadField("contentPreview", Binary(std::string("A\0B", 3)), &Message::contentPreview,
                 &tv::_Message__isset::contentPreview),
       "\"A\\x00B\""},
      {"binary <- text", ReadField("contentPreview", CVariant("A"), &Message::contentPreview,
                                   &tv::_Message__isset::contentPreview),
       "\"A\""},
      // Kept: the value's own readings.
      {"i32 <- text \"12\"", ReadField("toType", CVariant("12"), &Message::toType, &tv::_Message__isset::toType),
       "12"},
      {"i32 <- double 3.9", ReadField("toType", CVariant(3.9), &Message::toType, &tv::_Message__isset::toType), "3"},
      {"bool <- text \"1\"",
       ReadField("hasContent", CVariant("1"), &Message::hasContent, &tv::_Message__isset::hasContent), "true"},
      {"bool <- text \"true\"",
       ReadField("hasContent", CVariant("true"), &Message::hasContent, &tv::_Message__isset::hasContent), "false"},
      {"bool <- i32 2", ReadField("hasContent", CVariant(2), &Message::hasContent, &tv::_Message__isset::hasContent),
       "false"},
      {"string <- i32 42", ReadField("text", CVariant(42), &Message::text, &tv::_Message__isset::text), "\"42\""},
      {"string <- list", ReadField("text", List({CVariant("a")}), &Message::text, &tv::_Message__isset::text),
       "\"\""},
      {"i64 <- text beyond 32 bits",
       ReadField("createdTime", CVariant("4294967296"), &Message::createdTime, &tv::_Message__isset::createdTime),
       "4294967296"},
  };
  // Each mismatch is reported with its input label, so one failing case does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.input;

  // A nested structure of the wrong kind keeps what it held; its flag is set.
  Message message;
  message.location.title = "kept";
  message.location.__isset.title = true;
  // A text under "location" cannot fill a nested structure; the test expects the flag to be set
  // anyway while the title already held stays.
  CVariantMap wrong = Map({{"location", CVariant("Park")}});
  tv::FromDataSet(message, wrong);
  EXPECT_TRUE(message.__isset.location);
  EXPECT_EQ(DatasetText(Built(message.location)), "{\"title\": str:\"kept\"}");
}

TEST(ProtocolMapping, WrongKindsLeaveTheSharedEmptyObjectsAlone) {
  // The common library hands out one empty map and list for values of other
  // kinds and empties them on every such call; the mapping never asks.
  Brantel::CVariantMap& sharedMap = get_empty_vmap();
  Brantel::CVariantList& sharedList = get_empty_vlist();
  sharedMap["marker"] = CVariant(1);
  sharedList.push_back(CVariant(1));

  // Each key holds a kind its field cannot take, and the same map is read into both structures, so
  // both structures' wrong-kind paths run.
  CVariantMap map = Map({{"location", CVariant(1)},
                         {"contentMetadata", List({})},
                         {"messageBox", CVariant("x")},
                         {"contacts", Tree({})}});
  tv::Message message;
  tv::FromDataSet(message, map);
  tv::TMessageBoxWrapUp wrapUp;
  tv::FromDataSet(wrapUp, map);

  EXPECT_EQ(sharedMap.count("marker"), 1u);
  EXPECT_EQ(sharedList.size(), 1u);
  // The getters are called again so the markers are not left in the shared objects for later code,
  // relying on the emptying that the comment above describes.
  get_empty_vmap();
  get_empty_vlist();
}

// --- binary fields --------------------------------------------------------------

TEST(ProtocolMapping, BinaryFieldsKeepTheirExactBytes) {
  struct Case {
    std::string bytes;
    // stored is the expected DatasetText of the built value: str when the bytes are plain UTF-8
    // and bin otherwise, with escaped bytes in both forms.
    const char* stored;
  };
  const Case cases[] = {
      {std::string("A\0B", 3), "bin:\"A\\x00B\""},
      {std::string("\0\xff", 2), "bin:\"\\x00\\xFF\""},
      {"plain preview", "str:\"plain preview\""},
      {"", "str:\"\""},
      {"\xc3\xa9\xf0\x9f\x98\x80", "str:\"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\""},  // two- and four-byte forms
      {"\xc3\x28", "bin:\"\\xC3(\""},                                          // broken sequence
      {"\xc0\xaf", "bin:\"\\xC0\\xAF\""},                                      // overlong form
      {"\xed\xa0\x80", "bin:\"\\xED\\xA0\\x80\""},                             // surrogate
      {"\xf4\x90\x80\x80", "bin:\"\\xF4\\x90\\x80\\x80\""},                     // beyond U+10FFFF
      {"\xe2\x82", "bin:\"\\xE2\\x82\""},                                      // cut short
  };
  // The same bytes go through two structures with binary fields, Message.contentPreview and
  // BuddyMessageRequest.content, so the rule is checked on more than one generated mapping.
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapedBytes(c.bytes));
    tv::Message message;
    message.contentPreview = c.bytes;
    message.__isset.contentPreview = true;
    tv::BuddyMessageRequest request;
    request.content = c.bytes;
    request.__isset.content = true;

    CVariantMap messageMap = Built(message);
    CVariantMap requestMap = Built(request);
    // operator[] is used on the built maps; the flags set above ensure these keys are present.
    EXPECT_EQ(DatasetText(messageMap["contentPreview"]), c.stored);
    EXPECT_EQ(DatasetText(requestMap["content"]), c.stored);

    tv::Message messageBack;
    tv::BuddyMessageRequest requestBack;
    tv::FromDataSet(messageBack, messageMap);
    tv::FromDataSet(requestBack, requestMap);
    // Whether the bytes were stored as text or as binary, reading them back must give the exact
    // original bytes.
    EXPECT_EQ(messageBack.contentPreview, c.bytes);
    EXPECT_EQ(requestBack.content, c.bytes);
  }
}

}  // namespace

// Structures of one kind with any set of their fields, built one after another
// in every order and on several threads at once, each give a map of exactly
// their own set fields with their values.
TEST(ProtocolMapping, EachSetOfFieldsBuildsItsOwnMapInAnyOrderOnAnyThread) {
  // Each bit of fields selects one Location field, and expected is built in key order with ", "
  // after each entry. For example, fields = 5 sets address and longitude; fields = 0 gives "{}".
  const auto build = [](unsigned fields) {
    tv::Location location;
    std::string expected;
    // Fields in key order: address, latitude, longitude, phone, title.
    if (fields & 1) {
      location.address = "1-9-1 Marunouchi, Chiyoda, a long address";
      location.__isset.address = true;
      expected += "\"address\": str:\"1-9-1 Marunouchi, Chiyoda, a long address\", ";
    }
    if (fields & 2) {
      location.latitude = 35.5;
      location.__isset.latitude = true;
      expected += "\"latitude\": double:35.5, ";
    }
    if (fields & 4) {
      location.longitude = 139.25;
      location.__isset.longitude = true;
      expected += "\"longitude\": double:139.25, ";
    }
    if (fields & 8) {
      location.phone = "+81";
      location.__isset.phone = true;
      expected += "\"phone\": str:\"+81\", ";
    }
    if (fields & 16) {
      location.title = "Central Station";
      location.__isset.title = true;
      expected += "\"title\": str:\"Central Station\", ";
    }
    // Removes the trailing ", " left after the last entry; an empty set has nothing to trim.
    if (!expected.empty()) expected.resize(expected.size() - 2);
    return std::make_pair(DatasetText(Built(location)), "{" + expected + "}");
  };
  // Every set, then the sets again in another order, so that each follows
  // sets other than the one before it.
  std::vector<unsigned> order;
  for (unsigned fields = 0; fields < 32; ++fields) order.push_back(fields);
  // Since 7 and 32 share no factor, (fields * 7 + 3) % 32 visits each of 0 to 31 once: 0 gives 3,
  // 1 gives 10 and 2 gives 17. So the second pass is a reordering in which each set follows a new
  // predecessor.
  for (unsigned fields = 0; fields < 32; ++fields) order.push_back((fields * 7 + 3) % 32);
  for (unsigned fields : order) {
    const auto built = build(fields);
    EXPECT_EQ(built.second, built.first) << fields;
  }
  std::vector<std::thread> threads;
  // Each thread counts its mismatches in its own slot, so no counter is shared, and the counts are
  // read only after every join.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (unsigned fields : order) {
          // Shifting the mask by the thread index makes the four threads build different field
          // sets at the same moment.
          const auto built = build((fields + static_cast<unsigned>(t)) % 32);
          if (built.first != built.second) ++wrong[t];
        }
      }
    });
  }
  // Every thread must finish before wrong is compared; reading it earlier would race with the
  // writes.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(4, 0), wrong);
}
