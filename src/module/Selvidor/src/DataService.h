#pragma once
// The record-based data service (see Selvidor/IDataService.h for the
// contract).
//
// A save is all or nothing: its statements (a table rebuild when the model's
// version changed, the inserts, updates and deletes) run in one transaction
// that holds the connector for this thread. Only after the commit are the
// new keys handed out, the flags cleared and the record sets emptied; a
// failed statement rolls everything back and leaves the sets and flags as
// they were.
//
// Threading: the client calls the service on its main thread; saves queued
// with saveDataAsync run on the service's one worker thread. The version
// cache and the connection pointer have locks of their own. A save holds the
// locks of the model's updated and removed sets (a background save also the
// data set's, taken first) from its first statement to the clearing of the
// sets; a foreground save calls the model's updatePrimaryKey after it has
// released them. Record-set locks are always taken in the order data,
// updated, removed, and before the connector's; the connector never takes a
// record set's lock inside its own.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Brantel/AsyncTasker.h>
#include <Selvidor/IDataService.h>

namespace kavo {

class CDBConnector;

class CDataService : public IDataService {
 public:
  CDataService();
  // Writes the queued background saves, then deletes the task runner. The
  // connection stays with the pool.
  ~CDataService() override;
  CDataService(const CDataService&) = delete;
  CDataService& operator=(const CDataService&) = delete;

  bool initialize(const std::string& name) override;
  void finalize() override;
  bool login(const std::string& db) override;
  void logout() override;
  bool isTable(const std::string& name) override;
  bool remove(const std::string& db) override;
  bool execute(const std::string& sql, CRecordSet& rows) override;
  int execute(const std::string& sql) override;
  int executeScalar(const std::string& sql) override;
  bool saveDataAsync(IDataSerializer* serializer) override;
  bool saveData(IDataSerializer* serializer) override;
  bool loadDataAsync(IDataSerializer* serializer) override;
  bool loadData(IDataSerializer* serializer) override;
  bool operator<<(IDataSerializer* serializer) override;
  bool operator>>(IDataSerializer* serializer) override;
  bool isOpen() override;
  IDataService* create() override;

  // The path of database db in this service's container.
  std::string __buildDBPath(const std::string& db);
  // Whether a row with the record's "pid" exists in the table.
  bool __isRecord(const std::string& table, CRecord& record);

 private:
  // A row written by a save, with the key it had before and the one it got.
  struct SavedRow {
    CRecord record;
    long long oldKey;
    long long newKey;
    bool inserted;
  };

  CDBConnector* __connection();
  // Waits until no background save is queued or running.
  void __drainBackgroundWork();

  bool __isTable(CDBConnector* connection, const std::string& name);
  bool __checkTableVersion(CDBConnector* connection, IDataSerializer* s);
  bool __dropTable(CDBConnector* connection, const std::string& name);
  bool __createTable(CDBConnector* connection, IDataSerializer* s);
  bool __rebuildTable(CDBConnector* connection, IDataSerializer* s);
  bool __updateData(CDBConnector* connection, IDataSerializer* s, std::vector<SavedRow>& saved);
  bool __selectTable(CDBConnector* connection, IDataSerializer* s);
  bool __deleteVersion(CDBConnector* connection, const std::string& name);
  bool __insertVersion(CDBConnector* connection, const std::string& name, const std::string& version);
  std::string __buildInsertQuery(const std::string& table, CRecord& record);
  std::string __buildUpdateQuery(const std::string& table, CRecord& record);
  std::string __buildDeleteQuery(const std::string& table, CRecord& record);

  void __cacheVersion(const std::string& table, const std::string& version);
  void __forgetVersion(const std::string& table);

  // Table name to the version confirmed for it during the current login.
  std::map<std::string, std::string> m_versionCache;
  std::mutex m_cacheMutex;
  Brantel::IAsyncTasker* m_pTasker;
  // The pooled connector of the database logged in to (not owned).
  CDBConnector* m_pConnection;
  std::mutex m_connectionMutex;
  std::string m_container;
};

}  // namespace kavo
