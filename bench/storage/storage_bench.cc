// One run: rows inserted through the storage operator (list inserts,
// batched) and through raw SQLite prepared statements in one transaction,
// then paged back by both, with the rates, their ratios and the peak
// resident memory of each side printed.
//
//   storage_bench [rows] [rows per list insert] [page size]
//
// Each side runs in a child process of its own, one after the other, so that
// its peak resident memory (getrusage of the child) is its own. The operator
// side makes its records list by list, outside the clock, so that neither
// side holds all rows at once.
//
// Environment: STORAGE_BENCH_INSERT_ONLY skips the paging of both sides;
// BENCH_LOG writes the library's log lines to the console.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <Brantel/FolderProvider.h>
#include <Brantel/Logger.h>
#include <Selvidor/StorageManagerFactory.h>
#include <Selvidor/StorageOperator.h>

#include "HostCore.h"
#include "ModuleLoader.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class Rows : public kavo::IStorage, public kavo::CStorageOperator {
 public:
  explicit Rows(kavo::IStorageManager* manager) : m_manager(manager), m_name("rows"), m_key("_id") {
    __initialize(this);
  }
  kavo::IStorageManager* getStorageManager() override { return m_manager; }
  const std::string& getStorageName() override { return m_name; }
  const std::string& getPrimaryKey() override { return m_key; }
  short getVersion() override { return 1; }
  std::list<std::string>& getIndexList() override { return m_index; }

 private:
  kavo::IStorageManager* m_manager;
  std::string m_name, m_key;
  std::list<std::string> m_index;
};

class OnWrite : public Brantel::ICallback_1<int> {
 public:
  OnWrite(long& pending, long& failed) : m_pending(pending), m_failed(failed) {}
  void call(int code) override {
    if (code != 0) ++m_failed;
    --m_pending;
  }

 private:
  long& m_pending;
  long& m_failed;
};

class OnPage : public Brantel::ICallback_2<int, Brantel::CDataSetList&> {
 public:
  void call(int code, Brantel::CDataSetList& rows) override {
    last = code == 0 ? static_cast<long>(rows.size()) : -1;
    total += last > 0 ? last : 0;
    done = true;
  }
  bool done = false;
  long last = 0, total = 0;
};

Brantel::CDataSet Row(long long id) {
  Brantel::CDataSet row;
  row.AddData("id", Brantel::CVariant(id));
  row.AddData("room", Brantel::CVariant(id % 2 ? "family" : "work"));
  row.AddData("text", Brantel::CVariant("message number " + std::to_string(id)));
  row.AddData("sent", Brantel::CVariant(1700000000LL + id));
  row.AddData("rate", Brantel::CVariant(id / 7.0));
  return row;
}

// What a side reports to the parent.
struct Result {
  double insertSeconds = 0, pageSeconds = 0;
  long paged = 0;
  long failed = 0;
  long peakKiB = 0;  // peak resident set of the side's process
  int status = 0;    // 0 when the side ran
};

Result ThroughOperator(const std::string& library, long count, int perList, int pageSize) {
  Result result;
  host::CHostCore core;
  host::CModuleLoader module;
  if (!module.Load(library) || !module.Initialize(&core)) {
    std::fprintf(stderr, "cannot load the storage module: %s\n", module.Error().c_str());
    result.status = 1;
    return result;
  }
  kavo::IStorageManager* manager = kavo::CStorageManagerFactory::getInstance();
  manager->initialize("StorageBench");
  manager->open("operator");
  {
    Rows rows(manager);
    // The records are the caller's input: each list is made just before its
    // insert and outside the clock (the raw side is handed its values as
    // they are), and let go after it, so that no more than one list is held
    // by the caller. The clock runs over the insert calls (the 50th entry of
    // a batch is written within its call), the last flush and the delivery
    // of every callback.
    double seconds = 0;
    long pending = 0;
    for (long id = 0; id < count;) {
      Brantel::CDataSetList list;
      for (int i = 0; i < perList && id < count; ++i) list.push_back(Row(id++));
      ++pending;
      const Clock::time_point start = Clock::now();
      rows.insert(list, std::make_shared<OnWrite>(pending, result.failed));
      seconds += Seconds(start);
    }
    Clock::time_point start = Clock::now();
    manager->flush();
    core.RunUntil([&] { return pending == 0; }, std::chrono::seconds(600));
    result.insertSeconds = seconds + Seconds(start);

    kavo::CStorageSorter byId;
    byId.addSortingOrder("id", kavo::SortingOrder::ASC);
    auto page = std::make_shared<OnPage>();
    start = Clock::now();
    // STORAGE_BENCH_INSERT_ONLY: no paging on either side (to look at the
    // inserts alone).
    if (std::getenv("STORAGE_BENCH_INSERT_ONLY")) pageSize = 0;
    if (pageSize > 0) rows.loadFirstItem(pageSize, kavo::EMPTY_COND, byId, page);
    for (; pageSize > 0;) {
      core.RunUntil([&] { return page->done; }, std::chrono::seconds(600));
      if (page->last < pageSize) break;
      page->done = false;
      rows.loadNextItem(pageSize, kavo::EMPTY_COND, byId, page);
    }
    result.pageSeconds = Seconds(start);
    result.paged = page->total;
  }
  kavo::CStorageManagerFactory::releaseInstance();
  module.Finalize();
  return result;
}

