// CVariant: value records, typed assignments, conversions, text forms,
// equality and clone.

#include <Brantel/Variant.h>

#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>
#include <Brantel/VariantSummarizer.h>

#include "values/VariantRecords.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace Brantel {

using variant_records::MapRecord;

namespace {

const std::string kEmptyText;
const std::wstring kEmptyWideText;

// Floating values outside the target range saturate and NaN gives 0: a plain
// cast would be undefined there.
template <typename Int>
Int TruncateToward0(double d) {
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (d <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(d);
}

// The leading decimal integer of a text: optional white space, an optional
// sign, then the digits; 0 without digits.
int64_t LeadingInteger(const char* text) {
  return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

// General notation with at most six significant digits, as a default output
// stream writes a double (1.5, 3.14159, 1.23457e+06).
std::string DoubleText(double d) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << d;
  return out.str();
}

std::string NarrowText(const VARIANT_INFO& info) {
  char buf[32];
  switch (info.type) {
    case VDT_BOOL:
      return info.value.b ? "1" : "0";
    case VDT_INT8:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(info.value.i8));
      return buf;
    case VDT_INT16:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(info.value.i16));
      return buf;
    case VDT_INT32:
      std::snprintf(buf, sizeof buf, "%d", info.value.i32);
      return buf;
    case VDT_INT64:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(info.value.i64));
      return buf;
    case VDT_UINT8:
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(info.value.u8));
      return buf;
    case VDT_UINT16:
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(info.value.u16));
      return buf;
    case VDT_UINT32:
      std::snprintf(buf, sizeof buf, "%u", info.value.u32);
      return buf;
    case VDT_UINT64:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(info.value.u64));
      return buf;
    case VDT_FLOAT:
      return DoubleText(static_cast<double>(info.value.f));
    case VDT_DOUBLE:
      return DoubleText(info.value.d);
    case VDT_STRING:
      return info.value.text ? *info.value.text : std::string();
    default:
      return std::string();
  }
}

// True when no byte has its high bit set: such text is UTF-8 as it is. Words
// of eight bytes at a time, since most stored text is plain ASCII.
bool IsAscii(const char* data, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < size; ++i) {
    if (static_cast<unsigned char>(data[i]) & 0x80) return false;
  }
  return true;
}

// The length of a text before its first NUL, in one pass that also tells
// whether every byte before it is ASCII.
size_t TextLength(const char* data, size_t size, bool& ascii) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    // A high bit, or a zero byte: finish byte by byte from this word.
    if ((word & kHighs) | ((word - kOnes) & ~word & kHighs)) break;
  }
  ascii = true;
  for (; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0) return i;
    if (c & 0x80) ascii = false;
  }
  return size;
}

// Records that hold their payload themselves, made with one allocation by
// make_shared. `value` points at the member; the destructor takes the pointer
// back before the base destructor runs, so the base frees nothing of it.
struct TextRecord final : VARIANT_INFO {
  std::string text;

  explicit TextRecord(std::string&& t) : text(std::move(t)) { Point(); }
  TextRecord(const char* data, size_t size) : text(data, size) { Point(); }
  ~TextRecord() { value.text = nullptr; }

 private:
  void Point() {
    type = VDT_STRING;
    value.text = &text;
  }
};

struct ListRecord final : VARIANT_INFO {
  CVariantList list;

  template <typename Arg>
  explicit ListRecord(Arg&& source) : list(std::forward<Arg>(source)) {
    type = VDT_LIST;
    value.list = &list;
  }
  ~ListRecord() { value.list = nullptr; }
};

struct BinaryRecord final : VARIANT_INFO {
  CStreamBuffer binary;

  explicit BinaryRecord(const CStreamBuffer& source) : binary(source) {
    type = VDT_BINARY;
    value.binary = &binary;
  }
  ~BinaryRecord() { value.binary = nullptr; }
};

// A text record of the bytes [data, data + size), which hold no NUL; text that
// is not UTF-8 is taken as multibyte text and converted.
std::shared_ptr<VARIANT_INFO> MakeText(const char* data, size_t size, bool ascii) {
  if (ascii) return std::make_shared<TextRecord>(data, size);
  std::string text(data, size);
  if (!IsUtf8(text)) text = mbs_to_utf8(text);
  return std::make_shared<TextRecord>(std::move(text));
}

