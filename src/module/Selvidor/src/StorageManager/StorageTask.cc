#include "StorageTask.h"

#include <exception>
#include <memory>
#include <new>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>

#include "Storage/StorageMetaInfoManager.h"
#include "StorageManager/StoredJson.h"

namespace kavo {

namespace {

const char* MessageOr(const char* message) { return message ? message : "NULL"; }

// Whether level-1 lines (statement texts) reach the log's writer; only then
// is such a line made, since the text of a batch is large.
bool DebugLinesWritten() { return Brantel::CLogger::GetLogLevel() <= 1; }

// Resets a statement and lets go of its bound values however its use ends.
class StatementReset {
 public:
  explicit StatementReset(sqlite3_stmt* statement) : m_statement(statement) {}
  ~StatementReset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  sqlite3_stmt* m_statement;
};

}  // namespace

// ---------------------------------------------------------------------------
// CStorageTaskBase

CStorageTaskBase::CStorageTaskBase()
    : m_bStopped(false),
      m_nResultCode(SQLITE_OK),
      m_db(nullptr),
      m_pListener(nullptr),
      m_bCancelled(false),
      m_bDeferred(false),
      m_bHasRun(false),
      m_nSequence(0),
      m_nReportOrder(0),
      m_spDone(std::make_shared<DoneSignal>()) {}

CStorageTaskBase::~CStorageTaskBase() {}

bool CStorageTaskBase::initialize(sqlite3* db, const std::string& sql, IStorageTaskEvent* listener) {
  if (!db) return false;
  m_db = db;
  m_sql = sql;
  m_pListener = listener;
  return true;
}

void CStorageTaskBase::Run() {
  // Once signalled or reported the task may be deleted on the main thread:
  // everything needed afterwards is taken now. The guard signals the waiter
  // however Run ends, an exception included.
  DoneGuard signalOnExit(m_spDone);
  IStorageTaskEvent* listener = m_pListener;
  const bool deferred = m_bDeferred;
  if (!m_db) return;
  if (m_bCancelled) {
    m_nResultCode = SQLITE_ABORT;
  } else {
    m_bHasRun = true;
    m_nResultCode = __executeGuarded();
  }
  __beforeReport();
  signalOnExit.signal();
  if (!deferred && listener) listener->onStorageTaskCompleted(this);
}

int CStorageTaskBase::__executeGuarded() {
  // Nothing may leave the worker's task by exception: the outcome would be
  // lost and nobody told. A failure of our own code becomes a result code.
  // The text for the log line is made only now, and making it may fail too.
  auto query = [this]() -> std::string {
    try {
      return __queryText();
    } catch (...) {
      return std::string();
    }
  };
  try {
    return __execute();
  } catch (const std::bad_alloc&) {
    BRANTEL_LOG(9, "error, out of memory, query:%s", query().c_str());
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "error, exception:%s, query:%s", e.what(), query().c_str());
    return SQLITE_INTERNAL;
  } catch (...) {
    BRANTEL_LOG(9, "error, exception, query:%s", query().c_str());
    return SQLITE_INTERNAL;
  }
}

CStorageTaskBase::DoneGuard::~DoneGuard() { signal(); }

void CStorageTaskBase::DoneGuard::signal() {
  if (!m_spDone) return;
  __signal(m_spDone);
  m_spDone.reset();
}

void CStorageTaskBase::Stop() { m_bStopped = true; }

void CStorageTaskBase::completeAborted() {
  m_nResultCode = SQLITE_ABORT;
  __signal(m_spDone);
  report();
}

void CStorageTaskBase::report() {
  if (m_pListener) m_pListener->onStorageTaskCompleted(this);
}

void CStorageTaskBase::waitDone() {
  std::shared_ptr<DoneSignal> done = m_spDone;
  std::unique_lock<std::mutex> lock(done->mutex);
  done->condition.wait(lock, [&] { return done->done; });
}

void CStorageTaskBase::__signal(const std::shared_ptr<DoneSignal>& signal) {
  std::lock_guard<std::mutex> lock(signal->mutex);
  signal->done = true;
  signal->condition.notify_all();
}

