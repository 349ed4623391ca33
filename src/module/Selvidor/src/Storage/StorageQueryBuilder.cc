#include "StorageQueryBuilder.h"

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>
#include <Selvidor/IStorageManager.h>

#include "SqlText.h"

namespace kavo {

namespace {

const size_t kListReserve = 1024;
const size_t kValueReserve = 2048;

bool IsIntegerCode(int code) { return (code >= 1 && code <= 5) || (code >= 12 && code <= 15); }
bool IsFloatCode(int code) { return code == 6 || code == 7; }
bool IsNumberValue(const Brantel::CVariant& value) { return ClassifyValue(value) == kSqlNumber; }

// The record's item of that name, or an empty value; never adds an item.
Brantel::CVariant FindField(const Brantel::CDataSet& record, const std::string& name) {
  const int count = static_cast<int>(record.size());
  for (int i = 0; i < count; ++i)
    if (record.GetKey(i) == name) return record[i];
  return Brantel::CVariant();
}

// JSON text of a list (an array) or a map (an object); "" when empty.
std::string ListJson(const Brantel::CVariant& value) {
  std::string json;
  Brantel::CDataSet(value.listVal()).ToJson(json);
  return json;
}
std::string MapJson(const Brantel::CVariant& value) {
  std::string json;
  Brantel::CDataSet(value.mapVal()).ToJson(json);
  return json;
}

// A value whose kind does not match its column: written by its own kind.
std::string OwnLiteral(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE:
      return "NULL";
    case Brantel::VDT_STRING:
      return QuoteLiteral(value.toString());
    case Brantel::VDT_LIST:
      return QuoteLiteral(ListJson(value));
    case Brantel::VDT_TREE:
      return QuoteLiteral(MapJson(value));
    case Brantel::VDT_BINARY:
      return BlobLiteral(value);
    default:
      return NumberText(value);
  }
}

// A non-empty value under a column's type code (updates and inserts alike).
std::string PresentValue(const Brantel::CVariant& value, int code) {
  switch (code) {
    case Brantel::VDT_STRING:
      // A number in a text column keeps its text form.
      return IsNumberValue(value) ? QuoteLiteral(NumberText(value)) : OwnLiteral(value);
    case Brantel::VDT_LIST:
      return QuoteLiteral(ListJson(value));
    case Brantel::VDT_TREE:
      return QuoteLiteral(MapJson(value));
    default:
      return OwnLiteral(value);
  }
}

void DropLastTwo(std::string& text) {
  if (text.size() >= 2) text.erase(text.size() - 2);
}

IStorageManager* ManagerOf(IStorage* storage) { return storage ? storage->getStorageManager() : nullptr; }

// A storage whose name can go into a statement whole (see IsValidStorageName).
bool UsableStorage(IStorage* storage) { return storage && IsValidStorageName(storage->getStorageName()); }

}  // namespace

const char* CStorageQueryBuilder::columnType(int code) {
  if (IsIntegerCode(code)) return " integer";
  if (IsFloatCode(code)) return " float";
  return " text";
}

std::string CStorageQueryBuilder::insertValue(const Brantel::CVariant& value, int code) {
  if (!value.empty()) return PresentValue(value, code);
  if (IsIntegerCode(code)) return "0";
  if (IsFloatCode(code)) return "0.0";
  if (code == Brantel::VDT_STRING || code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) return "''";
  // Binary columns and codes outside the known range: a missing field stays
  // missing (it reads back as no item).
  return "NULL";
}

std::string CStorageQueryBuilder::buildCreateQuery(IStorage* storage, const CStorageMetaInfo& info) {
  if (!storage || !IsValidStorageName(info.getName())) return std::string();
  const CStorageSchema schema = info.getSchema();
  const std::string& primaryKey = storage->getPrimaryKey();
  std::string columns;
  columns.reserve(kListReserve);
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = schema.GetKey(i);
    if (name.empty()) continue;
    columns += SqlName(name);
    columns += columnType(schema[i].int32Val());
    if (name == primaryKey) columns += " PRIMARY KEY";
    columns += ", ";
  }
  DropLastTwo(columns);
  return FormatText("create table %s ( %s )", SqlName(info.getName()).c_str(), columns.c_str());
}

std::string CStorageQueryBuilder::buildIndexQuery(IStorage* storage, const CStorageMetaInfo& info,
                                                  const std::string& table) {
  if (!storage || !IsValidStorageName(table)) return std::string();
  const CStorageSchema schema = info.getSchema();
  std::string indexName = table;
  std::string columns;
  columns.reserve(kListReserve);
  const std::list<std::string>& indexList = storage->getIndexList();
  for (std::list<std::string>::const_iterator it = indexList.begin(); it != indexList.end(); ++it) {
    if (FindField(schema, *it).empty()) continue;
    indexName += "_" + *it;
    columns += SqlName(*it);
    columns += ", ";
  }
  DropLastTwo(columns);
  return FormatText("create index %s on %s ( %s )", SqlName(indexName).c_str(), SqlName(table).c_str(),
                    columns.c_str());
}

