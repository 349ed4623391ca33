/*
 * Scans the text for markup and tracks element depth, returning true once an opening tag goes past
 * the limit. Comments, CDATA sections, processing instructions and declarations are skipped to
 * their end marker and never counted. Closing tags lower the depth, and inside an opening tag
 * quoted values are skipped so a '>' in them does not end the tag.
 */
#include "XmlNesting.h"

#include <cstring>

namespace updater {

bool XmlNestsDeeperThan(const std::string& text, std::size_t limit) {
  const std::size_t size = text.size();
  auto startsWith = [&text](std::size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
  };
  auto skipPast = [&text](std::size_t from, const char* end) {
    const std::size_t found = text.find(end, from);
    return found == std::string::npos ? std::string::npos : found + std::strlen(end);
  };
  std::size_t depth = 0;
  std::size_t at = text.find('<');
  while (at != std::string::npos && at < size) {
    if (startsWith(at, "<!--")) {
      at = skipPast(at + 4, "-->");
    } else if (startsWith(at, "<![CDATA[")) {
      at = skipPast(at + 9, "]]>");
    } else if (startsWith(at, "<?")) {
      at = skipPast(at + 2, "?>");
    } else if (startsWith(at, "<!")) {
      at = skipPast(at + 2, ">");
    } else if (startsWith(at, "</")) {
      // A stray closing tag at depth 0 leaves the depth at 0 instead of wrapping the unsigned
      // count.
      if (depth > 0) --depth;
      at = skipPast(at + 2, ">");
    } else {
      if (++depth > limit) return true;
      std::size_t i = at + 1;
      for (; i < size; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
          i = text.find(c, i + 1);
          // An unclosed quote ends the scan with false.
          if (i == std::string::npos) return false;
        } else if (c == '>') {
          // A self-closing tag undoes its own increment: "<a/>" goes to depth 1, then back to 0.
          if (text[i - 1] == '/') --depth;
          break;
        }
      }
      // A tag with no '>' ends the scan.
      at = i < size ? i + 1 : std::string::npos;
    }
    if (at != std::string::npos) at = text.find('<', at);
  }
  return false;
}

}  // namespace updater
