#pragma once
// CDataSet: the unit of every request, result and event between the modules
// and the client application: an ordered list of named values, a map of
// optional data, a command identifier and a 16-bit transaction identifier.
// Also its JSON form (CJsonBuilder, _CreateVariant) and CDataSetList, a shared
// list of datasets.
//
// Ownership: a dataset is a light handle on a shared data object, passed by
// value; copies share the data object and see each other's changes. Handles
// copied from an empty handle share nothing: each makes a data object of its
// own on its first write. operator[] and GetAt (by name and by index) make the
// data object on demand even though they are const.
//
// Threading: no locks. Handles sharing a data object may be copied and
// destroyed on different threads (atomic count); one data object is not
// changed from two threads at once.

#include <Brantel/Export.h>
#include <Brantel/Variant.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

namespace Brantel {

class BRANTEL_API CDataSet {
 public:
  typedef std::pair<std::string, CVariant> ITEM;

  // The shared data object.
  struct BRANTEL_API DATASET_DATA {
    DATASET_DATA();
    virtual ~DATASET_DATA();

    std::vector<ITEM> items;  // insertion order; "" names an unnamed item
    CVariantMap optionalMap;  // may be shared with clones: never cleared here
    int32_t commandId;
    uint16_t transactionId;
  };

  CDataSet();
  explicit CDataSet(int commandId);
  CDataSet(const CVariantList& list);
  CDataSet(const CVariantMap& map);
  CDataSet(const CDataSet& other);
  CDataSet(CDataSet&& other) noexcept;
  CDataSet& operator=(const CDataSet& other);
  CDataSet& operator=(CDataSet&& other) noexcept;
  virtual ~CDataSet();

  // A new data object with the same identifiers, the items copied (their
  // values shared) and the optional-data map handle shared with this one.
  // An empty handle gives an empty handle.
  CDataSet clone() const;
  // Drops this handle's share; other sharers keep the data.
  void Clear();
  // True when the handle has no data object (a data object without items is
  // not empty).
  bool Empty() const;
  bool empty() const;
  size_t size() const;
  size_t GetNodeCount() const;
  // Makes room for `count` items in all, so that adding that many moves none:
  // a count above 0 makes the data object when missing (as a first write
  // does). A new data object has no room made ahead.
  void reserve(size_t count);

  void SetCommandId(int commandId);
  void SetTransactionId(short transactionId);
  int GetCommandId() const;
  unsigned short GetTransactionId() const;

  // A non-empty name that names an item replaces the first such item's value
  // (shared, not copied); otherwise a new item is appended. False for null.
  bool AddData(const char* name, CVariant value);
  // Appends an unnamed item.
  bool AddData(CVariant value);
  bool push(const char* name, CVariant value) { return AddData(name, value); }
  void operator<<(CVariant value);

  // Every map entry in key order through AddData(key, value).
  CDataSet& operator=(const CVariantMap& map);
  bool AddData(const CVariantMap& map);
  CDataSet& operator<<(const CVariantMap& map);
  // Every list element in order as an unnamed item.
  CDataSet& operator=(const CVariantList& list);
  bool AddData(const CVariantList& list);
  CDataSet& operator<<(const CVariantList& list);

  // The first item of that name; a missing name appends an empty item and
  // returns it. A null name gives the calling thread's shared empty value.
  // References stay valid until items are added or removed.
  CVariant& operator[](const char* name) const;
  CVariant& GetAt(const char* name) const;
  // Item i, or the calling thread's shared empty value out of range.
  CVariant& operator[](int i) const;
  CVariant& GetAt(int i) const;
  // The name of item i; "" out of range.
  std::string GetKey(int i) const;
  // 1 when some item of that name holds a value other than VDT_NONE.
  int count(const char* name) const;
  void Delete(int i);
  // Removes the first item of that name.
  void Delete(const char* name);

  // A new list sharing the item values in order (names dropped).
  CVariantList toList() const;
  // A new map with every item under its name; a later item of a name
  // overwrites an earlier one, unnamed items go under "".
  CVariantMap toMap() const;
  // Clears map (every sharer sees it) and fills it as toMap(); false without
  // data object (map untouched), otherwise whether the map ends non-empty.
  bool ToVariantMap(CVariantMap& map) const;

  // Optional data: a name-to-value map travelling with the dataset.
  bool AddOptionalData(const char* name, CVariant value);
  CVariant GetOptionalData(const char* name) const;
  bool OptionalDataExists(const char* name) const;
  void DeleteOptionalData(const char* name);

  // Compact JSON (members in key order, LF at the end) or styled JSON. False,
  // with out untouched, without data object, without items, or when named
  // and unnamed items are mixed (such a dataset has no JSON form).
  bool ToJson(std::string& out) const;
  bool ToStyledJson(std::string& out) const;
  // Replaces the items with the members of a JSON object (named, in byte
  // order of the names) or the elements of an array (unnamed). Identifiers
  // and optional data stay. False for null or empty text, broken JSON, or a
  // member that cannot be converted (the members before it stay). Text nested
  // beyond the reader's limit (1000 levels) or too large for memory also
  // gives false, with no items; nothing is thrown.
  bool FromJson(const char* text);

  // A multi-row text for logs; "" without data object.
  std::string Dump() const;

 private:
  bool _InitializeSharedPtr() const;
  bool _WriteJson(std::string& out, bool styled) const;

  mutable std::shared_ptr<DATASET_DATA> m_data;
};

// A shared vector of datasets, made on the first push_back.
class BRANTEL_API CDataSetList {
 public:
  using container_type = std::vector<CDataSet>;
  using iterator = container_type::iterator;
  using const_iterator = container_type::const_iterator;
  using reverse_iterator = container_type::reverse_iterator;
  using const_reverse_iterator = container_type::const_reverse_iterator;

  CDataSetList();
  CDataSetList(const CDataSetList& other);
  CDataSetList(CDataSetList&& other) noexcept;
  CDataSetList& operator=(const CDataSetList& other);
  CDataSetList& operator=(CDataSetList&& other) noexcept;
  ~CDataSetList();

  void push_back(const CDataSet& dataset);
  void pop_back();
  iterator erase(iterator where);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  reverse_iterator rbegin();
  reverse_iterator rend();
  const_reverse_iterator rbegin() const;
  const_reverse_iterator rend() const;

  size_t size() const;
  bool empty() const;
  void clear();

  // Dataset i, or the calling thread's shared empty dataset out of range.
  CDataSet& getAt(int i) const;
  CDataSet& operator[](int i) const;

  // A new handle with its own vector holding handles to the same datasets.
  CDataSetList clone() const;

 private:
  bool __initializeSharedPtr();

  std::shared_ptr<container_type> m_list;
};

// Converts values to JsonCpp values. Stateless. Include <json/value.h> to use
// the results.
class BRANTEL_API CJsonBuilder {
 public:
  // An object with one member per entry, in key order.
  Json::Value operator()(const CVariantMap& map) const;
  // An array of the converted elements in order.
  Json::Value operator()(const CVariantList& list) const;
};

// Converts one JSON value into out: bool, 32- or 64-bit integer, double,
// string, null as an empty list, array as list, object as map. False for a
// null pointer, a value of another kind, or when memory runs out (nothing is
// thrown).
BRANTEL_API bool _CreateVariant(Json::Value* json, CVariant& out);

}  // namespace Brantel
