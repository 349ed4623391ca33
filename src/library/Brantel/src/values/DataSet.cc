// CDataSet: identifiers, items, optional data, clone and dump.

#include <Brantel/DataSet.h>

#include <Brantel/Logger.h>
#include <Brantel/VariantSummarizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace Brantel {

namespace {
// Room reserved for a dump text.
constexpr size_t kDumpReserve = 65536;
}  // namespace

// No room is made for items up front: a dataset holds anything from none to
// millions of them. Where the count is known (a copy, a JSON text, a list or
// map added at once) the room is made for exactly that many.
CDataSet::DATASET_DATA::DATASET_DATA() : commandId(0), transactionId(0) {}

// The optional-data map is only released here, never cleared: a clone may
// share it and keeps its optional data when this object goes.
CDataSet::DATASET_DATA::~DATASET_DATA() = default;

// Has no storage: m_data stays null until a write calls _InitializeSharedPtr.
CDataSet::CDataSet() = default;

CDataSet::CDataSet(int commandId) {
  if (_InitializeSharedPtr()) m_data->commandId = commandId;
}

CDataSet::CDataSet(const CVariantList& list) { *this = list; }
CDataSet::CDataSet(const CVariantMap& map) { *this = map; }
// Copies share one DATASET_DATA through the shared pointer, so a change through one is seen
// through all; clone() gives data of its own.
CDataSet::CDataSet(const CDataSet& other) = default;
CDataSet::CDataSet(CDataSet&& other) noexcept = default;
CDataSet& CDataSet::operator=(const CDataSet& other) = default;
CDataSet& CDataSet::operator=(CDataSet&& other) noexcept = default;
CDataSet::~CDataSet() = default;

// Const readers call this too, so it may make storage on a const object. Only bad_alloc is caught;
// it gives false and leaves m_data null.
bool CDataSet::_InitializeSharedPtr() const {
  if (m_data) return true;
  try {
    m_data = std::make_shared<DATASET_DATA>();
  } catch (const std::bad_alloc&) {
    BRANTEL_LOG(9, "out of memory");
    return false;
  }
  return true;
}

// A source without storage gives a copy without storage. Otherwise the items, the optional map and
// both identifiers are copied into new storage.
CDataSet CDataSet::clone() const {
  if (!m_data) return CDataSet();
  CDataSet copy;
  if (!copy._InitializeSharedPtr()) return CDataSet();
  copy.m_data->items = m_data->items;
  copy.m_data->optionalMap = m_data->optionalMap;
  copy.m_data->commandId = m_data->commandId;
  copy.m_data->transactionId = m_data->transactionId;
  return copy;
}

// Drops only this handle's reference; other copies keep the data.
void CDataSet::Clear() { m_data.reset(); }
// True only without storage: a dataset whose items were all deleted, or which only got a command
// id, is not empty even though size() is 0.
bool CDataSet::Empty() const { return !m_data; }
bool CDataSet::empty() const { return !m_data; }
size_t CDataSet::size() const { return m_data ? m_data->items.size() : 0; }
size_t CDataSet::GetNodeCount() const { return size(); }

// A count of zero makes no storage.
void CDataSet::reserve(size_t count) {
  if (count > 0 && _InitializeSharedPtr()) m_data->items.reserve(count);
}

// ---- identifiers ------------------------------------------------------------

void CDataSet::SetCommandId(int commandId) {
  if (_InitializeSharedPtr()) m_data->commandId = commandId;
}

void CDataSet::SetTransactionId(short transactionId) {
  // The short is kept as its 16-bit pattern, so -1 is read back as 65535.
  if (_InitializeSharedPtr()) m_data->transactionId = static_cast<uint16_t>(transactionId);
}

int CDataSet::GetCommandId() const { return m_data ? m_data->commandId : 0; }
unsigned short CDataSet::GetTransactionId() const { return m_data ? m_data->transactionId : 0; }

// ---- items ------------------------------------------------------------------

