#pragma once
// The record-based data service of the storage module and the interface the
// client's model objects implement for it.
//
// The client obtains the service from the module's QueryService with
// kavo::IID_DATA_SERVICE. It logs in to one SQLite database at a time (a file
// "<name>.db" in the Data folder of the service's container under the user's
// Library folder), runs SQL text on it, and saves and loads model objects.
// Each model object stands for one table and hands over three record sets:
// all rows, rows to insert or write back, rows to delete.
//
// Threading: the client calls the service on its main thread; background
// saves run on the service's own worker thread, one at a time, in the order
// queued. Nothing is thrown across the module boundary.
#include <string>

#include <SharedModule.h>

#include "RecordSet.h"

namespace kavo {

// Implemented by the client's model objects, one per table.
class IDataSerializer {
 public:
  virtual ~IDataSerializer() {}
  virtual std::string getTableVersion() = 0;
  virtual std::string getTableName() = 0;
  // Every row of the model.
  virtual CRecordSet& getData() = 0;
  // Rows flagged "insert" or "updated".
  virtual CRecordSet& getUpdatedData() = 0;
  // Rows to delete.
  virtual CRecordSet& getRemovedData() = 0;
  // A row stored under a temporary (old) key has received its new key;
  // called once per inserted row, after the save committed.
  virtual void updatePrimaryKey(long long oldKey, long long newKey) = 0;
  // A complete query that replaces the default load query; "" for none.
  virtual std::string getCustomSelectQuery() { return ""; }
};

class IDataService : public IService {
 public:
  // Sets the container name used for later logins; true.
  virtual bool initialize(const std::string& name) = 0;
  virtual void finalize() = 0;
  // Opens the database named db; true when it opened.
  virtual bool login(const std::string& db) = 0;
  // Writes every queued background save, then closes the connection.
  virtual void logout() = 0;
  virtual bool isTable(const std::string& name) = 0;
  // Closes the current connection and deletes the database file named db.
  // False for names holding "/" or "..", and when the deletion failed.
  virtual bool remove(const std::string& db) = 0;
  // Runs a query; true when rows holds at least one record afterwards.
  virtual bool execute(const std::string& sql, CRecordSet& rows) = 0;
  // Runs statements; 0 on success, else the SQLite result code (0 without a
  // connection).
  virtual int execute(const std::string& sql) = 0;
  // The first value of the first row as an int, -1 when there is none (0
  // without a connection).
  virtual int executeScalar(const std::string& sql) = 0;
  // Queues a save of the model's changes on the worker thread. The queued
  // save shares the model's record sets (rows, indexes and locks), not the
  // model itself: new keys reach the model's data set, and the model's own
  // updatePrimaryKey is not called. Queued saves are written before logout,
  // a new login, remove and the service's deletion.
  virtual bool saveDataAsync(IDataSerializer* serializer) = 0;
  // Saves the model's changes now, all or nothing: true when every statement
  // succeeded; on failure the record sets and their flags are left as they
  // were.
  virtual bool saveData(IDataSerializer* serializer) = 0;
  // Does nothing; true.
  virtual bool loadDataAsync(IDataSerializer* serializer) = 0;
  // Appends the table's rows to the model's data set.
  virtual bool loadData(IDataSerializer* serializer) = 0;
  virtual bool operator<<(IDataSerializer* serializer) = 0;
  virtual bool operator>>(IDataSerializer* serializer) = 0;
  virtual bool isOpen() = 0;
  // A new, independent service owned by the caller.
  virtual IDataService* create() = 0;
};

}  // namespace kavo
