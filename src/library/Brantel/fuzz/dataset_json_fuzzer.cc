// libFuzzer target of the JSON reading of datasets: CDataSet::FromJson, and
// its direct reader on its own, against JsonCpp's reader on the same text.
//
// FromJson reads plain JSON with its own two-pass reader and leaves any other
// text to JsonCpp's reader. What it promises, and what is checked here:
//   - it takes a text exactly when JsonCpp's reader does (a text nested
//     beyond JsonCpp's limit makes JsonCpp throw, and FromJson refuse it);
//   - nothing is thrown, and a refused text leaves no items;
//   - the items are the members of an object root (by name, in byte order,
//     each name once) or the elements of an array root, with the values
//     JsonCpp's reading converts to; any other root gives no items;
//   - the direct reader, where it takes a text at all, makes exactly the
//     values of JsonCpp's reading, and JsonCpp takes that text too.
// The text ends at the first zero byte, as a C string does.
#include <Brantel/DataSet.h>
#include <Brantel/Variant.h>

#include "values/DataSetJsonReaderInternal.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Brantel::CVariant;
using Brantel::dataset_json::Items;

[[noreturn]] void Broken(const char* what, const std::string& text) {
  std::fprintf(stderr, "dataset json fuzz: %s (text of %zu bytes)\n", what, text.size());
  std::abort();
}

// Equal in kind and in every value, all the way down; a double by its bits
// (the same reading of the same digits gives the same bits).
bool Same(const CVariant& a, const CVariant& b, int depth = 0) {
  if (depth > 2000) return false;
  const Brantel::VARIANT_DATA_TYPE type = a.GetVariantType();
  if (type != b.GetVariantType()) return false;
  switch (type) {
    case Brantel::VDT_NONE: return true;
    case Brantel::VDT_STRING: return a.toString() == b.toString();
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE: {
      const double x = a.doubleVal();
      const double y = b.doubleVal();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Brantel::VDT_LIST: {
      const Brantel::CVariantList& x = a.listVal();
      const Brantel::CVariantList& y = b.listVal();
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      for (auto j = y.begin(); j != y.end(); ++i, ++j) {
        if (!Same(*i, *j, depth + 1)) return false;
      }
      return true;
    }
    case Brantel::VDT_TREE: {
      const Brantel::CVariantMap& x = a.mapVal();
      const Brantel::CVariantMap& y = b.mapVal();
      if (x.size() != y.size()) return false;
      auto i = x.begin();
      for (auto j = y.begin(); j != y.end(); ++i, ++j) {
        if (i->first != j->first || !Same(i->second, j->second, depth + 1)) return false;
      }
      return true;
    }
    case Brantel::VDT_BINARY: return false;
    default: return a.int64Val() == b.int64Val();
  }
}

bool SameItems(const Items& a, const Items& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !Same(a[i].second, b[i].second)) return false;
  }
  return true;
}

Items ItemsOf(const Brantel::CDataSet& dataset) {
  Items items;
  for (std::size_t i = 0; i < dataset.size(); ++i) {
    items.emplace_back(dataset.GetKey(static_cast<int>(i)), dataset.GetAt(static_cast<int>(i)));
  }
  return items;
}

// JsonCpp's reading of the text, converted as the library converts it.
enum class Verdict { kTaken, kRefused, kThrew };

Verdict ReadWithJsonCpp(const std::string& text, Items& items) {
  Json::Value root;
  Json::Reader reader;
  try {
    if (!reader.parse(text.data(), text.data() + text.size(), root, false)) return Verdict::kRefused;
    if (root.isObject()) {
      for (Json::Value::iterator it = root.begin(); it != root.end(); ++it) {
        CVariant value;
        if (!Brantel::dataset_json::_CreateVariant(*it, value)) return Verdict::kRefused;
        items.emplace_back(it.name(), std::move(value));
      }
    } else if (root.isArray()) {
      for (Json::Value& element : root) {
        CVariant value;
        if (!Brantel::dataset_json::_CreateVariant(element, value)) return Verdict::kRefused;
        items.emplace_back(std::string(), std::move(value));
      }
    }
  } catch (const std::exception&) {
    return Verdict::kThrew;  // nesting beyond the reader's limit
  }
  return Verdict::kTaken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));

  Items expected;
  const Verdict verdict = ReadWithJsonCpp(text, expected);

  Items direct;
  bool directTook = false;
  try {
    Brantel::dataset_json::DirectReader reader(text.data(), text.data() + text.size());
    directTook = reader.Read(direct);
  } catch (const std::exception&) {
    Broken("the direct reader threw", text);
  }
  if (directTook) {
    if (verdict != Verdict::kTaken) Broken("the direct reader took a text that JsonCpp refuses", text);
    if (!SameItems(direct, expected)) Broken("the direct reader's values differ from JsonCpp's", text);
  }

  Brantel::CDataSet dataset;
  dataset.AddData("before", CVariant(1));
  bool took = false;
  try {
    took = dataset.FromJson(text.c_str());
  } catch (...) {
    Broken("FromJson threw", text);
  }
  if (text.empty()) {
    if (took) Broken("FromJson took an empty text", text);
    return 0;
  }
  if (took != (verdict == Verdict::kTaken)) Broken("FromJson and JsonCpp disagree on taking the text", text);
  if (!took) {
    if (dataset.size() != 0) Broken("a refused text left items", text);
    return 0;
  }
  if (!SameItems(ItemsOf(dataset), expected)) Broken("FromJson's items differ from JsonCpp's reading", text);
  return 0;
}
