#pragma once
// The JSON text that a table storage column of list or map values holds in
// the database file: its writer and its reader. Internal: the inserts, the
// search task and their fuzz target use them.
#include <json/value.h>
#include <json/writer.h>

#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/Variant.h>

namespace kavo {

// JSON text of a list (an array) or a map (an object); "" when empty.
inline std::string ListJson(const Brantel::CVariant& value) {
  std::string json;
  Brantel::CDataSet(value.listVal()).ToJson(json);
  return json;
}

// A key "" is a member like any other: a dataset takes it for an unnamed
// item, and a dataset holding named items beside it has no JSON form, which
// would store the whole map as "". Such a map is written by the JSON builder,
// as the dataset writes the maps nested in its items.
inline std::string MapJson(const Brantel::CVariant& value) {
  const Brantel::CVariantMap& map = value.mapVal();
  std::string json;
  if (map.count("") == 0) {
    Brantel::CDataSet(map).ToJson(json);
    return json;
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, Brantel::CJsonBuilder()(map));
}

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
