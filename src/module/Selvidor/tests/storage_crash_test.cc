// A child process writes batches through the storage manager and is killed
// with SIGKILL mid-writing; the parent checks that no batch reported
// committed was lost and that the database is sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <Selvidor/StorageOperator.h>

#include "StorageEngineSupport.h"

namespace {

using engine_test::Exec;

// Runs in the child: batch after batch of 50 rows, each reported on the pipe
// (its number) once all 50 callbacks came back; never returns.
[[noreturn]] void WriteUntilKilled(int reportFd) {
  host::CHostCore core;
  core.TimerFactory().SetManualMode(true);
  CSingletonT<kavo::CSelvidor>::Instance()->Initialize(&core);
  kavo::IStorageManager* manager = kavo::CStorageManagerFactory::getInstance();
  manager->initialize("CrashTest");
  if (!manager->open("crash") || manager->execute("create table t ( batch integer, n integer )") != 0) _exit(2);
  for (int batch = 0; batch < 100000; ++batch) {
    int committed = 0;
    for (int n = 0; n < 50; ++n) {
      // The 50th statement runs the batch at once, in one transaction.
      manager->executeAsync("insert into t values ( " + std::to_string(batch) + ", " + std::to_string(n) + " )",
                            Exec([&](int code) { committed += code == 0 ? 1 : 0; }), true);
    }
    if (!core.RunUntil([&] { return committed == 50; }, std::chrono::seconds(10))) _exit(3);
    if (write(reportFd, &batch, sizeof batch) != static_cast<ssize_t>(sizeof batch)) _exit(4);
  }
  _exit(0);
}

// Runs in the child: batch after batch of 50 list inserts of 10 records
// each through the storage operator (values bound to prepared statements),
// each batch reported on the pipe once all 50 callbacks came back; never
// returns.
[[noreturn]] void InsertListsUntilKilled(int reportFd) {
  host::CHostCore core;
  core.TimerFactory().SetManualMode(true);
  CSingletonT<kavo::CSelvidor>::Instance()->Initialize(&core);
  kavo::IStorageManager* manager = kavo::CStorageManagerFactory::getInstance();
  manager->initialize("CrashTest");
  if (!manager->open("lists")) _exit(2);
  struct Rows : engine_test::TestStorage, kavo::CStorageOperator {
    explicit Rows(kavo::IStorageManager* m) : TestStorage(m, "t", "") { __initialize(this); }
  } rows(manager);
  for (int batch = 0; batch < 100000; ++batch) {
    int committed = 0;
    for (int n = 0; n < 50; ++n) {
      Brantel::CDataSetList list;
      for (int k = 0; k < 10; ++k) {
        Brantel::CDataSet record;
        record.AddData("batch", Brantel::CVariant(static_cast<long long>(batch)));
        record.AddData("n", Brantel::CVariant(static_cast<long long>(n * 10 + k)));
        record.AddData("rate", Brantel::CVariant(batch / 7.0));
        list.push_back(record);
      }
      // The 50th list runs the batch at once, in one transaction.
      rows.insert(list, Exec([&](int code) { committed += code == 0 ? 1 : 0; }));
    }
    if (!core.RunUntil([&] { return committed == 50; }, std::chrono::seconds(10))) _exit(3);
    if (write(reportFd, &batch, sizeof batch) != static_cast<ssize_t>(sizeof batch)) _exit(4);
  }
  _exit(0);
}

std::vector<std::vector<std::string>> ReadWrite(const std::string& path, const std::string& sql) {
  // Read-write, so that a journal left by the killed writer is rolled back.
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          const unsigned char* text = sqlite3_column_text(stmt, i);
          row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// Runs `writer` in a child process that reports each committed batch's
// number on a pipe; lets four batches commit, then kills the child in the
// middle of the next. Sets `reported` to the last batch reported.
void KillWriterAfterFourBatches(void (*writer)(int), int& reported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    writer(fds[1]);
  }
  close(fds[1]);

  reported = -1;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(read(fds[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;
  ASSERT_GE(reported, 3);
}

TEST(StorageCrash, KilledWriterLosesNoCommittedBatch) {
  storage_test::LibraryFolder library;
  int reported = -1;
  ASSERT_NO_FATAL_FAILURE(KillWriterAfterFourBatches(WriteUntilKilled, reported));

  const std::string path = library.Database("CrashTest", "crash");
  EXPECT_EQ(ReadWrite(path, "pragma integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  // Every reported batch is there in full; batches are all or nothing.
  EXPECT_EQ(ReadWrite(path, "select count(*) from t where batch<=" + std::to_string(reported))[0][0],
            std::to_string(50 * (reported + 1)));
  EXPECT_EQ(ReadWrite(path, "select count(*) from (select batch from t group by batch having count(*)<>50)")[0][0],
            "0");
}

// The same through list inserts of the operator, whose values are bound to
// prepared statements: a reported batch is there in full (500 rows).
TEST(StorageCrash, KilledListInserterLosesNoCommittedBatch) {
  storage_test::LibraryFolder library;
  int reported = -1;
  ASSERT_NO_FATAL_FAILURE(KillWriterAfterFourBatches(InsertListsUntilKilled, reported));

  const std::string path = library.Database("CrashTest", "lists");
  EXPECT_EQ(ReadWrite(path, "pragma integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(ReadWrite(path, "select count(*) from t where _batch<=" + std::to_string(reported))[0][0],
            std::to_string(500 * (reported + 1)));
  EXPECT_EQ(ReadWrite(path, "select count(*) from (select _batch from t group by _batch having count(*)<>500)")[0][0],
            "0");
}

// The first insert into a new table creates the table, its index and its
// meta row. A process that dies between these statements must leave none of
// them: a table without its meta row would read lists back as strings.
TEST(StorageCrash, KilledCreationLeavesNoTableWithoutItsMetaRow) {
  storage_test::LibraryFolder library;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::CHostCore core;
    core.TimerFactory().SetManualMode(true);
    CSingletonT<kavo::CSelvidor>::Instance()->Initialize(&core);
    kavo::IStorageManager* manager = kavo::CStorageManagerFactory::getInstance();
    manager->initialize("CrashTest");
    if (!manager->open("create")) _exit(2);
    engine_test::RecordingManager recorder(manager);
    // Dies the moment the table exists and its index is next.
    recorder.onExecute = [](const std::string& sql) {
      if (sql.find("create index") == 0) _exit(7);
    };
    struct Memo : engine_test::TestStorage, kavo::CStorageOperator {
      explicit Memo(kavo::IStorageManager* m) : TestStorage(m, "memo") {
        index = {"_room"};
        __initialize(this);
      }
    } memo(&recorder);
    Brantel::CDataSet record;
    record.AddData("id", Brantel::CVariant(1LL));
    record.AddData("room", Brantel::CVariant("r1"));
    Brantel::CVariantList tags;
    tags.push_back(Brantel::CVariant("a"));
    record.AddData("tags", Brantel::CVariant(tags));
    memo.insert(record, kavo::EMPTY_CB_EXE);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "child ended with " << status;

  const std::string path = library.Database("CrashTest", "create");
  EXPECT_EQ(ReadWrite(path, "pragma integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  EXPECT_EQ(ReadWrite(path, "select count(*) from sqlite_master where tbl_name='memo'")[0][0], "0");
  EXPECT_EQ(ReadWrite(path, "select count(*) from _meta_info")[0][0], "0");
}

}  // namespace
