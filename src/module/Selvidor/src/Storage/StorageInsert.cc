#include "StorageInsert.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <Brantel/StreamBuffer.h>
#include <Selvidor/IStorageManager.h>

#include "SqlText.h"
#include "StorageManager/StoredJson.h"

namespace kavo {

namespace {

// Up to this many columns a linear search over the field names is quicker
// than hashing each item name of a record.
const size_t kLinearSearchColumns = 16;
// Room reserved for the text of a list insert.
const size_t kListTextReserve = 65536;

const Brantel::CVariant& EmptyValue() {
  static const Brantel::CVariant empty;
  return empty;
}

void Store(const char* data, size_t size, InsertCell::Kind kind, InsertCell& cell, std::string& arena) {
  cell.kind = kind;
  cell.offset = arena.size();
  cell.size = size;
  if (size > 0) arena.append(data, size);
}

void Store(const std::string& text, InsertCell::Kind kind, InsertCell& cell, std::string& arena) {
  Store(text.data(), text.size(), kind, cell, arena);
}

void Integer(int64_t value, InsertCell& cell) {
  cell.kind = InsertCell::kInteger;
  cell.integer = value;
}

bool IsDigits(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Whether text has the form of an SQL number token after an optional minus:
// digits, optionally "." and digits, optionally "e" with a sign and digits.
bool IsRealToken(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  const char* digits = p;
  while (p < end && *p >= '0' && *p <= '9') ++p;
  if (p == digits) return false;
  if (p < end && *p == '.') {
    const char* fraction = ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == fraction) return false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    return IsDigits(p, end);
  }
  return p == end;
}

// A number written as its text (the text of a float or double, or of an
// unsigned integer beyond the signed range; zero-terminated): SQLite reads
// the literal NULL as NULL, digits that fit 64 bits as an integer ("-0" as
// 0), and any other number token as a real.
void NumberLiteral(const char* text, size_t size, InsertCell& cell, std::string& arena) {
  const char* end = text + size;
  if (size == 4 && std::memcmp(text, "NULL", 4) == 0) {
    cell.kind = InsertCell::kNull;
    return;
  }
  if (IsDigits(text + (size > 0 && text[0] == '-' ? 1 : 0), end)) {
    errno = 0;
    char* parsed = nullptr;
    std::strtoll(text, &parsed, 10);
    // Written as it is ("-0"); the value is read again when it is bound.
    // Digits beyond 64 bits are read as a real.
    const bool fits = errno == 0 && parsed == end;
    Store(text, size, fits ? InsertCell::kIntegerText : InsertCell::kRealText, cell, arena);
    return;
  }
  Store(text, size, IsRealToken(text, end) ? InsertCell::kRealText : InsertCell::kUnbindable, cell, arena);
}

void NumberLiteral(const std::string& text, InsertCell& cell, std::string& arena) {
  NumberLiteral(text.c_str(), text.size(), cell, arena);
}

// A value written by its own kind (a value whose kind does not match its
// column is written this way too).
void OwnValue(const Brantel::CVariant& value, InsertCell& cell, std::string& arena) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE:
      cell.kind = InsertCell::kNull;
      return;
    case Brantel::VDT_STRING:
      Store(value.toString(), InsertCell::kText, cell, arena);
      return;
    case Brantel::VDT_LIST:
      Store(ListJson(value), InsertCell::kText, cell, arena);
      return;
    case Brantel::VDT_TREE:
      Store(MapJson(value), InsertCell::kText, cell, arena);
      return;
    case Brantel::VDT_BINARY: {
      const Brantel::CStreamBuffer& buffer = value.binaryVal();
      const char* bytes = buffer.GetBuffer();
      const int size = bytes ? buffer.GetStoredSize() : 0;
      Store(bytes, size > 0 ? static_cast<size_t>(size) : 0, InsertCell::kBlob, cell, arena);
      return;
    }
    case Brantel::VDT_BOOL:
      Integer(value.boolVal() ? 1 : 0, cell);
      return;
    case Brantel::VDT_INT8:
      Integer(value.int8Val(), cell);
      return;
    case Brantel::VDT_INT16:
      Integer(value.int16Val(), cell);
      return;
    case Brantel::VDT_INT32:
      Integer(value.int32Val(), cell);
      return;
    case Brantel::VDT_INT64:
      Integer(value.int64Val(), cell);
      return;
    case Brantel::VDT_UINT8:
      Integer(value.uint8Val(), cell);
      return;
    case Brantel::VDT_UINT16:
      Integer(value.uint16Val(), cell);
      return;
    case Brantel::VDT_UINT32:
      Integer(value.uint32Val(), cell);
      return;
    case Brantel::VDT_UINT64: {
      const uint64_t number = value.uint64Val();
      if (number <= static_cast<uint64_t>(INT64_MAX)) {
        Integer(static_cast<int64_t>(number), cell);
      } else {
        NumberLiteral(value.toString(), cell, arena);
      }
      return;
    }
    case Brantel::VDT_FLOAT:
      NumberLiteral(FloatText(value.floatVal()), cell, arena);
      return;
    case Brantel::VDT_DOUBLE: {
      char text[kDoubleTextRoom];
      const size_t size = DoubleTextTo(value.doubleVal(), text);
      NumberLiteral(text, size, cell, arena);
      return;
    }
    default:
      Store(value.toString(), InsertCell::kUnbindable, cell, arena);
      return;
  }
}

