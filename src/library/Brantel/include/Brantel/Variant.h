#pragma once
// The tagged value of the library (CVariant) with its shared list and map
// (CVariantList, CVariantMap), and the shared empty objects that accessors
// hand out when they have nothing else to return.
//
// Ownership: a value, a list and a map are light handles. What they refer to
// (a value record, a vector, a map) is shared by reference count; copying a
// handle copies no data. A typed assignment gives a value handle a record of
// the new value and leaves every other handle with the old one; records never
// change, so false, true and the small 32-bit integers each have one record
// that all their values share. Containers are made on the first write, so
// handles copied from a handle without a container share nothing.
//
// Threading: reference counts are atomic, so handles sharing a record or a
// container may be copied and destroyed on different threads at once. A
// record never changes after the assignment that made it except for its
// cached text forms, which are published atomically, so toString()/toStringW()
// may be called on one record from several threads. A shared container is
// not changed from two threads at once. The get_empty_* objects belong to the
// calling thread.

#include <Brantel/Export.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace Brantel {

class CVariant;
class CVariantList;
class CVariantMap;
class CVariantMapShape;
class CVariantBatch;
class CStreamBuffer;
class CDataSet;

// Type tags of a value (32-bit).
enum VARIANT_DATA_TYPE : int32_t {
  VDT_NONE = 0,
  VDT_BOOL = 1,
  VDT_INT8 = 2,
  VDT_INT16 = 3,
  VDT_INT32 = 4,
  VDT_INT64 = 5,
  VDT_FLOAT = 6,
  VDT_DOUBLE = 7,
  VDT_STRING = 8,
  VDT_LIST = 9,
  VDT_TREE = 10,
  VDT_BINARY = 11,
  VDT_UINT8 = 12,
  VDT_UINT16 = 13,
  VDT_UINT32 = 14,
  VDT_UINT64 = 15,
};

// The shared payload record of a value. It owns what `value` points to (the
// text, or the list, map or buffer handle) and both cached text forms; the
// records that values make hold that payload in the same allocation, and
// cached text forms are made only when a text form is asked for. The tag
// and the value never change once the record has been filled; the cached
// texts are set at most once each, with an atomic compare-and-swap, and stay
// until the record dies, so a reference returned by toString() survives a
// later toStringW() and the other way round.
struct BRANTEL_API VARIANT_INFO {
  union VALUE {
    bool b;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    std::string* text;  // VDT_STRING: UTF-8, no embedded NUL
    CVariantList* list;
    CVariantMap* map;
    CStreamBuffer* binary;
  };

  VALUE value;
  VARIANT_DATA_TYPE type;
  std::atomic<std::string*> cachedText;       // narrow form, made by toString()
  std::atomic<std::wstring*> cachedWideText;  // wide form, made by toStringW()

  VARIANT_INFO() : type(VDT_NONE), cachedText(nullptr), cachedWideText(nullptr) { value.u64 = 0; }
  ~VARIANT_INFO();
  VARIANT_INFO(const VARIANT_INFO&) = delete;
  VARIANT_INFO& operator=(const VARIANT_INFO&) = delete;
};

class BRANTEL_API CVariant {
 public:
  // Handle copies and moves are defined here so that they cost no call.
  CVariant() = default;
  CVariant(const CVariant& other) = default;
  CVariant(CVariant&& other) noexcept = default;
  virtual ~CVariant() = default;

  CVariant(bool v);
  CVariant(signed char v);
  CVariant(short v);
  CVariant(int v);
  CVariant(long v);  // 64-bit on this platform: VDT_INT64
  CVariant(long long v);
  CVariant(unsigned char v);
  CVariant(unsigned short v);
  CVariant(unsigned int v);
  CVariant(unsigned long v);  // 64-bit on this platform: VDT_UINT64
  CVariant(unsigned long long v);
  CVariant(float v);
  CVariant(double v);
  CVariant(const char* text);
  CVariant(const std::string& text);
  CVariant(std::string&& text);
  CVariant(const wchar_t* text);
  CVariant(const CStreamBuffer& buffer);
  CVariant(const CVariantList& list);
  CVariant(const CVariantMap& map);
  // As the const reference forms, taking the handle over (the value holds the
  // container that `list` or `map` held; the argument is left without one).
  CVariant(CVariantList&& list);
  CVariant(CVariantMap&& map);

