#pragma once
// The interface through which the table storage engine runs SQL. Results are
// SQLite result codes (0 for success). Callbacks are shared pointers; an
// empty one (EMPTY_CB_EXE, EMPTY_CB_SEARCH) means that nobody is told.
//
// Threading: every operation is called on the host's main thread; callbacks
// of the asynchronous operations arrive there too.
#include <cstddef>
#include <memory>
#include <string>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>

#include "SelvidorExport.h"
#include "StorageMetaInfo.h"

namespace kavo {

typedef std::shared_ptr<Brantel::ICallback_1<int>> ExecuteCallback;
typedef std::shared_ptr<Brantel::ICallback_2<int, Brantel::CDataSetList&>> SearchCallback;

// No callback.
static const ExecuteCallback EMPTY_CB_EXE;
static const SearchCallback EMPTY_CB_SEARCH;

// The statement text of inserting count records into the table that the
// meta information names (see IStorageManager::executeInsertAsync).
SELVIDOR_API std::string BuildInsertText(const CStorageMetaInfo& info, const Brantel::CDataSet* records,
                                         size_t count, bool list);

class IStorageManager {
 public:
  virtual ~IStorageManager() {}
  // Stores the container name for the next open.
  virtual void initialize(const std::string& container) = 0;
  // Opens (creating) "<db>.db" in the container's Data folder and loads the
  // meta information.
  virtual bool open(const std::string& db) = 0;
  // Writes the pending batch, waits for the worker, closes.
  virtual void close() = 0;
  virtual bool isOpen() = 0;
  // Drops the named table now; true when the statement succeeded.
  virtual bool removeStorage(const std::string& table) = 0;
  // Drops pending work, closes and deletes the database file; true when a
  // connection was open.
  virtual bool removeAllStorage() = 0;
  // Runs the pending batch now and waits until the worker is idle.
  virtual void flush() = 0;
  // Stops the worker's work and empties the pending batch.
  virtual void clear() = 0;
  virtual int execute(const std::string& sql) = 0;
  // Makes rows hold the result (one dataset per row).
  virtual int executeSearch(const std::string& sql, Brantel::CDataSetList& rows) = 0;
  // On the worker, now or in the next batch; true when accepted.
  virtual bool executeAsync(const std::string& sql, ExecuteCallback callback, bool batched) = 0;
  virtual bool executeSearchAsync(const std::string& sql, SearchCallback callback) = 0;
  virtual bool updateMetaInfo(CStorageMetaInfo& info) = 0;
  virtual bool isStorageExists(const std::string& table) = 0;
  // A copy; meta information without items for a table that is not held.
  virtual CStorageMetaInfo findMetaInfo(const std::string& table) = 0;

  // Held while a schema migration keeps a transaction of its own open on the
  // connection: batches are not run (they would commit that transaction
  // early) and meta information is written straight into the open
  // transaction. Releasing runs a batch that waited meanwhile. The default
  // does nothing, for implementations without batching.
  virtual void setBatchHeld(bool held) {}

  // Inserts count records into the table that the meta information names
  // (its name and schema), as one entry: the callback gets one code, and the
  // first failing record stops the rest. With list false it is a single
  // insert (count 1). True when accepted.
  //
  // The default runs the statement text of the inserts through executeAsync:
  // a single insert's statement, or for a list every record's statement
  // followed by ";\n". An implementation may store the same rows another way
  // (the storage engine binds the values to a prepared statement); the
  // values are those the records hold at the call.
  virtual bool executeInsertAsync(const CStorageMetaInfo& info, const Brantel::CDataSet* records, size_t count,
                                  bool list, ExecuteCallback callback, bool batched) {
    return executeAsync(BuildInsertText(info, records, count, list), callback, batched);
  }
};

}  // namespace kavo
