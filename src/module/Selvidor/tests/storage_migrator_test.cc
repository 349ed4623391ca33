#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>

#include <Selvidor/StorageMigrator.h>
#include <Selvidor/StorageOperator.h>

#include "StorageEngineSupport.h"

namespace {

using engine_test::EngineTest;
using engine_test::RecordingManager;
using engine_test::TestStorage;
using engine_test::TransactionCounter;

class MemoTable : public TestStorage, public kavo::CStorageOperator {
 public:
  MemoTable(kavo::IStorageManager* manager, short version, std::string key = "_id")
      : TestStorage(manager, "memo", std::move(key), version) {
    __initialize(this);
  }
};

class MigrationDone : public Brantel::ICallback_3<int, std::string&, short> {
 public:
  void call(int code, std::string& table, short version) override { results.push_back({code, table, version}); }
  struct Result {
    int code;
    std::string table;
    short version;
  };
  std::vector<Result> results;
};

// The new layout: room, a new field body; rate is dropped.
Brantel::CDataSet SampleV2() {
  Brantel::CDataSet sample;
  sample.AddData("id", Brantel::CVariant(1LL));
  sample.AddData("room", Brantel::CVariant("r"));
  sample.AddData("body", Brantel::CVariant("b"));
  return sample;
}

// Text with the times of the temporary and the renamed table replaced by T.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("memo_[0-9]+"), "memo_T");
}

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class MigratorTest : public EngineTest {
 protected:
  // memo version 1 with rows id 1..n (rate 0.5, room "r<id>", or "r1" for the
  // ids in sameRoom).
  void MakeV1(int rows, std::set<int> sameRoom = {}) {
    MemoTable v1(manager, 1);
    Brantel::CDataSetList records;
    for (int id = 1; id <= rows; ++id) {
      Brantel::CDataSet record;
      record.AddData("id", Brantel::CVariant(static_cast<long long>(id)));
      record.AddData("room", Brantel::CVariant(sameRoom.count(id) ? "r1" : "r" + std::to_string(id)));
      record.AddData("rate", Brantel::CVariant(0.5));
      records.push_back(record);
    }
    Brantel::CDataSet first;
    first.AddData("id", Brantel::CVariant(0LL));
    first.AddData("room", Brantel::CVariant("r0"));
    first.AddData("rate", Brantel::CVariant(0.5));
    if (rows == 0) {
      // Creates the table (and its meta information) without leaving a row.
      ASSERT_TRUE(v1.insert(first, kavo::EMPTY_CB_EXE));
      ASSERT_TRUE(v1.remove(kavo::EMPTY_COND, kavo::EMPTY_CB_EXE));
    } else {
      ASSERT_TRUE(v1.insert(records, kavo::EMPTY_CB_EXE));
    }
    manager->flush();
    Drain();
  }
  // Inserts chunks as the migration queued them.
  std::vector<std::string> Chunks() {
    std::vector<std::string> chunks;
    for (const std::string& call : recorder.calls)
      if (call.find("async: begin;") == 0 || call.find("async: insert") == 0) chunks.push_back(call);
    return chunks;
  }
  std::vector<std::string> Tables() {
    std::vector<std::string> names;
    for (auto& row : storage_test::Query(path, "select name from sqlite_master where type='table' order by name"))
      names.push_back(WithoutTimes(row[0]));
    return names;
  }

  RecordingManager recorder{nullptr};
  std::shared_ptr<MigrationDone> done = std::make_shared<MigrationDone>();
};

TEST_F(MigratorTest, NeedMigrationComparesTheStoredVersion) {
  MemoTable v2(manager, 2);
  kavo::CStorageMigrator migrator;
  EXPECT_FALSE(migrator.needMigration());  // no storage
  ASSERT_TRUE(migrator.__initialize(&v2));
  EXPECT_FALSE(migrator.needMigration());  // nothing stored
  MakeV1(3);
  EXPECT_TRUE(migrator.needMigration());
  MemoTable v1(manager, 1);
  kavo::CStorageMigrator same;
  same.__initialize(&v1);
  EXPECT_FALSE(same.needMigration());
}

