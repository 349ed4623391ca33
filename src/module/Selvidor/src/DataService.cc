/*
 * Moves a serializer's record sets into and out of one table each in the database of the current
 * login, reaching that database through the pool's shared connector. login drains pending
 * background saves, fetches and reopens the pooled connector, and empties the version cache.
 * logout drains the queue, stops the worker and closes the connector. saveData checks the model's
 * version against version_table, rebuilds the table when it differs, then writes the flagged
 * inserts, updates and deletes in one transaction. loadData reads the rows and, when the version
 * does not check, queues the rows read for insertion by the next save.
 */
#include "DataService.h"

#include <algorithm>

#include <boost/filesystem.hpp>

#include <Brantel/Logger.h>

#include "BackgroundTask.h"
#include "DBConnector.h"
#include "DBPath.h"
#include "DBPool.h"
#include "SqlText.h"

namespace kavo {

namespace {

// Locks the record sets of a save in the order data, updated, removed (the
// order every thread keeps, see RecordSet.h); each lock once, when sets of
// the model share one.
class SaveLocks {
 public:
  // Each lock is gathered first and then locked in the gathered order, so a set that shares its
  // mutex with an earlier one is neither locked twice nor locked out of order.
  SaveLocks(CRecordSet* data, CRecordSet& updated, CRecordSet& removed) {
    if (data) __add(data->lock());
    __add(updated.lock());
    __add(removed.lock());
    for (mutex* lock : m_locks) lock->lock();
  }
  ~SaveLocks() {
    // Unlocking runs in reverse order of locking.
    for (std::vector<mutex*>::reverse_iterator it = m_locks.rbegin(); it != m_locks.rend(); ++it) (*it)->unlock();
  }
  SaveLocks(const SaveLocks&) = delete;
  SaveLocks& operator=(const SaveLocks&) = delete;

 private:
  // Compares mutex addresses, so a mutex shared by several sets is kept once, in the place where
  // it was first added.
  void __add(mutex& lock) {
    if (std::find(m_locks.begin(), m_locks.end(), &lock) == m_locks.end()) m_locks.push_back(&lock);
  }
  std::vector<mutex*> m_locks;
};

// An absent flag reads as false through boolVal.
bool FlagIsSet(const CRecord& record, const char* flag) { return record.GetOptionalData(flag).boolVal(); }

}  // namespace

// Uses one worker thread, so queued saves run one after another in the order they were added. When
// no tasker can be created, m_pTasker stays null: saveDataAsync then refuses, and draining does
// nothing.
CDataService::CDataService() : m_pTasker(nullptr), m_pConnection(nullptr) {
  Brantel::CAsyncTasker* tasker = Brantel::CAsyncTaskerFactory::CreateAsyncTasker();
  if (tasker) tasker->Initialize(1, false);
  m_pTasker = tasker;
}

CDataService::~CDataService() {
  __drainBackgroundWork();
  delete m_pTasker;
  m_pTasker = nullptr;
}

bool CDataService::initialize(const std::string& name) {
  // Only the container name is stored; it becomes the folder part of every database path this
  // service builds.
  m_container = name;
  return true;
}

void CDataService::finalize() {}

std::string CDataService::__buildDBPath(const std::string& db) { return BuildDatabasePath(m_container, db); }

CDBConnector* CDataService::__connection() {
  std::lock_guard<std::mutex> guard(m_connectionMutex);
  return m_pConnection;
}

void CDataService::__drainBackgroundWork() {
  if (!m_pTasker) return;
  // Join gives up after about ten seconds; queued saves are written, never
  // dropped, so wait on until the queue is empty.
  for (;;) {
    // After each Join the task count is checked again, and the loop only ends when it reads zero.
    m_pTasker->Join();
    if (m_pTasker->GetTaskCount() == 0) break;
    BRANTEL_LOG(5, "background saves still pending : %d", m_pTasker->GetTaskCount());
  }
}

bool CDataService::login(const std::string& db) {
  // Saves queued for the earlier login go to the earlier database.
  __drainBackgroundWork();
  const std::string path = __buildDBPath(db);
  // The pool opens a connector on first use; a path it has already seen returns the pooled
  // connector, which may have been closed by an earlier logout.
  CDBConnector* connection = CSingletonT<CDBPool>::Instance()->getDBConnector(path);
  {
    std::lock_guard<std::mutex> guard(m_connectionMutex);
    // The pointer is replaced even when it is null, so after a failed login the other calls act as
    // if nothing were open.
    m_pConnection = connection;
  }
  bool opened = false;
  if (connection) {
    // open is called again so that a pooled connector closed by logout or remove is reopened for
    // this login.
    opened = connection->open(path);
    // version_table must exist before any save checks or writes a model's version.
    if (opened && !__isTable(connection, kVerInfoTable)) connection->execute(kVerInfoTableCreate);
  }
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    // Cached versions were confirmed against the previous database, so they are dropped whenever a
    // new database is logged in to.
    m_versionCache.clear();
  }
  return opened;
}

