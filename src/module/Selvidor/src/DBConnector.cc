/*
 * Wraps one SQLite handle behind two locks: a recursive transaction lock, which a transaction's
 * thread keeps from begin to end and which every operation also takes, and a plain mutex taken
 * innermost for each statement. Queries prepare only the first statement, step through its rows
 * and turn each column into a variant, collecting records in a local vector so that the caller's
 * record set is filled only after both locks are released. Transactions are the BEGIN, END and
 * ROLLBACK texts run through execute, while the transaction lock stays held between the calls.
 */
#include "DBConnector.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include "SqlText.h"

namespace kavo {

namespace {

// atoi's reading (optional sign, leading decimal digits, 0 when none),
// clamped to the int range instead of overflowing.
int ReadLeadingInt(const std::string& text) {
  errno = 0;
  // Examples: "12abc" gives 12, "x" gives 0, and "3000000000" is above INT_MAX and gives
  // 2147483647; text beyond the long long range comes back from strtoll at its limits and is then
  // clamped to int's.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

CDBConnector::CDBConnector() : m_db(nullptr) {}

CDBConnector::~CDBConnector() { close(); }

bool CDBConnector::open(const std::string& path) {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  // close takes the recursive lock again, which is allowed, and takes and releases m_mutex;
  // m_mutex is locked only afterwards because it is not recursive.
  close();
  std::lock_guard<std::mutex> guard(m_mutex);
  int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Brantel::CLogger(__FILE__, "open", __LINE__)(5, "fail in sqlite3_open : %d", rc);
    // The handle of a failed attempt is closed at once, so the connector
    // does not look open.
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  return true;
}

void CDBConnector::close() {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_db) {
    sqlite3_close(m_db);
    m_db = nullptr;
  }
}

bool CDBConnector::isOpen() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_db != nullptr;
}

sqlite3* CDBConnector::getHandle() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_db;
}

int CDBConnector::execute(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  std::lock_guard<std::mutex> guard(m_mutex);
  // SQLITE_ERROR is also 1, so a caller cannot tell a missing handle from a failed statement by
  // the code.
  if (!m_db) return 1;
  Brantel::CLogger(__FILE__, "execute", __LINE__)(5, "%s", sql.c_str());
  char* message = nullptr;
  int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Brantel::CLogger(__FILE__, "execute", __LINE__)(5, "fail in sqlite3_exec : %s \n%s",
                                                    message ? message : "", sql.c_str());
  }
  // message is set only when sqlite3_exec reports an error; freeing a null pointer does nothing.
  sqlite3_free(message);
  return rc;
}

bool CDBConnector::execute(const std::string& sql, CRecordSet& rows) {
  // The rows are read under the connector's locks and handed to the set only
  // after they are released: the set's lock is never taken inside the
  // connector's, so a thread holding a record set's lock may use the
  // connector while another thread fills that set.
  std::vector<CRecord> read;
  bool columns = false;
  if (!__query(sql, read, columns)) return false;
  for (CRecord& record : read) rows.push_back(record);
  // A statement without result columns gives false even when rows already held records.
  return columns && !rows.empty();
}

bool CDBConnector::__query(const std::string& sql, std::vector<CRecord>& read, bool& columns) {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_db) return false;
  Brantel::CLogger(__FILE__, "execute", __LINE__)(1, "%s", sql.c_str());
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    Brantel::CLogger(__FILE__, "execute", __LINE__)(5, "fail in sqlite3_prepare : %s", sqlite3_errmsg(m_db));
    sqlite3_finalize(stmt);
    return false;
  }
  if (!stmt) return false;  // the text held no statement
  bool result = true;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    columns = __readRows(stmt, read);
  } else if (rc == SQLITE_DONE) {
    // No row; a query still has its result columns.
    columns = sqlite3_column_count(stmt) > 0;
  } else {
    // A failed first step gives false with nothing read.
    Brantel::CLogger(__FILE__, "execute", __LINE__)(5, "fail in sqlite3_stop : %s", sqlite3_errmsg(m_db));
    result = false;
  }
  sqlite3_finalize(stmt);
  return result;
}

