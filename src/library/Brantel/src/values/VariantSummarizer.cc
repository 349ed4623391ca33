// CVariantSummarizer: log texts of values.

#include <Brantel/VariantSummarizer.h>

#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Brantel {

namespace {

// Scalar summaries are written into a 128-byte buffer (127 characters at most).
constexpr size_t kScalarSummarySize = 128;
// Room reserved for the rows of a list or map summary.
constexpr size_t kContainerSummaryReserve = 65536;

// Output longer than 127 characters is cut by snprintf and still ends in a NUL, so the result is
// at most 127 characters.
template <typename... Args>
std::string Scalar(const char* format, Args... args) {
  char buf[kScalarSummarySize] = {};
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// A negative depth gives no tabs instead of a huge length.
std::string Tabs(int depth) { return std::string(depth > 0 ? static_cast<size_t>(depth) : 0, '\t'); }

}  // namespace

// m_depth is the nesting level; the container overloads raise it inside const operators, and it
// sets both the tab indent of rows and the cut-off at kMaxSummaryDepth.
CVariantSummarizer::CVariantSummarizer() : m_depth(0) {}
CVariantSummarizer::CVariantSummarizer(int depth) : m_depth(depth) {}
CVariantSummarizer::~CVariantSummarizer() = default;

// Each scalar summary is "[type][size in bytes]" followed by the value; for example, int 5 gives
// "[VDT_INT32][4]5".
std::string CVariantSummarizer::operator()(bool v) const { return Scalar("[VDT_BOOL][1]%s", v ? "true" : "false"); }
std::string CVariantSummarizer::operator()(float v) const { return Scalar("[VDT_FLOAT][4]%f", static_cast<double>(v)); }
// %E writes scientific notation: 1.5 gives "[VDT_DOUBLE][8]1.500000E+00".
std::string CVariantSummarizer::operator()(double v) const { return Scalar("[VDT_DOUBLE][8]%E", v); }
std::string CVariantSummarizer::operator()(signed char v) const { return Scalar("[VDT_INT8][1]%d", static_cast<int>(v)); }
std::string CVariantSummarizer::operator()(unsigned char v) const {
  return Scalar("[VDT_UINT8][1]%u", static_cast<unsigned>(v));
}
std::string CVariantSummarizer::operator()(short v) const { return Scalar("[VDT_INT16][2]%d", static_cast<int>(v)); }
std::string CVariantSummarizer::operator()(unsigned short v) const {
  return Scalar("[VDT_UINT16][2]%u", static_cast<unsigned>(v));
}
std::string CVariantSummarizer::operator()(int v) const { return Scalar("[VDT_INT32][4]%d", v); }
std::string CVariantSummarizer::operator()(unsigned int v) const { return Scalar("[VDT_UINT32][4]%u", v); }
std::string CVariantSummarizer::operator()(long long v) const { return Scalar("[VDT_INT64][8]%lld", v); }
std::string CVariantSummarizer::operator()(unsigned long long v) const { return Scalar("[VDT_UINT64][8]%llu", v); }

// A null pointer is summarised as an empty text; the header always carries the full strlen, even
// when the body is cut to kMaxTextBytes.
std::string CVariantSummarizer::operator()(const char* text) const {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  std::string out = Scalar("[VDT_STRING][%d]", static_cast<int>(length));
  // Cut by bytes: the cut may fall inside a multibyte character.
  out.append(text, std::min(length, static_cast<size_t>(kMaxTextBytes)));
  return out;
}

// The header carries the stored size; the body shows at most kMaxBinaryBytes and stops at the
// first zero byte, so a buffer starting with a zero shows only its header.
std::string CVariantSummarizer::operator()(const CStreamBuffer& buffer) const {
  const int stored = buffer.GetStoredSize();
  std::string out = Scalar("[VDT_BINARY][%d]", stored);
  const char* bytes = buffer.GetBuffer();
  if (bytes != nullptr && stored > 0) {
    const size_t shown = std::min(static_cast<size_t>(stored), static_cast<size_t>(kMaxBinaryBytes));
    // The bytes are copied as they are, up to the first zero byte.
    const void* zero = std::memchr(bytes, 0, shown);
    out.append(bytes, zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : shown);
  }
  return out;
}

// Rows are tab, indent, "[index]" and the element's summary; for example, a list of 1 and true at
// depth 0 gives "[VDT_LIST][2]\n\t[0][VDT_INT32][4]1\n\t[1][VDT_BOOL][1]true".
std::string CVariantSummarizer::operator()(const CVariantList& list) const {
  std::string out;
  out.reserve(kContainerSummaryReserve);
  out += Scalar("[VDT_LIST][%d]\n", static_cast<int>(list.size()));
  if (m_depth >= kMaxSummaryDepth) {
    // A container can hold itself; below this depth only the header is shown.
    out.pop_back();
    return out;
  }
  const std::string indent = Tabs(m_depth);
  // The raised depth stays on this summarizer; each element gets a new summarizer at the new
  // depth, so rows of a nested container get one more tab.
  ++m_depth;
  int i = 0;
  for (CVariantList::const_iterator it = list.begin(); it != list.end(); ++it, ++i) {
    out += '\t';
    out += indent;
    out += '[';
    out += std::to_string(i);
    out += ']';
    out += apply_visitor(CVariantSummarizer(m_depth), *it);
    out += '\n';
  }
  // Drops the newline after the last row, or the header's own newline when the list is empty.
  out.pop_back();
  return out;
}

// Rows come in the map's key order as "[key] : summary", built the same way as list rows.
std::string CVariantSummarizer::operator()(const CVariantMap& map) const {
  std::string out;
  out.reserve(kContainerSummaryReserve);
  out += Scalar("[VDT_TREE][%d]\n", static_cast<int>(map.size()));
  if (m_depth >= kMaxSummaryDepth) {
    // A container can hold itself; below this depth only the header is shown.
    out.pop_back();
    return out;
  }
  const std::string indent = Tabs(m_depth);
  ++m_depth;
  for (CVariantMap::const_iterator it = map.begin(); it != map.end(); ++it) {
    out += '\t';
    out += indent;
    out += '[';
    out += it->first;
    out += "] : ";
    out += apply_visitor(CVariantSummarizer(m_depth), it->second);
    out += '\n';
  }
  out.pop_back();
  return out;
}

// Narrower integers are cast to pick the matching overload, so each summary names its own type;
// any type not listed gives "[VDT_NONE][0]".
std::string apply_visitor(const CVariantSummarizer& summarizer, const CVariant& value) {
  switch (value.GetVariantType()) {
    case VDT_BOOL: return summarizer(value.boolVal());
    case VDT_INT8: return summarizer(static_cast<signed char>(value.int8Val()));
    case VDT_UINT8: return summarizer(static_cast<unsigned char>(value.uint8Val()));
    case VDT_INT16: return summarizer(static_cast<short>(value.int16Val()));
    case VDT_UINT16: return summarizer(static_cast<unsigned short>(value.uint16Val()));
    case VDT_INT32: return summarizer(static_cast<int>(value.int32Val()));
    case VDT_UINT32: return summarizer(static_cast<unsigned int>(value.uint32Val()));
    case VDT_INT64: return summarizer(static_cast<long long>(value.int64Val()));
    case VDT_UINT64: return summarizer(static_cast<unsigned long long>(value.uint64Val()));
    case VDT_FLOAT: return summarizer(value.floatVal());
    case VDT_DOUBLE: return summarizer(value.doubleVal());
    case VDT_STRING: return summarizer(value.stringVal());
    case VDT_LIST: return summarizer(value.listVal());
    case VDT_TREE: return summarizer(value.mapVal());
    case VDT_BINARY: return summarizer(value.binaryVal());
    default: return "[VDT_NONE][0]";
  }
}

}  // namespace Brantel