void CDataService::logout() {
  __drainBackgroundWork();
  // Stops the worker only after the drain, so no queued save is lost.
  if (m_pTasker) m_pTasker->StopTask();
  CDBConnector* connection = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_connectionMutex);
    connection = m_pConnection;
    m_pConnection = nullptr;
  }
  // The connector is closed but stays in the pool, and the next login to the same path reopens it.
  if (connection) connection->close();
}

bool CDataService::isOpen() {
  CDBConnector* connection = __connection();
  return connection && connection->isOpen();
}

bool CDataService::isTable(const std::string& name) { return __isTable(__connection(), name); }

bool CDataService::__isTable(CDBConnector* connection, const std::string& name) {
  if (!connection || !connection->isOpen()) return false;
  // Counts sqlite_master rows of type table with that name. The name is escaped as a literal, so a
  // quote inside it cannot end the string.
  return connection->executeScalar(FormatText(kTableCheckQuery, EscapeLiteral(name).c_str())) > 0;
}

bool CDataService::remove(const std::string& db) {
  // The name must not reach outside the Data folder.
  if (!IsSafeDatabaseName(db)) {
    BRANTEL_LOG(5, "refused database name : %s", db.c_str());
    return false;
  }
  __drainBackgroundWork();
  CDBConnector* connection = __connection();
  // The current connection is closed before the file is removed.
  if (connection && connection->isOpen()) connection->close();
  const std::string path = __buildDBPath(db);
  boost::system::error_code error;
  // This is the error_code overload, so a failure is reported through error and nothing is thrown.
  boost::filesystem::remove_all(path, error);
  if (error) {
    BRANTEL_LOG(5, "fail in remove : %s %s", path.c_str(), error.message().c_str());
    return false;
  }
  // A leftover journal would be played into a new database of that name.
  static const char* const kCompanions[] = {"-journal", "-wal", "-shm"};
  for (const char* suffix : kCompanions) {
    boost::system::error_code ignored;
    // A companion file that does not exist is not an error here, so each result is ignored.
    boost::filesystem::remove(path + suffix, ignored);
  }
  return true;
}

bool CDataService::execute(const std::string& sql, CRecordSet& rows) {
  CDBConnector* connection = __connection();
  // Without a login these return false or zero rather than touching a null connector.
  return connection ? connection->execute(sql, rows) : false;
}

int CDataService::execute(const std::string& sql) {
  CDBConnector* connection = __connection();
  return connection ? connection->execute(sql) : 0;
}

int CDataService::executeScalar(const std::string& sql) {
  CDBConnector* connection = __connection();
  return connection ? connection->executeScalar(sql) : 0;
}

bool CDataService::saveDataAsync(IDataSerializer* serializer) {
  if (!serializer || !m_pTasker) return false;
  // The task carries this service and the serializer. Once AddTask accepts it, the task belongs to
  // the tasker, and only on refusal is it deleted here.
  CBackgroundTask* task = new CBackgroundTask(this, kBackgroundSave);
  task->setSerializer(serializer);
  if (!m_pTasker->AddTask(task)) {
    delete task;
    return false;
  }
  return true;
}

// Reports success without loading anything.
bool CDataService::loadDataAsync(IDataSerializer*) { return true; }

bool CDataService::operator<<(IDataSerializer* serializer) { return saveData(serializer); }

bool CDataService::operator>>(IDataSerializer* serializer) { return loadData(serializer); }

IDataService* CDataService::create() { return new CDataService; }

