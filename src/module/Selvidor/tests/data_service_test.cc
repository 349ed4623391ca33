#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <Brantel/StreamBuffer.h>

#include "DBConnector.h"
#include "DBPool.h"
#include "DataService.h"
#include "StorageTestSupport.h"

namespace {

using kavo::CDataService;
using kavo::CRecord;
using storage_test::Exec;
using storage_test::Query;
using storage_test::TestModel;
using Rows = std::vector<std::vector<std::string>>;

long long Pid(const CRecord& record) { return record.GetOptionalData(kavo::kPrimaryKeyName).int64Val(); }
bool Flag(const CRecord& record, const char* flag) { return record.GetOptionalData(flag).boolVal(); }

class DataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.reset(new CDataService);
    ASSERT_TRUE(service->initialize("Test"));
    ASSERT_TRUE(service->login("main"));
    path = library.Database("Test", "main");
  }
  void TearDown() override {
    service.reset();
    CSingletonT<kavo::CDBPool>::Destroy();
  }

  storage_test::LibraryFolder library;
  std::unique_ptr<CDataService> service;
  std::string path;
};

TEST_F(DataServiceTest, LoginMakesTheDatabaseWithItsVersionTable) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(service->isOpen());
  EXPECT_TRUE(service->isTable("version_table"));
  EXPECT_FALSE(service->isTable("friends"));
}

TEST_F(DataServiceTest, FirstSaveCreatesTheTableAndItsVersionRowAndGivesNewKeys) {
  TestModel model("friends", "1.0");
  CRecord ann = model.Add({{"name", Brantel::CVariant("Ann")}, {"age", Brantel::CVariant(31)}});
  CRecord bob = model.Add({{"name", Brantel::CVariant("Bob")}, {"age", Brantel::CVariant(40)}});
  ASSERT_EQ(Pid(ann), -1);

  ASSERT_TRUE(service->saveData(&model));

  EXPECT_EQ(Query(path, "select table_name, version from version_table;"), (Rows{{"friends", "1.0"}}));
  EXPECT_EQ(Query(path, "select pid, name, age from friends order by pid;"), (Rows{{"1", "Ann", "31"}, {"2", "Bob", "40"}}));
  const Rows create = Query(path, "select sql from sqlite_master where name='friends';");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_NE(create[0][0].find("pid integer primary key autoincrement"), std::string::npos);
  EXPECT_EQ(model.keyChanges, (std::vector<std::pair<long long, long long>>{{-1, 1}, {-2, 2}}));
  EXPECT_EQ(Pid(ann), 1);
  EXPECT_EQ(Pid(bob), 2);
  EXPECT_FALSE(Flag(ann, kavo::kInsertFlag));
  EXPECT_TRUE(model.updated.empty());
  EXPECT_EQ(model.data.findByKey(2).GetAt("name").toString(), "Bob");
}

TEST_F(DataServiceTest, SavesThatRunNothingOrAreRefused) {
  struct Case {
    const char* table;
    const char* version;
    bool withRow;
    bool expected;
  } cases[] = {
      {"quiet", "1", false, true},  // nothing to write: true, no SQL
      {"", "1", true, false},
      {"named", "", true, false},
  };
  for (const Case& c : cases) {
    TestModel model(c.table, c.version);
    if (c.withRow) model.Add({{"v", Brantel::CVariant(1)}});
    EXPECT_EQ(service->saveData(&model), c.expected) << c.table << "/" << c.version;
  }
  EXPECT_EQ(Query(path, "select name from sqlite_master where type='table';"), (Rows{{"version_table"}}));
  EXPECT_FALSE(service->saveData(nullptr));
}

