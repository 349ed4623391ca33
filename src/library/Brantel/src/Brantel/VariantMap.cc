// CVariantMap: a shared ordered map from text to values, made on the first
// keyed access.

#include <Brantel/Variant.h>

#include <Brantel/StringUtility.h>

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

CVariant& CVariantMap::operator[](const std::string& key) {
  _InitializeSharedPtr();
  return (*m_map)[key];
}

CVariant& CVariantMap::operator[](const char* key) {
  _InitializeSharedPtr();
  return (*m_map)[std::string(key ? key : "")];
}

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