bool CDataSet::AddData(const char* name, CVariant value) {
  // Named items are unique: an item of the same name gets the new value and keeps its place. An
  // empty name always appends, so unnamed items are reached only by index. The search is linear in
  // the item count.
  if (name == nullptr) return false;
  if (!_InitializeSharedPtr()) return false;
  if (name[0] != '\0') {
    for (ITEM& item : m_data->items) {
      if (item.first == name) {
        item.second = value;
        return true;
      }
    }
  }
  m_data->items.emplace_back(name, value);
  return true;
}

bool CDataSet::AddData(CVariant value) { return AddData("", value); }

// Returns nothing, so unlike the map and list forms it cannot be chained.
void CDataSet::operator<<(CVariant value) { AddData("", value); }

// Adds to the items rather than replacing them; items of other names stay.
CDataSet& CDataSet::operator=(const CVariantMap& map) {
  AddData(map);
  return *this;
}

// An empty map makes no storage and still gives true.
bool CDataSet::AddData(const CVariantMap& map) {
  // Walk a copy of the handle: the map may live in one of this dataset's
  // own values, which AddData may replace.
  const CVariantMap entries(map);
  // Into a dataset without items every entry goes as a new item.
  if (!entries.empty() && _InitializeSharedPtr() && m_data->items.empty()) m_data->items.reserve(entries.size());
  for (CVariantMap::const_iterator it = entries.begin(); it != entries.end(); ++it)
    AddData(it->first.c_str(), it->second);
  return true;
}

CDataSet& CDataSet::operator<<(const CVariantMap& map) {
  AddData(map);
  return *this;
}

CDataSet& CDataSet::operator=(const CVariantList& list) {
  AddData(list);
  return *this;
}

bool CDataSet::AddData(const CVariantList& list) {
  const CVariantList elements(list);
  if (!elements.empty() && _InitializeSharedPtr()) {
    // Exactly the room needed, unless the items grow by small steps.
    std::vector<ITEM>& items = m_data->items;
    const size_t needed = items.size() + elements.size();
    // Gives exact room for one big list and doubling for many small ones. With capacity 10 holding
    // 10 items, adding 3 reserves 20; adding 100 reserves 110.
    if (needed > items.capacity()) items.reserve(std::max(needed, 2 * items.capacity()));
  }
  for (CVariantList::const_iterator it = elements.begin(); it != elements.end(); ++it) AddData("", *it);
  return true;
}

CDataSet& CDataSet::operator<<(const CVariantList& list) {
  AddData(list);
  return *this;
}

CVariant& CDataSet::operator[](const char* name) const { return GetAt(name); }

// A missing name is added with an empty value, so reading by name creates the item, and "" finds
// the first unnamed item. The reference is valid only until the items vector next reallocates.
CVariant& CDataSet::GetAt(const char* name) const {
  if (name == nullptr || !_InitializeSharedPtr()) return get_empty_variant();
  for (ITEM& item : m_data->items) {
    if (item.first == name) return item.second;
  }
  m_data->items.emplace_back(name, CVariant());
  return m_data->items.back().second;
}

CVariant& CDataSet::operator[](int i) const { return GetAt(i); }

CVariant& CDataSet::GetAt(int i) const {
  // Makes storage even when the index is out of range, so after this call Empty() is false.
  if (!_InitializeSharedPtr() || i < 0 || static_cast<size_t>(i) >= m_data->items.size()) return get_empty_variant();
  return m_data->items[static_cast<size_t>(i)].second;
}

std::string CDataSet::GetKey(int i) const {
  if (!m_data || i < 0 || static_cast<size_t>(i) >= m_data->items.size()) return std::string();
  return m_data->items[static_cast<size_t>(i)].first;
}

// Gives only 0 or 1; an item whose value has type VDT_NONE counts as absent.
int CDataSet::count(const char* name) const {
  if (name == nullptr || !m_data) return 0;
  for (const ITEM& item : m_data->items) {
    if (item.first == name && item.second.GetVariantType() != VDT_NONE) return 1;
  }
  return 0;
}

// Later items move down one index.
void CDataSet::Delete(int i) {
  if (!m_data || i < 0 || static_cast<size_t>(i) >= m_data->items.size()) return;
  m_data->items.erase(m_data->items.begin() + i);
}

