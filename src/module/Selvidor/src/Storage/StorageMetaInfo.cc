#include <Selvidor/StorageMetaInfo.h>

#include "SqlText.h"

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
  m_schema = parseSchema(GetAt(kMetaInfoSchema).toString());
}

CStorageSchema CStorageMetaInfo::parseSchema(const std::string& text) {
  CStorageSchema schema;
  // An empty schema is stored as empty text: nothing to parse (FromJson
  // would refuse it with a log line).
  if (text.empty()) return schema;
  // Only an object of named members is a schema: text that does not read
  // (broken, nested too deep), an array or a bare value (which read as
  // unnamed items or none), a member without a name (no column is named
  // "") and an object without members all give an empty schema.
  if (!schema.FromJson(text.c_str()) || schema.size() == 0) return CStorageSchema();
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i)
    if (schema.GetKey(i).empty()) return CStorageSchema();
  return schema;
}

CStorageMetaInfo::CStorageMetaInfo(const CStorageMetaInfo& other)
    : Brantel::CDataSet(other), m_schema(other.m_schema) {}

CStorageMetaInfo& CStorageMetaInfo::operator=(const CStorageMetaInfo& other) {
  Brantel::CDataSet::operator=(other);
  m_schema = other.m_schema;
  return *this;
}

CStorageMetaInfo::~CStorageMetaInfo() {}

void CStorageMetaInfo::setName(const std::string& name) {
  // A value would not keep such a name as it is (it is cut at a zero byte,
  // and bytes that are not UTF-8 are converted), so the record would name
  // another table than the one the statements use: it gets no name instead,
  // and the storage refuses to record it.
  if (!IsValidStorageName(name)) {
    if (HasItem(*this, kMetaInfoName)) Delete(kMetaInfoName);
    return;
  }
  AddData(kMetaInfoName, Brantel::CVariant(name));
}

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
