#pragma once
// Statement texts of the table storage engine, built from a table's
// description (IStorage), its meta information and records. Stateless; runs
// on its caller's thread and executes nothing.
//
// Values are written into the text by the column's type code: text columns
// quote the value's text form (numbers included), list and map columns quote
// their JSON text, numeric columns write numbers as decimal text (a double as
// the shortest of 15 to 17 digits that reads back as it; SQLite's own reading
// of such a text is off in the last bit for a few doubles), binary values
// become blob literals, and a non-numeric value in a numeric column is
// quoted. Names that are not plain identifiers are
// quoted. A record's missing fields are read without adding items to it.
//
// Every operation returns "" when it refuses (a null storage; a table name
// that is empty, holds a zero byte or is not UTF-8; for both
// updates and remove, a storage without a manager; for the updates, a table
// without a schema or an empty condition).
#include <string>

#include <Brantel/DataSet.h>
#include <Selvidor/IStorage.h>
#include <Selvidor/StorageCondition.h>
#include <Selvidor/StorageMetaInfo.h>

namespace kavo {

class CStorageQueryBuilder {
 public:
  CStorageQueryBuilder() {}
  ~CStorageQueryBuilder() {}

  // "create table %s ( %s )" named after the meta information's "name".
  static std::string buildCreateQuery(IStorage* storage, const CStorageMetaInfo& info);
  // "create index %s on %s ( %s )" over the index columns that the schema
  // holds, named table + each column.
  static std::string buildIndexQuery(IStorage* storage, const CStorageMetaInfo& info, const std::string& table);
  // "insert into %s ( %s ) values ( %s )" into the meta information's table.
  static std::string buildInsertQuery(IStorage* storage, const CStorageMetaInfo& info,
                                      const Brantel::CDataSet& record);
  // "update %s set %s where %s": the fields the record carries.
  static std::string buildUpdateQuery(IStorage* storage, const Brantel::CDataSet& record,
                                      const CStorageCondition& condition);
  // "update %s set %s=%s+%d where %s": field given with or without its "_".
  static std::string buildUpdateQuery(IStorage* storage, const std::string& field, int delta,
                                      const CStorageCondition& condition);
  static std::string buildSearchQuery(IStorage* storage, const CStorageCondition& condition,
                                      const CStorageSorter& sorter);
  // The search, then " limit " for a positive limit and, only then, " offset "
  // for a positive offset.
  static std::string buildSearchQuery(IStorage* storage, int limit, int offset, const CStorageCondition& condition,
                                      const CStorageSorter& sorter);
  // "delete from %s" and the condition. An empty condition deletes every
  // row of the table (callers rely on it).
  static std::string buildRemoveQuery(IStorage* storage, const CStorageCondition& condition);
  static std::string buildRemoveAllQuery(IStorage* storage);

  // The column type written for a type code: " integer", " float" or " text".
  static const char* columnType(int code);
  // A value as an insert writes it under a column's type code.
  static std::string insertValue(const Brantel::CVariant& value, int code);
};

}  // namespace kavo
