#include "XmlGuard.h"

#include <algorithm>

namespace updater {

namespace {

// The parser's own character classes, so that names, texts and attribute
// values end exactly where the parser ends them.
using Tables = rapidxml::internal::lookup_tables<0>;

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
bool IsSpace(char c) { return Tables::lookup_whitespace[Byte(c)] != 0; }
bool IsNameCharacter(char c) { return Tables::lookup_node_name[Byte(c)] != 0; }
bool IsAttributeNameCharacter(char c) { return Tables::lookup_attribute_name[Byte(c)] != 0; }
bool IsTextCharacter(char c) { return Tables::lookup_text[Byte(c)] != 0; }
bool IsValueCharacter(char c, char quote) {
  return (quote == '\'' ? Tables::lookup_attribute_data_1 : Tables::lookup_attribute_data_2)[Byte(c)] != 0;
}
// A digit's value (hexadecimal letters included), or kNoDigit.
constexpr unsigned char kNoDigit = 0xFF;
unsigned char DigitOf(char c) { return Tables::lookup_digits[Byte(c)]; }

// The largest character code a reference may give (the parser writes UTF-8).
constexpr unsigned long kMaxCharacterCode = 0x10FFFF;

// One reading of a text. Each step returns false when the reading ends there
// (the measure then holds the verdict); the nesting is a counter, never the
// call stack.
class XmlWalker {
 public:
  XmlWalker(const char* text, const XmlLimits& limits) : begin_(text), p_(text), limits_(limits) {}

  XmlMeasure Walk() {
    if (Byte(p_[0]) == 0xEF && Byte(p_[1]) == 0xBB && Byte(p_[2]) == 0xBF) p_ += 3;
    for (;;) {
      SkipSpaces();
      if (open_ == 0) {
        // Between top-level nodes: only markup, up to the end of the text.
        if (*p_ == '\0') return measure_;
        if (*p_ != '<') return Failed(p_);
        ++p_;
        if (!ReadNode()) return measure_;
      } else if (*p_ == '<') {
        if (p_[1] == '/') {
          if (!ReadClosingTag()) return measure_;
        } else {
          ++p_;
          if (!ReadNode()) return measure_;
        }
      } else if (*p_ == '\0') {
        return Failed(p_);  // an element left open
      } else {
        // A text node, up to the next '<' (spaces before it belong to it).
        if (!CountNode() || !ReadCharacters('\0')) return measure_;
      }
    }
  }

 private:
  XmlMeasure Failed(const char* at) {
    Fail(at);
    return measure_;
  }
  bool Fail(const char* at) {
    measure_.verdict = XmlVerdict::kMalformed;
    measure_.errorAt = static_cast<std::size_t>(at - begin_);
    return false;
  }
  bool CountNode() {
    if (++measure_.nodes <= limits_.maxNodes) return true;
    measure_.verdict = XmlVerdict::kTooLarge;
    return false;
  }
  void SkipSpaces() {
    while (IsSpace(*p_)) ++p_;
  }
  // Whether the text goes on with `end` here; compared one character after
  // the other, so never read past the terminating zero.
  bool LooksAt(const char* end, std::size_t length) const {
    for (std::size_t i = 0; i < length; ++i) {
      if (p_[i] != end[i]) return false;
    }
    return true;
  }
  // Past the first `end` (two or three characters, no zero) from here.
  bool SkipPast(const char* end, std::size_t length) {
    while (!LooksAt(end, length)) {
      if (*p_ == '\0') return Fail(p_);
      ++p_;
    }
    p_ += length;
    return true;
  }

  // After a '<' that is not "</".
  bool ReadNode() {
    if (*p_ == '?') {
      // A declaration ("<?xml" and a space) or a processing instruction:
      // either way, up to the first "?>".
      ++p_;
      if ((p_[0] == 'x' || p_[0] == 'X') && (p_[1] == 'm' || p_[1] == 'M') && (p_[2] == 'l' || p_[2] == 'L') &&
          IsSpace(p_[3])) {
        p_ += 4;
      }
      return SkipPast("?>", 2);
    }
    if (*p_ == '!') {
      if (p_[1] == '-' && p_[2] == '-') {
        p_ += 3;
        return SkipPast("-->", 3);
      }
      if (p_[1] == '[' && p_[2] == 'C' && p_[3] == 'D' && p_[4] == 'A' && p_[5] == 'T' && p_[6] == 'A' &&
          p_[7] == '[') {
        p_ += 8;
        return SkipPast("]]>", 3) && CountNode();
      }
      if (p_[1] == 'D' && p_[2] == 'O' && p_[3] == 'C' && p_[4] == 'T' && p_[5] == 'Y' && p_[6] == 'P' &&
          p_[7] == 'E' && IsSpace(p_[8])) {
        p_ += 9;
        return SkipDoctype();
      }
      // Any other "<!": up to the first '>'.
      ++p_;
      while (*p_ != '>') {
        if (*p_ == '\0') return Fail(p_);
        ++p_;
      }
      ++p_;
      return true;
    }
    return ReadElement();
  }