TEST_F(DataServiceTest, QuotesInNamesAndValuesSurvive) {
  TestModel model("it's \"odd\"", "v'1");
  model.Add({{"o'clock", Brantel::CVariant("it's")}, {"say \"hi\"", Brantel::CVariant("'; drop table x; --")}});
  ASSERT_TRUE(service->saveData(&model));

  TestModel reader("it's \"odd\"", "v'1");
  ASSERT_TRUE(service->loadData(&reader));
  ASSERT_EQ(reader.data.size(), 1u);
  CRecord row = reader.data.getRecords().front();
  EXPECT_EQ(row.GetAt("o'clock").toString(), "it's");
  EXPECT_EQ(row.GetAt("say \"hi\"").toString(), "'; drop table x; --");
  EXPECT_TRUE(reader.updated.empty());  // the version matched
}

TEST_F(DataServiceTest, ItemsInAnotherOrderLandInTheirColumns) {
  TestModel model("pairs", "1");
  model.Add({{"a", Brantel::CVariant("A1")}, {"b", Brantel::CVariant("B1")}});
  model.Add({{"b", Brantel::CVariant("B2")}, {"a", Brantel::CVariant("A2")}});
  ASSERT_TRUE(service->saveData(&model));
  EXPECT_EQ(Query(path, "select a, b from pairs order by pid;"), (Rows{{"A1", "B1"}, {"A2", "B2"}}));
}

