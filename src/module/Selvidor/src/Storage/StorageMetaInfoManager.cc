/*
 * Loads the meta table into a name-keyed cache when initialize runs, then keeps that cache in step
 * with the insert, update and delete statements it sends through the storage manager. Each
 * statement runs first, and the cache changes only when it returns 0. Lookups copy entries out
 * under the mutex, and the schema is parsed only after the lock is released. __write flushes the
 * manager's pending batch before each statement unless a migration holds the batch.
 */
#include "StorageMetaInfoManager.h"

#include <Brantel/Logger.h>

#include "SqlText.h"
#include "StorageManager/StorageManagerImpl.h"

namespace kavo {

CStorageMetaInfoManager::CStorageMetaInfoManager() : m_pManager(nullptr) {}

CStorageMetaInfoManager::~CStorageMetaInfoManager() {}

bool CStorageMetaInfoManager::initialize(CStorageManager* manager) {
  if (!manager) return false;
  m_pManager = manager;
  return __load();
}

bool CStorageMetaInfoManager::__load() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before the search, so a failed load or a newly opened database keeps no entries of
    // the earlier one.
    m_cache.clear();
  }
  Brantel::CDataSetList rows;
  // Any nonzero code is taken to mean the table is missing; creating it then leaves the cache
  // empty, and a failing create makes initialize return false.
  const int code = m_pManager->executeSearch(FormatText("select * from %s", kMetaInfoTableName), rows);
  if (code != 0) {
    const std::string create = FormatText("create table %s ( %s varchar(50) primary key, %s integer, %s text )",
                                          kMetaInfoTableName, SqlName(kMetaInfoName).c_str(),
                                          SqlName(kMetaInfoVer).c_str(), SqlName(kMetaInfoSchema).c_str());
    return m_pManager->execute(create) == 0;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each row is keyed by its name item.
  for (Brantel::CDataSetList::iterator it = rows.begin(); it != rows.end(); ++it)
    m_cache[it->GetAt(kMetaInfoName).toString()] = *it;
  return true;
}

bool CStorageMetaInfoManager::__lookup(const std::string& name, Brantel::CDataSet& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Cache::iterator it = m_cache.find(name);
  if (it == m_cache.end()) return false;
  record = it->second.clone();
  return true;
}

bool CStorageMetaInfoManager::isStorageExists(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Either form counts, e.g. "log" is reported as existing when only "_log" is cached, although
  // findMetaInfo("log") then finds nothing.
  return m_cache.count(name) > 0 || m_cache.count("_" + name) > 0;
}

CStorageMetaInfo CStorageMetaInfoManager::findMetaInfo(const std::string& name) {
  Brantel::CDataSet record;
  if (!__lookup(name, record)) return CStorageMetaInfo();
  return CStorageMetaInfo(record);
}

CStorageSchema CStorageMetaInfoManager::findSchema(const std::string& name) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Cache::iterator it = m_cache.find(name);
    if (it == m_cache.end()) return CStorageSchema();
    // Only the text is copied under the lock, so the worker thread never parses while holding it.
    text = it->second.GetAt(kMetaInfoSchema).toString();
  }
  // A schema text that does not read (damaged file) gives an empty schema.
  return CStorageMetaInfo::parseSchema(text);
}

int CStorageMetaInfoManager::__write(const std::string& statement) {
  // Outside a migration, whatever waits in the batch is written first so the
  // record never runs ahead of the statements queued before it.
  if (!m_pManager->isBatchHeld()) m_pManager->flush();
  return m_pManager->execute(statement);
}

bool CStorageMetaInfoManager::updateMetaInfo(CStorageMetaInfo& info) {
  if (!m_pManager) return false;
  const std::string name = info.getName();
  // Recorded whole or not at all (a zero byte would cut the statement's name).
  if (!IsValidStorageName(name)) return false;
  const short version = info.getVersion();
  const std::string schemaText = info.GetAt(kMetaInfoSchema).toString();

  Brantel::CDataSet cached;
  std::string statement;
  if (!__lookup(name, cached)) {
    statement = FormatText("insert into %s ( %s, %s, %s ) values ( %s, %d, %s )", kMetaInfoTableName,
                           SqlName(kMetaInfoName).c_str(), SqlName(kMetaInfoVer).c_str(),
                           SqlName(kMetaInfoSchema).c_str(), QuoteLiteral(name).c_str(), static_cast<int>(version),
                           QuoteLiteral(schemaText).c_str());
  } else {
    // Written when the versions are equal or an item differs by position.
    bool write = cached.GetAt(kMetaInfoVer).int16Val() == version;
    // With unequal versions the items are compared position by position, so the same items in
    // another order still cause a write; if every key and value matches, nothing runs and the call
    // still succeeds.
    const int count = static_cast<int>(info.size());
    for (int i = 0; !write && i < count; ++i)
      write = cached.GetKey(i) != info.GetKey(i) || cached[i] != info[i];
    if (!write) return true;
    statement = FormatText("update %s set %s=%d, %s=%s where %s=%s", kMetaInfoTableName, SqlName(kMetaInfoVer).c_str(),
                           static_cast<int>(version), SqlName(kMetaInfoSchema).c_str(),
                           QuoteLiteral(schemaText).c_str(), SqlName(kMetaInfoName).c_str(),
                           QuoteLiteral(name).c_str());
  }
  // On failure the cache keeps its earlier entry.
  if (__write(statement) != 0) return false;

  // The cached entry is rebuilt from the three written values in the order name, ver, schema, so
  // later positional comparisons see the row's columns rather than whatever else info carried.
  Brantel::CDataSet record;
  record.AddData(kMetaInfoName, Brantel::CVariant(name));
  record.AddData(kMetaInfoVer, Brantel::CVariant(version));
  record.AddData(kMetaInfoSchema, Brantel::CVariant(schemaText));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cache[name] = record;
  return true;
}

bool CStorageMetaInfoManager::removeMetaInfo(const std::string& name) {
  if (!m_pManager) return false;
  const std::string statement = FormatText("delete from %s where %s=%s", kMetaInfoTableName,
                                           SqlName(kMetaInfoName).c_str(), QuoteLiteral(name).c_str());
  // Deleting a name that has no row still returns 0, so this also succeeds.
  if (__write(statement) != 0) return false;
  forgetMetaInfo(name);
  return true;
}

void CStorageMetaInfoManager::forgetMetaInfo(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cache.erase(name);
}

}  // namespace kavo
