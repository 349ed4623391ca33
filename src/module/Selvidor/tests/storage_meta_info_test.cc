/*
 * Tests CStorageSchema and CStorageMetaInfo without a database. A schema maps each named field of
 * a sample to "_" plus the name, with an integer type code: here 5 for the 64-bit id, 8 for text,
 * 9 for a list, 4 for an int and 7 for a double. Assigning a new sample merges into the existing
 * keys. Meta information holds a name, a 16-bit version and the schema as JSON text, and parses
 * that text back, reading anything but an object of named members as an empty schema.
 */
#include <gtest/gtest.h>

#include <Selvidor/IStorageManager.h>
#include <Selvidor/StorageMetaInfo.h>

namespace {

using kavo::CStorageMetaInfo;
using kavo::CStorageSchema;

// Sample of three fields whose codes several tests check: id 5, title 8, tags 9.
Brantel::CDataSet Sample() {
  Brantel::CDataSet sample;
  sample.AddData("id", Brantel::CVariant(5LL));
  sample.AddData("title", Brantel::CVariant("t"));
  sample.AddData("tags", Brantel::CVariant(Brantel::CVariantList()));
  return sample;
}

TEST(StorageSchema, FieldsGetTheirTypeCodes) {
  CStorageSchema schema(Sample());
  ASSERT_EQ(schema.size(), 3u);
  EXPECT_EQ(schema.GetKey(0), "_id");
  EXPECT_EQ(schema.GetAt("_id").int32Val(), 5);
  EXPECT_EQ(schema.GetAt("_title").int32Val(), 8);
  EXPECT_EQ(schema.GetAt("_tags").int32Val(), 9);
  EXPECT_EQ(schema.GetAt("_tags").GetVariantType(), Brantel::VDT_INT32);
}

TEST(StorageSchema, AssignmentUpdatesAppendsKeepsAndSkipsUnnamed) {
  CStorageSchema schema(Sample());
  Brantel::CDataSet next;
  next.AddData("title", Brantel::CVariant(3));  // now an integer
  next.AddData(Brantel::CVariant(1.5));         // unnamed: skipped
  next.AddData("score", Brantel::CVariant(1.5));
  // Assignment merges: title changes to 4, id is kept, the unnamed item is skipped, and score is
  // appended at index 3, giving 4 items.
  schema = next;
  EXPECT_EQ(schema.size(), 4u);
  EXPECT_EQ(schema.GetAt("_title").int32Val(), 4);
  EXPECT_EQ(schema.GetAt("_id").int32Val(), 5);  // not in the new sample: stays
  EXPECT_EQ(schema.GetKey(3), "_score");
  EXPECT_EQ(schema.GetAt("_score").int32Val(), 7);

  CStorageSchema shared(schema);  // copies share items
  shared.AddData("_extra", Brantel::CVariant(8));
  // Adding to the copy raised the original's size from 4 to 5.
  EXPECT_EQ(schema.size(), 5u);
}

TEST(StorageMetaInfo, SchemaTravelsAsJsonText) {
  CStorageMetaInfo info;
  info.setName("books");
  info.setVersion(3);
  info.setSchema(Sample());
  // The version is stored as a 16-bit value.
  EXPECT_EQ(info.GetAt(kavo::kMetaInfoVer).GetVariantType(), Brantel::VDT_INT16);
  const std::string json = info.GetAt(kavo::kMetaInfoSchema).toString();
  EXPECT_NE(json.find("\"_title\":8"), std::string::npos) << json;

  // As read back from the database: the items alone.
  Brantel::CDataSet stored;
  stored.AddData(kavo::kMetaInfoName, Brantel::CVariant("books"));
  stored.AddData(kavo::kMetaInfoVer, Brantel::CVariant(static_cast<short>(3)));
  stored.AddData(kavo::kMetaInfoSchema, Brantel::CVariant(json));
  // Parsing the items as stored gets back the name, the version and all three schema codes.
  CStorageMetaInfo parsed(stored);
  EXPECT_EQ(parsed.getName(), "books");
  EXPECT_EQ(parsed.getVersion(), 3);
  ASSERT_EQ(parsed.getSchema().size(), 3u);
  EXPECT_EQ(parsed.getSchema().GetAt("_id").int32Val(), 5);
  EXPECT_EQ(parsed.getSchema().GetAt("_tags").int32Val(), 9);
}

TEST(StorageMetaInfo, EmptyForms) {
  EXPECT_TRUE(CStorageMetaInfo().empty());  // what findMetaInfo gives for an unknown table

  CStorageMetaInfo emptySchema;
  // An empty schema is written as an empty string.
  emptySchema.setSchema(Brantel::CDataSet());
  EXPECT_EQ(emptySchema.GetAt(kavo::kMetaInfoSchema).GetVariantType(), Brantel::VDT_STRING);
  EXPECT_EQ(emptySchema.GetAt(kavo::kMetaInfoSchema).toString(), "");

  Brantel::CDataSet withoutSchema;
  withoutSchema.AddData(kavo::kMetaInfoName, Brantel::CVariant("t"));
  // A set without a schema gets the schema key added as item 1. The source set grows to 2 as well,
  // because the items are shared.
  CStorageMetaInfo added(withoutSchema);
  EXPECT_EQ(added.size(), 2u);
  EXPECT_EQ(added.GetKey(1), kavo::kMetaInfoSchema);
  EXPECT_EQ(withoutSchema.size(), 2u);  // the items are shared
  EXPECT_TRUE(added.getSchema().empty());
}

TEST(StorageMetaInfo, OnlyAnObjectOfNamedMembersIsASchema) {
  struct Case {
    const char* text;
    size_t items;  // 0: an empty schema, as for no schema at all
  };
  const Case cases[] = {
      {"{\"_a\":4,\"_b\":9}", 2}, {"", 0}, {"{", 0}, {"{}", 0},
      // Read as unnamed items or as none: no schema.
      {"[4,9]", 0}, {"5", 0}, {"\"_a\"", 0}, {"null", 0},
      // A member without a name names no column.
      {"{\"\":4,\"_a\":5}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CStorageSchema parsed = CStorageMetaInfo::parseSchema(c.text);
    EXPECT_EQ(parsed.size(), c.items);
    EXPECT_EQ(parsed.empty(), c.items == 0);
    // Opening a database reads the schema of each row the same way.
    Brantel::CDataSet row;
    row.AddData(kavo::kMetaInfoName, Brantel::CVariant("t"));
    row.AddData(kavo::kMetaInfoSchema, Brantel::CVariant(c.text));
    EXPECT_EQ(CStorageMetaInfo(row).getSchema().size(), c.items);
    EXPECT_EQ(CStorageMetaInfo(row).getSchema().empty(), c.items == 0);
  }
}

TEST(StorageManagerInterface, EmptyCallbacksAreNull) {
  // Both empty callbacks convert to false, as a null function object does.
  EXPECT_FALSE(kavo::EMPTY_CB_EXE);
  EXPECT_FALSE(kavo::EMPTY_CB_SEARCH);
}

}  // namespace
