// The JSON form of a dataset, values to JSON: CJsonBuilder and the writers.
// JSON to values is in DataSetJsonReader.cc.

#include <Brantel/DataSet.h>

#include <Brantel/Logger.h>

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The compact and styled writers and the classic reader are the forms whose
// output and number typing callers and stored files rely on.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Brantel {

namespace {

// A list or map can hold itself (a list pushed into itself shares its own
// vector), so the writers stop at this nesting depth and the dataset has no
// JSON form, instead of recursing until the stack runs out. JsonCpp's reader
// refuses deeper text as well, so nothing written can fail to read back for
// its depth.
constexpr int kMaxJsonDepth = 1000;

// Nesting depth of the builder on this thread, and whether it went too deep.
thread_local int t_builderDepth = 0;
thread_local bool t_builderTooDeep = false;

template <class Container>
Json::Value BuildNested(const CJsonBuilder& builder, const Container& container) {
  if (t_builderDepth >= kMaxJsonDepth) {
    t_builderTooDeep = true;
    return Json::Value();
  }
  ++t_builderDepth;
  Json::Value nested = builder(container);
  --t_builderDepth;
  return nested;
}

// The JSON value of one value, by tag.
Json::Value apply_visitor(const CJsonBuilder& builder, const CVariant& value) {
  switch (value.GetVariantType()) {
    case VDT_BOOL: return Json::Value(value.boolVal());
    case VDT_INT8: return Json::Value(static_cast<Json::Int>(value.int8Val()));
    case VDT_INT16: return Json::Value(static_cast<Json::Int>(value.int16Val()));
    case VDT_INT32: return Json::Value(static_cast<Json::Int>(value.int32Val()));
    case VDT_INT64: return Json::Value(static_cast<Json::Int64>(value.int64Val()));
    case VDT_UINT8: return Json::Value(static_cast<Json::UInt>(value.uint8Val()));
    case VDT_UINT16: return Json::Value(static_cast<Json::UInt>(value.uint16Val()));
    case VDT_UINT32: return Json::Value(static_cast<Json::UInt>(value.uint32Val()));
    case VDT_UINT64: return Json::Value(static_cast<Json::UInt64>(value.uint64Val()));
    case VDT_FLOAT:
    case VDT_DOUBLE: return Json::Value(value.doubleVal());
    case VDT_STRING: return Json::Value(value.toString());
    case VDT_LIST: return BuildNested(builder, value.listVal());
    case VDT_TREE: return BuildNested(builder, value.mapVal());
    case VDT_BINARY: return Json::Value(0);  // the bytes are not written
    default: return Json::Value("");
  }
}

}  // namespace

Json::Value CJsonBuilder::operator()(const CVariantMap& map) const {
  Json::Value object(Json::objectValue);
  for (CVariantMap::const_iterator it = map.begin(); it != map.end(); ++it)
    object[it->first] = apply_visitor(*this, it->second);
  return object;
}

Json::Value CJsonBuilder::operator()(const CVariantList& list) const {
  Json::Value array(Json::arrayValue);
  array.resize(static_cast<Json::ArrayIndex>(list.size()));
  Json::ArrayIndex i = 0;
  for (CVariantList::const_iterator it = list.begin(); it != list.end(); ++it) array[i++] = apply_visitor(*this, *it);
  return array;
}

namespace {

// The compact form is written straight from the values, in exactly the text
// that JsonCpp's compact writer gives for the equivalent Json::Value (object
// members in byte order of their names, no white space): building that
// Json::Value first would cost more than the writing itself.

void AppendQuoted(std::string& out, const char* text, size_t length) {
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    plain = c >= 0x20 && c <= 0x7F && c != '"' && c != '\\';
  }
  if (plain) {
    out += '"';
    out.append(text, length);
    out += '"';
  } else if (std::memchr(text, 0, length) == nullptr) {
    out += Json::valueToQuotedString(text);
  } else {
    // A name with an embedded NUL: let the writer escape the whole of it.
    std::string quoted = Json::FastWriter().write(Json::Value(text, text + length));
    quoted.pop_back();  // the writer's LF
    out += quoted;
  }
}

