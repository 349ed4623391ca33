// CDataSet::FromJson against JsonCpp's reader: plain JSON is read straight
// into values, everything else through JsonCpp's tree, and either way the
// result must be what converting JsonCpp's own reading of the text gives:
// the same answer, the same items in the same order, the same tags and the
// same values at every depth.

#include <Brantel/DataSet.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the classic reader is the reference

namespace Brantel {
namespace {

struct Expected {
  bool ok = false;
  std::vector<std::pair<std::string, CVariant>> items;
};

// The items that JsonCpp's reader and the value conversion give for text.
Expected ReadWithJsonCpp(const std::string& text) {
  Expected expected;
  Json::Value root;
  Json::Reader reader;
  try {
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) return expected;
  } catch (const std::exception&) {
    return expected;  // beyond the reader's nesting limit
  }
  expected.ok = true;
  if (root.isObject()) {
    for (Json::Value::iterator it = root.begin(); it != root.end(); ++it) {
      CVariant value;
      EXPECT_TRUE(_CreateVariant(&*it, value));
      expected.items.emplace_back(it.name(), value);
    }
  } else if (root.isArray()) {
    for (Json::Value& element : root) {
      CVariant value;
      EXPECT_TRUE(_CreateVariant(&element, value));
      expected.items.emplace_back(std::string(), value);
    }
  }
  return expected;
}

// "" when a and b are the same value at every depth, else where they differ.
std::string Difference(const CVariant& a, const CVariant& b, const std::string& at) {
  if (a.GetVariantType() != b.GetVariantType())
    return at + ": tag " + std::to_string(a.GetVariantType()) + " against " + std::to_string(b.GetVariantType());
  switch (a.GetVariantType()) {
    case VDT_DOUBLE:
      if (a.doubleVal() == b.doubleVal() || (a.doubleVal() != a.doubleVal() && b.doubleVal() != b.doubleVal()))
        return "";
      return at + ": " + a.toString() + " against " + b.toString();
    case VDT_LIST: {
      const CVariantList& x = a.listVal();
      const CVariantList& y = b.listVal();
      if (x.size() != y.size()) return at + ": " + std::to_string(x.size()) + " elements against " + std::to_string(y.size());
      for (size_t i = 0; i < x.size(); ++i) {
        const std::string d = Difference(x[static_cast<int>(i)], y[static_cast<int>(i)], at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case VDT_TREE: {
      const CVariantMap& x = a.mapVal();
      const CVariantMap& y = b.mapVal();
      if (x.size() != y.size()) return at + ": " + std::to_string(x.size()) + " entries against " + std::to_string(y.size());
      for (CVariantMap::const_iterator i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first) return at + ": key " + i->first + " against " + j->first;
        const std::string d = Difference(i->second, j->second, at + "." + i->first);
        if (!d.empty()) return d;
      }
      return "";
    }
    default:
      // Numbers, booleans and texts: the stored value, byte for byte.
      if (a.toString() == b.toString() && a.int64Val() == b.int64Val()) return "";
      return at + ": " + a.toString() + " against " + b.toString();
  }
}

void ExpectSameAsJsonCpp(const std::string& text, const std::string& what) {
  const Expected expected = ReadWithJsonCpp(text);
  CDataSet ds;
  ds.AddData("old", 1);
  const bool ok = ds.FromJson(text.c_str());
  ASSERT_EQ(expected.ok, ok) << what;
  ASSERT_EQ(expected.items.size(), ds.size()) << what;
  for (size_t i = 0; i < ds.size(); ++i) {
    EXPECT_EQ(expected.items[i].first, ds.GetKey(static_cast<int>(i))) << what << " item " << i;
    EXPECT_EQ("", Difference(ds[static_cast<int>(i)], expected.items[i].second, "item " + std::to_string(i)))
        << what;
  }
}

std::string Nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Texts that are plain JSON, and texts with the reader's leniencies, errors
// and limits: the answer and the values are JsonCpp's for all of them.
TEST(DataSetJsonReading, SameResultAsJsonCppsReader) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      // Plain JSON.
      {"empty array", "[]"},
      {"empty object", " { } "},
      {"scalars", "[true,false,null,0,-0,7,-7,\"\",\"x\"]"},
      {"white space everywhere", " \t\r\n[ 1 ,\n\t2 ,\r\n [ ] , { } ]\n "},
      {"integer limits", "[2147483647,2147483648,-2147483648,-2147483649,999999999999999999,-999999999999999999]"},
      {"leading zeros", "[007,-00,0]"},
      {"long integers", "[9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,"
                        "-9223372036854775808,-9223372036854775809,123456789012345678901234567890]"},
      {"fractions and exponents", "[1.5,-0.25,3.0,1e3,1E3,1e+3,1e-3,2.5e-300,1.7976931348623157e308,0.1]"},
      {"small integers of every sign", "[-129,-128,-1,0,1,255,1023,1024,4096]"},
      {"objects in byte order", "{\"b\":1,\"a\":2,\"B\":3,\"\":4,\"\\u00e9\":5,\"aa\":6}"},
      {"repeated names, the last stays", "{\"a\":1,\"b\":2,\"a\":3,\"a\":{\"x\":1}}"},
      {"repeated names inside", "[{\"k\":1,\"k\":2,\"j\":[1,{\"z\":0,\"y\":1,\"z\":2}]}]"},
      {"escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\",\"\\u0041\\u00e9\\u20ac\\uFFFF\"]"},
      {"surrogate pair", "[\"\\ud83d\\ude00\",\"a\\uD834\\uDD1Eb\"]"},
      {"lone second half of a pair", "[\"\\udc00x\"]"},
      {"escaped NUL ends the text", "[\"ab\\u0000cd\"]"},
      {"escaped name", "{\"a\\nb\":1,\"\\u0000\":2}"},
      {"raw bytes in texts", "[\"\xC3\xA9\",\"\xE9t\xE9\",\"tab\there\",\"\x01\x7f\"]"},
      {"deep but plain", Nested(300, "[", "1", "]")},
      {"deep objects", Nested(200, "{\"a\":", "\"v\"", "}")},
      {"mixed root object", "{\"list\":[1,\"two\",3.5,[],{}],\"map\":{\"k\":[null]},\"n\":5000000000}"},
      // The reader's leniencies: read through JsonCpp, with its result.
      {"comment", "[1, /* two */ 2]"},
      {"line comment", "{\"a\":1 // note\n}"},
      {"lone minus sign", "[-]"},
      {"fraction without integer part", "[-.5]"},
      {"trailing comma in an object with an empty name", "{\"\":1,}"},
      {"text after the root", "[1,2] trailing"},
      {"second root", "{\"a\":1}{\"b\":2}"},
      {"dot without digits", "[1.]"},
      {"exponent without digits", "[1e]"},
      {"nesting near the reader's limit", Nested(999, "[", "1", "]")},
      // Errors.
      {"trailing comma in an array", "[1,]"},
      {"trailing comma in an object", "{\"a\":1,}"},
      {"missing value", "{\"a\":}"},
      {"missing colon", "{\"a\" 1}"},
      {"unquoted name", "{a:1}"},
      {"unclosed array", "[1,2"},
      {"unclosed text", "[\"abc"},
      {"bad escape", "[\"\\x\"]"},
      {"short unicode escape", "[\"\\u12\"]"},
      {"first half of a pair alone", "[\"\\ud83dx\"]"},
      {"first half followed by a non-second half", "[\"\\ud83d\\u0041\"]"},
      {"bad word", "[tru]"},
      {"word run on", "[truex]"},
      {"plus sign", "[+1]"},
      {"closing bracket of the wrong kind", "[1}"},
      {"nesting beyond the reader's limit", Nested(1001, "[", "1", "]")},
      // Roots without members.
      {"bare number", "5"},
      {"bare text", "\"x\""},
      {"white space only", "   "},
  };
  for (const auto& c : cases) ExpectSameAsJsonCpp(c.text, c.what);
}

// A larger text of every kind of value at several depths.
TEST(DataSetJsonReading, LargeMixedTextSameAsJsonCpp) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string((i * 7919) % 500) + "\":";
    switch (i % 6) {
      case 0: text += std::to_string(i * 1000003 - 250000000); break;
      case 1: text += "\"text \\u00e9 " + std::to_string(i) + " long enough to leave the short form\""; break;
      case 2: text += std::to_string(i) + ".25e-2"; break;
      case 3: text += "[" + std::to_string(i) + ",true,null,{\"n\":" + std::to_string(i) + "}]"; break;
      case 4: text += "{\"z\":false,\"a\":[[],[" + std::to_string(i) + "]]}"; break;
      default: text += "null"; break;
    }
  }
  text += "}";
  ExpectSameAsJsonCpp(text, "mixed object");
  ExpectSameAsJsonCpp("[" + text + "," + text + "]", "array of mixed objects");
}

// What was read is independent of the text and of other datasets: the
// values can be changed and kept after the dataset and the text are gone.
TEST(DataSetJsonReading, ValuesOutliveTheDatasetAndTheText) {
  CVariant kept;
  CVariantMap map;
  {
    std::string text = "{\"m\":{\"a\":1,\"b\":\"two\"},\"l\":[1,2,3]}";
    CDataSet ds;
    ASSERT_TRUE(ds.FromJson(text.c_str()));
    kept = ds["l"];
    map = ds["m"].mapVal();
    text.assign(text.size(), 'x');
  }
  map["c"] = 3;
  map.erase("a");
  EXPECT_EQ(3u, kept.listVal().size());
  EXPECT_EQ(2u, map.size());
  EXPECT_EQ("two", map["b"].toString());
}

}  // namespace
}  // namespace Brantel
