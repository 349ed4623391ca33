// CVariant's text forms (narrow and wide, cached in the record) and its
// conversions to numbers, lists, maps and binaries.

#include <Brantel/Variant.h>

#include <Brantel/StreamBuffer.h>
#include <Brantel/StringUtility.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace Brantel {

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

}  // namespace Brantel
