// CVariantBatch: records of many values made in one allocation.

#include <Brantel/Variant.h>

#include <Brantel/StringUtility.h>

#include "values/VariantRecords.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace Brantel {

using variant_records::TextLength;
using variant_records::TextRecord;

// ---- batches ------------------------------------------------------------------

// The room of a batch: records one after the other from `begin`, each a
// VARIANT_INFO, or a TextRecord for a text; `next` is the first free byte.
struct CVariantBatch::Room {
  Room(char*& start, size_t bytes) : begin(start), next(start), end(start + bytes) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // A text owns its string and the text forms it was asked for, a number
  // only those forms: without them, ending a text's string is all there is to
  // do, and a number needs nothing.
  ~Room() {
    char* at = begin;
    while (at < next) {
      VARIANT_INFO* const record = reinterpret_cast<VARIANT_INFO*>(at);
      const bool hasTextForms = record->cachedText.load(std::memory_order_relaxed) != nullptr ||
                                record->cachedWideText.load(std::memory_order_relaxed) != nullptr;
      if (record->type == VDT_STRING) {
        TextRecord* const text = static_cast<TextRecord*>(record);
        if (hasTextForms)
          text->~TextRecord();
        else
          text->text.~basic_string();
        at += sizeof(TextRecord);
      } else {
        if (hasTextForms) record->~VARIANT_INFO();
        at += sizeof(VARIANT_INFO);
      }
    }
  }

  // Room for a record of `bytes` at `next`, or null.
  void* Free(size_t bytes) const { return static_cast<size_t>(end - next) >= bytes ? next : nullptr; }

  char* const begin;
  char* next;
  char* const end;
};

// Room for a text record per value: the largest record a batch makes.
CVariantBatch::CVariantBatch(size_t count) : CVariantBatch(0, count) {}

CVariantBatch::CVariantBatch(size_t numbers, size_t texts) {
  const size_t bytes = numbers * sizeof(VARIANT_INFO) + texts * sizeof(TextRecord);
  if (bytes == 0) return;
  char* start = nullptr;
  m_room = std::allocate_shared<Room>(variant_records::TailAllocator<Room>(bytes, &start), start, bytes);
}

namespace {

// The hold on a map's allocation that room lent by it keeps (a weak share).
using LentHold = std::weak_ptr<const void>;

// Bytes before the records in room that a map lends a batch: the batch's
// Room with its shared count, then the hold.
constexpr size_t kLentCountBytes = 64;
constexpr size_t kLentRoomHead = variant_records::RoundUp(kLentCountBytes + sizeof(LentHold), variant_records::kTailAlignment);

// Places a batch's Room, with its shared count, in room lent by a map's
// allocation (CVariantMap::_ReserveWithRoom); the hold placed after them keeps
// that memory until the count is given back: the deallocation is the last the
// shared pointer does with it, and letting go of the hold may give the whole
// allocation back. The allocator only points at the hold, so the copies the
// shared pointer makes of it touch no count.
template <class T>
struct LentRoomAllocator {
  using value_type = T;

  LentRoomAllocator(char* at, char** recordsStart, LentHold* keep) noexcept
      : place(at), tailStart(recordsStart), hold(keep) {}
  template <class U>
  LentRoomAllocator(const LentRoomAllocator<U>& other) noexcept
      : place(other.place), tailStart(other.tailStart), hold(other.hold) {}

  T* allocate(size_t n) {
    static_assert(sizeof(T) <= kLentCountBytes, "the batch's count does not fit its room");
    static_assert(alignof(T) <= variant_records::kTailAlignment, "the batch's count is aligned beyond its room");
    if (n != 1) throw std::bad_alloc();
    if (tailStart != nullptr) *tailStart = place + kLentRoomHead;
    return reinterpret_cast<T*>(place);
  }
  void deallocate(T*, size_t) noexcept { variant_records::LetGoOfHoldInside(hold); }

  template <class U>
  bool operator==(const LentRoomAllocator<U>& other) const noexcept {
    return place == other.place;
  }
  template <class U>
  bool operator!=(const LentRoomAllocator<U>& other) const noexcept {
    return place != other.place;
  }

  char* place;
  char** tailStart;
  LentHold* hold;
};

}  // namespace

CVariantBatch::CVariantBatch(CVariantMap& map, size_t entries, size_t numbers, size_t texts) {
  _Make(map, entries, nullptr, numbers, texts);
}

CVariantBatch::CVariantBatch(CVariantMap& map, CVariantMapShape& shape, uint64_t present, size_t numbers,
                             size_t texts)
    : m_map(&map), m_shape(&shape) {
  if (map.m_map) {
    _Make(map, 0, nullptr, numbers, texts);  // the map stays as it is
    return;
  }
  if (!shape.m_ordered) {
    _Make(map, static_cast<size_t>(__builtin_popcountll(present)), nullptr, numbers, texts);
    return;
  }
  const CVariantMap::container_type& entries = shape._Entries(present);
  _Make(map, entries.size(), &entries, numbers, texts);
  if (map.m_map) {
    m_left = shape.m_present;
    m_next = map.m_map->begin();
  }
}

