#pragma once
// The dataset keeper of the command packet codecs: datasets waiting for their
// answer (pending, each given a transaction identifier when added) and a
// bounded history of answered ones (committed), both searchable.
//
// Ownership: the lists hold copies of the datasets given, which share their
// data with them. The find operations return a reference to a handle owned
// by the calling thread (sharing the found dataset's data) or to the calling
// thread's shared empty dataset; it stays valid until that thread's next find,
// whatever other threads do to the lists. Callers copy it to keep it.
//
// Threading: every operation takes the keeper's lock, so one keeper may be
// shared between threads.

#include <Brantel/DataSet.h>
#include <Brantel/Export.h>

#include <cstdint>
#include <list>
#include <mutex>

namespace Brantel {

// The most committed datasets kept; a further commit drops the oldest.
inline constexpr size_t kMaxCommittedDataSets = 300;

class BRANTEL_API IDataSetKeeper {
 public:
  virtual ~IDataSetKeeper();

  virtual CDataSet& FindByCommandId(unsigned int commandId) = 0;
  virtual CDataSet& FindByTransactionId(unsigned short transactionId) = 0;
  virtual bool AddData(CDataSet& dataset) = 0;
  virtual bool Delete(CDataSet& dataset) = 0;
  virtual void Clear() = 0;
  virtual void CommitData(CDataSet& dataset) = 0;
  virtual bool GetPendingData(std::list<CDataSet>& datasets) = 0;
  virtual bool GetPendingData(CDataSet& dataset) = 0;
  virtual bool IsPendingData() = 0;
};

class BRANTEL_API CDataSetKeeper : public IDataSetKeeper {
 public:
  CDataSetKeeper();
  ~CDataSetKeeper() override;

  CDataSetKeeper(const CDataSetKeeper&) = delete;
  CDataSetKeeper& operator=(const CDataSetKeeper&) = delete;

  // The newest committed dataset of that command; else the shared empty
  // dataset.
  CDataSet& FindByCommandId(unsigned int commandId) override;
  // The oldest pending dataset of that transaction, else the oldest
  // committed one, else the shared empty dataset.
  CDataSet& FindByTransactionId(unsigned short transactionId) override;
  // Gives a dataset whose transaction identifier is 0 the next identifier
  // (1 to 65535, wrapping to 1; the caller's dataset changes) and appends a
  // copy to the pending list. Always true.
  bool AddData(CDataSet& dataset) override;
  // Removes the oldest pending dataset of the same transaction. Always true.
  bool Delete(CDataSet& dataset) override;
  // Empties both lists; the transaction counter keeps its value.
  void Clear() override;
  // Drops the oldest committed dataset when 300 are kept, then moves the
  // oldest pending dataset of the same transaction, if any, to the end of the
  // committed list.
  void CommitData(CDataSet& dataset) override;
  // Replaces the list's contents with the pending datasets, oldest first,
  // and empties the pending list. Always true.
  bool GetPendingData(std::list<CDataSet>& datasets) override;
  // Takes the oldest pending dataset into dataset; false when none is
  // pending.
  bool GetPendingData(CDataSet& dataset) override;
  bool IsPendingData() override;

  // The number of kept datasets of each list.
  size_t GetCommittedCount();
  size_t GetPendingCount();

 protected:
  // Advances the counter as AddData does and returns the new identifier;
  // called with the lock held.
  unsigned short _CreateTransactionId();
  // Sets the counter (tests of the wrap use it).
  void _SetTransactionCounter(unsigned short value);

 private:
  std::list<CDataSet> m_committed;
  std::list<CDataSet> m_pending;
  unsigned short m_transactionCounter;
  std::mutex m_lock;
};

}  // namespace Brantel
