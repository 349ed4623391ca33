// Values, lists and maps: sharing, conversions, text forms, equality, clone,
// deep clone and the shared empty objects.

#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace Brantel {
namespace {

// Calls push_back for each value; an empty initializer list therefore leaves a handle that never
// got a vector.
CVariantList ListOf(std::initializer_list<CVariant> values) {
  CVariantList list;
  for (const CVariant& v : values) list.push_back(v);
  return list;
}

// ---- sharing ------------------------------------------------------------------

TEST(VariantSharing, TypedAssignmentLeavesOtherHandlesWithTheOldValue) {
  // Assigning a typed value gives b a new record rather than writing into the one it shares with
  // a, so a keeps 5.
  CVariant a(5);
  CVariant b(a);
  b = 6;
  EXPECT_EQ(5, a.int32Val());
  EXPECT_EQ(6, b.int32Val());

  CVariant c = a;  // plain copies share the record, and with it the text form
  // Equal addresses show the cached text form lives in the shared record, not in each handle.
  EXPECT_EQ(&a.toString(), &c.toString());
}

// The list already has a vector when the value is built, so the value shares it and sees the later
// push (size 2).
TEST(VariantSharing, ListStoredInValueIsSharedOnceItHasAVector) {
  CVariantList list;
  list.push_back(CVariant(1));
  CVariant value(list);
  list.push_back(CVariant(2));
  EXPECT_EQ(2u, value.listVal().size());

  // A copy taken from the accessor shares the vector too.
  CVariantList copy = value.listVal();
  // The accessor's result shares the same vector, so pushing a third element through the copy also
  // grows the original list.
  copy.push_back(CVariant(3));
  EXPECT_EQ(3u, list.size());
}

// A default list has no vector to share, so the first push creates one only in `list`, and the
// value stays at 0 elements.
TEST(VariantSharing, ValueFromListWithoutVectorDoesNotSeeLaterPushes) {
  CVariantList list;
  CVariant value(list);
  list.push_back(CVariant(1));
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(0u, value.listVal().size());
}

// earlyCopy is taken before any storage exists, so the first write creates storage that only
// `before` holds. lateCopy shares it: adding "b" makes `before` hold 2 entries, and clearing
// `before` empties lateCopy.
TEST(VariantSharing, MapHandlesShareAfterFirstWriteOnly) {
  CVariantMap before;
  CVariantMap earlyCopy(before);
  before["a"] = 1;
  EXPECT_EQ(0u, earlyCopy.size());

  CVariantMap lateCopy(before);
  lateCopy["b"] = 2;
  EXPECT_EQ(2u, before.size());
  before.clear();
  EXPECT_TRUE(lateCopy.empty());
}

// clone copies only the outer vector; its elements are copied as handles. Pushing 2 into the clone
// leaves the source at 1, but the element map is still shared, so "k2" appears in the source as
// well.
TEST(VariantSharing, CloneIsOneLevelDeep) {
  CVariantMap inner;
  inner["k"] = 1;
  CVariantList list;
  list.push_back(CVariant(inner));
  CVariant source(list);

  CVariant cloned = source.clone();
  cloned.listVal().push_back(CVariant(2));
  EXPECT_EQ(1u, source.listVal().size());
  EXPECT_EQ(2u, cloned.listVal().size());

  // The element map is shared by both.
  cloned.listVal()[0].mapVal()["k2"] = 2;
  EXPECT_EQ(2u, source.listVal()[0].mapVal().size());
}

TEST(VariantSharing, CloneOfScalarsTextAndBinaryHasOwnRecord) {
  const CVariant cases[] = {CVariant(true),  CVariant(static_cast<signed char>(-5)), CVariant(static_cast<short>(-300)),
                            CVariant(7),     CVariant(-9000000000LL), CVariant(static_cast<unsigned char>(200)),
                            CVariant(static_cast<unsigned short>(65000)), CVariant(4000000000u),
                            CVariant(18446744073709551615ULL), CVariant(1.5f), CVariant(2.25), CVariant("text")};
  // For each scalar and text tag, the clone keeps the tag and text but has its own record, shown
  // by a different address for the cached text.
  for (const CVariant& original : cases) {
    CVariant copy = original.clone();
    EXPECT_EQ(original.GetVariantType(), copy.GetVariantType());
    EXPECT_EQ(original.toString(), copy.toString());
    EXPECT_NE(&original.toString(), &copy.toString()) << original.toString();
  }
  EXPECT_TRUE(CVariant().clone().empty());

  // `binary` shares the buffer's storage, so appending "def" grows it to 6, while the clone copied
  // the 3 bytes it had.
  CStreamBuffer bytes;
  ASSERT_TRUE(bytes.Append("abc", 3));
  CVariant binary(bytes);
  CVariant binaryClone = binary.clone();
  bytes.Append("def", 3);
  EXPECT_EQ(6, binary.binaryVal().GetStoredSize());
  EXPECT_EQ(3, binaryClone.binaryVal().GetStoredSize());
}

TEST(VariantSharing, MapCloneHasOwnEntries) {
  CVariantMap map;
  map["a"] = 1;
  // The map clone copies the entries, so adding "b" to it leaves the source at 1 entry; clones of
  // empty handles stay empty.
  CVariantMap copy = map.clone();
  copy["b"] = 2;
  EXPECT_EQ(1u, map.size());
  EXPECT_EQ(0u, CVariantMap().clone().size());
  EXPECT_EQ(0u, CVariantList().clone().size());
}

// ---- deep clone -----------------------------------------------------------------

// The whole content of a value as text: kinds, maps in key order, bytes.
std::string ContentText(const CVariant& value) {
  // Produces text that differs whenever any nested content differs; maps come out in key order, so
  // equal content gives equal text. The default branch prefixes the numeric tag, so int 1 and text
  // "1" differ.
  switch (value.GetVariantType()) {
    case VDT_LIST: {
      std::string text = "[";
      for (const CVariant& element : value.listVal()) text += ContentText(element) + ",";
      return text + "]";
    }
    case VDT_TREE: {
      std::string text = "{";
      for (const auto& entry : value.mapVal()) text += entry.first + ":" + ContentText(entry.second) + ",";
      return text + "}";
    }
    case VDT_BINARY: {
      const CStreamBuffer& bytes = value.binaryVal();
      // A buffer without storage yields an empty body instead of building a string from a null
      // pointer.
      return "bytes:" + (bytes.GetBuffer() ? std::string(bytes.GetBuffer(), bytes.GetStoredSize()) : std::string());
    }
    default: return std::to_string(value.GetVariantType()) + ":" + value.toString();
  }
}

// {"bytes": "abc", "list": [1, {"k": "v"}, [2]], "map": {"inner": {"x": 1}}, "n": 1, "s": "t"}
CVariantMap NestedSample() {
  // Holds one example of each thing a shallow copy would share: binary bytes, a map inside a list,
  // a list inside a list, and a map two levels down.
  CVariantMap sample;
  sample["n"] = 1;
  sample["s"] = "t";
  CStreamBuffer bytes;
  bytes.Append("abc", 3);
  sample["bytes"] = bytes;
  CVariantMap element;
  element["k"] = "v";
  sample["list"] = ListOf({CVariant(1), CVariant(element), CVariant(ListOf({CVariant(2)}))});
  CVariantMap inner;
  inner["x"] = 1;
  CVariantMap outer;
  outer["inner"] = inner;
  sample["map"] = outer;
  return sample;
}

// Changes at every depth of NestedSample.
struct DeepChange {
  const char* name;
  void (*apply)(CVariantMap& map);
};
// Every change works through accessors that return references into the held storage, so each one
// writes into whatever storage the map reaches at that depth.
const DeepChange kDeepChanges[] = {
    {"entry added", [](CVariantMap& m) { m["added"] = 1; }},
    {"entry replaced", [](CVariantMap& m) { m["n"] = 2; }},
    {"list appended", [](CVariantMap& m) { m["list"].listVal().push_back(CVariant(3)); }},
    {"map in a list changed", [](CVariantMap& m) { m["list"].listVal()[1].mapVal()["k"] = "changed"; }},
    {"list in a list appended", [](CVariantMap& m) { m["list"].listVal()[2].listVal().push_back(CVariant(4)); }},
    {"map two levels down changed", [](CVariantMap& m) { m["map"].mapVal()["inner"].mapVal()["x"] = 9; }},
    {"bytes appended", [](CVariantMap& m) { m["bytes"].binaryVal().Append("d", 1); }},
};

// The three ways in: the map itself, a value holding it, a list holding it.
struct DeepCloneRoute {
  // The same source is deep-cloned along each route, so each top-level path of deepClone gets
  // checked.
  const char* name;
  CVariantMap (*copy)(const CVariantMap& source);
};
// The value and list routes wrap the map, deep-clone the wrapper, then take the map back out, so
// the copy must not share storage with the source at any level.
const DeepCloneRoute kDeepCloneRoutes[] = {
    {"map", [](const CVariantMap& source) { return source.deepClone(); }},
    {"value", [](const CVariantMap& source) { return CVariantMap(CVariant(source).deepClone().mapVal()); }},
    {"list", [](const CVariantMap& source) {
       return CVariantMap(ListOf({CVariant(source)}).deepClone()[0].mapVal());
     }},
};

TEST(VariantDeepClone, ChangesToTheSourceAtAnyDepthDoNotReachTheCopy) {
  for (const DeepCloneRoute& route : kDeepCloneRoutes) {
    for (const DeepChange& change : kDeepChanges) {
      CVariantMap source = NestedSample();
      // The first check proves the copy starts equal to the source. The EXPECT_NE proves each
      // change really altered the source, so an unchanged copy means separation rather than a
      // change that did nothing.
      const CVariantMap copy = route.copy(source);
      const std::string before = ContentText(CVariant(copy));
      EXPECT_EQ(ContentText(CVariant(source)), before) << route.name;
      change.apply(source);
      EXPECT_NE(before, ContentText(CVariant(source))) << route.name << ": " << change.name;
      EXPECT_EQ(before, ContentText(CVariant(copy))) << route.name << ": " << change.name;
    }
  }
}

TEST(VariantDeepClone, ChangesToTheCopyDoNotReachTheSource) {
  for (const DeepChange& change : kDeepChanges) {
    const CVariantMap source = NestedSample();
    const std::string before = ContentText(CVariant(source));
    // This runs the opposite direction: a change applied to the copy must leave the source's
    // content text unchanged.
    CVariantMap copy = source.deepClone();
    change.apply(copy);
    EXPECT_EQ(before, ContentText(CVariant(source))) << change.name;
  }
}

TEST(VariantDeepClone, EmptyAndScalarValues) {
  // Deep clones of empty handles stay empty; scalars and text keep their tag and text.
  EXPECT_TRUE(CVariantMap().deepClone().empty());
  EXPECT_TRUE(CVariantList().deepClone().empty());
  EXPECT_TRUE(CVariant().deepClone().empty());
  const CVariant cases[] = {CVariant(true), CVariant(-9000000000LL), CVariant(2.25), CVariant("text")};
  for (const CVariant& original : cases) {
    const CVariant copy = original.deepClone();
    EXPECT_EQ(original.GetVariantType(), copy.GetVariantType());
    EXPECT_EQ(original.toString(), copy.toString());
  }
}

// ---- assignment from the value's own payload ----------------------------------

TEST(VariantSelfAssignment, ArgumentIsReadBeforeTheOldRecordGoes) {
  // Each right-hand side refers into the record the assignment replaces. The argument has to be
  // read or copied before the old record is released, or the new value would be built from freed
  // memory.
  CVariant number(42);
  number = number.toString();
  EXPECT_EQ(VDT_STRING, number.GetVariantType());
  EXPECT_STREQ("42", number.c_str());

  CVariant text("abc");
  text = text.c_str();
  EXPECT_STREQ("abc", text.c_str());
  text = text.toString();
  EXPECT_STREQ("abc", text.c_str());

  CVariant wide(7);
  // toStringW returns a reference into the old record, so its c_str pointer dies with that record.
  wide = wide.toStringW().c_str();
  EXPECT_STREQ("7", wide.c_str());

  CVariant list(ListOf({CVariant(1), CVariant(2)}));
  list = list.listVal();
  EXPECT_EQ(2u, list.listVal().size());

  CVariantMap m;
  m["x"] = 1;
  CVariant map(m);
  // Once m is reset, the value is the only owner of the map, so releasing the record first would
  // free the very map being assigned.
  m = CVariantMap();  // the value holds the only handle now
  map = map.mapVal();
  EXPECT_EQ(1u, map.mapVal().size());

  CStreamBuffer b;
  b.Append("xyz", 3);
  CVariant binary(b);
  b = CStreamBuffer();
  binary = binary.binaryVal();
  EXPECT_EQ(3, binary.binaryVal().GetStoredSize());
}

// ---- text assignment -------------------------------------------------------------

TEST(VariantText, ConstructionFromTexts) {
  // A null narrow pointer gives an empty VDT_NONE value, while "" gives a VDT_STRING. Wide input
  // is stored as UTF-8 (U+00E9 becomes C3 A9), and an empty or null wide text yields an empty
  // value.
  EXPECT_TRUE(CVariant(static_cast<const char*>(nullptr)).empty());
  EXPECT_EQ(VDT_NONE, CVariant(static_cast<const char*>(nullptr)).GetVariantType());

  CVariant emptyNarrow("");
  EXPECT_EQ(VDT_STRING, emptyNarrow.GetVariantType());
  EXPECT_STREQ("", emptyNarrow.c_str());

  EXPECT_TRUE(CVariant(L"").empty());
  EXPECT_TRUE(CVariant(static_cast<const wchar_t*>(nullptr)).empty());
  EXPECT_STREQ("abc", CVariant(L"abc").c_str());
  EXPECT_STREQ("\xC3\xA9", CVariant(L"\u00e9").c_str());

  // Ends at the first NUL of a standard text.
  EXPECT_STREQ("ab", CVariant(std::string("ab\0cd", 5)).c_str());
  // Valid UTF-8 is kept; other bytes are read as multibyte text.
  EXPECT_STREQ("\xC3\xA9", CVariant("\xC3\xA9").c_str());
  EXPECT_STREQ("\xC3\xA9", CVariant("\xE9").c_str());
}

TEST(VariantText, StringValIsEmptyForOtherTags) {
  // For non-text tags, c_str and stringVal return "" rather than a null pointer.
  EXPECT_STREQ("", CVariant(5).c_str());
  EXPECT_STREQ("", CVariant().stringVal());
  EXPECT_STREQ("hi", CVariant("hi").stringVal());
}

// ---- conversions ---------------------------------------------------------------------

struct ConversionCase {
  // Holds the expected result of every accessor for one value; d also feeds the float check
  // through a float cast.
  const char* name;
  CVariant value;
  int8_t i8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  bool b;
  double d;
};

TEST(VariantConversion, Table) {
  CStreamBuffer buffer;
  buffer.Append("1", 1);
  // Narrow reads keep the low bits: int32 300 reads as 300 - 256 = 44 in 8 bits, and 70000 as
  // 70000 - 65536 = 4464 in 16 bits. uint8 200 reads as -56 at every signed width and 65480 as
  // uint16, so its byte is taken as signed before widening. Doubles truncate toward zero (-3.9
  // gives -3, or 253 as uint8), and 1e30 saturates at the 32- and 64-bit signed maxima. Text
  // parses leading digits after spaces. boolVal is true only for a value equal to 1, so 2, "1.0"
  // and "true" all give false.
  const ConversionCase cases[] = {
      {"empty", CVariant(), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"list", CVariant(ListOf({CVariant(1)})), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"map", CVariant(CVariantMap()), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"binary", CVariant(buffer), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"true", CVariant(true), 1, 1, 1, 1, 1, 1, 1, 1, true, 0},
      {"false", CVariant(false), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"uint8 200", CVariant(static_cast<unsigned char>(200)), -56, -56, -56, -56, 200, 65480, 4294967240u,
       18446744073709551560ull, false, 0},
      {"int8 -5", CVariant(static_cast<signed char>(-5)), -5, -5, -5, -5, 251, 65531, 4294967291u,
       18446744073709551611ull, false, 0},
      {"uint16 65535", CVariant(static_cast<unsigned short>(65535)), -1, -1, -1, -1, 255, 65535, 4294967295u,
       18446744073709551615ull, false, 0},
      {"int32 1", CVariant(1), 1, 1, 1, 1, 1, 1, 1, 1, true, 0},
      {"int32 2", CVariant(2), 2, 2, 2, 2, 2, 2, 2, 2, false, 0},
      {"int32 300", CVariant(300), 44, 300, 300, 300, 44, 300, 300, 300, false, 0},
      {"int32 70000", CVariant(70000), 112, 4464, 70000, 70000, 112, 4464, 70000, 70000, false, 0},
      {"uint32 max", CVariant(4294967295u), -1, -1, -1, -1, 255, 65535, 4294967295u, 18446744073709551615ull, false,
       0},
      {"int64 2^32+1", CVariant(4294967297LL), 1, 1, 1, 4294967297LL, 1, 1, 1, 4294967297ull, false, 0},
      {"uint64 max", CVariant(18446744073709551615ull), -1, -1, -1, -1, 255, 65535, 4294967295u,
       18446744073709551615ull, false, 0},
      {"double 3.9", CVariant(3.9), 3, 3, 3, 3, 3, 3, 3, 3, false, 3.9},
      {"double -3.9", CVariant(-3.9), -3, -3, -3, -3, 253, 65533, 4294967293u, 18446744073709551613ull, false, -3.9},
      {"double 1.0", CVariant(1.0), 1, 1, 1, 1, 1, 1, 1, 1, true, 1.0},
      {"double 0.5", CVariant(0.5), 0, 0, 0, 0, 0, 0, 0, 0, false, 0.5},
      {"float 1.0", CVariant(1.0f), 1, 1, 1, 1, 1, 1, 1, 1, true, 1.0},
      {"double 1e30 saturates", CVariant(1e30), -1, -1, 2147483647, 9223372036854775807LL, 255, 65535, 2147483647u,
       9223372036854775807ull, false, 1e30},
      {"text 12", CVariant("12"), 12, 12, 12, 12, 12, 12, 12, 12, false, 0},
      {"text 12abc", CVariant("12abc"), 12, 12, 12, 12, 12, 12, 12, 12, false, 0},
      {"text abc", CVariant("abc"), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"text  -7x", CVariant("  -7x"), -7, -7, -7, -7, 249, 65529, 4294967289u, 18446744073709551609ull, false, 0},
      {"text 1", CVariant("1"), 1, 1, 1, 1, 1, 1, 1, 1, true, 0},
      {"text 1.0", CVariant("1.0"), 1, 1, 1, 1, 1, 1, 1, 1, false, 0},
      {"text true", CVariant("true"), 0, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"text 5000000000", CVariant("5000000000"), 0, -3584, 705032704, 5000000000LL, 0, 61952, 705032704u,
       5000000000ull, false, 0},
  };
  // The i32 for "5000000000" is 5000000000 - 4294967296 = 705032704, so text is parsed at 64 bits
  // and then truncated.
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.i8, c.value.int8Val());
    EXPECT_EQ(c.i16, c.value.int16Val());
    EXPECT_EQ(c.i32, c.value.int32Val());
    EXPECT_EQ(c.i64, c.value.int64Val());
    EXPECT_EQ(c.u8, c.value.uint8Val());
    EXPECT_EQ(c.u16, c.value.uint16Val());
    EXPECT_EQ(c.u32, c.value.uint32Val());
    EXPECT_EQ(c.u64, c.value.uint64Val());
    EXPECT_EQ(c.b, c.value.boolVal());
    // doubleVal is nonzero only for float and double tags, so integer, bool and text rows all
    // expect 0.
    EXPECT_DOUBLE_EQ(c.d, c.value.doubleVal());
    EXPECT_FLOAT_EQ(static_cast<float>(c.d), c.value.floatVal());
  }
}

