/*
 * Checks the text helpers of StringUtility.h: URL and percent encoding, number parsing and
 * printing, MD5 and hex, Base64, query-parameter lookup, URL splitting, plain and regex splitting,
 * UTF-8 checks, the big-endian field reader and conversions among UTF-8, wide and multibyte text.
 * Results are turned into printable text by the small helpers Units, Bytes, Joined, Decoded and
 * Parsed, so that each table row is a label, a deferred call and an expected string, and a failure
 * prints its label. Separate tests trace the field reader against a sample header block,
 * round-trip every byte value and every Base64 length from 0 to 39, and check the shape and
 * uniqueness of generated UUIDs.
 */
#include <Brantel/StringUtility.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Brantel;

// Printable forms of results, so that every case of the table compares text.
std::string Units(const std::wstring& text) {
  std::string out;
  char buffer[16];
  for (const wchar_t unit : text) {
    std::snprintf(buffer, sizeof(buffer), "%s%04X", out.empty() ? "" : " ",
                  static_cast<unsigned int>(unit));
    out += buffer;
  }
  return out;
}

// Each byte is cast through unsigned char first, so 0xE9 prints as E9 rather than as a
// sign-extended value; the 8-byte buffer holds a space, two digits and the NUL.
std::string Bytes(const std::string& text) {
  std::string out;
  char buffer[8];
  for (const char c : text) {
    std::snprintf(buffer, sizeof(buffer), "%s%02X", out.empty() ? "" : " ",
                  static_cast<unsigned int>(static_cast<unsigned char>(c)));
    out += buffer;
  }
  return out;
}

// A separator is added only once out is non-empty, so an empty vector gives "" and an empty first
// piece leaves no trace: {"", "a"} gives "a".
std::string Joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += (out.empty() ? "" : "|") + piece;
  return out;
}

// Decodes into 64 zeroed bytes and shows the returned count, then that many bytes: "Zm9vYmFy"
// gives "6:foobar". A count of zero or less shows no bytes, so null input reads "0:".
std::string Decoded(const char* text, int capacity) {
  unsigned char out[64] = {};
  const int n = base64_decode(text, out, capacity);
  return std::to_string(n) + ":" + std::string(reinterpret_cast<char*>(out), n > 0 ? n : 0);
}

// The outputs start at marker values (host "unset", port 1, path after a "<"), so the text shows
// whether a call left them untouched: every refused URL in the table reads "false unset 1 <", and
// a URL without a path reads just "<" after the port.
std::string Parsed(const std::string& url) {
  std::string host = "unset";
  std::string path = "<";
  unsigned short port = 1;
  const bool ok = parseUrl(url, host, port, path);
  return std::string(ok ? "true " : "false ") + host + " " + std::to_string(port) + " " + path;
}

// One table row; actual runs only inside the test loop, so each case is evaluated and reported
// under its own label.
struct HelperCase {
  const char* label;
  std::function<std::string()> actual;
  std::string expected;
};