  CVariant& operator=(const CVariant& other) = default;
  CVariant& operator=(CVariant&& other) noexcept = default;
  CVariant& operator=(bool v);
  CVariant& operator=(signed char v);
  CVariant& operator=(short v);
  CVariant& operator=(int v);
  CVariant& operator=(long v);
  CVariant& operator=(long long v);
  CVariant& operator=(unsigned char v);
  CVariant& operator=(unsigned short v);
  CVariant& operator=(unsigned int v);
  CVariant& operator=(unsigned long v);
  CVariant& operator=(unsigned long long v);
  CVariant& operator=(float v);
  CVariant& operator=(double v);
  // Text assignments read the argument completely before the old record is
  // let go, so `v = v.toString()` or `v = v.c_str()` stores the text.
  CVariant& operator=(const char* text);
  CVariant& operator=(const std::string& text);
  // As the const reference form (ends at the first NUL), taking the text over.
  CVariant& operator=(std::string&& text);
  CVariant& operator=(const wchar_t* text);
  CVariant& operator=(const CStreamBuffer& buffer);
  CVariant& operator=(const CVariantList& list);
  CVariant& operator=(const CVariantMap& map);
  CVariant& operator=(CVariantList&& list);
  CVariant& operator=(CVariantMap&& map);

  VARIANT_DATA_TYPE GetVariantType() const;
  bool empty() const;
  void clear();

  // The stored text of a VDT_STRING, otherwise "" (never null).
  const char* c_str() const;
  const char* stringVal() const;
  // Text forms; references stay valid while the record lives.
  const std::string& toString() const;
  const std::wstring& toStringW() const;

  int8_t int8Val() const;
  int16_t int16Val() const;
  int32_t int32Val() const;
  int64_t int64Val() const;
  uint8_t uint8Val() const;
  uint16_t uint16Val() const;
  uint32_t uint32Val() const;
  uint64_t uint64Val() const;
  bool boolVal() const;
  float floatVal() const;
  double doubleVal() const;

  // The held container of a VDT_LIST / VDT_TREE / VDT_BINARY, otherwise the
  // calling thread's shared empty object. A handle copied from the reference
  // shares the container.
  CVariantList& listVal() const;
  CVariantMap& mapVal() const;
  CStreamBuffer& binaryVal() const;

  // A new value sharing nothing at its top level with this one.
  CVariant clone() const;
  // A new value sharing no list, map or byte buffer with this one at any
  // depth: containers are copied all the way down, while numbers and texts
  // keep sharing their records, which never change. A container that holds
  // itself, directly or deeper, cannot be copied this way.
  CVariant deepClone() const;
  // The summary text of a new depth-0 summarizer.
  std::string Dump() const;

  bool operator==(const CVariant& other) const;
  bool operator!=(const CVariant& other) const;

 private:
  // A new zeroed record carrying the tag; the caller fills the value before
  // it replaces the handle's record, so an argument that lives in the old
  // record is read before that record can go.
  static std::shared_ptr<VARIANT_INFO> _NewRecord(VARIANT_DATA_TYPE type);
  friend class CVariantBatch;
  void _AssignText(const char* text);
  void _AssignText(const std::string& text);
  void _AssignText(std::string&& text);

  std::shared_ptr<VARIANT_INFO> m_info;
};

// Blocks for the values' records and lists. Blocks of one to four kilobytes
// given back are kept, up to a bound, for the next ones of their size: lists
// and maps of structures are made and given back a hundred at a time, and the
// heap serves such blocks slowly. Any other size goes to the heap.
BRANTEL_API void* TakeVariantBlock(size_t bytes);
BRANTEL_API void GiveBackVariantBlock(void* block, size_t bytes) noexcept;

// The allocator of a list's elements: blocks from TakeVariantBlock.
template <class T>
class VariantListAllocator {
 public:
  using value_type = T;

