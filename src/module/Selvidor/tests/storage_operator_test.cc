/*
 * Tests the storage operator that a host table class gets by inheriting both TestStorage and
 * CStorageOperator and binding itself with __initialize. Many tests hand the operator a
 * RecordingManager that passes statements on to the fixture's manager and logs each one by kind
 * (execute, meta, batched, searchAsync), so exact SQL can be compared; the others bind straight to
 * the manager and check the database file with Count and Query. Writes are queued, so tests call
 * flush before counting rows and Pump until an asynchronous callback has set its code. The cases
 * cover table creation on first insert, batching, paging offsets, updates, removes, synchronous
 * loads and the refusals for bad names, unbound operators and closed managers.
 */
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
  // TestStorage is built before CStorageOperator and before the body runs, so __initialize sees a
  // finished storage named "memo" on the given manager.
  explicit MemoTable(kavo::IStorageManager* manager) : TestStorage(manager, "memo") { __initialize(this); }
};

// The record has three fields: id and room vary, and rate is always 0.1. The recorded create
// statement shows they become the columns _id integer, _room text and _rate float.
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
    // The fixture's manager only exists after EngineTest::SetUp, so the recorder is pointed at it
    // afterwards. Statements it logs then reach the same database that Count and Query read.
    recorder.inner = manager;
  }
  // A single "id greater than n" condition. The recorded SQL shows the field becoming the column
  // _id.
  CStorageCondition IdAbove(long long id) {
    CStorageCondition condition;
    condition.addFirstCondition("id", Brantel::CVariant(id), kavo::ConditionOperator::GREATER);
    return condition;
  }

  // Logs every call in order in `calls`, and runs `onAsync` when a statement is handed over
  // asynchronously.
  RecordingManager recorder;
};

// The first insert must set up the table, its index and its meta row before the row itself is
// queued.
TEST_F(StorageOperatorTest, FirstInsertCreatesTableIndexAndMetaBeforeTheInsert) {
  MemoTable memo(&recorder);
  memo.index = {"_room"};
  std::vector<std::string> seenAtInsert;
  // The snapshot is retaken on every asynchronous hand-over, so the list holds what existed when
  // the last one, the insert, was queued.
  recorder.onAsync = [&](const std::string&) {
    seenAtInsert.clear();
    for (auto& row : storage_test::Query(path, "select type, name from sqlite_master where name like 'memo%' "
                                               "union all select 'meta', name from _meta_info order by 1, 2"))
      seenAtInsert.push_back(row[0] + " " + row[1]);
  };
  Brantel::CDataSet first = Memo(1);
  ASSERT_TRUE(memo.insert(first, kavo::EMPTY_CB_EXE));
  // Table, index and meta row are written between savepoint create_storage and its release, so
  // they appear together; the insert is batched only after the release.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{
                "execute: savepoint create_storage",
                "execute: create table memo ( _id integer PRIMARY KEY, _room text, _rate float )",
                "execute: create index memo__room on memo ( _room )", "meta: memo v1",
                "execute: release create_storage",
                "batched: insert into memo ( _id, _room, _rate ) values ( 1, 'r1', 0.1 )"}));
  // The snapshot is ordered by type and then by name, which gives index, meta, table.
  EXPECT_EQ(seenAtInsert, (std::vector<std::string>{"index memo__room", "meta memo", "table memo"}));

  recorder.calls.clear();
  Brantel::CDataSet second = Memo(2);
  // This time a meta row already exists, so no creation statements are logged.
  ASSERT_TRUE(memo.insert(second, kavo::EMPTY_CB_EXE));
  // The schema now comes from its stored JSON, whose members are in name
  // order; the columns are named, so the order does not matter.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"batched: insert into memo ( _id, _rate, _room ) values ( 2, 0.1, 'r1' )"}));
  // Batched inserts reach the table only after flush, so counting before it would miss rows.
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 2);
}

