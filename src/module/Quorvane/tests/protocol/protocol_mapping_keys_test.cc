// The dataset map of every protocol structure against the hand-kept table of
// expected keys: with every field set, BuildDataSet yields exactly the table's
// keys with the table's kinds, nested maps included, and build, read, build
// reaches the same map and the same structure. Presence over all structures:
// a default structure builds an empty map, and an empty map reads as nothing.
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dataset_text.h"
#include "gateway_conformance.h"
#include "protocol/gateway_mapping.h"

namespace {

namespace tv = bramso::thriftv1;
using Brantel::CVariant;
using Brantel::CVariantMap;
using mapping_test::DatasetText;

// What a key holds: a scalar of one kind, a nested structure's map, a list of
// them, a list of texts or of 32-bit integers, or a map of texts. A binary
// field holds text when its bytes are plain UTF-8, else the bytes.
enum class Kind {
  kString,
  kBinary,
  kBool,
  kInt32,
  kInt64,
  kDouble,
  kTree,
  kTreeOfString,
  kListOfTree,
  kListOfString,
  kListOfInt32,
};

struct ExpectedKey {
  const char* structure;
  const char* key;
  Kind kind;
  const char* nested;  // the structure of kTree and kListOfTree, else null
};

const ExpectedKey kExpectedKeys[] = {
#include "protocol_mapping_expected_keys.inc"
};

using KeyTable = std::map<std::string, std::vector<const ExpectedKey*>>;

const KeyTable& ExpectedByStructure() {
  static const KeyTable table = [] {
    KeyTable byStructure;
    for (const ExpectedKey& row : kExpectedKeys) byStructure[row.structure].push_back(&row);
    return byStructure;
  }();
  return table;
}

// Structures have a mapping; the two exceptions have none.
template <class T, class = void>
struct HasMapping : std::false_type {};
template <class T>
struct HasMapping<T, std::void_t<decltype(tv::BuildDataSet(std::declval<CVariantMap&>(), std::declval<const T&>()))>>
    : std::true_type {};

bool Same(const CVariant& value, Brantel::VARIANT_DATA_TYPE type) { return value.GetVariantType() == type; }

// Checks a map built from a structure with every field set (containers of
// two elements) against the table's rows for that structure, recursively.
void CheckMap(const CVariantMap& map, const std::string& structure, const std::string& path) {
  const KeyTable& table = ExpectedByStructure();
  const auto rows = table.find(structure);
  ASSERT_NE(rows, table.end()) << path << ": no expected keys for " << structure;
  std::set<std::string> expected, actual;
  for (const ExpectedKey* row : rows->second) expected.insert(row->key);
  for (const auto& entry : map) actual.insert(entry.first);
  EXPECT_EQ(actual, expected) << path;

  for (const ExpectedKey* row : rows->second) {
    const auto found = map.find(row->key);
    if (found == map.end()) continue;
    const CVariant& value = found->second;
    const std::string where = path + "." + row->key;
    SCOPED_TRACE(where + " = " + DatasetText(value));
    switch (row->kind) {
      case Kind::kString: EXPECT_TRUE(Same(value, Brantel::VDT_STRING)); break;
      case Kind::kBinary:
        EXPECT_TRUE(Same(value, Brantel::VDT_STRING) || Same(value, Brantel::VDT_BINARY));
        break;
      case Kind::kBool: EXPECT_TRUE(Same(value, Brantel::VDT_BOOL)); break;
      case Kind::kInt32: EXPECT_TRUE(Same(value, Brantel::VDT_INT32)); break;
      case Kind::kInt64: EXPECT_TRUE(Same(value, Brantel::VDT_INT64)); break;
      case Kind::kDouble: EXPECT_TRUE(Same(value, Brantel::VDT_DOUBLE)); break;
      case Kind::kTree:
        ASSERT_TRUE(Same(value, Brantel::VDT_TREE));
        CheckMap(value.mapVal(), row->nested, where);
        break;
      case Kind::kTreeOfString:
        ASSERT_TRUE(Same(value, Brantel::VDT_TREE));
        EXPECT_FALSE(value.mapVal().empty());
        for (const auto& entry : value.mapVal()) EXPECT_TRUE(Same(entry.second, Brantel::VDT_STRING));
        break;
      case Kind::kListOfTree:
      case Kind::kListOfString:
      case Kind::kListOfInt32:
        ASSERT_TRUE(Same(value, Brantel::VDT_LIST));
        EXPECT_EQ(value.listVal().size(), 2u);
        for (const CVariant& item : value.listVal()) {
          if (row->kind == Kind::kListOfTree) {
            ASSERT_TRUE(Same(item, Brantel::VDT_TREE));
            CheckMap(item.mapVal(), row->nested, where + "[]");
          } else {
            EXPECT_TRUE(Same(item, row->kind == Kind::kListOfString ? Brantel::VDT_STRING : Brantel::VDT_INT32));
          }
        }
        break;
    }
  }
}

template <class T>
bool Equal(const T& a, const T& b) {
  return !(a < b) && !(b < a);  // every field and every flag
}

// Calls check.template operator()<T>(name) for every mapped structure and
// returns the names visited.
template <class Check>
std::set<std::string> ForEachMapped(Check&& check) {
  std::set<std::string> visited;
  conformance::ForEachType([&](auto pair, const char* name) {
    using T = typename decltype(pair)::OursType;
    if constexpr (HasMapping<T>::value) {
      SCOPED_TRACE(name);
      visited.insert(name);
      check(T{}, std::string(name));
    }
  });
  return visited;
}

TEST(ProtocolMappingKeys, TableCoversEveryStructure) {
  EXPECT_EQ(ExpectedByStructure().size(), 106u);
  std::set<std::string> inTable;
  for (const auto& entry : ExpectedByStructure()) inTable.insert(entry.first);
  EXPECT_EQ(ForEachMapped([](auto, const std::string&) {}), inTable);
}

TEST(ProtocolMappingKeys, EveryFieldSetBuildsExactlyTheTableAndRoundTrips) {
  ForEachMapped([](auto blank, const std::string& name) {
    using T = decltype(blank);
    T value;
    conformance::Fill(value, 1);
    CVariantMap built;
    tv::BuildDataSet(built, value);
    CheckMap(built, name, name);

    T back;
    tv::FromDataSet(back, built);
    EXPECT_TRUE(Equal(back, value)) << "read back differs";
    CVariantMap rebuilt;
    tv::BuildDataSet(rebuilt, back);
    EXPECT_EQ(DatasetText(rebuilt), DatasetText(built));

    // Reading leaves the map as it was.
    const std::string before = DatasetText(built);
    T again;
    tv::FromDataSet(again, built);
    EXPECT_EQ(DatasetText(built), before);
  });
}

TEST(ProtocolMappingKeys, DefaultStructureBuildsEmptyMapAndEmptyMapReadsNothing) {
  ForEachMapped([](auto blank, const std::string&) {
    using T = decltype(blank);
    CVariantMap built;
    tv::BuildDataSet(built, T{});
    EXPECT_TRUE(built.empty()) << DatasetText(built);

    T filled;
    conformance::Fill(filled, 2);
    T target = filled;
    CVariantMap empty;
    tv::FromDataSet(target, empty);
    EXPECT_TRUE(Equal(target, filled));
    EXPECT_EQ(empty.size(), 0u);
  });
}

}  // namespace