TEST_F(DataServiceTest, ValuesReadBackAsWritten) {
  std::string blob(40 * 1024, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
  Brantel::CStreamBuffer buffer;
  buffer.Append(blob.data(), static_cast<int>(blob.size()));
  const double doubles[] = {0.1, 1.0 / 3.0, 1e300, -2.5e-300, 123456789.123456789};

  TestModel model("values", "1");
  model.Add({{"flag", Brantel::CVariant(true)},
             {"big", Brantel::CVariant(9007199254740993LL)},
             {"d0", Brantel::CVariant(doubles[0])},
             {"d1", Brantel::CVariant(doubles[1])},
             {"d2", Brantel::CVariant(doubles[2])},
             {"d3", Brantel::CVariant(doubles[3])},
             {"d4", Brantel::CVariant(doubles[4])},
             {"text", Brantel::CVariant("日本語 text")},
             {"bytes", Brantel::CVariant(buffer)},
             {"list", Brantel::CVariant(Brantel::CVariantList())}});
  ASSERT_TRUE(service->saveData(&model));

  TestModel reader("values", "1");
  ASSERT_TRUE(service->loadData(&reader));
  CRecord row = reader.data.getRecords().front();
  EXPECT_EQ(row.GetAt("flag").int64Val(), 1);
  EXPECT_EQ(row.GetAt("big").int64Val(), 9007199254740993LL);
  const char* names[] = {"d0", "d1", "d2", "d3", "d4"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(row.GetAt(names[i]).GetVariantType(), Brantel::VDT_DOUBLE) << names[i];
    EXPECT_EQ(row.GetAt(names[i]).doubleVal(), doubles[i]) << names[i];
  }
  EXPECT_EQ(row.GetAt("text").toString(), "日本語 text");
  Brantel::CVariant bytes = row.GetAt("bytes");
  ASSERT_EQ(bytes.GetVariantType(), Brantel::VDT_BINARY);
  ASSERT_EQ(bytes.binaryVal().GetStoredSize(), static_cast<int>(blob.size()));
  EXPECT_EQ(std::string(bytes.binaryVal().GetBuffer(), blob.size()), blob);
  EXPECT_EQ(row.GetAt("list").toString(), "");
}

TEST_F(DataServiceTest, UpdatesAndDeletesAreWritten) {
  TestModel model("notes", "1");
  CRecord keep = model.Add({{"text", Brantel::CVariant("draft")}, {"tags", Brantel::CVariant("x")}});
  CRecord drop = model.Add({{"text", Brantel::CVariant("gone")}, {"tags", Brantel::CVariant("y")}});
  ASSERT_TRUE(service->saveData(&model));

  keep.AddData("text", Brantel::CVariant("final"));
  keep.AddData("tags", Brantel::CVariant(Brantel::CVariantList()));  // left out of the update
  keep.AddOptionalData(kavo::kUpdateFlag, Brantel::CVariant(true));
  model.updated.push_back(keep);
  model.removed.push_back(drop);
  ASSERT_TRUE(service->saveData(&model));

  EXPECT_EQ(Query(path, "select pid, text, tags from notes;"), (Rows{{"1", "final", "x"}}));
  EXPECT_FALSE(Flag(keep, kavo::kUpdateFlag));
  EXPECT_TRUE(model.updated.empty());
  EXPECT_TRUE(model.removed.empty());
}

// A statement that fails in the middle of a save rolls the whole save back;
// the record sets, flags and temporary keys stay for the next attempt.
TEST_F(DataServiceTest, FailedInsertRollsBackAndKeepsFlags) {
  TestModel model("items", "1");
  model.Add({{"name", Brantel::CVariant("first")}});
  ASSERT_TRUE(service->saveData(&model));
  ASSERT_EQ(Exec(path, "create trigger refuse before insert on items when new.name='bad' "
                       "begin select raise(abort, 'refused'); end;"),
            SQLITE_OK);

  CRecord good = model.Add({{"name", Brantel::CVariant("good")}});
  CRecord bad = model.Add({{"name", Brantel::CVariant("bad")}});
  CRecord gone = model.data.getRecords().front();
  model.removed.push_back(gone);
  model.keyChanges.clear();

  EXPECT_FALSE(service->saveData(&model));
  EXPECT_EQ(Query(path, "select pid, name from items;"), (Rows{{"1", "first"}}));
  EXPECT_TRUE(model.keyChanges.empty());
  EXPECT_EQ(model.updated.size(), 2u);
  EXPECT_EQ(model.removed.size(), 1u);
  EXPECT_TRUE(Flag(good, kavo::kInsertFlag));
  EXPECT_TRUE(Flag(bad, kavo::kInsertFlag));
  EXPECT_LT(Pid(good), 0);

  // The same sets save once the obstacle is gone.
  ASSERT_EQ(Exec(path, "drop trigger refuse;"), SQLITE_OK);
  ASSERT_TRUE(service->saveData(&model));
  EXPECT_EQ(Query(path, "select name from items order by pid;"), (Rows{{"good"}, {"bad"}}));
  EXPECT_EQ(Pid(good), 2);
  EXPECT_EQ(Pid(bad), 3);
}

TEST_F(DataServiceTest, FailedFirstSaveLeavesNoTable) {
  ASSERT_EQ(Exec(path, "create trigger refuse before insert on version_table "
                       "begin select raise(abort, 'refused'); end;"),
            SQLITE_OK);
  TestModel model("fresh", "1");
  CRecord row = model.Add({{"v", Brantel::CVariant(1)}});
  EXPECT_FALSE(service->saveData(&model));
  EXPECT_FALSE(service->isTable("fresh"));
  EXPECT_TRUE(Flag(row, kavo::kInsertFlag));
  EXPECT_EQ(model.updated.size(), 1u);
}

// A model whose version changed: the load queues the old rows, the save
// rebuilds the table and inserts them in one transaction, and the next save
// of the same version keeps the rebuilt table.
TEST_F(DataServiceTest, VersionChangeRoundTripKeepsTheRebuiltTable) {
  {
    TestModel v1("books", "1");
    for (const char* title : {"oldest", "middle", "newest"}) v1.Add({{"title", Brantel::CVariant(title)}});
    ASSERT_TRUE(service->saveData(&v1));
  }
  // Loaded newest first (keys 3, 2, 1), the rows are re-inserted in that order
  // and get 1, 2, 3: keys that other rows of the data set still hold.

  TestModel v2("books", "2");
  ASSERT_TRUE(service->loadData(&v2));
  ASSERT_EQ(v2.data.size(), 3u);
  ASSERT_EQ(v2.updated.size(), 3u);
  EXPECT_TRUE(service->isTable("books"));  // nothing is dropped before the save

  ASSERT_TRUE(service->saveData(&v2));
  EXPECT_EQ(Query(path, "select version from version_table where table_name='books';"), (Rows{{"2"}}));
  const Rows stored = Query(path, "select pid, title from books order by pid;");
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& row : stored) {
    CRecord found = v2.data.findByKey(std::stoll(row[0]));
    ASSERT_FALSE(found.empty()) << row[0];
    EXPECT_EQ(found.GetAt("title").toString(), row[1]);
    EXPECT_EQ(Pid(found), std::stoll(row[0]));
  }

  v2.Add({{"title", Brantel::CVariant("added")}});
  ASSERT_TRUE(service->saveData(&v2));
  EXPECT_EQ(Query(path, "select count(*) from books;"), (Rows{{"4"}}));
}