void CDataSet::Delete(const char* name) {
  // Only the first item of that name is removed; an empty name is refused.
  if (name == nullptr || name[0] == '\0' || !m_data) return;
  for (std::vector<ITEM>::iterator it = m_data->items.begin(); it != m_data->items.end(); ++it) {
    if (it->first == name) {
      m_data->items.erase(it);
      return;
    }
  }
}

CVariantList CDataSet::toList() const {
  CVariantList list;
  if (m_data) {
    for (const ITEM& item : m_data->items) list.push_back(item.second);
  }
  return list;
}

// All unnamed items go under the key "", and the last one wins.
CVariantMap CDataSet::toMap() const {
  CVariantMap map;
  if (m_data) {
    for (const ITEM& item : m_data->items) map[item.first] = item.second;
  }
  return map;
}

// Without storage, map is left as it was. Otherwise map is replaced, and the result is also false
// when there are no items.
bool CDataSet::ToVariantMap(CVariantMap& map) const {
  if (!m_data) return false;
  // Build first: map may be one of this dataset's own values.
  const CVariantMap built = toMap();
  map.clear();
  for (CVariantMap::const_iterator it = built.begin(); it != built.end(); ++it) map[it->first] = it->second;
  return !map.empty();
}

// ---- optional data ------------------------------------------------------------

bool CDataSet::AddOptionalData(const char* name, CVariant value) {
  // An empty name is stored here, but GetOptionalData refuses it and gives an empty value, while
  // OptionalDataExists finds it.
  if (name == nullptr || !_InitializeSharedPtr()) return false;
  m_data->optionalMap[std::string(name)] = value;
  return true;
}

CVariant CDataSet::GetOptionalData(const char* name) const {
  if (name == nullptr || name[0] == '\0' || !m_data) return CVariant();
  CVariantMap::const_iterator it = static_cast<const CVariantMap&>(m_data->optionalMap).find(name);
  if (it == static_cast<const CVariantMap&>(m_data->optionalMap).end()) return CVariant();
  return it->second;
}

bool CDataSet::OptionalDataExists(const char* name) const {
  if (name == nullptr || !m_data) return false;
  return m_data->optionalMap.count(name) != 0;
}

void CDataSet::DeleteOptionalData(const char* name) {
  if (name == nullptr || !m_data) return;
  m_data->optionalMap.erase(name);
}

// ---- dump -------------------------------------------------------------------

std::string CDataSet::Dump() const {
  std::string out;
  // Without storage the result is empty, without the [DATASET] frame.
  if (!m_data) return out;
  out.reserve(kDumpReserve);
  char head[128];
  // commandId is printed unsigned, so -1 shows as 4294967295. With command 5, transaction 2 and
  // one item "a", the text is "[DATASET]\n[CMD:5][TRANID:2][COUNT:1]\n[0][a] : " plus the item's
  // summary, then "[/DATASET]".
  std::snprintf(head, sizeof head, "[DATASET]\n[CMD:%u][TRANID:%u][COUNT:%d]\n",
                static_cast<uint32_t>(m_data->commandId), static_cast<unsigned>(m_data->transactionId),
                static_cast<int>(m_data->items.size()));
  out += head;
  int i = 0;
  for (const ITEM& item : m_data->items) {
    out += '[';
    out += std::to_string(i++);
    out += "][";
    out += item.first;
    out += "] : ";
    out += apply_visitor(CVariantSummarizer(), item.second);
    out += '\n';
  }
  const CVariantMap& optional = m_data->optionalMap;
  if (!optional.empty()) {
    out += "[OPTIONALDATA]\n";
    for (CVariantMap::const_iterator it = optional.begin(); it != optional.end(); ++it) {
      out += '[';
      out += it->first;
      out += "] : ";
      out += apply_visitor(CVariantSummarizer(), it->second);
      out += '\n';
    }
    out += "[/OPTIONALDATA]\n";
  }
  out += "[/DATASET]";
  return out;
}

}  // namespace Brantel
