#pragma once
// Storage tasks: one piece of SQL work carried from the storage manager to
// its worker thread, run there against the manager's connection, and
// reported back. The execution task runs statements that return no rows; the
// insert task inserts captured records through prepared statements; the
// search task runs one query and turns its rows into datasets, restoring
// list and map values from the table's stored schema.
//
// Lifetime: created on the host's main thread by the storage manager, which
// also deletes them there after delivering their completion (SelfDeletion()
// is true: the tasker never deletes them). Run() signals a synchronous
// waiter however it ends (a scope guard does it, so an exception cannot skip
// it), and turns exceptions of the work into result codes, so that no task
// ends unreported. A task is reported exactly once:
// by its Run() (as the last thing Run does with it), by the batch's commit
// task for batched statements, or by the manager for statements dropped
// before they were queued.
//
// Threading: Run() on the worker; Stop(), cancel() from the main thread at
// any time; executeCallback() and the result getters on the main thread
// after the completion was delivered (or after waitDone()).
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Brantel/AsyncTasker.h>
#include <Brantel/DataSet.h>
#include <Selvidor/IStorageManager.h>
#include <Selvidor/StorageMetaInfo.h>

#include "Storage/StorageInsert.h"

namespace kavo {

class IStorageTask;
class CStorageMetaInfoManager;

class IStorageTaskEvent {
 public:
  // A task has finished (worker thread) or was dropped (main thread).
  virtual void onStorageTaskCompleted(IStorageTask* task) = 0;
};

class IStorageTask : public Brantel::ITask {
 public:
  ~IStorageTask() override {}
  // False (nothing stored) for a null connection.
  virtual bool initialize(sqlite3* db, const std::string& sql, IStorageTaskEvent* listener) = 0;
  // Calls the callback, if any, with the outcome; false without one.
  virtual bool executeCallback() = 0;
  virtual int getResultCode() = 0;
};

// What both kinds share: the outcome, the cancellation and the signal a
// synchronous caller waits on.
class CStorageTaskBase : public IStorageTask {
 public:
  CStorageTaskBase();
  ~CStorageTaskBase() override;

  void Run() override;
  void Stop() override;
  bool SelfDeletion() override { return true; }
  bool initialize(sqlite3* db, const std::string& sql, IStorageTaskEvent* listener) override;
  int getResultCode() override { return m_nResultCode; }

  const std::string& getQuery() const { return m_sql; }
  // A cancelled task that has not started yet reports SQLITE_ABORT when its
  // turn comes, without running.
  void cancel() { m_bCancelled = true; }
  // For a task that was never queued: reports SQLITE_ABORT now, on the
  // calling thread.
  void completeAborted();
  // Blocks until Run() has finished (or reported an abort).
  void waitDone();

  // Batched statements leave their report to the batch's commit task.
  void setDeferred(bool deferred) { m_bDeferred = deferred; }
  bool isDeferred() const { return m_bDeferred; }
  // Whether Run() executed the text (false when it was cancelled).
  bool hasRun() const { return m_bHasRun; }
  // Replaces a success by the batch commit's failure (worker thread, before
  // the report).
  void setCommitFailure(int code) {
    if (m_nResultCode == SQLITE_OK) m_nResultCode = code;
  }
  // Reports to the listener; the task may be deleted from then on.
  void report();

  uint64_t getSequence() const { return m_nSequence; }
  // The order in which tasks reported (0 before the report).
  uint64_t getReportOrder() const { return m_nReportOrder; }
  void setReportOrder(uint64_t order) { m_nReportOrder = order; }
  void setSequence(uint64_t sequence) { m_nSequence = sequence; }

 protected:
  // Runs the text on the worker; returns the result code. An exception is
  // caught by Run (logged; SQLITE_NOMEM or SQLITE_INTERNAL) and the task is
  // signalled and reported as any other.
  virtual int __execute() = 0;
  // Called on the worker after the outcome is known, before the signal and
  // the report.
  virtual void __beforeReport() {}
  // The statement text the task runs, for log lines.
  virtual std::string __queryText() const { return m_sql; }

  std::atomic<bool> m_bStopped;
  int m_nResultCode;
  sqlite3* m_db;
  std::string m_sql;
  IStorageTaskEvent* m_pListener;

 private:
  struct DoneSignal {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
  };
  static void __signal(const std::shared_ptr<DoneSignal>& signal);
  // Signals the waiter once: when signal() is called, or when it goes out of
  // scope (however Run ends).
  class DoneGuard {
   public:
    explicit DoneGuard(std::shared_ptr<DoneSignal> done) : m_spDone(std::move(done)) {}
    ~DoneGuard();
    DoneGuard(const DoneGuard&) = delete;
    DoneGuard& operator=(const DoneGuard&) = delete;
    void signal();

   private:
    std::shared_ptr<DoneSignal> m_spDone;
  };
  // __execute with every exception turned into a result code.
  int __executeGuarded();

  std::atomic<bool> m_bCancelled;
  bool m_bDeferred;
  bool m_bHasRun;
  uint64_t m_nSequence;
  std::atomic<uint64_t> m_nReportOrder;
  std::shared_ptr<DoneSignal> m_spDone;
};

class CStorageExecutionTask : public CStorageTaskBase {
 public:
  CStorageExecutionTask() {}
  // Every statement of the text in order (sqlite3_exec); the first failure
  // stops the rest and gives its code.
  void setCallback(ExecuteCallback callback);
  bool executeCallback() override;