// Built once, on the first call, as a function-local static. The table expects numbers that are
// not plain decimal to be read as hex, with 7 as the fallback: "12" gives 12, but "abc" gives
// 0xABC = 2748 and "12e3" gives 0x12E3 = 4835 rather than twelve thousand, while "zz" or null
// gives 7.
const std::vector<HelperCase>& HelperCases() {
  static const std::vector<HelperCase> cases = {
      // URL encoding.
      {"encode a b&c", [] { return encode_url("a b&c"); }, "a+b%26c"},
      {"encode utf8 e-acute", [] { return encode_url("\xC3\xA9"); }, "%C3%A9"},
      {"encode unreserved marks", [] { return encode_url("-._~"); }, "%2D%2E%5F%7E"},
      {"encode null", [] { return encode_url(static_cast<const char*>(nullptr)); }, ""},
      {"percent value", [] { return percent_encode("a b&c/d=e?f#g%-._~"); }, "a%20b%26c%2Fd%3De%3Ff%23g%25-._~"},
      {"percent path keeps /", [] { return percent_encode("os/p/a b%", "/"); }, "os/p/a%20b%25"},
      {"percent utf8 and zero", [] { return percent_encode(std::string("\xC3\xA9\0", 3), "/"); }, "%C3%A9%00"},
      {"encode wide", [] { return wcs_to_mbs(encode_url(L"a b\u00E9")); }, "a+b%E9"},
      {"encode wide null", [] { return Units(encode_url(static_cast<const wchar_t*>(nullptr))); }, ""},
      // Numbers (default 7) and their text forms.
      {"str_to_num 12", [] { return std::to_string(str_to_num("12", 7)); }, "12"},
      {"str_to_num -5", [] { return std::to_string(str_to_num("-5", 7)); }, "-5"},
      {"str_to_num abc", [] { return std::to_string(str_to_num("abc", 7)); }, "2748"},
      {"str_to_num 0x1F", [] { return std::to_string(str_to_num("0x1F", 7)); }, "31"},
      {"str_to_num 12e3 is hex", [] { return std::to_string(str_to_num("12e3", 7)); }, "4835"},
      {"str_to_num zz", [] { return std::to_string(str_to_num("zz", 7)); }, "7"},
      {"str_to_num null", [] { return std::to_string(str_to_num(static_cast<const char*>(nullptr), 7)); }, "7"},
      {"str_to_num64 -5", [] { return std::to_string(str_to_num("-5", 7LL)); }, "-5"},
      {"str_to_num64 0x100000000", [] { return std::to_string(str_to_num("0x100000000", 7LL)); }, "4294967296"},
      {"str_to_num64 9000000000", [] { return std::to_string(str_to_num("9000000000", 7LL)); }, "9000000000"},
      {"str_to_num64 zz", [] { return std::to_string(str_to_num("zz", 7LL)); }, "7"},
      {"str_to_num int64_t", [] { return std::to_string(str_to_num("-9", int64_t{7})); }, "-9"},
      {"str_to_num wide 12", [] { return std::to_string(str_to_num(L"12", 7)); }, "12"},
      {"str_to_num wide null", [] { return std::to_string(str_to_num(static_cast<const wchar_t*>(nullptr), 7)); }, "7"},
      {"str_to_num wide unrepresentable", [] { return std::to_string(str_to_num(L"\u4E00", 7LL)); }, "7"},
      {"num_to_str int", [] { return num_to_str(-42); }, "-42"},
      {"num_to_str long long", [] { return num_to_str(1LL << 40); }, "1099511627776"},
      {"num_to_str int64_t", [] { return num_to_str(int64_t{-3}); }, "-3"},
      // Hexadecimal, MD5, bytes to text.
      {"md5 empty", [] { return md5(""); }, "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 abc", [] { return md5("abc"); }, "900150983cd24fb0d6963f7d28e17f72"},
      {"md5 with NUL", [] { return md5(std::string("a\0b", 3)); }, "70350f6027bce3713f6b76473084309b"},
      {"bin_to_hex", [] { return bin_to_hex("\x00\xFF\x10", 3); }, "00ff10"},
      {"bin_to_hex null", [] { return bin_to_hex(nullptr, 3); }, ""},
      {"bin_to_hex zero length", [] { return bin_to_hex("ab", 0); }, ""},
      {"bin_to_char", [] { return bin_to_char("a\0b", 3); }, "a b"},
      {"replace_special_sign", [] { std::string t = "a\\b\"c\r\nd"; replace_special_sign(t); return t; },
       "a\\\\b\\\"c\\nd"},
      // Base64.
      {"base64 f", [] { return base64_encode("f", 1); }, "Zg=="},
      {"base64 fo", [] { return base64_encode("fo", 2); }, "Zm8="},
      {"base64 foobar", [] { return base64_encode("foobar", 6); }, "Zm9vYmFy"},
      {"base64 high bytes", [] { return base64_encode("\xFB\xFF", 2); }, "+/8="},
      {"base64 empty", [] { return base64_encode("x", 0); }, ""},
      {"base64 decode", [] { return Decoded("Zm9vYmFy", 64); }, "6:foobar"},
      {"base64 decode skips others", [] { return Decoded("Zm 9v\nYg=\xC3=", 64); }, "4:foob"},
      {"base64 decode three chars", [] { return Decoded("Zm8", 64); }, "2:fo"},
      {"base64 decode capacity 2", [] { return Decoded("Zm9v", 2); }, "2:fo"},
      {"base64 decode null", [] { return Decoded(nullptr, 64); }, "0:"},
      // Query parameters.
      {"param any case", [] { return extract_http_param("http://h/p?x=0&name=1", "NAME"); }, "1"},
      {"param empty value", [] { return extract_http_param("http://h/p?name=", "name"); }, ""},
      {"param no query", [] { return extract_http_param("http://h/p", "name"); }, ""},
      {"param not decoded", [] { return extract_http_param("/p?a&&n=%41=b", "n"); }, "%41=b"},
      {"param prefix only", [] { return extract_http_param("/p?names=1", "name"); }, ""},
      {"param null", [] { return extract_http_param(nullptr, "n"); }, ""},
      // URL splitting: scheme and host lower-cased, path kept as written.
      {"parseUrl http", [] { return Parsed("http://Example.COM/Path/To?Q=A"); },
       "true example.com 80 </Path/To?Q=A"},
      {"parseUrl https only host", [] { return Parsed("HTTPS://Host"); }, "true host 443 <"},
      {"parseUrl port and slashes", [] { return Parsed("https://h:8443//a//b/"); }, "true h 8443 </a/b"},
      {"parseUrl leading colon", [] { return Parsed("http://:81/x"); }, "true :81 80 </x"},
      {"parseUrl other scheme", [] { return Parsed("ftp://h/x"); }, "false unset 1 <"},
      {"parseUrl scheme that starts with http", [] { return Parsed("httpx://h/x"); }, "false unset 1 <"},
      {"parseUrl bytes after the scheme's colon", [] { return Parsed("http:\x97//h/x"); }, "false unset 1 <"},
      {"parseUrl no colon after the scheme", [] { return Parsed("http/h/x"); }, "false unset 1 <"},
      {"parseUrl slash before the scheme", [] { return Parsed("/http://h/x"); }, "false unset 1 <"},
      {"parseUrl no host", [] { return Parsed("http://"); }, "false unset 1 <"},
      {"parseUrl empty", [] { return Parsed(""); }, "false unset 1 <"},
      // Splitting.
      {"split a,,b", [] { std::vector<std::string> p; split(p, "a,,b", ","); return Joined(p); }, "a|b"},
      {"split only delimiters", [] { std::vector<std::string> p; return std::to_string(split(p, ",;,", ",;")); }, "0"},
      {"split appends", [] { std::vector<std::string> p{"x"}; const bool ok = split(p, "", ","); return std::to_string(ok) + Joined(p); }, "1x"},
      {"split_regex", [] { std::vector<std::string> p{"old"}; split_regex(p, "a1b22c", "[0-9]+"); return Joined(p); }, "a|b|c"},
      {"find_all_regex", [] { std::vector<std::string> p; find_all_regex(p, "a1b22c", "[0-9]+"); return Joined(p); }, "1|22"},
      {"find_all_regex wide", [] { std::vector<std::wstring> p; find_all_regex(p, L"x\u00E9y\u00E9", L"\u00E9"); return std::to_string(p.size()); }, "2"},
      {"split_regex bad pattern", [] { std::vector<std::string> p{"old"}; split_regex(p, "a(b", "("); return Joined(p); }, ""},
      // UTF-8 check.
      {"IsUtf8 empty", [] { return std::to_string(IsUtf8("")); }, "1"},
      {"IsUtf8 C3 A9", [] { return std::to_string(IsUtf8("\xC3\xA9")); }, "1"},
      {"IsUtf8 lone A9", [] { return std::to_string(IsUtf8("\xA9")); }, "0"},
      {"IsUtf8 C3 at end", [] { return std::to_string(IsUtf8("a\xC3")); }, "0"},
      {"IsUtf8 F8 as three-byte lead", [] { return std::to_string(IsUtf8("\xF8\x80\x80")); }, "1"},
      {"IsWellFormedUtf8 four-byte form", [] { return std::to_string(IsWellFormedUtf8("a\xF0\x9F\x98\x80")); }, "1"},
      {"IsWellFormedUtf8 overlong C0 80", [] { return std::to_string(IsWellFormedUtf8("\xC0\x80")); }, "0"},
      {"IsWellFormedUtf8 overlong E0 80 80", [] { return std::to_string(IsWellFormedUtf8("\xE0\x80\x80")); }, "0"},
      {"IsWellFormedUtf8 surrogate", [] { return std::to_string(IsWellFormedUtf8("\xED\xA0\x80")); }, "0"},
      {"IsWellFormedUtf8 above U+10FFFF", [] { return std::to_string(IsWellFormedUtf8("\xF4\x90\x80\x80")); }, "0"},
      {"IsWellFormedUtf8 F8 lead", [] { return std::to_string(IsWellFormedUtf8("\xF8\x80\x80")); }, "0"},
      {"IsWellFormedUtf8 cut form", [] { return std::to_string(IsWellFormedUtf8("a\xE2\x82")); }, "0"},
      {"IsWellFormedUtf8 zero byte", [] { return std::to_string(IsWellFormedUtf8(std::string("a\0b", 3))); }, "1"},
      // Big-endian reader.
      {"linear offset 1", [] { return std::to_string(ByteUtil::GetValueFromLinearData<unsigned short>("\x00\x01\x02\x03", 1, 4)); }, "258"},
      {"linear offset 2", [] { return std::to_string(ByteUtil::GetValueFromLinearData<unsigned short>("\x00\x01\x02\x03", 2, 4)); }, "0"},
      {"linear negative offset", [] { return std::to_string(ByteUtil::GetValueFromLinearData<unsigned short>("\x00\x01\x02\x03", -1, 4)); }, "0"},
      {"linear null", [] { return std::to_string(ByteUtil::GetValueFromLinearData<unsigned short>(nullptr, 0, 4)); }, "0"},
      {"checkString", [] { return std::to_string(checkString("")) + std::to_string(checkString("a")); }, "01"},
  };
  // The vector is static, so the returned reference stays valid for the whole program.
  return cases;
}