int CDBConnector::executeScalar(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  CRecordSet rows;
  if (!execute(sql, rows)) return -1;
  // execute gave true, so at least one record exists. first[0] is the record's first item, which
  // is a later column when earlier ones were NULL and left out.
  CRecord first = rows.getRecords().front();
  return ReadLeadingInt(first[0].toString());
}

bool CDBConnector::buildRecordSet(sqlite3_stmt* stmt, CRecordSet& rows) {
  std::vector<CRecord> read;
  if (!__readRows(stmt, read)) return false;
  for (CRecord& record : read) rows.push_back(record);
  // Records that were in rows before this call count toward the result.
  return !rows.empty();
}

bool CDBConnector::__readRows(sqlite3_stmt* stmt, std::vector<CRecord>& read) {
  if (!stmt) return false;
  const int columns = sqlite3_column_count(stmt);
  if (columns == 0) return false;
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) {
    CRecord record;
    for (int column = 0; column < columns; ++column) {
      const char* name = sqlite3_column_name(stmt, column);
      if (!name) name = "";
      Brantel::CVariant value = buildColumn(stmt, column);
      // A leading "pid" column is kept as the optional item even when it is NULL; any other NULL
      // column is skipped.
      if (column == 0 && std::strcmp(name, kPrimaryKeyName) == 0) {
        record.AddOptionalData(kPrimaryKeyName, value);
      } else if (!value.empty()) {
        record.AddData(name, value);
      }
    }
    // A row whose columns were all NULL gives no record.
    if (record.size() > 0) read.push_back(record);
    rc = sqlite3_step(stmt);
  }
  // An error after some rows is only logged: the function still returns true with the rows read so
  // far.
  if (rc != SQLITE_DONE) {
    Brantel::CLogger(__FILE__, "execute", __LINE__)(5, "fail in sqlite3_stop : %s",
                                                    sqlite3_errmsg(sqlite3_db_handle(stmt)));
  }
  return true;
}

Brantel::CVariant CDBConnector::buildColumn(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return Brantel::CVariant(static_cast<long long>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Brantel::CVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int bytes = sqlite3_column_bytes(stmt, column);
      // The byte count keeps zero bytes inside the text instead of stopping at the first one.
      return Brantel::CVariant(text ? std::string(text, static_cast<size_t>(bytes)) : std::string());
    }
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      // The full length: a blob is never cut to a 16-bit size.
      const int size = sqlite3_column_bytes(stmt, column);
      Brantel::CStreamBuffer buffer;
      // A zero-length or NULL-pointer blob gives an empty buffer.
      if (bytes && size > 0) buffer.Append(bytes, size);
      return Brantel::CVariant(buffer);
    }
    case SQLITE_NULL:
    default:
      return Brantel::CVariant();
  }
}

bool CDBConnector::beginTransaction() {
  // The lock stays held after a successful return and is released by commit or rollback. The
  // nested execute takes it again recursively.
  m_transactionLock.lock();
  if (execute(kBeginTransaction) != SQLITE_OK) {
    m_transactionLock.unlock();
    return false;
  }
  return true;
}

bool CDBConnector::commitTransaction() {
  // After END fails, the rollback runs before the unlock so that no other thread's statement runs
  // while the failed transaction is still open.
  bool committed = execute(kEndTransaction) == SQLITE_OK;
  if (!committed) execute(kRollbackTransaction);
  m_transactionLock.unlock();
  return committed;
}

void CDBConnector::rollbackTransaction() {
  // Only the thread that began the transaction may call this, since the unlock releases the hold
  // taken in beginTransaction.
  execute(kRollbackTransaction);
  m_transactionLock.unlock();
}

long long CDBConnector::lastInsertRowId() {
  std::lock_guard<std::recursive_mutex> transaction(m_transactionLock);
  std::lock_guard<std::mutex> guard(m_mutex);
  // Gives 0 when no handle is open.
  return m_db ? static_cast<long long>(sqlite3_last_insert_rowid(m_db)) : 0;
}

}  // namespace kavo
