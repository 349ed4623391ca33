/*
 * Exercises the SQLite connector, the connector pool and the database path helpers against real
 * database files in a temporary directory. ConnectorTest opens a fresh file for each test, so
 * every test starts from an empty database on an open connector. The connector tests check how
 * query results are mapped into CRecordSet rows, how executeScalar turns a value into an int, how
 * failures leave state, and that a transaction belongs to the thread that began it. PoolTest
 * destroys the CDBPool singleton after each test, so each pool test starts with no entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include "DBConnector.h"
#include "DBPath.h"
#include "DBPool.h"
#include "StorageTestSupport.h"

namespace {

using kavo::CDBConnector;
using kavo::CDBPool;
using kavo::CRecord;
using kavo::CRecordSet;

// The fixture members are built before SetUp runs, and SetUp asserts the open, so a test body only
// runs on an open connector whose file lies in its own temporary directory.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("test.db");
    ASSERT_TRUE(connector.open(path));
  }

  testing_support::TempDir dir;
  std::string path;
  CDBConnector connector;
};

// Only a pid column in first position is lifted out of the items into optional data. In second
// position it stays an ordinary INT64 item, and the record set then gives the row a temporary key,
// -1 for the first row without one.
TEST_F(ConnectorTest, FirstPidColumnGoesToOptionalDataOtherwiseItIsAnItem) {
  ASSERT_EQ(connector.execute("create table t (pid integer primary key, name text);"
                              "insert into t values (7, 'seven');"),
            0);
  CRecordSet pidFirst;
  ASSERT_TRUE(connector.execute("select pid, name from t;", pidFirst));
  ASSERT_EQ(pidFirst.size(), 1u);
  CRecord row = pidFirst.getRecords().front();
  EXPECT_EQ(row.size(), 1u);
  EXPECT_EQ(row.GetKey(0), "name");
  EXPECT_EQ(row.GetOptionalData("pid").int64Val(), 7);
  EXPECT_EQ(pidFirst.find("pid", "7").GetAt("name").toString(), "seven");

  CRecordSet pidSecond;
  ASSERT_TRUE(connector.execute("select name, pid from t;", pidSecond));
  row = pidSecond.getRecords().front();
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(row.GetAt("pid").GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(row.GetOptionalData("pid").int64Val(), -1);  // a temporary key
}

// Each column is typed by SQLite's storage class of the value: integer to INT64, real to DOUBLE,
// text to STRING. A row whose columns are all NULL yields no record at all, so three inserts give
// two rows.
TEST_F(ConnectorTest, ColumnValuesByStorageClassAndAllNullRowsDropped) {
  ASSERT_EQ(connector.execute("create table t (a, b, c);"
                              "insert into t values (1, 2.5, 'x');"
                              "insert into t values (NULL, NULL, NULL);"
                              "insert into t values (NULL, NULL, 'only');"),
            0);
  CRecordSet rows;
  ASSERT_TRUE(connector.execute("select a, b, c from t order by rowid;", rows));
  ASSERT_EQ(rows.size(), 2u);
  CRecord first = rows.getRecords().front();
  EXPECT_EQ(first.GetAt("a").GetVariantType(), Brantel::VDT_INT64);
  EXPECT_EQ(first.GetAt("b").GetVariantType(), Brantel::VDT_DOUBLE);
  EXPECT_EQ(first.GetAt("c").GetVariantType(), Brantel::VDT_STRING);
  CRecord last = rows.getRecords().back();
  EXPECT_EQ(last.size(), 1u);  // NULL columns are left out
  EXPECT_EQ(last.GetAt("c").toString(), "only");
}

// With a record set, the return value says whether the set holds records after the query: an empty
// result on an empty set is false, while the same empty result on a set already holding one record
// is true and adds nothing.
TEST_F(ConnectorTest, QueryWithoutRowsCountsEarlierRecords) {
  ASSERT_EQ(connector.execute("create table t (a);"), 0);
  CRecordSet empty;
  EXPECT_FALSE(connector.execute("select a from t;", empty));
  CRecordSet held;
  CRecord earlier = storage_test::MakeRecord({{"a", Brantel::CVariant(1)}});
  held.push_back(earlier);
  EXPECT_TRUE(connector.execute("select a from t;", held));
  EXPECT_EQ(held.size(), 1u);
  // Statements without result columns give false even on a filled set.
  EXPECT_FALSE(connector.execute("insert into t values (1);", held));
}

// executeScalar reads the first item of the first record as an int and gives -1 when there is
// none. Text is read by its leading digits, so '42abc' gives 42 and 'abc' gives 0. 3000000000
// exceeds 2147483647, so it is clamped to INT_MAX, and its negation is clamped to INT_MIN.
TEST_F(ConnectorTest, ExecuteScalarCases) {
  ASSERT_EQ(connector.execute("create table t (pid integer primary key, v);"
                              "insert into t values (1, 'abc');"
                              "insert into t values (2, '42abc');"
                              "insert into t values (3, 3000000000);"),
            0);
  struct Case {
    const char* sql;
    int expected;
  } cases[] = {
      {"select count(*) from t;", 3},
      {"select v from t where pid=99;", -1},        // no row
      {"select v from t where pid=1;", 0},          // text without digits
      {"select v from t where pid=2;", 42},         // leading digits
      {"select pid from t where pid=1;", -1},       // only pid: no item, no record
      {"insert into t values (4, 'x');", -1},       // no rows
      {"select v from t where pid=3;", INT_MAX},    // beyond int: clamped
      {"select -v from t where pid=3;", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(connector.executeScalar(c.sql), c.expected) << c.sql;
}

TEST_F(ConnectorTest, LargeBlobIsReadWhole) {
  // 40 KiB is filled with a varying byte pattern, so a read that stops early or shifts the bytes
  // would not compare equal.
  std::string bytes(40 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  ASSERT_EQ(connector.execute("create table t (b blob);"), 0);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(connector.getHandle(), "insert into t values (?);", -1, &stmt, nullptr), SQLITE_OK);
  // SQLITE_STATIC is enough because bytes outlives the step that copies them into the table.
  sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);

  CRecordSet rows;
  ASSERT_TRUE(connector.execute("select b from t;", rows));
  Brantel::CVariant value = rows.getRecords().front().GetAt("b");
  ASSERT_EQ(value.GetVariantType(), Brantel::VDT_BINARY);
  Brantel::CStreamBuffer& buffer = value.binaryVal();
  ASSERT_EQ(buffer.GetStoredSize(), static_cast<int>(bytes.size()));
  EXPECT_EQ(std::string(buffer.GetBuffer(), bytes.size()), bytes);
}

// After close, execute without a record set returns 1, the record-set form returns false and
// leaves earlier rows in place, and executeScalar gives -1.
TEST_F(ConnectorTest, ClosedConnectorRefusesAndLeavesRowsAlone) {
  connector.close();
  EXPECT_FALSE(connector.isOpen());
  EXPECT_EQ(connector.execute("select 1;"), 1);
  CRecordSet rows;
  CRecord earlier = storage_test::MakeRecord({{"a", Brantel::CVariant(1)}});
  rows.push_back(earlier);
  EXPECT_FALSE(connector.execute("select 1 as x;", rows));
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(connector.executeScalar("select 1;"), -1);
}

// The open fails because the parent folders do not exist. The handle stays null, the failure is
// logged with the sqlite3_open prefix, and the same object can open a valid path afterwards.
TEST(Connector, FailedOpenIsNotOpenAndCanBeRetried) {
  testing_support::TempDir dir;
  CDBConnector connector;
  EXPECT_FALSE(connector.open(dir.file("missing/folder/x.db")));
  EXPECT_FALSE(connector.isOpen());
  EXPECT_EQ(connector.getHandle(), nullptr);
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("fail in sqlite3_open : "), std::string::npos);
  EXPECT_TRUE(connector.open(dir.file("x.db")));
  EXPECT_TRUE(connector.isOpen());
}

// A transaction belongs to the thread that began it: another thread's
// statement waits for its end instead of joining it (and being rolled back
// with it).
TEST_F(ConnectorTest, OtherThreadsDoNotJoinATransaction) {
  ASSERT_EQ(connector.execute("create table t (v);"), 0);
  ASSERT_TRUE(connector.beginTransaction());
  ASSERT_EQ(connector.execute("insert into t values ('mine');"), 0);
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_EQ(connector.execute("insert into t values ('theirs');"), 0);
    done = true;
  });
  // The pause gives the other thread time to run. If its insert joined the open transaction it
  // would finish at once and done would already be true.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // The rollback undoes only 'mine' and releases the transaction, which lets the waiting insert
  // run on its own, so only 'theirs' is stored.
  connector.rollbackTransaction();
  other.join();
  // The database is read from the file through a separate path rather than through this connector.
  EXPECT_EQ(storage_test::Query(path, "select v from t;"),
            (std::vector<std::vector<std::string>>{{"theirs"}}));
}

// A deferred foreign key is only checked at commit, so the insert of 5 succeeds but the commit
// fails and the connector rolls the transaction back.
TEST_F(ConnectorTest, FailedCommitRollsBack) {
  ASSERT_EQ(connector.execute("create table p (id integer primary key);"
                              "create table c (pid integer references p(id) deferrable initially deferred);"
                              "pragma foreign_keys = on;"),
            0);
  ASSERT_TRUE(connector.beginTransaction());
  ASSERT_EQ(connector.execute("insert into c values (5);"), 0);  // checked at commit
  EXPECT_FALSE(connector.commitTransaction());
  // The row count is 0, so the rollback took effect. If the transaction lock stayed held, the
  // insert from the other thread would wait and join would never return.
  EXPECT_EQ(connector.executeScalar("select count(*) from c;"), 0);
  // The transaction lock is free again.
  std::thread other([&] { EXPECT_EQ(connector.execute("insert into p values (1);"), 0); });
  other.join();
}

class PoolTest : public ::testing::Test {
 protected:
  // Destroying the singleton closes and drops every pooled connector, so each test's size checks
  // count only its own entries.
  void TearDown() override { CSingletonT<CDBPool>::Destroy(); }
  testing_support::TempDir dir;
};

// The pool is keyed by the path string exactly as given. Paths that differ only in letter case map
// to two connectors on two files, a repeated path returns the same pointer, and a table created
// through one connector is absent in the other.
TEST_F(PoolTest, KeysByExactPath) {
  mkdir(dir.file("A").c_str(), 0700);
  mkdir(dir.file("a").c_str(), 0700);
  CDBPool* pool = CSingletonT<CDBPool>::Instance();
  CDBConnector* upper = pool->getDBConnector(dir.file("A/B.db"));
  CDBConnector* lower = pool->getDBConnector(dir.file("a/b.db"));
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(pool->getDBConnector(dir.file("A/B.db")), upper);
  ASSERT_EQ(upper->execute("create table only_upper (v);"), 0);
  EXPECT_EQ(lower->executeScalar("select count(*) from sqlite_master where name='only_upper';"), 0);
  EXPECT_EQ(pool->size(), 2u);
}

// A failed open leaves no entry. A connector closed by its user stays pooled and is handed back
// still closed rather than reopened, and clear removes every entry.
TEST_F(PoolTest, FailedOpenMakesNoEntryAndClosedConnectorsStay) {
  CDBPool* pool = CSingletonT<CDBPool>::Instance();
  EXPECT_EQ(pool->getDBConnector(dir.file("no/such/folder.db")), nullptr);
  EXPECT_EQ(pool->size(), 0u);
  CDBConnector* connector = pool->getDBConnector(dir.file("x.db"));
  ASSERT_NE(connector, nullptr);
  connector->close();
  EXPECT_EQ(pool->getDBConnector(dir.file("x.db")), connector);
  EXPECT_FALSE(connector->isOpen());
  pool->clear();
  EXPECT_EQ(pool->size(), 0u);
}

// BuildDatabasePath places the file under <library>/Containers/<container>/Data and creates that
// folder as a side effect.
TEST(DatabasePath, ContainerFolderIsCreatedUnderTheLibraryFolder) {
  storage_test::LibraryFolder library;
  const std::string path = kavo::BuildDatabasePath("Box", "notes");
  EXPECT_EQ(path, library.path() + "/Containers/Box/Data/notes.db");
  struct stat info;
  ASSERT_EQ(stat((library.path() + "/Containers/Box/Data").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The empty container: the doubled slash is collapsed.
  EXPECT_EQ(kavo::BuildDatabasePath("", "notes"), library.path() + "/Containers/Data/notes.db");
}

// A single dot inside a name is allowed. Empty names, any slash, and any run of two dots, even
// inside a name such as x..y, are refused.
TEST(DatabasePath, SafeNames) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"user_1", true}, {"a.b", true}, {"", false}, {"..", false},
               {"../x", false},  {"a/b", false}, {"/abs", false}, {"x..y", false}};
  for (const Case& c : cases) EXPECT_EQ(kavo::IsSafeDatabaseName(c.name), c.safe) << c.name;
}

}  // namespace