TEST_F(MigratorTest, StatementSequenceOf150Rows) {
  MakeV1(150);
  recorder.inner = manager;
  MemoTable v2(&recorder, 2);
  v2.index = {"_room"};
  kavo::CStorageMigrator migrator;
  ASSERT_TRUE(migrator.__initialize(&v2));
  Brantel::CDataSet sample = SampleV2();
  const long long before = static_cast<long long>(std::time(nullptr));
  ASSERT_TRUE(migrator.updateStorage(sample, done));
  ASSERT_TRUE(Pump([&] { return !done->results.empty(); }));
  Drain();
  ASSERT_EQ(done->results.size(), 1u);
  EXPECT_EQ(done->results[0].code, 0);
  EXPECT_EQ(done->results[0].table, "memo");
  EXPECT_EQ(done->results[0].version, 2);

  std::vector<std::string> calls;
  for (const std::string& call : recorder.calls)
    calls.push_back(call.find("async: begin;") == 0 || call.find("async: insert") == 0 ? "<chunk>" : WithoutTimes(call));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "searchAsync: select * from memo",
                       "async: drop table if exists _memo_T",
                       "async: create table _memo_T ( _id integer PRIMARY KEY, _room text, _body text )",
                       "async: create index _memo_T__room on _memo_T ( _room )",
                       "hold",
                       "<chunk>",
                       "<chunk>",
                       "<chunk>",
                       "execute: alter table memo rename to memo_T;",
                       "execute: alter table _memo_T rename to memo;",
                       "meta: memo v2",
                       "execute: end",
                       "release",
                   }));
  std::vector<std::string> chunks = Chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].find("async: begin;\ninsert into _memo_"), 0u);
  EXPECT_EQ(CountOf(chunks[0], "insert into"), 70);
  EXPECT_EQ(CountOf(chunks[1], "insert into"), 70);
  EXPECT_EQ(CountOf(chunks[2], "insert into"), 10);
  EXPECT_EQ(CountOf(chunks[2], ";\n"), 10);

  // Temporary name: "_memo_" and the start time; the old table's suffix is
  // the rename time, later or equal.
  std::smatch temp, old;
  ASSERT_TRUE(std::regex_search(recorder.calls[1], temp, std::regex("_memo_([0-9]+)")));
  ASSERT_TRUE(std::regex_search(recorder.calls[8], old, std::regex("rename to memo_([0-9]+)")));
  EXPECT_GE(std::stoll(temp[1]), before);
  EXPECT_GE(std::stoll(old[1]), std::stoll(temp[1]));

  // The old rows stay under the dated name; the table holds the new layout.
  const std::string oldName = "memo_" + old[1].str();
  EXPECT_EQ(Count("select count(*) from " + oldName + " where _rate=0.5"), 150);
  EXPECT_EQ(Count("select count(*) from memo where _body='' and _room like 'r%'"), 150);
  EXPECT_EQ(storage_test::Query(path, "select count(*) from pragma_table_info('memo') where name='_rate'")[0][0], "0");
  EXPECT_EQ(manager->findMetaInfo("memo").getVersion(), 2);
  EXPECT_EQ(storage_test::Query(path, "select ver from _meta_info where name='memo'")[0][0], "2");
  EXPECT_FALSE(migrator.needMigration());
}

