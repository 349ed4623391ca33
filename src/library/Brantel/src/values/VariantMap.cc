// CVariantMap: a shared ordered map from text to values, made on the first
// keyed access.

#include <Brantel/Variant.h>

#include <Brantel/StringUtility.h>

#include "values/VariantRecords.h"

#include <atomic>
#include <cstddef>
#include <new>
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

// Bytes of one entry of the map as the standard map makes it: the links of a
// tree node (a colour and three pointers) and the key and value. Slots of
// this size are a close estimate; should the node be larger, entries simply
// come from the heap.
constexpr size_t kEntryLinks = 4 * sizeof(void*);
constexpr size_t kEntryBytes = kEntryLinks + sizeof(CVariantMap::container_type::value_type);

// Bytes for the shared count of a map value's record: a control block of a
// shared pointer with a deleter and an allocator (checked where it is made).
constexpr size_t kRecordCountBytes = 32;

// A map with its slots, in one allocation with the shared count, and room
// for the record of one value that holds the map (see _MakeTreeRecord): a
// map built to be stored in a value, as the fields of a structure are, needs
// no allocation of its own for that value. Nothing here moves: the map's
// allocator points at the slots.
struct ReservedMap {
  ReservedMap(char*& slotsStart, size_t slotBytes)
      : slots{slotsStart, slotsStart, slotsStart + slotBytes, this},
        map(VariantKeyOrder(), CVariantMap::container_type::allocator_type(&slots)) {}
  // The map as a copy of `shape`, its entries in the slots.
  ReservedMap(char*& slotsStart, size_t slotBytes, const CVariantMap::container_type& shape)
      : slots{slotsStart, slotsStart, slotsStart + slotBytes, this},
        map(shape, CVariantMap::container_type::allocator_type(&slots)) {}
  ReservedMap(const ReservedMap&) = delete;
  ReservedMap& operator=(const ReservedMap&) = delete;

  VariantMapSlots slots;
  CVariantMap::container_type map;
  // Whether the room below was taken; it is taken once. Values may be made
  // of one map on several threads at once (as copies of a handle are).
  std::atomic<bool> recordMade{false};
  // The room: the record, the map handle that the record holds (which its
  // users may point elsewhere), a hold on this allocation for as long as the
  // record's count lives in it, and that count.
  alignas(VARIANT_INFO) unsigned char record[sizeof(VARIANT_INFO)];
  alignas(CVariantMap) unsigned char handle[sizeof(CVariantMap)];
  alignas(std::shared_ptr<const void>) unsigned char hold[sizeof(std::shared_ptr<const void>)];
  alignas(std::max_align_t) unsigned char recordCount[kRecordCountBytes];
};

// Ends a record made in a ReservedMap's room with its map handle. The hold
// keeps the allocation until the record's count is given back (below).
struct RoomRecordDeleter {
  void operator()(VARIANT_INFO* record) const noexcept {
    CVariantMap* const handle = record->value.map;
    record->value.map = nullptr;
    record->~VARIANT_INFO();
    handle->~CVariantMap();
  }
};

// Places the shared count of a record made in a ReservedMap's room in that
// room. Giving the count back is the last the shared pointer does with it;
// only then does the hold let go, and with it possibly the whole allocation.
template <class T>
struct RoomCountAllocator {
  using value_type = T;

  explicit RoomCountAllocator(ReservedMap* owner) noexcept : m_owner(owner) {}
  template <class U>
  RoomCountAllocator(const RoomCountAllocator<U>& other) noexcept : m_owner(other.m_owner) {}

  T* allocate(size_t n) {
    static_assert(sizeof(T) <= kRecordCountBytes, "the record's count does not fit its room");
    static_assert(alignof(T) <= alignof(std::max_align_t), "the record's count is aligned beyond its room");
    if (n != 1) throw std::bad_alloc();
    return reinterpret_cast<T*>(m_owner->recordCount);
  }
  void deallocate(T*, size_t) noexcept {
    variant_records::LetGoOfHoldInside(reinterpret_cast<std::shared_ptr<const void>*>(m_owner->hold));
  }

  template <class U>
  bool operator==(const RoomCountAllocator<U>& other) const noexcept {
    return m_owner == other.m_owner;
  }
  template <class U>
  bool operator!=(const RoomCountAllocator<U>& other) const noexcept {
    return m_owner != other.m_owner;
  }

  ReservedMap* m_owner;
};

// A map with room for `count` entries (a copy of `shape` when not null) and,
// after them, `extraBytes` bytes for the caller (at *extraStart, aligned as
// std::max_align_t).
std::shared_ptr<ReservedMap> MakeReservedMap(size_t count, size_t extraBytes, char** extraStart,
                                             const CVariantMap::container_type* shape = nullptr) {
  const size_t slotBytes = count * kEntryBytes;
  const size_t slotSpan =
      extraBytes == 0 ? slotBytes : variant_records::RoundUp(slotBytes, variant_records::kTailAlignment);
  char* slotsStart = nullptr;
  variant_records::TailAllocator<ReservedMap> allocator(slotSpan + extraBytes, &slotsStart);
  std::shared_ptr<ReservedMap> made =
      shape == nullptr ? std::allocate_shared<ReservedMap>(allocator, slotsStart, slotBytes)
                       : std::allocate_shared<ReservedMap>(allocator, slotsStart, slotBytes, *shape);
  if (extraStart != nullptr) *extraStart = extraBytes == 0 ? nullptr : slotsStart + slotSpan;
  return made;
}

std::shared_ptr<CVariantMap::container_type> MakeReserved(size_t count,
                                                          const CVariantMap::container_type* shape = nullptr) {
  std::shared_ptr<ReservedMap> made = MakeReservedMap(count, 0, nullptr, shape);
  CVariantMap::container_type* const map = &made->map;
  return std::shared_ptr<CVariantMap::container_type>(std::move(made), map);
}

}  // namespace

