/*
 * Supplies the SQL statement templates used by the data service, a printf-style formatter that
 * fills them, and helpers that quote names and literals. It also turns variant values into SQL
 * number, text and blob literals, with doubles printed in the form "%.Pg" would give for the first
 * precision from 15 to 17 that reads back exactly.
 */
#include "SqlText.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sqlite3.h>

#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

namespace kavo {

const char* const kVerInfoTable = "version_table";
const char* const kVerInfoTableCreate =
    "create table version_table (table_name varchar(100) PRIMARY KEY, version varchar(50));";
const char* const kVerInfoTableInsert = "insert into version_table values( '%s', '%s' );";
const char* const kVerInfoTableDelete = "delete from version_table where table_name='%s';";

const char* const kTableCheckQuery = "select count(*) from sqlite_master where type='table' and name='%s';";
// Filled with the version table's name and the escaped table name and version, so a row comes back
// only on an exact match.
const char* const kVersionCheckQuery = "select * from %s where table_name='%s' and version='%s';";
const char* const kDropTableQuery = "drop table %s;";
// Every table gets an autoincrement pid column first; the model's columns follow it.
const char* const kCreateTableQuery = "create table %s ( pid integer primary key autoincrement, %s );";
// Columns are named, so a record whose items come in another order than the
// table's columns still fills the right ones.
const char* const kInsertQuery = "insert into %s ( pid%s ) values( NULL%s );";
const char* const kLastInsertRowIdQuery = "select last_insert_rowid();";
const char* const kUpdateQuery = "update %s set %s where pid=%lld;";
const char* const kDeleteQuery = "delete from %s where pid=%lld";
const char* const kSelectTableQuery = "select * from %s order by pid desc;";
const char* const kRecordCountQuery = "select count(*) from %s where pid=%lld";
const char* const kBeginTransaction = "BEGIN;";
const char* const kEndTransaction = "END;";
const char* const kRollbackTransaction = "ROLLBACK;";

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring with a null buffer consumes a va_list, so it runs on a copy and the original stays
  // valid for the real write.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A format that fails or prints nothing gives an empty string.
  if (needed > 0) {
    // One byte more than the measured length leaves room for the terminating zero.
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(needed));
  }
  va_end(args);
  return text;
}

namespace {

// Each quote character is doubled and everything else is copied, e.g. O'Brien with quote ' becomes
// O''Brien.
std::string DoubleQuoteChar(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

}  // namespace

// For example, a"b becomes "a""b", so any name, including keywords, is read as one identifier.
std::string QuoteIdentifier(const std::string& name) { return "\"" + DoubleQuoteChar(name, '"') + "\""; }

// Leaves the text unquoted, for templates that already place it between single quotes.
std::string EscapeLiteral(const std::string& text) { return DoubleQuoteChar(text, '\''); }

std::string QuoteLiteral(const std::string& text) { return "'" + EscapeLiteral(text) + "'"; }

// bool and every integer and floating type are written as numbers, strings as text, binary as a
// blob, and any other type has no SQL value.
SqlValueKind ClassifyValue(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_BOOL:
    case Brantel::VDT_INT8:
    case Brantel::VDT_INT16:
    case Brantel::VDT_INT32:
    case Brantel::VDT_INT64:
    case Brantel::VDT_UINT8:
    case Brantel::VDT_UINT16:
    case Brantel::VDT_UINT32:
    case Brantel::VDT_UINT64:
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE:
      return kSqlNumber;
    case Brantel::VDT_STRING:
      return kSqlText;
    case Brantel::VDT_BINARY:
      return kSqlBlob;
    default:
      return kSqlNothing;
  }
}

// Binary, list, tree and empty values are listed before the default so they get text. The
// remaining number types, integers and bool, get integer.
const char* ColumnTypeOf(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_FLOAT:
    case Brantel::VDT_DOUBLE:
      return "double";
    case Brantel::VDT_STRING:
    case Brantel::VDT_BINARY:
    case Brantel::VDT_LIST:
    case Brantel::VDT_TREE:
    case Brantel::VDT_NONE:
      return "text";
    default:
      return ClassifyValue(value) == kSqlNumber ? "integer" : "text";
  }
}

namespace {

// The first of "%.15g", "%.16g" and "%.17g" that reads back as the value.
size_t PrintedDoubleText(double value, char* text, size_t room) {
  // If none of the three precisions reads back, the text from precision 17 is the one kept.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, room, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return std::strlen(text);
}

size_t CopyText(const char* from, char* text) {
  const size_t size = std::strlen(from);
  std::memcpy(text, from, size + 1);
  return size;
}

}  // namespace

