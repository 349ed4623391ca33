#pragma once
// The private parts of the JSON reading of datasets (DataSetJsonReader.cc),
// in a header of their own so that the fuzz target of FromJson can check its
// direct reader against JsonCpp's on the same text. Not part of the library's
// interface. No state beyond each reader object; not thread-safe per object.
#include <Brantel/DataSet.h>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The classic reader is the one whose number typing callers and stored files
// rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace Brantel {
namespace dataset_json {

// The conversion itself (the public _CreateVariant takes a pointer); it may
// throw std::bad_alloc, which the public entry points turn into a failure.
bool _CreateVariant(Json::Value& value, CVariant& out);

using Items = std::vector<std::pair<std::string, CVariant>>;

// Reads the texts that are plain JSON straight into values, without the
// reader's tree of the whole text beside them (which costs more memory than
// the values themselves). Plain means: the root is an object or an array,
// white space is blanks, tabs, CR and LF, there are no comments, no member
// or element is missing, nothing but white space follows the root, and
// nesting stays well within the reader's limit. For such text JsonCpp's
// reader gives exactly the values made here: the values of numbers with a
// fraction or an exponent, and of very long integers, are JsonCpp's own
// reading of that number. Any other text makes Read return false, and the
// caller reads it with JsonCpp's reader, whatever it makes of it.
class DirectReader {
 public:
  DirectReader(const char* begin, const char* end) : m_begin(begin), m_at(begin), m_end(end) {}

  // False when the text is not plain; `items` then holds what was read.
  bool Read(Items& items) {
    if (!Count()) return false;
    m_at = m_begin;
    SkipBlanks();
    bool ok = false;
    if (m_at < m_end && *m_at == '[')
      ok = ReadRootArray(items);
    else if (m_at < m_end && *m_at == '{')
      ok = ReadRootObject(items);
    if (!ok) return false;
    SkipBlanks();
    return m_at == m_end;
  }

 private:
  // Nesting beyond which the text is left to JsonCpp (whose own limit is
  // 1000 levels).
  static constexpr int kMaxDepth = 500;

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void SkipBlanks() {
    while (m_at < m_end && IsBlank(*m_at)) ++m_at;
  }

  // First pass: the number of members or elements of every object and array,
  // in the order they open, so that each is made with room for exactly its
  // entries. The second pass checks the text; this one only counts.
  bool Count() {
    std::vector<size_t> open;  // index into m_counts of each open container
    std::vector<bool> empty;   // whether it holds nothing so far
    for (const char* at = m_begin; at < m_end; ++at) {
      const char c = *at;
      if (c == '"') {
        for (++at; at < m_end && *at != '"'; ++at) {
          if (*at == '\\') ++at;
        }
        if (at >= m_end) return false;
        if (!empty.empty()) empty.back() = false;
      } else if (c == '[' || c == '{') {
        if (!empty.empty()) empty.back() = false;
        if (open.size() >= static_cast<size_t>(kMaxDepth)) return false;
        open.push_back(m_counts.size());
        empty.push_back(true);
        m_counts.push_back(0);
      } else if (c == ']' || c == '}') {
        if (open.empty()) return false;
        if (!empty.back()) ++m_counts[open.back()];
        open.pop_back();
        empty.pop_back();
      } else if (c == ',') {
        if (open.empty()) return false;
        ++m_counts[open.back()];
      } else if (c == '/') {
        return false;  // a comment
      } else if (!IsBlank(c) && !empty.empty()) {
        empty.back() = false;
      }
    }
    return open.empty();
  }

  // The count of the next container to open.
  size_t NextCount() { return m_nextCount < m_counts.size() ? m_counts[m_nextCount++] : 0; }

