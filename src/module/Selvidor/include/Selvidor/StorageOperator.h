#pragma once
// The base class of the host's table storages. A host table class implements
// IStorage (its name, key, version, index and manager) and derives from
// CStorageOperator, which turns record operations into SQL text and hands it
// to the storage manager: writes as batched asynchronous statements, loads as
// searches.
//
// The first insert into a table the storage does not hold yet creates the
// table and its index and records its meta information, all in one
// transaction; the insert itself runs afterwards in the next batch. A table
// found in the database without its meta information is recorded again when
// it holds the record's columns. An insert whose table could not be created
// is refused (the callback gets 1 at once).
//
// A storage name must be valid UTF-8 without a zero byte: with any other name
// every operation refuses (false, nothing done).
//
// Callbacks run on the host's main thread with the SQLite result code (0 for
// success) and, for loads, the rows (one dataset per row; the columns' leading
// "_" removed, lists and maps restored from the table's schema).
//
// Threading: every operation is called on the host's main thread. The
// operator owns only its meta information; the IStorage is not owned.
#include <memory>
#include <string>

#include <Brantel/DataSet.h>

#include "IStorage.h"
#include "IStorageManager.h"
#include "SelvidorExport.h"
#include "StorageCondition.h"
#include "StorageMetaInfo.h"

namespace kavo {

class SELVIDOR_API CStorageOperator {
 public:
  CStorageOperator();
  virtual ~CStorageOperator();

  // Binds the operator to its table. False for a null storage or one without
  // a manager (nothing stored), and for an empty table name (logged; the
  // storage stays bound).
  bool __initialize(IStorage* storage);

  // Every operation below returns false and does nothing when the operator is
  // unbound, its storage has no manager, or its storage name is not usable.

  // One batched insert; true when the manager accepted it.
  bool insert(Brantel::CDataSet& record, ExecuteCallback callback);
  // All records as one statement text, one entry of the batch; the callback
  // gets one code (the first failing insert stops the rest). An empty list
  // calls the callback with 1 at once and gives false.
  bool insert(Brantel::CDataSetList& records, ExecuteCallback callback);
  // Assigns the fields the record carries to the rows matching the condition.
  // Refused (callback with 1 at once, false) for an empty condition or a
  // table without a schema.
  bool update(Brantel::CDataSet& record, const CStorageCondition& condition, ExecuteCallback callback);
  // Adds amount to the named field ("field" or "_field") of the matching
  // rows; refused as above, and for a field that is not a column.
  bool update(const std::string& field, int amount, const CStorageCondition& condition,
              ExecuteCallback callback);
  // Deletes the matching rows. An empty condition deletes every row of the
  // table (as removeAll does); callers rely on that.
  bool remove(const CStorageCondition& condition, ExecuteCallback callback);
  bool removeAll(ExecuteCallback callback);

  // Loads with a callback: false for an empty callback and when the manager
  // refused the search (then the callback never runs).
  bool loadItem(const CStorageCondition& condition, const CStorageSorter& sorter, SearchCallback callback);
  bool loadAllItem(const CStorageCondition& condition, const CStorageSorter& sorter, SearchCallback callback);
  // The first page of count rows (every row for count 0); the next page
  // starts after it.
  bool loadFirstItem(int count, const CStorageCondition& condition, const CStorageSorter& sorter,
                     SearchCallback callback);
  // count rows from the paging offset, which then advances by count.
  bool loadNextItem(int count, const CStorageCondition& condition, const CStorageSorter& sorter,
                    SearchCallback callback);

  // Synchronous loads. loadItem: true when a row was found; the record then
  // shares the first row (otherwise it is left as it was). loadAllItem: rows
  // holds the result; true when it is not empty.
  bool loadItem(const CStorageCondition& condition, const CStorageSorter& sorter, Brantel::CDataSet& record);
  bool loadAllItem(const CStorageCondition& condition, const CStorageSorter& sorter, Brantel::CDataSetList& rows);

  // The offset of the next loadNextItem.
  int getPagingOffset() const { return m_nPagingOffset; }
  const CStorageMetaInfo& getMetaInfo() const { return m_metaInfo; }

 private:
  IStorageManager* __manager() const;
  // Fills the meta information from the manager, or creates the table from
  // the sample record; false when there is no table to write into.
  bool __prepareMetaInfo(const Brantel::CDataSet& sample);
  // Creates the table, its index and its meta record in one transaction.
  bool __createStorage(const Brantel::CDataSet& sample);
  // Takes over a table of the storage's name that exists without its meta
  // record, when it holds every column of the sample; false otherwise.
  bool __adoptTable(const Brantel::CDataSet& sample);
  bool __loadAsync(const std::string& query, SearchCallback callback);

  int m_nPagingOffset;
  CStorageMetaInfo m_metaInfo;
  IStorage* m_pStorage;
};

}  // namespace kavo
