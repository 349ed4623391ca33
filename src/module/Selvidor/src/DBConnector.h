#pragma once
// One SQLite database handle. Runs SQL text unchanged (values are written into
// the text by the callers) and turns the rows of a query into records.
//
// Ownership: connectors are created and owned by the pool (DBPool.h);
// deleting one closes its handle.
//
// Threading: any thread may use a connector; each operation holds the
// connector's lock for its whole run. A transaction (beginTransaction to
// commitTransaction or rollbackTransaction) belongs to the thread that began
// it: until it ends, every operation of other threads on this connector
// waits, so their statements never join it. The thread that holds a
// transaction must end it. Rows are read under the connector's locks and
// appended to the record set after they are released: a record set's lock is
// never taken inside the connector's (the data service takes record-set locks
// before the connector, see DataService.h).
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include <Brantel/Variant.h>
#include <Selvidor/RecordSet.h>

namespace kavo {

class CDBConnector {
 public:
  CDBConnector();
  ~CDBConnector();
  CDBConnector(const CDBConnector&) = delete;
  CDBConnector& operator=(const CDBConnector&) = delete;

  // Closes, then opens (creating when missing) the database at path. A failed
  // open is logged, the handle of the attempt is closed, and false returned.
  bool open(const std::string& path);
  void close();
  bool isOpen();
  sqlite3* getHandle();

  // Runs the statements of sql in order: 0 on success, the SQLite result
  // code on failure, 1 without a handle.
  int execute(const std::string& sql);
  // Runs the first statement of sql and appends its rows to rows; true when
  // rows holds at least one record afterwards (records that were in it
  // before count too). False without a handle, on failure and for
  // statements without result columns.
  bool execute(const std::string& sql, CRecordSet& rows);
  // The first value of the first row as an int (text read as atoi does,
  // clamped to the int range), or -1 when the query gave no record.
  int executeScalar(const std::string& sql);

  // Reads the current row of stmt and every further row into rows; a first
  // column named "pid" becomes the record's optional "pid", NULL columns are
  // left out, and records without items are dropped.
  bool buildRecordSet(sqlite3_stmt* stmt, CRecordSet& rows);
  // The value of one column of the current row: INTEGER as a 64-bit integer,
  // FLOAT as a double, TEXT as a string, BLOB as a binary value of its full
  // length, NULL as an empty value.
  Brantel::CVariant buildColumn(sqlite3_stmt* stmt, int column);

  // Takes the transaction for the calling thread and runs "BEGIN;". False
  // (nothing held) when there is no handle or BEGIN fails.
  bool beginTransaction();
  // Runs "END;" and gives the transaction up; when END fails the
  // transaction is rolled back and false returned.
  bool commitTransaction();
  // Runs "ROLLBACK;" and gives the transaction up.
  void rollbackTransaction();
  // The key of the last row inserted through this handle.
  long long lastInsertRowId();

 private:
  // Runs the first statement of sql and reads its rows into read; columns
  // tells whether the statement has result columns. False without a handle
  // and when the statement failed.
  bool __query(const std::string& sql, std::vector<CRecord>& read, bool& columns);
  // Reads the current row and every further one; false for a null statement
  // or one without result columns.
  bool __readRows(sqlite3_stmt* stmt, std::vector<CRecord>& read);

  // Held by a transaction's thread from begin to end, and by every
  // operation for its run; recursive so that the owner's statements pass.
  std::recursive_mutex m_transactionLock;
  // Every operation's lock (not recursive): one statement at a time.
  std::mutex m_mutex;
  sqlite3* m_db;
};

// Holds a transaction for one scope; rolls back unless committed.
class CDBTransaction {
 public:
  explicit CDBTransaction(CDBConnector* connector)
      : m_connector(connector), m_active(connector && connector->beginTransaction()) {}
  ~CDBTransaction() {
    if (m_active) m_connector->rollbackTransaction();
  }
  CDBTransaction(const CDBTransaction&) = delete;
  CDBTransaction& operator=(const CDBTransaction&) = delete;

  bool active() const { return m_active; }
  bool commit() {
    if (!m_active) return false;
    m_active = false;
    return m_connector->commitTransaction();
  }
  void rollback() {
    if (!m_active) return;
    m_active = false;
    m_connector->rollbackTransaction();
  }

 private:
  CDBConnector* m_connector;
  bool m_active;
};

}  // namespace kavo