// As above, taking the text over; it ends at its first NUL.
std::shared_ptr<VARIANT_INFO> MakeText(std::string&& text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (!IsAscii(text.data(), text.size()) && !IsUtf8(text)) text = mbs_to_utf8(text);
  return std::make_shared<TextRecord>(std::move(text));
}

// Publishes a freshly made text form in a record's cache slot. When another
// thread was first, its text is kept and ours is dropped, so every caller
// gets the one text that lives as long as the record.
template <typename Text>
const Text& Publish(std::atomic<Text*>& slot, Text* made) {
  Text* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
    return *made;
  delete made;
  return *expected;
}

}  // namespace

VARIANT_INFO::~VARIANT_INFO() {
  delete cachedText.load(std::memory_order_acquire);
  delete cachedWideText.load(std::memory_order_acquire);
  switch (type) {
    case VDT_STRING:
      delete value.text;
      break;
    case VDT_LIST:
      delete value.list;
      break;
    case VDT_TREE:
      delete value.map;
      break;
    case VDT_BINARY:
      delete value.binary;
      break;
    default:
      break;
  }
}

// ---- construction and assignment -------------------------------------------

CVariant::CVariant(bool v) { *this = v; }
CVariant::CVariant(signed char v) { *this = v; }
CVariant::CVariant(short v) { *this = v; }
CVariant::CVariant(int v) { *this = v; }
CVariant::CVariant(long v) { *this = v; }
CVariant::CVariant(long long v) { *this = v; }
CVariant::CVariant(unsigned char v) { *this = v; }
CVariant::CVariant(unsigned short v) { *this = v; }
CVariant::CVariant(unsigned int v) { *this = v; }
CVariant::CVariant(unsigned long v) { *this = v; }
CVariant::CVariant(unsigned long long v) { *this = v; }
CVariant::CVariant(float v) { *this = v; }
CVariant::CVariant(double v) { *this = v; }
CVariant::CVariant(const char* text) { _AssignText(text); }
CVariant::CVariant(const std::string& text) { _AssignText(text); }
CVariant::CVariant(std::string&& text) { _AssignText(std::move(text)); }
CVariant::CVariant(const wchar_t* text) { *this = text; }
CVariant::CVariant(const CStreamBuffer& buffer) { *this = buffer; }
CVariant::CVariant(const CVariantList& list) { *this = list; }
CVariant::CVariant(const CVariantMap& map) { *this = map; }
CVariant::CVariant(CVariantList&& list) : m_info(std::make_shared<ListRecord>(std::move(list))) {}
// A map made with room for its value's record takes that room (see
// CVariantMap::reserve); any other map gets a record of its own.
CVariant::CVariant(CVariantMap&& map) : m_info(map._MakeTreeRecord(true)) {
  if (!m_info) m_info = std::make_shared<MapRecord>(std::move(map));
}

std::shared_ptr<VARIANT_INFO> CVariant::_NewRecord(VARIANT_DATA_TYPE type) {
  std::shared_ptr<VARIANT_INFO> info = std::make_shared<VARIANT_INFO>();
  info->type = type;
  return info;
}

namespace {

// Records of the values that come up most: false and true, and the 32-bit
// integers from kFirstCommonInt to kLastCommonInt (flags, enumerations,
// counts, small numbers in JSON). A record never changes once made (its text
// forms are published atomically), so every value of one of these shares the
// one record instead of making its own: no allocation, and no memory per
// value beyond the handle. Each record has its own count, so threads that
// copy different numbers do not meet on one counter.
constexpr int kFirstCommonInt = -128;
constexpr int kLastCommonInt = 1023;
// A record shared this many times is not handed out further, so that its
// count can never overflow; values made then get records of their own.
constexpr long kMaxCommonShares = 1L << 30;

struct CommonRecords {
  CommonRecords() {
    for (int b = 0; b < 2; ++b) {
      bools[b] = std::make_shared<VARIANT_INFO>();
      bools[b]->type = VDT_BOOL;
      bools[b]->value.b = b != 0;
    }
    for (int i = kFirstCommonInt; i <= kLastCommonInt; ++i) {
      std::shared_ptr<VARIANT_INFO>& record = ints[i - kFirstCommonInt];
      record = std::make_shared<VARIANT_INFO>();
      record->type = VDT_INT32;
      record->value.i32 = i;
    }
  }

