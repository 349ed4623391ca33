#include <Selvidor/StorageMigrator.h>

#include <ctime>

#include <Brantel/Logger.h>

#include "SqlText.h"
#include "StorageQueryBuilder.h"

namespace kavo {

namespace {

// Room reserved for one chunk of inserts.
const size_t kChunkReserve = 131072;

// A step the manager refused to queue (SQLITE_MISUSE: it is closed).
const int kRefusedCode = 21;

long long NowSeconds() { return static_cast<long long>(std::time(nullptr)); }

}  // namespace

CStorageMigrator::CStorageMigrator()
    : m_bDone(false), m_pStorage(nullptr), m_bTempCreated(false), m_bHeld(false), m_bMetaRecorded(false) {}

CStorageMigrator::~CStorageMigrator() {
  // A migration cut short: its remaining steps are dropped (their callbacks
  // see this migrator gone). Undo its transaction and temporary table rather
  // than leave the manager's batches held behind an open transaction.
  IStorageManager* manager = __manager();
  if (m_bDone || !manager) return;
  if (m_bHeld) manager->execute("rollback");
  if (m_bTempCreated) manager->execute(FormatText("drop table if exists %s", SqlName(m_tempName).c_str()));
  if (m_bHeld) manager->setBatchHeld(false);
}

bool CStorageMigrator::__initialize(IStorage* storage) {
  if (!storage) return false;
  m_pStorage = storage;
  return true;
}

IStorageManager* CStorageMigrator::__manager() const {
  return m_pStorage ? m_pStorage->getStorageManager() : nullptr;
}

bool CStorageMigrator::needMigration() {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  CStorageMetaInfo stored = manager->findMetaInfo(m_pStorage->getStorageName());
  if (stored.empty()) return false;
  return stored.GetAt(kMetaInfoVer).int16Val() != m_pStorage->getVersion();
}

bool CStorageMigrator::updateStorage(Brantel::CDataSet& sample, MigrationCallback callback) {
  if (!m_pStorage) return false;
  m_bDone = false;
  IStorageManager* manager = __manager();
  if (!manager) return false;
  const std::string& table = m_pStorage->getStorageName();
  // Cut at a zero byte, or recorded under other bytes, the name would lead
  // the migration to another table.
  if (!IsValidStorageName(table)) {
    BRANTEL_LOG(9, "error, invalid storage name, migration refused");
    m_bDone = true;
    return false;
  }

  m_tempName = FormatText("_%s_%lld", table.c_str(), NowSeconds());
  // A fresh target: a migrator used again must not merge the earlier schema.
  m_targetMetaInfo = CStorageMetaInfo();
  m_targetMetaInfo.setName(m_tempName);
  m_targetMetaInfo.setSchema(sample);
  m_oldMetaInfo = manager->findMetaInfo(table);
  m_callback = callback;
  m_rows.clear();
  m_bTempCreated = false;
  m_bMetaRecorded = false;

  SearchCallback next(new Brantel::CCallback_2<CStorageMigrator, int, Brantel::CDataSetList&>(
      this, &CStorageMigrator::__onSearchCallback));
  if (!manager->executeSearchAsync(FormatText("select * from %s", SqlName(table).c_str()), next)) {
    m_bDone = true;
    return false;
  }
  return true;
}

void CStorageMigrator::__onSearchCallback(int code, Brantel::CDataSetList& rows) {
  IStorageManager* manager = __manager();
  if (m_bDone || !m_callback || !m_pStorage || !manager) return;
  if (code != 0) return __finishEarly(code);
  m_rows = rows;
  // A migration of this table that was killed in the same second left its
  // temporary table under this very name (it is made before the transaction
  // opens, so nothing took it back): drop it, or the create would fail.
  if (!manager->executeAsync(FormatText("drop table if exists %s", SqlName(m_tempName).c_str()), EMPTY_CB_EXE,
                             false))
    return __finishEarly(kRefusedCode);
  ExecuteCallback next(new Brantel::CCallback_1<CStorageMigrator, int>(this, &CStorageMigrator::__onCreateStorageCallback));
  if (!manager->executeAsync(CStorageQueryBuilder::buildCreateQuery(m_pStorage, m_targetMetaInfo), next, false))
    __finishEarly(kRefusedCode);
}

void CStorageMigrator::__onCreateStorageCallback(int code) {
  IStorageManager* manager = __manager();
  if (m_bDone || !m_callback || !m_pStorage || !manager) return;
  if (code != 0) return __finishEarly(code);
  m_bTempCreated = true;
  if (m_pStorage->getIndexList().empty()) return __onCreateIndexCallback(0);
  ExecuteCallback next(new Brantel::CCallback_1<CStorageMigrator, int>(this, &CStorageMigrator::__onCreateIndexCallback));
  if (!manager->executeAsync(CStorageQueryBuilder::buildIndexQuery(m_pStorage, m_targetMetaInfo, m_tempName), next,
                             false))
    __finishEarly(kRefusedCode);
}

void CStorageMigrator::__onCreateIndexCallback(int code) {
  IStorageManager* manager = __manager();
  if (m_bDone || !m_callback || !m_pStorage || !manager) return;
  if (code != 0) return __finishEarly(code);

  // From the first chunk on, the connection holds our transaction: the
  // manager must not run a batch (its "end;" would commit us half done).
  manager->setBatchHeld(true);
  m_bHeld = true;

  const int total = static_cast<int>(m_rows.size());
  std::string chunk;
  chunk.reserve(kChunkReserve);
  chunk = "begin;\n";
  int index = 0;
  for (Brantel::CDataSetList::iterator it = m_rows.begin(); it != m_rows.end() && !m_bDone; ++it) {
    ++index;
    chunk += CStorageQueryBuilder::buildInsertQuery(m_pStorage, m_targetMetaInfo, *it);
    chunk += ";\n";
    if (index % kChunkRows == 0 && index != total) {
      ExecuteCallback next(new Brantel::CCallback_1<CStorageMigrator, int>(this, &CStorageMigrator::__onInsertCallback));
      if (!manager->executeAsync(chunk, next, false)) return __executeCallback(kRefusedCode);
      chunk.clear();
    }
  }
  if (m_bDone || chunk.empty()) return;
  ExecuteCallback last(new Brantel::CCallback_1<CStorageMigrator, int>(this, &CStorageMigrator::__onLastInsertCallback));
  if (!manager->executeAsync(chunk, last, false)) __executeCallback(kRefusedCode);
}

void CStorageMigrator::__onInsertCallback(int code) {
  if (m_bDone || !m_callback || !m_pStorage) return;
  if (code != 0) __executeCallback(code);
}

void CStorageMigrator::__onLastInsertCallback(int code) {
  IStorageManager* manager = __manager();
  if (m_bDone || !m_callback || !m_pStorage || !manager) return;
  if (code != 0) return __executeCallback(code);
  const std::string& table = m_pStorage->getStorageName();

  code = manager->execute(FormatText("alter table %s rename to %s;", SqlName(table).c_str(),
                                     SqlName(FormatText("%s_%lld", table.c_str(), NowSeconds())).c_str()));
  if (code != 0) return __executeCallback(code);
  code = manager->execute(
      FormatText("alter table %s rename to %s;", SqlName(m_tempName).c_str(), SqlName(table).c_str()));
  if (code != 0) return __executeCallback(code);

  m_targetMetaInfo.setName(table);
  m_targetMetaInfo.setVersion(m_pStorage->getVersion());
  // Recorded inside our transaction (the batch is held), so it commits or
  // rolls back with the tables.
  if (!manager->updateMetaInfo(m_targetMetaInfo)) return __executeCallback(1);
  m_bMetaRecorded = true;
  __executeCallback(0);
}

void CStorageMigrator::__executeCallback(int code) {
  IStorageManager* manager = __manager();
  if (m_bDone || !m_callback || !m_pStorage || !manager) return;
  if (code == 0) {
    // Committed last; a commit that fails is the migration's failure.
    code = manager->execute("end");
    if (code != 0) manager->execute("rollback");
  } else {
    manager->execute("rollback");
  }
  if (code != 0) __cleanUpAfterFailure();
  if (m_bHeld) {
    m_bHeld = false;
    manager->setBatchHeld(false);
  }
  __callHost(code);
}

void CStorageMigrator::__finishEarly(int code) {
  __cleanUpAfterFailure();
  __callHost(code);
}

void CStorageMigrator::__cleanUpAfterFailure() {
  IStorageManager* manager = __manager();
  if (!manager) return;
  if (m_bTempCreated) {
    // Created before the transaction: the rollback did not take it away.
    manager->execute(FormatText("drop table if exists %s", SqlName(m_tempName).c_str()));
    m_bTempCreated = false;
  }
  if (m_bMetaRecorded && !m_oldMetaInfo.empty()) {
    // The row went back with the rollback; bring the cache back in step.
    CStorageMetaInfo old(m_oldMetaInfo);
    manager->updateMetaInfo(old);
  }
  m_bMetaRecorded = false;
  m_targetMetaInfo = CStorageMetaInfo();
}

void CStorageMigrator::__callHost(int code) {
  // Done before the call: the host may delete the migrator inside it.
  m_bDone = true;
  MigrationCallback callback = m_callback;
  std::string table = m_pStorage->getStorageName();
  const short version = m_pStorage->getVersion();
  callback->call(code, table, version);
}

}  // namespace kavo