Result ThroughRawSqlite(const std::string& path, long count, int pageSize) {
  Result result;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "create table rows ( _id integer PRIMARY KEY, _room text, _text text, _sent integer, _rate float )",
               nullptr, nullptr, nullptr);
  Clock::time_point start = Clock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into rows values ( ?, ?, ?, ?, ? )", -1, &insert, nullptr);
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  for (long id = 0; id < count; ++id) {
    const std::string text = "message number " + std::to_string(id);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, id % 2 ? "family" : "work", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 1700000000LL + id);
    sqlite3_bind_double(insert, 5, id / 7.0);
    if (sqlite3_step(insert) != SQLITE_DONE) ++result.failed;
    sqlite3_reset(insert);
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  result.insertSeconds = Seconds(start);

  start = Clock::now();
  if (std::getenv("STORAGE_BENCH_INSERT_ONLY")) pageSize = 0;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "select * from rows order by _id ASC limit ? offset ?", -1, &select, nullptr);
  for (long offset = 0; pageSize > 0; offset += pageSize) {
    sqlite3_bind_int(select, 1, pageSize);
    sqlite3_bind_int64(select, 2, offset);
    long got = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      Brantel::CDataSet row;  // the same kind of result the operator hands out
      row.AddData("id", Brantel::CVariant(static_cast<long long>(sqlite3_column_int64(select, 0))));
      row.AddData("room", Brantel::CVariant(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))));
      row.AddData("text", Brantel::CVariant(reinterpret_cast<const char*>(sqlite3_column_text(select, 2))));
      row.AddData("sent", Brantel::CVariant(static_cast<long long>(sqlite3_column_int64(select, 3))));
      row.AddData("rate", Brantel::CVariant(sqlite3_column_double(select, 4)));
      ++got;
    }
    sqlite3_reset(select);
    result.paged += got;
    if (got < pageSize) break;
  }
  sqlite3_finalize(select);
  result.pageSeconds = Seconds(start);
  sqlite3_close(db);
  return result;
}

// Runs side in a child process and returns its result with the child's peak
// resident memory.
Result InChild(const std::function<Result()>& side) {
  Result result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.status = 1;
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    result.status = 1;
    return result;
  }
  if (child == 0) {
    close(fds[0]);
    Result own = side();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    own.peakKiB = usage.ru_maxrss;  // KiB on Linux
    const bool sent = write(fds[1], &own, sizeof own) == static_cast<ssize_t>(sizeof own);
    _exit(sent ? 0 : 2);
  }
  close(fds[1]);
  const bool read_all = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result.status = 1;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const int perList = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int pageSize = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (std::getenv("BENCH_LOG")) Brantel::CLogger::LogMode(Brantel::LOG_MODE_CONSOLE);

  testing_support::TempDir folder;
  Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, folder.path().c_str());
  const std::string library = SELVIDOR_LIBRARY_PATH;
  const std::string rawPath = folder.file("raw.db");
  const Result op = InChild([&] { return ThroughOperator(library, count, perList, pageSize); });
  const Result raw = InChild([&] { return ThroughRawSqlite(rawPath, count, pageSize); });
  if (op.status != 0 || raw.status != 0) {
    std::fprintf(stderr, "a side did not run (operator %d, raw %d)\n", op.status, raw.status);
    return 1;
  }

  std::printf("rows %ld, %d per list insert, pages of %d\n", count, perList, pageSize);
  std::printf("%-10s %14s %14s %10s %8s %14s\n", "", "insert rows/s", "page rows/s", "paged", "failed", "peak RSS MiB");
  std::printf("%-10s %14.0f %14.0f %10ld %8ld %14.1f\n", "operator", count / op.insertSeconds,
              op.paged / op.pageSeconds, op.paged, op.failed, op.peakKiB / 1024.0);
  std::printf("%-10s %14.0f %14.0f %10ld %8ld %14.1f\n", "raw", count / raw.insertSeconds, raw.paged / raw.pageSeconds,
              raw.paged, raw.failed, raw.peakKiB / 1024.0);
  if (op.paged > 0 && raw.paged > 0)
    std::printf("paging rate (operator/raw, for information): %.2fx\n", raw.pageSeconds / op.pageSeconds);
  std::printf("peak resident memory at %ld rows: operator %.1f MiB, raw %.1f MiB\n", count, op.peakKiB / 1024.0,
              raw.peakKiB / 1024.0);
  std::printf("ratio storage insert rate at %ld rows (operator/raw): %.2fx (aim >= 0.5)\n", count,
              raw.insertSeconds / op.insertSeconds);
  // Our peak in MiB, as a figure of its own: run at two row counts, it shows
  // whether the engine's memory grows with the rows.
  std::printf("ratio storage peak memory at %ld rows (operator MiB/1 MiB): %.1fx (aim: flat in the row count)\n",
              count, op.peakKiB / 1024.0);
  const bool paged = std::getenv("STORAGE_BENCH_INSERT_ONLY") || (op.paged == count && raw.paged == count);
  return op.failed == 0 && raw.failed == 0 && paged ? 0 : 1;
}