  std::shared_ptr<VARIANT_INFO> bools[2];
  std::shared_ptr<VARIANT_INFO> ints[kLastCommonInt - kFirstCommonInt + 1];
};

const CommonRecords& Common() {
  static const CommonRecords records;
  return records;
}

// The shared record when it may be shared once more, else null.
const std::shared_ptr<VARIANT_INFO>* Shareable(const std::shared_ptr<VARIANT_INFO>& record) {
  return record.use_count() < kMaxCommonShares ? &record : nullptr;
}

}  // namespace

#define BRANTEL_SCALAR_ASSIGN(ArgType, Tag, Field, Stored) \
  CVariant& CVariant::operator=(ArgType v) {               \
    std::shared_ptr<VARIANT_INFO> info = _NewRecord(Tag);  \
    info->value.Field = static_cast<Stored>(v);            \
    m_info = std::move(info);                              \
    return *this;                                          \
  }

CVariant& CVariant::operator=(bool v) {
  if (const std::shared_ptr<VARIANT_INFO>* common = Shareable(Common().bools[v ? 1 : 0])) {
    m_info = *common;
    return *this;
  }
  std::shared_ptr<VARIANT_INFO> info = _NewRecord(VDT_BOOL);
  info->value.b = v;
  m_info = std::move(info);
  return *this;
}

CVariant& CVariant::operator=(int v) {
  if (v >= kFirstCommonInt && v <= kLastCommonInt) {
    if (const std::shared_ptr<VARIANT_INFO>* common = Shareable(Common().ints[v - kFirstCommonInt])) {
      m_info = *common;
      return *this;
    }
  }
  std::shared_ptr<VARIANT_INFO> info = _NewRecord(VDT_INT32);
  info->value.i32 = static_cast<int32_t>(v);
  m_info = std::move(info);
  return *this;
}

BRANTEL_SCALAR_ASSIGN(signed char, VDT_INT8, i8, int8_t)
BRANTEL_SCALAR_ASSIGN(short, VDT_INT16, i16, int16_t)
BRANTEL_SCALAR_ASSIGN(long, VDT_INT64, i64, int64_t)
BRANTEL_SCALAR_ASSIGN(long long, VDT_INT64, i64, int64_t)
BRANTEL_SCALAR_ASSIGN(unsigned char, VDT_UINT8, u8, uint8_t)
BRANTEL_SCALAR_ASSIGN(unsigned short, VDT_UINT16, u16, uint16_t)
BRANTEL_SCALAR_ASSIGN(unsigned int, VDT_UINT32, u32, uint32_t)
BRANTEL_SCALAR_ASSIGN(unsigned long, VDT_UINT64, u64, uint64_t)
BRANTEL_SCALAR_ASSIGN(unsigned long long, VDT_UINT64, u64, uint64_t)
BRANTEL_SCALAR_ASSIGN(float, VDT_FLOAT, f, float)
BRANTEL_SCALAR_ASSIGN(double, VDT_DOUBLE, d, double)

#undef BRANTEL_SCALAR_ASSIGN

// The new record is complete before the old one is let go: the text may live
// in this handle's own record.
void CVariant::_AssignText(const char* text) {
  if (text == nullptr) {
    m_info.reset();
    return;
  }
  const size_t size = std::strlen(text);
  m_info = MakeText(text, size, IsAscii(text, size));
}

void CVariant::_AssignText(const std::string& text) {
  // Up to the first NUL, as the text of c_str() reads.
  bool ascii = true;
  const size_t size = TextLength(text.data(), text.size(), ascii);
  m_info = MakeText(text.data(), size, ascii);
}

void CVariant::_AssignText(std::string&& text) { m_info = MakeText(std::move(text)); }

CVariant& CVariant::operator=(const char* text) {
  _AssignText(text);
  return *this;
}

CVariant& CVariant::operator=(const std::string& text) {
  _AssignText(text);
  return *this;
}

CVariant& CVariant::operator=(std::string&& text) {
  _AssignText(std::move(text));
  return *this;
}

CVariant& CVariant::operator=(const wchar_t* text) {
  if (text == nullptr) {
    m_info.reset();
    return *this;
  }
  std::string utf8 = wcs_to_utf8(std::wstring(text));
  if (utf8.empty()) {
    m_info.reset();
    return *this;
  }
  m_info = std::make_shared<TextRecord>(std::move(utf8));
  return *this;
}

