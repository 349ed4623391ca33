// libFuzzer target of the storage module's readers of JSON text from a
// database file. The first byte chooses what the rest is:
//   0: the "schema" text of a meta information row, read as opening a
//      database reads it (CStorageMetaInfo from the row) and as a search
//      reads it (CStorageMetaInfo::parseSchema);
//   1: the text of a list column, 2: the text of a map column, read by
//      ParseStoredJson and made a list or a map as the search task makes
//      the column's value.
//
// Promises checked:
// - both schema readings give the same items; a schema is empty (as if there
//   were none) unless the text reads as a JSON object (JsonCpp's reader,
//   which stands apart from the module, decides) of named members, and it
//   holds no more items than the text has bytes;
// - a stored list or map is empty when JsonCpp refuses the text (no part of
//   a broken value), holds no more than the text has bytes, and reads back as
//   the same value (integers of any width alike) when written again as an
//   insert writes it, if its keys and texts are UTF-8: a value that a damaged
//   file gave survives being stored again.
// A broken promise prints "stored json fuzz: <what>" and aborts.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>
#include <Brantel/Variant.h>
#include <Selvidor/StorageMetaInfo.h>

#include "StorageManager/StoredJson.h"
#include "dataset_text.h"

// The classic reader, as the module's JSON code uses it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr std::size_t kMaxInput = 16384;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "stored json fuzz: %s (\"%.200s\")\n", what, text.c_str());
  std::abort();
}

// JsonCpp's reading of the text up to its first NUL (the readers are handed
// the text as a C string); null when it refuses it.
bool ReadsAs(const std::string& text, Json::ValueType* type) {
  if (text.empty()) return false;
  const char* const begin = text.c_str();
  Json::Value root;
  Json::Reader reader;
  if (!reader.parse(begin, begin + std::strlen(begin), root, false)) return false;
  *type = root.type();
  return true;
}

// A value's text with every signed integer kind written alike: JSON keeps no
// width, so a 64-bit integer that fits 32 bits reads back as a 32-bit one.
std::string IntegersAlike(const std::string& text) {
  static const std::regex kinds("i(8|16|32|64):");
  return std::regex_replace(text, kinds, "int:");
}

// Whether every map key and text of the value is UTF-8.
bool TextsAreUtf8(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_STRING:
      return Brantel::IsWellFormedUtf8(value.toString());
    case Brantel::VDT_LIST:
      for (const Brantel::CVariant& element : value.listVal())
        if (!TextsAreUtf8(element)) return false;
      return true;
    case Brantel::VDT_TREE:
      for (const auto& entry : value.mapVal())
        if (!Brantel::IsWellFormedUtf8(entry.first) || !TextsAreUtf8(entry.second)) return false;
      return true;
    default:
      return true;
  }
}

void CheckSchema(const std::string& text) {
  Brantel::CDataSet row;
  row.AddData(kavo::kMetaInfoName, Brantel::CVariant("t"));
  row.AddData(kavo::kMetaInfoVer, Brantel::CVariant(static_cast<short>(1)));
  row.AddData(kavo::kMetaInfoSchema, Brantel::CVariant(text));
  // What a row holds: a text value ends at its first NUL.
  const std::string stored = row.GetAt(kavo::kMetaInfoSchema).toString();
  const kavo::CStorageMetaInfo info(row);
  const kavo::CStorageSchema parsed = kavo::CStorageMetaInfo::parseSchema(stored);
  const kavo::CStorageSchema& opened = info.getSchema();

  if (opened.size() != parsed.size()) Fail("the two schema readings differ in size", text);
  for (int i = 0; i < static_cast<int>(parsed.size()); ++i) {
    if (opened.GetKey(i) != parsed.GetKey(i) ||
        mapping_test::DatasetText(opened[i]) != mapping_test::DatasetText(parsed[i]))
      Fail("the two schema readings differ", text);
  }
  if (parsed.size() > stored.size()) Fail("more schema items than bytes", text);
  if (parsed.size() == 0) {
    if (!parsed.empty()) Fail("a schema without items that is not empty", text);
    return;
  }
  Json::ValueType type = Json::nullValue;
  if (!(ReadsAs(stored, &type) && type == Json::objectValue)) Fail("schema from a text that is no JSON object", text);
  for (int i = 0; i < static_cast<int>(parsed.size()); ++i)
    if (parsed.GetKey(i).empty()) Fail("a schema item without a name", text);
}

void CheckColumn(const std::string& text, bool list) {
  const Brantel::CDataSet items = kavo::ParseStoredJson(text);
  const Brantel::CVariant value = list ? Brantel::CVariant(items.toList()) : Brantel::CVariant(items.toMap());
  const std::size_t count = list ? value.listVal().size() : value.mapVal().size();
  if (count > text.size()) Fail("more values than bytes", text);
  Json::ValueType type = Json::nullValue;
  if (items.size() > 0 && !ReadsAs(text, &type)) Fail("values from a text that JsonCpp refuses", text);
  // JSON text is UTF-8: the writer puts U+FFFD for bytes of a key or a text
  // that are not, which JSON escapes in the stored text can also give.
  if (count == 0 || !TextsAreUtf8(value)) return;

  // Stored again, as an insert writes the value.
  const std::string again = list ? kavo::ListJson(value) : kavo::MapJson(value);
  const Brantel::CDataSet reread = kavo::ParseStoredJson(again);
  const Brantel::CVariant second = list ? Brantel::CVariant(reread.toList()) : Brantel::CVariant(reread.toMap());
  if (IntegersAlike(mapping_test::DatasetText(second)) != IntegersAlike(mapping_test::DatasetText(value)))
    Fail("the value changed when stored again", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers log every unreadable text; the log is not what is tested.
  Brantel::CLogger::LogLevel(10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckSchema(text);
      break;
    case 1:
      CheckColumn(text, true);
      break;
    default:
      CheckColumn(text, false);
      break;
  }
  return 0;
}
