#include <gtest/gtest.h>

#include <Selvidor/RecordSet.h>

#include "StorageTestSupport.h"

namespace {

using kavo::CRecord;
using kavo::CRecordSet;
using storage_test::MakeRecord;

long long Pid(const CRecord& record) { return record.GetOptionalData(kavo::kPrimaryKeyName).int64Val(); }

CRecord Named(const char* name) { return MakeRecord({{"name", Brantel::CVariant(name)}}); }

std::string NameOf(const CRecord& record) { return record.empty() ? "<none>" : record.GetAt("name").toString(); }

TEST(RecordSet, NewSetHasOnlyThePidIndexAndNoRecords) {
  CRecordSet set;
  ASSERT_EQ(set.getIndexes().size(), 1u);
  EXPECT_EQ(set.getIndexes().front().first, "pid");
  EXPECT_TRUE(set.getIndexes().front().second.empty());
  EXPECT_TRUE(set.empty());
}

TEST(RecordSet, RowsWithoutKeyGetTemporaryKeysAndClearContinuesTheCount) {
  CRecordSet set;
  CRecord a = Named("a"), b = Named("b"), c = Named("c");
  c.AddOptionalData(kavo::kPrimaryKeyName, Brantel::CVariant(0LL));  // 0 counts as no key
  set.push_back(a);
  set.push_back(b);
  set.push_back(c);
  EXPECT_EQ(Pid(a), -1);
  EXPECT_EQ(Pid(b), -2);
  EXPECT_EQ(Pid(c), -3);
  EXPECT_EQ(set.getRecords().front().GetOptionalData("pid").GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(NameOf(set.find("pid", "-1")), "a");
  EXPECT_EQ(NameOf(set.find("pid", "-2")), "b");
  EXPECT_EQ(NameOf(set.find("pid", "-3")), "c");

  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.getIndexes().size(), 1u);
  EXPECT_TRUE(set.getIndexes().front().second.empty());
  CRecord d = Named("d");
  set.push_back(d);
  EXPECT_EQ(Pid(d), -4);
}

TEST(RecordSet, KeptKeysAndDuplicates) {
  CRecordSet set;
  CRecord five = Named("five");
  five.AddOptionalData("pid", Brantel::CVariant(5LL));
  CRecord first = Named("first"), second = Named("second");
  first.AddOptionalData("pid", Brantel::CVariant(7LL));
  second.AddOptionalData("pid", Brantel::CVariant(7LL));
  set.push_back(five);
  set.push_back(first);
  set.push_back(second);
  EXPECT_EQ(Pid(five), 5);
  EXPECT_EQ(NameOf(set.find("pid", "5")), "five");
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(NameOf(set.find("pid", "7")), "second");
}

TEST(RecordSet, UpdatePrimaryKeyMovesTheRowAndItsEntry) {
  CRecordSet set;
  CRecord a = Named("a"), five = Named("five");
  five.AddOptionalData("pid", Brantel::CVariant(5LL));
  set.push_back(a);
  set.push_back(five);

  set.updatePrimaryKey(-1, 42);
  EXPECT_EQ(Pid(a), 42);
  EXPECT_EQ(a.GetOptionalData("pid").GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(NameOf(set.find("pid", "42")), "a");
  EXPECT_TRUE(set.find("pid", "-1").empty());

  set.updatePrimaryKey(-1, 43);  // nothing is indexed under -1 any more
  EXPECT_EQ(Pid(a), 42);
  EXPECT_TRUE(set.find("pid", "43").empty());

  set.updatePrimaryKey(5, 5);
  EXPECT_EQ(NameOf(set.find("pid", "5")), "five");
}

// Rows re-inserted after a table rebuild get keys that other rows still hold.
// Loaded newest first (keys 3, 2, 1), they are inserted in that order and get
// 1, 2, 3: every row must end with its own new key.
TEST(RecordSet, ReassignedKeysThatClashStillLeadToTheirRows) {
  CRecordSet set;
  const char* names[] = {"third", "second", "first"};
  std::vector<CRecord> rows;
  for (int i = 0; i < 3; ++i) {
    CRecord row = Named(names[i]);
    row.AddOptionalData("pid", Brantel::CVariant(static_cast<long long>(3 - i)));
    set.push_back(row);
    rows.push_back(row);
  }
  set.updatePrimaryKey(3, 1);
  set.updatePrimaryKey(2, 2);
  set.updatePrimaryKey(1, 3);
  EXPECT_EQ(Pid(rows[0]), 1);
  EXPECT_EQ(Pid(rows[1]), 2);
  EXPECT_EQ(Pid(rows[2]), 3);
  EXPECT_EQ(NameOf(set.find("pid", "1")), "third");
  EXPECT_EQ(NameOf(set.find("pid", "2")), "second");
  EXPECT_EQ(NameOf(set.find("pid", "3")), "first");
}

TEST(RecordSet, SecondKeyColumnIndexesOnlyLaterRows) {
  CRecordSet set;
  CRecord early = MakeRecord({{"mid", Brantel::CVariant("m1")}});
  set.push_back(early);
  set.setKeyColumn("mid");
  set.setKeyColumn("mid");  // no second index of that name
  EXPECT_EQ(set.getIndexes().size(), 2u);
  CRecord late = MakeRecord({{"mid", Brantel::CVariant("m2")}});
  CRecord without = MakeRecord({{"other", Brantel::CVariant(1)}});
  set.push_back(late);
  set.push_back(without);
  EXPECT_TRUE(set.find("mid", "m1").empty());
  EXPECT_EQ(set.find("mid", "m2").GetAt("mid").toString(), "m2");
  // The row without the column got an empty item of that name and no entry.
  EXPECT_EQ(without.size(), 2u);
  EXPECT_EQ(without.GetKey(1), "mid");
  EXPECT_EQ(set.getIndexes().back().second.size(), 1u);
}

TEST(RecordSet, CopiesShareRowsIndexesAndLockButNotTheCounter) {
  CRecordSet original;
  CRecord a = Named("a");
  original.push_back(a);
  CRecordSet copy = original;
  CRecord b = Named("b");
  copy.push_back(b);
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(NameOf(original.find("pid", "-2")), "b");
  EXPECT_EQ(&original.lock(), &copy.lock());
  // The copy continued from -1; the original's own counter still stands at -1.
  CRecord c = Named("c");
  original.push_back(c);
  EXPECT_EQ(Pid(c), -2);
  // One row held by two sets is one row.
  a.AddData("name", Brantel::CVariant("changed"));
  EXPECT_EQ(copy.getRecords().front().GetAt("name").toString(), "changed");
}

// A shared handle (as a background save takes of a model's sets) shares the
// rows, indexes and lock, and counts temporary keys from 0 on its own.
TEST(RecordSet, SharedHandleStartsItsOwnCounter) {
  CRecordSet original;
  CRecord a = Named("a");
  CRecord b = Named("b");
  original.push_back(a);
  original.push_back(b);
  CRecordSet shared = original.share();
  EXPECT_EQ(&original.lock(), &shared.lock());
  EXPECT_EQ(&original.getRecords(), &shared.getRecords());
  EXPECT_EQ(&original.getIndexes(), &shared.getIndexes());
  EXPECT_EQ(shared.getTempKey(), 0);
  CRecord c = Named("c");
  shared.push_back(c);
  EXPECT_EQ(Pid(c), -1);
  EXPECT_EQ(original.size(), 3u);
  EXPECT_EQ(original.getTempKey(), -2);
}

}  // namespace
