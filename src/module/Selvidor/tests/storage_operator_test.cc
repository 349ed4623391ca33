#include <gtest/gtest.h>

#include <Selvidor/StorageOperator.h>

#include "StorageEngineSupport.h"

namespace {

using engine_test::EngineTest;
using engine_test::Exec;
using engine_test::RecordingManager;
using engine_test::Search;
using engine_test::TestStorage;
using kavo::CStorageCondition;
using kavo::CStorageSorter;

// A host table class as a client writes one.
class MemoTable : public TestStorage, public kavo::CStorageOperator {
 public:
  explicit MemoTable(kavo::IStorageManager* manager) : TestStorage(manager, "memo") { __initialize(this); }
};

Brantel::CDataSet Memo(long long id, const std::string& room = "r1") {
  Brantel::CDataSet record;
  record.AddData("id", Brantel::CVariant(id));
  record.AddData("room", Brantel::CVariant(room));
  record.AddData("rate", Brantel::CVariant(0.1));
  return record;
}

class StorageOperatorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    recorder.inner = manager;
  }
  CStorageCondition IdAbove(long long id) {
    CStorageCondition condition;
    condition.addFirstCondition("id", Brantel::CVariant(id), kavo::ConditionOperator::GREATER);
    return condition;
  }

  RecordingManager recorder;
};

TEST_F(StorageOperatorTest, FirstInsertCreatesTableIndexAndMetaBeforeTheInsert) {
  MemoTable memo(&recorder);
  memo.index = {"_room"};
  std::vector<std::string> seenAtInsert;
  recorder.onAsync = [&](const std::string&) {
    seenAtInsert.clear();
    for (auto& row : storage_test::Query(path, "select type, name from sqlite_master where name like 'memo%' "
                                               "union all select 'meta', name from _meta_info order by 1, 2"))
      seenAtInsert.push_back(row[0] + " " + row[1]);
  };
  Brantel::CDataSet first = Memo(1);
  ASSERT_TRUE(memo.insert(first, kavo::EMPTY_CB_EXE));
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "execute: create table memo ( _id integer PRIMARY KEY, _room text, _rate float )",
                "execute: create index memo__room on memo ( _room )", "meta: memo v1",
                "batched: insert into memo ( _id, _room, _rate ) values ( 1, 'r1', 0.1 )"}));
  EXPECT_EQ(seenAtInsert, (std::vector<std::string>{"index memo__room", "meta memo", "table memo"}));

  recorder.calls.clear();
  Brantel::CDataSet second = Memo(2);
  ASSERT_TRUE(memo.insert(second, kavo::EMPTY_CB_EXE));
  // The schema now comes from its stored JSON, whose members are in name
  // order; the columns are named, so the order does not matter.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"batched: insert into memo ( _id, _rate, _room ) values ( 2, 0.1, 'r1' )"}));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 2);
}

TEST_F(StorageOperatorTest, AFailedCreationRecordsNothing) {
  ASSERT_EQ(manager->execute("create table memo ( x integer )"), 0);  // in the way
  MemoTable memo(&recorder);
  int code = -1;
  Brantel::CDataSet record = Memo(1);
  ASSERT_TRUE(memo.insert(record, Exec([&](int c) { code = c; })));
  EXPECT_FALSE(manager->isStorageExists("memo"));
  manager->flush();
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_NE(code, 0);  // the insert itself fails with SQLite's code
}

TEST_F(StorageOperatorTest, ListInsertIsOneBatchEntryAndRowsComeBackTyped) {
  MemoTable memo(manager);
  Brantel::CDataSetList records;
  for (long long id = 1; id <= 3; ++id) {
    Brantel::CDataSet record = Memo(id);
    Brantel::CVariantList tags;
    tags.push_back(Brantel::CVariant("a"));
    tags.push_back(Brantel::CVariant(id));
    Brantel::CVariantMap props;
    props["n"] = Brantel::CVariant(id * 10);
    record.AddData("tags", Brantel::CVariant(tags));
    record.AddData("props", Brantel::CVariant(props));
    records.push_back(record);
  }
  int code = -1;
  ASSERT_TRUE(memo.insert(records, Exec([&](int c) { code = c; })));
  EXPECT_EQ(manager->getPendingCount(), 1u);
  manager->flush();
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_EQ(code, 0);

  Brantel::CDataSetList rows;
  ASSERT_TRUE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows));
  ASSERT_EQ(rows.size(), 3u);
  Brantel::CDataSet last = rows[2];
  EXPECT_EQ(last.GetAt("id").int64Val(), 3);
  EXPECT_EQ(last.GetAt("rate").doubleVal(), 0.1);
  ASSERT_EQ(last.GetAt("tags").GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(last.GetAt("tags").listVal()[1].int64Val(), 3);
  ASSERT_EQ(last.GetAt("props").GetVariantType(), Brantel::VDT_TREE);
  EXPECT_EQ(last.GetAt("props").mapVal()["n"].int64Val(), 30);

  int emptyCode = -1;
  Brantel::CDataSetList none;
  EXPECT_FALSE(memo.insert(none, Exec([&](int c) { emptyCode = c; })));
  EXPECT_EQ(emptyCode, 1);
}

