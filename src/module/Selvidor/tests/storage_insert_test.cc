// Inserts through the statement text and through bound values store the same
// rows: every kind of value under every column type code, read back by
// storage class and exact bytes (reals bit for bit), and the same outcome
// when a row of a list fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <Brantel/Logger.h>
#include <Brantel/StreamBuffer.h>
#include <Selvidor/StorageOperator.h>

#include "SqlText.h"
#include "Storage/StorageQueryBuilder.h"
#include "StorageEngineSupport.h"
#include "StorageManager/StoredJson.h"

namespace {

using engine_test::EngineTest;
using engine_test::Exec;
using engine_test::RecordingManager;
using engine_test::TestStorage;

// One stored value as SQLite hands it out: storage class and exact content.
struct Stored {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  uint64_t realBits = 0;
  std::string bytes;  // text or blob

  bool operator==(const Stored& o) const {
    return type == o.type && integer == o.integer && realBits == o.realBits && bytes == o.bytes;
  }
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  switch (s.type) {
    case SQLITE_INTEGER:
      return out << "integer " << s.integer;
    case SQLITE_FLOAT: {
      double d;
      std::memcpy(&d, &s.realBits, sizeof d);
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", d);
      return out << "real " << text << " (bits " << std::hex << s.realBits << std::dec << ")";
    }
    case SQLITE_TEXT:
      return out << "text '" << s.bytes << "'";
    case SQLITE_BLOB:
      return out << "blob of " << s.bytes.size() << " bytes";
    default:
      return out << "NULL";
  }
}

// Rows of a query, each column as Stored, through a connection of its own.
std::vector<std::vector<Stored>> ReadStored(const std::string& path, const std::string& sql) {
  std::vector<std::vector<Stored>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<Stored> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          Stored s;
          s.type = sqlite3_column_type(stmt, i);
          if (s.type == SQLITE_INTEGER) s.integer = sqlite3_column_int64(stmt, i);
          if (s.type == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(stmt, i);
            std::memcpy(&s.realBits, &d, sizeof d);
          }
          if (s.type == SQLITE_TEXT || s.type == SQLITE_BLOB) {
            const void* p = s.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                                  : sqlite3_column_blob(stmt, i);
            s.bytes.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
          }
          row.push_back(s);
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// Records the statements the connection starts (on the worker thread).
struct StatementTrace {
  std::mutex mutex;
  std::vector<std::string> statements;

  void Install(sqlite3* db) {
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void* stmt, void*) {
          auto* trace = static_cast<StatementTrace*>(self);
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          std::lock_guard<std::mutex> lock(trace->mutex);
          trace->statements.push_back(sql ? sql : "");
          return 0;
        },
        this);
  }
  static void Remove(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
  // Statements starting with prefix; with a "?" in them or without.
  int Count(const std::string& prefix, bool parameters) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& s : statements)
      if (s.compare(0, prefix.size(), prefix) == 0 && (s.find('?') != std::string::npos) == parameters) ++n;
    return n;
  }
};

Brantel::CVariant Bytes(const std::string& bytes) {
  Brantel::CStreamBuffer buffer;
  if (!bytes.empty()) buffer.Append(bytes.data(), static_cast<int>(bytes.size()));
  return Brantel::CVariant(buffer);
}

// The columns of the value table: one per type code 1 to 15, one of a code
// outside the known range, and one of code 0 (left out of inserts), besides
// the case number and the path that wrote the row.
const int kValueCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 23, 0};

std::string ColumnName(int code) { return "_c" + std::to_string(code); }

kavo::CStorageMetaInfo ValueTableInfo(const std::string& table) {
  std::string json = "{\"_case\":5,\"_path\":8";
  for (int code : kValueCodes) json += ",\"" + ColumnName(code) + "\":" + std::to_string(code);
  json += "}";
  Brantel::CDataSet record;
  record.AddData(kavo::kMetaInfoName, Brantel::CVariant(table));
  record.AddData(kavo::kMetaInfoVer, Brantel::CVariant(static_cast<short>(1)));
  record.AddData(kavo::kMetaInfoSchema, Brantel::CVariant(json));
  return kavo::CStorageMetaInfo(record);
}