TEST(VariantConversion, AssignmentTags) {
  // long maps to VDT_INT64 and unsigned long to VDT_UINT64 by overload, and wide text is stored
  // under VDT_STRING.
  struct {
    CVariant value;
    VARIANT_DATA_TYPE tag;
  } cases[] = {
      {CVariant(true), VDT_BOOL},
      {CVariant(static_cast<signed char>(1)), VDT_INT8},
      {CVariant(static_cast<short>(1)), VDT_INT16},
      {CVariant(1), VDT_INT32},
      {CVariant(1L), VDT_INT64},
      {CVariant(1LL), VDT_INT64},
      {CVariant(static_cast<int64_t>(1)), VDT_INT64},
      {CVariant(static_cast<unsigned char>(1)), VDT_UINT8},
      {CVariant(static_cast<unsigned short>(1)), VDT_UINT16},
      {CVariant(1u), VDT_UINT32},
      {CVariant(1ul), VDT_UINT64},
      {CVariant(1ull), VDT_UINT64},
      {CVariant(1.0f), VDT_FLOAT},
      {CVariant(1.0), VDT_DOUBLE},
      {CVariant("1"), VDT_STRING},
      {CVariant(std::string("1")), VDT_STRING},
      {CVariant(L"1"), VDT_STRING},
      {CVariant(CStreamBuffer()), VDT_BINARY},
      {CVariant(CVariantList()), VDT_LIST},
      {CVariant(CVariantMap()), VDT_TREE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tag, c.value.GetVariantType()) << c.value.toString();
}

// ---- text forms ----------------------------------------------------------------------

TEST(VariantTextForm, Table) {
  // Bools print as 1 and 0. Floating values use six significant digits: 100000 stays as written,
  // 1234567 becomes 1.23457e+06, and float 0.1 prints as 0.1. Lists, maps and binary give "".
  const struct {
    CVariant value;
    const char* text;
  } cases[] = {
      {CVariant(), ""},
      {CVariant(true), "1"},
      {CVariant(false), "0"},
      {CVariant(static_cast<signed char>(-5)), "-5"},
      {CVariant(static_cast<unsigned char>(200)), "200"},
      {CVariant(static_cast<short>(-300)), "-300"},
      {CVariant(static_cast<unsigned short>(65535)), "65535"},
      {CVariant(-7), "-7"},
      {CVariant(4294967295u), "4294967295"},
      {CVariant(-9223372036854775807LL - 1), "-9223372036854775808"},
      {CVariant(18446744073709551615ull), "18446744073709551615"},
      {CVariant(1.5), "1.5"},
      {CVariant(3.14159265), "3.14159"},
      {CVariant(100000.0), "100000"},
      {CVariant(1234567.0), "1.23457e+06"},
      {CVariant(1e20), "1e+20"},
      {CVariant(0.1f), "0.1"},
      {CVariant("h\xC3\xA9"), "h\xC3\xA9"},
      {CVariant(ListOf({CVariant(1)})), ""},
      {CVariant(CVariantMap()), ""},
      {CVariant(CStreamBuffer()), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.value.toString());
  // The wide form prints the same digits as the narrow one.
  EXPECT_EQ(L"-5", CVariant(-5).toStringW());
  EXPECT_EQ(L"1.23457e+06", CVariant(1234567.0).toStringW());
  EXPECT_EQ(std::wstring(L"h\u00e9"), CVariant("h\xC3\xA9").toStringW());
  // U+1F600 is held as its UTF-16 surrogate pair.
  const std::wstring grin = CVariant("\xF0\x9F\x98\x80").toStringW();
  // U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD800 + 0x3D = 0xD83D, and its
  // low ten bits, 0x200, give 0xDC00 + 0x200 = 0xDE00.
  ASSERT_EQ(2u, grin.size());
  EXPECT_EQ(0xD83Du, static_cast<unsigned>(grin[0]));
  EXPECT_EQ(0xDE00u, static_cast<unsigned>(grin[1]));
}

TEST(VariantTextForm, BothWidthsStayAliveWithTheRecord) {
  // Both widths are cached in the record, and asking for one does not replace the other, so every
  // reference taken here stays valid.
  CVariant value(12345);
  const std::string& narrow = value.toString();
  const std::wstring& wide = value.toStringW();
  const std::string& again = value.toString();
  EXPECT_EQ(&narrow, &again);
  EXPECT_EQ("12345", narrow);  // a dropped cache would be a use after free here
  EXPECT_EQ(L"12345", wide);

  CVariant text("abc");
  const std::wstring& w = text.toStringW();
  const std::string& n = text.toString();
  EXPECT_EQ(L"abc", text.toStringW());
  EXPECT_EQ(L"abc", w);
  EXPECT_EQ("abc", n);
}

// ---- equality ------------------------------------------------------------------------

TEST(VariantEquality, Table) {
  // Two empty values are unequal. Comparison follows the left operand: "" equals an empty handle,
  // but not the other way round. uint8 200 and int8 -56 differ despite sharing a byte, 1.2 and 1.7
  // are not truncated to equal ints, and a list, map or binary never equals even itself.
  CVariant list(ListOf({CVariant(1)}));
  CVariant map(CVariantMap{});
  CVariant binary{CStreamBuffer()};
  const struct {
    const char* name;
    CVariant left;
    CVariant right;
    bool equal;
  } cases[] = {
      {"two empty values", CVariant(), CVariant(), false},
      {"int 1 and text 1", CVariant(1), CVariant("1"), true},
      {"text 1 and int 1", CVariant("1"), CVariant(1), true},
      {"int32 1 and int64 1", CVariant(1), CVariant(1LL), true},
      {"true and int 1", CVariant(true), CVariant(1), true},
      {"texts abc", CVariant("abc"), CVariant("abc"), true},
      {"texts abc and abd", CVariant("abc"), CVariant("abd"), false},
      {"empty text and empty handle", CVariant(""), CVariant(), true},
      {"empty handle and empty text", CVariant(), CVariant(""), false},
      {"ints 5 and 6", CVariant(5), CVariant(6), false},
      {"uint8 200 and int8 -56", CVariant(static_cast<unsigned char>(200)), CVariant(static_cast<signed char>(-56)),
       false},
      {"uint32 max and uint32 max", CVariant(4294967295u), CVariant(4294967295u), true},
      {"floats 1.2 and 1.7", CVariant(1.2f), CVariant(1.7f), false},
      {"doubles 1.2 and 1.7", CVariant(1.2), CVariant(1.7), false},
      {"doubles 2.5 and 2.5", CVariant(2.5), CVariant(2.5), true},
      {"float 0.5 and double 0.5", CVariant(0.5f), CVariant(0.5), true},
      {"list and itself", list, list, false},
      {"map and itself", map, map, false},
      {"binary and itself", binary, binary, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.equal, c.left == c.right) << c.name;
    // != must always be the exact negation of ==.
    EXPECT_EQ(!c.equal, c.left != c.right) << c.name;
  }
}

// ---- list and map ----------------------------------------------------------------------

TEST(VariantList, HandleWithoutVectorBehavesAsEmpty) {
  // A handle without a vector answers reads with empty values, including indexes 0 and -1, and
  // pop_back, clear and erase do nothing; erase returns end().
  CVariantList list;
  EXPECT_EQ(0u, list.size());
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_TRUE(list[0].empty());
  EXPECT_TRUE(list.GetAt(-1).empty());
  list.pop_back();
  list.clear();
  EXPECT_TRUE(list.erase(list.begin()) == list.end());
  EXPECT_EQ(0u, list.size());
}

TEST(VariantList, ElementsAndErase) {
  CVariantList list = ListOf({CVariant(1), CVariant(2), CVariant(3)});
  EXPECT_EQ(2, list[1].int32Val());
  // An index past the end yields an empty value instead of failing.
  EXPECT_TRUE(list[3].empty());
  // erase returns an iterator to the element after the removed one, which here is 3.
  CVariantList::iterator next = list.erase(list.begin() + 1);
  EXPECT_EQ(3, next->int32Val());
  list.pop_back();
  ASSERT_EQ(1u, list.size());
  list[0] = 9;  // written through the reference, seen by every sharer
  // other shares list's vector, so clearing it empties list as well.
  CVariantList other(list);
  EXPECT_EQ(9, other[0].int32Val());
  other.clear();
  EXPECT_TRUE(list.empty());
}

TEST(VariantMap, KeysAndLookups) {
  CVariantMap map;
  EXPECT_EQ(0u, map.count("7"));
  EXPECT_TRUE(map.find("7") == map.end());
  EXPECT_EQ(0u, map.erase("7"));
  EXPECT_TRUE(map.begin() == map.end());

  // Integer keys are stored as their decimal text, so 7 is found under "7".
  map[7] = "x";
  EXPECT_EQ(1u, map.count("7"));
  EXPECT_STREQ("x", map["7"].c_str());
  map[-3] = 1;
  EXPECT_EQ(1u, map.count("-3"));
  map.GetAt("a");  // reading inserts an empty value
  EXPECT_EQ(3u, map.size());
  EXPECT_TRUE(map["a"].empty());
  EXPECT_EQ(1u, map.erase("a"));
  EXPECT_EQ(0u, map.erase("a"));
  std::string keys;
  for (const auto& entry : map) keys += entry.first + ",";
  // Keys iterate in string order, and '-' sorts before digits, so "-3" comes before "7".
  EXPECT_EQ("-3,7,", keys);
}

TEST(VariantMap, AssignmentFromStandardMapAddsAndOverwrites) {
  CVariantMap map;
  map["a"] = 5;
  map["b"] = 2;
  // Assigning a standard map merges into the existing one: "a" is overwritten with text "1", and
  // "b" keeps its int 2.
  map = std::map<std::string, std::string>{{"a", "1"}};
  EXPECT_EQ(VDT_STRING, map["a"].GetVariantType());
  EXPECT_STREQ("1", map["a"].c_str());
  EXPECT_EQ(2, map["b"].int32Val());

  // Entries built from int values keep the VDT_INT32 tag.
  CVariantMap fromInts(std::map<std::string, int>{{"x", 1}, {"y", 2}});
  EXPECT_EQ(VDT_INT32, fromInts["y"].GetVariantType());
  EXPECT_EQ(2u, fromInts.size());
  EXPECT_TRUE(CVariantMap(std::map<std::string, std::string>()).empty());
}

// ---- shared empty objects ----------------------------------------------------------------

TEST(VariantEmptyObjects, EveryCallHandsOutAnEmptyObject) {
  // Accessors called on the wrong tag return an empty object, and what is written into it is gone
  // by the next call: the push, the map entry and the appended byte all vanish.
  CVariant notAList(5);
  notAList.listVal().push_back(CVariant(1));
  EXPECT_TRUE(notAList.listVal().empty());
  notAList.mapVal()["k"] = 1;
  EXPECT_TRUE(notAList.mapVal().empty());
  notAList.binaryVal().Append("x", 1);
  EXPECT_EQ(0, notAList.binaryVal().GetStoredSize());

  CVariantList list;
  // list has no vector, so [4] returns an empty value, and assigning to it does not stick.
  list[4] = 7;
  EXPECT_TRUE(list[4].empty());
  EXPECT_TRUE(get_empty_variant().empty());

  // A list copied out of the empty object keeps what was pushed into it.
  CVariantList& shared = get_empty_vlist();
  shared.push_back(CVariant(1));
  CVariantList kept = shared;
  // The next call hands back an empty list again, while kept still holds the pushed element.
  EXPECT_TRUE(get_empty_vlist().empty());
  EXPECT_EQ(1u, kept.size());
}

}  // namespace
}  // namespace Brantel

