/*
 * Turns a sample record into a table schema. Each non-empty key becomes a "_"-prefixed key whose
 * value is the integer variant-type code of the sample's value. The copy constructor and copy
 * assignment copy the dataset as it is.
 */
#include <Selvidor/StorageMetaInfo.h>

#include <utility>
#include <vector>

namespace kavo {

CStorageSchema::CStorageSchema() {}

// This dispatches to the sample assignment below, so construction applies the same prefixing.
CStorageSchema::CStorageSchema(const Brantel::CDataSet& sample) { *this = sample; }

CStorageSchema::CStorageSchema(const CStorageSchema& other) : Brantel::CDataSet(other) {}

CStorageSchema& CStorageSchema::operator=(const CStorageSchema& other) {
  Brantel::CDataSet::operator=(other);
  return *this;
}

CStorageSchema::~CStorageSchema() {}

CStorageSchema& CStorageSchema::operator=(const Brantel::CDataSet& sample) {
  // Read the sample completely first: it may share its items with this schema.
  std::vector<std::pair<std::string, int>> fields;
  const int count = static_cast<int>(sample.size());
  for (int i = 0; i < count; ++i) {
    std::string name = sample.GetKey(i);
    if (name.empty()) continue;
    // For example, sample {"age": 30} yields key "_age" holding the type code of the value 30.
    fields.emplace_back("_" + name, static_cast<int>(sample[i].GetVariantType()));
  }
  for (size_t i = 0; i < fields.size(); ++i)
    AddData(fields[i].first.c_str(), Brantel::CVariant(fields[i].second));
  return *this;
}

}  // namespace kavo
