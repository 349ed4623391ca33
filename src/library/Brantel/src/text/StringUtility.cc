// Numbers to text and back, hexadecimal, MD5, UUIDs and splitting of text.
#include <Brantel/StringUtility.h>

#include <boost/algorithm/string/find_iterator.hpp>
#include <boost/algorithm/string/regex.hpp>
#include <boost/regex.hpp>
#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace Brantel {

namespace {

// Lowercase digits indexed by a nibble from 0 to 15, so bin_to_hex and md5 give lowercase text.
constexpr char kHexDigits[] = "0123456789abcdef";

// The reading that str_to_num uses, chosen by the first special character.
enum class NumberForm { kSignedDecimal, kMinusDecimal, kHexadecimal };

// Only the first '-', hex letter or 'x' decides the form. "42" is signed decimal, "-3" is minus
// decimal, and both "0x1F" and "12a" are hexadecimal. "0X1F" is also hexadecimal, because the 'F'
// is found.
NumberForm ChooseNumberForm(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '-') return NumberForm::kMinusDecimal;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x') {
      return NumberForm::kHexadecimal;
    }
  }
  return NumberForm::kSignedDecimal;
}

}  // namespace

std::string num_to_str(int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%d", value);
  return buffer;
}

std::string num_to_str(long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%lld", value);
  return buffer;
}

// sscanf leaves value untouched when nothing converts, so def is returned. For example, "" and
// "zz" both take the signed decimal reading, convert nothing and give def.
int str_to_num(const char* text, int def) {
  if (text == nullptr) return def;
  switch (ChooseNumberForm(text)) {
    case NumberForm::kHexadecimal: {
      unsigned int value = static_cast<unsigned int>(def);
      // "%x" accepts an optional 0x prefix: "0x1F" gives 31, and "ffffffff" gives the bits of -1.
      std::sscanf(text, "%x", &value);
      return static_cast<int>(value);
    }
    case NumberForm::kMinusDecimal: {
      // Unsigned reading takes the sign as well ("-3" gives the bits of -3).
      unsigned int value = static_cast<unsigned int>(def);
      std::sscanf(text, "%u", &value);
      return static_cast<int>(value);
    }
    case NumberForm::kSignedDecimal:
    default: {
      int value = def;
      std::sscanf(text, "%d", &value);
      return value;
    }
  }
}

// This overload has no minus branch, so "-3" is read with "%lld" and gives -3 directly.
long long str_to_num(const char* text, long long def) {
  if (text == nullptr) return def;
  if (ChooseNumberForm(text) == NumberForm::kHexadecimal) {
    unsigned long long value = static_cast<unsigned long long>(def);
    std::sscanf(text, "%llx", &value);
    return static_cast<long long>(value);
  }
  long long value = def;
  std::sscanf(text, "%lld", &value);
  return value;
}

int str_to_num(const wchar_t* text, int def) {
  if (text == nullptr) return def;
  // wcs_to_mbs returns an empty text for any unit above 0xFF, so such a text gives def.
  return str_to_num(wcs_to_mbs(text).c_str(), def);
}

long long str_to_num(const wchar_t* text, long long def) {
  if (text == nullptr) return def;
  return str_to_num(wcs_to_mbs(text).c_str(), def);
}

// Each byte becomes two characters, high nibble first: the bytes 0x0A and 0xFF give "0aff".
std::string bin_to_hex(const char* data, int n) {
  if (data == nullptr || n <= 0) return std::string();
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string bin_to_char(const char* data, int n) {
  if (data == nullptr || n <= 0) return std::string();
  // All n bytes are kept, including those after a NUL; each NUL becomes a space so the result
  // reads as one text.
  std::string out(data, static_cast<std::size_t>(n));
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  return out;
}

std::string md5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 gives 16 bytes, so the result is 32 hex characters; an empty text signals a digest
  // failure.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return std::string();
  }
  return bin_to_hex(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

void replace_special_sign(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // The four rules in their order (backslash, quote, CR, LF) never act on
  // each other's output, so one pass gives the same text.
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // CR is dropped and LF becomes backslash and 'n', so "a\r\nb" ends as a, backslash, n, b on
      // one line.
      case '\r': break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c); break;
    }
  }
  // The swap replaces the caller's text with the escaped copy, and the old buffer is freed with
  // out.
  text.swap(out);
}

std::string create_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // A UUID's text form is 36 characters, plus the NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

bool checkString(const std::string& text) { return !text.empty(); }

// Pieces are appended to whatever the vector already holds. Runs of delimiters yield no empty
// pieces: "a,,b," with "," gives "a" and "b". With an empty delimiter set, the whole text is one
// piece. The result is true when the vector is non-empty afterwards, including from earlier
// contents.
bool split(std::vector<std::string>& pieces, const std::string& text,
           const std::string& delimiters) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(delimiters, pos);
    if (begin == std::string::npos) break;
    std::size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(begin, end - begin));
    pos = end;
  }
  return !pieces.empty();
}

namespace {

// A pattern that does not compile (or a match that gives up) leaves the
// pieces empty rather than throwing through the library's boundary.
template <typename CharT>
void SplitRegex(std::vector<std::basic_string<CharT>>& pieces, const std::basic_string<CharT>& text,
                const std::basic_string<CharT>& pattern) {
  // The vector is cleared first, so it holds only this call's pieces. On a bad pattern it stays
  // empty.
  pieces.clear();
  try {
    // The pieces are the texts between successive matches of the pattern.
    boost::algorithm::split_regex(pieces, text, boost::basic_regex<CharT>(pattern));
  } catch (const std::exception&) {
    pieces.clear();
  }
}

// Unlike SplitRegex, the pieces kept are the matched texts themselves.
template <typename CharT>
void FindAllRegex(std::vector<std::basic_string<CharT>>& pieces,
                  const std::basic_string<CharT>& text, const std::basic_string<CharT>& pattern) {
  pieces.clear();
  try {
    boost::algorithm::find_all_regex(pieces, text, boost::basic_regex<CharT>(pattern));
  } catch (const std::exception&) {
    pieces.clear();
  }
}

}  // namespace

// The narrow and wide overloads share the templates, so both clear the output and swallow pattern
// errors the same way.
void split_regex(std::vector<std::string>& pieces, const std::string& text,
                 const std::string& pattern) {
  SplitRegex(pieces, text, pattern);
}

void split_regex(std::vector<std::wstring>& pieces, const std::wstring& text,
                 const std::wstring& pattern) {
  SplitRegex(pieces, text, pattern);
}

void find_all_regex(std::vector<std::string>& pieces, const std::string& text,
                    const std::string& pattern) {
  FindAllRegex(pieces, text, pattern);
}

void find_all_regex(std::vector<std::wstring>& pieces, const std::wstring& text,
                    const std::wstring& pattern) {
  FindAllRegex(pieces, text, pattern);
}

}  // namespace Brantel
