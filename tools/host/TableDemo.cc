/*
 * Initialises the storage module with the host core and opens a fresh database through the storage
 * manager singleton. RunRounds then writes nine messages, pages through them three at a time
 * newest first, counts one room, migrates the table to version 2 and checks the resulting rows.
 * MessageTable supplies the description (name, key, version, index) that both its own operator and
 * the migrator read. The callback classes either forward results to lambdas or store them where a
 * wait can poll. Each asynchronous result is awaited through core.RunUntil for at most 20 seconds.
 * The manager is released and the module finalised whatever RunRounds returns.
 */
#include "TableDemo.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <Brantel/FolderProvider.h>
#include <Selvidor/StorageManagerFactory.h>
#include <Selvidor/StorageMigrator.h>
#include <Selvidor/StorageOperator.h>

#include "ModuleLoader.h"

namespace {

const char kContainer[] = "BrantelHost";
const char kDatabase[] = "table_demo";

// The host's messages table: its description and, through the operator, its
// record operations.
class MessageTable : public kavo::IStorage, public kavo::CStorageOperator {
 public:
  // The index list holds "_room". The initialiser list sets every member before the body runs, so
  // __initialize already receives a complete description.
  MessageTable(kavo::IStorageManager* manager, short version)
      : m_manager(manager), m_name("messages"), m_key("_id"), m_version(version), m_index{"_room"} {
    __initialize(this);
  }
  kavo::IStorageManager* getStorageManager() override { return m_manager; }
  const std::string& getStorageName() override { return m_name; }
  const std::string& getPrimaryKey() override { return m_key; }
  short getVersion() override { return m_version; }
  std::list<std::string>& getIndexList() override { return m_index; }

 private:
  kavo::IStorageManager* m_manager;
  std::string m_name;
  std::string m_key;
  short m_version;
  std::list<std::string> m_index;
};

// Forwards the write result code, which the rounds treat as success when it is 0, to a lambda.
class OnWrite : public Brantel::ICallback_1<int> {
 public:
  explicit OnWrite(std::function<void(int)> fn) : m_fn(std::move(fn)) {}
  void call(int code) override { m_fn(code); }

 private:
  std::function<void(int)> m_fn;
};

class OnLoad : public Brantel::ICallback_2<int, Brantel::CDataSetList&> {
 public:
  explicit OnLoad(std::function<void(int, Brantel::CDataSetList&)> fn) : m_fn(std::move(fn)) {}
  void call(int code, Brantel::CDataSetList& rows) override { m_fn(code, rows); }