  bool ReadRootArray(Items& items) {
    ++m_at;  // '['
    items.reserve(NextCount());
    SkipBlanks();
    if (m_at < m_end && *m_at == ']') {
      ++m_at;
      return true;
    }
    for (;;) {
      CVariant value;
      if (!ReadValue(value, 1)) return false;
      items.emplace_back(std::string(), std::move(value));
      SkipBlanks();
      if (m_at >= m_end) return false;
      const char c = *m_at++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // Members become items in byte order of their names; of several members
  // with one name the last one stays, as JsonCpp keeps it.
  bool ReadRootObject(Items& items) {
    ++m_at;  // '{'
    items.reserve(NextCount());
    SkipBlanks();
    if (m_at < m_end && *m_at == '}') {
      ++m_at;
      return true;
    }
    for (;;) {
      std::string name;
      CVariant value;
      if (!ReadMember(name, value, 1)) return false;
      items.emplace_back(std::move(name), std::move(value));
      SkipBlanks();
      if (m_at >= m_end) return false;
      const char c = *m_at++;
      if (c == '}') break;
      if (c != ',') return false;
    }
    const auto before = [](const Items::value_type& a, const Items::value_type& b) {
      return VariantKeyOrder()(a.first, b.first);
    };
    if (!std::is_sorted(items.begin(), items.end(), before)) std::stable_sort(items.begin(), items.end(), before);
    // Of equal names the last one stays.
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i + 1 < items.size() && items[i + 1].first == items[i].first) continue;
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
    items.resize(kept);
    return true;
  }

  // "name" : value
  bool ReadMember(std::string& name, CVariant& value, int depth) {
    SkipBlanks();
    if (m_at >= m_end || *m_at != '"' || !ReadString(name)) return false;
    SkipBlanks();
    if (m_at >= m_end || *m_at != ':') return false;
    ++m_at;
    return ReadValue(value, depth);
  }

  bool ReadValue(CVariant& out, int depth) {
    SkipBlanks();
    if (m_at >= m_end) return false;
    switch (*m_at) {
      case '{': return depth < kMaxDepth && ReadObject(out, depth + 1);
      case '[': return depth < kMaxDepth && ReadArray(out, depth + 1);
      case '"': {
        std::string text;
        if (!ReadString(text)) return false;
        out = std::move(text);  // as the text assignment of a read string
        return true;
      }
      case 't': return ReadWord("true", 4) && (out = true, true);
      case 'f': return ReadWord("false", 5) && (out = false, true);
      case 'n': return ReadWord("null", 4) && (out = CVariantList(), true);  // null reads as an empty list
      default: return ReadNumber(out);
    }
  }

  bool ReadWord(const char* word, size_t length) {
    if (static_cast<size_t>(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0) return false;
    m_at += length;
    return true;
  }

  bool ReadArray(CVariant& out, int depth) {
    ++m_at;  // '['
    CVariantList list;
    list.reserve(NextCount());
    SkipBlanks();
    if (m_at < m_end && *m_at == ']') {
      ++m_at;
      out = std::move(list);
      return true;
    }
    for (;;) {
      CVariant element;
      if (!ReadValue(element, depth)) return false;
      list.push_back(std::move(element));
      SkipBlanks();
      if (m_at >= m_end) return false;
      const char c = *m_at++;
      if (c == ']') break;
      if (c != ',') return false;
    }
    out = std::move(list);
    return true;
  }

  bool ReadObject(CVariant& out, int depth) {
    ++m_at;  // '{'
    CVariantMap map;
    map.reserve(NextCount());
    SkipBlanks();
    if (m_at < m_end && *m_at == '}') {
      ++m_at;
      out = std::move(map);
      return true;
    }
    for (;;) {
      std::string name;
      CVariant value;
      if (!ReadMember(name, value, depth)) return false;
      map.SetAt(name, std::move(value));  // a later member of a name replaces it
      SkipBlanks();
      if (m_at >= m_end) return false;
      const char c = *m_at++;
      if (c == '}') break;
      if (c != ',') return false;
    }
    out = std::move(map);
    return true;
  }

  // A string at m_at ('"'), decoded as JsonCpp decodes it. Escapes other
  // than JsonCpp's, and a first half of a surrogate pair without its second,
  // are refused (JsonCpp refuses them too).
  bool ReadString(std::string& out) {
    const char* const start = ++m_at;
    const char* at = start;
    while (at < m_end && *at != '"' && *at != '\\') ++at;
    if (at < m_end && *at == '"') {  // no escape: the bytes as they are
      out.assign(start, at);
      m_at = at + 1;
      return true;
    }
    out.assign(start, at);
    while (at < m_end) {
      const char c = *at++;
      if (c == '"') {
        m_at = at;
        return true;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= m_end) return false;
      switch (*at++) {
        case '"': out += '"'; break;
        case '/': out += '/'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!ReadHex4(at, code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (m_end - at < 6 || at[0] != '\\' || at[1] != 'u') return false;
            at += 2;
            if (!ReadHex4(at, low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code & 0x3FF) << 10) + (low & 0x3FF);
          }
          AppendUtf8(out, code);
          break;
        }
        default: return false;
      }
    }
    return false;  // no closing quote
  }

  bool ReadHex4(const char*& at, unsigned& code) const {
    if (m_end - at < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at++;
      code *= 16;
      if (c >= '0' && c <= '9')
        code += static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code += static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code += static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // The bytes that JsonCpp writes for a code point (a lone second half of a
  // surrogate pair included, in three bytes).
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code <= 0x7F) {
      out += static_cast<char>(code);
    } else if (code <= 0x7FF) {
      out += static_cast<char>(0xC0 | (0x1F & (code >> 6)));
      out += static_cast<char>(0x80 | (0x3F & code));
    } else if (code <= 0xFFFF) {
      out += static_cast<char>(0xE0 | (0xF & (code >> 12)));
      out += static_cast<char>(0x80 | (0x3F & (code >> 6)));
      out += static_cast<char>(0x80 | (0x3F & code));
    } else {
      out += static_cast<char>(0xF0 | (0x7 & (code >> 18)));
      out += static_cast<char>(0x80 | (0x3F & (code >> 12)));
      out += static_cast<char>(0x80 | (0x3F & (code >> 6)));
      out += static_cast<char>(0x80 | (0x3F & code));
    }
  }

  // A number as JsonCpp's reader takes it: an optional minus sign and digits,
  // then optionally a fraction and an exponent. Integers of up to 18 digits
  // are read here; other numbers are handed to JsonCpp's reader alone, so
  // their value and kind are exactly its own.
  bool ReadNumber(CVariant& out) {
    const char* const start = m_at;
    const char* at = start;
    const bool negative = at < m_end && *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    while (at < m_end && *at >= '0' && *at <= '9') ++at;
    if (at == digits) return false;  // JsonCpp reads a lone minus sign as 0: left to it
    bool integer = true;
    if (at < m_end && *at == '.') {
      integer = false;
      ++at;
      while (at < m_end && *at >= '0' && *at <= '9') ++at;
    }
    if (at < m_end && (*at == 'e' || *at == 'E')) {
      integer = false;
      ++at;
      if (at < m_end && (*at == '+' || *at == '-')) ++at;
      while (at < m_end && *at >= '0' && *at <= '9') ++at;
    }
    m_at = at;
    if (integer && at - digits <= 18) {
      int64_t value = 0;
      for (const char* d = digits; d < at; ++d) value = value * 10 + (*d - '0');
      if (negative) value = -value;
      if (value >= INT32_MIN && value <= INT32_MAX)
        out = static_cast<int>(value);
      else
        out = static_cast<long long>(value);
      return true;
    }
    if (!m_numberReader) m_numberReader.emplace();
    Json::Value number;
    if (!m_numberReader->parse(start, at, number, false)) return false;
    if (number.getOffsetLimit() != at - start || !number.isNumeric()) return false;
    return _CreateVariant(number, out);
  }

  const char* const m_begin;
  const char* m_at;
  const char* const m_end;
  std::vector<uint32_t> m_counts;
  size_t m_nextCount = 0;
  std::optional<Json::Reader> m_numberReader;  // made for the first number it reads
};

}  // namespace dataset_json
}  // namespace Brantel

#pragma GCC diagnostic pop