// Every value goes into every column of its row.
struct ValueCase {
  const char* name;
  Brantel::CVariant value;
  bool missing = false;  // the record lacks the fields instead
};

std::vector<ValueCase> ValueCases() {
  Brantel::CVariantList list;
  list.push_back(Brantel::CVariant(1));
  list.push_back(Brantel::CVariant("a'b"));
  list.push_back(Brantel::CVariant(0.1));
  Brantel::CVariantMap map;
  map["k"] = Brantel::CVariant(2);
  map["s"] = Brantel::CVariant("it's");
  std::string binary("\x00\x01'\xff", 4);
  std::string large(40000, 'z');
  large[100] = '\0';
  return {
      {"missing", Brantel::CVariant(), true},
      {"none", Brantel::CVariant()},
      {"true", Brantel::CVariant(true)},
      {"false", Brantel::CVariant(false)},
      {"int8 min", Brantel::CVariant(static_cast<signed char>(-128))},
      {"int16 min", Brantel::CVariant(static_cast<short>(-32768))},
      {"int32 min", Brantel::CVariant(std::numeric_limits<int>::min())},
      {"int32 max", Brantel::CVariant(std::numeric_limits<int>::max())},
      {"int64 min", Brantel::CVariant(std::numeric_limits<long long>::min())},
      {"int64 max", Brantel::CVariant(std::numeric_limits<long long>::max())},
      {"int64 zero", Brantel::CVariant(0LL)},
      {"uint8 max", Brantel::CVariant(static_cast<unsigned char>(255))},
      {"uint16 max", Brantel::CVariant(static_cast<unsigned short>(65535))},
      {"uint32 max", Brantel::CVariant(std::numeric_limits<unsigned int>::max())},
      {"uint64 int64 max", Brantel::CVariant(static_cast<unsigned long long>(INT64_MAX))},
      {"uint64 2^63", Brantel::CVariant(static_cast<unsigned long long>(INT64_MAX) + 1)},
      {"uint64 max", Brantel::CVariant(std::numeric_limits<unsigned long long>::max())},
      {"float 1.1", Brantel::CVariant(1.1f)},
      {"float -0", Brantel::CVariant(-0.0f)},
      {"float 3", Brantel::CVariant(3.0f)},
      {"float max", Brantel::CVariant(FLT_MAX)},
      {"float subnormal", Brantel::CVariant(1e-40f)},
      {"float inf", Brantel::CVariant(std::numeric_limits<float>::infinity())},
      {"float nan", Brantel::CVariant(std::numeric_limits<float>::quiet_NaN())},
      {"double 1/7", Brantel::CVariant(1.0 / 7.0)},
      {"double 0.1", Brantel::CVariant(0.1)},
      {"double 0", Brantel::CVariant(0.0)},
      {"double -0", Brantel::CVariant(-0.0)},
      {"double 100", Brantel::CVariant(100.0)},
      {"double -2.5", Brantel::CVariant(-2.5)},
      {"double 2^53+2", Brantel::CVariant(9007199254740994.0)},
      {"double 1e15", Brantel::CVariant(1e15)},
      {"double 1e16", Brantel::CVariant(1e16)},
      {"double 1e17", Brantel::CVariant(1e17)},
      {"double 12345678901234567", Brantel::CVariant(12345678901234567.0)},
      {"double 1e-5", Brantel::CVariant(1e-5)},
      {"double 1e300", Brantel::CVariant(1e300)},
      {"double max", Brantel::CVariant(DBL_MAX)},
      {"double min normal", Brantel::CVariant(DBL_MIN)},
      {"double subnormal", Brantel::CVariant(5e-324)},
      {"double -subnormal", Brantel::CVariant(-1e-310)},
      {"double inf", Brantel::CVariant(std::numeric_limits<double>::infinity())},
      {"double -inf", Brantel::CVariant(-std::numeric_limits<double>::infinity())},
      {"double nan", Brantel::CVariant(std::numeric_limits<double>::quiet_NaN())},
      // Decimal texts that SQLite's own conversion does not read back as the
      // double they were printed from.
      {"double 4.879768107048378e-11", Brantel::CVariant(4.879768107048378e-11)},
      {"double 54.24511312402662", Brantel::CVariant(54.24511312402662)},
      {"double 264700.2335867488", Brantel::CVariant(264700.2335867488)},
      {"double 2.626510968592418e+22", Brantel::CVariant(2.626510968592418e+22)},
      {"double 856.897307404787", Brantel::CVariant(856.897307404787)},
      {"string empty", Brantel::CVariant("")},
      {"string quotes", Brantel::CVariant("it's ''q''")},
      {"string utf8", Brantel::CVariant("gr\xC3\xBC\xC3\x9F \xE6\xBC\xA2")},
      {"string number", Brantel::CVariant("42")},
      {"string real", Brantel::CVariant("-1.5e3")},
      {"string NULL", Brantel::CVariant("NULL")},
      {"binary", Bytes(binary)},
      {"binary empty", Bytes("")},
      {"binary large", Bytes(large)},
      {"list", Brantel::CVariant(list)},
      {"list empty", Brantel::CVariant(Brantel::CVariantList())},
      {"map", Brantel::CVariant(map)},
      {"map empty", Brantel::CVariant(Brantel::CVariantMap())},
  };
}