void CVariantBatch::_Make(CVariantMap& map, size_t entries, const CVariantMap::container_type* shape,
                          size_t numbers, size_t texts) {
  const size_t bytes = numbers * sizeof(VARIANT_INFO) + texts * sizeof(TextRecord);
  LentHold hold;
  char* const place = bytes == 0 ? nullptr : map._ReserveWithRoom(entries, kLentRoomHead + bytes, hold, shape);
  char* start = nullptr;
  if (place == nullptr) {
    map._Reserve(entries, shape);
    if (bytes == 0) return;
    m_room = std::allocate_shared<Room>(variant_records::TailAllocator<Room>(bytes, &start), start, bytes);
    return;
  }
  // Neither the placed allocation nor the Room's constructor throws.
  LentHold* const kept = new (place + kLentCountBytes) LentHold(std::move(hold));
  m_room = std::allocate_shared<Room>(LentRoomAllocator<Room>(place, &start, kept), start, bytes);
}

// The entries made from the shape are its keys of `present` in key order, so
// the next of them is the key of the lowest bit left.
CVariant& CVariantBatch::Put(size_t index, CVariant value) {
  if (m_left != 0 && index == static_cast<size_t>(__builtin_ctzll(m_left))) {
    m_left &= m_left - 1;
    CVariant& slot = (m_next++)->second;
    slot = std::move(value);
    return slot;
  }
  if (m_map == nullptr || index >= m_shape->m_count) {
    throw std::logic_error("CVariantBatch::Put without a map or a key");
  }
  return m_map->SetAt(m_shape->m_keys[index], std::move(value));
}

CVariantBatch::~CVariantBatch() = default;

#define BRANTEL_BATCH_SCALAR(ArgType, Tag, Field, Stored)                      \
  CVariant CVariantBatch::operator()(ArgType v) {                              \
    void* const at = m_room ? m_room->Free(sizeof(VARIANT_INFO)) : nullptr;    \
    if (at == nullptr) return CVariant(v);                                     \
    VARIANT_INFO* const record = new (at) VARIANT_INFO();                      \
    m_room->next += sizeof(VARIANT_INFO);                                      \
    record->type = Tag;                                                        \
    record->value.Field = static_cast<Stored>(v);                              \
    return _Share(record);                                                     \
  }

BRANTEL_BATCH_SCALAR(bool, VDT_BOOL, b, bool)
BRANTEL_BATCH_SCALAR(signed char, VDT_INT8, i8, int8_t)
BRANTEL_BATCH_SCALAR(short, VDT_INT16, i16, int16_t)
BRANTEL_BATCH_SCALAR(int, VDT_INT32, i32, int32_t)
BRANTEL_BATCH_SCALAR(long long, VDT_INT64, i64, int64_t)
BRANTEL_BATCH_SCALAR(double, VDT_DOUBLE, d, double)

#undef BRANTEL_BATCH_SCALAR

// The text as the text assignment stores it; the room's end moves only once
// the record is complete.
CVariant CVariantBatch::operator()(const std::string& text) {
  void* const at = m_room ? m_room->Free(sizeof(TextRecord)) : nullptr;
  if (at == nullptr) return CVariant(text);
  bool ascii = true;
  const size_t size = TextLength(text.data(), text.size(), ascii);
  TextRecord* record = nullptr;
  if (ascii) {
    record = new (at) TextRecord(text.data(), size);
  } else {
    std::string converted(text.data(), size);
    if (!IsUtf8(converted)) converted = mbs_to_utf8(converted);
    record = new (at) TextRecord(std::move(converted));
  }
  m_room->next += sizeof(TextRecord);
  return _Share(record);
}

// ---- shapes -------------------------------------------------------------------

CVariantMapShape::CVariantMapShape(const std::string_view* keys, size_t count)
    : m_keys(keys), m_count(count), m_ordered(count <= 64) {
  for (size_t i = 1; i < count && m_ordered; ++i) m_ordered = VariantKeyOrder()(keys[i - 1], keys[i]);
}

CVariantMapShape::~CVariantMapShape() = default;

const CVariantMap::container_type& CVariantMapShape::_Entries(uint64_t present) {
  if (m_count < 64) present &= (uint64_t{1} << m_count) - 1;
  if (m_made && present == m_present) return m_entries;
  m_made = false;  // stays so should an entry fail to be made
  m_entries.clear();
  for (size_t i = 0; i < m_count; ++i) {
    if ((present >> i & 1) == 0) continue;
    m_entries.emplace_hint(m_entries.end(), std::piecewise_construct,
                           std::forward_as_tuple(m_keys[i].data(), m_keys[i].size()), std::forward_as_tuple());
  }
  m_present = present;
  m_made = true;
  return m_entries;
}

}  // namespace Brantel