bool CDataService::saveData(IDataSerializer* s) {
  CDBConnector* connection = __connection();
  if (!connection || !s) return false;
  const std::string name = s->getTableName();
  const std::string version = s->getTableVersion();
  if (name.empty() || version.empty()) return false;

  // A background save re-keys the data set itself, so it holds that set's
  // lock for the whole save (readers that hold it see the save whole). A
  // model's own updatePrimaryKey takes the locks it needs, so for a model
  // the data set is re-keyed after the save's locks are released: the data
  // set's lock is never taken inside the updated set's.
  CBackgroundTask* task = dynamic_cast<CBackgroundTask*>(s);
  // Rows written are collected here and acted on only after the commit, so a rollback leaves no
  // flag or key changed.
  std::vector<SavedRow> saved;
  {
    CRecordSet& updated = s->getUpdatedData();
    CRecordSet& removed = s->getRemovedData();
    // The data set joins the locks only for a background task, whose own data set is re-keyed
    // inside the locks.
    SaveLocks locks(task ? &task->getData() : nullptr, updated, removed);
    // An empty save succeeds without opening a transaction. The locks are released by SaveLocks'
    // destructor on this return and on every early return below.
    if (updated.empty() && removed.empty()) return true;

    bool rebuild = false;
    {
      // Every early return from this block leaves before the commit, so none of the statements run
      // in it take effect.
      CDBTransaction transaction(connection);
      if (!transaction.active()) return false;
      // A failed version check leads to a rebuild: drop or clean up, create from the first updated
      // record, and write a new version row. This all happens inside the same transaction.
      rebuild = !__checkTableVersion(connection, s);
      if (rebuild && !__rebuildTable(connection, s)) return false;
      if (!__updateData(connection, s, saved)) return false;
      if (!transaction.commit()) return false;
    }

    // Committed: now the cache, the flags and the keys follow the database.
    if (rebuild) __cacheVersion(name, version);
    for (SavedRow& row : saved) {
      if (row.inserted) {
        row.record.AddOptionalData(kInsertFlag, Brantel::CVariant(false));
        if (task) {
          // The WithLockHeld variant is used because the data set's lock is already held by
          // SaveLocks. The record then receives the row id the database assigned in place of its
          // previous key.
          task->getData().updatePrimaryKeyWithLockHeld(row.oldKey, row.newKey);
          row.record.AddOptionalData(kPrimaryKeyName, Brantel::CVariant(row.newKey));
        }
      } else {
        row.record.AddOptionalData(kUpdateFlag, Brantel::CVariant(false));
      }
    }
    // Sets are emptied under their held locks, so a reader never sees flags cleared while records
    // remain queued.
    removed.clearWithLockHeld();
    updated.clearWithLockHeld();
  }
  if (task) return true;
  for (SavedRow& row : saved) {
    if (!row.inserted) continue;
    // For a model, updatePrimaryKey takes its own locks, so it runs only here, after SaveLocks has
    // released the set locks.
    s->updatePrimaryKey(row.oldKey, row.newKey);
    row.record.AddOptionalData(kPrimaryKeyName, Brantel::CVariant(row.newKey));
  }
  return true;
}

bool CDataService::__checkTableVersion(CDBConnector* connection, IDataSerializer* s) {
  if (!connection || !s) return false;
  const std::string name = s->getTableName();
  const std::string version = s->getTableVersion();
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    std::map<std::string, std::string>::iterator it = m_versionCache.find(name);
    // A cached empty version counts as a miss and falls through to the query.
    if (it != m_versionCache.end() && !it->second.empty()) return it->second == version;
  }
  CRecordSet rows;
  const std::string sql =
      FormatText(kVersionCheckQuery, kVerInfoTable, EscapeLiteral(name).c_str(), EscapeLiteral(version).c_str());
  if (!connection->execute(sql, rows)) return false;
  __cacheVersion(name, version);
  return true;
}

bool CDataService::__dropTable(CDBConnector* connection, const std::string& name) {
  // execute returning anything but zero is taken as failure, here and in the version-row helpers
  // below.
  if (connection->execute(FormatText(kDropTableQuery, QuoteIdentifier(name).c_str())) != 0) return false;
  __forgetVersion(name);
  // The version row is deleted together with its table, so a later check cannot find a version for
  // a table that is gone.
  return __deleteVersion(connection, name);
}

bool CDataService::__deleteVersion(CDBConnector* connection, const std::string& name) {
  return connection->execute(FormatText(kVerInfoTableDelete, EscapeLiteral(name).c_str())) == 0;
}

bool CDataService::__insertVersion(CDBConnector* connection, const std::string& name, const std::string& version) {
  return connection->execute(FormatText(kVerInfoTableInsert, EscapeLiteral(name).c_str(),
                                        EscapeLiteral(version).c_str())) == 0;
}

