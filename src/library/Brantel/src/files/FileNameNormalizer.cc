// Precomposed (NFC) form of file names with ICU.
#include <Brantel/FileUtility.h>

#include <Brantel/StringUtility.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace Brantel {

namespace {

// The longest name a file system accepts is 255 bytes; names are kept to 254
// as the platform's own conversion into a 255-byte buffer did.
constexpr std::size_t kMaxFileNameBytes = 254;

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutAtCharacter(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsStrictUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned int b = s[i];
    std::size_t need;
    unsigned int cp;
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; }
    else return false;
    if (need > n - i - 1) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace

std::string precompose_filename(const std::string& name) {
  // Text that is not UTF-8 names a file by its bytes: leave it alone rather
  // than replace bytes with U+FFFD.
  if (!IsStrictUtf8(name)) return name;

  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return CutAtCharacter(name, kMaxFileNameBytes);

  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(name);
  const icu::UnicodeString composed = nfc->normalize(source, status);
  if (U_FAILURE(status)) return CutAtCharacter(name, kMaxFileNameBytes);

  std::string out;
  composed.toUTF8String(out);
  return CutAtCharacter(out, kMaxFileNameBytes);
}

}  // namespace Brantel
