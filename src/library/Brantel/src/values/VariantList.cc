// CVariantList: a shared vector of values, made on the first push_back.

#include <Brantel/Variant.h>

#include <algorithm>
#include <utility>

namespace Brantel {

namespace {
// Room reserved when a list's vector is made.
constexpr size_t kInitialListCapacity = 32;
}  // namespace

// The defaulted copies copy the shared pointer, so a copied list shares one vector with its source
// and changes through either are seen by both; only clone() or deepClone() gives a separate
// vector.
CVariantList::CVariantList() = default;
CVariantList::CVariantList(const CVariantList& other) = default;
CVariantList::CVariantList(CVariantList&& other) noexcept = default;
CVariantList& CVariantList::operator=(const CVariantList& other) = default;
CVariantList& CVariantList::operator=(CVariantList&& other) noexcept = default;
CVariantList::~CVariantList() = default;

// Makes the vector only when none exists yet, with room for 32 elements, so a list that is never
// pushed to holds no allocation; both push_back overloads call this first.
bool CVariantList::_InitializeSharedPtr() {
  if (!m_list) {
    m_list = std::make_shared<container_type>();
    m_list->reserve(kInitialListCapacity);
  }
  return static_cast<bool>(m_list);
}

void CVariantList::push_back(const CVariant& value) {
  if (_InitializeSharedPtr()) m_list->push_back(value);
}

void CVariantList::push_back(CVariant&& value) {
  if (_InitializeSharedPtr()) m_list->push_back(std::move(value));
}

// Does nothing on a list without a vector or with no elements.
void CVariantList::pop_back() {
  if (m_list && !m_list->empty()) m_list->pop_back();
}

// Without a vector there is nothing to erase, and the empty iterator is returned; `where` must
// come from this list's own vector.
CVariantList::iterator CVariantList::erase(iterator where) {
  if (!m_list) return iterator();
  return m_list->erase(where);
}

// Without a vector, value-initialised iterators form the empty range.
CVariantList::iterator CVariantList::begin() { return m_list ? m_list->begin() : iterator(); }
CVariantList::iterator CVariantList::end() { return m_list ? m_list->end() : iterator(); }
CVariantList::const_iterator CVariantList::begin() const { return m_list ? m_list->cbegin() : const_iterator(); }
CVariantList::const_iterator CVariantList::end() const { return m_list ? m_list->cend() : const_iterator(); }

size_t CVariantList::size() const { return m_list ? m_list->size() : 0; }

bool CVariantList::empty() const { return size() == 0; }

// Keeps the vector and its capacity, and any copy sharing it is emptied too.
void CVariantList::clear() {
  if (m_list) m_list->clear();
}

// A zero count makes no vector; otherwise a vector made here gets exactly `count` of room rather
// than 32, so reserve(5) on a new list reserves 5.
void CVariantList::reserve(size_t count) {
  if (count == 0) return;
  if (!m_list) m_list = std::make_shared<container_type>();
  m_list->reserve(count);
}

// A negative index, an index at or past size(), or a list without a vector gives the shared empty
// value; for example, GetAt(-1) and GetAt(size()) both return get_empty_variant().
CVariant& CVariantList::GetAt(int i) const {
  if (m_list && i >= 0 && static_cast<size_t>(i) < m_list->size()) return (*m_list)[static_cast<size_t>(i)];
  return get_empty_variant();
}

CVariant& CVariantList::operator[](int i) const { return GetAt(i); }

CVariantList CVariantList::clone() const {
  CVariantList copy;
  if (m_list) {
    // Exactly the elements: a copy is rarely grown.
    copy.m_list = std::make_shared<container_type>(m_list->begin(), m_list->end());
  }
  return copy;
}

}  // namespace Brantel