// The argument may be held by this handle's own record: the new record takes
// its copy (or the handle) before the old record is let go.
CVariant& CVariant::operator=(const CStreamBuffer& buffer) {
  m_info = std::make_shared<BinaryRecord>(buffer);
  return *this;
}

CVariant& CVariant::operator=(const CVariantList& list) {
  m_info = std::make_shared<ListRecord>(list);
  return *this;
}

CVariant& CVariant::operator=(const CVariantMap& map) {
  // Sharing only: the argument's handle is copied, never changed.
  std::shared_ptr<VARIANT_INFO> record = const_cast<CVariantMap&>(map)._MakeTreeRecord(false);
  m_info = record ? std::move(record) : std::make_shared<MapRecord>(map);
  return *this;
}

CVariant& CVariant::operator=(CVariantList&& list) {
  m_info = std::make_shared<ListRecord>(std::move(list));
  return *this;
}

CVariant& CVariant::operator=(CVariantMap&& map) {
  std::shared_ptr<VARIANT_INFO> record = map._MakeTreeRecord(true);
  m_info = record ? std::move(record) : std::make_shared<MapRecord>(std::move(map));
  return *this;
}

// ---- batches ------------------------------------------------------------------

// The room of a batch: records one after the other from `begin`, each a
// VARIANT_INFO, or a TextRecord for a text; `next` is the first free byte.
struct CVariantBatch::Room {
  Room(char*& start, size_t bytes) : begin(start), next(start), end(start + bytes) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  ~Room() {
    char* at = begin;
    while (at < next) {
      VARIANT_INFO* const record = reinterpret_cast<VARIANT_INFO*>(at);
      if (record->type == VDT_STRING) {
        static_cast<TextRecord*>(record)->~TextRecord();
        at += sizeof(TextRecord);
      } else {
        // A number owns nothing but the text forms it was asked for.
        if (record->cachedText.load(std::memory_order_relaxed) != nullptr ||
            record->cachedWideText.load(std::memory_order_relaxed) != nullptr)
          record->~VARIANT_INFO();
        at += sizeof(VARIANT_INFO);
      }
    }
  }

  // Room for a record of `bytes` at `next`, or null.
  void* Free(size_t bytes) const { return static_cast<size_t>(end - next) >= bytes ? next : nullptr; }

  char* const begin;
  char* next;
  char* const end;
};

// Room for a text record per value: the largest record a batch makes.
CVariantBatch::CVariantBatch(size_t count) : CVariantBatch(0, count) {}

CVariantBatch::CVariantBatch(size_t numbers, size_t texts) {
  const size_t bytes = numbers * sizeof(VARIANT_INFO) + texts * sizeof(TextRecord);
  if (bytes == 0) return;
  char* start = nullptr;
  m_room = std::allocate_shared<Room>(variant_records::TailAllocator<Room>(bytes, &start), start, bytes);
}

CVariantBatch::~CVariantBatch() = default;

#define BRANTEL_BATCH_SCALAR(ArgType, Tag, Field, Stored)                      \
  CVariant CVariantBatch::operator()(ArgType v) {                              \
    void* const at = m_room ? m_room->Free(sizeof(VARIANT_INFO)) : nullptr;    \
    if (at == nullptr) return CVariant(v);                                     \
    VARIANT_INFO* const record = new (at) VARIANT_INFO();                      \
    m_room->next += sizeof(VARIANT_INFO);                                      \
    record->type = Tag;                                                        \
    record->value.Field = static_cast<Stored>(v);                              \
    return _Share(record);                                                     \
  }

BRANTEL_BATCH_SCALAR(bool, VDT_BOOL, b, bool)
BRANTEL_BATCH_SCALAR(signed char, VDT_INT8, i8, int8_t)
BRANTEL_BATCH_SCALAR(short, VDT_INT16, i16, int16_t)
BRANTEL_BATCH_SCALAR(int, VDT_INT32, i32, int32_t)
BRANTEL_BATCH_SCALAR(long long, VDT_INT64, i64, int64_t)
BRANTEL_BATCH_SCALAR(double, VDT_DOUBLE, d, double)

#undef BRANTEL_BATCH_SCALAR