TEST_F(MigratorTest, RowsAreChunkedBySeventy) {
  const struct {
    int rows;
    std::vector<int> chunks;
  } cases[] = {{0, {0}}, {70, {70}}, {71, {70, 1}}, {140, {70, 70}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    ASSERT_TRUE(manager->removeStorage("memo") || !manager->isStorageExists("memo"));
    for (const auto& row : storage_test::Query(path, "select name from sqlite_master where type='table' and name like 'memo_%'"))
      manager->execute("drop table " + row[0]);
    MakeV1(c.rows);
    recorder = RecordingManager(manager);
    MemoTable v2(&recorder, 2);  // no index list: straight from creating to inserting
    kavo::CStorageMigrator migrator;
    migrator.__initialize(&v2);
    Brantel::CDataSet sample = SampleV2();
    done->results.clear();
    ASSERT_TRUE(migrator.updateStorage(sample, done));
    ASSERT_TRUE(Pump([&] { return !done->results.empty(); }));
    EXPECT_EQ(done->results[0].code, 0);
    std::vector<int> counts;
    for (const std::string& chunk : Chunks()) counts.push_back(CountOf(chunk, "insert into"));
    EXPECT_EQ(counts, c.chunks);
    EXPECT_EQ(Chunks().front().find("async: begin;\n"), 0u);
    EXPECT_EQ(Count("select count(*) from memo"), c.rows);
  }
}

TEST_F(MigratorTest, AFailingFirstChunkLeavesTheOldTableAlone) {
  MakeV1(150);
  manager->flush();
  TransactionCounter counter;
  counter.Install(manager->getConnection());
  // The new key is a field the old rows lack: each of them inserts 0 into
  // it, so the second insert of the first chunk fails.
  MemoTable v2(manager, 2, "_code");
  Brantel::CDataSet sample = SampleV2();
  sample.AddData("code", Brantel::CVariant(1));
  kavo::CStorageMigrator migrator;
  migrator.__initialize(&v2);
  ASSERT_TRUE(migrator.updateStorage(sample, done));
  ASSERT_TRUE(Pump([&] { return !done->results.empty(); }));
  Drain();
  ASSERT_EQ(done->results.size(), 1u);
  EXPECT_EQ(done->results[0].code, SQLITE_CONSTRAINT);
  EXPECT_EQ(counter.rollbacks.load(), 1);
  EXPECT_EQ(Tables(), (std::vector<std::string>{"_meta_info", "memo"}));  // no renames, no temporary table
  EXPECT_EQ(Count("select count(*) from memo where _rate=0.5"), 150);
  EXPECT_EQ(manager->findMetaInfo("memo").getVersion(), 1);
  EXPECT_FALSE(manager->isBatchHeld());
  TransactionCounter::Remove(manager->getConnection());

  // A second run on the same migrator starts from a clean target.
  v2.key = "_id";
  Brantel::CDataSet plain = SampleV2();
  done->results.clear();
  ASSERT_TRUE(migrator.updateStorage(plain, done));
  ASSERT_TRUE(Pump([&] { return !done->results.empty(); }));
  EXPECT_EQ(done->results[0].code, 0);
  EXPECT_EQ(storage_test::Query(path, "select count(*) from pragma_table_info('memo') where name='_code'")[0][0], "0");
}

TEST_F(MigratorTest, BatchedWritesDuringAMigrationDoNotCommitItEarly) {
  // Row 100 takes the room of row 1: the second chunk breaks the new key.
  MakeV1(150, {100});
  ASSERT_EQ(manager->execute("create table other ( x integer )"), 0);
  TransactionCounter counter;
  counter.Install(manager->getConnection());
  MemoTable v2(manager, 2, "_room");
  kavo::CStorageMigrator migrator;
  migrator.__initialize(&v2);
  Brantel::CDataSet sample = SampleV2();
  ASSERT_TRUE(migrator.updateStorage(sample, done));
  ASSERT_TRUE(Pump([&] { return manager->isBatchHeld() || !done->results.empty(); }));
  ASSERT_TRUE(done->results.empty());

  std::vector<int> codes;
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(manager->executeAsync("insert into other values ( " + std::to_string(i) + " )",
                                      engine_test::Exec([&](int code) { codes.push_back(code); }), true));
  core.TimerFactory().FireAll();
  EXPECT_EQ(manager->getPendingCount(), 50u);  // held, although 50 are waiting
  ASSERT_TRUE(Pump([&] { return !done->results.empty() && codes.size() == 50; }));
  EXPECT_EQ(done->results[0].code, SQLITE_CONSTRAINT);
  EXPECT_EQ(counter.rollbacks.load(), 1);  // the whole migration went back
  EXPECT_EQ(Tables(), (std::vector<std::string>{"_meta_info", "memo", "other"}));
  EXPECT_EQ(Count("select count(*) from memo where _rate=0.5"), 150);
  EXPECT_EQ(Count("select count(*) from other"), 50);  // written after the release
  for (int code : codes) EXPECT_EQ(code, 0);
  TransactionCounter::Remove(manager->getConnection());
}

// A migration killed after it made its temporary table leaves that table
// (and its index) in the file: it is made before the transaction opens. A
// run in the same second uses the same name; it drops the leftover first.
TEST_F(MigratorTest, ARunInTheSameSecondAsAKilledOneDropsItsTemporaryTable) {
  MakeV1(3);
  manager->close();
  // As a killed run leaves them, for this second and the next ones (the run
  // below may start a little later).
  const long long now = static_cast<long long>(std::time(nullptr));
  std::string leftovers;
  for (long long t = now; t <= now + 3; ++t) {
    const std::string temp = "_memo_" + std::to_string(t);
    leftovers += "create table " + temp + " ( _id integer PRIMARY KEY, _room text, _body text );"
                 "create index " + temp + "__room on " + temp + " ( _room );"
                 "insert into " + temp + " values ( 99, 'half', 'done' );";
  }
  ASSERT_EQ(storage_test::Exec(path, leftovers), SQLITE_OK);
  ASSERT_TRUE(manager->open("engine"));

  MemoTable v2(manager, 2);
  v2.index = {"_room"};
  kavo::CStorageMigrator migrator;
  ASSERT_TRUE(migrator.__initialize(&v2));
  Brantel::CDataSet sample = SampleV2();
  ASSERT_TRUE(migrator.updateStorage(sample, done));
  ASSERT_TRUE(Pump([&] { return !done->results.empty(); }));
  ASSERT_EQ(done->results.size(), 1u);
  EXPECT_EQ(done->results[0].code, 0);
  EXPECT_EQ(Count("select count(*) from memo"), 3);
  EXPECT_EQ(Count("select count(*) from memo where _id=99"), 0);
  EXPECT_EQ(manager->findMetaInfo("memo").getVersion(), 2);
}

// A name the statements cannot carry whole is refused before anything runs.
TEST_F(MigratorTest, NamesWithAZeroByteOrNotUtf8AreRefused) {
  MakeV1(2);
  for (const std::string& name : {std::string("memo\0x", 6), std::string("memo\xFF\xFE")}) {
    TestStorage storage(manager, name, "_id", 2);
    kavo::CStorageMigrator migrator;
    ASSERT_TRUE(migrator.__initialize(&storage));
    Brantel::CDataSet sample = SampleV2();
    EXPECT_FALSE(migrator.updateStorage(sample, done));
  }
  Drain();
  EXPECT_TRUE(done->results.empty());
  EXPECT_EQ(Tables(), (std::vector<std::string>{"_meta_info", "memo"}));
  EXPECT_EQ(manager->findMetaInfo("memo").getVersion(), 1);
}

TEST_F(MigratorTest, RefusedReadGivesFalse) {
  MakeV1(2);
  MemoTable v2(manager, 2);
  kavo::CStorageMigrator migrator;
  migrator.__initialize(&v2);
  manager->close();
  Brantel::CDataSet sample = SampleV2();
  EXPECT_FALSE(migrator.updateStorage(sample, done));
  Drain();
  EXPECT_TRUE(done->results.empty());
}

}  // namespace
