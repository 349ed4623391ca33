#pragma once
// Carries a table storage table over to a new layout when the host raised its
// version: reads the old rows, creates a temporary table "_<table>_<start
// time>" with the new schema (and index), re-inserts the rows in chunks of 70
// inside one transaction, renames the old table to "<table>_<rename time>"
// (it stays in the database), renames the temporary table to the table's
// name, records the new meta information inside the same transaction, and
// commits last. While the transaction is open the manager holds its batches.
//
// On failure the transaction is rolled back, the temporary table is dropped,
// and the host's callback gets the code; the old table is untouched.
//
// Threading: the host's main thread. Steps continue in completion callbacks
// delivered there. The host keeps the migrator alive until its callback has
// come; a migrator destroyed earlier drops the remaining steps.
#include <memory>
#include <string>

#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/InstanceValidator.h>

#include "IStorage.h"
#include "IStorageManager.h"
#include "SelvidorExport.h"
#include "StorageMetaInfo.h"

namespace kavo {

// Result code (0 for success; otherwise the SQLite code of the failing
// statement, or 1 when the meta information could not be recorded), the
// table name and the table's new version.
typedef std::shared_ptr<Brantel::ICallback_3<int, std::string&, short>> MigrationCallback;

class SELVIDOR_API CStorageMigrator : public Brantel::CInstanceValidator {
 public:
  // Rows re-inserted per chunk.
  static const int kChunkRows = 70;

  CStorageMigrator();
  virtual ~CStorageMigrator();

  // Keeps the table's storage (not owned); false for null.
  bool __initialize(IStorage* storage);
  // True when meta information is stored for the table and its version
  // differs from the storage's.
  bool needMigration();
  // Starts a migration to the layout of the sample record (its field names
  // and value types make the new schema). True when the read of the old rows
  // was accepted by the manager; the callback then comes once.
  bool updateStorage(Brantel::CDataSet& sample, MigrationCallback callback);

  // Steps, bound as completion callbacks.
  void __onSearchCallback(int code, Brantel::CDataSetList& rows);
  void __onCreateStorageCallback(int code);
  void __onCreateIndexCallback(int code);
  void __onInsertCallback(int code);
  void __onLastInsertCallback(int code);
  // Closes the transaction (commit on 0, else rollback), cleans up after a
  // failure and calls the host back once.
  void __executeCallback(int code);

 private:
  IStorageManager* __manager() const;
  // A failure before the transaction opened.
  void __finishEarly(int code);
  void __cleanUpAfterFailure();
  void __callHost(int code);

  bool m_bDone;
  Brantel::CDataSetList m_rows;
  MigrationCallback m_callback;
  CStorageMetaInfo m_targetMetaInfo;
  IStorage* m_pStorage;

  // The temporary table, once created.
  std::string m_tempName;
  bool m_bTempCreated;
  // The manager's batches are held for our transaction.
  bool m_bHeld;
  // The table's meta information before the migration, and whether the new
  // one was recorded inside the transaction.
  CStorageMetaInfo m_oldMetaInfo;
  bool m_bMetaRecorded;
};

}  // namespace kavo
