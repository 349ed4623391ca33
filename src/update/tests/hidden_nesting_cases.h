#pragma once
// Markup that nests elements deeper than a quick look at it shows, shared by
// the tests of every reader of the updater's XML (the update document, the
// Info.plist reader, the release notes).
//
// Each construct opens one element in a way that hides tags from a reading
// that does not follow the parser's grammar exactly (a doctype's bracketed
// subset, quotes where the parser takes them as plain name characters), or
// that a reading could take for more or fewer levels than the parser does.
// Nested(construct, n) holds n levels of it, all closed again: the parser
// nests exactly n elements deep in it, so a guard must take n levels at the
// limit and refuse one more.
#include <cstddef>
#include <string>

namespace xml_cases {

inline std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

struct NestingConstruct {
  const char* what;
  const char* level;  // opens one element
  const char* close;  // closes it
};

inline const NestingConstruct kNestingConstructs[] = {
    {"a doctype's bracketed subset holding tag ends", "<a><!DOCTYPE d [></a>]>", "</a>"},
    {"nested brackets in a doctype's subset", "<a><!DOCTYPE d [[>]</a>]>", "</a>"},
    {"a quote in a doctype, which ends at its first '>'", "<a><!DOCTYPE d '>", "</a>"},
    {"a quote in an element name", "<a\">", "</a>"},
    {"a quote in an attribute name", "<a b\"='1'>", "</a>"},
    {"tag ends in attribute values", "<a x=\"></a>\" y='/>'>", "</a>"},
    {"a comment holding tag ends", "<a><!--</a>-->", "</a>"},
    {"a CDATA section holding tag ends", "<a><![CDATA[</a>]]>", "</a>"},
    {"a processing instruction holding tag ends", "<a><?pi </a>?>", "</a>"},
    {"a declaration inside an element", "<a><?xml </a>?>", "</a>"},
    {"an unknown '<!' construct holding a tag start", "<a><!x </a>", "</a>"},
    {"closing tags without a name", "<a>", "</>"},
    {"blanks in the tags", "<a\t>", "</a \n>"},
    {"a '<' inside element names", "<a<b>", "</a<b>"},
    {"empty elements beside each level", "<b/><c x='/'/><a>", "</a>"},
    {"escaped tags and a '>' in text", "<a>&lt;a&gt; x>y", "</a>"},
};

// `levels` levels of `construct`, closed again.
inline std::string Nested(const NestingConstruct& construct, std::size_t levels) {
  return Repeat(construct.level, levels) + Repeat(construct.close, levels);
}

// The hostile update server's markup: 600 rounds of 500 opened elements, a
// doctype whose subset starts with '>', 500 closing tags inside that subset
// and its end. Over 2 MB, 300,000 elements deep for the parser, and level
// for a reading that takes "<!" only to its first '>'.
inline std::string HiddenByDoctypeSubsets() {
  return Repeat(Repeat("<a>", 500) + "<!DOCTYPE d [>" + Repeat("</a>", 500) + "]>", 600);
}

}  // namespace xml_cases