// The text as the text assignment stores it; the room's end moves only once
// the record is complete.
CVariant CVariantBatch::operator()(const std::string& text) {
  void* const at = m_room ? m_room->Free(sizeof(TextRecord)) : nullptr;
  if (at == nullptr) return CVariant(text);
  bool ascii = true;
  const size_t size = TextLength(text.data(), text.size(), ascii);
  TextRecord* record = nullptr;
  if (ascii) {
    record = new (at) TextRecord(text.data(), size);
  } else {
    std::string converted(text.data(), size);
    if (!IsUtf8(converted)) converted = mbs_to_utf8(converted);
    record = new (at) TextRecord(std::move(converted));
  }
  m_room->next += sizeof(TextRecord);
  return _Share(record);
}

// ---- state ----------------------------------------------------------------

VARIANT_DATA_TYPE CVariant::GetVariantType() const { return m_info ? m_info->type : VDT_NONE; }

bool CVariant::empty() const { return GetVariantType() == VDT_NONE; }

void CVariant::clear() { m_info.reset(); }

const char* CVariant::c_str() const {
  if (m_info && m_info->type == VDT_STRING && m_info->value.text) return m_info->value.text->c_str();
  return "";
}

const char* CVariant::stringVal() const { return c_str(); }

// ---- text forms -------------------------------------------------------------

const std::string& CVariant::toString() const {
  if (!m_info) return kEmptyText;
  // The stored text is its own narrow form.
  if (m_info->type == VDT_STRING) return m_info->value.text ? *m_info->value.text : kEmptyText;
  if (std::string* cached = m_info->cachedText.load(std::memory_order_acquire)) return *cached;
  return Publish(m_info->cachedText, new std::string(NarrowText(*m_info)));
}

const std::wstring& CVariant::toStringW() const {
  if (!m_info) return kEmptyWideText;
  if (std::wstring* cached = m_info->cachedWideText.load(std::memory_order_acquire)) return *cached;
  std::wstring* made = nullptr;
  if (m_info->type == VDT_STRING) {
    made = new std::wstring(m_info->value.text ? utf8_to_wcs(*m_info->value.text) : std::wstring());
  } else {
    // Digits, signs, dots and exponents only: a unit per byte.
    const std::string narrow = NarrowText(*m_info);
    made = new std::wstring(narrow.begin(), narrow.end());
  }
  return Publish(m_info->cachedWideText, made);
}

// ---- conversions ------------------------------------------------------------

int32_t CVariant::int32Val() const {
  if (!m_info) return 0;
  const VARIANT_INFO::VALUE& v = m_info->value;
  switch (m_info->type) {
    case VDT_BOOL: return v.b ? 1 : 0;
    case VDT_INT8: return v.i8;
    case VDT_UINT8: return static_cast<int8_t>(v.u8);
    case VDT_INT16: return v.i16;
    case VDT_UINT16: return static_cast<int16_t>(v.u16);
    case VDT_INT32: return v.i32;
    case VDT_UINT32: return static_cast<int32_t>(v.u32);
    case VDT_INT64:
    case VDT_UINT64: return static_cast<int32_t>(static_cast<uint32_t>(v.u64));
    case VDT_FLOAT: return TruncateToward0<int32_t>(v.f);
    case VDT_DOUBLE: return TruncateToward0<int32_t>(v.d);
    case VDT_STRING:
      // As atoi: the low 32 bits of the leading integer.
      return static_cast<int32_t>(static_cast<uint32_t>(LeadingInteger(c_str())));
    default: return 0;
  }
}

int64_t CVariant::int64Val() const {
  if (!m_info) return 0;
  const VARIANT_INFO::VALUE& v = m_info->value;
  switch (m_info->type) {
    case VDT_INT64:
    case VDT_UINT64: return static_cast<int64_t>(v.u64);
    case VDT_FLOAT: return TruncateToward0<int64_t>(v.f);
    case VDT_DOUBLE: return TruncateToward0<int64_t>(v.d);
    case VDT_STRING: return LeadingInteger(c_str());
    default: return int32Val();  // bool and the narrower integers, sign-extended
  }
}

int8_t CVariant::int8Val() const { return static_cast<int8_t>(static_cast<uint8_t>(int32Val() & 0xff)); }
int16_t CVariant::int16Val() const { return static_cast<int16_t>(static_cast<uint16_t>(int32Val() & 0xffff)); }
uint8_t CVariant::uint8Val() const { return static_cast<uint8_t>(int8Val()); }
uint16_t CVariant::uint16Val() const { return static_cast<uint16_t>(int16Val()); }
uint32_t CVariant::uint32Val() const { return static_cast<uint32_t>(int32Val()); }
uint64_t CVariant::uint64Val() const { return static_cast<uint64_t>(int64Val()); }