bool CDataService::__rebuildTable(CDBConnector* connection, IDataSerializer* s) {
  const std::string name = s->getTableName();
  __forgetVersion(name);
  // When no table exists, any version row left without its table is still deleted, so the insert
  // after the create cannot meet an old row for the same name.
  if (__isTable(connection, name)) {
    if (!__dropTable(connection, name)) return false;
  } else if (!__deleteVersion(connection, name)) {  // a version row without its table
    return false;
  }
  return __createTable(connection, s);
}

bool CDataService::__createTable(CDBConnector* connection, IDataSerializer* s) {
  CRecordSet& updated = s->getUpdatedData();
  // Columns are taken from the first updated record, so a rebuild with nothing to insert or update
  // fails and rolls the save back.
  if (updated.empty()) return false;
  CRecord& first = updated.getRecords().front();
  std::string columns;
  columns.reserve(kStatementBufferSize);
  const int count = static_cast<int>(first.size());
  for (int i = 0; i < count; ++i) {
    const std::string column = first.GetKey(i);
    // Items are matched by position. For example, a first record with a=1 (int) and b=2.5 (double)
    // gives the column list "a" integer, "b" double.
    if (column.empty()) continue;  // an unnamed item has no column
    columns += FormatText("%s %s, ", QuoteIdentifier(column).c_str(), ColumnTypeOf(first[i]));
  }
  const std::string name = s->getTableName();
  if (columns.empty()) {
    Brantel::CLogger(__FILE__, "__createTable", __LINE__)(5, "fail in execute : %s", "no columns");
    return false;
  }
  // Drops the trailing ", " left by the loop, which the emptiness check above guarantees is
  // present.
  columns.erase(columns.size() - 2);
  const std::string sql = FormatText(kCreateTableQuery, QuoteIdentifier(name).c_str(), columns.c_str());
  if (connection->execute(sql) != 0) {
    Brantel::CLogger(__FILE__, "__createTable", __LINE__)(5, "fail in execute : %s", sql.c_str());
    return false;
  }
  // The version row is written in the same transaction as the new table.
  return __insertVersion(connection, name, s->getTableVersion());
}

bool CDataService::__updateData(CDBConnector* connection, IDataSerializer* s, std::vector<SavedRow>& saved) {
  const std::string name = s->getTableName();
  CRecordSet::RecordList& updated = s->getUpdatedData().getRecords();
  for (CRecordSet::RecordList::iterator it = updated.begin(); it != updated.end(); ++it) {
    CRecord& record = *it;
    // The insert flag is checked first, so a record marked both for insertion and for update is
    // only inserted.
    if (FlagIsSet(record, kInsertFlag)) {
      if (connection->execute(__buildInsertQuery(name, record)) != 0) return false;
      // The new row id is read right after its own insert, before any other statement on this
      // connector in the transaction.
      const long long newKey = connection->lastInsertRowId();
      // The old key is the pid the record carried in memory; after the commit, saveData maps it to
      // newKey.
      SavedRow row = {record, record.GetOptionalData(kPrimaryKeyName).int64Val(), newKey, true};
      saved.push_back(row);
    } else if (FlagIsSet(record, kUpdateFlag)) {
      const std::string sql = __buildUpdateQuery(name, record);
      // Nothing to assign: nothing to write.
      if (!sql.empty() && connection->execute(sql) != 0) return false;
      SavedRow row = {record, 0, 0, false};
      saved.push_back(row);
    }
  }
  CRecordSet::RecordList& removed = s->getRemovedData().getRecords();
  for (CRecordSet::RecordList::iterator it = removed.begin(); it != removed.end(); ++it) {
    // Deletes run after the inserts and updates, each addressed by the record's pid.
    if (connection->execute(__buildDeleteQuery(name, *it)) != 0) return false;
  }
  return true;
}

std::string CDataService::__buildInsertQuery(const std::string& table, CRecord& record) {
  std::string columns;
  std::string values;
  columns.reserve(kStatementBufferSize);
  values.reserve(kStatementBufferSize);
  const int count = static_cast<int>(record.size());
  for (int i = 0; i < count; ++i) {
    const std::string column = record.GetKey(i);
    if (column.empty()) continue;
    // Each column is prefixed with ", " so it follows the template's fixed pid. For example, items
    // a=1 and b="x" give insert into "t" ( pid, "a", "b" ) values( NULL, 1, 'x' ); so the database
    // chooses the pid.
    columns += ", " + QuoteIdentifier(column);
    values += ", " + SqlValue(record[i]);
  }
  return FormatText(kInsertQuery, QuoteIdentifier(table).c_str(), columns.c_str(), values.c_str());
}

