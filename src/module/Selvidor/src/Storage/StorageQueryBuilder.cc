/*
 * Builds SQL statement texts for one table from an IStorage, the table's meta information or
 * schema, a record, and condition and sorter objects; nothing is executed here. Names go through
 * SqlName. Values go through the insert capture path, so an update writes a value exactly as an
 * insert would. Create, index and insert take the schema from the meta information they are given,
 * while both updates fetch it through the storage's manager. Every builder returns an empty string
 * when it refuses its input, so callers test for that rather than for an error code.
 */
#include "StorageQueryBuilder.h"

#include <Brantel/Logger.h>
#include <Brantel/StringUtility.h>
#include <Selvidor/IStorageManager.h>

#include "SqlText.h"
#include "StorageInsert.h"

namespace kavo {

namespace {

// Starting capacity for column, assignment and query texts; a longer text simply grows past it.
const size_t kListReserve = 1024;

// The record's item of that name, or an empty value; never adds an item.
Brantel::CVariant FindField(const Brantel::CDataSet& record, const std::string& name) {
  // Linear scan by key: with duplicate keys, the first match wins.
  const int count = static_cast<int>(record.size());
  for (int i = 0; i < count; ++i)
    if (record.GetKey(i) == name) return record[i];
  return Brantel::CVariant();
}

// A value under a column's type code, as inserts and updates write it.
std::string ValueText(const Brantel::CVariant& value, int code) {
  // A value is captured into a cell and its arena as an insert row would be, then that cell is
  // rendered as literal text; both live only for this call.
  InsertCell cell;
  std::string arena;
  CaptureInsertValue(value, code, cell, arena);
  std::string text;
  AppendInsertLiteral(cell, arena, text);
  return text;
}

// Strips the ", " that the list loops leave after their last item; a list that received no items
// stays empty.
void DropLastTwo(std::string& text) {
  if (text.size() >= 2) text.erase(text.size() - 2);
}

// Yields null for a null storage, so callers can test both conditions with one check.
IStorageManager* ManagerOf(IStorage* storage) { return storage ? storage->getStorageManager() : nullptr; }

// A storage whose name can go into a statement whole (see IsValidStorageName).
bool UsableStorage(IStorage* storage) { return storage && IsValidStorageName(storage->getStorageName()); }

}  // namespace

// Integer codes are tested before float codes; any other code, including an unknown one, becomes
// text.
const char* CStorageQueryBuilder::columnType(int code) {
  if (IsIntegerCode(code)) return " integer";
  if (IsFloatCode(code)) return " float";
  return " text";
}

std::string CStorageQueryBuilder::insertValue(const Brantel::CVariant& value, int code) {
  return ValueText(value, code);
}

std::string CStorageQueryBuilder::buildCreateQuery(IStorage* storage, const CStorageMetaInfo& info) {
  // The name checked and used here is the meta information's, not the storage's.
  if (!storage || !IsValidStorageName(info.getName())) return std::string();
  const CStorageSchema& schema = info.getSchema();
  // The primary key is compared with the schema's keys exactly as they are stored.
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
  // For example, "a integer, b text, " becomes "a integer, b text".
  DropLastTwo(columns);
  return FormatText("create table %s ( %s )", SqlName(info.getName()).c_str(), columns.c_str());
}

std::string CStorageQueryBuilder::buildIndexQuery(IStorage* storage, const CStorageMetaInfo& info,
                                                  const std::string& table) {
  // The index is named after, and placed on, the table argument; the storage's own name is not
  // consulted.
  if (!storage || !IsValidStorageName(table)) return std::string();
  const CStorageSchema& schema = info.getSchema();
  std::string indexName = table;
  std::string columns;
  columns.reserve(kListReserve);
  const std::list<std::string>& indexList = storage->getIndexList();
  for (std::list<std::string>::const_iterator it = indexList.begin(); it != indexList.end(); ++it) {
    // Index columns that the schema lacks are skipped. For example, table "t" with index list
    // {"_a", "x", "_b"} and a schema holding _a and _b gives index name "t__a__b" over _a and _b.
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
  if (!storage) return std::string();
  CInsertLayout layout;
  // The layout decides the columns and values, and a layout that fails to build refuses the
  // insert; the storage's name is not checked here.
  if (!layout.build(info)) return std::string();
  std::string query;
  layout.appendStatement(record, query);
  return query;
}

std::string CStorageQueryBuilder::buildUpdateQuery(IStorage* storage, const Brantel::CDataSet& record,
                                                   const CStorageCondition& condition) {
  IStorageManager* manager = ManagerOf(storage);
  if (!manager || !UsableStorage(storage)) return std::string();
  const std::string& table = storage->getStorageName();
  // The schema is copied, not bound by reference: findMetaInfo returns its meta information by
  // value, and that temporary dies at the end of this line.
  const CStorageSchema schema = manager->findMetaInfo(table).getSchema();
  if (schema.empty() || condition.isEmpty()) return std::string();

  std::string assignments;
  assignments.reserve(kListReserve);
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string name = schema.GetKey(i);
    if (name.empty()) continue;
    // Schema keys carry a one-character prefix, while the record is looked up without it. For
    // example, key "_age" reads the record's field "age" and writes column "_age". The name is
    // non-empty here, so substr(1) is valid.
    Brantel::CVariant value = FindField(record, name.substr(1));
    if (value.empty()) continue;  // only the fields the record carries
    assignments += SqlName(name);
    assignments += "=";
    // The value is rendered under the column's own type code.
    assignments += ValueText(value, schema[i].int32Val());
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
    // The field matches as stored or with "_" added, so both "age" and "_age" find key "_age"; the
    // first matching key wins.
    if (name.empty() || (name != field && name != "_" + field)) continue;
    const std::string column = SqlName(name);
    // The delta is written with %d. For example, delta -3 gives "x=x+-3", which SQL reads as x
    // plus minus three.
    std::string query = FormatText("update %s set %s=%s+%d where %s", SqlName(table).c_str(), column.c_str(),
                                   column.c_str(), delta, condition.getCondition().c_str());
    // The full statement is logged only when the logger's level is 1 or lower.
    if (Brantel::CLogger::GetLogLevel() <= 1) BRANTEL_LOG(1, "debug, query:%s", query.c_str());
    return query;
  }
  BRANTEL_LOG(9, "error, key name is not found, %s", field.c_str());
  return std::string();
}

std::string CStorageQueryBuilder::buildSearchQuery(IStorage* storage, const CStorageCondition& condition,
                                                   const CStorageSorter& sorter) {
  // Searching needs neither a manager nor a schema; the condition and sorter texts are inserted
  // verbatim.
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
  // For example, limit 10 with offset 20 appends " limit 10 offset 20", while limit 0 with offset
  // 20 appends nothing.
  std::string query = buildSearchQuery(storage, condition, sorter);
  // A refusal from the plain search passes through as an empty string.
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
  // A manager is required here even though the statement is built without one.
  if (!ManagerOf(storage) || !UsableStorage(storage)) return std::string();
  const std::string head = FormatText("delete from %s", SqlName(storage->getStorageName()).c_str());
  // An empty condition deletes every row: callers rely on it.
  const std::string where = condition.isEmpty() ? std::string() : " where " + condition.getCondition();
  BRANTEL_LOG(9, "query : %s %s", head.c_str(), where.c_str());
  return head + where;
}

std::string CStorageQueryBuilder::buildRemoveAllQuery(IStorage* storage) {
  // Unlike buildRemoveQuery, this needs no manager.
  if (!UsableStorage(storage)) return std::string();
  return FormatText("delete from %s", SqlName(storage->getStorageName()).c_str());
}

}  // namespace kavo