// ---------------------------------------------------------------------------
// CStorageExecutionTask

void CStorageExecutionTask::setCallback(ExecuteCallback callback) {
  if (callback) m_callback = callback;
}

bool CStorageExecutionTask::executeCallback() {
  if (!m_callback) return false;
  m_callback->call(m_nResultCode);
  return true;
}

int CStorageExecutionTask::__execute() {
  if (DebugLinesWritten()) BRANTEL_LOG(1, "debug, query:%s", m_sql.c_str());
  char* message = nullptr;
  const int code = sqlite3_exec(m_db, m_sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    BRANTEL_LOG(9, "error, sqlite3_exec, code:%d, msg:%s, query:%s", code, MessageOr(message), m_sql.c_str());
  }
  sqlite3_free(message);
  return code;
}

// ---------------------------------------------------------------------------
// CStatementCache

sqlite3_stmt* CStatementCache::acquire(sqlite3* db, const std::string& sql, int& code) {
  if (db != m_db) {
    clear();
    m_db = db;
  }
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->first != sql) continue;
    m_entries.splice(m_entries.begin(), m_entries, it);
    code = SQLITE_OK;
    return m_entries.front().second;
  }
  sqlite3_stmt* statement = nullptr;
  code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK || !statement) {
    sqlite3_finalize(statement);
    if (code == SQLITE_OK) code = SQLITE_MISUSE;  // no statement in the text
    return nullptr;
  }
  m_entries.emplace_front(sql, statement);
  if (m_entries.size() > kCapacity) {
    sqlite3_finalize(m_entries.back().second);
    m_entries.pop_back();
  }
  return statement;
}

void CStatementCache::clear() {
  for (auto& entry : m_entries) sqlite3_finalize(entry.second);
  m_entries.clear();
  m_db = nullptr;
}

// ---------------------------------------------------------------------------
// CStorageInsertTask

std::string CStorageInsertTask::__queryText() const {
  if (!m_rows || m_rows->rowCount() == 0) return m_sql;
  m_rows->prepare();
  return m_rows->literalText(m_bList);
}