// Every row compares text, and the label streamed after EXPECT_EQ names the failing row.
TEST(StringUtilityTest, TableOfCases) {
  for (const HelperCase& c : HelperCases()) {
    EXPECT_EQ(c.actual(), c.expected) << c.label;
  }
}

// The gateway's reply parser reads every 16-bit field of a decrypted header
// block (count, key length, value length) through GetValueFromLinearData and
// takes 0 as "no value". A field is read only when at least one byte follows
// it within the length: a field in the last two bytes could only announce
// bytes that are not there, and reading it as 0 ends the parse at the end of
// the block instead of carrying its position past the end. So the last two
// bytes of a block are never read as a value, and the length, not the data
// behind the pointer, bounds the read.
TEST(StringUtilityTest, LinearDataLeavesTheLastTwoBytesUnread) {
  // A header block of one pair ("k" = "v") with nothing after it.
  const char block[] = {0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 'k', 0x00, 0x01, 'v'};
  // Tracing block with length 10: offset 2 reads bytes 2 and 3, 00 01, giving 1; offset 7 reads 00
  // 01 with byte 9 still after it, giving 1; offset 8 reads the last two bytes and gives 0. With
  // length 9 the read at 7 ends at the last byte and gives 0. The three-byte block at offset 0
  // reads 0x1234 because a third byte follows.
  const struct {
    const char* label;
    const char* data;
    int offset;
    int length;
    unsigned expected;
  } cases[] = {
      {"count", block, 2, 10, 1},
      {"key length", block, 4, 10, 1},
      {"value length, one byte follows", block, 7, 10, 1},
      {"the last two bytes", block, 8, 10, 0},
      {"value length read against a length that ends at it", block, 7, 9, 0},
      {"the last byte and one past it", block, 9, 10, 0},
      {"past the end", block, 10, 10, 0},
      {"a block of two bytes", "\x12\x34", 0, 2, 0},
      {"a block of three bytes", "\x12\x34\x56", 0, 3, 0x1234},
      {"empty", block, 0, 0, 0},
      {"negative offset", block, -1, 10, 0},
      {"negative length", block, 0, -1, 0},
      {"null data", nullptr, 0, 10, 0},
  };
  // Each case reads an unsigned short, so exactly two bytes are combined, first byte high.
  for (const auto& c : cases) {
    EXPECT_EQ(ByteUtil::GetValueFromLinearData<unsigned short>(c.data, c.offset, c.length), c.expected) << c.label;
  }
}

