#pragma once
// Records and record sets: the rows that the data service and the client's
// model objects exchange.
//
// CRecord is one row: a dataset whose named items are the columns and whose
// optional data carries the primary key ("pid") and the change flags
// ("insert", "updated"). Copies share their payload, so one record held in
// two sets is one row.
//
// CRecordSet is a header class compiled into the module and into the client
// alike. Copies of a set share its lock, its key indexes and its records;
// each handle has its own temporary-key counter (a copy starts from the
// value at the time of copying). Rows pushed without a key get the
// temporary keys -1, -2, -3, ... of the handle they are pushed through.
//
// Threading: push_back, updatePrimaryKey, clear and find hold the set's lock
// for their whole run; the lock is shared by copies and is not recursive, so
// none of them may be called by a thread that already holds it (lock()).
// Reading the records takes no lock by itself: a reader that must not see
// the list change holds lock() around its reading.
//
// Lock order: a thread that holds the locks of several sets of one model
// takes them in the order data set, updated set, removed set (a client may
// hold its data set's lock while it pushes into its updated set). The data
// service keeps to that order, also in background saves, and takes no
// record-set lock while it holds a database connection.
#include <pthread.h>

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Brantel/DataSet.h>
#include <Brantel/Variant.h>

namespace kavo {

// Names the data service gives to a record's optional data.
static const char* const kPrimaryKeyName = "pid";
static const char* const kInsertFlag = "insert";
static const char* const kUpdateFlag = "updated";

// A POSIX mutex with default attributes (not recursive); usable with
// std::lock_guard.
class mutex {
 public:
  mutex() { pthread_mutex_init(&m_mutex, nullptr); }
  ~mutex() { pthread_mutex_destroy(&m_mutex); }
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

 private:
  pthread_mutex_t m_mutex;
};

class CRecord : public Brantel::CDataSet {
 public:
  CRecord() {}
  // Shares the dataset's payload.
  CRecord(const Brantel::CDataSet& data) : Brantel::CDataSet(data) {}
};

class CRecordSet {
 public:
  typedef std::list<CRecord> RecordList;
  typedef RecordList::iterator Position;
  // Text form of a key value to the position of the row holding it.
  typedef std::map<std::string, Position> KeyMap;
  typedef std::pair<std::string, KeyMap> Index;
  typedef std::list<Index> IndexList;

  CRecordSet()
      : m_nTempKey(0),
        m_spLock(std::make_shared<mutex>()),
        m_spIndexes(std::make_shared<IndexList>()),
        m_spRecords(std::make_shared<RecordList>()),
        m_spDisplaced(std::make_shared<DisplacedMap>()) {
    setKeyColumn(kPrimaryKeyName);
  }
  virtual ~CRecordSet() {}
  CRecordSet(const CRecordSet&) = default;
  CRecordSet& operator=(const CRecordSet&) = default;

  // A new handle that shares this set's lock, indexes and records and has a
  // temporary-key counter of its own, starting at 0. Unlike a copy it does
  // not read this handle's counter (which push_back writes under the lock),
  // so it may be made while another thread pushes through this handle, and
  // without taking the lock.
  CRecordSet share() const { return CRecordSet(*this, ShareTag()); }

  // Adds an empty index for column unless one of that name exists. Rows
  // already in the set are not entered into it; rows pushed later are.
  void setKeyColumn(const std::string& column) {
    for (IndexList::iterator it = m_spIndexes->begin(); it != m_spIndexes->end(); ++it)
      if (it->first == column) return;
    m_spIndexes->push_back(Index(column, KeyMap()));
  }

  // Appends the record (sharing its payload), giving it the next temporary
  // key of this handle when its "pid" is missing or 0, and indexes it.
  void push_back(CRecord& record) {
    if (!m_spLock) return;
    std::lock_guard<mutex> guard(*m_spLock);
    long long pid = record.GetOptionalData(kPrimaryKeyName).int64Val();
    if (pid == 0) {
      --m_nTempKey;
      record.AddOptionalData(kPrimaryKeyName, Brantel::CVariant(static_cast<long long>(m_nTempKey)));
    }
    m_spRecords->push_back(record);
    Position position = m_spRecords->end();
    --position;
    __updateIndexer(record, position);
  }

  // The row indexed under oldKey gets newKey as its "pid" (a 64-bit value)
  // and its index entry moves. Nothing changes when no row is indexed under
  // oldKey.
  //
  // While keys are reassigned (rows re-inserted after a table was rebuilt), a
  // row may be moved to a key that another row still holds. That row is then
  // remembered as displaced under its key, and a later updatePrimaryKey of
  // that key reaches it first, so each row ends with its own new key.
  void updatePrimaryKey(long long oldKey, long long newKey) {
    if (!m_spLock) return;
    std::lock_guard<mutex> guard(*m_spLock);
    updatePrimaryKeyWithLockHeld(oldKey, newKey);
  }

