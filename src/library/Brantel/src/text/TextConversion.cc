// Conversions between multibyte, wide (UTF-16 units) and UTF-8 text.
#include <Brantel/StringUtility.h>

#include <cstring>

namespace Brantel {

namespace {

// Length of the text up to its first NUL.
template <typename CharT>
std::size_t LengthToNul(const std::basic_string<CharT>& text) {
  const std::size_t nul = text.find(CharT(0));
  return nul == std::basic_string<CharT>::npos ? text.size() : nul;
}

void AppendThreeBytes(std::string& out, unsigned int unit) {
  out.push_back(static_cast<char>(0xE0 | ((unit >> 12) & 0x0F)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

void AppendFourBytes(std::string& out, unsigned int cp) {
  out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool IsHighSurrogate(unsigned int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(unsigned int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// The "C" locale of the platform this library was made for maps each byte to
// the character of the same value; glibc's refuses bytes of 0x80 and above.
// The mapping is therefore done here, identically on every system.
std::wstring mbs_to_wcs(const std::string& text) {
  const std::size_t n = LengthToNul(text);
  std::wstring out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
  }
  return out;
}

std::string wcs_to_mbs(const std::wstring& text) {
  const std::size_t n = LengthToNul(text);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<unsigned long>(static_cast<uint32_t>(text[i]));
    if (unit > 0xFF) return std::string();  // not representable: the conversion fails
    out.push_back(static_cast<char>(unit));
  }
  return out;
}

std::string wcs_to_utf8(const std::wstring& text) {
  const std::size_t n = LengthToNul(text);
  std::string out;
  out.reserve(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<unsigned int>(static_cast<uint32_t>(text[i]));
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else if (unit < 0x10000) {
      // A high surrogate joins only a low surrogate that really follows it;
      // at the end of the text, or before anything else, it stands alone and
      // is written like a lone low surrogate.
      if (IsHighSurrogate(unit) && i + 1 < n) {
        const auto next = static_cast<unsigned int>(static_cast<uint32_t>(text[i + 1]));
        if (IsLowSurrogate(next)) {
          AppendFourBytes(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      AppendThreeBytes(out, unit);
    } else if (unit <= 0x10FFFF) {
      // wchar_t is 32-bit here: a literal may hold a whole code point.
      AppendFourBytes(out, unit);
    }
    // Units above U+10FFFF name no character and are dropped.
  }
  return out;
}

std::wstring utf8_to_wcs(const std::string& text) {
  const std::size_t n = LengthToNul(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::wstring out;
  out.reserve(n);
  // Each step moves on by one byte; the continuation bytes a lead byte used
  // are skipped in their own steps.
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned int b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
    } else if (b < 0xC0) {
      continue;  // continuation byte in the place of a lead byte
    } else if (b < 0xE0) {
      if (i + 1 >= n) continue;  // sequence cut off by the end: lead dropped
      out.push_back(static_cast<wchar_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
    } else if (b < 0xF0) {
      if (i + 2 >= n) continue;
      out.push_back(static_cast<wchar_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                         (s[i + 2] & 0x3F)));
    } else if (b < 0xF8) {
      if (i + 3 >= n) continue;
      const unsigned int cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) |
                              ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      out.push_back(static_cast<wchar_t>(0xD7C0 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
    // F8 to FF: skipped.
  }
  return out;
}

std::string mbs_to_utf8(const std::string& text) { return wcs_to_utf8(mbs_to_wcs(text)); }

std::string utf8_to_mbs(const std::string& text) { return wcs_to_mbs(utf8_to_wcs(text)); }

bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned int b = s[i];
    std::size_t need;
    if (b < 0x80) {
      need = 0;
    } else if (b < 0xC0) {
      return false;
    } else if (b < 0xE0) {
      need = 1;
    } else if (b < 0xF0) {
      need = 2;
    } else if (b < 0xF8) {
      need = 3;
    } else {
      need = 2;  // F8 to FF are taken as three-byte leads
    }
    if (need > n - i - 1) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

bool IsWellFormedUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace Brantel
