#pragma once
// The meta information of every table the table storage holds: kept in the
// table "_meta_info" (name varchar(50) primary key, ver integer, schema text)
// of the same database and in a cache loaded when the storage manager opens
// the database.
//
// The cache changes only when its statement succeeded. Records handed out are
// copies, so nobody changes the cache behind its lock.
//
// Threading: every operation runs on the host's main thread except
// findSchema, which search tasks call on the worker thread; the cache is
// guarded by a mutex that is never held while a statement runs.
#include <map>
#include <mutex>
#include <string>

#include <Brantel/DataSet.h>
#include <Selvidor/StorageMetaInfo.h>

namespace kavo {

class CStorageManager;

static const char* const kMetaInfoTableName = "_meta_info";

class CStorageMetaInfoManager {
 public:
  CStorageMetaInfoManager();
  ~CStorageMetaInfoManager();

  // Keeps the manager and loads the cache (creating the table in a new
  // database); false for null or when the table can be neither read nor
  // created. Entries of an earlier database are forgotten.
  bool initialize(CStorageManager* manager);
  // True when the cache holds the name or "_" + name.
  bool isStorageExists(const std::string& name);
  // A copy of the record of exactly that name, its schema parsed; meta
  // information without items when there is none.
  CStorageMetaInfo findMetaInfo(const std::string& name);
  // The parsed schema of the table; empty when none is held. Worker thread.
  CStorageSchema findSchema(const std::string& name);
  // Inserts the record (not cached under its exact name) or updates it, and
  // caches a copy when the statement succeeded. Outside a migration the
  // pending batch is written first and the statement commits on its own;
  // during one it runs inside the migration's transaction. True on success.
  bool updateMetaInfo(CStorageMetaInfo& info);
  // Deletes the table's record and forgets it; true on success (also when
  // nothing was recorded).
  bool removeMetaInfo(const std::string& name);
  // Forgets the cached record only (its row was deleted by the caller).
  void forgetMetaInfo(const std::string& name);

 private:
  typedef std::map<std::string, Brantel::CDataSet> Cache;

  bool __load();
  bool __lookup(const std::string& name, Brantel::CDataSet& record);
  // Runs a statement of the meta table (see updateMetaInfo).
  int __write(const std::string& statement);

  std::mutex m_mutex;
  Cache m_cache;
  CStorageManager* m_pManager;
};

}  // namespace kavo
