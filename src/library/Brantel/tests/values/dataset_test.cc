// Datasets: items, identifiers, optional data, dump, clone, the JSON form and
// the dataset list.

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <limits>

#include <string>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the compact writer is the reference

namespace Brantel {
namespace {

// Each key is followed by ";", so an unnamed item shows as a bare ";". For example, the items a,
// unnamed and b give "a;;b;".
std::string Keys(const CDataSet& ds) {
  std::string keys;
  for (size_t i = 0; i < ds.size(); ++i) keys += ds.GetKey(static_cast<int>(i)) + ";";
  return keys;
}

// ---- items -----------------------------------------------------------------------

TEST(DataSetItems, AddDataReplacesNamedAndAppendsUnnamed) {
  CDataSet ds;
  // A null name is refused with false, and the dataset is left without a data object.
  EXPECT_FALSE(ds.AddData(nullptr, CVariant(1)));
  EXPECT_TRUE(ds.empty());  // no data object was made

  EXPECT_TRUE(ds.AddData("a", 1));
  // A second value under an existing name replaces the first in place. The key list keeps one "a",
  // and its value becomes 2.
  EXPECT_TRUE(ds.AddData("a", 2));
  EXPECT_TRUE(ds.AddData("", 3));
  EXPECT_TRUE(ds.AddData(CVariant(4)));
  ds << CVariant(5);
  EXPECT_TRUE(ds.push("b", 6));
  // An empty name, a nameless AddData, operator<< and push all append. That gives a, the three
  // unnamed items 3, 4 and 5, then b, so index 3 holds 5.
  EXPECT_EQ("a;;;;b;", Keys(ds));
  EXPECT_EQ(2, ds["a"].int32Val());
  EXPECT_EQ(5, ds[3].int32Val());

  // The value is shared, not copied.
  CVariantMap shared;
  // A default CVariantMap has no storage of its own until its first write. The item therefore
  // stays empty after "shared" is filled. The already-filled map shares its storage, so its later
  // insert shows up.
  ds.AddData("m", shared);
  shared["k"] = 1;
  EXPECT_EQ(0u, ds["m"].mapVal().size());  // the map had no container yet
  CVariantMap filled;
  filled["k"] = 1;
  ds.AddData("m", filled);
  filled["k2"] = 2;
  EXPECT_EQ(2u, ds["m"].mapVal().size());
}

TEST(DataSetItems, ConstReadOfMissingNameAppendsAnItem) {
  CDataSet ds;
  ds.AddData("a", 1);
  const CDataSet& view = ds;
  // Through a const view, operator[] on a missing name still appends an empty VDT_NONE item and
  // returns a writable reference to it.
  CVariant& added = view["x"];
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(2u, ds.size());
  // count reports 0 while the appended item is still empty, and 1 once a value is assigned through
  // the reference.
  EXPECT_EQ(0, ds.count("x"));
  EXPECT_NE(std::string::npos, ds.Dump().find("[1][x] : [VDT_NONE][0]\n"));

  view["x"] = 7;  // the caller may assign through the reference
  EXPECT_EQ(1, ds.count("x"));
  EXPECT_EQ(7, ds.GetAt("x").int32Val());

  // A const read also makes the data object of an empty handle.
  const CDataSet fresh;
  fresh["y"];
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(1u, fresh.size());

  // Null names and bad indexes give the shared empty value and add nothing.
  EXPECT_TRUE(view[static_cast<const char*>(nullptr)].empty());
  EXPECT_TRUE(view[-1].empty());
  EXPECT_TRUE(view[99].empty());
  EXPECT_EQ(2u, ds.size());
  EXPECT_EQ("", ds.GetKey(-1));
  EXPECT_EQ(0, ds.count(nullptr));
}

TEST(DataSetItems, NewDatasetAndIdentifiers) {
  CDataSet ds;
  EXPECT_TRUE(ds.empty());
  EXPECT_TRUE(ds.Empty());
  EXPECT_EQ(0u, ds.size());
  EXPECT_EQ(0u, ds.GetNodeCount());
  EXPECT_EQ(0, ds.GetCommandId());
  // With no data object, Dump gives "" and ToJson returns false without touching its output.
  EXPECT_EQ("", ds.Dump());
  std::string out = "untouched";
  EXPECT_FALSE(ds.ToJson(out));
  EXPECT_EQ("untouched", out);

  // Setting a command id alone creates the data object, so empty() turns false while size() stays
  // 0.
  ds.SetCommandId(5);
  EXPECT_FALSE(ds.empty());
  EXPECT_EQ(0u, ds.size());
  EXPECT_EQ(5, ds.GetCommandId());
  ds.SetTransactionId(-1);
  // Only 16 bits of the transaction id are kept, so -1 reads back as 65535.
  EXPECT_EQ(65535, ds.GetTransactionId());

  CDataSet withId(20005);
  EXPECT_EQ(20005, withId.GetCommandId());
  EXPECT_EQ(0, withId.GetTransactionId());
  EXPECT_FALSE(withId.empty());
}

TEST(DataSetItems, MapAndListAssignment) {
  CDataSet ds;
  ds.AddData("a", 9);
  ds.AddData("c", 3);
  CVariantMap map;
  map["b"] = 2;
  map["a"] = 1;
  // Assigning a map merges it into the items. Existing names take the new value (a becomes 1),
  // other items stay (c), and new names are appended in the map's sorted order (b).
  ds = map;
  EXPECT_EQ("a;c;b;", Keys(ds));
  EXPECT_EQ(1, ds["a"].int32Val());
  EXPECT_EQ(3, ds["c"].int32Val());

  CVariantList list;
  list.push_back(CVariant(7));
  list.push_back(CVariant(8));
  // A list, whether added by operator<< or by AddData, appends each element as an unnamed item.
  // Adding two elements twice takes three items to seven.
  ds << list;
  EXPECT_TRUE(ds.AddData(list));
  EXPECT_EQ("a;c;b;;;;;", Keys(ds));

  CDataSet fromList(list);
  EXPECT_EQ(";;", Keys(fromList));
  CDataSet fromMap(map);
  EXPECT_EQ("a;b;", Keys(fromMap));

  // Nothing to add makes no data object; a list added in many small steps
  // keeps every element in order.
  EXPECT_TRUE(CDataSet(CVariantMap()).empty());
  EXPECT_TRUE(CDataSet(CVariantList()).empty());
  CDataSet grown;
  grown.AddData(CVariantMap());
  grown << CVariantList();
  EXPECT_TRUE(grown.empty());
  // Each one-element list is appended after the earlier ones, so item 99 holds 99.
  for (int i = 0; i < 100; ++i) {
    CVariantList step;
    step.push_back(CVariant(i));
    grown << step;
  }
  ASSERT_EQ(100u, grown.size());
  EXPECT_EQ(99, grown[99].int32Val());

  // Room made ahead keeps references into the items valid while that many
  // are added; reserving nothing makes no data object.
  CDataSet reserved;
  // reserve(0) creates nothing. reserve(3) creates the data object, with no items, so that the
  // reference taken to "a" survives adding b and c.
  reserved.reserve(0);
  EXPECT_TRUE(reserved.empty());
  reserved.reserve(3);
  EXPECT_FALSE(reserved.empty());
  EXPECT_EQ(0u, reserved.size());
  reserved.AddData("a", 1);
  CVariant& first = reserved["a"];
  reserved.AddData("b", 2);
  reserved.AddData("c", 3);
  EXPECT_EQ(1, first.int32Val());
  EXPECT_EQ("a;b;c;", Keys(reserved));
}

TEST(DataSetItems, DeleteCountListAndMap) {
  CDataSet ds;
  ds.AddData("a", 1);
  ds.AddData("", 2);
  ds.AddData("b", 3);
  ds.AddData("", 4);
  // Out-of-range indexes, the empty name and a null name delete nothing. The unnamed items stay.
  ds.Delete(99);
  ds.Delete(-1);
  ds.Delete("");
  ds.Delete(static_cast<const char*>(nullptr));
  EXPECT_EQ(4u, ds.size());

  CVariantList list = ds.toList();
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(4, list[3].int32Val());

  // In the map form all unnamed items share the key "", so only the later one (4) survives: a, b
  // and "" give three entries.
  CVariantMap map = ds.toMap();
  EXPECT_EQ(3u, map.size());         // a, b and the unnamed key
  EXPECT_EQ(4, map[""].int32Val());  // the later unnamed item wins

  ds.Delete("a");
  // After "a" is gone the items are unnamed(2), b and unnamed(4). Deleting index 0 leaves "b;;".
  ds.Delete(0);
  EXPECT_EQ("b;;", Keys(ds));
  EXPECT_EQ(0, ds.count("a"));
  EXPECT_TRUE(CDataSet().toList().empty());
  EXPECT_TRUE(CDataSet().toMap().empty());
}

TEST(DataSetItems, ToVariantMapClearsTheSharedMapFirst) {
  CDataSet ds;
  ds.AddData("a", 1);
  ds.AddData("", 3);
  CVariantMap target;
  target["old"] = 1;
  CVariantMap sharer(target);
  // The target is cleared before it is filled. Because sharer uses the same storage, it loses
  // "old" and sees a and "".
  EXPECT_TRUE(ds.ToVariantMap(target));
  EXPECT_EQ(0u, sharer.count("old"));
  EXPECT_EQ(1, sharer["a"].int32Val());
  EXPECT_EQ(3, sharer[""].int32Val());

  CVariantMap untouched;
  untouched["keep"] = 1;
  // A dataset with no data object returns false and leaves the map as it was. One with only a
  // command id also returns false, but it empties the map first.
  EXPECT_FALSE(CDataSet().ToVariantMap(untouched));
  EXPECT_EQ(1u, untouched.size());
  EXPECT_FALSE(CDataSet(1).ToVariantMap(untouched));
  EXPECT_TRUE(untouched.empty());
}

// ---- sharing and clone ----------------------------------------------------------------

TEST(DataSetSharing, CopiesShareOnlyAfterTheFirstWrite) {
  CDataSet first;
  // Copying a handle that has no data object yet gives an independent handle, so early never sees
  // the later write to first.
  CDataSet early(first);
  first.AddData("a", 1);
  EXPECT_TRUE(early.empty());

  CDataSet late(first);
  // A copy made after the first write shares the data object, so its write shows in first. Clear
  // then detaches only late.
  late.AddData("b", 2);
  EXPECT_EQ(2u, first.size());
  late.Clear();
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(2u, first.size());
}

TEST(DataSetSharing, CloneHasOwnItemsButSharedValuesAndOptionalData) {
  CDataSet source(7);
  source.SetTransactionId(3);
  CVariantMap map;
  map["k"] = 1;
  source.AddData("m", map);
  source.AddData("n", 2);
  source.AddOptionalData("thrift_err_code", 5);

  // clone copies the ids and its own item list, but the values stay shared. Deleting "n" from copy
  // leaves source with 2 items, while the new "k2" in the cloned map is seen through source.
  CDataSet copy = source.clone();
  EXPECT_EQ(7, copy.GetCommandId());
  EXPECT_EQ(3, copy.GetTransactionId());
  copy.Delete("n");
  EXPECT_EQ(2u, source.size());
  copy["m"].mapVal()["k2"] = 2;
  EXPECT_EQ(2u, source["m"].mapVal().size());
  // The optional data is shared between a clone and its source, so a name added through the copy
  // exists in source.
  copy.AddOptionalData("thrift_err_msg", "boom");
  EXPECT_TRUE(source.OptionalDataExists("thrift_err_msg"));

  EXPECT_TRUE(CDataSet().clone().empty());
}

TEST(DataSetSharing, CloneKeepsOptionalDataWhenItsSourceDies) {
  CDataSet copy;
  {
    CDataSet source;
    source.AddOptionalData("thrift_err_code", 5);
    // The clone holds the optional data itself, so the values are still readable after source is
    // destroyed.
    copy = source.clone();
  }
  EXPECT_TRUE(copy.OptionalDataExists("thrift_err_code"));
  EXPECT_EQ(5, copy.GetOptionalData("thrift_err_code").int32Val());

  CDataSet source;
  source.AddOptionalData("x", 1);
  {
    // Destroying a clone does not remove the source's optional data.
    CDataSet transient = source.clone();
  }
  EXPECT_TRUE(source.OptionalDataExists("x"));
}

// ---- optional data ------------------------------------------------------------------------

TEST(DataSetOptional, StoreReadAndDelete) {
  CDataSet ds;
  // A null name is refused, and no data object is created.
  EXPECT_FALSE(ds.AddOptionalData(nullptr, CVariant(1)));
  EXPECT_TRUE(ds.empty());
  EXPECT_FALSE(ds.OptionalDataExists("a"));
  EXPECT_TRUE(ds.GetOptionalData("a").empty());

  EXPECT_TRUE(ds.AddOptionalData("a", 1));
  EXPECT_TRUE(ds.AddOptionalData("a", 2));
  EXPECT_EQ(2, ds.GetOptionalData("a").int32Val());
  EXPECT_FALSE(ds.OptionalDataExists("b"));
  EXPECT_TRUE(ds.GetOptionalData("b").empty());
  // GetOptionalData on a missing name returns an empty value without adding the name.
  EXPECT_FALSE(ds.OptionalDataExists("b"));  // reading did not insert it
  EXPECT_EQ(0u, ds.size());                  // items are separate

  EXPECT_TRUE(ds.AddOptionalData("", 3));
  EXPECT_TRUE(ds.OptionalDataExists(""));
  EXPECT_TRUE(ds.GetOptionalData("").empty());
  EXPECT_TRUE(ds.GetOptionalData(nullptr).empty());

  ds.DeleteOptionalData("a");
  // DeleteOptionalData with a null name does nothing, and OptionalDataExists(nullptr) is false.
  ds.DeleteOptionalData(nullptr);
  EXPECT_FALSE(ds.OptionalDataExists("a"));
  EXPECT_FALSE(ds.OptionalDataExists(nullptr));
}

// ---- dump ---------------------------------------------------------------------------------

TEST(DataSetDump, ExactText) {
  CDataSet ds;
  ds.SetCommandId(-1);
  ds.SetTransactionId(-1);
  ds.AddData("a", 1);
  ds.AddData(CVariant("s"));
  // A non-const read of a missing name appends an empty item, dumped as "[2][m] : [VDT_NONE][0]".
  ds["m"];
  CVariantList list;
  list.push_back(CVariant(true));
  ds.AddData("l", list);
  ds.AddOptionalData("thrift_err_msg", "bad");
  ds.AddOptionalData("thrift_err_code", 3);
  // Each item is dumped as "[index][key] : [type][size]value". The size is the byte count for
  // scalars and strings and the element count for lists, and list elements follow on lines
  // indented by one tab. The command id is printed unsigned, so -1 shows as 4294967295, and
  // optional data is listed sorted by name.
  EXPECT_EQ(
      "[DATASET]\n"
      "[CMD:4294967295][TRANID:65535][COUNT:4]\n"
      "[0][a] : [VDT_INT32][4]1\n"
      "[1][] : [VDT_STRING][1]s\n"
      "[2][m] : [VDT_NONE][0]\n"
      "[3][l] : [VDT_LIST][1]\n"
      "\t[0][VDT_BOOL][1]true\n"
      "[OPTIONALDATA]\n"
      "[thrift_err_code] : [VDT_INT32][4]3\n"
      "[thrift_err_msg] : [VDT_STRING][3]bad\n"
      "[/OPTIONALDATA]\n"
      "[/DATASET]",
      ds.Dump());
  // A dataset with only a command id still prints its header, with COUNT:0.
  EXPECT_EQ("[DATASET]\n[CMD:2][TRANID:0][COUNT:0]\n[/DATASET]", CDataSet(2).Dump());
}

// ---- JSON writing -----------------------------------------------------------------------------

TEST(DataSetJson, WritesCompactForm) {
  CVariantList list;
  list.push_back(CVariant(1));
  list.push_back(CVariant("a"));
  CVariantMap map;
  map["k"] = true;
  CStreamBuffer bytes;
  bytes.Append("zz", 2);

  CDataSet named;
  named.AddData("y", "s");
  named.AddData("x", 1);
  CDataSet unnamed;
  unnamed << CVariant(1);
  unnamed << CVariant(2);
  CDataSet kinds;
  kinds.AddData("l", list);
  kinds.AddData("m", map);
  kinds.AddData("b", bytes);
  kinds.AddData("e", CVariant());
  kinds.AddData("f", 0.5f);
  kinds.AddData("u", 18446744073709551615ull);
  kinds.AddData("n", -9223372036854775807LL - 1);
  kinds.AddData("u8", static_cast<unsigned char>(200));
  kinds.AddData("el", CVariantList());
  kinds.AddData("em", CVariantMap());

  const struct {
    const char* name;
    CDataSet ds;
    std::string json;
  } cases[] = {
      {"named", named, "{\"x\":1,\"y\":\"s\"}\n"},
      {"unnamed", unnamed, "[1,2]\n"},
      {"kinds", kinds,
       "{\"b\":0,\"e\":\"\",\"el\":[],\"em\":{},\"f\":0.5,\"l\":[1,\"a\"],\"m\":{\"k\":true},"
       "\"n\":-9223372036854775808,\"u\":18446744073709551615,\"u8\":200}\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(c.ds.ToJson(out)) << c.name;
    EXPECT_EQ(c.json, out) << c.name;
  }

  std::string styled;
  EXPECT_TRUE(named.ToStyledJson(styled));
  // The styled form indents members by three spaces and puts spaces around each colon.
  EXPECT_EQ("{\n   \"x\" : 1,\n   \"y\" : \"s\"\n}\n", styled);
}

// The compact form must stay byte for byte what JsonCpp's compact writer
// gives for the equivalent Json::Value: escapes, number digits, key order.
TEST(DataSetJson, CompactFormMatchesJsonCppWriter) {
  // The texts cover quotes, backslashes, control bytes, UTF-8, DEL, a slash and the empty text.
  // The numbers include -0.0 and infinity.
  const char* texts[] = {"plain", "quote\"", "back\\slash", "ctl\x01\x1f", "tab\t\nline", "h\xC3\xA9",
                         "\x7f", "/slash", "\xF0\x9F\x98\x80", ""};
  const double numbers[] = {0.1, 1e300, -0.0, 1.0, 3.0, 1e-7, 123456789.125, -2.5e-300,
                            std::numeric_limits<double>::infinity()};
  CVariantMap oddKeys;
  // The std::string length constructor keeps the embedded NUL, so this key is three bytes long.
  oddKeys[std::string("a\0b", 3)] = 1;
  oddKeys["k\"ey"] = 2;
  oddKeys["\xC3\xA9"] = 3;

  CDataSet named;
  CDataSet unnamed;
  int n = 0;
  for (const char* text : texts) {
    named.AddData(("t" + std::to_string(n++)).c_str(), text);
    // Each text also serves as a key with value n, and the empty text is replaced by "empty" as
    // its key.
    named.AddData(text[0] ? text : "empty", n);
    unnamed << CVariant(text);
  }
  for (double d : numbers) {
    named.AddData(("d" + std::to_string(n++)).c_str(), d);
    unnamed << CVariant(d);
  }
  named.AddData("f", 0.1f);
  named.AddData("odd", oddKeys);
  unnamed << CVariant(oddKeys);
  unnamed << CVariant(static_cast<short>(-32768));
  unnamed << CVariant(static_cast<unsigned char>(200));
  unnamed << CVariant(static_cast<unsigned short>(65535));
  unnamed << CVariant(static_cast<signed char>(-128));
  unnamed << CVariant(4294967295u);
  unnamed << CVariant(true);
  unnamed << CVariant(CStreamBuffer());
  unnamed << CVariant();

  std::string out;
  ASSERT_TRUE(named.ToJson(out));
  // The reference runs the same content through CJsonBuilder and Json::FastWriter, so any drift in
  // escaping, digits or key order fails here.
  EXPECT_EQ(Json::FastWriter().write(CJsonBuilder()(named.toMap())), out);
  ASSERT_TRUE(unnamed.ToJson(out));
  EXPECT_EQ(Json::FastWriter().write(CJsonBuilder()(unnamed.toList())), out);
}

TEST(DataSetJson, RefusesDatasetsWithoutJsonForm) {
  CDataSet mixed;
  mixed.AddData("x", 1);
  mixed.AddData(CVariant(2));
  CDataSet mixedUnnamedFirst;
  mixedUnnamedFirst.AddData(CVariant(2));
  mixedUnnamedFirst.AddData("x", 1);
  CDataSet noItems(3);
  // Named and unnamed items together have no JSON form in either order, and neither does a dataset
  // without items. In each case both writers return false and leave the output text as it was.
  const CDataSet cases[] = {mixed, mixedUnnamedFirst, noItems, CDataSet()};
  for (const CDataSet& ds : cases) {
    std::string out = "previous";
    EXPECT_FALSE(ds.ToJson(out));
    EXPECT_EQ("previous", out);
    EXPECT_FALSE(ds.ToStyledJson(out));
    EXPECT_EQ("previous", out);
  }
}

// ---- JSON reading -------------------------------------------------------------------------------

TEST(DataSetJson, ReadsObjectsArraysAndScalars) {
  CDataSet ds(9);
  ds.AddOptionalData("keep", 1);
  ds.AddData("old", 1);
  // Reading replaces the old items but keeps the command id and the optional data. Object members
  // come out in sorted key order.
  ASSERT_TRUE(ds.FromJson("{\"b\":1,\"a\":\"s\"}"));
  EXPECT_EQ("a;b;", Keys(ds));
  EXPECT_STREQ("s", ds["a"].c_str());
  EXPECT_EQ(9, ds.GetCommandId());
  EXPECT_TRUE(ds.OptionalDataExists("keep"));

  ASSERT_TRUE(ds.FromJson("[1,\"x\"]"));
  EXPECT_EQ(";;", Keys(ds));
  EXPECT_EQ(VDT_INT32, ds[0].GetVariantType());
  EXPECT_EQ(VDT_STRING, ds[1].GetVariantType());

  // A scalar root succeeds but yields no items. The data object remains, so empty() stays false.
  EXPECT_TRUE(ds.FromJson("5"));
  EXPECT_EQ(0u, ds.size());
  EXPECT_FALSE(ds.empty());
}

TEST(DataSetJson, NumberAndValueTyping) {
  const struct {
    const char* json;
    VARIANT_DATA_TYPE tag;
    std::string text;
  } cases[] = {
      {"[2147483647]", VDT_INT32, "2147483647"},
      {"[2147483648]", VDT_INT64, "2147483648"},
      {"[-2147483648]", VDT_INT32, "-2147483648"},
      {"[-2147483649]", VDT_INT64, "-2147483649"},
      {"[-5]", VDT_INT32, "-5"},
      {"[9223372036854775807]", VDT_INT64, "9223372036854775807"},
      {"[18446744073709551615]", VDT_INT64, "-1"},  // the unsigned bits are kept
      {"[3.0]", VDT_DOUBLE, "3"},
      {"[1e3]", VDT_DOUBLE, "1000"},
      {"[true]", VDT_BOOL, "1"},
      {"[\"h\\u00e9\"]", VDT_STRING, "h\xC3\xA9"},
      {"[null]", VDT_LIST, ""},
      {"[[1,null]]", VDT_LIST, ""},
      {"[{\"k\":1}]", VDT_TREE, ""},
  };
  for (const auto& c : cases) {
    CDataSet ds;
    ASSERT_TRUE(ds.FromJson(c.json)) << c.json;
    ASSERT_EQ(1u, ds.size()) << c.json;
    EXPECT_EQ(c.tag, ds[0].GetVariantType()) << c.json;
    EXPECT_EQ(c.text, ds[0].toString()) << c.json;
  }

  CDataSet nested;
  ASSERT_TRUE(nested.FromJson("{\"l\":[1,null],\"m\":{\"k\":\"v\"},\"n\":null}"));
  EXPECT_TRUE(nested["n"].listVal().empty());
  EXPECT_EQ(VDT_LIST, nested["l"].listVal()[1].GetVariantType());
  EXPECT_EQ(1, nested["l"].listVal()[0].int32Val());
  EXPECT_STREQ("v", nested["m"].mapVal()["k"].c_str());
}

TEST(DataSetJson, BadInputGivesFalse) {
  CDataSet ds;
  ds.AddData("a", 1);
  // A null or empty text returns false without clearing the items, and logs the text "invalied
  // parameter" as the check below expects.
  EXPECT_FALSE(ds.FromJson(nullptr));
  EXPECT_FALSE(ds.FromJson(""));
  EXPECT_EQ(1u, ds.size());  // unchanged by refused arguments
  EXPECT_NE(std::string::npos, CLogger::GetLogHistory().find("invalied parameter"));

  const char* broken[] = {"{", "{\"a\":}", "[1,2", "not json", "{\"a\":1,}x"};
  for (const char* text : broken) {
    // A text that fails to parse returns false and leaves the dataset with no items. The log names
    // the failure together with the text.
    EXPECT_FALSE(ds.FromJson(text)) << text;
    EXPECT_EQ(0u, ds.size()) << text;
  }
  EXPECT_NE(std::string::npos, CLogger::GetLogHistory().find("jsReader.parse failed, {"));

  CVariant out(5);
  // Converting a null JSON value returns false and leaves the output value unchanged.
  EXPECT_FALSE(_CreateVariant(nullptr, out));
  EXPECT_EQ(5, out.int32Val());
}

// Text from a server may nest beyond the reader's limit (1000 levels): the
// reader refuses it by throwing, which must end as false, not leave the call.
TEST(DataSetJson, NestingBeyondTheReaderLimitGivesFalse) {
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", nested(999, "[", "]"), true},
      {"arrays beyond the limit", nested(1001, "[", "]"), false},
      {"objects beyond the limit", "{\"a\":" + nested(1200, "{\"a\":", "}") + "}", false},
      {"deep and unclosed", nested(100000, "[", ""), false},
      {"deep inside a member", "{\"ok\":1,\"deep\":" + nested(5000, "[", "]") + "}", false},
  };
  for (const auto& c : cases) {
    CDataSet ds;
    ds.AddData("old", 1);
    // ok starts as the opposite of the expected answer, so the check fails if FromJson throws
    // before assigning it.
    bool ok = !c.ok;
    EXPECT_NO_THROW(ok = ds.FromJson(c.text.c_str())) << c.what;
    EXPECT_EQ(c.ok, ok) << c.what;
    // Success leaves one unnamed item holding the outermost array. Failure, including a throwing
    // reader, leaves no items.
    EXPECT_EQ(c.ok ? 1u : 0u, ds.size()) << c.what;
  }
}

TEST(DataSetJson, RoundTripTurnsEveryTagIntoAJsonType) {
  CDataSet ds;
  ds.AddData("i8", static_cast<signed char>(-3));
  ds.AddData("u32", 4294967295u);
  ds.AddData("i64", 5000000000LL);
  ds.AddData("f", 0.25f);
  ds.AddData("none", CVariant());
  CStreamBuffer bytes;
  bytes.Append("x", 1);
  ds.AddData("bin", bytes);
  std::string json;
  ASSERT_TRUE(ds.ToJson(json));
  CDataSet back;
  ASSERT_TRUE(back.FromJson(json.c_str()));
  const struct {
    const char* name;
    VARIANT_DATA_TYPE tag;
    const char* text;
  } cases[] = {
      {"i8", VDT_INT32, "-3"},      {"u32", VDT_INT64, "4294967295"}, {"i64", VDT_INT64, "5000000000"},
      {"f", VDT_DOUBLE, "0.25"},    {"none", VDT_STRING, ""},         {"bin", VDT_INT32, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tag, back[c.name].GetVariantType()) << c.name;
    EXPECT_EQ(c.text, back[c.name].toString()) << c.name;
  }
}

TEST(DataSetJson, BuilderConvertsContainers) {
  CVariantMap map;
  map["b"] = 1;
  map["a"] = "x";
  const Json::Value object = CJsonBuilder()(map);
  EXPECT_TRUE(object.isObject());
  EXPECT_EQ("x", object["a"].asString());
  EXPECT_TRUE(CJsonBuilder()(CVariantMap()).isObject());
  EXPECT_TRUE(CJsonBuilder()(CVariantList()).isArray());
  EXPECT_EQ(0u, CJsonBuilder()(CVariantList()).size());

  Json::Value number(7);
  CVariant converted;
  // A small JSON integer converts to VDT_INT32.
  EXPECT_TRUE(_CreateVariant(&number, converted));
  EXPECT_EQ(VDT_INT32, converted.GetVariantType());
}

// ---- dataset list -----------------------------------------------------------------------------------

TEST(DataSetList, SharedVectorAndBounds) {
  CDataSetList list;
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_TRUE(list.rbegin() == list.rend());
  // An empty list returns an empty dataset for any index. pop_back and erase on it have no effect,
  // and erase returns end().
  EXPECT_TRUE(list[0].empty());
  list.pop_back();
  EXPECT_TRUE(list.erase(list.begin()) == list.end());

  CDataSetList early(list);
  CDataSet a(1), b(2), c(3);
  list.push_back(a);
  list.push_back(b);
  list.push_back(c);
  EXPECT_TRUE(early.empty());
  CDataSetList shared = list;
  EXPECT_EQ(3u, shared.size());

  std::string order;
  for (CDataSetList::reverse_iterator it = list.rbegin(); it != list.rend(); ++it)
    order += std::to_string(it->GetCommandId());
  EXPECT_EQ("321", order);

  // clone gives the list its own vector, so pop_back on it leaves list at 3. The datasets in it
  // stay shared with a, b and c.
  CDataSetList copy = list.clone();
  copy.pop_back();
  EXPECT_EQ(3u, list.size());
  copy[0].AddData("x", 1);  // the datasets themselves are shared
  EXPECT_EQ(1u, a.size());

  list.erase(list.begin());
  // Erasing through list is seen through shared. Index 0 is now the dataset with command id 2, and
  // an index past the end gives an empty dataset.
  EXPECT_EQ(2, shared.getAt(0).GetCommandId());
  EXPECT_TRUE(shared.getAt(2).empty());
  EXPECT_TRUE(shared[-1].empty());

  // What is written into the shared empty dataset is gone at the next call.
  shared[5].AddData("junk", 1);
  EXPECT_TRUE(shared[5].empty());
  EXPECT_TRUE(get_empty_dataset().empty());
  // clear through one sharer empties the vector seen by every other sharer.
  shared.clear();
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace Brantel

// A list pushed into itself shares its own vector: writing or dumping it must
// stop instead of recursing until the stack runs out.
TEST(DataSetJsonDepth, AContainerHoldingItselfHasNoJsonFormAndABoundedDump) {
  Brantel::CVariantList loop;
  loop.push_back(Brantel::CVariant(1));
  // loop already has storage from its first push_back, so the element pushed here shares that
  // storage and loop holds itself.
  loop.push_back(Brantel::CVariant(loop));
  Brantel::CVariantMap map;
  map["one"] = Brantel::CVariant(1);  // makes the shared map first
  map["self"] = Brantel::CVariant(map);

  for (const Brantel::CVariant& value : {Brantel::CVariant(loop), Brantel::CVariant(map)}) {
    Brantel::CDataSet ds;
    ds.AddData("v", value);
    std::string out = "untouched";
    // A self-holding value makes both writers return false and leave the output text as it was.
    EXPECT_FALSE(ds.ToJson(out));
    EXPECT_FALSE(ds.ToStyledJson(out));
    EXPECT_EQ(out, "untouched");
    const std::string dump = ds.Dump();
    // The dump stops descending, staying under 100000 bytes while still closing with "[/DATASET]".
    EXPECT_LT(dump.size(), 100000u);
    EXPECT_NE(dump.find("[/DATASET]"), std::string::npos);
  }
  // Deep but finite nesting within the limit still writes and reads back.
  Brantel::CVariant deep(7);
  // Each pass wraps the previous value in a one-element list, which gives 200 levels of nesting
  // with 7 innermost.
  for (int i = 0; i < 200; ++i) {
    Brantel::CVariantList wrap;
    wrap.push_back(deep);
    deep = Brantel::CVariant(wrap);
  }
  Brantel::CDataSet ds;
  ds.AddData("deep", deep);
  std::string json;
  ASSERT_TRUE(ds.ToJson(json));
  Brantel::CDataSet back;
  EXPECT_TRUE(back.FromJson(json.c_str()));
  std::string again;
  ASSERT_TRUE(back.ToJson(again));
  // The text from writing the value read back is byte for byte the text first written.
  EXPECT_EQ(again, json);

  // Break the cycles so that their storage is released.
  loop.clear();
  map.clear();
}