// SetAt stores by key in any order: overwriting the first, a middle and the
// last key, appending after the last and inserting before the first all give
// the same map as operator[] would.
TEST(VariantMapSetAt, StoresAndOverwritesInAnyKeyOrder) {
  Brantel::CVariantMap map;
  // Stores value 1 under three keys, so the calls below can overwrite the first, middle and last
  // keys or add before, between and after them.
  for (const char* key : {"b", "d", "f"}) map.SetAt(key, Brantel::CVariant(1));
  map.SetAt("b", Brantel::CVariant(2));  // first
  map.SetAt("d", Brantel::CVariant(3));  // middle
  map.SetAt("f", Brantel::CVariant(4));  // last
  map.SetAt("g", Brantel::CVariant(5));  // after every key
  map.SetAt("a", Brantel::CVariant(6));  // before every key
  map.SetAt("c", Brantel::CVariant(7));  // between two keys
  std::string order;
  for (const auto& entry : map) order += entry.first + "=" + std::to_string(entry.second.int32Val()) + ";";
  // The expected text is in key order whatever order the calls came in, and each overwritten key
  // shows its latest value.
  EXPECT_EQ(order, "a=6;b=2;c=7;d=3;f=4;g=5;");
  // A key with a NUL inside is kept whole, as the string form of operator[] does.
  const std::string withNul("k\0x", 3);
  map.SetAt(withNul, Brantel::CVariant(8));
  // The whole three-byte key is stored, so "k" alone is not found.
  EXPECT_EQ(map.count(withNul), 1u);
  EXPECT_EQ(map.count("k"), 0u);
  // The returned reference is the stored value.
  map.SetAt("z", Brantel::CVariant(0)) = Brantel::CVariant(9);
  // Assigning 9 through the reference that SetAt returned changed the entry stored under "z".
  EXPECT_EQ(map["z"].int32Val(), 9);
}