TEST_F(DataServiceTest, LoadAppendsAndCustomQueryReplacesTheDefault) {
  TestModel model("events", "1");
  model.Add({{"n", Brantel::CVariant(1)}});
  model.Add({{"n", Brantel::CVariant(2)}});
  ASSERT_TRUE(service->saveData(&model));

  TestModel reader("events", "1");
  ASSERT_TRUE(service->loadData(&reader));
  EXPECT_EQ(reader.data.getRecords().front().GetAt("n").int64Val(), 2);  // newest first
  ASSERT_TRUE(service->loadData(&reader));
  EXPECT_EQ(reader.data.size(), 4u);

  TestModel custom("events", "1");
  custom.customQuery = "select pid, n from events where n = 1;";
  ASSERT_TRUE(service->loadData(&custom));
  EXPECT_EQ(custom.data.size(), 1u);

  TestModel untouched("events", "1");
  EXPECT_TRUE(service->loadDataAsync(&untouched));
  EXPECT_TRUE(untouched.data.empty());
}

// logout writes every queued background save, also when the queue takes
// longer than the task runner's ten-second join.
TEST_F(DataServiceTest, LogoutWritesQueuedBackgroundSaves) {
  TestModel slow("slow", "1");
  slow.Add({{"v", Brantel::CVariant(1)}});
  TestModel quick("quick", "1");
  quick.Add({{"v", Brantel::CVariant(2)}});

  // Hold the slow model's updated set so that its save waits past the join.
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  std::thread holder([&] {
    std::lock_guard<kavo::mutex> hold(slow.updated.lock());
    {
      std::lock_guard<std::mutex> g(m);
      held = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return held; });
  }
  ASSERT_TRUE(service->saveDataAsync(&slow));
  ASSERT_TRUE(service->saveDataAsync(&quick));
  service->logout();
  holder.join();

  EXPECT_FALSE(service->isOpen());
  EXPECT_EQ(Query(path, "select v from slow;"), (Rows{{"1"}}));
  EXPECT_EQ(Query(path, "select v from quick;"), (Rows{{"2"}}));
  EXPECT_EQ(Pid(slow.data.getRecords().front()), 1);  // the shared data set got its key
}

// Background saves of one service and foreground saves of another share the
// pooled connection; each save's transaction keeps the other's statements out.
TEST_F(DataServiceTest, BackgroundAndForegroundSavesOnOneConnectionDoNotMix) {
  std::unique_ptr<kavo::IDataService> other(service->create());
  other->initialize("Test");
  ASSERT_TRUE(other->login("main"));
  constexpr int kSaves = 25;
  std::vector<std::unique_ptr<TestModel>> queued;
  for (int i = 0; i < kSaves; ++i) {
    queued.emplace_back(new TestModel("background", "1"));
    queued.back()->Add({{"n", Brantel::CVariant(i)}});
    ASSERT_TRUE(service->saveDataAsync(queued.back().get()));
  }
  TestModel foreground("foreground", "1");
  for (int i = 0; i < kSaves; ++i) {
    foreground.Add({{"n", Brantel::CVariant(i)}});
    EXPECT_TRUE(other->saveData(&foreground)) << i;
  }
  service->logout();
  EXPECT_EQ(Query(path, "select count(*) from background;"), (Rows{{std::to_string(kSaves)}}));
  EXPECT_EQ(Query(path, "select count(*) from foreground;"), (Rows{{std::to_string(kSaves)}}));
}

