#pragma once
// Inserts of records into a table storage table, in two forms that store the
// same rows: the statement text with the values written into it, and a
// prepared statement with the values bound.
//
// Every value goes through one decision (captureValue): what the text writes
// for it under its column's type code, and what SQLite makes of that written
// form. Text and blob literals become text and blob values of the same bytes;
// NULL stays NULL; a number's literal is its text, which SQLite reads as an
// integer when it is one that fits 64 bits ("-0" included, which reads as 0)
// and otherwise as a real through its own text conversion. The bound form
// binds exactly that: integers as integers, and the text of a real for SQLite
// to convert in the statement (cast(? as real) runs the same conversion as
// the reading of a literal), so that even a double whose decimal text does
// not read back as itself is stored as the text would have stored it.
//
// CInsertLayout is worked out once per call (columns, type codes, where each
// record keeps its fields); CInsertRows holds the values of a call's records
// as they were at the call, so a caller may change its records afterwards.
//
// Threading: a layout and captured rows are made on the caller's thread; the
// rows are then prepared and bound on the storage worker only.
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <Brantel/DataSet.h>
#include <Selvidor/StorageMetaInfo.h>

namespace kavo {

// One value as an insert writes it (16 bytes: a list of many rows holds one
// per row and column).
struct InsertCell {
  enum Kind : uint8_t {
    kNull,         // NULL
    kInteger,      // an integer literal: the decimal of `integer`
    kIntegerText,  // an integer literal of its own text ("-0"), bound as its value
    kZeroReal,     // 0.0
    kRealText,     // a number literal that SQLite reads as a real
    kText,         // a quoted text literal of the bytes
    kBlob,         // a blob literal of the bytes
    kUnbindable,   // a literal text of its own, with no bound form
    kHeldDouble,   // not written yet: a double, its bits in `integer`
    kHeldFloat,    // not written yet: a float, its bits in `integer`
  };
  // The bytes of the kinds that keep any: at `offset` in the arena.
  uint64_t size : 56;
  uint64_t kind : 8;
  union {
    int64_t integer;
    uint64_t offset;
  };

  InsertCell() : size(0), kind(kNull), integer(0) {}
  Kind type() const { return static_cast<Kind>(kind); }
};

// Decides how a value (present or empty) is written under a column's type
// code; its bytes, if any, are appended to arena.
void CaptureInsertValue(const Brantel::CVariant& value, int code, InsertCell& cell, std::string& arena);
// The same for a double or a float (CaptureInsertValue of a value holding it).
void CaptureInsertReal(double value, int code, InsertCell& cell, std::string& arena);
void CaptureInsertReal(float value, int code, InsertCell& cell, std::string& arena);
// Appends the written form (the literal text) of a captured value.
void AppendInsertLiteral(const InsertCell& cell, const std::string& arena, std::string& out);

class CInsertLayout {
 public:
  // False when the meta information names no table that a statement can use.
  bool build(const CStorageMetaInfo& info);

  size_t columnCount() const { return m_codes.size(); }
  int code(size_t column) const { return m_codes[column]; }
  // "insert into T ( c1, c2 ) values ( " (columns of code 0 are left out).
  const std::string& head() const { return m_head; }
  // For each column, the index of the record's first item of its field name,
  // or -1 when the record lacks it. Reads names only; adds nothing.
  void locate(const Brantel::CDataSet& record, std::vector<int>& items) const;
  // Appends "insert into T ( c1, c2 ) values ( v1, v2 )" for the record.
  void appendStatement(const Brantel::CDataSet& record, std::string& out) const;

 private:
  // The column of a field (-1 for none), for the record's item at that
  // position.
  int __column(const std::string& field, size_t item) const;

  std::string m_head;
  std::vector<std::string> m_fields;
  std::vector<int> m_codes;
  // Field name to column, for tables too wide for a linear search.
  std::unordered_map<std::string, int> m_byField;
  // By item position, the column found there last (a guess for the next
  // record); a layout serves one thread.
  mutable std::vector<int> m_guess;
  // Some field is read by two columns.
  bool m_bSharedFields = false;
};

class CInsertRows {
 public:
  // Takes the values of the records as the layout's columns take them: most
  // are written into cells at once; doubles and floats are kept as numbers
  // and written (as their texts) by prepare(), so that this work can run on
  // the worker while the caller goes on. False when some value has no bound
  // form that is certain to store what its literal would (the call then runs
  // as text), or when the table has no column to insert into.
  bool capture(const CInsertLayout& layout, const Brantel::CDataSet* records, size_t count);
  // Writes the kept numbers into their cells (once; later calls only
  // answer). False when a cell has no bound form: the rows must then run as
  // their statement text (literalText). Needed before statement, bind and
  // literalText. May run on another thread than capture, not at once with it.
  bool prepare();

  size_t rowCount() const { return m_rows; }
  // Parameters of one row.
  size_t parameterCount() const { return m_parameters; }
  // "insert into T ( c1, c2 ) values ( ?, ? )", with rows such tuples after
  // "values" (rows inserted in order, as the same number of single
  // statements insert them); a column that receives a real as text takes
  // "coalesce(?, cast(? as real))" instead of "?".
  std::string statement(size_t rows) const;
  // Binds row's values to the statement's parameters from index on (the
  // first is 1); SQLite's code.
  int bind(sqlite3_stmt* statement, size_t row, int index = 1) const;
  // The statements the text path runs for these rows (see
  // BuildInsertText), rebuilt from the captured values.
  std::string literalText(bool list) const;
  // Frees the captured values.
  void release();

 private:
  // Checks a written cell (a real's text marks its column); false when the
  // cell has no bound form.
  bool __accept(const InsertCell& cell, size_t column);
  void __finish(bool bindable);

  std::string m_head;
  size_t m_columns = 0;
  size_t m_rows = 0;
  std::vector<InsertCell> m_cells;  // row by row
  std::string m_arena;
  std::vector<char> m_realColumns;  // 1 for a column taking reals as text
  size_t m_parameters = 0;
  std::string m_tuple;  // "( ?, ? )" of one row
  std::vector<int> m_codes;  // of the columns
  size_t m_nHeld = 0;  // cells that wait for prepare()
  std::mutex m_mutex;
  bool m_bPrepared = false;
  bool m_bBindable = false;
};

}  // namespace kavo
