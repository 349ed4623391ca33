// The JSON form of a dataset, JSON to values: _CreateVariant and FromJson.
// Values to JSON is in DataSetJsonWriter.cc.

#include <Brantel/DataSet.h>

#include <Brantel/Logger.h>

#include "values/DataSetJsonReaderInternal.h"

#include <cstring>
#include <string>
#include <utility>

// The compact and styled writers and the classic reader are the forms whose
// output and number typing callers and stored files rely on.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Brantel {

namespace dataset_json {

bool _CreateVariant(Json::Value& value, CVariant& out) {
  Json::Value* const json = &value;
  switch (json->type()) {
    case Json::booleanValue:
      out = json->asBool();
      return true;
    case Json::intValue:
    case Json::uintValue:
      if (json->isInt())
        out = static_cast<int>(json->asInt());
      else if (json->isInt64())
        out = static_cast<long long>(json->asInt64());
      else  // above the signed 64-bit range: the unsigned bits in a VDT_INT64
        out = static_cast<long long>(json->asUInt64());
      return true;
    case Json::realValue:
      out = json->asDouble();
      return true;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (json->getString(&begin, &end) && begin != nullptr)
        out = std::string(begin, static_cast<size_t>(end - begin));
      else
        out = "";
      return true;
    }
    case Json::nullValue:
      out = CVariantList();
      return true;
    case Json::arrayValue: {
      CVariantList list;
      for (Json::Value& element : *json) {
        CVariant converted;
        if (_CreateVariant(element, converted)) list.push_back(converted);
      }
      out = list;
      return true;
    }
    case Json::objectValue: {
      CVariantMap map;
      for (Json::Value::iterator it = json->begin(); it != json->end(); ++it) {
        CVariant converted;
        if (_CreateVariant(*it, converted)) map[it.name()] = converted;
      }
      out = map;
      return true;
    }
    default:
      BRANTEL_LOG(5, "unknown data type");
      return false;
  }
}

}  // namespace dataset_json

namespace {

using dataset_json::DirectReader;
using dataset_json::Items;

// Reads text into the items. Throws what JsonCpp and the allocator throw
// (JsonCpp's nesting limit, memory for a very large array).
bool FromJsonUnchecked(Items& items, const char* text) {
  const size_t length = std::strlen(text);
  {
    DirectReader direct(text, text + length);
    if (direct.Read(items)) return true;
  }
  items.clear();
  Json::Value root;
  Json::Reader reader;
  if (!reader.parse(text, text + length, root, false)) {
    BRANTEL_LOG(5, "jsReader.parse failed, %s", text);
    return false;
  }
  if (root.isObject() || root.isArray()) items.reserve(root.size());
  if (root.isObject()) {
    // Object members come in byte order of their names, each name once, and
    // the items were emptied by the caller: appending is what AddData would
    // do.
    for (Json::Value::iterator it = root.begin(); it != root.end(); ++it) {
      CVariant value;
      if (!dataset_json::_CreateVariant(*it, value)) return false;
      items.emplace_back(it.name(), std::move(value));
    }
  } else if (root.isArray()) {
    for (Json::Value& element : root) {
      CVariant value;
      if (!dataset_json::_CreateVariant(element, value)) return false;
      items.emplace_back(std::string(), std::move(value));
    }
  }
  return true;
}

}  // namespace

bool _CreateVariant(Json::Value* json, CVariant& out) {
  if (json == nullptr) return false;
  try {
    return dataset_json::_CreateVariant(*json, out);
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  } catch (...) {
    BRANTEL_LOG(9, "unknown exception");
  }
  return false;
}

// The text usually comes from a server, so no failure of the reader or of
// the allocator may leave this function: any of them gives false and a
// dataset without items.
bool CDataSet::FromJson(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    BRANTEL_LOG(5, "invalied parameter");
    return false;
  }
  if (!_InitializeSharedPtr()) return false;
  m_data->items.clear();
  try {
    return FromJsonUnchecked(m_data->items, text);
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  } catch (...) {
    BRANTEL_LOG(9, "unknown exception");
  }
  m_data->items.clear();
  return false;
}

}  // namespace Brantel
