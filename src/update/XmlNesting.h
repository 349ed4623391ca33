#pragma once
// A guard for the XML parser: it descends one call level per nested element,
// so a document of a few hundred kilobytes of open tags would exhaust the
// stack of the program that reads it. Documents that come over the network
// (the update-information document, the release notes) are measured with
// this before they are parsed, and refused when they nest too deep.
#include <cstddef>
#include <string>

namespace updater {

// The deepest nesting of elements that the updater reads.
inline constexpr std::size_t kMaxXmlNesting = 1000;

// Whether the elements of `text` may nest deeper than `limit`. The count
// follows the parser's reading of markup: comments, CDATA sections,
// processing instructions and declarations hold no elements, quoted
// attribute values hold no tag ends, "</" closes one level and "/>" ends an
// empty element. Where it could read the text otherwise it counts deeper,
// never shallower, than the parser goes.
bool XmlNestsDeeperThan(const std::string& text, std::size_t limit);

}  // namespace updater
