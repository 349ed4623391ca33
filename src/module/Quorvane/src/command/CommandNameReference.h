#pragma once
// The names that the received-data log gives command results and polled
// operations, by dataset id: command ids (the id of a command's result) and
// operation dataset ids (2000 plus the operation type, 2500 for the QR-code
// verifier, 7001 and 7002 for the events of an end-of-operation notice).
//
// The table is the log's own: its names are what the log has always written,
// also where a name differs from the class that carries the id now. An id
// without a row gets an empty name, added to the map on first lookup.
//
// Threading: main thread only (the session service's log). Created on first
// use and kept for the life of the process.
#include <map>
#include <string>

#include <Singleton.h>

namespace kavo {
namespace thrift {

class CCommandNameReference : public CSingletonT<CCommandNameReference> {
 public:
  CCommandNameReference();
  ~CCommandNameReference();
  CCommandNameReference(const CCommandNameReference&) = delete;
  CCommandNameReference& operator=(const CCommandNameReference&) = delete;

  // The name of `id`; "" (and a new row) for an id the table does not know.
  const std::string& getName(unsigned int id);
  // Every row, for diagnostics and tests.
  const std::map<unsigned int, std::string>& names() const { return m_names; }

 private:
  std::map<unsigned int, std::string> m_names;
};

}  // namespace thrift
}  // namespace kavo
