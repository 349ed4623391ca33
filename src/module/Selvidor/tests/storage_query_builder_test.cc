/*
 * Calls CStorageQueryBuilder's static builders directly and compares the create, insert, index,
 * update, remove and search texts with exact strings, without running them. The fixture's
 * RecordingManager holds in `meta` the schema that the update builders look up for storage "memo",
 * and the sample record's field types fix each column's code and type. columnType and insertValue
 * are checked code by code, DoubleText for exact round trips, and IsValidStorageName for name
 * rules. An empty string is how every builder refuses.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <Brantel/StreamBuffer.h>

#include "SqlText.h"
#include "Storage/StorageQueryBuilder.h"
#include "StorageEngineSupport.h"

namespace {

using engine_test::RecordingManager;
using engine_test::TestStorage;
using kavo::CStorageCondition;
using kavo::CStorageMetaInfo;
using kavo::CStorageQueryBuilder;
using kavo::CStorageSorter;

// The table of the worked examples: memo with _id (5), _body (8), _rate (7),
// _tags (9), key _id.
class QueryBuilderTest : public ::testing::Test {
 protected:
  // The sample's field types give the column codes listed in the class comment: long long, text,
  // double and an empty list.
  QueryBuilderTest() : storage(&manager, "memo") {
    Brantel::CDataSet sample;
    sample.AddData("id", Brantel::CVariant(1LL));
    sample.AddData("body", Brantel::CVariant("b"));
    sample.AddData("rate", Brantel::CVariant(1.0));
    sample.AddData("tags", Brantel::CVariant(Brantel::CVariantList()));
    info.setName("memo");
    info.setVersion(1);
    info.setSchema(sample);
    // Update builders find the schema through the manager, so it must hold the same meta info.
    manager.meta = info;
  }
  // Builds a single "id equals n" condition, which the builders render as _id=n.
  CStorageCondition IdIs(long long id) {
    CStorageCondition condition;
    condition.addFirstCondition("id", Brantel::CVariant(id), kavo::ConditionOperator::EQUAL);
    return condition;
  }

  RecordingManager manager;
  TestStorage storage;
  CStorageMetaInfo info;
};

TEST_F(QueryBuilderTest, WorkedExamples) {
  // With the storage's key left as constructed, _id carries PRIMARY KEY; columns follow the schema
  // order.
  EXPECT_EQ(CStorageQueryBuilder::buildCreateQuery(&storage, info),
            "create table memo ( _id integer PRIMARY KEY, _body text, _rate float, _tags text )");

  Brantel::CDataSet record;
  record.AddData("id", Brantel::CVariant(7));
  record.AddData("body", Brantel::CVariant("it's"));
  // Missing rate and tags get their codes' defaults, 0.0 and '', and the quote in it's is doubled.
  EXPECT_EQ(CStorageQueryBuilder::buildInsertQuery(&storage, info, record),
            "insert into memo ( _id, _body, _rate, _tags ) values ( 7, 'it''s', 0.0, '' )");
  EXPECT_EQ(record.size(), 2u);  // missing fields were read without adding items

  Brantel::CDataSet timed;
  timed.AddData("time", Brantel::CVariant(1LL));
  timed.AddData("room", Brantel::CVariant("r"));
  CStorageMetaInfo indexed;
  indexed.setName("memo");
  indexed.setSchema(timed);
  // _missing is not in the schema, so it is dropped. The index name joins the table name and the
  // remaining columns: memo + _time + _room.
  storage.index = {"_time", "_missing", "_room"};
  EXPECT_EQ(CStorageQueryBuilder::buildIndexQuery(&storage, indexed, "memo"),
            "create index memo__time__room on memo ( _time, _room )");
}

// Every code in the table maps to one of text, integer or float, and unknown codes such as -3 fall
// back to text.
TEST_F(QueryBuilderTest, ColumnTypesByCode) {
  const struct {
    int code;
    const char* type;
  } cases[] = {{0, " text"},   {1, " integer"}, {4, " integer"}, {5, " integer"}, {6, " float"},
               {7, " float"},  {8, " text"},    {9, " text"},    {10, " text"},   {11, " text"},
               {12, " integer"}, {15, " integer"}, {16, " text"}, {-3, " text"}};
  for (const auto& c : cases) EXPECT_STREQ(CStorageQueryBuilder::columnType(c.code), c.type) << c.code;
}

TEST_F(QueryBuilderTest, InsertValuesByColumnCode) {
  Brantel::CStreamBuffer bytes;
  // Two raw bytes; the blob cases expect them as an X'01AB' hex literal.
  bytes.Append("\x01\xab", 2);
  Brantel::CVariantList list;
  list.push_back(Brantel::CVariant(1));
  list.push_back(Brantel::CVariant("x'y"));
  Brantel::CVariantMap map;
  map["k"] = Brantel::CVariant(2);
  // An empty value becomes its code's default, or NULL for codes 11 and 20. A number in a text
  // column is quoted, and lists and maps become JSON with a trailing newline and doubled quotes.
  const struct {
    Brantel::CVariant value;
    int code;
    const char* text;
  } cases[] = {
      {Brantel::CVariant(), 4, "0"},
      {Brantel::CVariant(), 7, "0.0"},
      {Brantel::CVariant(), 8, "''"},
      {Brantel::CVariant(), 9, "''"},
      {Brantel::CVariant(), 11, "NULL"},  // a missing blob stays missing
      {Brantel::CVariant(), 20, "NULL"},
      {Brantel::CVariant(42), 8, "'42'"},       // a number in a text column keeps its text
      {Brantel::CVariant(2.5), 8, "'2.5'"},
      {Brantel::CVariant(0.1), 7, "0.1"},       // doubles exactly
      {Brantel::CVariant(1.0 / 3.0), 7, "0.3333333333333333"},
      {Brantel::CVariant(1.1f), 6, "1.1"},
      {Brantel::CVariant(true), 1, "1"},
      {Brantel::CVariant(bytes), 11, "X'01AB'"},  // blob literal
      {Brantel::CVariant(bytes), 8, "X'01AB'"},
      {Brantel::CVariant("abc"), 4, "'abc'"},     // text in a numeric column is quoted
      {Brantel::CVariant(list), 9, "'[1,\"x''y\"]\n'"},
      {Brantel::CVariant(map), 10, "'{\"k\":2}\n'"},
      {Brantel::CVariant(Brantel::CVariantList()), 9, "''"},
  };
  // Dump and the code identify the case that failed.
  for (const auto& c : cases)
    EXPECT_EQ(CStorageQueryBuilder::insertValue(c.value, c.code), c.text) << c.value.Dump() << " code " << c.code;
}

TEST_F(QueryBuilderTest, DoublesReadBackExactly) {
  // The values include one near the largest double and a subnormal; strtod of the text must give
  // back the same bits.
  for (double value : {0.1, 0.2 + 0.1, 1e300, -2.5e-310, 123456789.123456789, 1.0 / 7.0}) {
    const std::string text = kavo::DoubleText(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST_F(QueryBuilderTest, PrimaryKeyAndCodeZeroColumns) {
  // The key is compared with column names that carry the underscore, so "id" marks nothing.
  storage.key = "id";  // without the underscore: marks no column
  EXPECT_EQ(CStorageQueryBuilder::buildCreateQuery(&storage, info).find("PRIMARY KEY"), std::string::npos);

  Brantel::CDataSet sample;
  sample.AddData("a", Brantel::CVariant(1));
  // A null field gets code 0, a text column, yet the insert leaves it out instead of writing a
  // default.
  sample.AddData("none", Brantel::CVariant());
  CStorageMetaInfo withNone;
  withNone.setName("t");
  withNone.setSchema(sample);
  EXPECT_EQ(CStorageQueryBuilder::buildCreateQuery(&storage, withNone), "create table t ( _a integer, _none text )");
  EXPECT_EQ(CStorageQueryBuilder::buildInsertQuery(&storage, withNone, sample), "insert into t ( _a ) values ( 1 )");
}

// A column's field is its name without the first character, so two columns
// may read one field; each gets its value. Fields the schema lacks are left
// out, whatever their order in the record.
TEST_F(QueryBuilderTest, InsertReadsEachColumnsField) {
  // The meta info is built from its stored form. Column xa also reads field "a", since only the
  // first character is dropped.
  Brantel::CDataSet stored;
  stored.AddData(kavo::kMetaInfoName, Brantel::CVariant("t"));
  stored.AddData(kavo::kMetaInfoSchema, Brantel::CVariant("{\"_a\":5,\"xa\":8,\"_b\":7}"));
  const CStorageMetaInfo odd(stored);
  Brantel::CDataSet record;
  record.AddData("b", Brantel::CVariant(2.5));
  record.AddData("z", Brantel::CVariant(1));
  record.AddData("a", Brantel::CVariant(5LL));
  // Columns follow the schema JSON's name order. xa has code 8, so it gets the text '5', and z is
  // not in the schema.
  EXPECT_EQ(CStorageQueryBuilder::buildInsertQuery(&storage, odd, record),
            "insert into t ( _a, _b, xa ) values ( 5, 2.5, '5' )");
}

// Names with a space or a reserved word are double-quoted; _select needs no quotes once it has its
// prefix.
TEST_F(QueryBuilderTest, NamesAreQuotedWhenNeeded) {
  Brantel::CDataSet sample;
  sample.AddData("my field", Brantel::CVariant(1));
  sample.AddData("select", Brantel::CVariant(2));
  CStorageMetaInfo odd;
  odd.setName("order");
  odd.setSchema(sample);
  storage.key = "_select";
  EXPECT_EQ(CStorageQueryBuilder::buildCreateQuery(&storage, odd),
            "create table \"order\" ( \"_my field\" integer, _select integer PRIMARY KEY )");
  // A double quote inside a name is doubled within the quoted name.
  odd.setName("we\"ird");
  EXPECT_EQ(CStorageQueryBuilder::buildInsertQuery(&storage, odd, sample),
            "insert into \"we\"\"ird\" ( \"_my field\", _select ) values ( 1, 2 )");
}

// A table name that a statement cannot carry whole (cut at a zero byte it
// names another table) gives no statement at all.
TEST_F(QueryBuilderTest, NamesWithAZeroByteOrNotUtf8GiveNoStatement) {
  // The empty name is refused too.
  const std::string names[] = {std::string("memo\0x", 6), "memo\xFF\xFE", "memo\xED\xA0\x80", ""};
  Brantel::CDataSet record;
  record.AddData("id", Brantel::CVariant(7));
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    TestStorage bad(&manager, name);
    EXPECT_EQ(CStorageQueryBuilder::buildSearchQuery(&bad, kavo::EMPTY_COND, kavo::EMPTY_SORTER), "");
    EXPECT_EQ(CStorageQueryBuilder::buildSearchQuery(&bad, 5, 5, kavo::EMPTY_COND, kavo::EMPTY_SORTER), "");
    EXPECT_EQ(CStorageQueryBuilder::buildRemoveQuery(&bad, IdIs(7)), "");
    EXPECT_EQ(CStorageQueryBuilder::buildRemoveAllQuery(&bad), "");
    EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&bad, record, IdIs(7)), "");
    EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&bad, "id", 1, IdIs(7)), "");
    // buildIndexQuery takes the table name as its own argument, so that argument is checked there.
    EXPECT_EQ(CStorageQueryBuilder::buildIndexQuery(&storage, info, name), "");
  }
  // Valid UTF-8 of any length passes; a four-byte form above the Unicode range does not.
  EXPECT_TRUE(kavo::IsValidStorageName("memo"));
  EXPECT_TRUE(kavo::IsValidStorageName("\xC3\xA9t\xC3\xA9_\xF0\x9F\x93\x9D"));  // two- and four-byte forms
  EXPECT_FALSE(kavo::IsValidStorageName("memo\xF4\x90\x80\x80"));               // above U+10FFFF
}

// Only the fields the record carries are assigned; _id and _tags are left alone.
TEST_F(QueryBuilderTest, UpdatesAssignOnlyCarriedFieldsAndRefuse) {
  Brantel::CDataSet values;
  values.AddData("body", Brantel::CVariant("o'k"));
  values.AddData("rate", Brantel::CVariant(0.1));
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, values, IdIs(3)),
            "update memo set _body='o''k', _rate=0.1 where _id=3");

  // An empty condition, a field outside the schema, a storage with no held schema or no manager,
  // and a null storage all give "".
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, values, CStorageCondition()), "");
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, "rate", 1, CStorageCondition()), "");
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, "nothing", 1, IdIs(3)), "");
  TestStorage unknown(&manager, "other");  // no schema held
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&unknown, values, IdIs(3)), "");
  TestStorage orphan(nullptr, "memo");
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&orphan, values, IdIs(3)), "");
  EXPECT_EQ(CStorageQueryBuilder::buildRemoveQuery(&orphan, IdIs(3)), "");
  EXPECT_EQ(CStorageQueryBuilder::buildSearchQuery(nullptr, kavo::EMPTY_COND, kavo::EMPTY_SORTER), "");
}

TEST_F(QueryBuilderTest, IncrementTakesEitherNameForm) {
  // The delta is appended after a plus, so a negative one reads +-1.
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, "rate", -1, IdIs(3)),
            "update memo set _rate=_rate+-1 where _id=3");
  EXPECT_EQ(CStorageQueryBuilder::buildUpdateQuery(&storage, "_rate", -1, IdIs(3)),
            CStorageQueryBuilder::buildUpdateQuery(&storage, "rate", -1, IdIs(3)));
}

TEST_F(QueryBuilderTest, SearchPagingAndRemove) {
  CStorageSorter sorter;
  sorter.addSortingOrder("id", kavo::SortingOrder::DESC);
  // A limit of 0 or below drops the tail, and an offset appears only together with a positive
  // limit.
  const struct {
    int limit, offset;
    const char* tail;
  } pages[] = {{0, 20, ""}, {10, 0, " limit 10"}, {10, 20, " limit 10 offset 20"}, {-1, 5, ""}};
  for (const auto& page : pages)
    EXPECT_EQ(CStorageQueryBuilder::buildSearchQuery(&storage, page.limit, page.offset, IdIs(3), sorter),
              std::string("select * from memo where _id=3 order by _id DESC") + page.tail);
  EXPECT_EQ(CStorageQueryBuilder::buildSearchQuery(&storage, kavo::EMPTY_COND, kavo::EMPTY_SORTER),
            "select * from memo");

  // A condition becomes a where clause, and an empty one leaves the delete unrestricted.
  EXPECT_EQ(CStorageQueryBuilder::buildRemoveQuery(&storage, IdIs(3)), "delete from memo where _id=3");
  // An empty condition deletes every row, like removeAll.
  EXPECT_EQ(CStorageQueryBuilder::buildRemoveQuery(&storage, kavo::EMPTY_COND), "delete from memo");
  EXPECT_EQ(CStorageQueryBuilder::buildRemoveAllQuery(&storage), "delete from memo");
}

}  // namespace
