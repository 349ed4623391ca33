#pragma once
// Text and small-data helpers of libBrantel: conversions between the three
// text forms, URL encoding and splitting, numbers to text and back,
// hexadecimal, MD5, Base64, UUIDs, splitting of text and a big-endian reader.
//
// Text forms:
//   - multibyte text: std::string in the "C" locale (DEFAULT_LOCALE). Each
//     byte stands for the character of the same value (0x00 to 0xFF), so the
//     conversions to and from wide text are deterministic whatever the
//     process locale is;
//   - wide text: std::wstring whose elements hold UTF-16 code units, one unit
//     per element (a code point above U+FFFF takes a surrogate pair);
//   - UTF-8 text: std::string holding UTF-8.
//
// Threading: none of these functions keeps state or takes a lock; all may be
// called from any thread. None throws to its caller: failures give empty
// text, false, 0 or the given default.
#include <Brantel/Export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Brantel {

// Name of the locale whose encoding multibyte text uses.
inline constexpr char DEFAULT_LOCALE[] = "C";

// The standard Base64 alphabet.
inline constexpr char kMimeBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace detail {
constexpr std::array<int32_t, 256> MakeBase64DecodeTable() {
  std::array<int32_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kMimeBase64[i])] = i;
  return table;
}
}  // namespace detail

// Indexed by byte value: 0 to 63 for the characters of kMimeBase64, -1 for
// every other byte.
inline constexpr std::array<int32_t, 256> kDecodeMimeBase64 = detail::MakeBase64DecodeTable();

inline constexpr char kHttpToken[] = "http";
inline constexpr char kHttpsToken[] = "https";

// ---- Text conversion. Each returns a new string and stops at the first NUL
// character or unit of its input.

// Multibyte to wide: byte b becomes the unit b.
BRANTEL_API std::wstring mbs_to_wcs(const std::string& text);
// Wide to multibyte: unit u below 0x100 becomes the byte u; any other unit
// cannot be represented and makes the whole result empty.
BRANTEL_API std::string wcs_to_mbs(const std::wstring& text);
// Wide (UTF-16 units) to UTF-8. A high surrogate followed by a low surrogate
// gives one four-byte sequence; a surrogate without its partner is written as
// a three-byte sequence of its own. Units from 0x10000 to 0x10FFFF (code
// points stored directly in the 32-bit wchar_t) give four bytes; units above
// 0x10FFFF are dropped.
BRANTEL_API std::string wcs_to_utf8(const std::wstring& text);
// UTF-8 to wide (UTF-16 units). Continuation bytes in the place of a lead
// byte and the bytes F8 to FF are skipped; a lead byte whose sequence is cut
// off by the end of the text (or by a NUL) is dropped. Four-byte sequences
// give surrogate pairs.
BRANTEL_API std::wstring utf8_to_wcs(const std::string& text);
// wcs_to_utf8(mbs_to_wcs(text)).
BRANTEL_API std::string mbs_to_utf8(const std::string& text);
// wcs_to_mbs(utf8_to_wcs(text)).
BRANTEL_API std::string utf8_to_mbs(const std::string& text);

// True when the bytes form UTF-8 by lead bytes and continuation counts (F8 to
// FF are taken as three-byte leads; overlong forms and surrogates are not
// looked for). True for empty text.
BRANTEL_API bool IsUtf8(const std::string& text);
// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF (a zero byte is a character like any
// other). True for empty text.
BRANTEL_API bool IsWellFormedUtf8(const std::string& text);

// ---- URL encoding and splitting.

// Letters A-Z, a-z and digits are kept, a space becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits. Empty for null.
BRANTEL_API std::string encode_url(const char* text);
// mbs_to_wcs(encode_url(wcs_to_mbs(text))): the multibyte form is encoded.
// Empty for null.
BRANTEL_API std::wstring encode_url(const wchar_t* text);
// Percent-encoding of a URL component: the unreserved characters (A-Z, a-z,
// 0-9, "-", ".", "_", "~") and the bytes listed in `keep` stay as they are,
// every other byte becomes "%" and two upper-case hexadecimal digits (a
// space "%20"). keep "/" encodes a path and leaves its separators; null or ""
// keeps nothing more (a query value).
BRANTEL_API std::string percent_encode(const std::string& text, const char* keep = "");

// Value of the query parameter `name` (letter case ignored) of url, without
// percent-decoding; empty when absent, when url or name is null, or when the
// URL has no query.
BRANTEL_API std::string extract_http_param(const char* url, const char* name);