// A table of another layout in the way: nothing is recorded, and the insert
// is refused at once (callback with 1) instead of being queued against it.
TEST_F(StorageOperatorTest, AFailedCreationRecordsNothingAndRefusesTheInsert) {
  // The memo table already exists with a single column x, which clashes with the schema the record
  // implies.
  ASSERT_EQ(manager->execute("create table memo ( x integer )"), 0);  // in the way
  MemoTable memo(&recorder);
  memo.index = {"_room"};
  // Both insert overloads run in the same loop and must behave the same way.
  for (bool list : {false, true}) {
    SCOPED_TRACE(list ? "list insert" : "single insert");
    int code = -1;
    Brantel::CDataSetList records;
    records.push_back(Memo(1));
    auto callback = Exec([&](int c) { code = c; });
    // The refusal is synchronous: the callback has already set code to 1 when insert returns,
    // without any Pump.
    EXPECT_FALSE(list ? memo.insert(records, callback) : memo.insert(records[0], callback));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(manager->isStorageExists("memo"));
    // A pending count of 0 shows that nothing was queued against the foreign table.
    EXPECT_EQ(manager->getPendingCount(), 0u);
  }
  manager->flush();
  // After flush, the foreign table still has no rows, and no meta row or index was added for it.
  EXPECT_EQ(Count("select count(*) from memo"), 0);
  EXPECT_EQ(Count("select count(*) from _meta_info"), 0);
  EXPECT_EQ(Count("select count(*) from sqlite_master where type='index' and tbl_name='memo'"), 0);
}

// Lists and maps are stored as text and must come back with their variant types and values.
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
  // Three records become one pending batch entry, not three.
  EXPECT_EQ(manager->getPendingCount(), 1u);
  manager->flush();
  // The callback runs asynchronously after flush; Pump waits until it has replaced the -1.
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_EQ(code, 0);

  Brantel::CDataSetList rows;
  ASSERT_TRUE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows));
  ASSERT_EQ(rows.size(), 3u);
  // rows[2] holds id 3; the test relies on rows returning in insertion order when no sorter is
  // given.
  Brantel::CDataSet last = rows[2];
  EXPECT_EQ(last.GetAt("id").int64Val(), 3);
  EXPECT_EQ(last.GetAt("rate").doubleVal(), 0.1);
  ASSERT_EQ(last.GetAt("tags").GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(last.GetAt("tags").listVal()[1].int64Val(), 3);
  ASSERT_EQ(last.GetAt("props").GetVariantType(), Brantel::VDT_TREE);
  // props n was set to id * 10, so record 3 reads 30.
  EXPECT_EQ(last.GetAt("props").mapVal()["n"].int64Val(), 30);

  int emptyCode = -1;
  Brantel::CDataSetList none;
  // An empty list is refused, and the callback is called with 1.
  EXPECT_FALSE(memo.insert(none, Exec([&](int c) { emptyCode = c; })));
  EXPECT_EQ(emptyCode, 1);
}

// Each page request carries limit and offset in its SQL. The offset advances by the page size, not
// by the rows returned.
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
  // Three pages of 20 leave the offset at 60, even though only 50 rows exist.
  EXPECT_EQ(memo.getPagingOffset(), 60);
  ASSERT_TRUE(Pump([&] { return pages.size() == 3; }));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"searchAsync: select * from memo order by _id ASC limit 20",
                                                      "searchAsync: select * from memo order by _id ASC limit 20 offset 20",
                                                      "searchAsync: select * from memo order by _id ASC limit 20 offset 40"}));
  // 50 rows ordered by id split into pages of 20, 20 and 10, which start at ids 1, 21 and 41.
  EXPECT_EQ(pages, (std::vector<size_t>{20, 20, 10}));
  EXPECT_EQ(firstIds, (std::vector<long long>{1, 21, 41}));

  // A limit of 0 resets the offset and requests every match. Ids 46 to 50 are above 45, so 5 rows
  // come back.
  ASSERT_TRUE(memo.loadFirstItem(0, IdAbove(45), byId, page));
  EXPECT_EQ(memo.getPagingOffset(), 0);
  ASSERT_TRUE(Pump([&] { return pages.size() == 4; }));
  EXPECT_EQ(pages.back(), 5u);  // every matching row
}