bool CVariant::boolVal() const {
  switch (GetVariantType()) {
    case VDT_BOOL: return m_info->value.b;
    case VDT_INT8:
    case VDT_INT16:
    case VDT_INT32:
    case VDT_INT64:
    case VDT_UINT8:
    case VDT_UINT16:
    case VDT_UINT32:
    case VDT_UINT64: return int64Val() == 1;
    case VDT_FLOAT: return m_info->value.f == 1.0f;
    case VDT_DOUBLE: return m_info->value.d == 1.0;
    case VDT_STRING: return std::strcmp(c_str(), "1") == 0;
    default: return false;
  }
}

float CVariant::floatVal() const {
  switch (GetVariantType()) {
    case VDT_FLOAT: return m_info->value.f;
    case VDT_DOUBLE: return static_cast<float>(m_info->value.d);
    default: return 0.0f;
  }
}

double CVariant::doubleVal() const {
  switch (GetVariantType()) {
    case VDT_FLOAT: return static_cast<double>(m_info->value.f);
    case VDT_DOUBLE: return m_info->value.d;
    default: return 0.0;
  }
}

CVariantList& CVariant::listVal() const {
  if (GetVariantType() == VDT_LIST) return *m_info->value.list;
  return get_empty_vlist();
}

CVariantMap& CVariant::mapVal() const {
  if (GetVariantType() == VDT_TREE) return *m_info->value.map;
  return get_empty_vmap();
}

CStreamBuffer& CVariant::binaryVal() const {
  if (GetVariantType() == VDT_BINARY) return *m_info->value.binary;
  return get_empty_streambuffer();
}

// ---- clone, dump, equality ----------------------------------------------------

CVariant CVariant::clone() const {
  switch (GetVariantType()) {
    // Never a shared record of a common value: a clone has a record of its own.
    case VDT_BOOL: {
      CVariant copy;
      copy.m_info = _NewRecord(VDT_BOOL);
      copy.m_info->value.b = boolVal();
      return copy;
    }
    case VDT_INT8: return CVariant(static_cast<signed char>(int8Val()));
    case VDT_INT16: return CVariant(static_cast<short>(int16Val()));
    case VDT_INT32: {
      CVariant copy;
      copy.m_info = _NewRecord(VDT_INT32);
      copy.m_info->value.i32 = int32Val();
      return copy;
    }
    case VDT_INT64: return CVariant(static_cast<long long>(int64Val()));
    case VDT_UINT8: return CVariant(static_cast<unsigned char>(uint8Val()));
    case VDT_UINT16: return CVariant(static_cast<unsigned short>(uint16Val()));
    case VDT_UINT32: return CVariant(static_cast<unsigned int>(uint32Val()));
    case VDT_UINT64: return CVariant(static_cast<unsigned long long>(uint64Val()));
    case VDT_FLOAT: return CVariant(m_info->value.f);
    case VDT_DOUBLE: return CVariant(m_info->value.d);
    case VDT_STRING: return CVariant(c_str());
    case VDT_LIST: return CVariant(listVal().clone());
    case VDT_TREE: return CVariant(mapVal().clone());
    case VDT_BINARY: return CVariant(binaryVal().clone());
    default: return CVariant();
  }
}

std::string CVariant::Dump() const { return apply_visitor(CVariantSummarizer(), *this); }

bool CVariant::operator==(const CVariant& other) const {
  const VARIANT_DATA_TYPE type = GetVariantType();
  if (type == VDT_NONE) return false;
  if (type != other.GetVariantType()) return toString() == other.toString();
  switch (type) {
    case VDT_STRING: return *m_info->value.text == *other.m_info->value.text;
    // Compared as doubles only: 1.2 and 1.7 differ even though both truncate to 1.
    case VDT_FLOAT:
    case VDT_DOUBLE: return doubleVal() == other.doubleVal();
    case VDT_LIST:
    case VDT_TREE:
    case VDT_BINARY: return false;
    default: return int64Val() == other.int64Val();
  }
}

bool CVariant::operator!=(const CVariant& other) const { return !(*this == other); }

}  // namespace Brantel