// Odd cases list their fields in reverse order after an item that is no
// column, so records of one call differ in layout.
Brantel::CDataSet CaseRecord(int index, const std::string& path, const ValueCase& c) {
  Brantel::CDataSet record;
  const bool reversed = index % 2 == 1;
  if (reversed) record.AddData("other", Brantel::CVariant("not a column"));
  record.AddData("case", Brantel::CVariant(static_cast<long long>(index)));
  record.AddData("path", Brantel::CVariant(path));
  if (!c.missing) {
    std::vector<int> codes(std::begin(kValueCodes), std::end(kValueCodes));
    if (reversed) std::reverse(codes.begin(), codes.end());
    for (int code : codes) record.AddData(ColumnName(code).substr(1).c_str(), c.value);
  }
  return record;
}

class StorageInsertTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    info = ValueTableInfo("vals");
    TestStorage storage(manager, "vals", "");
    ASSERT_EQ(manager->execute(kavo::CStorageQueryBuilder::buildCreateQuery(&storage, info)), 0);
  }
  // Runs the pending batch and waits until every code was set by its
  // callback (codes start at -1).
  void FlushAndWait(const std::vector<int>& codes) {
    manager->flush();
    ASSERT_TRUE(Pump([&] {
      for (int code : codes)
        if (code == -1) return false;
      return true;
    }));
  }
  void FlushAndWait(const int& code) {
    manager->flush();
    ASSERT_TRUE(Pump([&] { return code != -1; }));
  }
  std::string ValueColumns() {
    std::string columns;
    for (int code : kValueCodes) columns += (columns.empty() ? "" : ", ") + ColumnName(code);
    return columns;
  }

  kavo::CStorageMetaInfo info;
};