  VariantListAllocator() noexcept = default;
  template <class U>
  VariantListAllocator(const VariantListAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(TakeVariantBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { GiveBackVariantBlock(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const VariantListAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const VariantListAllocator<U>&) const noexcept {
    return false;
  }
};

// A shared vector of values. Element references returned by GetAt and
// operator[] stay valid until elements are added or removed.
class BRANTEL_API CVariantList {
 public:
  using container_type = std::vector<CVariant, VariantListAllocator<CVariant>>;
  using iterator = container_type::iterator;
  using const_iterator = container_type::const_iterator;

  CVariantList();
  CVariantList(const CVariantList& other);
  CVariantList(CVariantList&& other) noexcept;
  CVariantList& operator=(const CVariantList& other);
  CVariantList& operator=(CVariantList&& other) noexcept;
  virtual ~CVariantList();

  void push_back(const CVariant& value);
  void push_back(CVariant&& value);
  void pop_back();
  iterator erase(iterator where);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  size_t size() const;
  bool empty() const;
  void clear();
  // Makes room for `count` elements in all; a count above 0 makes the vector
  // (as the first push_back would, so handles copied afterwards share it),
  // with room for exactly that many when this makes it.
  void reserve(size_t count);

  // Element i, or the calling thread's shared empty value out of range.
  CVariant& GetAt(int i) const;
  CVariant& operator[](int i) const;

  // A new handle with a vector of its own whose elements share the values.
  CVariantList clone() const;
  // A new handle sharing no container with this one at any depth (see
  // CVariant::deepClone).
  CVariantList deepClone() const;

 private:
  bool _InitializeSharedPtr();

  std::shared_ptr<container_type> m_list;
};

// The order of map keys: byte by byte (as unsigned bytes), a key that is the
// start of another coming first. Any text form can be compared, so lookups
// need no std::string of the key.
struct BRANTEL_API VariantKeyOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    // Keys are short: a loop costs less here than a call to memcmp.
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
      const unsigned char x = static_cast<unsigned char>(a[i]);
      const unsigned char y = static_cast<unsigned char>(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// Room made ahead for a map's entries (CVariantMap::reserve), in the same
// allocation as the map: [begin, end) holds the slots, `next` is the first
// free one.
struct VariantMapSlots {
  char* begin = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  void* owner = nullptr;  // what holds the map and its slots
};

// The allocator of a map's entries. With room made ahead, each new entry
// takes the next slot while there is one, and the heap serves the rest. A
// slot is taken again only when its entry was the last one made: the others
// are given back with the map, so a map never holds more than the room it was
// given. A copy of a map starts without slots.
template <class T>
class VariantMapAllocator {
 public:
  using value_type = T;

  VariantMapAllocator() noexcept = default;
  explicit VariantMapAllocator(VariantMapSlots* slots) noexcept : m_slots(slots) {}
  template <class U>
  VariantMapAllocator(const VariantMapAllocator<U>& other) noexcept : m_slots(other.slots()) {}

  T* allocate(size_t n) {
    if (m_slots != nullptr && n == 1 && static_cast<size_t>(m_slots->end - m_slots->next) >= sizeof(T)) {
      T* slot = reinterpret_cast<T*>(m_slots->next);
      m_slots->next += sizeof(T);
      return slot;
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  void deallocate(T* p, size_t n) noexcept {
    char* const at = reinterpret_cast<char*>(p);
    if (m_slots != nullptr && at >= m_slots->begin && at < m_slots->end) {
      if (n == 1 && at + sizeof(T) == m_slots->next) m_slots->next = at;
      return;
    }
    ::operator delete(p);
  }

  VariantMapAllocator select_on_container_copy_construction() const noexcept { return VariantMapAllocator(); }
  VariantMapSlots* slots() const noexcept { return m_slots; }

  template <class U>
  bool operator==(const VariantMapAllocator<U>& other) const noexcept {
    return m_slots == other.slots();
  }
  template <class U>
  bool operator!=(const VariantMapAllocator<U>& other) const noexcept {
    return m_slots != other.slots();
  }

 private:
  VariantMapSlots* m_slots = nullptr;
};

// A shared map from text (ordered byte by byte) to values. A reference into
// the map stays valid until its entry is removed.
class BRANTEL_API CVariantMap {
 public:
  using container_type = std::map<std::string, CVariant, VariantKeyOrder,
                                  VariantMapAllocator<std::pair<const std::string, CVariant>>>;
  using iterator = container_type::iterator;
  using const_iterator = container_type::const_iterator;

  CVariantMap();
  CVariantMap(const CVariantMap& other);
  CVariantMap(CVariantMap&& other) noexcept;
  CVariantMap& operator=(const CVariantMap& other);
  CVariantMap& operator=(CVariantMap&& other) noexcept;
  virtual ~CVariantMap();

  // Adds every entry of a standard map through the typed assignment for T,
  // overwriting entries of the same key and removing none.
  template <typename T>
  CVariantMap(const std::map<std::string, T>& source) {
    *this = source;
  }
  template <typename T>
  CVariantMap& operator=(const std::map<std::string, T>& source) {
    for (typename std::map<std::string, T>::const_iterator it = source.begin(); it != source.end(); ++it)
      (*this)[it->first] = it->second;
    return *this;
  }

  // The value under the key; the map and an empty entry are made when missing.
  CVariant& operator[](const std::string& key);
  CVariant& operator[](const char* key);
  // Keyed by the decimal text of the number.
  CVariant& operator[](const int& key);
  CVariant& GetAt(const std::string& key);
  // Stores `value` under `key`, replacing the value of an entry of that key,
  // and returns the stored value. The key text is made once, in the entry; a
  // key that sorts after every key present (as when a map is filled in key
  // order) costs one comparison instead of a search.
  CVariant& SetAt(std::string_view key, CVariant value);

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const;
  size_t erase(std::string_view key);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  size_t size() const;
  bool empty() const;
  void clear();
  // Makes room for `count` entries: a handle without a map gets a map with
  // that room in the same allocation (as the first keyed access would make
  // it, so handles copied afterwards share it). A handle with a map, or a
  // count of 0, is left as it is. Entries beyond the room come one by one.
  void reserve(size_t count);

  // A new handle with a map of its own whose entries share the values.
  CVariantMap clone() const;
  // A new handle sharing no container with this one at any depth (see
  // CVariant::deepClone).
  CVariantMap deepClone() const;

 private:
  bool _InitializeSharedPtr();
  // The entry under key, made with an empty value when missing (see SetAt).
  CVariant& _Slot(std::string_view key);
  friend class CVariant;
  friend class CVariantBatch;
  // For a handle without a map: makes the map with room for `count` entries,
  // followed in the same allocation by `roomBytes` bytes (aligned as
  // std::max_align_t) that the caller uses as it likes; `hold` (a weak share
  // of the allocation) keeps that memory, not the map, for as long as the
  // caller keeps it. With `shape`, the map is made as a copy of it, `count`
  // being its size. Null, with nothing made, for a handle with a map or a
  // count of 0.
  char* _ReserveWithRoom(size_t count, size_t roomBytes, std::weak_ptr<const void>& hold,
                         const container_type* shape = nullptr);
  // As reserve(count), or, with `shape`, the map made as a copy of it in room
  // for exactly its entries.
  void _Reserve(size_t count, const container_type* shape);
  // The record of a VDT_TREE value holding this handle's map (taking the
  // handle over when `take`, else sharing its map), made in the room that a
  // map made by reserve has for it; null when there is no such room or it was
  // used already.
  std::shared_ptr<VARIANT_INFO> _MakeTreeRecord(bool take);

  std::shared_ptr<container_type> m_map;
};

// Makes numbers and texts whose records share one allocation, for values
// that are made together and mostly live and die together (the fields of one
// structure as it is written into a map). Room is made at construction, for
// `count` values of any kind or for so many numbers (booleans included) and
// so many texts; each value takes its record from that room while there is
// some, and gets a record of its own (as the typed constructor makes it)
// after. A value behaves as the typed constructor's in every way. The room
// lives until the batch and every value made from it are gone, so a value
// kept longer keeps the records of its siblings (their numbers and texts,
// never a list or a map) with it.
class BRANTEL_API CVariantBatch {
 public:
  explicit CVariantBatch(size_t count);
  CVariantBatch(size_t numbers, size_t texts);
  // As map.reserve(entries) followed by CVariantBatch(numbers, texts), for
  // the values of a map that is being filled: a map without storage gets its
  // storage, its room for `entries` entries and the batch's room in one
  // allocation. The map's storage (its entries) still goes with its last
  // handle; the memory of that allocation is given back once the map and
  // every value made from the batch are gone. A map that has storage already
  // is left as it is, and the batch makes its room on its own.
  CVariantBatch(CVariantMap& map, size_t entries, size_t numbers, size_t texts);
  // As the constructor above for a map that is filled with the fields of a
  // structure: a map without storage is made holding the keys of `shape`
  // whose bits are set in `present` (bit i for the shape's key i), each with
  // an empty value, copied whole from the shape. The values then go in with
  // Put, in key order, one for each of those keys. A map that has storage
  // already is left as it is (Put stores as SetAt does). The map and the
  // shape outlive the batch.
  CVariantBatch(CVariantMap& map, CVariantMapShape& shape, uint64_t present, size_t numbers, size_t texts);
  ~CVariantBatch();
  CVariantBatch(const CVariantBatch&) = delete;
  CVariantBatch& operator=(const CVariantBatch&) = delete;

  CVariant operator()(bool v);
  CVariant operator()(signed char v);
  CVariant operator()(short v);
  CVariant operator()(int v);
  CVariant operator()(long long v);
  CVariant operator()(double v);
  // As CVariant(const std::string&): the text up to its first NUL.
  CVariant operator()(const std::string& text);

  // Stores `value` under the shape's key `index` in the map of a batch made
  // from a shape: into the next of the entries made from the shape when that
  // entry is this key's, otherwise as the map's SetAt. Returns the stored
  // value.
  CVariant& Put(size_t index, CVariant value);

 private:
  struct Room;
  // A value sharing the room's count, for a record made in the room.
  CVariant _Share(VARIANT_INFO* record) const {
    CVariant value;
    value.m_info = std::shared_ptr<VARIANT_INFO>(m_room, record);
    return value;
  }

  // Makes the map (as a copy of `shape` when not null, else with room for
  // `entries`) and the room for the records.
  void _Make(CVariantMap& map, size_t entries, const CVariantMap::container_type* shape, size_t numbers, size_t texts);

  std::shared_ptr<Room> m_room;
  // For Put: the map, its shape, the bits of the entries made from the shape
  // that are not filled yet, and the first of them.
  CVariantMap* m_map = nullptr;
  const CVariantMapShape* m_shape = nullptr;
  uint64_t m_left = 0;
  CVariantMap::iterator m_next;
};

// The keys that maps of one kind may hold (the fields of one structure), in
// key order, and a map holding the last set of those keys asked for, each
// with an empty value: maps of that kind are made as copies of it, which
// places every entry without comparing keys or balancing the tree. A shape
// belongs to one thread (each thread keeps its own).
class BRANTEL_API CVariantMapShape {
 public:
  // `keys` in key order, at most 64; the array is kept, not copied.
  CVariantMapShape(const std::string_view* keys, size_t count);
  ~CVariantMapShape();
  CVariantMapShape(const CVariantMapShape&) = delete;
  CVariantMapShape& operator=(const CVariantMapShape&) = delete;

 private:
  friend class CVariantBatch;
  // The map of the keys whose bits are set in `present` (bits past the keys
  // left out).
  const CVariantMap::container_type& _Entries(uint64_t present);

  const std::string_view* m_keys;
  size_t m_count;
  // Whether the keys are in key order, each after the one before, and few
  // enough for the bits: only then are maps made from the shape.
  bool m_ordered;
  // The bits of the keys in m_entries.
  uint64_t m_present = 0;
  bool m_made = false;
  CVariantMap::container_type m_entries;
};

}  // namespace Brantel

// The shared empty objects. Each call empties the calling thread's object
// again (its handle drops whatever it held) and returns it; the object lives
// until its thread ends. Callers only read them: whatever is written into one
// is gone at the next call on the same thread, and other threads never see it.
BRANTEL_API Brantel::CVariant& get_empty_variant();
BRANTEL_API Brantel::CVariantList& get_empty_vlist();
BRANTEL_API Brantel::CVariantMap& get_empty_vmap();
BRANTEL_API Brantel::CStreamBuffer& get_empty_streambuffer();
BRANTEL_API Brantel::CDataSet& get_empty_dataset();