// The operator is bound straight to the manager, so effects are checked after flush with Count.
TEST_F(StorageOperatorTest, UpdatesRemovesAndSynchronousLoads) {
  MemoTable memo(manager);
  Brantel::CDataSetList records;
  for (long long id = 1; id <= 4; ++id) records.push_back(Memo(id));
  ASSERT_TRUE(memo.insert(records, kavo::EMPTY_CB_EXE));

  Brantel::CDataSet change;
  // The quote in r'2 must be escaped by doubling, which is why the count query searches for
  // 'r''2'.
  change.AddData("room", Brantel::CVariant("r'2"));
  // Ids 3 and 4 get the new room, which makes the count of 2 below.
  ASSERT_TRUE(memo.update(change, IdAbove(2), kavo::EMPTY_CB_EXE));
  // The name/number form adds to the column: id 4 becomes 4 + 100 = 104.
  ASSERT_TRUE(memo.update("id", 100, IdAbove(3), kavo::EMPTY_CB_EXE));
  int refused = -1;
  // Unlike remove, update refuses an empty condition and calls back with 1.
  EXPECT_FALSE(memo.update(change, kavo::EMPTY_COND, Exec([&](int c) { refused = c; })));
  EXPECT_EQ(refused, 1);
  // A field outside the schema yields no statement, so the update is refused.
  EXPECT_FALSE(memo.update("nothing", 1, IdAbove(0), kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo where _room='r''2'"), 2);
  EXPECT_EQ(Count("select max(_id) from memo"), 104);

  Brantel::CDataSet found;
  found.AddData("held", Brantel::CVariant(1));
  // A failed loadItem leaves the target record untouched.
  EXPECT_FALSE(memo.loadItem(IdAbove(1000), kavo::EMPTY_SORTER, found));  // nothing found
  EXPECT_EQ(found.GetAt("held").int32Val(), 1);                            // left as it was
  // Only 104 is above 100, so exactly that row is loaded.
  EXPECT_TRUE(memo.loadItem(IdAbove(100), kavo::EMPTY_SORTER, found));
  EXPECT_EQ(found.GetAt("id").int64Val(), 104);

  // Removing the id-104 row leaves 3 of the 4 rows.
  ASSERT_TRUE(memo.remove(IdAbove(100), kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 3);
  // An empty condition deletes every row (callers rely on it).
  ASSERT_TRUE(memo.remove(kavo::EMPTY_COND, kavo::EMPTY_CB_EXE));
  manager->flush();
  EXPECT_EQ(Count("select count(*) from memo"), 0);
  Brantel::CDataSetList rows;
  // Loading from an empty table returns false.
  EXPECT_FALSE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows));
}

// After removeStorage, the operator must notice the table is gone and create it again instead of
// queuing against nothing.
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

// A table that lost its meta row (a file written before the table, its
// index and its meta row were made in one transaction, and cut between them)
// is taken over by the next insert: its meta row is written with the
// schema of the record (and of the table's further columns), lists read back
// as lists, and later inserts do not try to create it again.
TEST_F(StorageOperatorTest, ATableFoundWithoutItsMetaRowIsRecordedAgain) {
  // The manager is closed so that the table can be written directly into the file, with an extra
  // _note column and no meta row.
  manager->close();
  ASSERT_EQ(storage_test::Exec(path,
                 "create table memo ( _id integer PRIMARY KEY, _room text, _rate float, _tags text, _note text );"
                 "insert into memo values ( 1, 'r1', 0.5, '[\"a\",1]', 'kept' );"),
            SQLITE_OK);
  ASSERT_TRUE(manager->open("engine"));
  // With no meta row, the manager does not report the table as existing, even though the SQL table
  // is there.
  ASSERT_FALSE(manager->isStorageExists("memo"));

  MemoTable memo(&recorder);
  memo.index = {"_room"};
  Brantel::CDataSet record = Memo(2);
  Brantel::CVariantList tags;
  tags.push_back(Brantel::CVariant("b"));
  record.AddData("tags", Brantel::CVariant(tags));
  int code = -1;
  ASSERT_TRUE(memo.insert(record, Exec([&](int c) { code = c; })));
  // Before any flush, the meta row and the index are already written, so taking over the table
  // happens synchronously within insert.
  EXPECT_TRUE(manager->isStorageExists("memo"));
  EXPECT_EQ(Count("select count(*) from _meta_info where name='memo'"), 1);
  EXPECT_EQ(Count("select count(*) from sqlite_master where type='index' and name='memo__room'"), 1);
  manager->flush();
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_EQ(code, 0);

  recorder.calls.clear();
  Brantel::CDataSet third = Memo(3);
  third.AddData("tags", Brantel::CVariant(tags));
  ASSERT_TRUE(memo.insert(third, kavo::EMPTY_CB_EXE));
  // Now that the table is recorded, the next insert logs only its batched insert.
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].find("batched: insert into memo"), 0u);

  manager->flush();
  Brantel::CDataSetList rows;
  CStorageSorter byId;
  byId.addSortingOrder("id", kavo::SortingOrder::ASC);
  ASSERT_TRUE(memo.loadAllItem(kavo::EMPTY_COND, byId, rows));
  ASSERT_EQ(rows.size(), 3u);
  // The text stored before takeover now reads back as a list, and the extra column's text is kept.
  ASSERT_EQ(rows[0].GetAt("tags").GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(rows[0].GetAt("tags").listVal()[1].int64Val(), 1);
  EXPECT_EQ(rows[0].GetAt("note").toString(), "kept");
  ASSERT_EQ(rows[2].GetAt("tags").GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(rows[2].GetAt("tags").listVal()[0].toString(), "b");
}

// A storage name with a zero byte would be cut where the statement text
// ends, and one that is not UTF-8 is recorded under other bytes than it is
// searched with: every operation refuses such a name, and nothing reaches
// the table "memo" or the meta information.
TEST_F(StorageOperatorTest, NamesWithAZeroByteOrNotUtf8AreRefused) {
  MemoTable memo(manager);
  Brantel::CDataSet kept = Memo(1);
  ASSERT_TRUE(memo.insert(kept, kavo::EMPTY_CB_EXE));
  manager->flush();
  const std::vector<std::vector<std::string>> tablesBefore =
      storage_test::Query(path, "select type, name from sqlite_master order by name");

  // The first name has an embedded zero byte, so it is built with an explicit length of 6.
  const std::string names[] = {std::string("memo\0x", 6), "memo\xFF\xFE", "memo\xC0\xAF"};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    TestStorage storage(manager, name);
    kavo::CStorageOperator table;
    // Binding to such a name fails, and every call below must refuse.
    EXPECT_FALSE(table.__initialize(&storage));
    // Unlike the empty-list insert refusal, these refusals must not call their callbacks at all.
    auto never = Exec([](int) { ADD_FAILURE() << "called"; });
    auto neverSearch = Search([](int, Brantel::CDataSetList&) { ADD_FAILURE() << "called"; });
    Brantel::CDataSet record = Memo(2);
    Brantel::CDataSetList records;
    records.push_back(Memo(3));
    EXPECT_FALSE(table.insert(record, never));
    EXPECT_FALSE(table.insert(records, never));
    EXPECT_FALSE(table.update(record, IdAbove(0), never));
    EXPECT_FALSE(table.update("rate", 1, IdAbove(0), never));
    EXPECT_FALSE(table.remove(IdAbove(0), never));
    EXPECT_FALSE(table.removeAll(never));
    EXPECT_FALSE(table.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, neverSearch));
    Brantel::CDataSetList rows;
    EXPECT_FALSE(table.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(manager->removeStorage(name));
    kavo::CStorageMetaInfo info;
    info.setName(name);
    info.setSchema(record);
    EXPECT_FALSE(manager->updateMetaInfo(info));
    // flush and Drain run within each iteration, so a stray queued statement or callback would
    // show up under that name's trace.
    manager->flush();
    Drain();
  }
  // The schema, the memo row and the meta table must match their state before the loop exactly.
  EXPECT_EQ(storage_test::Query(path, "select type, name from sqlite_master order by name"), tablesBefore);
  EXPECT_EQ(storage_test::Query(path, "select _id, _rate from memo"), (std::vector<std::vector<std::string>>{{"1", "0.1"}}));
  EXPECT_EQ(storage_test::Query(path, "select name from _meta_info"), (std::vector<std::vector<std::string>>{{"memo"}}));
}