std::string CDataService::__buildUpdateQuery(const std::string& table, CRecord& record) {
  std::string assignments;
  assignments.reserve(kStatementBufferSize);
  const int count = static_cast<int>(record.size());
  for (int i = 0; i < count; ++i) {
    const std::string column = record.GetKey(i);
    // Items with no SQL value are left out of the SET list, so an update keeps their stored column
    // values.
    if (column.empty() || ClassifyValue(record[i]) == kSqlNothing) continue;
    assignments += FormatText("%s=%s, ", QuoteIdentifier(column).c_str(), SqlValue(record[i]).c_str());
  }
  if (assignments.empty()) return std::string();
  // Removes the trailing ", " of the last assignment.
  assignments.erase(assignments.size() - 2);
  return FormatText(kUpdateQuery, QuoteIdentifier(table).c_str(), assignments.c_str(),
                    static_cast<long long>(record.GetOptionalData(kPrimaryKeyName).int64Val()));
}

std::string CDataService::__buildDeleteQuery(const std::string& table, CRecord& record) {
  return FormatText(kDeleteQuery, QuoteIdentifier(table).c_str(),
                    static_cast<long long>(record.GetOptionalData(kPrimaryKeyName).int64Val()));
}

bool CDataService::loadData(IDataSerializer* s) {
  CDBConnector* connection = __connection();
  if (!connection || !s) return false;
  CRecordSet& data = s->getData();
  // The set's size before the select marks where the rows read by this call begin; records past
  // that index are treated as the loaded ones.
  size_t before = 0;
  {
    std::lock_guard<mutex> guard(data.lock());
    before = data.size();
  }
  const bool result = __selectTable(connection, s);
  // The version is checked only after the select, so the rows of an outdated table are still
  // returned to the model.
  if (__checkTableVersion(connection, s)) return result;

  // The table is outdated or has no version row. It stays as it is until the
  // next save, which drops it, creates it anew and inserts these rows in one
  // transaction; so the rows just read are queued for insertion.
  std::vector<CRecord> loaded;
  {
    std::lock_guard<mutex> guard(data.lock());
    CRecordSet::RecordList& records = data.getRecords();
    CRecordSet::RecordList::iterator it = records.begin();
    // Skips the records that were in the set before the select.
    for (size_t i = 0; i < before && it != records.end(); ++i) ++it;
    for (; it != records.end(); ++it) loaded.push_back(*it);
  }
  CRecordSet& updated = s->getUpdatedData();
  for (CRecord& record : loaded) {
    // Copies of the loaded rows are marked for insertion into the updated set, so the next save's
    // rebuild writes them into the new table.
    record.AddOptionalData(kInsertFlag, Brantel::CVariant(true));
    updated.push_back(record);
  }
  return result;
}

bool CDataService::__selectTable(CDBConnector* connection, IDataSerializer* s) {
  if (!connection || !s) return false;
  const std::string name = s->getTableName();
  if (name.empty()) return false;
  std::string sql = s->getCustomSelectQuery();
  // A model's custom query replaces the default, which returns every row, newest pid first.
  if (sql.empty()) sql = FormatText(kSelectTableQuery, QuoteIdentifier(name).c_str());
  return connection->execute(sql, s->getData());
}

bool CDataService::__isRecord(const std::string& table, CRecord& record) {
  CDBConnector* connection = __connection();
  if (!connection) return false;
  // A record is counted as present when at least one row has its pid.
  return connection->executeScalar(FormatText(kRecordCountQuery, QuoteIdentifier(table).c_str(),
                                              static_cast<long long>(
                                                  record.GetOptionalData(kPrimaryKeyName).int64Val()))) > 0;
}

void CDataService::__cacheVersion(const std::string& table, const std::string& version) {
  std::lock_guard<std::mutex> guard(m_cacheMutex);
  // Stores or overwrites the version for the table.
  m_versionCache[table] = version;
}

void CDataService::__forgetVersion(const std::string& table) {
  std::lock_guard<std::mutex> guard(m_cacheMutex);
  m_versionCache.erase(table);
}

}  // namespace kavo