TEST_F(StorageOperatorTest, PagingRequestsPagesByOffset) {
  MemoTable memo(&recorder);
  Brantel::CDataSetList records;
  for (long long id = 1; id <= 50; ++id) records.push_back(Memo(id));
  ASSERT_TRUE(memo.insert(records, kavo::EMPTY_CB_EXE));
  manager->flush();
  recorder.calls.clear();

  CStorageSorter byId;
  byId.addSortingOrder("id", kavo::SortingOrder::ASC);
  std::vector<size_t> pages;
  std::vector<long long> firstIds;
  auto page = Search([&](int code, Brantel::CDataSetList& rows) {
    EXPECT_EQ(code, 0);
    pages.push_back(rows.size());
    firstIds.push_back(rows.empty() ? 0 : rows[0].GetAt("id").int64Val());
  });
  ASSERT_TRUE(memo.loadFirstItem(20, kavo::EMPTY_COND, byId, page));
  ASSERT_TRUE(memo.loadNextItem(20, kavo::EMPTY_COND, byId, page));
  ASSERT_TRUE(memo.loadNextItem(20, kavo::EMPTY_COND, byId, page));
  EXPECT_EQ(memo.getPagingOffset(), 60);
  ASSERT_TRUE(Pump([&] { return pages.size() == 3; }));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"searchAsync: select * from memo order by _id ASC limit 20",
                                                      "searchAsync: select * from memo order by _id ASC limit 20 offset 20",
                                                      "searchAsync: select * from memo order by _id ASC limit 20 offset 40"}));
  EXPECT_EQ(pages, (std::vector<size_t>{20, 20, 10}));
  EXPECT_EQ(firstIds, (std::vector<long long>{1, 21, 41}));

  ASSERT_TRUE(memo.loadFirstItem(0, IdAbove(45), byId, page));
  EXPECT_EQ(memo.getPagingOffset(), 0);
  ASSERT_TRUE(Pump([&] { return pages.size() == 4; }));
  EXPECT_EQ(pages.back(), 5u);  // every matching row
}

TEST_F(StorageOperatorTest, UpdatesRemovesAndSynchronousLoads) {
  MemoTable memo(manager);
  Brantel::CDataSetList records;
  for (long long id = 1; id <= 4; ++id) records.push_back(Memo(id));
  ASSERT_TRUE(memo.insert(records, kavo::EMPTY_CB_EXE));

  Brantel::CDataSet change;
  change.AddData("room", Brantel::CVariant("r'2"));
  ASSERT_TRUE(memo.update(change, IdAbove(2), kavo::EMPTY_CB_EXE));
  ASSERT_TRUE(memo.update("id", 100, IdAbove(3), kavo::EMPTY_CB_EXE));
  int refused = -1;
  EXPECT_FALSE(memo.update(change, kavo::EMPTY_COND, Exec([&](int c) { refused = c; })));
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(memo.update("nothing", 1, IdAbove(0), kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo where _room='r''2'"), 2);
  EXPECT_EQ(Count("select max(_id) from memo"), 104);

  Brantel::CDataSet found;
  found.AddData("held", Brantel::CVariant(1));
  EXPECT_FALSE(memo.loadItem(IdAbove(1000), kavo::EMPTY_SORTER, found));  // nothing found
  EXPECT_EQ(found.GetAt("held").int32Val(), 1);                            // left as it was
  EXPECT_TRUE(memo.loadItem(IdAbove(100), kavo::EMPTY_SORTER, found));
  EXPECT_EQ(found.GetAt("id").int64Val(), 104);

  ASSERT_TRUE(memo.remove(IdAbove(100), kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 3);
  // An empty condition deletes every row (callers rely on it).
  ASSERT_TRUE(memo.remove(kavo::EMPTY_COND, kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 0);
  Brantel::CDataSetList rows;
  EXPECT_FALSE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows));
}

TEST_F(StorageOperatorTest, RemoveStorageMakesTheNextInsertCreateTheTable) {
  MemoTable memo(manager);
  Brantel::CDataSet record = Memo(1);
  ASSERT_TRUE(memo.insert(record, kavo::EMPTY_CB_EXE));
  manager->flush();
  ASSERT_TRUE(manager->removeStorage("memo"));
  int code = -1;
  Brantel::CDataSet again = Memo(2);
  ASSERT_TRUE(memo.insert(again, Exec([&](int c) { code = c; })));
  manager->flush();
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Count("select count(*) from memo"), 1);
  EXPECT_TRUE(manager->isStorageExists("memo"));
}

TEST_F(StorageOperatorTest, RefusalsOfUnboundOrClosedOperators) {
  kavo::CStorageOperator unbound;
  Brantel::CDataSet record = Memo(1);
  EXPECT_FALSE(unbound.insert(record, kavo::EMPTY_CB_EXE));
  EXPECT_FALSE(unbound.removeAll(kavo::EMPTY_CB_EXE));
  EXPECT_FALSE(unbound.__initialize(nullptr));
  TestStorage orphan(nullptr, "memo");
  EXPECT_FALSE(unbound.__initialize(&orphan));

  TestStorage nameless(manager, "");
  kavo::CStorageOperator bound;
  EXPECT_FALSE(bound.__initialize(&nameless));  // logged; stays bound

  MemoTable memo(manager);
  auto never = Search([](int, Brantel::CDataSetList&) { ADD_FAILURE() << "called"; });
  EXPECT_FALSE(memo.loadItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, kavo::EMPTY_CB_SEARCH));
  manager->close();
  EXPECT_FALSE(memo.loadItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, never));  // refused by the manager
  EXPECT_FALSE(memo.loadNextItem(5, kavo::EMPTY_COND, kavo::EMPTY_SORTER, never));
  Drain();
}

}  // namespace
