#pragma once
// The meta information of a table storage table and its schema, as the
// storage engine keeps them in the database and hands them across
// IStorageManager.
//
// Both are datasets: copies share their items. Not thread-safe by
// themselves; the storage engine uses them on the host's main thread.
#include <string>

#include <Brantel/DataSet.h>

#include "SelvidorExport.h"

namespace kavo {

// Item names of the meta information.
static const char* const kMetaInfoName = "name";
static const char* const kMetaInfoVer = "ver";
static const char* const kMetaInfoSchema = "schema";

// One item per field: "_" + field name (the table's column name) to the
// field's value type code (a Brantel::VARIANT_DATA_TYPE as a 32-bit integer).
class SELVIDOR_API CStorageSchema : public Brantel::CDataSet {
 public:
  CStorageSchema();
  // As assignment from the dataset.
  CStorageSchema(const Brantel::CDataSet& sample);
  // Shares the other schema's items.
  CStorageSchema(const CStorageSchema& other);
  CStorageSchema& operator=(const CStorageSchema& other);
  ~CStorageSchema() override;

  // For each named item of sample, in order, sets the item "_" + name to the
  // type code of its value (existing items get the new code, others are
  // appended). Unnamed items are skipped; items not in sample stay.
  CStorageSchema& operator=(const Brantel::CDataSet& sample);
};

// Items: "name" (text), "ver" (16-bit integer), "schema" (the schema as
// compact JSON text, empty text for an empty schema); the parsed schema is
// kept beside them.
class SELVIDOR_API CStorageMetaInfo : public Brantel::CDataSet {
 public:
  CStorageMetaInfo();
  // Shares the dataset's items and parses its "schema" text into the schema;
  // a missing "schema" item is added empty.
  CStorageMetaInfo(const Brantel::CDataSet& data);
  CStorageMetaInfo(const CStorageMetaInfo& other);
  CStorageMetaInfo& operator=(const CStorageMetaInfo& other);
  ~CStorageMetaInfo() override;

  // A name that is empty, holds a zero byte or is not UTF-8 removes the
  // name instead (getName() then gives "", which nothing records).
  void setName(const std::string& name);
  void setVersion(short version);
  // Assigns the sample record to the schema, then stores its JSON text.
  void setSchema(const Brantel::CDataSet& sample);

  std::string getName() const;
  short getVersion() const;
  const CStorageSchema& getSchema() const { return m_schema; }

  // A schema from its stored JSON text; empty (no items, empty() true) for
  // empty text and for text that does not read as a JSON object of named
  // members, an object without members included.
  static CStorageSchema parseSchema(const std::string& text);

 private:
  CStorageSchema m_schema;
};

}  // namespace kavo
