// CVariantMap: a shared ordered map from text to values, made on the first
// keyed access.

#include <Brantel/Variant.h>

#include <Brantel/StringUtility.h>

#include <tuple>
#include <utility>

namespace Brantel {

CVariantMap::CVariantMap() = default;
CVariantMap::CVariantMap(const CVariantMap& other) = default;
CVariantMap::CVariantMap(CVariantMap&& other) noexcept = default;
CVariantMap& CVariantMap::operator=(const CVariantMap& other) = default;
CVariantMap& CVariantMap::operator=(CVariantMap&& other) noexcept = default;
CVariantMap::~CVariantMap() = default;

bool CVariantMap::_InitializeSharedPtr() {
  if (!m_map) m_map = std::make_shared<container_type>();
  return static_cast<bool>(m_map);
}

namespace {

// a < b byte by byte, as the map orders its keys. Keys are short: a loop
// costs less here than a call to memcmp.
bool KeyBefore(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

CVariant& CVariantMap::_Slot(std::string_view key) {
  _InitializeSharedPtr();
  container_type& entries = *m_map;
  // Filling in key order: the new entry goes last, placed through the end
  // hint without a search, and its key text is made in place.
  if (entries.empty() || KeyBefore(entries.rbegin()->first, key)) {
    return entries
        .emplace_hint(entries.end(), std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                      std::forward_as_tuple())
        ->second;
  }
  std::string text(key);
  const iterator found = entries.lower_bound(text);
  if (found != entries.end() && found->first == text) return found->second;
  return entries.emplace_hint(found, std::piecewise_construct, std::forward_as_tuple(std::move(text)), std::forward_as_tuple())
      ->second;
}

CVariant& CVariantMap::SetAt(std::string_view key, CVariant value) {
  CVariant& slot = _Slot(key);
  slot = std::move(value);
  return slot;
}

CVariant& CVariantMap::operator[](const std::string& key) { return _Slot(key); }

CVariant& CVariantMap::operator[](const char* key) { return _Slot(key ? std::string_view(key) : std::string_view()); }

CVariant& CVariantMap::operator[](const int& key) { return (*this)[num_to_str(key)]; }

CVariant& CVariantMap::GetAt(const std::string& key) { return (*this)[key]; }

// Without a map, value-initialised iterators form the empty range.
CVariantMap::iterator CVariantMap::find(const std::string& key) { return m_map ? m_map->find(key) : iterator(); }

CVariantMap::const_iterator CVariantMap::find(const std::string& key) const {
  return m_map ? m_map->find(key) : const_iterator();
}

size_t CVariantMap::count(const std::string& key) const { return m_map ? m_map->count(key) : 0; }

size_t CVariantMap::erase(const std::string& key) { return m_map ? m_map->erase(key) : 0; }

CVariantMap::iterator CVariantMap::begin() { return m_map ? m_map->begin() : iterator(); }
CVariantMap::iterator CVariantMap::end() { return m_map ? m_map->end() : iterator(); }
CVariantMap::const_iterator CVariantMap::begin() const { return m_map ? m_map->cbegin() : const_iterator(); }
CVariantMap::const_iterator CVariantMap::end() const { return m_map ? m_map->cend() : const_iterator(); }

size_t CVariantMap::size() const { return m_map ? m_map->size() : 0; }

bool CVariantMap::empty() const { return size() == 0; }

void CVariantMap::clear() {
  if (m_map) m_map->clear();
}

CVariantMap CVariantMap::clone() const {
  CVariantMap copy;
  if (m_map) copy.m_map = std::make_shared<container_type>(*m_map);
  return copy;
}

}  // namespace Brantel