// Waits until some other thread holds lock (a try_lock that fails).
void WaitUntilHeld(kavo::mutex& lock, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lock.try_lock()) {
    lock.unlock();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nobody took the lock of " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A client may hold its data set's lock while it marks a row updated (a push
// into its updated set). A background save that meets such a client half
// way must still finish. The removed set's lock stops the save once it holds
// the updated set's; then a client thread takes its data set's lock and
// marks the row, and the save is let go.
TEST_F(DataServiceTest, BackgroundSaveAndAClientHoldingItsDataSetDoNotDeadlock) {
  TestModel model("notes", "1");
  CRecord row = model.Add({{"v", Brantel::CVariant(1)}});
  storage_test::RunWithWatchdog(
      [&] {
        std::thread client;
        {
          std::lock_guard<kavo::mutex> stopSave(model.removed.lock());
          ASSERT_TRUE(service->saveDataAsync(&model));
          WaitUntilHeld(model.updated.lock(), "the updated set");
          client = std::thread([&] {
            std::lock_guard<kavo::mutex> reading(model.data.lock());
            CRecord first = model.data.getRecords().front();
            first.AddData("v", Brantel::CVariant(2));
            first.AddOptionalData(kavo::kUpdateFlag, Brantel::CVariant(true));
            model.updated.push_back(first);
          });
          WaitUntilHeld(model.data.lock(), "the data set");
        }
        client.join();
        EXPECT_TRUE(service->saveDataAsync(&model));
        service->logout();
      },
      std::chrono::seconds(60), "background save against a client holding its data set");

  EXPECT_EQ(Pid(row), 1);
  EXPECT_EQ(Query(path, "select pid, v from notes;"), (Rows{{"1", "2"}}));
  EXPECT_TRUE(model.updated.empty());
}

// A load of a model meets a background save of that model: the load has
// read its rows on the connection when the save takes the model's sets, and
// then waits for the data set to append them. It must not keep the
// connection while it waits, as the save needs the connection next. A
// function in the load's query holds the load on the connection until the
// save holds the sets.
TEST_F(DataServiceTest, LoadDuringABackgroundSaveOfTheSameModel) {
  TestModel model("notes", "1");
  model.Add({{"v", Brantel::CVariant(1)}});
  ASSERT_TRUE(service->saveData(&model));
  model.Add({{"v", Brantel::CVariant(2)}});

  static std::atomic<bool> reached;
  static std::atomic<bool> go;
  reached = false;
  go = false;
  sqlite3* handle = CSingletonT<kavo::CDBPool>::Instance()->getDBConnector(path)->getHandle();
  ASSERT_EQ(sqlite3_create_function(
                handle, "reached", 0, SQLITE_UTF8, nullptr,
                [](sqlite3_context* context, int, sqlite3_value**) {
                  reached = true;
                  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                  while (!go && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  sqlite3_result_int(context, 1);
                },
                nullptr, nullptr),
            SQLITE_OK);
  model.customQuery = "select * from notes where reached() order by pid desc;";

  storage_test::RunWithWatchdog(
      [&] {
        std::thread loader;
        {
          std::lock_guard<kavo::mutex> stopSave(model.removed.lock());
          loader = std::thread([&] { EXPECT_TRUE(service->loadData(&model)); });
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!reached && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          EXPECT_TRUE(reached);
          EXPECT_TRUE(service->saveDataAsync(&model));
          WaitUntilHeld(model.updated.lock(), "the updated set");
          go = true;
        }
        loader.join();
        service->logout();
      },
      std::chrono::seconds(90), "load during a background save of the same model");

  EXPECT_EQ(Query(path, "select pid, v from notes order by pid;"), (Rows{{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(model.data.size(), 3u);  // the two rows and the one the load read before the save
}

// A client thread adds rows and reads its data set under the set's lock
// while background saves of the same model run; every row is stored once and
// ends with its own key (run under ThreadSanitizer too).
TEST_F(DataServiceTest, ClientWorksOnItsSetsDuringBackgroundSaves) {
  constexpr int kRows = 60;
  TestModel model("journal", "1");
  storage_test::RunWithWatchdog(
      [&] {
        std::thread client([&] {
          for (int i = 0; i < kRows; ++i) {
            CRecord row = storage_test::MakeRecord({{"n", Brantel::CVariant(i)}});
            model.data.push_back(row);
            std::lock_guard<kavo::mutex> reading(model.data.lock());
            long long stored = 0;
            for (const CRecord& record : model.data.getRecords()) stored += Pid(record) > 0 ? 1 : 0;
            EXPECT_LE(stored, i);
            row.AddOptionalData(kavo::kInsertFlag, Brantel::CVariant(true));
            model.updated.push_back(row);
          }
        });
        for (int i = 0; i < kRows; ++i) EXPECT_TRUE(service->saveDataAsync(&model));
        client.join();
        EXPECT_TRUE(service->saveDataAsync(&model));
        service->logout();
      },
      std::chrono::seconds(120), "background saves against a client working on its sets");

  EXPECT_EQ(Query(path, "select count(*), count(distinct n) from journal;"),
            (Rows{{std::to_string(kRows), std::to_string(kRows)}}));
  std::set<long long> keys;
  for (const CRecord& record : model.data.getRecords()) {
    const long long pid = Pid(record);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(Query(path, "select n from journal where pid=" + std::to_string(pid) + ";"),
              (Rows{{record.GetAt("n").toString()}}));
    keys.insert(pid);
  }
  EXPECT_EQ(keys.size(), static_cast<size_t>(kRows));
}

TEST_F(DataServiceTest, RemoveDeletesTheDatabaseAndRefusesEscapingNames) {
  const std::string outside = library.path() + "/Containers/Test/keep.db";
  ASSERT_EQ(Exec(outside, "create table k (v);"), SQLITE_OK);
  for (const char* name : {"../keep", "a/b", "..", ""}) EXPECT_FALSE(service->remove(name)) << name;
  struct stat info;
  EXPECT_EQ(stat(outside.c_str(), &info), 0);
  EXPECT_TRUE(service->isOpen());

  EXPECT_TRUE(service->remove("main"));
  EXPECT_FALSE(service->isOpen());
  EXPECT_NE(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(service->remove("never_made"));
}

TEST_F(DataServiceTest, WithoutConnection) {
  service->logout();
  TestModel model("t", "1");
  model.Add({{"v", Brantel::CVariant(1)}});
  kavo::CRecordSet rows;
  EXPECT_FALSE(service->saveData(&model));
  EXPECT_FALSE(service->loadData(&model));
  EXPECT_FALSE(service->isTable("version_table"));
  EXPECT_FALSE(service->execute("select 1;", rows));
  EXPECT_EQ(service->execute("select 1;"), 0);
  EXPECT_EQ(service->executeScalar("select 1;"), 0);
}

TEST_F(DataServiceTest, ServicesOnOneFileShareThePooledConnection) {
  std::unique_ptr<kavo::IDataService> other(service->create());
  other->initialize("Test");
  ASSERT_TRUE(other->login("main"));
  EXPECT_EQ(CSingletonT<kavo::CDBPool>::Instance()->size(), 1u);
  EXPECT_EQ(other->execute("create table shared (v);"), 0);
  EXPECT_TRUE(service->isTable("shared"));
}

}  // namespace