// The same table of values through the text, as a list insert through bound
// values, and as single inserts through bound values: every column of every
// case holds the same storage class and the same bytes (reals bit for bit).
TEST_F(StorageInsertTest, BoundValuesStoreWhatTheStatementTextStores) {
  const std::vector<ValueCase> cases = ValueCases();
  std::vector<Brantel::CDataSet> text, bound, single;
  for (size_t i = 0; i < cases.size(); ++i) {
    text.push_back(CaseRecord(static_cast<int>(i), "text", cases[i]));
    bound.push_back(CaseRecord(static_cast<int>(i), "bound", cases[i]));
    single.push_back(CaseRecord(static_cast<int>(i), "single", cases[i]));
  }
  StatementTrace trace;
  manager->flush();
  trace.Install(manager->getConnection());

  std::vector<int> codes(2 + single.size(), -1);
  ASSERT_TRUE(manager->executeAsync(kavo::BuildInsertText(info, text.data(), text.size(), true),
                                    Exec([&](int c) { codes[0] = c; }), true));
  ASSERT_TRUE(manager->executeInsertAsync(info, bound.data(), bound.size(), true, Exec([&](int c) { codes[1] = c; }),
                                          true));
  for (size_t i = 0; i < single.size(); ++i)
    ASSERT_TRUE(manager->executeInsertAsync(info, &single[i], 1, false, Exec([&codes, i](int c) { codes[2 + i] = c; }),
                                            true));
  FlushAndWait(codes);
  for (int code : codes) EXPECT_EQ(code, 0);
  StatementTrace::Remove(manager->getConnection());
  // The text ran as one literal statement per row; the bound rows ran
  // through a prepared statement with parameters, never as literals.
  EXPECT_EQ(trace.Count("insert into vals", false), static_cast<int>(cases.size()));
  EXPECT_GE(trace.Count("insert into vals", true), 1);

  auto rows = [&](const char* which) {
    return ReadStored(path, "select " + ValueColumns() + " from vals where _path='" + which + "' order by _case");
  };
  const auto fromText = rows("text");
  const auto fromBound = rows("bound");
  const auto fromSingle = rows("single");
  ASSERT_EQ(fromText.size(), cases.size());
  ASSERT_EQ(fromBound.size(), cases.size());
  ASSERT_EQ(fromSingle.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    for (size_t c = 0; c < fromText[i].size(); ++c) {
      SCOPED_TRACE(std::string(cases[i].name) + " in " + ColumnName(kValueCodes[c]));
      EXPECT_EQ(fromBound[i][c], fromText[i][c]);
      EXPECT_EQ(fromSingle[i][c], fromText[i][c]);
    }
  }
  // Spot checks of what the text itself stores, so the comparison is not
  // between two equal mistakes.
  auto at = [&](const char* name, int code) {
    size_t row = 0, column = 0;
    while (row < cases.size() && std::string(cases[row].name) != name) ++row;
    while (kValueCodes[column] != code) ++column;
    return fromText.at(row).at(column);
  };
  EXPECT_EQ(at("double 1/7", 7).type, SQLITE_FLOAT);
  const double tenth = 0.1;  // a record with its fields in reverse order
  uint64_t tenthBits;
  std::memcpy(&tenthBits, &tenth, sizeof tenth);
  EXPECT_EQ(at("double 0.1", 7).realBits, tenthBits);
  EXPECT_EQ(at("double 0.1", 8).bytes, "0.1");
  EXPECT_EQ(at("int64 max", 5).integer, INT64_MAX);
  EXPECT_EQ(at("double -0", 7).type, SQLITE_FLOAT);   // written "-0", read as the integer 0
  EXPECT_EQ(at("double -0", 7).realBits, 0u);         // and stored as +0.0
  EXPECT_EQ(at("double -0", 8).bytes, "-0");          // a number in a text column keeps its text
  EXPECT_EQ(at("double nan", 7).type, SQLITE_NULL);
  EXPECT_EQ(at("double 100", 23).type, SQLITE_TEXT);  // an integer literal in a text column
  EXPECT_EQ(at("uint64 max", 5).type, SQLITE_FLOAT);  // beyond 64 bits: read as a real
  EXPECT_EQ(at("binary empty", 11).type, SQLITE_BLOB);  // an empty blob, not NULL
  EXPECT_EQ(at("missing", 11).type, SQLITE_NULL);
  EXPECT_EQ(at("missing", 7).type, SQLITE_FLOAT);
}