std::string CStorageQueryBuilder::buildInsertQuery(IStorage* storage, const CStorageMetaInfo& info,
                                                   const Brantel::CDataSet& record) {
  if (!storage || !IsValidStorageName(info.getName())) return std::string();
  const CStorageSchema schema = info.getSchema();
  std::string columns;
  std::string values;
  columns.reserve(kListReserve);
  values.reserve(kValueReserve);
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = schema.GetKey(i);
    const int code = schema[i].int32Val();
    if (name.empty() || code == Brantel::VDT_NONE) continue;
    columns += SqlName(name);
    columns += ", ";
    values += insertValue(FindField(record, name.substr(1)), code);
    values += ", ";
  }
  if (columns.size() >= 2) {
    DropLastTwo(columns);
    DropLastTwo(values);
  }
  std::string query;
  query.reserve(columns.size() + values.size() + 64);
  query += "insert into ";
  query += SqlName(info.getName());
  query += " ( ";
  query += columns;
  query += " ) values ( ";
  query += values;
  query += " )";
  return query;
}

std::string CStorageQueryBuilder::buildUpdateQuery(IStorage* storage, const Brantel::CDataSet& record,
                                                   const CStorageCondition& condition) {
  IStorageManager* manager = ManagerOf(storage);
  if (!manager || !UsableStorage(storage)) return std::string();
  const std::string& table = storage->getStorageName();
  const CStorageSchema schema = manager->findMetaInfo(table).getSchema();
  if (schema.empty() || condition.isEmpty()) return std::string();

  std::string assignments;
  assignments.reserve(kListReserve);
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = schema.GetKey(i);
    if (name.empty()) continue;
    Brantel::CVariant value = FindField(record, name.substr(1));
    if (value.empty()) continue;  // only the fields the record carries
    assignments += SqlName(name);
    assignments += "=";
    assignments += PresentValue(value, schema[i].int32Val());
    assignments += ", ";
  }
  DropLastTwo(assignments);
  std::string query;
  query.reserve(kListReserve);
  query += FormatText("update %s set %s", SqlName(table).c_str(), assignments.c_str());
  query += " where ";
  query += condition.getCondition();
  return query;
}

std::string CStorageQueryBuilder::buildUpdateQuery(IStorage* storage, const std::string& field, int delta,
                                                   const CStorageCondition& condition) {
  IStorageManager* manager = ManagerOf(storage);
  if (!manager || !UsableStorage(storage)) return std::string();
  const std::string& table = storage->getStorageName();
  const CStorageSchema schema = manager->findMetaInfo(table).getSchema();
  if (schema.empty() || condition.isEmpty()) {
    BRANTEL_LOG(9, "error, schema is empty:(%d), condition is empty:(%d)", schema.empty() ? 1 : 0,
                condition.isEmpty() ? 1 : 0);
    return std::string();
  }
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = schema.GetKey(i);
    if (name.empty() || (name != field && name != "_" + field)) continue;
    const std::string column = SqlName(name);
    std::string query = FormatText("update %s set %s=%s+%d where %s", SqlName(table).c_str(), column.c_str(),
                                   column.c_str(), delta, condition.getCondition().c_str());
    BRANTEL_LOG(1, "debug, query:%s", query.c_str());
    return query;
  }
  BRANTEL_LOG(9, "error, key name is not found, %s", field.c_str());
  return std::string();
}

std::string CStorageQueryBuilder::buildSearchQuery(IStorage* storage, const CStorageCondition& condition,
                                                   const CStorageSorter& sorter) {
  if (!UsableStorage(storage)) return std::string();
  std::string query;
  query.reserve(kListReserve);
  query += "select * from ";
  query += SqlName(storage->getStorageName());
  if (!condition.isEmpty()) {
    query += " where ";
    query += condition.getCondition();
  }
  if (!sorter.isEmpty()) {
    query += " order by ";
    query += sorter.getSortingOrder();
  }
  return query;
}

std::string CStorageQueryBuilder::buildSearchQuery(IStorage* storage, int limit, int offset,
                                                   const CStorageCondition& condition, const CStorageSorter& sorter) {
  std::string query = buildSearchQuery(storage, condition, sorter);
  if (query.empty()) return query;
  if (limit > 0) {
    query += " limit ";
    query += Brantel::num_to_str(limit);
    if (offset > 0) {
      query += " offset ";
      query += Brantel::num_to_str(offset);
    }
  }
  return query;
}

std::string CStorageQueryBuilder::buildRemoveQuery(IStorage* storage, const CStorageCondition& condition) {
  if (!ManagerOf(storage) || !UsableStorage(storage)) return std::string();
  const std::string head = FormatText("delete from %s", SqlName(storage->getStorageName()).c_str());
  // An empty condition deletes every row: callers rely on it.
  const std::string where = condition.isEmpty() ? std::string() : " where " + condition.getCondition();
  BRANTEL_LOG(9, "query : %s %s", head.c_str(), where.c_str());
  return head + where;
}

std::string CStorageQueryBuilder::buildRemoveAllQuery(IStorage* storage) {
  if (!UsableStorage(storage)) return std::string();
  return FormatText("delete from %s", SqlName(storage->getStorageName()).c_str());
}

}  // namespace kavo