  // As updatePrimaryKey(), for a caller that already holds lock().
  void updatePrimaryKeyWithLockHeld(long long oldKey, long long newKey) {
    KeyMap* keys = __findIndex(kPrimaryKeyName);
    if (!keys) return;
    const std::string oldText = __keyText(oldKey);
    const std::string newText = __keyText(newKey);

    Position position;
    bool fromDisplaced = false;
    DisplacedMap::iterator displaced = m_spDisplaced->find(oldText);
    if (displaced != m_spDisplaced->end()) {
      position = displaced->second.back();
      displaced->second.pop_back();
      if (displaced->second.empty()) m_spDisplaced->erase(displaced);
      fromDisplaced = true;
    } else {
      KeyMap::iterator entry = keys->find(oldText);
      if (entry == keys->end()) return;
      position = entry->second;
      if (oldKey != newKey) keys->erase(entry);
    }

    position->AddOptionalData(kPrimaryKeyName, Brantel::CVariant(static_cast<long long>(newKey)));
    if (oldKey == newKey) {
      // The row keeps its key and its place (a displaced row stays reachable).
      if (fromDisplaced) (*m_spDisplaced)[oldText].push_back(position);
      return;
    }

    KeyMap::iterator clash = keys->find(newText);
    if (clash != keys->end() && clash->second != position &&
        clash->second->GetOptionalData(kPrimaryKeyName).int64Val() == newKey) {
      (*m_spDisplaced)[newText].push_back(clash->second);
    }
    (*keys)[newText] = position;
  }

  // Removes every record and empties every index; the index columns and the
  // temporary-key counter stay.
  void clear() {
    if (!m_spLock) return;
    std::lock_guard<mutex> guard(*m_spLock);
    clearWithLockHeld();
  }

  // As clear(), for a caller that already holds lock().
  void clearWithLockHeld() {
    for (IndexList::iterator it = m_spIndexes->begin(); it != m_spIndexes->end(); ++it) it->second.clear();
    m_spDisplaced->clear();
    m_spRecords->clear();
  }

  // The row indexed under the text form of a key value in the index of
  // column, or a record without payload (empty() true) when there is none.
  CRecord find(const std::string& column, const std::string& keyText) const {
    CRecord found;
    if (!m_spLock) return found;
    std::lock_guard<mutex> guard(*m_spLock);
    for (IndexList::iterator it = m_spIndexes->begin(); it != m_spIndexes->end(); ++it) {
      if (it->first != column) continue;
      KeyMap::iterator entry = it->second.find(keyText);
      if (entry != it->second.end()) found = *entry->second;
      break;
    }
    return found;
  }
  CRecord findByKey(long long pid) const { return find(kPrimaryKeyName, __keyText(pid)); }

  // The shared records, in push order. See the threading note above.
  RecordList& getRecords() const { return *m_spRecords; }
  // The shared key indexes.
  IndexList& getIndexes() const { return *m_spIndexes; }
  // The set's lock, shared by its copies.
  mutex& lock() const { return *m_spLock; }
  size_t size() const { return m_spRecords->size(); }
  bool empty() const { return m_spRecords->empty(); }
  // The last temporary key handed out by this handle (0 before the first).
  long long getTempKey() const { return m_nTempKey; }

  // Enters one row into every index: "pid" by the optional data, any other
  // column by the item of that name (GetAt appends an empty item when the
  // record has none). Empty values are not indexed.
  void __updateIndexer(CRecord& record, Position position) {
    for (IndexList::iterator it = m_spIndexes->begin(); it != m_spIndexes->end(); ++it) {
      Brantel::CVariant value = it->first == kPrimaryKeyName ? record.GetOptionalData(kPrimaryKeyName)
                                                             : record.GetAt(it->first.c_str());
      if (value.empty()) continue;
      it->second[value.toString()] = position;
    }
  }

 private:
  // Rows that still hold a key another row was moved to, newest last.
  typedef std::map<std::string, std::vector<Position>> DisplacedMap;

  struct ShareTag {};
  CRecordSet(const CRecordSet& other, ShareTag)
      : m_nTempKey(0),
        m_spLock(other.m_spLock),
        m_spIndexes(other.m_spIndexes),
        m_spRecords(other.m_spRecords),
        m_spDisplaced(other.m_spDisplaced) {}

  static std::string __keyText(long long key) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", key);
    return text;
  }
  KeyMap* __findIndex(const std::string& column) const {
    for (IndexList::iterator it = m_spIndexes->begin(); it != m_spIndexes->end(); ++it)
      if (it->first == column) return &it->second;
    return nullptr;
  }

  long long m_nTempKey;
  std::shared_ptr<mutex> m_spLock;
  std::shared_ptr<IndexList> m_spIndexes;
  std::shared_ptr<RecordList> m_spRecords;
  std::shared_ptr<DisplacedMap> m_spDisplaced;
};

// An empty record and an empty record list, defined in every translation unit
// that includes this header, for clients that need something to point at.
static CRecord empty_record;
static CRecordSet::RecordList empty_iter;

}  // namespace kavo
