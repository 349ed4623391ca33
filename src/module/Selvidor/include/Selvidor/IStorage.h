#pragma once
// The host's description of one table storage table. The host implements
// it; the storage engine calls only the five operations below, in this order
// of the table of virtual functions. Whatever a host class declares before
// them is the host's own.
#include <list>
#include <string>

namespace kavo {

class IStorageManager;

class IStorage {
 public:
  virtual ~IStorage() {}
  // The manager that holds the table; null makes the engine refuse.
  virtual IStorageManager* getStorageManager() = 0;
  virtual const std::string& getStorageName() = 0;
  // "_" + the key field's name.
  virtual const std::string& getPrimaryKey() = 0;
  // The schema version the host expects.
  virtual short getVersion() = 0;
  // Columns ("_" + field name) to index, in index order; empty for none.
  virtual std::list<std::string>& getIndexList() = 0;
};

}  // namespace kavo
