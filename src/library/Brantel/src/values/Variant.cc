// CVariant: value records, typed assignments, state, equality and clone. The
// text forms and conversions are in VariantConversions.cc, batches in
// VariantBatch.cc.

#include <Brantel/Variant.h>

#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>
#include <Brantel/VariantSummarizer.h>

#include "values/VariantRecords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Brantel {

using variant_records::MapRecord;
using variant_records::TextLength;
using variant_records::TextRecord;

namespace {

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

// Lists and binaries are records that hold their payload themselves, as a
// text record does.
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

// ---- state ----------------------------------------------------------------

VARIANT_DATA_TYPE CVariant::GetVariantType() const { return m_info ? m_info->type : VDT_NONE; }

bool CVariant::empty() const { return GetVariantType() == VDT_NONE; }

void CVariant::clear() { m_info.reset(); }

const char* CVariant::c_str() const {
  if (m_info && m_info->type == VDT_STRING && m_info->value.text) return m_info->value.text->c_str();
  return "";
}

const char* CVariant::stringVal() const { return c_str(); }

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
