#include "StorageManagerImpl.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include <Brantel/Logger.h>
#include <Selvidor/StorageManagerFactory.h>

#include "DBPath.h"
#include "Selvidor.h"
#include "SqlText.h"

namespace kavo {

const char* const CStorageManager::kDefaultContainer = "Kavo";

CStorageManager::CStorageManager()
    : m_pInvoker(nullptr),
      m_pTasker(Brantel::CAsyncTaskerFactory::CreateAsyncTasker()),
      m_pTimer(nullptr),
      m_db(nullptr),
      m_container(kDefaultContainer),
      m_bBatchHeld(false),
      m_bTimerArmed(false),
      m_nNextSequence(0),
      m_nReportCount(0) {
  if (m_pTasker) m_pTasker->Initialize(1, false);
}

CStorageManager::~CStorageManager() {
  close();
  // Completions that the host has not delivered yet would be lost with the
  // invoker: deliver them now, in the order the tasks reported.
  std::vector<CStorageTaskBase*> due;
  for (std::map<IStorageTask*, CStorageTaskBase*>::iterator it = m_liveTasks.begin(); it != m_liveTasks.end(); ++it)
    due.push_back(it->second);
  m_liveTasks.clear();
  std::sort(due.begin(), due.end(),
            [](CStorageTaskBase* a, CStorageTaskBase* b) {
              if (a->getReportOrder() != b->getReportOrder()) return a->getReportOrder() < b->getReportOrder();
              return a->getSequence() < b->getSequence();
            });
  for (CStorageTaskBase* task : due) {
    task->executeCallback();
    delete task;
  }
  delete m_pTasker;
  m_pTasker = nullptr;
  delete m_pInvoker;
  m_pInvoker = nullptr;
  delete m_pTimer;
  m_pTimer = nullptr;
}

void CStorageManager::initialize(const std::string& container) { m_container = container; }

void CStorageManager::__obtainHostObjects() {
  if (m_pInvoker && m_pTimer) return;
  CSelvidor* module = CSingletonT<CSelvidor>::m_sInstance;
  ICoreService* core = module ? module->GetCoreService() : nullptr;
  if (!m_pInvoker) {
    ISafeInvokerFactory* factory =
        core ? static_cast<ISafeInvokerFactory*>(core->QueryModuleService(4, IID_SAFE_INVOKER_FACTORY)) : nullptr;
    if (factory) {
      m_pInvoker = factory->CreateSafeInvoker(static_cast<ISafeInvokerEvent*>(this));
    } else {
      BRANTEL_LOG(9, "CreateSafeInvoker error");
    }
  }
  if (!m_pTimer) {
    ITimerFactory* factory =
        core ? static_cast<ITimerFactory*>(core->QueryModuleService(4, IID_TIMER_FACTORY)) : nullptr;
    if (factory) {
      m_pTimer = factory->CreateTimer(static_cast<ITimerEvent*>(this));
    } else {
      BRANTEL_LOG(9, "CreateTimer error");
    }
  }
}

bool CStorageManager::open(const std::string& db) {
  if (m_db) close();
  if (!IsSafeDatabaseName(db)) {
    BRANTEL_LOG(9, "error, invalid database name:%s", db.c_str());
    return false;
  }
  __obtainHostObjects();
  const std::string path = BuildDatabasePath(m_container, db);
  sqlite3* handle = nullptr;
  const int code = sqlite3_open(path.c_str(), &handle);
  if (code != SQLITE_OK) {
    BRANTEL_LOG(9, "error, sqlite3_open, code:%d, msg:%s", code, handle ? sqlite3_errmsg(handle) : "NULL");
    // SQLite hands back a handle for most failures; keeping it would make a
    // failed open look open.
    sqlite3_close(handle);
    return false;
  }
  // Another connection (a reader, another process) may hold the file for a
  // moment; wait for it rather than failing a commit.
  sqlite3_busy_timeout(handle, 5000);
  m_db = handle;
  if (!m_metaInfoManager.initialize(this)) {
    close();
    return false;
  }
  m_path = path;
  return true;
}

void CStorageManager::close() {
  if (!m_db) return;
  if (m_bBatchHeld) {
    // A migration's transaction is still open: it cannot finish on a closed
    // connection, so undo it before the waiting batch is written.
    __waitIdle();
    if (!sqlite3_get_autocommit(m_db)) execute("rollback;");
    m_bBatchHeld = false;
  }
  flush();
  __waitIdle();
  // The worker is idle: its statements can go (the connection does not close
  // while any is left).
  m_statements.clear();
  if (!m_pInvoker) {
    // Nothing can be delivered without an invoker; the worker is past every
    // task, so they are freed here.
    for (std::map<IStorageTask*, CStorageTaskBase*>::iterator it = m_liveTasks.begin(); it != m_liveTasks.end(); ++it)
      delete it->second;
    m_liveTasks.clear();
  }
  const int code = sqlite3_close(m_db);
  if (code != SQLITE_OK) BRANTEL_LOG(9, "error, sqlite3_close, code:%d", code);
  m_db = nullptr;
}

bool CStorageManager::removeStorage(const std::string& table) {
  // A name cut at a zero byte would drop another table.
  if (!m_pTasker || !IsValidStorageName(table) || !m_db) return false;
  const std::string drop = FormatText("drop table %s;", SqlName(table).c_str());
  const std::string forget = FormatText("delete from %s where %s=%s;", kMetaInfoTableName,
                                        SqlName(kMetaInfoName).c_str(), QuoteLiteral(table).c_str());
  int code;
  if (m_bBatchHeld) {
    code = execute(drop + forget);
  } else {
    flush();
    code = execute("begin;" + drop + forget + "commit;");
    if (code != 0) execute("rollback;");
  }
  if (code != 0) return false;
  // The record is gone from the table; drop the cache entry with it so that
  // the next insert creates the table again.
  m_metaInfoManager.forgetMetaInfo(table);
  return true;
}

bool CStorageManager::removeAllStorage() {
  if (!m_db) return false;
  clear();
  close();
  std::remove(m_path.c_str());
  return true;
}

void CStorageManager::flush() {
  if (!m_db || !m_pTimer || !m_pTasker) return;
  if (!m_pending.empty() && !m_bBatchHeld) {
    m_pTimer->Stop();
    m_bTimerArmed = false;
    __runBatch();
  }
  __waitIdle();
}

void CStorageManager::clear() {
  if (!m_pTasker) return;
  std::set<CStorageTaskBase*> pending(m_pending.begin(), m_pending.end());
  // Tasks already handed to the worker: the running one is asked to stop
  // (it still reports), queued ones report SQLITE_ABORT when their turn
  // comes instead of running.
  for (std::map<IStorageTask*, CStorageTaskBase*>::iterator it = m_liveTasks.begin(); it != m_liveTasks.end(); ++it) {
    if (pending.count(it->second)) continue;
    it->second->cancel();
    it->second->Stop();
  }
  std::list<CStorageExecutionTask*> dropped;
  dropped.swap(m_pending);
  for (CStorageExecutionTask* task : dropped) __abort(task);
  if (m_pTimer) m_pTimer->Stop();
  m_bTimerArmed = false;
}

CStorageExecutionTask* CStorageManager::__newExecution(const std::string& sql, ExecuteCallback callback) {
  CStorageExecutionTask* task = new CStorageExecutionTask();
  task->initialize(m_db, sql, this);
  task->setCallback(callback);
  return task;
}

void CStorageManager::__track(CStorageTaskBase* task) {
  task->setSequence(++m_nNextSequence);
  m_liveTasks[task] = task;
}

bool CStorageManager::__queue(CStorageTaskBase* task) {
  if (m_pTasker && m_pTasker->AddTask(task)) return true;
  __abort(task);
  return false;
}

void CStorageManager::__abort(CStorageTaskBase* task) {
  if (m_pInvoker) {
    task->completeAborted();  // delivered on the main thread like any other
    return;
  }
  m_liveTasks.erase(task);
  delete task;
}

int CStorageManager::__runAndWait(CStorageTaskBase* task) {
  __track(task);
  if (!m_pTasker || !m_pTasker->AddTask(task)) {
    __abort(task);
    return SQLITE_ABORT;
  }
  // The task stays alive until its completion is delivered on this (main)
  // thread, so its outcome can be read after the wait.
  task->waitDone();
  return task->getResultCode();
}

void CStorageManager::__waitIdle() {
  if (!m_pTasker) return;
  CStorageBarrierTask* barrier = new CStorageBarrierTask();
  std::shared_ptr<CStorageBarrierTask::Signal> signal = barrier->signal();
  if (!m_pTasker->AddTask(barrier)) {
    delete barrier;
    return;
  }
  CStorageBarrierTask::wait(signal);
}

int CStorageManager::execute(const std::string& sql) {
  if (!m_db || !m_pTasker) return SQLITE_MISUSE;
  return __runAndWait(__newExecution(sql, EMPTY_CB_EXE));
}

int CStorageManager::executeSearch(const std::string& sql, Brantel::CDataSetList& rows) {
  if (!m_db || !m_pTasker) return SQLITE_MISUSE;
  CStorageSearchTask* task = new CStorageSearchTask();
  task->initialize(m_db, sql, this);
  task->setMetaInfoManager(&m_metaInfoManager);
  const int code = __runAndWait(task);
  rows = task->getResultData();
  return code;
}

bool CStorageManager::executeAsync(const std::string& sql, ExecuteCallback callback, bool batched) {
  if (!m_pTimer || !m_db || !m_pTasker || !m_pInvoker) return false;
  return __submit(__newExecution(sql, callback), batched);
}

bool CStorageManager::executeInsertAsync(const CStorageMetaInfo& info, const Brantel::CDataSet* records, size_t count,
                                         bool list, ExecuteCallback callback, bool batched) {
  if (!m_pTimer || !m_db || !m_pTasker || !m_pInvoker) return false;

  std::shared_ptr<CInsertRows> rows = std::make_shared<CInsertRows>();
  CInsertLayout layout;
  if (!records || !layout.build(info) || !rows->capture(layout, records, count))
    return executeAsync(BuildInsertText(info, records, records ? count : 0, list), callback, batched);
  CStorageInsertTask* task = new CStorageInsertTask(rows, list, &m_statements);
  task->initialize(m_db, std::string(), this);
  task->setCallback(callback);
  // For many rows the worker writes out the kept numbers now, while this
  // thread goes on (a batched task waits for its batch); the job touches no
  // database. A few rows are not worth waking the worker for.
  if (count >= kPrepareJobRows) {
    CStorageInsertTask::PrepareJob* job = task->newPrepareJob();
    if (!m_pTasker->AddTask(job)) delete job;
  } else {
    rows->prepare();
  }
  return __submit(task, batched);
}

bool CStorageManager::__submit(CStorageExecutionTask* task, bool batched) {
  __track(task);
  if (!batched) return __queue(task);

  task->setDeferred(true);
  const bool wasEmpty = m_pending.empty();
  m_pending.push_back(task);
  if (m_bBatchHeld) {
    // Written when the migration releases the batch.
    return true;
  }
  if (m_pending.size() >= kBatchLimit) {
    flush();
  } else if (wasEmpty || !m_bTimerArmed) {
    // Armed once per batch: re-arming with every statement would let a
    // steady trickle postpone the batch for ever.
    m_pTimer->Start(kBatchIntervalMs, 1);
    m_bTimerArmed = true;
  }
  return true;
}

bool CStorageManager::executeSearchAsync(const std::string& sql, SearchCallback callback) {
  if (!m_db || !m_pTasker || !m_pInvoker) return false;
  CStorageSearchTask* task = new CStorageSearchTask();
  task->initialize(m_db, sql, this);
  task->setCallback(callback);
  task->setMetaInfoManager(&m_metaInfoManager);
  __track(task);
  return __queue(task);
}

void CStorageManager::__runBatch() {
  std::vector<CStorageTaskBase*> batch(m_pending.begin(), m_pending.end());
  m_pending.clear();
  if (batch.empty()) return;

  CStorageExecutionTask* begin = __newExecution("begin;", EMPTY_CB_EXE);
  __track(begin);
  __queue(begin);
  std::vector<CStorageTaskBase*> queued;
  for (CStorageTaskBase* task : batch) {
    if (m_pTasker->AddTask(task)) {
      queued.push_back(task);
    } else {
      __abort(task);
    }
  }
  CStorageCommitTask* commit = new CStorageCommitTask(queued);
  commit->initialize(m_db, "end;", this);
  __runAndWait(commit);
}

void CStorageManager::setBatchHeld(bool held) {
  if (m_bBatchHeld == held) return;
  m_bBatchHeld = held;
  if (held || !m_db || !m_pTimer) return;
  // What waited during the migration is written now.
  if (!m_pending.empty()) flush();
}

void CStorageManager::OnTimerProc(const ITimer*) {
  m_bTimerArmed = false;
  if (m_pending.empty() || m_bBatchHeld || !m_db) return;
  __runBatch();
}

void CStorageManager::onStorageTaskCompleted(IStorageTask* task) {
  if (!task) return;
  static_cast<CStorageTaskBase*>(task)->setReportOrder(++m_nReportCount);
  if (m_pInvoker) m_pInvoker->Invoke(task);
}

void CStorageManager::OnSafeProc(void* pointer) {
  if (!pointer) return;
  std::map<IStorageTask*, CStorageTaskBase*>::iterator it = m_liveTasks.find(static_cast<IStorageTask*>(pointer));
  if (it == m_liveTasks.end()) return;
  CStorageTaskBase* task = it->second;
  m_liveTasks.erase(it);
  __deliver(task);
}

void CStorageManager::__deliver(CStorageTaskBase* task) {
  task->executeCallback();
  delete task;
}

bool CStorageManager::updateMetaInfo(CStorageMetaInfo& info) { return m_metaInfoManager.updateMetaInfo(info); }

bool CStorageManager::isStorageExists(const std::string& table) { return m_metaInfoManager.isStorageExists(table); }

CStorageMetaInfo CStorageManager::findMetaInfo(const std::string& table) {
  return m_metaInfoManager.findMetaInfo(table);
}

// ---------------------------------------------------------------------------
// CStorageManagerFactory

IStorageManager* CStorageManagerFactory::getInstance() { return CSingletonT<CStorageManager>::Instance(); }

void CStorageManagerFactory::releaseInstance() {
  // Forgotten before it is deleted: a callback delivered by the dying
  // manager that asks for the instance gets a new one, not this one.
  CStorageManager* manager = CSingletonT<CStorageManager>::m_sInstance;
  CSingletonT<CStorageManager>::m_sInstance = nullptr;
  delete manager;
}

}  // namespace kavo