void AppendDecimal(int64_t value, std::string& out) {
  char text[24];
  const std::to_chars_result printed = std::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<size_t>(printed.ptr - text));
}

// The value of a kIntegerText cell (digits that fit 64 bits, checked when
// the cell was made).
int64_t StoredInteger(const InsertCell& cell, const std::string& arena) {
  const std::string text(arena.data() + cell.offset, static_cast<size_t>(cell.size));
  return std::strtoll(text.c_str(), nullptr, 10);
}

int BindPlain(sqlite3_stmt* statement, int index, const InsertCell& cell, const std::string& arena) {
  switch (cell.type()) {
    case InsertCell::kInteger:
      return sqlite3_bind_int64(statement, index, cell.integer);
    case InsertCell::kIntegerText:
      return sqlite3_bind_int64(statement, index, StoredInteger(cell, arena));
    case InsertCell::kZeroReal:
      return sqlite3_bind_double(statement, index, 0.0);
    case InsertCell::kText:
      return sqlite3_bind_text(statement, index, arena.data() + cell.offset, static_cast<int>(cell.size),
                               SQLITE_STATIC);
    case InsertCell::kBlob:
      // A null pointer would bind NULL; X'' is an empty blob.
      if (cell.size == 0) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob(statement, index, arena.data() + cell.offset, static_cast<int>(cell.size),
                               SQLITE_STATIC);
    case InsertCell::kNull:
    default:
      return sqlite3_bind_null(statement, index);
  }
}

}  // namespace

void CaptureInsertValue(const Brantel::CVariant& value, int code, InsertCell& cell, std::string& arena) {
  cell = InsertCell();
  if (value.empty()) {
    if (IsIntegerCode(code)) {
      Integer(0, cell);
    } else if (IsFloatCode(code)) {
      cell.kind = InsertCell::kZeroReal;
    } else if (code == Brantel::VDT_STRING || code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) {
      Store(nullptr, 0, InsertCell::kText, cell, arena);
    } else {
      // Binary columns and codes outside the known range: a missing field
      // stays missing (it reads back as no item).
      cell.kind = InsertCell::kNull;
    }
    return;
  }
  switch (code) {
    case Brantel::VDT_STRING:
      // A number in a text column keeps its text form.
      if (ClassifyValue(value) == kSqlNumber) {
        Store(NumberText(value), InsertCell::kText, cell, arena);
        return;
      }
      break;
    case Brantel::VDT_LIST:
      Store(ListJson(value), InsertCell::kText, cell, arena);
      return;
    case Brantel::VDT_TREE:
      Store(MapJson(value), InsertCell::kText, cell, arena);
      return;
    default:
      break;
  }
  OwnValue(value, cell, arena);
}

void CaptureInsertReal(double value, int code, InsertCell& cell, std::string& arena) {
  cell = InsertCell();
  char text[kDoubleTextRoom];
  const size_t size = DoubleTextTo(value, text);
  if (code == Brantel::VDT_STRING) {
    Store(text, size, InsertCell::kText, cell, arena);  // a number in a text column keeps its text
  } else if (code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) {
    CaptureInsertValue(Brantel::CVariant(value), code, cell, arena);
  } else {
    NumberLiteral(text, size, cell, arena);
  }
}