// Same shape as HelperCase, used for the local table in TextConversions whose lambdas capture that
// test's locals.
struct ConversionCase {
  const char* label;
  std::function<std::string()> actual;
  std::string expected;
};

TEST(StringUtilityTest, TextConversions) {
  const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600
  // Long enough to live on the heap, so that a read past its end is caught.
  const std::string longPrefix(40, 'a');
  // The expected result whenever a cut-off lead byte at the end is dropped: forty "0061" units and
  // nothing after them.
  const std::string longUnits = Units(std::wstring(40, L'a'));
  // Built inside the test and run at once by the loop below, so the lambdas that capture grinning,
  // longPrefix and longUnits by reference never outlive them. The table expects malformed UTF-8 to
  // be skipped rather than replaced, conversion to stop at NUL, lone surrogates to be written as
  // three bytes, and a unit above U+10FFFF to be dropped.
  const std::vector<ConversionCase> cases = {
      {"U+1F600 to units", [&] { return Units(utf8_to_wcs(grinning)); }, "D83D DE00"},
      {"U+1F600 back", [&] { return Bytes(wcs_to_utf8(utf8_to_wcs(grinning))); }, "F0 9F 98 80"},
      {"pair to utf8", [] { return Bytes(wcs_to_utf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)})); }, "F0 9F 98 80"},
      {"32-bit unit to utf8", [] { return Bytes(wcs_to_utf8(std::wstring(1, wchar_t(0x1F600)))); }, "F0 9F 98 80"},
      {"mixed widths", [] { return Units(utf8_to_wcs("A\xC3\xA9\xE2\x82\xAC")); }, "0041 00E9 20AC"},
      {"back mixed widths", [] { return Bytes(wcs_to_utf8(L"A\u00E9\u20AC")); }, "41 C3 A9 E2 82 AC"},
      {"stray continuation skipped", [] { return Units(utf8_to_wcs("\x80" "a\xBF")); }, "0061"},
      {"F8 skipped", [] { return Units(utf8_to_wcs("\xF8" "a")); }, "0061"},
      {"stops at NUL", [] { return Units(utf8_to_wcs(std::string("a\0b", 3))); }, "0061"},
      {"four-byte lead cut off", [&] { return Units(utf8_to_wcs(longPrefix + "\xF0\x9F\x98")); }, longUnits},
      {"three-byte lead cut off", [&] { return Units(utf8_to_wcs(longPrefix + "\xE2\x82")); }, longUnits},
      {"two-byte lead cut off", [&] { return Units(utf8_to_wcs(longPrefix + "\xC3")); }, longUnits},
      {"lead cut off by NUL", [] { return Units(utf8_to_wcs(std::string("\xE2\0zzzz", 6))); }, ""},
      {"lone high surrogate at end", [&] {
         // Forty 'a's put the surrogate at the end of a heap-held string; substr(40) removes their
         // forty one-byte encodings and leaves only the bytes written for the lone surrogate.
         std::wstring text(40, L'a');
         text.push_back(wchar_t(0xD83D));
         return Bytes(wcs_to_utf8(text).substr(40));
       }, "ED A0 BD"},
      {"high surrogate before ASCII", [] { return Bytes(wcs_to_utf8(std::wstring{wchar_t(0xD83D), L'A'})); }, "ED A0 BD 41"},
      {"lone low surrogate", [] { return Bytes(wcs_to_utf8(std::wstring{wchar_t(0xDE00)})); }, "ED B8 80"},
      {"unit beyond U+10FFFF dropped", [] { return Bytes(wcs_to_utf8(std::wstring{L'a', wchar_t(0x110000), L'b'})); }, "61 62"},
      // Multibyte text: each byte is the character of the same value.
      {"mbs byte E9", [] { return Units(mbs_to_wcs("\xE9\x41")); }, "00E9 0041"},
      {"wcs to mbs E9", [] { return Bytes(wcs_to_mbs(L"\u00E9A")); }, "E9 41"},
      {"wcs to mbs unrepresentable", [] { return Bytes(wcs_to_mbs(L"a\u4E00")); }, ""},
      {"mbs to utf8", [] { return Bytes(mbs_to_utf8("\xE9")); }, "C3 A9"},
      {"utf8 to mbs", [] { return Bytes(utf8_to_mbs("\xC3\xA9")); }, "E9"},
      {"mbs stops at NUL", [] { return Units(mbs_to_wcs(std::string("a\0b", 3))); }, "0061"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(c.actual(), c.expected) << c.label;
  }
}