 protected:
  int __execute() override;

 private:
  ExecuteCallback m_callback;
};

// Prepared statements of one connection, kept for reuse: the most recently
// used ones, at most kCapacity, finalised when they drop out, when another
// connection asks, and by clear(). The storage manager clears it before it
// closes the connection (a connection with statements left does not close).
//
// Threading: used by tasks on the worker thread, and by the manager only
// while the worker is idle.
class CStatementCache {
 public:
  static constexpr size_t kCapacity = 16;

  CStatementCache() {}
  ~CStatementCache() { clear(); }
  CStatementCache(const CStatementCache&) = delete;
  CStatementCache& operator=(const CStatementCache&) = delete;

  // The statement of that text on the connection, prepared on first use
  // (code SQLITE_OK); null with the prepare's code when it does not prepare.
  // The caller resets it after use.
  sqlite3_stmt* acquire(sqlite3* db, const std::string& sql, int& code);
  void clear();
  size_t size() const { return m_entries.size(); }

 private:
  sqlite3* m_db = nullptr;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> m_entries;
};

// Inserts of records, one entry of the manager's work: the values captured
// at the call are bound to cached prepared statements of the table's columns
// (inside a transaction, many rows to a statement). It stores what the
// statement text of the inserts (CInsertRows::literalText) would store and
// reports as running that text would: the first failing row stops the rest,
// the rows before it stay, and the code is that row's; the log lines carry
// that text, built only when a line needs it. Rows with a value that has no
// bound form run as that text. The captured values are freed once the rows
// ran.
class CStorageInsertTask : public CStorageExecutionTask {
 public:
  CStorageInsertTask(std::shared_ptr<CInsertRows> rows, bool list, CStatementCache* cache)
      : m_rows(std::move(rows)), m_bList(list), m_pCache(cache) {}

  // A job for the worker that prepares the rows ahead of the task (see
  // CInsertRows::prepare), while the caller goes on and the task waits for
  // its batch; the task prepares them itself if the job did not run. Owned
  // by the tasker.
  class PrepareJob : public Brantel::ITask {
   public:
    explicit PrepareJob(std::shared_ptr<CInsertRows> rows) : m_rows(std::move(rows)) {}
    void Run() override { m_rows->prepare(); }
    void Stop() override {}

   private:
    std::shared_ptr<CInsertRows> m_rows;
  };
  PrepareJob* newPrepareJob() const { return new PrepareJob(m_rows); }

 protected:
  int __execute() override;
  std::string __queryText() const override;

 private:
  // Runs a cached statement without parameters; SQLite's code.
  int __runCached(const char* sql);
  // Inserts the rows from next on, perStatement to a statement, while that
  // many are left; next advances past the rows inserted. The failure's
  // code and message, if any.
  int __insertRows(size_t& next, size_t perStatement, std::string& message);

  std::shared_ptr<CInsertRows> m_rows;
  bool m_bList;
  CStatementCache* m_pCache;
};

class CStorageSearchTask : public CStorageTaskBase {
 public:
  CStorageSearchTask() {}
  void setCallback(SearchCallback callback);
  bool executeCallback() override;
  Brantel::CDataSetList& getResultData() { return m_rows; }
  // The manager whose meta information supplies the schema (not owned).
  void setMetaInfoManager(CStorageMetaInfoManager* manager) { m_pMetaInfoManager = manager; }

 protected:
  // The first statement of the text; one dataset per row.
  int __execute() override;

 private:
  // Reads rows from the current one on; returns the last step's code.
  int __readRows(sqlite3_stmt* statement);
  static Brantel::CVariant __convert(sqlite3_stmt* statement, int column, int code);

  Brantel::CDataSetList m_rows;
  SearchCallback m_callback;
  CStorageSchema m_schema;
  CStorageMetaInfoManager* m_pMetaInfoManager = nullptr;
};

// The end of a batch: commits, and on failure rolls back and hands the
// commit's code to the batch's statements that had succeeded; then reports
// every statement of the batch in order, and itself last.
class CStorageCommitTask : public CStorageExecutionTask {
 public:
  explicit CStorageCommitTask(std::vector<CStorageTaskBase*> batch) : m_batch(std::move(batch)) {}

  const std::vector<CStorageTaskBase*>& getBatch() const { return m_batch; }

 protected:
  int __execute() override;
  void __beforeReport() override;

 private:
  std::vector<CStorageTaskBase*> m_batch;
};

// A task that only marks a point in the worker's queue: when it runs, every
// task queued before it has finished. Owned by the tasker.
class CStorageBarrierTask : public Brantel::ITask {
 public:
  CStorageBarrierTask();
  void Run() override { __release(); }
  void Stop() override { __release(); }
  // Blocks until the barrier ran or was dropped; call with a copy of
  // signal() taken before the barrier was queued.
  struct Signal {
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false;
  };
  std::shared_ptr<Signal> signal() const { return m_spSignal; }
  static void wait(const std::shared_ptr<Signal>& signal);

 private:
  void __release();
  std::shared_ptr<Signal> m_spSignal;
};

}  // namespace kavo
