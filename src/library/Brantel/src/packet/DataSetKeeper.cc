// The dataset keeper: pending datasets with their transaction identifiers
// and a bounded history of committed ones.
#include <Brantel/DataSetKeeper.h>

#include <algorithm>

namespace Brantel {

namespace {

std::list<CDataSet>::iterator FindTransaction(std::list<CDataSet>& datasets, unsigned short id) {
  return std::find_if(datasets.begin(), datasets.end(),
                      [id](const CDataSet& dataset) { return dataset.GetTransactionId() == id; });
}

// The dataset a find hands out. A reference into a list would dangle as soon
// as another thread commits or drains, before the caller could copy it; a
// handle held per thread shares the same data and stays valid until this
// thread's next find.
CDataSet& HandOut(const CDataSet& dataset) {
  thread_local CDataSet found;
  found = dataset;
  return found;
}

}  // namespace

IDataSetKeeper::~IDataSetKeeper() = default;

CDataSetKeeper::CDataSetKeeper() : m_transactionCounter(0) {}

CDataSetKeeper::~CDataSetKeeper() { Clear(); }

// Takes the lock like every other operation: a commit on another thread
// could otherwise drop the entry under the search.
CDataSet& CDataSetKeeper::FindByCommandId(unsigned int commandId) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_committed.rbegin(); it != m_committed.rend(); ++it) {
    if (static_cast<unsigned int>(it->GetCommandId()) == commandId) return HandOut(*it);
  }
  return get_empty_dataset();
}

CDataSet& CDataSetKeeper::FindByTransactionId(unsigned short transactionId) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto pending = FindTransaction(m_pending, transactionId);
  if (pending != m_pending.end()) return HandOut(*pending);
  auto committed = FindTransaction(m_committed, transactionId);
  if (committed != m_committed.end()) return HandOut(*committed);
  return get_empty_dataset();
}

unsigned short CDataSetKeeper::_CreateTransactionId() {
  // 0 means "no identifier yet", so it is never given out.
  m_transactionCounter = m_transactionCounter == 0xFFFF ? 1 : static_cast<unsigned short>(m_transactionCounter + 1);
  return m_transactionCounter;
}

void CDataSetKeeper::_SetTransactionCounter(unsigned short value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_transactionCounter = value;
}

bool CDataSetKeeper::AddData(CDataSet& dataset) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (dataset.GetTransactionId() == 0) dataset.SetTransactionId(static_cast<short>(_CreateTransactionId()));
  m_pending.push_back(dataset);
  return true;
}

bool CDataSetKeeper::Delete(CDataSet& dataset) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = FindTransaction(m_pending, dataset.GetTransactionId());
  if (it != m_pending.end()) m_pending.erase(it);
  return true;
}

void CDataSetKeeper::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.clear();
  m_committed.clear();
}

void CDataSetKeeper::CommitData(CDataSet& dataset) {
  std::lock_guard<std::mutex> guard(m_lock);
  while (m_committed.size() >= kMaxCommittedDataSets) m_committed.pop_front();
  auto it = FindTransaction(m_pending, dataset.GetTransactionId());
  if (it != m_pending.end()) m_committed.splice(m_committed.end(), m_pending, it);
}

bool CDataSetKeeper::GetPendingData(std::list<CDataSet>& datasets) {
  std::lock_guard<std::mutex> guard(m_lock);
  datasets.clear();
  datasets.swap(m_pending);
  return true;
}

bool CDataSetKeeper::GetPendingData(CDataSet& dataset) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pending.empty()) return false;
  dataset = m_pending.front();
  m_pending.pop_front();
  return true;
}

bool CDataSetKeeper::IsPendingData() {
  std::lock_guard<std::mutex> guard(m_lock);
  return !m_pending.empty();
}

size_t CDataSetKeeper::GetCommittedCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_committed.size();
}

size_t CDataSetKeeper::GetPendingCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pending.size();
}

}  // namespace Brantel