 private:
  std::function<void(int, Brantel::CDataSetList&)> m_fn;
};

// Stores the migration result in public fields. done is set last so that a wait polling it sees
// the other fields already filled.
class OnMigrated : public Brantel::ICallback_3<int, std::string&, short> {
 public:
  void call(int c, std::string& table, short v) override {
    code = c;
    name = table;
    version = v;
    done = true;
  }
  bool done = false;
  int code = -1;
  std::string name;
  short version = 0;
};

// sent is 1700000000 plus one minute per id, so higher ids are newer. For example, id 9 gives
// 1700000540.
Brantel::CDataSet Message(long long id, const char* room, const char* text) {
  Brantel::CDataSet record;
  record.AddData("id", Brantel::CVariant(id));
  record.AddData("room", Brantel::CVariant(room));
  record.AddData("text", Brantel::CVariant(text));
  record.AddData("sent", Brantel::CVariant(1700000000LL + id * 60));
  return record;
}

int Fail(const char* what) {
  std::printf("table: failed: %s\n", what);
  return 1;
}

int RunRounds(host::CHostCore& core, kavo::IStorageManager* manager) {
  // Every wait in the rounds runs the host loop until the predicate holds or 20 seconds pass, and
  // returns whether it held.
  auto wait = [&](const std::function<bool()>& pred) { return core.RunUntil(pred, std::chrono::seconds(20)); };

  // Version 1: id, room, text, sent.
  MessageTable messages(manager, 1);
  Brantel::CDataSetList batch;
  const char* const texts[] = {"hello", "how are you?", "fine, thanks", "see you at 5", "it's raining",
                               "bring an umbrella", "ok", "on my way"};
  // Odd i goes to family and even i to work. Ids 1, 3, 5 and 7 are in work, and with id 9 below
  // that makes the five rows the final check expects marked read.
  for (int i = 0; i < 8; ++i) batch.push_back(Message(i + 1, i % 2 ? "family" : "work", texts[i]));
  int written = -1;
  if (!messages.insert(batch, std::make_shared<OnWrite>([&](int code) { written = code; })))
    return Fail("insert");
  Brantel::CDataSet late = Message(9, "work", "one more thing");
  if (!messages.insert(late, kavo::EMPTY_CB_EXE)) return Fail("insert");
  // flush comes after both inserts and before the wait. The wait is only on the batch's callback,
  // whose code must be 0.
  manager->flush();
  if (!wait([&] { return written != -1; }) || written != 0) return Fail("batched write");
  std::printf("table: stored 9 messages in one batch (schema version 1)\n");

  // Pages of three, newest first.
  kavo::CStorageSorter newest;
  newest.addSortingOrder("sent", kavo::SortingOrder::DESC);
  int pages = 0;
  size_t last = 3;
  auto printPage = std::make_shared<OnLoad>([&](int code, Brantel::CDataSetList& rows) {
    ++pages;
    last = rows.size();
    std::printf("table: page %d (code %d):", pages, code);
    for (Brantel::CDataSetList::iterator it = rows.begin(); it != rows.end(); ++it)
      std::printf(" [%lld %s \"%s\"]", static_cast<long long>(it->GetAt("id").int64Val()),
                  it->GetAt("room").toString().c_str(), it->GetAt("text").toString().c_str());
    std::printf("\n");
  });
  if (!messages.loadFirstItem(3, kavo::EMPTY_COND, newest, printPage)) return Fail("loadFirstItem");
  // Each turn needs the previous page to have arrived and to have been full. With nine rows, pages
  // of three keep the loop going until a page with fewer than three rows arrives. If the first
  // page never arrives, the loop ends without a failure.
  while (wait([&] { return pages > 0; }) && last == 3) {
    const int before = pages;
    if (!messages.loadNextItem(3, kavo::EMPTY_COND, newest, printPage)) return Fail("loadNextItem");
    if (!wait([&] { return pages > before; })) return Fail("page");
  }

  kavo::CStorageCondition work;
  work.addFirstCondition("room", Brantel::CVariant("work"), kavo::ConditionOperator::EQUAL);
  Brantel::CDataSetList workRows;
  // workRows is read right after this call with no wait.
  messages.loadAllItem(work, kavo::EMPTY_SORTER, workRows);
  std::printf("table: %zu messages in room work\n", workRows.size());

  // Version 2: a read flag is added, the send time is dropped.
  MessageTable upgraded(manager, 2);
  kavo::CStorageMigrator migrator;
  migrator.__initialize(&upgraded);
  if (!migrator.needMigration()) return Fail("needMigration");
  // The sample lists the version 2 columns: id, room, text and the new read flag. sent is absent,
  // and the final check expects it dropped.
  Brantel::CDataSet sample;
  sample.AddData("id", Brantel::CVariant(0LL));
  sample.AddData("room", Brantel::CVariant(""));
  sample.AddData("text", Brantel::CVariant(""));
  sample.AddData("read", Brantel::CVariant(false));
  auto migrated = std::make_shared<OnMigrated>();
  if (!migrator.updateStorage(sample, migrated)) return Fail("updateStorage");
  if (!wait([&] { return migrated->done; }) || migrated->code != 0) return Fail("migration");
  std::printf("table: migrated %s to version %d\n", migrated->name.c_str(), migrated->version);

  Brantel::CDataSet mark;
  mark.AddData("read", Brantel::CVariant(true));
  // Sets read to true on the rows in room work. The flush before the load lets the load see the
  // update.
  upgraded.update(mark, work, kavo::EMPTY_CB_EXE);
  manager->flush();
  Brantel::CDataSetList rows;
  upgraded.loadAllItem(kavo::EMPTY_COND, kavo::EMPTY_SORTER, rows);
  int read = 0;
  bool hasSent = false;
  for (Brantel::CDataSetList::iterator it = rows.begin(); it != rows.end(); ++it) {
    read += it->GetAt("read").int64Val() ? 1 : 0;
    hasSent = hasSent || it->count("sent");
  }
  std::printf("table: %zu messages in version 2, %d marked read, send time %s\n", rows.size(), read,
              hasSent ? "kept" : "dropped");
  // Success needs all nine rows, the five work rows marked read, and no row still carrying sent.
  return rows.size() == 9 && read == 5 && !hasSent ? 0 : Fail("version 2 rows");
}

}  // namespace

int RunTableDemo(host::CHostCore& core, const std::string& selvidorPath) {
  host::CModuleLoader module;
  if (!module.Load(selvidorPath)) {
    std::printf("table: cannot load %s: %s\n", selvidorPath.c_str(), module.Error().c_str());
    return 1;
  }
  // The table engine takes the host's safe invoker and timer through the
  // module's core.
  if (!module.Initialize(&core)) return Fail("Initialize");

  // A process-wide instance, handed back by releaseInstance on every path below.
  kavo::IStorageManager* manager = kavo::CStorageManagerFactory::getInstance();
  manager->initialize(kContainer);
  int result = 0;
  // A fresh database each run.
  if (manager->open(kDatabase)) manager->removeAllStorage();
  if (!manager->open(kDatabase)) {
    result = Fail("open");
  } else {
    std::printf("table: database %s/Containers/%s/Data/%s.db\n",
                Brantel::GetUserFolder(Brantel::USER_FOLDER_LIBRARY).c_str(), kContainer, kDatabase);
    result = RunRounds(core, manager);
  }
  kavo::CStorageManagerFactory::releaseInstance();
  module.Finalize();
  std::printf("table: released\n");
  return result;
}