  // Up to the '>' that ends the doctype, skipping each bracketed part whole
  // by counting brackets (quotes are not looked at).
  bool SkipDoctype() {
    while (*p_ != '>') {
      if (*p_ == '[') {
        ++p_;
        std::size_t brackets = 1;
        while (brackets > 0) {
          if (*p_ == '[') {
            ++brackets;
          } else if (*p_ == ']') {
            --brackets;
          } else if (*p_ == '\0') {
            return Fail(p_);
          }
          ++p_;
        }
      } else if (*p_ == '\0') {
        return Fail(p_);
      } else {
        ++p_;
      }
    }
    ++p_;
    return true;
  }

  // An element's start tag, from its name on: one level deeper, and one more
  // open element unless it ends with "/>".
  bool ReadElement() {
    const std::size_t depth = open_ + 1;
    measure_.depth = std::max(measure_.depth, depth);
    if (depth > limits_.maxNesting) {
      measure_.verdict = XmlVerdict::kTooDeep;
      return false;
    }
    if (!CountNode()) return false;
    const char* name = p_;
    while (IsNameCharacter(*p_)) ++p_;
    if (p_ == name) return Fail(p_);
    SkipSpaces();
    if (!ReadAttributes()) return false;
    if (*p_ == '>') {
      ++p_;
      ++open_;
      return true;
    }
    if (*p_ != '/') return Fail(p_);
    ++p_;
    if (*p_ != '>') return Fail(p_);
    ++p_;
    return true;
  }

  bool ReadAttributes() {
    while (IsAttributeNameCharacter(*p_)) {
      while (IsAttributeNameCharacter(*p_)) ++p_;
      if (!CountNode()) return false;
      SkipSpaces();
      if (*p_ != '=') return Fail(p_);
      ++p_;
      SkipSpaces();
      const char quote = *p_;
      if (quote != '\'' && quote != '"') return Fail(p_);
      ++p_;
      if (!ReadCharacters(quote)) return false;
      if (*p_ != quote) return Fail(p_);
      ++p_;
      SkipSpaces();
    }
    return true;
  }

  // "</", a name (which may be empty; it is not compared), spaces and '>'.
  bool ReadClosingTag() {
    p_ += 2;
    while (IsNameCharacter(*p_)) ++p_;
    SkipSpaces();
    if (*p_ != '>') return Fail(p_);
    ++p_;
    --open_;
    return true;
  }

  // A text (quote '\0') or an attribute value in `quote`, up to where the
  // parser ends it. Of the references only the numeric ones can fail: their
  // digits run on as far as there are digits, the code (as the parser sums
  // it) must be a character, and a ';' must follow.
  bool ReadCharacters(char quote) {
    for (;;) {
      const char c = *p_;
      if (quote == '\0' ? !IsTextCharacter(c) : !IsValueCharacter(c, quote)) return true;
      if (c != '&' || p_[1] != '#') {
        ++p_;
        continue;
      }
      const char* reference = p_;
      unsigned long code = 0;
      const unsigned long base = p_[2] == 'x' ? 16 : 10;
      p_ += base == 16 ? 3 : 2;
      for (unsigned char digit = DigitOf(*p_); digit != kNoDigit; digit = DigitOf(*++p_)) {
        code = code * base + digit;
      }
      if (code > kMaxCharacterCode) return Fail(reference);
      if (*p_ != ';') return Fail(p_);
      ++p_;
    }
  }

  const char* const begin_;
  const char* p_;
  const XmlLimits limits_;
  std::size_t open_ = 0;  // elements open around the reading position
  XmlMeasure measure_;
};

}  // namespace

XmlMeasure MeasureXml(const char* text, const XmlLimits& limits) { return XmlWalker(text, limits).Walk(); }

XmlVerdict ParseGuardedXml(const std::string& text, std::vector<char>& buffer,
                           rapidxml::xml_document<char>& document, const XmlLimits& limits) {
  const XmlVerdict verdict = MeasureXml(text.c_str(), limits).verdict;
  if (verdict != XmlVerdict::kReadable) return verdict;
  // The parser works in place and stops at the first zero, as the measure did.
  buffer.assign(text.begin(), text.end());
  buffer.push_back('\0');
  try {
    document.parse<rapidxml::parse_default>(buffer.data());
  } catch (const rapidxml::parse_error&) {
    return XmlVerdict::kMalformed;
  }
  return XmlVerdict::kReadable;
}

}  // namespace updater
