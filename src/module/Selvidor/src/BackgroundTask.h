#pragma once
// The unit of work a data service puts on its worker thread: a task and a
// serializer at once. It keeps copies of the model's table name and version
// and handles on the model's three record sets (sharing their rows, indexes
// and locks, so the model's own changes to a set wait while the save holds
// it), and saves them through the service on the worker thread. The save
// holds the data set's lock with the others (in the order data, updated,
// removed) and re-keys the data set under it.
//
// Ownership: the service's task runner deletes the task after Run (or when
// it discards it unrun).
#include <string>

#include <Brantel/AsyncTasker.h>
#include <Selvidor/IDataService.h>

namespace kavo {

enum BackgroundTaskType {
  kBackgroundLoad = 0,
  kBackgroundSave = 1,
};

class CBackgroundTask : public Brantel::ITask, public IDataSerializer {
 public:
  CBackgroundTask(IDataService* service, BackgroundTaskType type);
  ~CBackgroundTask() override;

  // Takes the table name, the version and the three record sets of s.
  void setSerializer(IDataSerializer* s);

  // Brantel::ITask: a save task saves itself through the service.
  void Run() override;
  void Stop() override;

  // IDataSerializer
  std::string getTableVersion() override { return m_version; }
  std::string getTableName() override { return m_tableName; }
  CRecordSet& getData() override { return m_data; }
  CRecordSet& getUpdatedData() override { return m_updated; }
  CRecordSet& getRemovedData() override { return m_removed; }
  // Re-keys the shared data set (takes its lock; the service's save uses
  // CRecordSet::updatePrimaryKeyWithLockHeld instead, holding it already).
  void updatePrimaryKey(long long oldKey, long long newKey) override;

 private:
  IDataService* m_service;
  BackgroundTaskType m_type;
  std::string m_tableName;
  std::string m_version;
  CRecordSet m_data;
  CRecordSet m_updated;
  CRecordSet m_removed;
};

}  // namespace kavo