// A map holding the key "" beside others is stored whole, through the
// statement text and through bound values, and reads back as the same map.
TEST_F(StorageInsertTest, AMapWithAnEmptyKeyIsStoredWhole) {
  Brantel::CVariantMap map;
  map[""] = Brantel::CVariant(1);
  map["a"] = Brantel::CVariant("x");
  const char* const paths[] = {"text", "bound"};
  std::vector<Brantel::CDataSet> records(2);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].AddData("case", Brantel::CVariant(static_cast<long long>(i)));
    records[i].AddData("path", Brantel::CVariant(paths[i]));
    records[i].AddData("c10", Brantel::CVariant(map));
  }
  std::vector<int> codes(2, -1);
  ASSERT_TRUE(manager->executeAsync(kavo::BuildInsertText(info, &records[0], 1, false),
                                    Exec([&](int c) { codes[0] = c; }), true));
  ASSERT_TRUE(manager->executeInsertAsync(info, &records[1], 1, false, Exec([&](int c) { codes[1] = c; }), true));
  FlushAndWait(codes);
  for (int code : codes) EXPECT_EQ(code, 0);
  for (const char* which : paths) {
    SCOPED_TRACE(which);
    const auto stored = ReadStored(path, std::string("select _c10 from vals where _path='") + which + "'");
    ASSERT_EQ(stored.size(), 1u);
    const Brantel::CVariantMap read = kavo::ParseStoredJson(stored[0][0].bytes).toMap();
    ASSERT_EQ(read.size(), 2u) << stored[0][0].bytes;
    EXPECT_EQ(read.find("")->second.int32Val(), 1);
    EXPECT_EQ(read.find("a")->second.toString(), "x");
  }
}

