#include <Selvidor/StorageOperator.h>

#include <algorithm>
#include <vector>

#include <Brantel/Logger.h>

#include "SqlText.h"
#include "StorageQueryBuilder.h"

namespace kavo {

namespace {

void Refuse(const ExecuteCallback& callback) {
  if (callback) callback->call(1);
}

}  // namespace

CStorageOperator::CStorageOperator() : m_nPagingOffset(0), m_pStorage(nullptr) {}

CStorageOperator::~CStorageOperator() {}

bool CStorageOperator::__initialize(IStorage* storage) {
  if (!storage || !storage->getStorageManager()) return false;
  m_pStorage = storage;
  const std::string& name = storage->getStorageName();
  if (name.empty()) {
    BRANTEL_LOG(9, "error, getStorageName, ret:empty");
    return false;
  }
  if (!IsValidStorageName(name)) {
    // Every operation refuses it as well (see __manager).
    BRANTEL_LOG(9, "error, getStorageName, ret:invalid name (zero byte or not UTF-8)");
    return false;
  }
  return true;
}

IStorageManager* CStorageOperator::__manager() const {
  if (!m_pStorage) return nullptr;
  // A name that cannot go into a statement whole is never used: cut at a
  // zero byte it would name another table, and a name that is not UTF-8
  // would be recorded under other bytes than it is searched with.
  if (!IsValidStorageName(m_pStorage->getStorageName())) return nullptr;
  return m_pStorage->getStorageManager();
}

bool CStorageOperator::__prepareMetaInfo(const Brantel::CDataSet& sample) {
  IStorageManager* manager = __manager();
  const std::string& name = m_pStorage->getStorageName();
  if (manager->isStorageExists(name)) {
    CStorageMetaInfo found = manager->findMetaInfo(name);
    // Only "_" + name may be held; without a record of its own the table
    // is created like a new one.
    if (!found.empty()) {
      m_metaInfo = found;
      return true;
    }
  }
  return __createStorage(sample);
}

namespace {

const char* const kCreateSavepoint = "savepoint create_storage";
const char* const kReleaseSavepoint = "release create_storage";
const char* const kUndoSavepoint = "rollback to create_storage; release create_storage";

// A value whose type code matches an SQL column type, for a column of an
// adopted table that the sample record does not carry.
Brantel::CVariant ValueForColumnType(const std::string& type) {
  std::string lower;
  for (char c : type) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.find("int") != std::string::npos) return Brantel::CVariant(static_cast<long long>(0));
  if (lower.find("float") != std::string::npos || lower.find("double") != std::string::npos ||
      lower.find("real") != std::string::npos)
    return Brantel::CVariant(0.0);
  return Brantel::CVariant(std::string());
}

}  // namespace

bool CStorageOperator::__adoptTable(const Brantel::CDataSet& sample) {
  IStorageManager* manager = __manager();
  const std::string& name = m_pStorage->getStorageName();
  Brantel::CDataSetList columns;
  if (manager->executeSearch(FormatText("pragma table_info(%s)", SqlName(name).c_str()), columns) != 0 ||
      columns.empty())
    return false;  // no such table: the create failed for another reason

  // The table must hold every column of the sample; its other columns join
  // the schema with the type their declaration names.
  Brantel::CDataSet schemaSample = sample.clone();
  std::vector<std::string> tableColumns;
  for (Brantel::CDataSetList::iterator it = columns.begin(); it != columns.end(); ++it)
    tableColumns.push_back(it->GetAt("name").toString());
  const int count = static_cast<int>(sample.size());
  for (int i = 0; i < count; ++i) {
    const std::string field = sample.GetKey(i);
    if (field.empty()) continue;
    if (std::find(tableColumns.begin(), tableColumns.end(), "_" + field) == tableColumns.end()) return false;
  }
  for (Brantel::CDataSetList::iterator it = columns.begin(); it != columns.end(); ++it) {
    const std::string column = it->GetAt("name").toString();
    if (column.size() < 2 || column[0] != '_') continue;
    bool known = false;
    for (int i = 0; i < count && !known; ++i) known = "_" + sample.GetKey(i) == column;
    if (!known) schemaSample.AddData(column.substr(1).c_str(), ValueForColumnType(it->GetAt("type").toString()));
  }
  m_metaInfo.setSchema(schemaSample);
  BRANTEL_LOG(5, "notice, storage found without its meta information, recorded again:%s", name.c_str());
  return true;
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

  // The table, its index and its meta record are made in one transaction (a
  // savepoint, so that it nests inside a migration's transaction): a crash
  // between them leaves none of them. Statements waiting in the batch are
  // written first; the batch must not open its own transaction inside ours.
  manager->flush();
  if (manager->execute(kCreateSavepoint) != 0) {
    BRANTEL_LOG(9, "error, can't begin creating the storage:%s", name.c_str());
    return false;
  }
  bool created = true;
  bool adopted = false;
  const std::string create = CStorageQueryBuilder::buildCreateQuery(m_pStorage, m_metaInfo);
  if (manager->execute(create) != 0) {
    // A table left without its meta record (by a crash before this code made
    // the three in one transaction, or by a damaged file) is taken over when
    // it holds the record's columns.
    adopted = __adoptTable(sample);
    if (!adopted) {
      BRANTEL_LOG(9, "error, can't create the storage, query:%s", create.c_str());
      created = false;
    }
  }
  if (created && !m_pStorage->getIndexList().empty()) {
    std::string index = CStorageQueryBuilder::buildIndexQuery(m_pStorage, m_metaInfo, name);
    static const char kCreateIndex[] = "create index ";
    if (adopted && index.compare(0, sizeof kCreateIndex - 1, kCreateIndex) == 0)
      index.insert(sizeof kCreateIndex - 1, "if not exists ");
    if (manager->execute(index) != 0) {
      BRANTEL_LOG(9, "error, can't create storage index, query:%s", index.c_str());
      created = false;
    }
  }
  if (created && !manager->updateMetaInfo(m_metaInfo)) {
    BRANTEL_LOG(9, "error, can't record the storage, name:%s", name.c_str());
    created = false;
  }
  if (created && manager->execute(kReleaseSavepoint) != 0) {
    BRANTEL_LOG(9, "error, can't commit the storage, name:%s", name.c_str());
    created = false;
  }
  if (!created) manager->execute(kUndoSavepoint);
  return created;
}

bool CStorageOperator::insert(Brantel::CDataSet& record, ExecuteCallback callback) {
  IStorageManager* manager = __manager();
  if (!manager) return false;
  // No table to write into: refused, as the insert would fail or, worse,
  // write into a table of another layout.
  if (!__prepareMetaInfo(record)) {
    Refuse(callback);
    return false;
  }
  return manager->executeInsertAsync(m_metaInfo, &record, 1, false, callback, true);
}

bool CStorageOperator::insert(Brantel::CDataSetList& records, ExecuteCallback callback) {
  if (!m_pStorage || !IsValidStorageName(m_pStorage->getStorageName())) return false;
  if (records.empty()) {
    Refuse(callback);
    return false;
  }
  IStorageManager* manager = __manager();
  if (!manager) return false;
  if (!__prepareMetaInfo(records[0])) {
    Refuse(callback);
    return false;
  }
  // One batch entry for the whole list; its text (if the manager uses text)
  // is every record's insert statement followed by ";\n".
  return manager->executeInsertAsync(m_metaInfo, &*records.begin(), records.size(), true, callback, true);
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
