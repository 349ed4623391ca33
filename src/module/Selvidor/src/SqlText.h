#pragma once
// Statement texts of the data service and the pieces that go into them.
//
// Values are written into the text (nothing is bound), so everything that
// comes from a caller is made safe here: identifiers are quoted, text
// literals have their quotes doubled, binary values become blob literals, and
// doubles are written with as many digits as reading them back needs.
#include <string>

#include <Brantel/Variant.h>

namespace kavo {

// Version bookkeeping table.
extern const char* const kVerInfoTable;
extern const char* const kVerInfoTableCreate;
extern const char* const kVerInfoTableInsert;
extern const char* const kVerInfoTableDelete;

// Statement formats of the data service. Each %s takes text that was made
// safe by the functions below; %lld a 64-bit integer.
extern const char* const kTableCheckQuery;
extern const char* const kVersionCheckQuery;
extern const char* const kDropTableQuery;
extern const char* const kCreateTableQuery;
extern const char* const kInsertQuery;
extern const char* const kLastInsertRowIdQuery;
extern const char* const kUpdateQuery;
extern const char* const kDeleteQuery;
extern const char* const kSelectTableQuery;
extern const char* const kRecordCountQuery;
extern const char* const kBeginTransaction;
extern const char* const kEndTransaction;
extern const char* const kRollbackTransaction;

// Reserved size of the text buffers that assemble column and value lists.
constexpr size_t kStatementBufferSize = 65536;

// printf into a std::string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "name" with every " inside doubled.
std::string QuoteIdentifier(const std::string& name);
// The text with every ' doubled (for use between single quotes).
std::string EscapeLiteral(const std::string& text);
// 'text' with every ' doubled.
std::string QuoteLiteral(const std::string& text);

// How a value is written into a statement.
enum SqlValueKind {
  kSqlNumber,   // integers, booleans (1/0), floats and doubles
  kSqlText,     // a quoted text literal
  kSqlBlob,     // a blob literal X'..'
  kSqlNothing,  // empty values, lists and maps: '' in an insert, left out of an update
};

SqlValueKind ClassifyValue(const Brantel::CVariant& value);
// Whether a column declared with this value type code holds integers, or
// floating-point numbers; a column of any other code holds text.
inline bool IsIntegerCode(int code) { return (code >= 1 && code <= 5) || (code >= 12 && code <= 15); }
inline bool IsFloatCode(int code) { return code == 6 || code == 7; }
// The column type a value's column gets at create: integer, double or text.
const char* ColumnTypeOf(const Brantel::CVariant& value);
// The value as SQL: numbers as text (doubles round-trip exactly, infinities
// as 9e999, NaN as NULL), strings and blobs as literals, anything else as ''.
std::string SqlValue(const Brantel::CVariant& value);
// Decimal text that reads back as the same double: the first of "%.15g",
// "%.16g" and "%.17g" that does; "NULL" for NaN, "9e999" and "-9e999" for
// the infinities.
std::string DoubleText(double value);
// The same text written into text (room for kDoubleTextRoom characters, a
// terminating zero included); its length.
constexpr size_t kDoubleTextRoom = 40;
size_t DoubleTextTo(double value, char* text);
// Shortest decimal text that reads back as the same float.
std::string FloatText(float value);
// A number's text: booleans "1"/"0", integers in decimal, floats and doubles
// exactly (DoubleText/FloatText). Other values: their toString().
std::string NumberText(const Brantel::CVariant& value);
// A binary value as a blob literal X'..'.
std::string BlobLiteral(const Brantel::CVariant& value);

// Whether a table storage name can be used: not empty, no zero byte (the
// statement texts are C strings and would end there, naming another table)
// and well-formed UTF-8 (the name is stored as text in the meta information,
// where any other bytes would not survive, so the table would be created
// under one name and searched under another).
bool IsValidStorageName(const std::string& name);

// The name as it goes into a statement: unchanged when it is a plain
// identifier (letters, digits and "_", not starting with a digit) that is
// not an SQL keyword, otherwise quoted with QuoteIdentifier.
std::string SqlName(const std::string& name);

}  // namespace kavo