TEST(VariantMove, MovedContainersAreTakenOverNotShared) {
  Brantel::CVariantList list;
  list.reserve(4);
  Brantel::CVariantList sharer = list;  // reserve made the vector: the copy shares it
  list.push_back(Brantel::CVariant(1));
  EXPECT_EQ(sharer.size(), 1u);

  // Moving the list hands its vector to the value, and the sharer still points at that vector, so
  // its later push shows in held (size 2).
  Brantel::CVariant held(std::move(list));
  EXPECT_EQ(held.GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(held.listVal().size(), 1u);
  // The value holds the container the argument held, which the sharer sees.
  sharer.push_back(Brantel::CVariant(2));
  EXPECT_EQ(held.listVal().size(), 2u);

  Brantel::CVariantMap map;
  map["a"] = Brantel::CVariant(1);
  Brantel::CVariant tree;
  // A moved map becomes the value's tree with its one entry.
  tree = std::move(map);
  EXPECT_EQ(tree.GetVariantType(), Brantel::VDT_TREE);
  EXPECT_EQ(tree.mapVal().size(), 1u);

  // Moving a value's own container into it keeps the container intact.
  Brantel::CVariantList own = held.listVal();
  // own shares held's vector, so the move must take the vector over before releasing held's old
  // record, or the two elements would be lost.
  held = std::move(own);
  EXPECT_EQ(held.listVal().size(), 2u);

  Brantel::CVariantList moved;
  Brantel::CVariant text("some text longer than fifteen bytes");
  // After an rvalue push_back, the list element keeps the full text.
  moved.push_back(std::move(text));
  EXPECT_EQ(moved[0].toString(), "some text longer than fifteen bytes");
}