// The values written are those the records held at the call, whatever the
// caller does with its records afterwards.
TEST_F(StorageInsertTest, ValuesAreTakenAtTheCall) {
  Brantel::CDataSet record;
  record.AddData("case", Brantel::CVariant(1LL));
  record.AddData("path", Brantel::CVariant("bound"));
  record.AddData("c8", Brantel::CVariant("before"));
  Brantel::CStreamBuffer buffer;
  buffer.Append("ab", 2);
  record.AddData("c11", Brantel::CVariant(buffer));
  Brantel::CVariantList list;
  list.push_back(Brantel::CVariant(1));
  record.AddData("c9", Brantel::CVariant(list));
  int code = -1;
  ASSERT_TRUE(manager->executeInsertAsync(info, &record, 1, false, Exec([&](int c) { code = c; }), true));

  record.AddData("c8", Brantel::CVariant("after"));
  record.GetAt("c11").binaryVal().Append("cd", 2);
  record.GetAt("c9").listVal().push_back(Brantel::CVariant(2));
  record.AddData("c5", Brantel::CVariant(7LL));
  FlushAndWait(code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(storage_test::Query(path, "select _c8, hex(_c11), _c9, _c5 from vals"),
            (std::vector<std::vector<std::string>>{{"before", "6162", "[1]\n", "0"}}));
}

// A failing row of a list stops the rest: the same code, the same rows kept
// and the same log line, whichever path ran the list, wherever the row is in
// a long list, and also when the table answers a conflict by keeping the
// statement's earlier rows (on conflict fail) or by ending the transaction
// (on conflict rollback). Single inserts fail alike.
TEST_F(StorageInsertTest, AFailingRowGivesTheSameOutcomeThroughBothPaths) {
  Brantel::CDataSet sample;
  sample.AddData("id", Brantel::CVariant(1LL));
  sample.AddData("note", Brantel::CVariant("n"));
  kavo::CStorageMetaInfo keyed;
  keyed.setName("keyed");
  keyed.setSchema(sample);
  ASSERT_EQ(manager->execute("create table keyed ( _id integer PRIMARY KEY, _note text );"
                             "create table failing ( _id integer, _note text unique on conflict fail );"
                             "create table undoing ( _id integer, _note text unique on conflict rollback )"),
            0);

  auto record = [](const Brantel::CVariant& id, const std::string& note) {
    Brantel::CDataSet r;
    r.AddData("id", id);
    r.AddData("note", Brantel::CVariant(note));
    return r;
  };
  // count rows with ids 1, 2, ...; the row at index `bad` repeats the first
  // row's id and note.
  auto rows = [&](size_t count, size_t bad) {
    std::vector<Brantel::CDataSet> records;
    for (size_t i = 0; i < count; ++i) {
      const long long id = i == bad ? 1 : static_cast<long long>(i + 1);
      records.push_back(record(Brantel::CVariant(id), "n" + std::to_string(id)));
    }
    return records;
  };
  struct Case {
    const char* name;
    const char* table;
    std::vector<Brantel::CDataSet> records;
    bool list;
    int code;
    size_t kept;  // rows left in the table
  };
  const Case cases[] = {
      {"duplicate key in a short list", "keyed", rows(4, 2), true, SQLITE_CONSTRAINT, 2},
      {"real key in a list",
       "keyed",
       {record(Brantel::CVariant(1LL), "a"), record(Brantel::CVariant(2.5), "b"), record(Brantel::CVariant(3LL), "c")},
       true,
       SQLITE_MISMATCH,
       1},
      {"duplicate key deep in a long list", "keyed", rows(130, 73), true, SQLITE_CONSTRAINT, 73},
      {"duplicate key near the end of a long list", "keyed", rows(130, 105), true, SQLITE_CONSTRAINT, 105},
      {"duplicate key in the last rows of a long list", "keyed", rows(130, 127), true, SQLITE_CONSTRAINT, 127},
      {"conflict fail keeps a statement's earlier rows", "failing", rows(80, 64), true, SQLITE_CONSTRAINT, 64},
      {"conflict rollback ends the transaction", "undoing", rows(80, 64), true, SQLITE_CONSTRAINT, 0},
      {"duplicate key alone", "keyed", {record(Brantel::CVariant(9LL), "x"), record(Brantel::CVariant(9LL), "y")}, false,
       SQLITE_CONSTRAINT, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavo::CStorageMetaInfo info = keyed;
    info.setName(c.table);
    std::vector<std::vector<std::vector<std::string>>> kept;
    std::vector<std::string> lines;
    for (bool bound : {false, true}) {
      ASSERT_EQ(manager->execute(std::string("delete from ") + c.table), 0);
      const size_t calls = c.list ? 1 : c.records.size();
      std::vector<int> codes(calls, -1);
      for (size_t i = 0; i < calls; ++i) {
        const Brantel::CDataSet* records = c.records.data() + (c.list ? 0 : i);
        const size_t count = c.list ? c.records.size() : 1;
        auto callback = Exec([&codes, i](int code) { codes[i] = code; });
        if (bound) {
          ASSERT_TRUE(manager->executeInsertAsync(info, records, count, c.list, callback, true));
        } else {
          ASSERT_TRUE(manager->executeAsync(kavo::BuildInsertText(info, records, count, c.list), callback, true));
        }
      }
      FlushAndWait(codes);
      EXPECT_EQ(codes.back(), c.code) << (bound ? "bound" : "text");
      kept.push_back(storage_test::Query(path, std::string("select _id, _note from ") + c.table + " order by _id"));
      // The line (its query spans text lines) up to the next line's prefix.
      const std::string history = Brantel::CLogger::GetLogHistory();
      const size_t at = history.rfind("error, sqlite3_exec, code:");
      ASSERT_NE(at, std::string::npos);
      const size_t next = history.find("\n[", at);
      lines.push_back(history.substr(at, next == std::string::npos ? std::string::npos : next - at));
    }
    EXPECT_EQ(kept[0].size(), c.kept);
    EXPECT_EQ(kept[1], kept[0]);
    EXPECT_EQ(lines[1], lines[0]);
  }
}

// With level-1 lines written, the bound path logs the very statement text
// the text path runs; below that level no such line is made at all.
TEST_F(StorageInsertTest, TheStatementLineIsTheTextAndOnlyMadeWhenWritten) {
  std::vector<Brantel::CDataSet> records;
  const std::vector<ValueCase> cases = ValueCases();
  for (size_t i = 0; i < 4; ++i) records.push_back(CaseRecord(static_cast<int>(i), "bound", cases[i + 20]));
  const std::string text = kavo::BuildInsertText(info, records.data(), records.size(), true);
  const int level = Brantel::CLogger::GetLogLevel();

  for (int threshold : {5, 1}) {
    SCOPED_TRACE(threshold);
    Brantel::CLogger::LogLevel(threshold);
    int code = -1;
    ASSERT_TRUE(manager->executeInsertAsync(info, records.data(), records.size(), true,
                                            Exec([&](int c) { code = c; }), true));
    FlushAndWait(code);
    Brantel::CLogger::LogLevel(level);
    EXPECT_EQ(code, 0);
    const std::string history = Brantel::CLogger::GetLogHistory();
    const bool logged = history.find("debug, query:" + text) != std::string::npos;
    EXPECT_EQ(logged, threshold == 1);
  }
}

// A cached statement of a table that was dropped and made again is not used
// against the old table: the next insert of the same columns goes into the
// new one. The cache stays small, and close() lets its statements go (the
// connection closes cleanly and the next open works).
TEST_F(StorageInsertTest, CachedStatementsFollowTheSchemaAndStayBounded) {
  struct Memo : TestStorage, kavo::CStorageOperator {
    explicit Memo(kavo::IStorageManager* m) : TestStorage(m, "memo") { __initialize(this); }
  } memo(manager);
  auto insert = [&](long long id) {
    Brantel::CDataSet record;
    record.AddData("id", Brantel::CVariant(id));
    record.AddData("a", Brantel::CVariant("x"));
    int code = -1;
    EXPECT_TRUE(memo.insert(record, Exec([&](int c) { code = c; })));
    FlushAndWait(code);
    return code;
  };
  ASSERT_EQ(insert(1), 0);
  ASSERT_EQ(insert(2), 0);
  ASSERT_TRUE(manager->removeStorage("memo"));
  EXPECT_EQ(insert(3), 0);
  EXPECT_EQ(storage_test::Query(path, "select _id from memo"), (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_EQ(storage_test::Query(path, "pragma integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));

  // Many tables: the cache keeps only some statements.
  for (int t = 0; t < 40; ++t) {
    kavo::CStorageMetaInfo other = ValueTableInfo("t" + std::to_string(t));
    TestStorage storage(manager, "t" + std::to_string(t), "");
    ASSERT_EQ(manager->execute(kavo::CStorageQueryBuilder::buildCreateQuery(&storage, other)), 0);
    Brantel::CDataSet record = CaseRecord(t, "bound", ValueCases()[24]);
    ASSERT_TRUE(manager->executeInsertAsync(other, &record, 1, false, kavo::EMPTY_CB_EXE, true));
  }
  manager->flush();
  EXPECT_LE(manager->getCachedStatementCount(), kavo::CStatementCache::kCapacity);
  EXPECT_EQ(Count("select count(*) from t39"), 1);

  manager->close();
  EXPECT_EQ(manager->getCachedStatementCount(), 0u);
  EXPECT_EQ(Brantel::CLogger::GetLogHistory().find("error, sqlite3_close"), std::string::npos);
  ASSERT_TRUE(manager->open("engine"));
  Brantel::CDataSet again = CaseRecord(99, "bound", ValueCases()[24]);
  int code = -1;
  ASSERT_TRUE(manager->executeInsertAsync(info, &again, 1, false, Exec([&](int c) { code = c; }), true));
  FlushAndWait(code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Count("select count(*) from vals where _case=99"), 1);
  Drain();
}

// The text of a double is the first of "%.15g", "%.16g" and "%.17g" that
// reads back as the double, also now that it is made in one pass.
TEST(DoubleTextTest, MatchesTheFirstPrintfPrecisionThatReadsBack) {
  auto printed = [](double value) {
    char text[40];
    for (int precision = 15; precision <= 17; ++precision) {
      std::snprintf(text, sizeof text, "%.*g", precision, value);
      if (std::strtod(text, nullptr) == value) break;
    }
    return std::string(text);
  };
  std::vector<double> values = {1.0,   -1.0,  100.0, 1e15,  1e16,    1e17,     123456789012345678.0, 0.1,
                                1e-4,  1e-5,  0.000123, 1e21, 1e100, 1e-100, DBL_MAX, DBL_MIN, -DBL_MIN,
                                5e-324, 2.5e-310, 1.0 / 3.0, 2.0 / 3.0, 9007199254740993.0, 99999999999999999.0};
  std::mt19937_64 random(21);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    values.push_back(value);
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90)));
    values.push_back(static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))) / 7.0);
  }
  for (double value : values) ASSERT_EQ(kavo::DoubleText(value), printed(value)) << value;
  EXPECT_EQ(kavo::DoubleText(0.0), "0");
  EXPECT_EQ(kavo::DoubleText(-0.0), "-0");
}

}  // namespace