namespace {

// Rows per statement when a task inserts many: SQLite inserts the rows of one
// statement's VALUES list in order, each as its own statement would, at a
// fraction of the cost per row. Full chunks of the larger size first, then of
// the smaller, then single rows.
const size_t kChunkRows[] = {50, 10, 1};

const char* const kInsertSavepoint = "savepoint insert_rows";
const char* const kInsertRelease = "release insert_rows";
const char* const kInsertUndo = "rollback to insert_rows";

// Steps a statement without rows to its end; SQLITE_OK or the failure.
int StepToEnd(sqlite3_stmt* statement) {
  int code;
  do {
    code = sqlite3_step(statement);
  } while (code == SQLITE_ROW);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace

int CStorageInsertTask::__runCached(const char* sql) {
  int code = SQLITE_OK;
  sqlite3_stmt* statement = m_pCache->acquire(m_db, sql, code);
  if (!statement) return code;
  code = StepToEnd(statement);
  sqlite3_reset(statement);
  return code;
}

int CStorageInsertTask::__insertRows(size_t& next, size_t perStatement, std::string& message) {
  const size_t rows = m_rows->rowCount();
  if (rows - next < perStatement) return SQLITE_OK;
  int code = SQLITE_OK;
  sqlite3_stmt* statement = m_pCache->acquire(m_db, m_rows->statement(perStatement), code);
  if (!statement) {
    message = MessageOr(sqlite3_errmsg(m_db));
    return code;
  }
  StatementReset reset(statement);
  const int parameters = static_cast<int>(m_rows->parameterCount());
  while (rows - next >= perStatement) {
    for (size_t r = 0; r < perStatement && code == SQLITE_OK; ++r)
      code = m_rows->bind(statement, next + r, 1 + static_cast<int>(r) * parameters);
    if (code == SQLITE_OK) code = StepToEnd(statement);
    if (code != SQLITE_OK) {
      message = MessageOr(sqlite3_errmsg(m_db));
      return code;
    }
    sqlite3_reset(statement);
    next += perStatement;
  }
  return SQLITE_OK;
}

int CStorageInsertTask::__execute() {
  if (!m_rows || !m_pCache) return SQLITE_MISUSE;
  if (!m_rows->prepare()) {
    // A value without a bound form: the rows run as their statement text.
    m_sql = m_rows->literalText(m_bList);
    m_rows->release();
    return CStorageExecutionTask::__execute();
  }
  if (DebugLinesWritten()) {
    const std::string text = m_rows->literalText(m_bList);
    BRANTEL_LOG(1, "debug, query:%s", text.c_str());
  }
  const size_t rows = m_rows->rowCount();
  std::string message;
  size_t next = 0;
  int code = SQLITE_OK;

  // Many rows inside a transaction go several to a statement. A statement
  // that fails takes back its own rows (or, for some failures, the whole
  // transaction), while the text keeps the rows before the failing one: so
  // the rows go in under a savepoint, and after a failure they are taken back
  // and inserted again one at a time, which stops at the failing row with
  // its code. Outside a transaction every row commits on its own, as the
  // statements of the text do: one at a time.
  const int variables = sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const bool chunked = rows >= kChunkRows[1] && !sqlite3_get_autocommit(m_db) && variables > 0 &&
                       m_rows->parameterCount() * kChunkRows[0] <= static_cast<size_t>(variables) &&
                       __runCached(kInsertSavepoint) == SQLITE_OK;
  if (chunked) {
    for (size_t perStatement : kChunkRows) {
      code = __insertRows(next, perStatement, message);
      if (code != SQLITE_OK) break;
    }
    if (code == SQLITE_OK) {
      code = __runCached(kInsertRelease);
      if (code != SQLITE_OK) message = MessageOr(sqlite3_errmsg(m_db));
    } else if (!sqlite3_get_autocommit(m_db) && __runCached(kInsertUndo) == SQLITE_OK &&
               __runCached(kInsertRelease) == SQLITE_OK) {
      // Taken back: again one row at a time, from the first.
      next = 0;
      message.clear();
      code = __insertRows(next, 1, message);
    }
    // Otherwise the failure ended the transaction (and took the rows with
    // it), as it would have ended it under the text.
  } else {
    code = __insertRows(next, 1, message);
  }

  if (code != SQLITE_OK) {
    const std::string text = m_rows->literalText(m_bList);
    BRANTEL_LOG(9, "error, sqlite3_exec, code:%d, msg:%s, query:%s", code, message.c_str(), text.c_str());
  }
  m_rows->release();
  return code;
}

// ---------------------------------------------------------------------------
// CStorageCommitTask

int CStorageCommitTask::__execute() {
  const int code = CStorageExecutionTask::__execute();
  if (code != SQLITE_OK) {
    // The batch did not commit: undo what is left of it, so that the
    // connection is not left inside the transaction, and tell its statements.
    sqlite3_exec(m_db, "rollback;", nullptr, nullptr, nullptr);
    for (CStorageTaskBase* task : m_batch) task->setCommitFailure(code);
  }
  return code;
}

void CStorageCommitTask::__beforeReport() {
  for (CStorageTaskBase* task : m_batch) task->report();
}

// ---------------------------------------------------------------------------
// CStorageSearchTask

void CStorageSearchTask::setCallback(SearchCallback callback) {
  if (callback) m_callback = callback;
}

bool CStorageSearchTask::executeCallback() {
  if (!m_callback) return false;
  m_callback->call(m_nResultCode, m_rows);
  return true;
}

int CStorageSearchTask::__execute() {
  if (DebugLinesWritten()) BRANTEL_LOG(1, "debug, query:%s", m_sql.c_str());
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(m_db, m_sql.c_str(), -1, &statement, nullptr);
  if (code != SQLITE_OK) {
    BRANTEL_LOG(9, "error,  sqlite3_prepare, code:%d, msg:%s, query:%s", code, MessageOr(sqlite3_errmsg(m_db)),
                m_sql.c_str());
    sqlite3_finalize(statement);
    return code;
  }
  if (!statement) return SQLITE_OK;  // no statement in the text
  // Finalised however the reading ends.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizer(statement, sqlite3_finalize);

  code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    // A later step that failed ends the rows with its code.
    code = __readRows(statement);
    if (code == SQLITE_ROW || code == SQLITE_DONE) code = SQLITE_OK;
  } else if (code == SQLITE_DONE) {
    code = SQLITE_OK;
  } else {
    BRANTEL_LOG(9, "error, sqlite3_step, code:%d, msg:%s", code, MessageOr(sqlite3_errmsg(m_db)));
  }
  return code;
}

int CStorageSearchTask::__readRows(sqlite3_stmt* statement) {
  const int count = sqlite3_column_count(statement);
  if (count <= 0) {
    BRANTEL_LOG(9, "error, sqlite3_column_count, count:%d", count);
    return SQLITE_DONE;
  }
  if (m_pMetaInfoManager) {
    // An expression or aggregate column comes from no table: no schema.
    const char* table = sqlite3_column_table_name(statement, 0);
    if (table) m_schema = m_pMetaInfoManager->findSchema(table);
  }
  // Column names (one leading "_" removed) and their schema codes, once.
  std::vector<std::string> names(static_cast<size_t>(count));
  std::vector<int> codes(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    const char* raw = sqlite3_column_name(statement, i);
    std::string column = raw ? raw : "";
    if (!m_schema.empty()) {
      const int schemaCount = static_cast<int>(m_schema.size());
      for (int j = 0; j < schemaCount; ++j)
        if (m_schema.GetKey(j) == column) {
          codes[static_cast<size_t>(i)] = m_schema[j].int32Val();
          break;
        }
    }
    names[static_cast<size_t>(i)] = (!column.empty() && column[0] == '_') ? column.substr(1) : column;
  }

  int step = SQLITE_ROW;
  while (step == SQLITE_ROW && !m_bStopped) {
    Brantel::CDataSet row;
    bool filled = false;
    for (int i = 0; i < count; ++i) {
      Brantel::CVariant value = __convert(statement, i, codes[static_cast<size_t>(i)]);
      if (value.empty()) continue;
      row.AddData(names[static_cast<size_t>(i)].c_str(), value);
      filled = true;
    }
    if (filled) m_rows.push_back(row);
    step = sqlite3_step(statement);
  }
  if (step != SQLITE_ROW && step != SQLITE_DONE)
    BRANTEL_LOG(9, "error, sqlite3_step, code:%d, msg:%s", step, MessageOr(sqlite3_errmsg(m_db)));
  return step;
}

Brantel::CVariant CStorageSearchTask::__convert(sqlite3_stmt* statement, int column, int code) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Brantel::CVariant(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Brantel::CVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const int bytes = sqlite3_column_bytes(statement, column);
      std::string value(text ? text : "", text ? static_cast<size_t>(bytes) : 0);
      if (code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) {
        Brantel::CDataSet parsed = ParseStoredJson(value);
        if (code == Brantel::VDT_LIST) return Brantel::CVariant(parsed.toList());
        return Brantel::CVariant(parsed.toMap());
      }
      return Brantel::CVariant(std::move(value));
    }
    case SQLITE_BLOB: {
      // The full length: blobs of any size read back intact.
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int size = sqlite3_column_bytes(statement, column);
      Brantel::CStreamBuffer buffer;
      if (bytes && size > 0) buffer.Append(bytes, size);
      return Brantel::CVariant(buffer);
    }
    default:
      return Brantel::CVariant();
  }
}

// ---------------------------------------------------------------------------
// CStorageBarrierTask

CStorageBarrierTask::CStorageBarrierTask() : m_spSignal(std::make_shared<Signal>()) {}

void CStorageBarrierTask::__release() {
  std::lock_guard<std::mutex> lock(m_spSignal->mutex);
  m_spSignal->released = true;
  m_spSignal->condition.notify_all();
}

void CStorageBarrierTask::wait(const std::shared_ptr<Signal>& signal) {
  std::unique_lock<std::mutex> lock(signal->mutex);
  signal->condition.wait(lock, [&] { return signal->released; });
}

}  // namespace kavo