// A stored list or map nested deeper than the JSON reader goes reads back
// empty, as unreadable JSON does; the rows still come back, to a synchronous
// load (which must not wait for ever) and to a load with a callback.
TEST_F(StorageOperatorTest, AListNestedTooDeepReadsBackEmptyAndTheRowsReturn) {
  MemoTable memo(manager);
  Brantel::CDataSet record = Memo(1);
  Brantel::CVariantList tags;
  tags.push_back(Brantel::CVariant("a"));
  Brantel::CVariantMap props;
  props["n"] = Brantel::CVariant(1);
  record.AddData("tags", Brantel::CVariant(tags));
  record.AddData("props", Brantel::CVariant(props));
  ASSERT_TRUE(memo.insert(record, kavo::EMPTY_CB_EXE));
  manager->flush();
  // 100000 opening brackets and as many closing ones make a nested JSON list for _tags; the map
  // for _props wraps the same text.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepMap = "{\"n\":" + deep + "}";
  ASSERT_EQ(storage_test::Exec(path, "update memo set _tags='" + deep + "', _props='" + deepMap + "'"), SQLITE_OK);

  auto check = [](const Brantel::CDataSetList& rows) {
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetAt("id").int64Val(), 1);
    EXPECT_EQ(rows[0].GetAt("room").toString(), "r1");
    EXPECT_TRUE(rows[0].GetAt("tags").listVal().empty());
    EXPECT_TRUE(rows[0].GetAt("props").mapVal().empty());
  };
  Brantel::CDataSetList rows;
  // The watchdog fails the test if the synchronous load does not return within 60 seconds.
  storage_test::RunWithWatchdog([&] { EXPECT_TRUE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows)); },
                                std::chrono::seconds(60), "synchronous load of a deeply nested list");
  check(rows);

  int code = -1;
  Brantel::CDataSetList delivered;
  // The same rows must also be delivered through the asynchronous path, with code 0.
  ASSERT_TRUE(memo.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, Search([&](int c, Brantel::CDataSetList& r) {
                                 code = c;
                                 delivered = r;
                               })));
  ASSERT_TRUE(Pump([&] { return code != -1; }));
  EXPECT_EQ(code, 0);
  check(delivered);
}

