#include <Selvidor/StorageMetaInfo.h>

namespace kavo {

namespace {

bool HasItem(const Brantel::CDataSet& data, const char* name) {
  const int count = static_cast<int>(data.size());
  for (int i = 0; i < count; ++i)
    if (data.GetKey(i) == name) return true;
  return false;
}

}  // namespace

CStorageMetaInfo::CStorageMetaInfo() {}

CStorageMetaInfo::CStorageMetaInfo(const Brantel::CDataSet& data) : Brantel::CDataSet(data) {
  if (!HasItem(*this, kMetaInfoSchema)) {
    AddData(kMetaInfoSchema, Brantel::CVariant(""));
    return;
  }
  const std::string text = GetAt(kMetaInfoSchema).toString();
  // An empty schema is stored as empty text: nothing to parse (FromJson
  // would refuse it with a log line).
  if (!text.empty()) m_schema.FromJson(text.c_str());
}

CStorageMetaInfo::CStorageMetaInfo(const CStorageMetaInfo& other)
    : Brantel::CDataSet(other), m_schema(other.m_schema) {}

CStorageMetaInfo& CStorageMetaInfo::operator=(const CStorageMetaInfo& other) {
  Brantel::CDataSet::operator=(other);
  m_schema = other.m_schema;
  return *this;
}

CStorageMetaInfo::~CStorageMetaInfo() {}

void CStorageMetaInfo::setName(const std::string& name) { AddData(kMetaInfoName, Brantel::CVariant(name)); }

void CStorageMetaInfo::setVersion(short version) { AddData(kMetaInfoVer, Brantel::CVariant(version)); }

void CStorageMetaInfo::setSchema(const Brantel::CDataSet& sample) {
  m_schema = sample;
  std::string json;
  m_schema.ToJson(json);  // leaves json empty for a schema without items
  AddData(kMetaInfoSchema, Brantel::CVariant(json));
}

std::string CStorageMetaInfo::getName() const {
  return HasItem(*this, kMetaInfoName) ? GetAt(kMetaInfoName).toString() : std::string();
}

short CStorageMetaInfo::getVersion() const {
  return HasItem(*this, kMetaInfoVer) ? GetAt(kMetaInfoVer).int16Val() : static_cast<short>(0);
}

}  // namespace kavo
