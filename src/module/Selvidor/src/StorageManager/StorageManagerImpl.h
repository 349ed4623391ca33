#pragma once
// The process-wide storage manager of the table storage engine: one SQLite
// database, one worker thread (a one-slot FIFO tasker) that runs every
// statement, and the meta information of the tables it holds.
//
// Statements run synchronously (the main thread waits for that very task) or
// asynchronously, their completion delivered on the host's main thread
// through the host's safe invoker. Batched writes are collected and run
// together in one transaction when 50 are waiting or when the 7000 ms host
// timer, armed when the batch goes from empty to non-empty, fires. A batched
// statement's callback comes after its batch committed; when the commit
// fails, the statements that had succeeded report the commit's code.
//
// Every task created is completed exactly once: with its own outcome, or with
// SQLITE_ABORT when clear (also through removeAllStorage) drops it. close
// keeps undelivered completions; they arrive later as usual. Deleting the
// manager delivers the completions still due before it lets the invoker go.
//
// Threading: every public operation is called on the host's main thread.
// The pending batch and the live tasks are touched only there; the worker
// only reads the invoker pointer (set before the first task is queued) and
// calls Invoke.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include <Brantel/AsyncTasker.h>
#include <CoreService.h>
#include <Selvidor/IStorageManager.h>

#include "Storage/StorageMetaInfoManager.h"
#include "StorageTask.h"

namespace kavo {

class CStorageManager : public IStorageManager,
                        public IStorageTaskEvent,
                        public ITimerEvent,
                        public ISafeInvokerEvent {
 public:
  // Batch limits.
  static const size_t kBatchLimit = 50;
  static const int kBatchIntervalMs = 7000;
  // Inserts of at least this many rows are prepared by a job of the worker.
  static const size_t kPrepareJobRows = 16;
  // The container used until initialize sets another.
  static const char* const kDefaultContainer;

  CStorageManager();
  ~CStorageManager() override;
  CStorageManager(const CStorageManager&) = delete;
  CStorageManager& operator=(const CStorageManager&) = delete;

  // IStorageManager
  void initialize(const std::string& container) override;
  // False also for a name holding "/" or ".." (it would leave the Data
  // folder). A failed open leaves the manager closed.
  bool open(const std::string& db) override;
  void close() override;
  bool isOpen() override { return m_db != nullptr; }
  // Drops the table, its meta record and its cache entry in one transaction;
  // false when closed or when the drop failed.
  bool removeStorage(const std::string& table) override;
  bool removeAllStorage() override;
  void flush() override;
  void clear() override;
  // SQLITE_MISUSE when closed.
  int execute(const std::string& sql) override;
  // SQLITE_MISUSE when closed (rows untouched).
  int executeSearch(const std::string& sql, Brantel::CDataSetList& rows) override;
  // False when closed, or without the host's invoker (no completion could
  // be delivered) or, for batched work, without its timer.
  bool executeAsync(const std::string& sql, ExecuteCallback callback, bool batched) override;
  bool executeSearchAsync(const std::string& sql, SearchCallback callback) override;
  // Accepted and refused as executeAsync. The values are taken at the call
  // (texts and reals, whose values never change, are held and written out by
  // a job that the worker runs at once, while the caller goes on) and bound
  // on the worker to prepared statements of the table's columns, kept in a
  // small cache of the connection. A value whose bound form is not certain
  // to store what its literal would makes the call run as statement text.
  bool executeInsertAsync(const CStorageMetaInfo& info, const Brantel::CDataSet* records, size_t count, bool list,
                          ExecuteCallback callback, bool batched) override;
  bool updateMetaInfo(CStorageMetaInfo& info) override;
  bool isStorageExists(const std::string& table) override;
  CStorageMetaInfo findMetaInfo(const std::string& table) override;
  void setBatchHeld(bool held) override;

  // IStorageTaskEvent: worker thread (or main thread for dropped tasks).
  void onStorageTaskCompleted(IStorageTask* task) override;
  // ITimerEvent: main thread.
  void OnTimerProc(const ITimer* timer) override;
  // ISafeInvokerEvent: main thread.
  using ISafeInvokerEvent::OnSafeProc;
  void OnSafeProc(void* task) override;

  // Diagnostics (main thread).
  bool isBatchHeld() const { return m_bBatchHeld; }
  size_t getPendingCount() const { return m_pending.size(); }
  size_t getLiveTaskCount() const { return m_liveTasks.size(); }
  const std::string& getDatabasePath() const { return m_path; }
  const std::string& getContainer() const { return m_container; }
  const ITimer* getTimer() const { return m_pTimer; }
  // The connection, for hooks of tests and tools; use it only while the
  // worker is idle (after flush()).
  sqlite3* getConnection() const { return m_db; }
  // Prepared statements kept on the connection (read it while the worker is
  // idle).
  size_t getCachedStatementCount() const { return m_statements.size(); }

 private:
  void __obtainHostObjects();
  // Gives the task its sequence number and makes it live.
  void __track(CStorageTaskBase* task);
  // Hands a tracked task to the worker; on refusal it is completed aborted.
  bool __queue(CStorageTaskBase* task);
  // Queues the task and waits for it; its result code (the task stays live
  // until its completion is delivered).
  int __runAndWait(CStorageTaskBase* task);
  // Returns when every task queued so far has finished.
  void __waitIdle();
  // Runs the pending batch in one transaction and waits for its commit.
  void __runBatch();
  // Completes a task that was never queued with SQLITE_ABORT.
  void __abort(CStorageTaskBase* task);
  void __deliver(CStorageTaskBase* task);
  CStorageExecutionTask* __newExecution(const std::string& sql, ExecuteCallback callback);
  // Tracks an initialised execution task and queues it now or in the batch.
  bool __submit(CStorageExecutionTask* task, bool batched);

  std::list<CStorageExecutionTask*> m_pending;
  // Every task created whose completion has not been delivered yet.
  std::map<IStorageTask*, CStorageTaskBase*> m_liveTasks;
  ISafeInvoker* m_pInvoker;
  Brantel::CAsyncTasker* m_pTasker;
  ITimer* m_pTimer;
  sqlite3* m_db;
  CStorageMetaInfoManager m_metaInfoManager;
  // Prepared statements of the connection; the worker uses them, close()
  // finalises them.
  CStatementCache m_statements;
  std::string m_path;
  std::string m_container;

  bool m_bBatchHeld;
  bool m_bTimerArmed;
  uint64_t m_nNextSequence;
  std::atomic<uint64_t> m_nReportCount;
};

}  // namespace kavo