// Operators that were never bound, or whose manager is closed, refuse every call.
TEST_F(StorageOperatorTest, RefusalsOfUnboundOrClosedOperators) {
  kavo::CStorageOperator unbound;
  Brantel::CDataSet record = Memo(1);
  // An operator with no storage bound refuses both insert and removeAll.
  EXPECT_FALSE(unbound.insert(record, kavo::EMPTY_CB_EXE));
  EXPECT_FALSE(unbound.removeAll(kavo::EMPTY_CB_EXE));
  // A null storage, and a storage with no manager, both fail to bind.
  EXPECT_FALSE(unbound.__initialize(nullptr));
  TestStorage orphan(nullptr, "memo");
  EXPECT_FALSE(unbound.__initialize(&orphan));

  TestStorage nameless(manager, "");
  kavo::CStorageOperator bound;
  // The empty name is refused and logged; the operator still counts as bound.
  EXPECT_FALSE(bound.__initialize(&nameless));  // logged; stays bound

  MemoTable memo(manager);
  auto never = Search([](int, Brantel::CDataSetList&) { ADD_FAILURE() << "called"; });
  // With the manager open, the empty search callback is still refused.
  EXPECT_FALSE(memo.loadItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, kavo::EMPTY_CB_SEARCH));
  manager->close();
  // After close, the manager itself refuses the search, and the callback must not run.
  EXPECT_FALSE(memo.loadItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, never));  // refused by the manager
  EXPECT_FALSE(memo.loadNextItem(5, kavo::EMPTY_COND, kavo::EMPTY_SORTER, never));
  // Drain flushes out any callback that was queued after all, so ADD_FAILURE would fire here.
  Drain();
}

}  // namespace
