#include "ReleaseNotes.h"

#include <cstddef>
#include <exception>
#include <new>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "XmlGuard.h"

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

}  // namespace

std::optional<std::string> XmlStringValue(const std::string& xml, const std::string& path) {
  std::vector<std::string> names;
  if (!SplitPath(path, names)) return std::nullopt;
  try {
    std::vector<char> buffer;
    rapidxml::xml_document<char> document;
    updater::XmlLimits limits;
    limits.maxNesting = kMaxNesting;
    if (updater::ParseGuardedXml(xml, buffer, document, limits) != updater::XmlVerdict::kReadable) {
      return std::nullopt;
    }
    const XmlNode* selected = FirstSelected(&document, names, 0);
    if (selected == nullptr) return std::nullopt;
    std::string value;
    AppendStringValue(selected, value);
    return value;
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