void CaptureInsertReal(float value, int code, InsertCell& cell, std::string& arena) {
  cell = InsertCell();
  const std::string text = FloatText(value);
  if (code == Brantel::VDT_STRING) {
    Store(text, InsertCell::kText, cell, arena);
  } else if (code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) {
    CaptureInsertValue(Brantel::CVariant(value), code, cell, arena);
  } else {
    NumberLiteral(text, cell, arena);
  }
}

void AppendInsertLiteral(const InsertCell& cell, const std::string& arena, std::string& out) {
  const char* bytes = arena.data() + (cell.type() == InsertCell::kInteger ? 0 : cell.offset);
  switch (cell.type()) {
    case InsertCell::kNull:
      out += "NULL";
      return;
    case InsertCell::kInteger:
      AppendDecimal(cell.integer, out);
      return;
    case InsertCell::kIntegerText:
      out.append(bytes, cell.size);
      return;
    case InsertCell::kZeroReal:
      out += "0.0";
      return;
    case InsertCell::kRealText:
    case InsertCell::kUnbindable:
      out.append(bytes, cell.size);
      return;
    case InsertCell::kHeldDouble:
    case InsertCell::kHeldFloat:
      return;  // not prepared yet: no text
    case InsertCell::kText:
      out += '\'';
      for (size_t i = 0; i < cell.size; ++i) {
        out += bytes[i];
        if (bytes[i] == '\'') out += '\'';
      }
      out += '\'';
      return;
    case InsertCell::kBlob: {
      static const char kHex[] = "0123456789ABCDEF";
      out += "X'";
      for (size_t i = 0; i < cell.size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0f];
      }
      out += '\'';
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// CInsertLayout

bool CInsertLayout::build(const CStorageMetaInfo& info) {
  m_head.clear();
  m_fields.clear();
  m_codes.clear();
  m_byField.clear();
  m_guess.clear();
  m_bSharedFields = false;
  const std::string name = info.getName();
  if (!IsValidStorageName(name)) return false;

  const CStorageSchema& schema = info.getSchema();
  std::string columns;
  const int count = static_cast<int>(schema.size());
  for (int i = 0; i < count; ++i) {
    const std::string column = schema.GetKey(i);
    const int code = schema[i].int32Val();
    // Columns of code 0 are left out of inserts.
    if (column.empty() || code == Brantel::VDT_NONE) continue;
    columns += SqlName(column);
    columns += ", ";
    m_fields.push_back(column.substr(1));  // the field: the name without its first character
    m_codes.push_back(code);
  }
  if (columns.size() >= 2) columns.erase(columns.size() - 2);
  m_head.reserve(columns.size() + name.size() + 32);
  m_head += "insert into ";
  m_head += SqlName(name);
  m_head += " ( ";
  m_head += columns;
  m_head += " ) values ( ";
  // Two columns may stand for one field ("_a" and "xa" both read "a"); each
  // then reads it on its own.
  std::unordered_map<std::string, int> byField;
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (!byField.emplace(m_fields[i], static_cast<int>(i)).second) m_bSharedFields = true;
  if (m_fields.size() > kLinearSearchColumns) m_byField.swap(byField);
  return true;
}

int CInsertLayout::__column(const std::string& field, size_t item) const {
  // The column the item at this position had in the record before: records
  // of one call mostly list their fields in the same order.
  if (item < m_guess.size()) {
    const int guess = m_guess[item];
    if (guess >= 0 && m_fields[static_cast<size_t>(guess)] == field) return guess;
  }
  int column = -1;
  if (!m_byField.empty()) {
    std::unordered_map<std::string, int>::const_iterator it = m_byField.find(field);
    if (it != m_byField.end()) column = it->second;
  } else {
    for (size_t i = 0; i < m_fields.size() && column < 0; ++i)
      if (m_fields[i] == field) column = static_cast<int>(i);
  }
  if (item >= m_guess.size()) m_guess.resize(item + 1, -1);
  m_guess[item] = column;
  return column;
}

void CInsertLayout::locate(const Brantel::CDataSet& record, std::vector<int>& items) const {
  items.assign(m_fields.size(), -1);
  size_t missing = m_fields.size();
  const int count = static_cast<int>(record.size());
  if (m_bSharedFields) {
    for (int i = 0; i < count && missing > 0; ++i) {
      const std::string key = record.GetKey(i);
      for (size_t c = 0; c < m_fields.size(); ++c) {
        if (items[c] >= 0 || m_fields[c] != key) continue;
        items[c] = i;
        --missing;
      }
    }
    return;
  }
  for (int i = 0; i < count && missing > 0; ++i) {
    const int column = __column(record.GetKey(i), static_cast<size_t>(i));
    // The first item of a name counts, as a lookup by name finds it.
    if (column < 0 || items[static_cast<size_t>(column)] >= 0) continue;
    items[static_cast<size_t>(column)] = i;
    --missing;
  }
}

void CInsertLayout::appendStatement(const Brantel::CDataSet& record, std::string& out) const {
  std::vector<int> items;
  locate(record, items);
  std::string scratch;
  InsertCell cell;
  out += m_head;
  for (size_t c = 0; c < m_codes.size(); ++c) {
    if (c > 0) out += ", ";
    const Brantel::CVariant& value = items[c] >= 0 ? record[items[c]] : EmptyValue();
    scratch.clear();
    CaptureInsertValue(value, m_codes[c], cell, scratch);
    AppendInsertLiteral(cell, scratch, out);
  }
  out += " )";
}

std::string BuildInsertText(const CStorageMetaInfo& info, const Brantel::CDataSet* records, size_t count, bool list) {
  CInsertLayout layout;
  const bool usable = layout.build(info);
  std::string text;
  if (list) text.reserve(kListTextReserve);
  for (size_t i = 0; i < count; ++i) {
    if (usable) layout.appendStatement(records[i], text);
    if (list) text += ";\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// CInsertRows

namespace {

// Numbers whose text is worked out later, on the worker: a double's or a
// float's text costs more than the rest of its row; the number itself is
// kept in the cell.
bool Deferred(const Brantel::CVariant& value, int code, InsertCell& cell) {
  if (code == Brantel::VDT_LIST || code == Brantel::VDT_TREE) return false;
  switch (value.GetVariantType()) {
    case Brantel::VDT_DOUBLE: {
      const double number = value.doubleVal();
      cell.kind = InsertCell::kHeldDouble;
      std::memcpy(&cell.integer, &number, sizeof number);
      return true;
    }
    case Brantel::VDT_FLOAT: {
      const float number = value.floatVal();
      cell.kind = InsertCell::kHeldFloat;
      cell.integer = 0;
      std::memcpy(&cell.integer, &number, sizeof number);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool CInsertRows::__accept(const InsertCell& cell, size_t column) {
  switch (cell.type()) {
    case InsertCell::kUnbindable:
      return false;
    case InsertCell::kRealText:
      m_realColumns[column] = 1;
      return true;
    case InsertCell::kText:
    case InsertCell::kBlob:
      // Beyond an int's length the bind calls take no such size, and a zero
      // byte would have ended the statement's text.
      return cell.size <= static_cast<uint64_t>(INT_MAX) &&
             !(cell.type() == InsertCell::kText && cell.size > 0 &&
               std::memchr(m_arena.data() + cell.offset, 0, cell.size) != nullptr);
    default:
      return true;
  }
}

bool CInsertRows::capture(const CInsertLayout& layout, const Brantel::CDataSet* records, size_t count) {
  release();
  m_columns = layout.columnCount();
  if (m_columns == 0 || count == 0) return false;
  m_rows = count;
  m_head = layout.head();
  m_codes.resize(m_columns);
  for (size_t c = 0; c < m_columns; ++c) m_codes[c] = layout.code(c);
  m_cells.reserve(m_rows * m_columns);
  // Room for short texts in every cell; longer ones grow it.
  m_arena.reserve(m_rows * m_columns * 8);
  m_realColumns.assign(m_columns, 0);

  std::vector<int> items;
  for (size_t r = 0; r < m_rows; ++r) {
    const Brantel::CDataSet& record = records[r];
    layout.locate(record, items);
    for (size_t c = 0; c < m_columns; ++c) {
      m_cells.emplace_back();
      InsertCell& cell = m_cells.back();
      const Brantel::CVariant& value = items[c] >= 0 ? record[items[c]] : EmptyValue();
      if (Deferred(value, m_codes[c], cell)) {
        ++m_nHeld;
        continue;
      }
      CaptureInsertValue(value, m_codes[c], cell, m_arena);
      if (!__accept(cell, c)) {
        release();
        return false;
      }
    }
  }
  if (m_nHeld == 0) __finish(true);
  return true;
}

bool CInsertRows::prepare() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bPrepared) return m_bBindable;
  bool bindable = true;
  m_arena.reserve(m_arena.size() + m_nHeld * kDoubleTextRoom / 2);
  size_t next = 0;  // the column of cell i
  for (size_t i = 0; i < m_cells.size() && m_nHeld > 0; ++i) {
    InsertCell& cell = m_cells[i];
    const size_t column = next;
    next = next + 1 == m_columns ? 0 : next + 1;
    if (cell.type() == InsertCell::kHeldDouble) {
      double number;
      std::memcpy(&number, &cell.integer, sizeof number);
      CaptureInsertReal(number, m_codes[column], cell, m_arena);
    } else if (cell.type() == InsertCell::kHeldFloat) {
      float number;
      std::memcpy(&number, &cell.integer, sizeof number);
      CaptureInsertReal(number, m_codes[column], cell, m_arena);
    } else {
      continue;
    }
    --m_nHeld;
    bindable = __accept(cell, column) && bindable;
  }
  __finish(bindable);
  return m_bBindable;
}

void CInsertRows::__finish(bool bindable) {
  m_bPrepared = true;
  m_bBindable = bindable;
  m_tuple = "( ";
  m_parameters = 0;
  for (size_t c = 0; c < m_columns; ++c) {
    if (c > 0) m_tuple += ", ";
    // The text of a real is converted by SQLite as it reads the literal.
    m_tuple += m_realColumns[c] ? "coalesce(?, cast(? as real))" : "?";
    m_parameters += m_realColumns[c] ? 2 : 1;
  }
  m_tuple += " )";
}

std::string CInsertRows::statement(size_t rows) const {
  // The head ends in "values ( ": the first tuple continues it.
  std::string text = m_head.substr(0, m_head.size() - 2);
  text.reserve(text.size() + rows * (m_tuple.size() + 2));
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) text += ", ";
    text += m_tuple;
  }
  return text;
}

int CInsertRows::bind(sqlite3_stmt* statement, size_t row, int index) const {
  const InsertCell* cells = m_cells.data() + row * m_columns;
  for (size_t c = 0; c < m_columns; ++c) {
    const InsertCell& cell = cells[c];
    int code;
    if (!m_realColumns[c]) {
      code = BindPlain(statement, index++, cell, m_arena);
    } else if (cell.type() == InsertCell::kRealText) {
      code = sqlite3_bind_null(statement, index++);
      if (code == SQLITE_OK)
        code = sqlite3_bind_text(statement, index++, m_arena.data() + cell.offset, static_cast<int>(cell.size),
                                 SQLITE_STATIC);
    } else {
      code = BindPlain(statement, index++, cell, m_arena);
      if (code == SQLITE_OK) code = sqlite3_bind_null(statement, index++);
    }
    if (code != SQLITE_OK) return code;
  }
  return SQLITE_OK;
}

std::string CInsertRows::literalText(bool list) const {
  std::string text;
  text.reserve(m_rows * (m_head.size() + m_columns * 12 + 8));
  for (size_t r = 0; r < m_rows; ++r) {
    text += m_head;
    for (size_t c = 0; c < m_columns; ++c) {
      if (c > 0) text += ", ";
      AppendInsertLiteral(m_cells[r * m_columns + c], m_arena, text);
    }
    text += " )";
    if (list) text += ";\n";
  }
  return text;
}

void CInsertRows::release() {
  m_rows = 0;
  m_bPrepared = false;
  m_bBindable = false;
  m_nHeld = 0;
  std::vector<int>().swap(m_codes);
  std::vector<InsertCell>().swap(m_cells);
  std::string().swap(m_arena);
  std::vector<char>().swap(m_realColumns);
  std::string().swap(m_tuple);
  std::string().swap(m_head);
  m_parameters = 0;
}

}  // namespace kavo
