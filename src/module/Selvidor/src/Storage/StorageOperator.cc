#include <Selvidor/StorageOperator.h>

#include <Brantel/Logger.h>

#include "SqlText.h"
#include "StorageQueryBuilder.h"

namespace kavo {

namespace {

// Room reserved for the text of a list insert.
const size_t kListInsertReserve = 65536;

void Refuse(const ExecuteCallback& callback) {
  if (callback) callback->call(1);
}

}  // namespace

CStorageOperator::CStorageOperator() : m_nPagingOffset(0), m_pStorage(nullptr) {}

CStorageOperator::~CStorageOperator() {}

bool CStorageOperator::__initialize(IStorage* storage) {
  if (!storage || !storage->getStorageManager()) return false;
  m_pStorage = storage;
  if (storage->getStorageName().empty()) {
    BRANTEL_LOG(9, "error, getStorageName, ret:empty");
    return false;
  }
  return true;
}

IStorageManager* CStorageOperator::__manager() const {
  return m_pStorage ? m_pStorage->getStorageManager() : nullptr;
}

void CStorageOperator::__prepareMetaInfo(const Brantel::CDataSet& sample) {
  IStorageManager* manager = __manager();
  const std::string& name = m_pStorage->getStorageName();
  if (manager->isStorageExists(name)) {
    CStorageMetaInfo found = manager->findMetaInfo(name);
    // Only "_" + name may be held; without a record of its own the table
    // is created like a new one.
    if (!found.empty()) {
      m_metaInfo = found;
      return;
    }
  }
  __createStorage(sample);
}

bool CStorageOperator::__createStorage(const Brantel::CDataSet& sample) {
  IStorageManager* manager = __manager();
  if (!m_pStorage || !manager || !manager->isOpen()) return false;
  const std::string& name = m_pStorage->getStorageName();
  CStorageMetaInfo info;
  info.setName(name);
  info.setVersion(m_pStorage->getVersion());
  info.setSchema(sample);
  m_metaInfo = info;

  const std::string create = CStorageQueryBuilder::buildCreateQuery(m_pStorage, m_metaInfo);
  if (manager->execute(create) != 0) {
    BRANTEL_LOG(9, "error, can't create the storage, query:%s", create.c_str());
    return false;
  }
  const std::string drop = FormatText("drop table %s", SqlName(name).c_str());
  if (!m_pStorage->getIndexList().empty()) {
    const std::string index = CStorageQueryBuilder::buildIndexQuery(m_pStorage, m_metaInfo, name);
    if (manager->execute(index) != 0) {
      BRANTEL_LOG(9, "error, can't create storage index, query:%s", index.c_str());
      manager->execute(drop);  // no table without its index and record
      return false;
    }
  }
  // Recorded only now: a table whose creation failed is not held.
  if (!manager->updateMetaInfo(m_metaInfo)) {
    BRANTEL_LOG(9, "error, can't record the storage, name:%s", name.c_str());
    manager->execute(drop);
    return false;
  }
  return true;
}

bool CStorageOperator::insert(Brantel::CDataSet& record, ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  __prepareMetaInfo(record);
  const std::string query = CStorageQueryBuilder::buildInsertQuery(m_pStorage, m_metaInfo, record);
  return manager->executeAsync(query, callback, true);
}

bool CStorageOperator::insert(Brantel::CDataSetList& records, ExecuteCallback callback) {
  if (!m_pStorage) return false;
  if (records.empty()) {
    Refuse(callback);
    return false;
  }
  IStorageManager* manager = __manager();
  if (!manager) return false;
  __prepareMetaInfo(records[0]);
  std::string text;
  text.reserve(kListInsertReserve);
  for (Brantel::CDataSetList::iterator it = records.begin(); it != records.end(); ++it) {
    text += CStorageQueryBuilder::buildInsertQuery(m_pStorage, m_metaInfo, *it);
    text += ";\n";
  }
  return manager->executeAsync(text, callback, true);
}

bool CStorageOperator::update(Brantel::CDataSet& record, const CStorageCondition& condition,
                              ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  const std::string query = CStorageQueryBuilder::buildUpdateQuery(m_pStorage, record, condition);
  if (query.empty()) {
    Refuse(callback);
    return false;
  }
  return manager->executeAsync(query, callback, true);
}

bool CStorageOperator::update(const std::string& field, int amount, const CStorageCondition& condition,
                              ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  const std::string query = CStorageQueryBuilder::buildUpdateQuery(m_pStorage, field, amount, condition);
  if (query.empty()) {
    Refuse(callback);
    return false;
  }
  return manager->executeAsync(query, callback, true);
}

bool CStorageOperator::remove(const CStorageCondition& condition, ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  // An empty condition deletes every row (callers rely on it).
  return manager->executeAsync(CStorageQueryBuilder::buildRemoveQuery(m_pStorage, condition), callback, true);
}

bool CStorageOperator::removeAll(ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  return manager->executeAsync(CStorageQueryBuilder::buildRemoveAllQuery(m_pStorage), callback, true);
}

bool CStorageOperator::__loadAsync(const std::string& query, SearchCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager || !callback) return false;
  return manager->executeSearchAsync(query, callback);
}

bool CStorageOperator::loadItem(const CStorageCondition& condition, const CStorageSorter& sorter,
                                SearchCallback callback) {
  if (!__manager() || !callback) return false;
  return __loadAsync(CStorageQueryBuilder::buildSearchQuery(m_pStorage, condition, sorter), callback);
}

bool CStorageOperator::loadAllItem(const CStorageCondition& condition, const CStorageSorter& sorter,
                                   SearchCallback callback) {
  if (!__manager() || !callback) return false;
  return __loadAsync(CStorageQueryBuilder::buildSearchQuery(m_pStorage, condition, sorter), callback);
}

bool CStorageOperator::loadFirstItem(int count, const CStorageCondition& condition, const CStorageSorter& sorter,
                                     SearchCallback callback) {
  if (!__manager() || !callback) return false;
  m_nPagingOffset = count;
  return __loadAsync(CStorageQueryBuilder::buildSearchQuery(m_pStorage, count, 0, condition, sorter), callback);
}

bool CStorageOperator::loadNextItem(int count, const CStorageCondition& condition, const CStorageSorter& sorter,
                                    SearchCallback callback) {
  if (!__manager() || !callback) return false;
  const std::string query = CStorageQueryBuilder::buildSearchQuery(m_pStorage, count, m_nPagingOffset, condition,
                                                                   sorter);
  const bool accepted = __loadAsync(query, callback);
  m_nPagingOffset += count;
  return accepted;
}

bool CStorageOperator::loadItem(const CStorageCondition& condition, const CStorageSorter& sorter,
                                Brantel::CDataSet& record) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  Brantel::CDataSetList rows;
  const int code = manager->executeSearch(CStorageQueryBuilder::buildSearchQuery(m_pStorage, condition, sorter), rows);
  if (code != 0 || rows.empty()) return false;
  record = rows[0];
  return true;
}

bool CStorageOperator::loadAllItem(const CStorageCondition& condition, const CStorageSorter& sorter,
                                   Brantel::CDataSetList& rows) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  manager->executeSearch(CStorageQueryBuilder::buildSearchQuery(m_pStorage, condition, sorter), rows);
  return !rows.empty();
}

}  // namespace kavo
