#include "ReleaseNotes.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <rapidxml/rapidxml.hpp>

namespace upgrader {

namespace {

using XmlNode = rapidxml::xml_node<char>;

// The deepest nesting of elements read; a deeper page counts as unreadable.
constexpr std::size_t kMaxNesting = kMaxReleaseNotesNesting;

bool NameIs(const XmlNode* node, const std::string& name) {
  return node->type() == rapidxml::node_element && node->name_size() == name.size() &&
         name.compare(0, name.size(), node->name(), node->name_size()) == 0;
}

// The path's names; false when a name is empty.
bool SplitPath(const std::string& path, std::vector<std::string>& names) {
  std::size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  if (start >= path.size()) return false;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (name.empty()) return false;
    names.push_back(name);
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The first element below `parent`, in document order, reached through the
// names from `step` on. Children are tried in order and each one's subtree
// before the next child, which is document order.
const XmlNode* FirstSelected(const XmlNode* parent, const std::vector<std::string>& names, std::size_t step) {
  for (const XmlNode* child = parent->first_node(); child != nullptr; child = child->next_sibling()) {
    if (!NameIs(child, names[step])) continue;
    if (step + 1 == names.size()) return child;
    if (const XmlNode* found = FirstSelected(child, names, step + 1)) return found;
  }
  return nullptr;
}

// Every text and CDATA section below `node`, in document order.
void AppendStringValue(const XmlNode* node, std::string& out) {
  for (const XmlNode* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    switch (child->type()) {
      case rapidxml::node_data:
      case rapidxml::node_cdata:
        out.append(child->value(), child->value_size());
        break;
      case rapidxml::node_element:
        AppendStringValue(child, out);
        break;
      default:
        break;
    }
  }
}

// Whether the elements of `text` may nest deeper than kMaxNesting. The
// parser descends one call level per nested element, so a page of a few
// hundred kilobytes of open tags would exhaust the stack; such a page is
// refused before it is parsed. The count follows the parser's reading of
// markup: comments, CDATA sections, processing instructions and declarations
// hold no elements, quoted attribute values hold no tag ends, "</" closes
// one level and "/>" ends an empty element. Where it could read the text
// otherwise it counts deeper, never shallower, than the parser goes.
bool NestsTooDeep(const std::string& text) {
  const std::size_t size = text.size();
  auto startsWith = [&text](std::size_t at, const char* prefix) { return text.compare(at, std::strlen(prefix), prefix) == 0; };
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
      if (depth > 0) --depth;
      at = skipPast(at + 2, ">");
    } else {
      if (++depth > kMaxNesting) return true;
      std::size_t i = at + 1;
      for (; i < size; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
          i = text.find(c, i + 1);
          if (i == std::string::npos) return false;
        } else if (c == '>') {
          if (text[i - 1] == '/') --depth;
          break;
        }
      }
      at = i < size ? i + 1 : std::string::npos;
    }
    if (at != std::string::npos) at = text.find('<', at);
  }
  return false;
}

}  // namespace

std::optional<std::string> XmlStringValue(const std::string& xml, const std::string& path) {
  std::vector<std::string> names;
  if (!SplitPath(path, names)) return std::nullopt;
  if (NestsTooDeep(xml)) return std::nullopt;
  try {
    // The parser works in place and wants a zero at the end.
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    document.parse<rapidxml::parse_default>(buffer.data());
    const XmlNode* selected = FirstSelected(&document, names, 0);
    if (selected == nullptr) return std::nullopt;
    std::string value;
    AppendStringValue(selected, value);
    return value;
  } catch (const rapidxml::parse_error&) {
    return std::nullopt;
  } catch (const std::exception&) {
    // Out of memory for a page too large to hold: as good as no notes.
    return std::nullopt;
  }
}

std::string ReleaseNotesOf(const std::string& xml, const std::string& path) {
  std::optional<std::string> value = XmlStringValue(xml, path);
  return value ? *value : std::string(kNoInformation);
}

}  // namespace upgrader
