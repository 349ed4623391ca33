// CDataSetList: a shared vector of datasets, made on the first push_back.

#include <Brantel/DataSet.h>

#include <algorithm>

namespace Brantel {

namespace {
// Room reserved when a list's vector is made.
constexpr size_t kInitialDataSetListCapacity = 32;
}  // namespace

// Copies and assignments share the vector through m_list, so a push_back or clear on one copy is
// seen by every other copy; clone() is the way to get a separate vector.
CDataSetList::CDataSetList() = default;
CDataSetList::CDataSetList(const CDataSetList& other) = default;
CDataSetList::CDataSetList(CDataSetList&& other) noexcept = default;
CDataSetList& CDataSetList::operator=(const CDataSetList& other) = default;
CDataSetList& CDataSetList::operator=(CDataSetList&& other) noexcept = default;
CDataSetList::~CDataSetList() = default;

// Makes the vector only on first use, with room for 32 datasets reserved, and returns whether the
// list now has a vector.
bool CDataSetList::__initializeSharedPtr() {
  if (!m_list) {
    m_list = std::make_shared<container_type>();
    m_list->reserve(kInitialDataSetListCapacity);
  }
  return static_cast<bool>(m_list);
}

void CDataSetList::push_back(const CDataSet& dataset) {
  if (__initializeSharedPtr()) m_list->push_back(dataset);
}

// Does nothing on a list that has no vector or is empty.
void CDataSetList::pop_back() {
  if (m_list && !m_list->empty()) m_list->pop_back();
}

// The iterator must come from this list's own vector; a list without a vector returns a
// value-initialised iterator.
CDataSetList::iterator CDataSetList::erase(iterator where) {
  if (!m_list) return iterator();
  return m_list->erase(where);
}

// Without a vector, value-initialised iterators form the empty range.
CDataSetList::iterator CDataSetList::begin() { return m_list ? m_list->begin() : iterator(); }
CDataSetList::iterator CDataSetList::end() { return m_list ? m_list->end() : iterator(); }
CDataSetList::const_iterator CDataSetList::begin() const { return m_list ? m_list->cbegin() : const_iterator(); }
CDataSetList::const_iterator CDataSetList::end() const { return m_list ? m_list->cend() : const_iterator(); }
CDataSetList::reverse_iterator CDataSetList::rbegin() { return reverse_iterator(end()); }
CDataSetList::reverse_iterator CDataSetList::rend() { return reverse_iterator(begin()); }
CDataSetList::const_reverse_iterator CDataSetList::rbegin() const { return const_reverse_iterator(end()); }
CDataSetList::const_reverse_iterator CDataSetList::rend() const { return const_reverse_iterator(begin()); }

size_t CDataSetList::size() const { return m_list ? m_list->size() : 0; }
bool CDataSetList::empty() const { return size() == 0; }

// Keeps the vector and empties it, so every copy that shares it sees it empty.
void CDataSetList::clear() {
  if (m_list) m_list->clear();
}

// A negative or out-of-range index, or a list with no vector, gets this thread's shared empty
// dataset, which is cleared on each call, so writes into it never reach the list.
CDataSet& CDataSetList::getAt(int i) const {
  if (m_list && i >= 0 && static_cast<size_t>(i) < m_list->size()) return (*m_list)[static_cast<size_t>(i)];
  return get_empty_dataset();
}

CDataSet& CDataSetList::operator[](int i) const { return getAt(i); }

// Gives a new vector holding copies of the datasets, reserved to at least 32: 5 items reserve 32,
// 100 items reserve 100.
CDataSetList CDataSetList::clone() const {
  CDataSetList copy;
  if (m_list) {
    copy.m_list = std::make_shared<container_type>();
    copy.m_list->reserve(std::max(kInitialDataSetListCapacity, m_list->size()));
    copy.m_list->insert(copy.m_list->end(), m_list->begin(), m_list->end());
  }
  return copy;
}

}  // namespace Brantel
