/*
 * Tests the storage manager through its public calls against a database file that EngineTest sets
 * up. The calls covered are batched and unbatched asynchronous statements, the 7000 ms batch
 * timer, the flush at the fiftieth pending statement, close, clear, release and the storage
 * removals. It also covers search rows typed by storage class and schema, tasks whose work throws,
 * and the `_meta_info` table with its in-memory cache. The StorageManagerTest fixture creates
 * table t and logs each completion as (x, code), and Pump turns the main loop until a condition
 * holds. Timer events are delivered by the tests through core.TimerFactory() rather than by
 * waiting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Brantel/StreamBuffer.h>

#include "StorageEngineSupport.h"

namespace {

using engine_test::EngineTest;
using engine_test::Exec;
using engine_test::Search;
using engine_test::TransactionCounter;

// Every test starts with an empty table t. The log and offMainThread are written only by
// completion callbacks, so tests read them after Pump has seen the expected count.
class StorageManagerTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // execute returns the SQLite code, 0 on success. An ASSERT failing in SetUp stops the test
    // before its body runs.
    ASSERT_EQ(manager->execute("create table t ( x integer )"), 0);
  }
  // A batched or unbatched insert of x whose callback appends (x, code) to
  // the log and checks the thread.
  bool Insert(int x, bool batched) {
    // Returns executeAsync's answer, which is false when the manager refuses, as the
    // closed-manager test shows. x is captured by value so each log entry names its own statement.
    return manager->executeAsync("insert into t ( x ) values ( " + std::to_string(x) + " )", Exec([this, x](int code) {
                                   log.emplace_back(x, code);
                                   // Any callback run on another thread sets the flag, and the
                                   // tests expect every completion on the main loop.
                                   if (std::this_thread::get_id() != mainThread) offMainThread = true;
                                 }),
                                 batched);
  }
  // Counts only committed rows, so statements still held in the batch read as 0.
  int Rows() { return Count("select count(*) from t"); }

  std::vector<std::pair<int, int>> log;
  // Captured when the fixture is built on the test's thread, the same thread that runs Pump.
  std::thread::id mainThread = std::this_thread::get_id();
  bool offMainThread = false;
};

// Forty-nine batched statements stay pending with the timer armed. The fiftieth writes all 50 at
// once, disarms the timer (ArmedInterval -1), and the completions then arrive in submission order
// with code 0.
TEST_F(StorageManagerTest, FiftiethBatchedStatementFlushesAtOnceInOneTransaction) {
  // Flushing first leaves no earlier work, so the counter installed next sees only this batch's
  // commit.
  manager->flush();
  TransactionCounter counter;
  counter.Install(manager->getConnection());
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(Insert(i, true));
  EXPECT_EQ(Rows(), 0);  // seen from a second connection
  EXPECT_EQ(manager->getPendingCount(), 49u);
  EXPECT_EQ(core.TimerFactory().ArmedInterval(Timer()), 7000);
  // Armed once, when the batch went from empty to non-empty.
  EXPECT_EQ(core.TimerFactory().RequestedIntervals(), std::vector<int>{7000});

  ASSERT_TRUE(Insert(49, true));
  EXPECT_EQ(Rows(), 50);
  // One commit for fifty statements shows they ran inside a single transaction.
  EXPECT_EQ(counter.commits.load(), 1);
  EXPECT_EQ(manager->getPendingCount(), 0u);
  EXPECT_EQ(core.TimerFactory().ArmedInterval(Timer()), -1);

  // The rows are already written here, but the callbacks are only awaited through main-loop turns.
  ASSERT_TRUE(Pump([&] { return log.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log[i], std::make_pair(i, 0));
  EXPECT_FALSE(offMainThread);
  TransactionCounter::Remove(manager->getConnection());
}

// Draining between inserts lets the main loop turn after each one. The timer is still requested
// only once, so later statements do not re-arm it and push the flush back.
TEST_F(StorageManagerTest, FortyNineWaitForTheTimerAndATrickleDoesNotPostponeIt) {
  for (int i = 0; i < 49; ++i) {
    ASSERT_TRUE(Insert(i, true));
    Drain();
  }
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(core.TimerFactory().RequestedIntervals().size(), 1u);
  // Firing the timer flushes the 49 pending statements.
  ASSERT_TRUE(core.TimerFactory().Fire(Timer()));
  EXPECT_EQ(Rows(), 49);
  ASSERT_TRUE(Pump([&] { return log.size() == 49; }));
  EXPECT_EQ(log.back(), std::make_pair(48, 0));

  // A timer event with nothing pending does nothing; the next statement
  // arms the timer again.
  manager->OnTimerProc(Timer());
  ASSERT_TRUE(Insert(100, true));
  // The request count going from 1 to 2 shows the new statement armed the timer again.
  EXPECT_EQ(core.TimerFactory().RequestedIntervals().size(), 2u);
  EXPECT_EQ(core.TimerFactory().ArmedInterval(Timer()), 7000);
}

// An unbatched statement runs and completes while the batched one submitted before it still waits
// for the timer.
TEST_F(StorageManagerTest, UnbatchedWorkRunsBeforeAPendingBatch) {
  ASSERT_TRUE(Insert(1, true));
  ASSERT_TRUE(Insert(2, false));
  ASSERT_TRUE(Pump([&] { return log.size() == 1; }));
  EXPECT_EQ(log[0], std::make_pair(2, 0));
  EXPECT_EQ(Count("select count(*) from t where x=2"), 1);
  EXPECT_EQ(Count("select count(*) from t where x=1"), 0);  // waits for the timer
  // Firing the timer writes the held insert of 1, which completes second.
  core.TimerFactory().FireAll();
  ASSERT_TRUE(Pump([&] { return log.size() == 2; }));
  EXPECT_EQ(log[1], std::make_pair(1, 0));
}

// The insert into a missing table reports SQLITE_ERROR to its own callback only. The statements
// before and after it in the same batch still commit, giving 2 rows.
TEST_F(StorageManagerTest, BatchedCallbackCarriesItsOwnFailure) {
  ASSERT_TRUE(Insert(1, true));
  ASSERT_TRUE(manager->executeAsync("insert into missing values ( 1 )", Exec([&](int code) { log.emplace_back(-1, code); }),
                                    true));
  ASSERT_TRUE(Insert(2, true));
  // Writes the batch now instead of waiting for the timer.
  manager->flush();
  ASSERT_TRUE(Pump([&] { return log.size() == 3; }));
  EXPECT_EQ(log[0].second, 0);
  EXPECT_EQ(log[1].second, SQLITE_ERROR);
  EXPECT_EQ(log[2].second, 0);
  EXPECT_EQ(Rows(), 2);
}

// After close, the synchronous calls return SQLITE_MISUSE, and the asynchronous and removal calls
// return false.
TEST_F(StorageManagerTest, ClosedManagerRefusesWithAnError) {
  manager->close();
  EXPECT_FALSE(manager->isOpen());
  EXPECT_EQ(manager->execute("select 1"), SQLITE_MISUSE);
  // The list is pre-filled with one set to show that a refused search leaves it as it was.
  Brantel::CDataSetList rows;
  Brantel::CDataSet kept;
  kept.AddData("k", Brantel::CVariant(1));
  rows.push_back(kept);
  EXPECT_EQ(manager->executeSearch("select 1", rows), SQLITE_MISUSE);
  EXPECT_EQ(rows.size(), 1u);  // untouched
  EXPECT_FALSE(Insert(1, true));
  EXPECT_FALSE(Insert(1, false));
  EXPECT_FALSE(manager->executeSearchAsync("select 1", kavo::EMPTY_CB_SEARCH));
  EXPECT_FALSE(manager->removeStorage("t"));
  EXPECT_FALSE(manager->removeAllStorage());
}

// close writes the three pending statements before closing, and their completions still arrive on
// later main-loop turns.
TEST_F(StorageManagerTest, CloseWritesThePendingBatchAndStillDeliversItsCompletions) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Insert(i, true));
  manager->close();
  EXPECT_EQ(Rows(), 3);
  ASSERT_TRUE(Pump([&] { return log.size() == 3; }));
  for (const auto& entry : log) EXPECT_EQ(entry.second, 0);
}

TEST_F(StorageManagerTest, DroppedTasksCompleteWithAbort) {
  // A slow statement keeps the worker busy while more work queues behind it.
  const std::string slow =
      "create table slow as with recursive c(x) as (select 1 union all select x+1 from c where x<400000) "
      "select sum(x) as s from c";
  int slowCode = -1;
  // Unbatched, so it is queued ahead of the three unbatched inserts.
  ASSERT_TRUE(manager->executeAsync(slow, Exec([&](int code) { slowCode = code; }), false));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Insert(i, false));
  for (int i = 10; i < 12; ++i) ASSERT_TRUE(Insert(i, true));
  // Empties the pending batch and drops the queued tasks, and each dropped task reports
  // SQLITE_ABORT.
  manager->clear();
  EXPECT_EQ(manager->getPendingCount(), 0u);
  // Five log entries: three unbatched plus two batched inserts.
  ASSERT_TRUE(Pump([&] { return log.size() == 5 && slowCode != -1; }));
  // Running when clear came, it finishes and reports; still queued, it
  // reports the abort. Either way the statements behind it (queued while it
  // ran) and the pending batch never run.
  EXPECT_TRUE(slowCode == 0 || slowCode == SQLITE_ABORT) << slowCode;
  for (const auto& entry : log) EXPECT_EQ(entry.second, SQLITE_ABORT) << entry.first;
  EXPECT_EQ(manager->getLiveTaskCount(), 0u);  // every task freed
  // No rows means none of the five inserts ran.
  EXPECT_EQ(Rows(), 0);
}

// Dropping the 4 pending statements reports SQLITE_ABORT for each; the manager ends closed, and
// stat failing shows the file is gone.
TEST_F(StorageManagerTest, RemoveAllStorageAbortsPendingWorkAndDeletesTheFile) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Insert(i, true));
  ASSERT_TRUE(manager->removeAllStorage());
  EXPECT_FALSE(manager->isOpen());
  struct stat info;
  EXPECT_NE(stat(path.c_str(), &info), 0);
  ASSERT_TRUE(Pump([&] { return log.size() == 4; }));
  for (const auto& entry : log) EXPECT_EQ(entry.second, SQLITE_ABORT);
}

TEST_F(StorageManagerTest, ReleaseDeliversTheCompletionsStillDue) {
  ASSERT_TRUE(Insert(1, true));
  ASSERT_TRUE(Insert(2, false));
  kavo::CStorageManagerFactory::releaseInstance();  // no main-loop turn in between
  // Checked straight after release with no Pump, so release itself ran both callbacks: the
  // unbatched 2 first, then the batched 1 that release wrote.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], std::make_pair(2, 0));
  EXPECT_EQ(log[1], std::make_pair(1, 0));
  EXPECT_EQ(Rows(), 2);
  Drain();  // nothing more arrives
  EXPECT_EQ(log.size(), 2u);
}

// Dropping t removes the table, its `_meta_info` row and its cache entry. A second call, or an
// empty name, returns false.
TEST_F(StorageManagerTest, RemoveStorageForgetsTheTable) {
  kavo::CStorageMetaInfo info;
  info.setName("t");
  info.setVersion(1);
  Brantel::CDataSet sample;
  sample.AddData("x", Brantel::CVariant(1));
  info.setSchema(sample);
  // Recording the meta information puts t in the cache, which isStorageExists reads.
  ASSERT_TRUE(manager->updateMetaInfo(info));
  ASSERT_TRUE(manager->isStorageExists("t"));
  ASSERT_TRUE(manager->removeStorage("t"));
  EXPECT_FALSE(manager->isStorageExists("t"));
  EXPECT_TRUE(manager->findMetaInfo("t").empty());
  EXPECT_EQ(Count("select count(*) from _meta_info where name='t'"), 0);
  EXPECT_EQ(Count("select count(*) from sqlite_master where name='t'"), 0);
  EXPECT_FALSE(manager->removeStorage("t"));  // nothing left to drop
  EXPECT_FALSE(manager->removeStorage(""));
}

// initialize names the container, and open then creates database x in that container's data
// folder. A name holding "../" is refused and leaves the manager closed.
TEST_F(StorageManagerTest, DatabaseLivesInTheContainersDataFolder) {
  manager->initialize("Kavo");
  ASSERT_TRUE(manager->open("x"));
  EXPECT_EQ(manager->getDatabasePath(), library.Database("Kavo", "x"));
  struct stat info;
  EXPECT_EQ(stat(library.Database("Kavo", "x").c_str(), &info), 0);
  EXPECT_FALSE(manager->open("../x"));
  EXPECT_FALSE(manager->isOpen());
}

// ---------------------------------------------------------------------------
// Rows as the search task reads them.

class SearchRowsTest : public EngineTest {};

TEST_F(SearchRowsTest, RowsAreTypedByStorageClassAndSchema) {
  ASSERT_EQ(manager->execute("create table memo ( _id integer, _title text, name text, _tags text, _map text, "
                             "_score float, _blob blob );"
                             "create table plain ( _tags text )"),
            0);
  kavo::CStorageMetaInfo info;
  info.setName("memo");
  Brantel::CDataSet sample;
  sample.AddData("id", Brantel::CVariant(1));  // 32-bit in the schema
  sample.AddData("tags", Brantel::CVariant(Brantel::CVariantList()));
  sample.AddData("map", Brantel::CVariant(Brantel::CVariantMap()));
  info.setSchema(sample);
  ASSERT_TRUE(manager->updateMetaInfo(info));

  std::string blob(40000, 'b');
  blob[0] = '\0';
  // The hex literal has 2 + 79998 = 80000 digits, that is 40000 bytes beginning with a zero byte.
  ASSERT_EQ(manager->execute("insert into memo values ( 5, 'T', 'n', '[1,2]', '{\"k\":\"v\"}', 0.5, X'00" +
                             std::string(79998, '6') + "' );"
                             "insert into memo values ( NULL, NULL, NULL, NULL, NULL, NULL, NULL );"
                             "insert into plain values ( '[1,2]' )"),
            0);
  Brantel::CDataSetList rows;
  ASSERT_EQ(manager->executeSearch("select * from memo", rows), 0);
  ASSERT_EQ(rows.size(), 1u);  // the all-NULL row is left out
  Brantel::CDataSet row = rows[0];
  // The schema recorded a 32-bit sample, yet the value comes back 64-bit, so integer columns
  // follow SQLite's storage class.
  EXPECT_EQ(row.GetAt("id").GetVariantType(), Brantel::VDT_INT64);
  // Column `_title` is returned under the key "title" with the leading underscore removed.
  EXPECT_EQ(row.GetAt("title").toString(), "T");
  EXPECT_EQ(row.GetAt("name").toString(), "n");  // no leading "_" to strip
  // tags and map come back as a list and a tree parsed from their JSON text because the schema
  // marks them so.
  ASSERT_EQ(row.GetAt("tags").GetVariantType(), Brantel::VDT_LIST);
  EXPECT_EQ(row.GetAt("tags").listVal().size(), 2u);
  ASSERT_EQ(row.GetAt("map").GetVariantType(), Brantel::VDT_TREE);
  EXPECT_EQ(row.GetAt("map").mapVal()["k"].toString(), "v");
  EXPECT_EQ(row.GetAt("score").doubleVal(), 0.5);
  ASSERT_EQ(row.GetAt("blob").GetVariantType(), Brantel::VDT_BINARY);
  EXPECT_EQ(row.GetAt("blob").binaryVal().GetStoredSize(), 40000);  // over 32,767 bytes, intact

  ASSERT_EQ(manager->executeSearch("select * from plain", rows), 0);
  EXPECT_EQ(rows[0].GetAt("tags").GetVariantType(), Brantel::VDT_STRING);  // no meta information
}

TEST_F(SearchRowsTest, CodesOfSearchesAndStatementTexts) {
  ASSERT_EQ(manager->execute("create table a ( x integer )"), 0);
  // Several statements run in order; the first failure stops the rest.
  EXPECT_EQ(manager->execute("insert into a values ( 1 ); insert into missing values ( 2 ); insert into a values ( 3 )"),
            SQLITE_ERROR);
  Brantel::CDataSetList rows;
  EXPECT_EQ(manager->executeSearch("select * from a; select 99 as x", rows), 0);  // the first statement only
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetAt("x").int64Val(), 1);

  // A search with no match returns 0 and replaces the earlier contents with an empty list.
  EXPECT_EQ(manager->executeSearch("select * from a where x=7", rows), 0);
  EXPECT_TRUE(rows.empty());
  // An aggregate has no table: no schema, no crash.
  EXPECT_EQ(manager->executeSearch("select count(*) as n from a", rows), 0);
  EXPECT_EQ(rows[0].GetAt("n").int64Val(), 1);
  // A step that fails reports SQLite's code.
  EXPECT_EQ(manager->executeSearch("select abs(-9223372036854775807 - 1)", rows), SQLITE_ERROR);
  EXPECT_EQ(manager->executeSearch("select * from missing", rows), SQLITE_ERROR);

  int code = -1;
  Brantel::CDataSetList asyncRows;
  ASSERT_TRUE(manager->executeSearchAsync("select * from a", Search([&](int c, Brantel::CDataSetList& r) {
                                            code = c;
                                            asyncRows = r;
                                          })));
  ASSERT_TRUE(manager->executeSearchAsync("select * from a", kavo::EMPTY_CB_SEARCH));
  ASSERT_TRUE(manager->executeAsync("insert into a values ( 4 )", kavo::EMPTY_CB_EXE, false));
  // Waiting for the live-task count to reach 0 also covers the two tasks with no callback, whose
  // finish the log cannot show.
  ASSERT_TRUE(Pump([&] { return code != -1 && manager->getLiveTaskCount() == 0; }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(asyncRows.size(), 1u);
  // Two rows: 1 from the first batch (3 never ran after the failure) plus 4.
  EXPECT_EQ(Count("select count(*) from a"), 2);
}

// Whatever the work of a task throws, Run returns, the synchronous waiter is
// signalled and the listener told once, with a code that says it failed.
TEST(StorageTaskTest, AnExceptionInTheWorkStillSignalsAndReports) {
  // The work step throws through raise, so its return is never reached.
  struct Throwing : kavo::CStorageExecutionTask {
    std::function<void()> raise;
    int __execute() override {
      raise();
      return SQLITE_OK;
    }
  };
  struct Listener : kavo::IStorageTaskEvent {
    int reports = 0;
    void onStorageTaskCompleted(kavo::IStorageTask*) override { ++reports; }
  };
  struct Case {
    const char* what;
    std::function<void()> raise;
    int code;
  };
  // bad_alloc must map to SQLITE_NOMEM, and any other throw, standard class or not, to
  // SQLITE_INTERNAL.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, SQLITE_NOMEM},
      {"runtime_error", [] { throw std::runtime_error("too deep"); }, SQLITE_INTERNAL},
      {"not an exception class", [] { throw 42; }, SQLITE_INTERNAL},
  };
  sqlite3* db = nullptr;
  // An in-memory database gives initialize a connection; nothing is stored.
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Throwing task;
    task.raise = c.raise;
    Listener listener;
    ASSERT_TRUE(task.initialize(db, "select 1", &listener));
    EXPECT_NO_THROW(task.Run());
    // waitDone runs under RunWithWatchdog with a 30-second limit, so a waiter left unsignalled
    // fails the test rather than blocking it.
    storage_test::RunWithWatchdog([&] { task.waitDone(); }, std::chrono::seconds(30), "waiter of a task that threw");
    EXPECT_EQ(listener.reports, 1);
    EXPECT_EQ(task.getResultCode(), c.code);
  }
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// Meta information.

class MetaInfoTest : public EngineTest {
 protected:
  // Builds meta information whose schema has one integer field, stored as "_" plus the field with
  // code 4, as the reopen test reads back for y.
  kavo::CStorageMetaInfo Info(const std::string& name, short version, const char* field = "x") {
    kavo::CStorageMetaInfo info;
    info.setName(name);
    info.setVersion(version);
    Brantel::CDataSet sample;
    sample.AddData(field, Brantel::CVariant(1));
    info.setSchema(sample);
    return info;
  }
};

// Opening a new database creates `_meta_info` with exactly this SQL. The table is empty, so the
// cache knows no t.
TEST_F(MetaInfoTest, ANewDatabaseHasTheTableAndNothingCached) {
  auto sql = storage_test::Query(path, "select sql from sqlite_master where name='_meta_info'");
  ASSERT_EQ(sql.size(), 1u);
  EXPECT_EQ(sql[0][0], "CREATE TABLE _meta_info ( name varchar(50) primary key, ver integer, schema text )");
  EXPECT_FALSE(manager->isStorageExists("t"));
  EXPECT_TRUE(manager->findMetaInfo("t").empty());
}

// The version-2 update replaces the version-1 row (count 1), and close and open reload it from the
// file.
TEST_F(MetaInfoTest, RecordsInsertThenUpdateAndSurviveAReopen) {
  kavo::CStorageMetaInfo info = Info("t", 1, "it's");
  ASSERT_TRUE(manager->updateMetaInfo(info));
  kavo::CStorageMetaInfo again = Info("t", 2, "y");
  ASSERT_TRUE(manager->updateMetaInfo(again));
  manager->close();
  ASSERT_TRUE(manager->open("engine"));
  ASSERT_TRUE(manager->isStorageExists("t"));
  kavo::CStorageMetaInfo found = manager->findMetaInfo("t");
  EXPECT_EQ(found.getVersion(), 2);
  EXPECT_EQ(found.getSchema().GetAt("_y").int32Val(), 4);
  EXPECT_EQ(Count("select count(*) from _meta_info"), 1);
  // A quote in the schema text is stored intact.
  kavo::CStorageMetaInfo quoted = Info("q", 1, "it's");
  ASSERT_TRUE(manager->updateMetaInfo(quoted));
  // The schema is stored as JSON text ending in a newline, with the quote kept as it is.
  EXPECT_EQ(storage_test::Query(path, "select schema from _meta_info where name='q'")[0][0], "{\"_it's\":4}\n");
}

// After `_t` is recorded, t already counts as held, yet updating t still adds a row named t.
TEST_F(MetaInfoTest, UnderscoreNameCountsAsHeldButTheRecordIsInserted) {
  kavo::CStorageMetaInfo underscored = Info("_t", 1);
  ASSERT_TRUE(manager->updateMetaInfo(underscored));
  EXPECT_TRUE(manager->isStorageExists("t"));
  kavo::CStorageMetaInfo plain = Info("t", 1);
  ASSERT_TRUE(manager->updateMetaInfo(plain));
  EXPECT_EQ(Count("select count(*) from _meta_info where name='t'"), 1);
  EXPECT_FALSE(manager->findMetaInfo("t").empty());
}

// With `_meta_info` dropped, the statement fails, the update returns false, and t never reaches
// the cache.
TEST_F(MetaInfoTest, AFailedStatementLeavesTheCacheAlone) {
  ASSERT_EQ(manager->execute("drop table _meta_info"), 0);
  kavo::CStorageMetaInfo info = Info("t", 1);
  EXPECT_FALSE(manager->updateMetaInfo(info));
  EXPECT_FALSE(manager->isStorageExists("t"));
}

// Both the info passed in and the one returned are copies, so changing either leaves the cached
// version at 1.
TEST_F(MetaInfoTest, CopiesHandedOutDoNotChangeTheCache) {
  kavo::CStorageMetaInfo info = Info("t", 1);
  ASSERT_TRUE(manager->updateMetaInfo(info));
  info.setVersion(9);
  kavo::CStorageMetaInfo found = manager->findMetaInfo("t");
  found.setVersion(8);
  EXPECT_EQ(manager->findMetaInfo("t").getVersion(), 1);
}

}  // namespace
