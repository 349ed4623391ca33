#pragma once
// The reader of the JSON text that a table storage column of list or map
// values holds in the database file. Internal: the search task and its fuzz
// target use it.
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>

namespace kavo {

// The items of a stored list or map. Text that does not read as JSON (broken,
// nested too deep, too large) gives no items, so the value reads back empty
// and the rest of the row is kept.
inline Brantel::CDataSet ParseStoredJson(const std::string& text) {
  Brantel::CDataSet parsed;
  if (text.empty() || parsed.FromJson(text.c_str())) return parsed;
  BRANTEL_LOG(5, "error, unreadable json value");
  return Brantel::CDataSet();
}

}  // namespace kavo
