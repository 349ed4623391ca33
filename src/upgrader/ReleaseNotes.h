#pragma once
// The release notes of a notes page: the page is an XML document, and the
// notes are the text of one node of it, taken as HTML.
//
// A node is chosen by a simple path: element names separated by "/",
// evaluated from the document node, so the first name is the root element's
// ("tessik/document/contents"). The first node selected, in document order,
// gives the notes: its string value, every text and CDATA section below it
// joined in document order (markup held as escaped text comes out as markup).
//
// Threading: none; the functions keep no state.
#include <cstddef>
#include <optional>
#include <string>

#include "XmlGuard.h"

namespace upgrader {

// The path of the notes in a notes page.
inline constexpr char kReleaseNotesPath[] = "tessik/document/contents";
// The notes of a page that has none, or that is not XML.
inline constexpr char kNoInformation[] = "<p>No information</p>";

// The deepest nesting of elements read: the updater's limit.
inline constexpr std::size_t kMaxReleaseNotesNesting = updater::kMaxXmlNesting;

// The string value of the first node that `path` selects in the XML text
// `xml`; nullopt when the text does not parse, nests its elements deeper than
// kMaxReleaseNotesNesting, holds more nodes than the updater's XML guard
// takes (updater::kMaxXmlNodes), or nothing is selected. An empty
// path, or one with an empty name (other than a single leading "/", which
// changes nothing), selects nothing.
std::optional<std::string> XmlStringValue(const std::string& xml, const std::string& path);

// The notes of the page `xml`: the string value of the node at `path`, or
// kNoInformation when there is none.
std::string ReleaseNotesOf(const std::string& xml, const std::string& path = kReleaseNotesPath);

}  // namespace upgrader