size_t DoubleTextTo(double value, char* text) {
  // NaN becomes NULL. Infinity becomes an exponent too large for a double to hold, with its sign
  // kept.
  if (std::isnan(value)) return CopyText("NULL", text);
  if (std::isinf(value)) return CopyText(value > 0 ? "9e999" : "-9e999", text);
  // The sign of negative zero is kept as "-0".
  if (value == 0) return CopyText(std::signbit(value) ? "-0" : "0", text);
  // Subnormal values are rare, and for them the 15 digits of "%.15g" can read
  // back although they are not the shortest digits: printed as they are.
  if (std::fabs(value) < DBL_MIN) return PrintedDoubleText(value, text, kDoubleTextRoom);

  // The text is that of "%.Pg" with the first precision P from 15 to 17 that
  // reads back as the value. For a normal double that is P = 15 when its
  // shortest exact digits number 15 or fewer (rounding to 15 digits gives
  // those digits), otherwise their count, 16 or 17; %g then writes those
  // digits without trailing zeros, in exponent form when the decimal exponent
  // X is below -4 or at least P. The shortest digits come from to_chars, which
  // prints once instead of up to three times.
  char scientific[40];
  // Scientific to_chars gives the shortest digits that read back, e.g. 123.5 gives "1.235e+02":
  // digits 1235 and exponent 2.
  const std::to_chars_result printed =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  const char* p = scientific;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int count = 0;
  for (; p < printed.ptr && *p != 'e'; ++p)
    if (*p != '.' && count < static_cast<int>(sizeof digits)) digits[count++] = *p;
  int exponent = 0;
  if (p < printed.ptr) {
    const char* sign = p + 1;  // "e", then "+" or "-" and the digits
    if (sign < printed.ptr && *sign == '+') ++sign;
    std::from_chars(sign, printed.ptr, exponent);
  }
  // For example, 0.1 has one shortest digit, so precision is 15; a value needing 17 digits gets
  // 17.
  const int precision = count > 15 ? count : 15;

  size_t size = 0;
  if (negative) text[size++] = '-';
  // For example, 1e20 gives digits "1" and exponent 20. Since 20 is at least 15, the text is
  // "1e+20", as %.15g would print it.
  if (exponent < -4 || exponent >= precision) {
    text[size++] = digits[0];
    if (count > 1) {
      text[size++] = '.';
      for (int i = 1; i < count; ++i) text[size++] = digits[i];
    }
    text[size++] = 'e';
    text[size++] = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) {
      text[size++] = static_cast<char>('0' + magnitude / 100);
      magnitude %= 100;
    }
    // The exponent always has at least two digits, as %g writes it: 1e5 at precision 15 would not
    // come here, but 1e-5 gives "1e-05".
    text[size++] = static_cast<char>('0' + magnitude / 10);
    text[size++] = static_cast<char>('0' + magnitude % 10);
  } else if (exponent >= 0) {
    // Positions past the last digit are filled with zeros. For example, digits "12" with exponent
    // 3 give "1200", and 123.5 gives "123" followed by ".5".
    for (int i = 0; i <= exponent; ++i) text[size++] = i < count ? digits[i] : '0';
    if (count > exponent + 1) {
      text[size++] = '.';
      for (int i = exponent + 1; i < count; ++i) text[size++] = digits[i];
    }
  } else {
    // For example, 0.00125 gives digits 125 and exponent -3, so the text is "0.", two zeros, then
    // "125": "0.00125".
    text[size++] = '0';
    text[size++] = '.';
    for (int i = 0; i < -exponent - 1; ++i) text[size++] = '0';
    for (int i = 0; i < count; ++i) text[size++] = digits[i];
  }
  text[size] = '\0';
  return size;
}

std::string DoubleText(double value) {
  char text[kDoubleTextRoom];
  const size_t size = DoubleTextTo(value, text);
  return std::string(text, size);
}

std::string FloatText(float value) {
  if (std::isnan(value)) return "NULL";
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  char text[40];
  // Tries 6 to 9 significant digits and keeps the first text that reads back as the same float.
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string NumberText(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_FLOAT:
      return FloatText(value.floatVal());
    case Brantel::VDT_DOUBLE:
      return DoubleText(value.doubleVal());
    case Brantel::VDT_BOOL:
      // bool is written as 1 or 0.
      return value.boolVal() ? "1" : "0";
    default:
      return value.toString();
  }
}

std::string BlobLiteral(const Brantel::CVariant& value) {
  // Each byte is written as two uppercase hex digits, e.g. bytes 0x0A 0xFF give X'0AFF'. A null
  // buffer gives X''.
  static const char kHex[] = "0123456789ABCDEF";
  const Brantel::CStreamBuffer& buffer = value.binaryVal();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.GetBuffer());
  const int size = bytes ? buffer.GetStoredSize() : 0;
  std::string out;
  out.reserve(static_cast<size_t>(size > 0 ? size : 0) * 2 + 3);
  out += "X'";
  for (int i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  out += "'";
  return out;
}

bool IsValidStorageName(const std::string& name) {
  // A storage name must be non-empty, contain no NUL byte, and be well-formed UTF-8.
  return !name.empty() && name.find('\0') == std::string::npos && Brantel::IsWellFormedUtf8(name);
}

std::string SqlName(const std::string& name) {
  // A name is left unquoted only when it does not start with a digit, uses only ASCII letters,
  // digits and '_', and is no SQLite keyword. For example, my_table stays as it is, while order or
  // 2nd is quoted.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (size_t i = 0; plain && i < name.size(); ++i) {
    const char c = name[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (plain && sqlite3_keyword_check(name.c_str(), static_cast<int>(name.size())) == 0) return name;
  return QuoteIdentifier(name);
}

std::string SqlValue(const Brantel::CVariant& value) {
  switch (ClassifyValue(value)) {
    case kSqlNumber:
      // Float and double both pass through DoubleText of the value read as a double; other numbers
      // use the variant's own text.
      if (value.GetVariantType() == Brantel::VDT_FLOAT || value.GetVariantType() == Brantel::VDT_DOUBLE)
        return DoubleText(value.doubleVal());
      return value.toString();
    case kSqlText:
      return QuoteLiteral(value.toString());
    case kSqlBlob:
      return BlobLiteral(value);
    case kSqlNothing:
    default:
      // A value with no SQL kind is written as an empty string literal.
      return "''";
  }
}

}  // namespace kavo
