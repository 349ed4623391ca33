#pragma once
// The guard in front of the XML parser that reads the updater's documents
// (the update-information document, a release-notes page, a bundle's
// Info.plist). The parser descends one call level per nested element and
// takes memory for every element, text, CDATA section and attribute, so a
// document of a few megabytes could exhaust the stack or take hundreds of
// megabytes. Each reader hands its text to ParseGuardedXml, which measures it
// first and parses only what stays within the limits.
//
// The measure (MeasureXml) reads the text with the parser's own grammar for
// its default flags, character by character, as the parser does: the same
// character classes (the parser's tables), comments, CDATA sections,
// processing instructions and declarations ended where the parser ends them,
// a doctype's bracketed subset skipped by counting brackets, quotes special
// only around attribute values, entity references checked as the parser
// translates them, the text ended at its first zero byte. So it finds the
// depth the parser will reach and the nodes it will make, and it fails where
// the parser fails.
//
// Threading: none; the functions keep no state.
#include <cstddef>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

namespace updater {

// The deepest nesting of elements that the updater reads (the top element
// is at depth 1).
inline constexpr std::size_t kMaxXmlNesting = 1000;
// The most nodes (elements, texts, CDATA sections and attributes together)
// that the updater reads from one document. An update document holds a root,
// its attributes and a few hundred "module" and "appStoreUrl" children; a
// release-notes page or an Info.plist a few thousand nodes. At about a
// hundred bytes of parser memory per node this bounds a parse to a few MB.
inline constexpr std::size_t kMaxXmlNodes = 65536;

struct XmlLimits {
  std::size_t maxNesting = kMaxXmlNesting;
  std::size_t maxNodes = kMaxXmlNodes;
};

enum class XmlVerdict {
  kReadable,   // the parser reads it within the limits
  kMalformed,  // the parser refuses it
  kTooDeep,    // its elements nest deeper than the limit
  kTooLarge,   // it holds more nodes than the limit
};

struct XmlMeasure {
  XmlVerdict verdict = XmlVerdict::kReadable;
  // What was found up to where the reading stopped: the deepest nesting and
  // the nodes the parser makes (elements, texts, CDATA sections, attributes).
  std::size_t depth = 0;
  std::size_t nodes = 0;
  // For kMalformed, the offset where the parser stops with its error (for an
  // out-of-range character reference, where the reference starts).
  std::size_t errorAt = 0;
};

// Measures the zero-terminated `text` as the parser (default flags) reads
// it, stopping at the first limit exceeded.
XmlMeasure MeasureXml(const char* text, const XmlLimits& limits = XmlLimits());

// Measures `text` up to its first zero byte and, when it is readable, parses
// a copy of it into `document`; `buffer` holds that copy, which the
// document's names and values point into, and must outlive the document's
// use. Returns the verdict; the document is filled only for kReadable.
XmlVerdict ParseGuardedXml(const std::string& text, std::vector<char>& buffer,
                           rapidxml::xml_document<char>& document, const XmlLimits& limits = XmlLimits());

}  // namespace updater