TEST(StringUtilityTest, EveryByteRoundTripsThroughMultibyte) {
  std::string all;
  // Bytes 1 to 255; zero is left out because the multibyte conversions stop at NUL.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Each byte maps to the character of the same value and back, so both round trips return the
  // input unchanged, and the UTF-8 form of all 255 characters must pass IsUtf8.
  EXPECT_EQ(wcs_to_mbs(mbs_to_wcs(all)), all);
  EXPECT_EQ(utf8_to_mbs(mbs_to_utf8(all)), all);
  EXPECT_TRUE(IsUtf8(mbs_to_utf8(all)));
}

TEST(StringUtilityTest, Base64RoundTripsAllLengths) {
  std::string data;
  // Lengths 0 to 39 cover every remainder modulo 3, so each padding form ("==", "=", none) is
  // encoded and decoded.
  for (int i = 0; i < 40; ++i) {
    const std::string encoded = base64_encode(data.data(), static_cast<int>(data.size()));
    // Output is always padded to whole groups of four characters.
    EXPECT_EQ(encoded.size() % 4, 0u);
    // Four spare bytes beyond the expected length, so a decoder that writes more than the input
    // held shows up in n.
    std::vector<unsigned char> out(data.size() + 4);
    const int n = base64_decode(encoded.c_str(), out.data(), static_cast<int>(out.size()));
    ASSERT_EQ(n, static_cast<int>(data.size())) << i;
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), data) << i;
    // Byte values wrap modulo 256: i = 0 gives 200, i = 1 gives 237 and i = 2 gives 274 - 256 =
    // 18, so both high and low bytes appear.
    data.push_back(static_cast<char>(i * 37 + 200));
  }
}

TEST(StringUtilityTest, CreateUuidIsRandomVersion4Text) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = create_uuid();
    ASSERT_EQ(id.size(), 36u);
    // Hyphens at 8, 13, 18 and 23 give the 8-4-4-4-12 layout; index 14, the first digit of the
    // third group, is the version and must be 4.
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id[18], '-');
    EXPECT_EQ(id[23], '-');
    seen.insert(id);
  }
  // A set keeps only distinct ids, so a size of 100 means no two of the hundred calls repeated.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