// Splits an http or https URL: host (scheme and host lower-cased, without the
// port), port (80, or 443 for https, when none is given) and path ("/" and
// each further non-empty "/"-separated piece, query included, appended to
// path, which is not cleared first; letter case kept). False, with nothing
// set, for empty text, another scheme (the text before the first "/" must be
// "http:" or "https:", letter case aside) or a URL without a host.
BRANTEL_API bool parseUrl(const std::string& url, std::string& host, unsigned short& port,
                          std::string& path);

// ---- Numbers.

BRANTEL_API std::string num_to_str(int value);        // "%d"
BRANTEL_API std::string num_to_str(long long value);  // "%lld"
// int64_t is `long` on this platform; it converts like long long.
inline std::string num_to_str(long value) { return num_to_str(static_cast<long long>(value)); }

// Parses text as a number; the default for null or text that cannot be read.
// The first character of text that is a minus sign, a letter a-f or A-F, or
// a lower-case x chooses the reading: a minus sign decimal, a hexadecimal
// letter or x hexadecimal ("0x" accepted), none of them signed decimal. So
// "12e3" is read as hexadecimal (4835).
BRANTEL_API int str_to_num(const char* text, int def);
BRANTEL_API long long str_to_num(const char* text, long long def);
inline long str_to_num(const char* text, long def) {
  return static_cast<long>(str_to_num(text, static_cast<long long>(def)));
}
// Wide twins: the default for null, otherwise the narrow form of wcs_to_mbs.
BRANTEL_API int str_to_num(const wchar_t* text, int def);
BRANTEL_API long long str_to_num(const wchar_t* text, long long def);
inline long str_to_num(const wchar_t* text, long def) {
  return static_cast<long>(str_to_num(text, static_cast<long long>(def)));
}

// ---- Bytes.

// MD5 digest of the bytes as 32 lower-case hexadecimal digits.
BRANTEL_API std::string md5(const std::string& data);
// Two lower-case hexadecimal digits per byte, high half first; empty for null
// data or n <= 0.
BRANTEL_API std::string bin_to_hex(const char* data, int n);
// Copy of the n bytes with every NUL replaced by a space; empty for null data
// or n <= 0.
BRANTEL_API std::string bin_to_char(const char* data, int n);
// Escapes text in place for embedding between double quotes: backslashes
// doubled, double quotes escaped, CR removed, LF written as "\n".
BRANTEL_API void replace_special_sign(std::string& text);

// Standard Base64 with "=" padding and no line breaks; empty for n <= 0 or
// null data.
BRANTEL_API std::string base64_encode(const char* data, int n);
// Decodes text up to its NUL, skipping every character outside the alphabet.
// Writes at most `capacity` bytes to out (the text is still read to its end)
// and returns the number of bytes written; 0 for null text or out.
BRANTEL_API int base64_decode(const char* text, unsigned char* out, int capacity);

// A new random UUID in its 36-character form with hyphens (lower case).
BRANTEL_API std::string create_uuid();

// True for non-empty text.
BRANTEL_API bool checkString(const std::string& text);

// ---- Splitting.

// Appends every maximal run of characters of text that holds none of the
// characters of delimiters; true when pieces is not empty afterwards.
BRANTEL_API bool split(std::vector<std::string>& pieces, const std::string& text,
                       const std::string& delimiters);
// Replace pieces with the text between matches of the Perl-syntax pattern
// (split_regex) or with all matches (find_all_regex). A pattern that does not
// compile leaves pieces empty.
BRANTEL_API void split_regex(std::vector<std::string>& pieces, const std::string& text,
                             const std::string& pattern);
BRANTEL_API void split_regex(std::vector<std::wstring>& pieces, const std::wstring& text,
                             const std::wstring& pattern);
BRANTEL_API void find_all_regex(std::vector<std::string>& pieces, const std::string& text,
                                const std::string& pattern);
BRANTEL_API void find_all_regex(std::vector<std::wstring>& pieces, const std::wstring& text,
                                const std::wstring& pattern);

namespace ByteUtil {

// The big-endian value of sizeof(T) bytes at data + offset. 0 for null data,
// a negative offset, or when offset + sizeof(T) is not less than length (the
// last sizeof(T) bytes of the data are never read: the header-block parser of
// the gateway encryption takes 0 as "no value").
template <typename T>
T GetValueFromLinearData(const char* data, int offset, int length) {
  if (data == nullptr || offset < 0 || length < 0) return T(0);
  const long long end = static_cast<long long>(offset) + static_cast<long long>(sizeof(T));
  if (!(end < length)) return T(0);
  T value = T(0);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>((static_cast<unsigned long long>(value) << 8) |
                           static_cast<unsigned char>(data[offset + i]));
  }
  return value;
}

}  // namespace ByteUtil

}  // namespace Brantel
