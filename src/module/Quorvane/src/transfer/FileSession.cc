/*
 * Closes file sessions: the hook runs for each object id, then the entries are erased.
 */
#include "transfer/FileSession.h"

namespace kavo {

void CManagedFileSession::clear() {
  // The ids are copied out under the map's lock and the hook runs after it is released, so a hook
  // that uses the map does not block on its mutex.
  std::vector<std::string> oids;
  m_sessions.getAllList(oids);
  for (const std::string& oid : oids) onFileSessionClose(oid);
  m_sessions.clear();
}

void CManagedFileSession::clearFileSessionMap(const std::string& messageId) {
  std::vector<std::string> oids;
  m_sessions.getList(messageId, oids);
  for (const std::string& oid : oids) onFileSessionClose(oid);
  m_sessions.remove(messageId);
}

}  // namespace kavo
