#pragma once
// Helpers shared by the storage tests: a model object as a client writes one,
// records built from name/value lists, and direct reads of a database file
// that bypass the module.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <memory>
#include <utility>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/FolderProvider.h>
#include <Selvidor/IDataService.h>

#include "TempDir.h"

namespace storage_test {

using Item = std::pair<const char*, Brantel::CVariant>;

inline kavo::CRecord MakeRecord(std::initializer_list<Item> items) {
  kavo::CRecord record;
  for (const Item& item : items) record.AddData(item.first, item.second);
  return record;
}

// A client model: one table, its three record sets, and a log of the keys
// the service handed out. Re-keys its data set as clients do.
class TestModel : public kavo::IDataSerializer {
 public:
  TestModel(std::string table, std::string version) : m_table(std::move(table)), m_version(std::move(version)) {}

  std::string getTableVersion() override { return m_version; }
  std::string getTableName() override { return m_table; }
  kavo::CRecordSet& getData() override { return data; }
  kavo::CRecordSet& getUpdatedData() override { return updated; }
  kavo::CRecordSet& getRemovedData() override { return removed; }
  void updatePrimaryKey(long long oldKey, long long newKey) override {
    keyChanges.emplace_back(oldKey, newKey);
    data.updatePrimaryKey(oldKey, newKey);
  }
  std::string getCustomSelectQuery() override { return customQuery; }

  // A new row: into the data set, flagged for insertion.
  kavo::CRecord Add(std::initializer_list<Item> items) {
    kavo::CRecord record = MakeRecord(items);
    data.push_back(record);
    record.AddOptionalData(kavo::kInsertFlag, Brantel::CVariant(true));
    updated.push_back(record);
    return record;
  }

  kavo::CRecordSet data, updated, removed;
  std::vector<std::pair<long long, long long>> keyChanges;
  std::string customQuery;

 private:
  std::string m_table;
  std::string m_version;
};

// Rows of a query on the file, each column as text ("NULL" for NULL), read
// through a connection of its own.
inline std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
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
  sqlite3_close(db);
  return rows;
}

// Runs statements on the file through a connection of its own.
inline int Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

// Runs body on a thread of its own and waits for it at most limit. A body
// that does not finish in time is taken as a deadlock: the message is
// printed and the test process ends with a failure at once (threads stuck
// in a deadlock cannot be joined, so the test must not wait for them).
inline void RunWithWatchdog(const std::function<void()>& body, std::chrono::seconds limit, const char* what) {
  struct State {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread runner([state, body] {
    body();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->condition.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->condition.wait_for(lock, limit, [&] { return state->done; })) {
    std::fprintf(stderr, "FAILED: no progress within %lld s (deadlock): %s\n",
                 static_cast<long long>(limit.count()), what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  lock.unlock();
  runner.join();
}

// Points the user's Library folder at a temporary folder for one test.
class LibraryFolder {
 public:
  LibraryFolder() { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, m_dir.path().c_str()); }
  ~LibraryFolder() { Brantel::SetUserFolderOverride(Brantel::USER_FOLDER_LIBRARY, nullptr); }
  const std::string& path() const { return m_dir.path(); }
  // Where a database of the container lies.
  std::string Database(const std::string& container, const std::string& db) const {
    return m_dir.path() + "/Containers/" + container + "/Data/" + db + ".db";
  }

 private:
  testing_support::TempDir m_dir;
};

}  // namespace storage_test
