#pragma once
// Helpers of the table storage engine tests: callbacks from lambdas, a host
// table description, a manager double that records what reaches it (and may
// forward to the real manager), and a fixture that runs the real manager on
// the stand-in host core with its timer in manual mode.
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Selvidor/IStorage.h>
#include <Selvidor/IStorageManager.h>
#include <Selvidor/StorageManagerFactory.h>

#include "HostCore.h"
#include "Selvidor.h"
#include "StorageManager/StorageManagerImpl.h"
#include "StorageTestSupport.h"
#include "Timer.h"

namespace engine_test {

class ExecFn : public Brantel::ICallback_1<int> {
 public:
  explicit ExecFn(std::function<void(int)> fn) : m_fn(std::move(fn)) {}
  void call(int code) override { m_fn(code); }

 private:
  std::function<void(int)> m_fn;
};

class SearchFn : public Brantel::ICallback_2<int, Brantel::CDataSetList&> {
 public:
  explicit SearchFn(std::function<void(int, Brantel::CDataSetList&)> fn) : m_fn(std::move(fn)) {}
  void call(int code, Brantel::CDataSetList& rows) override { m_fn(code, rows); }

 private:
  std::function<void(int, Brantel::CDataSetList&)> m_fn;
};

inline kavo::ExecuteCallback Exec(std::function<void(int)> fn) { return std::make_shared<ExecFn>(std::move(fn)); }
inline kavo::SearchCallback Search(std::function<void(int, Brantel::CDataSetList&)> fn) {
  return std::make_shared<SearchFn>(std::move(fn));
}

// A host table description.
class TestStorage : public kavo::IStorage {
 public:
  TestStorage(kavo::IStorageManager* manager, std::string name, std::string key = "_id", short version = 1)
      : manager(manager), name(std::move(name)), key(std::move(key)), version(version) {}
  kavo::IStorageManager* getStorageManager() override { return manager; }
  const std::string& getStorageName() override { return name; }
  const std::string& getPrimaryKey() override { return key; }
  short getVersion() override { return version; }
  std::list<std::string>& getIndexList() override { return index; }

  kavo::IStorageManager* manager;
  std::string name;
  std::string key;
  short version;
  std::list<std::string> index;
};

// Records every call that reaches it as one line ("execute: <sql>",
// "async: <sql>", "batched: <sql>", "search: <sql>", "searchAsync: <sql>",
// "meta: <name> v<ver>", "hold"/"release") and forwards to inner when set;
// without inner it answers as a closed manager that knows the meta
// information given to it.
class RecordingManager : public kavo::IStorageManager {
 public:
  explicit RecordingManager(kavo::IStorageManager* inner = nullptr) : inner(inner) {}

  void initialize(const std::string& c) override {
    if (inner) inner->initialize(c);
  }
  bool open(const std::string& db) override { return inner && inner->open(db); }
  void close() override {
    if (inner) inner->close();
  }
  bool isOpen() override { return inner ? inner->isOpen() : open_; }
  bool removeStorage(const std::string& t) override { return inner && inner->removeStorage(t); }
  bool removeAllStorage() override { return inner && inner->removeAllStorage(); }
  void flush() override {
    if (inner) inner->flush();
  }
  void clear() override {
    if (inner) inner->clear();
  }
  int execute(const std::string& sql) override {
    calls.push_back("execute: " + sql);
    if (onExecute) onExecute(sql);
    return inner ? inner->execute(sql) : 0;
  }
  int executeSearch(const std::string& sql, Brantel::CDataSetList& rows) override {
    calls.push_back("search: " + sql);
    return inner ? inner->executeSearch(sql, rows) : 0;
  }
  bool executeAsync(const std::string& sql, kavo::ExecuteCallback cb, bool batched) override {
    calls.push_back((batched ? "batched: " : "async: ") + sql);
    if (onAsync) onAsync(sql);
    return inner ? inner->executeAsync(sql, cb, batched) : true;
  }
  bool executeSearchAsync(const std::string& sql, kavo::SearchCallback cb) override {
    calls.push_back("searchAsync: " + sql);
    return inner ? inner->executeSearchAsync(sql, cb) : acceptSearch;
  }
  bool updateMetaInfo(kavo::CStorageMetaInfo& info) override {
    calls.push_back("meta: " + info.getName() + " v" + std::to_string(info.getVersion()));
    if (inner) return inner->updateMetaInfo(info);
    meta = info;
    return true;
  }
  bool isStorageExists(const std::string& t) override {
    return inner ? inner->isStorageExists(t) : (!meta.empty() && meta.getName() == t);
  }
  kavo::CStorageMetaInfo findMetaInfo(const std::string& t) override {
    if (inner) return inner->findMetaInfo(t);
    return (!meta.empty() && meta.getName() == t) ? meta : kavo::CStorageMetaInfo();
  }
  void setBatchHeld(bool held) override {
    calls.push_back(held ? "hold" : "release");
    if (inner) inner->setBatchHeld(held);
  }

  kavo::IStorageManager* inner;
  std::vector<std::string> calls;
  std::function<void(const std::string&)> onAsync;
  std::function<void(const std::string&)> onExecute;
  kavo::CStorageMetaInfo meta;
  bool open_ = true;
  bool acceptSearch = true;
};

// The real manager on the stand-in host core: module initialised with the
// core (the manager takes its invoker and timer from there), timers manual,
// database "engine" of container "EngineTest" in a temporary Library folder.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core.TimerFactory().SetManualMode(true);
    ASSERT_TRUE(CSingletonT<kavo::CSelvidor>::Instance()->Initialize(&core));
    manager = static_cast<kavo::CStorageManager*>(kavo::CStorageManagerFactory::getInstance());
    manager->initialize("EngineTest");
    ASSERT_TRUE(manager->open("engine"));
    path = library.Database("EngineTest", "engine");
  }
  void TearDown() override {
    kavo::CStorageManagerFactory::releaseInstance();
    kavo::FinalizeModule();
  }

  // Runs the main loop until pred holds (at most 10 s).
  bool Pump(const std::function<bool()>& pred) { return core.RunUntil(pred, std::chrono::seconds(10)); }
  // Runs what the main loop has ready, a few rounds.
  void Drain() {
    for (int i = 0; i < 5; ++i) core.RunFor(std::chrono::milliseconds(5));
  }
  // The manager's batch timer.
  const kavo::ITimer* Timer() { return manager->getTimer(); }
  int Count(const std::string& sql) {
    auto rows = storage_test::Query(path, sql);
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  storage_test::LibraryFolder library;
  host::CHostCore core;
  kavo::CStorageManager* manager = nullptr;
  std::string path;
};

// Counts commits and rollbacks of a connection (hooks run on its worker).
struct TransactionCounter {
  std::atomic<int> commits{0};
  std::atomic<int> rollbacks{0};
  void Install(sqlite3* db) {
    sqlite3_commit_hook(db, [](void* self) { ++static_cast<TransactionCounter*>(self)->commits; return 0; }, this);
    sqlite3_rollback_hook(db, [](void* self) { ++static_cast<TransactionCounter*>(self)->rollbacks; }, this);
  }
  static void Remove(sqlite3* db) {
    sqlite3_commit_hook(db, nullptr, nullptr);
    sqlite3_rollback_hook(db, nullptr, nullptr);
  }
};

}  // namespace engine_test
