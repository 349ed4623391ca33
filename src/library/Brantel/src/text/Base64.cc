// Standard Base64 with "=" padding.
#include <Brantel/StringUtility.h>

namespace Brantel {

std::string base64_encode(const char* data, int n) {
  if (data == nullptr || n <= 0) return std::string();
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  const std::size_t count = static_cast<std::size_t>(n);
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const unsigned int v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    out.push_back(kMimeBase64[(v >> 18) & 0x3F]);
    out.push_back(kMimeBase64[(v >> 12) & 0x3F]);
    out.push_back(kMimeBase64[(v >> 6) & 0x3F]);
    out.push_back(kMimeBase64[v & 0x3F]);
  }
  const std::size_t rest = count - i;
  if (rest > 0) {
    unsigned int v = s[i] << 16;
    if (rest == 2) v |= s[i + 1] << 8;
    out.push_back(kMimeBase64[(v >> 18) & 0x3F]);
    out.push_back(kMimeBase64[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kMimeBase64[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

int base64_decode(const char* text, unsigned char* out, int capacity) {
  if (text == nullptr || out == nullptr) return 0;
  int written = 0;
  auto put = [&](unsigned int byte) {
    if (written < capacity) out[written++] = static_cast<unsigned char>(byte);
  };

  unsigned int group = 0;  // up to four 6-bit values
  int filled = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const int32_t value = kDecodeMimeBase64[static_cast<unsigned char>(*p)];
    if (value < 0) continue;  // padding, white space and every other byte
    group = (group << 6) | static_cast<unsigned int>(value);
    if (++filled == 4) {
      put((group >> 16) & 0xFF);
      put((group >> 8) & 0xFF);
      put(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // A final group of two or three characters gives one or two bytes; a lone
  // character carries too few bits for a byte.
  if (filled == 2) {
    put((group >> 4) & 0xFF);
  } else if (filled == 3) {
    put((group >> 10) & 0xFF);
    put((group >> 2) & 0xFF);
  }
  return written;
}

}  // namespace Brantel