std::shared_ptr<VARIANT_INFO> CVariantMap::_MakeTreeRecord(bool take) {
  if (!m_map) return nullptr;
  VariantMapSlots* const slots = m_map->get_allocator().slots();
  if (slots == nullptr) return nullptr;
  ReservedMap* const owner = static_cast<ReservedMap*>(slots->owner);
  if (take && m_map.use_count() == 1) {
    // This handle is the map's only one and is being given up by its user:
    // no other thread can reach the map.
    if (owner->recordMade.load(std::memory_order_relaxed)) return nullptr;
    owner->recordMade.store(true, std::memory_order_relaxed);
  } else if (owner->recordMade.exchange(true, std::memory_order_relaxed)) {
    return nullptr;
  }
  new (owner->hold) std::shared_ptr<const void>(m_map);
  CVariantMap* const handle =
      take ? new (owner->handle) CVariantMap(std::move(*this)) : new (owner->handle) CVariantMap(*this);
  VARIANT_INFO* const record = new (owner->record) VARIANT_INFO();
  record->type = VDT_TREE;
  record->value.map = handle;
  // Neither the deleter nor the allocator throws: the count has its room.
  return std::shared_ptr<VARIANT_INFO>(record, RoomRecordDeleter(), RoomCountAllocator<VARIANT_INFO>(owner));
}

char* CVariantMap::_ReserveWithRoom(size_t count, size_t roomBytes, std::weak_ptr<const void>& hold,
                                    const container_type* shape) {
  if (m_map || count == 0) return nullptr;
  char* room = nullptr;
  std::shared_ptr<ReservedMap> made = MakeReservedMap(count, roomBytes, &room, shape);
  hold = made;
  container_type* const map = &made->map;
  m_map = std::shared_ptr<container_type>(std::move(made), map);
  return room;
}

void CVariantMap::reserve(size_t count) { _Reserve(count, nullptr); }

void CVariantMap::_Reserve(size_t count, const container_type* shape) {
  if (m_map || count == 0) return;
  m_map = MakeReserved(count, shape);
}

CVariant& CVariantMap::_Slot(std::string_view key) {
  _InitializeSharedPtr();
  container_type& entries = *m_map;
  // Filling in key order: the new entry goes last, placed through the end
  // hint without a search, and its key text is made in place.
  if (entries.empty() || VariantKeyOrder()(entries.rbegin()->first, key)) {
    return entries
        .emplace_hint(entries.end(), std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                      std::forward_as_tuple())
        ->second;
  }
  const iterator found = entries.lower_bound(key);
  if (found != entries.end() && std::string_view(found->first) == key) return found->second;
  return entries
      .emplace_hint(found, std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                    std::forward_as_tuple())
      ->second;
}

// The map places the entry itself: a key after every key present (as when a
// map is filled in key order) goes last through the end hint, after one
// comparison; any other key is searched for. An entry of that key that exists
// keeps its place and takes the value, and the entry made for the search is
// let go.
CVariant& CVariantMap::SetAt(std::string_view key, CVariant value) {
  if (!m_map) m_map = std::make_shared<container_type>();
  CVariant& slot = m_map
                       ->emplace_hint(m_map->end(), std::piecewise_construct,
                                      std::forward_as_tuple(key.data(), key.size()), std::forward_as_tuple())
                       ->second;
  slot = std::move(value);
  return slot;
}

CVariant& CVariantMap::operator[](const std::string& key) { return _Slot(key); }

CVariant& CVariantMap::operator[](const char* key) { return _Slot(key ? std::string_view(key) : std::string_view()); }

CVariant& CVariantMap::operator[](const int& key) { return (*this)[num_to_str(key)]; }

CVariant& CVariantMap::GetAt(const std::string& key) { return (*this)[key]; }

// Without a map, value-initialised iterators form the empty range.
CVariantMap::iterator CVariantMap::find(std::string_view key) { return m_map ? m_map->find(key) : iterator(); }

CVariantMap::const_iterator CVariantMap::find(std::string_view key) const {
  return m_map ? m_map->find(key) : const_iterator();
}

size_t CVariantMap::count(std::string_view key) const { return m_map ? m_map->count(key) : 0; }

size_t CVariantMap::erase(std::string_view key) {
  if (!m_map) return 0;
  const iterator found = m_map->find(key);
  if (found == m_map->end()) return 0;
  m_map->erase(found);
  return 1;
}

CVariantMap::iterator CVariantMap::begin() { return m_map ? m_map->begin() : iterator(); }
CVariantMap::iterator CVariantMap::end() { return m_map ? m_map->end() : iterator(); }
CVariantMap::const_iterator CVariantMap::begin() const { return m_map ? m_map->cbegin() : const_iterator(); }
CVariantMap::const_iterator CVariantMap::end() const { return m_map ? m_map->cend() : const_iterator(); }

size_t CVariantMap::size() const { return m_map ? m_map->size() : 0; }

bool CVariantMap::empty() const { return size() == 0; }

void CVariantMap::clear() {
  if (m_map) m_map->clear();
}

// The copy is made in key order, each entry going last, with room for all
// of them made ahead.
CVariantMap CVariantMap::clone() const {
  CVariantMap copy;
  if (!m_map) return copy;
  copy.m_map = m_map->empty() ? std::make_shared<container_type>() : MakeReserved(m_map->size());
  for (const container_type::value_type& entry : *m_map) copy.m_map->emplace_hint(copy.m_map->end(), entry);
  return copy;
}

}  // namespace Brantel