template <typename Int>
void AppendInteger(std::string& out, Int value) {
  char buf[24];
  const std::to_chars_result end = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end.ptr);
}

// False when the value nests deeper than kMaxJsonDepth.
bool AppendCompact(std::string& out, const CVariant& value, int depth) {
  switch (value.GetVariantType()) {
    case VDT_BOOL: out += value.boolVal() ? "true" : "false"; break;
    case VDT_INT8:
    case VDT_INT16:
    case VDT_INT32: AppendInteger(out, value.int32Val()); break;
    case VDT_INT64: AppendInteger(out, value.int64Val()); break;
    case VDT_UINT8: AppendInteger(out, static_cast<unsigned>(value.uint8Val())); break;
    case VDT_UINT16: AppendInteger(out, static_cast<unsigned>(value.uint16Val())); break;
    case VDT_UINT32: AppendInteger(out, value.uint32Val()); break;
    case VDT_UINT64: AppendInteger(out, value.uint64Val()); break;
    case VDT_FLOAT:
    case VDT_DOUBLE: out += Json::valueToString(value.doubleVal()); break;
    case VDT_STRING: {
      const std::string& text = value.toString();
      AppendQuoted(out, text.data(), text.size());
      break;
    }
    case VDT_LIST: {
      if (depth >= kMaxJsonDepth) return false;
      const CVariantList& list = value.listVal();
      out += '[';
      bool first = true;
      for (CVariantList::const_iterator it = list.begin(); it != list.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!AppendCompact(out, *it, depth + 1)) return false;
      }
      out += ']';
      break;
    }
    case VDT_TREE: {
      if (depth >= kMaxJsonDepth) return false;
      const CVariantMap& map = value.mapVal();
      out += '{';
      bool first = true;
      for (CVariantMap::const_iterator it = map.begin(); it != map.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, it->first.data(), it->first.size());
        out += ':';
        if (!AppendCompact(out, it->second, depth + 1)) return false;
      }
      out += '}';
      break;
    }
    case VDT_BINARY: out += '0'; break;  // the bytes are not written
    default: out += "\"\""; break;
  }
  return true;
}

}  // namespace

bool CDataSet::_WriteJson(std::string& out, bool styled) const {
  if (!m_data || m_data->items.empty()) return false;
  const std::vector<ITEM>& items = m_data->items;
  // A root cannot be an object and an array at once: a dataset that mixes
  // named and unnamed items has no JSON form.
  const bool named = !items.front().first.empty();
  for (const ITEM& item : items) {
    if (item.first.empty() == named) return false;
  }

  if (styled) {
    const CJsonBuilder builder;
    t_builderTooDeep = false;
    Json::Value root(named ? Json::objectValue : Json::arrayValue);
    for (const ITEM& item : items) {
      if (named)
        root[item.first] = apply_visitor(builder, item.second);
      else
        root.append(apply_visitor(builder, item.second));
    }
    if (t_builderTooDeep) return false;
    Json::StyledWriter writer;
    out = writer.write(root);
    return !out.empty();
  }

  std::string text;
  text.reserve(items.size() * 24 + 16);
  if (named) {
    // Members in byte order of their names; of several items with one name
    // the last one is written, as a later member replaces an earlier one.
    std::vector<const ITEM*> order;
    order.reserve(items.size());
    for (const ITEM& item : items) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(),
                     [](const ITEM* a, const ITEM* b) { return a->first < b->first; });
    text += '{';
    bool first = true;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
      if (!first) text += ',';
      first = false;
      AppendQuoted(text, order[i]->first.data(), order[i]->first.size());
      text += ':';
      if (!AppendCompact(text, order[i]->second, 0)) return false;
    }
    text += '}';
  } else {
    text += '[';
    bool first = true;
    for (const ITEM& item : items) {
      if (!first) text += ',';
      first = false;
      if (!AppendCompact(text, item.second, 0)) return false;
    }
    text += ']';
  }
  text += '\n';
  out.swap(text);
  return true;
}

bool CDataSet::ToJson(std::string& out) const { return _WriteJson(out, false); }

bool CDataSet::ToStyledJson(std::string& out) const { return _WriteJson(out, true); }

}  // namespace Brantel
