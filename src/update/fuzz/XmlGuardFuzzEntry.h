#pragma once
// The body of the XML guard fuzzer (xml_guard_fuzzer.cc), shared with the
// guard's tests (tests/xml_guard_test.cc).
//
// The input is any text. The guard measures it without limits and the parser
// (default flags) parses a copy; the two must agree:
//   - the guard finds the text readable exactly when the parser takes it;
//   - for a text the parser takes, the guard's depth is the deepest element
//     of the parsed tree and its node count the tree's elements, texts,
//     CDATA sections and attributes;
//   - for a text the parser refuses, the guard stops where the parser throws
//     (but for an out-of-range character reference, which the parser
//     reports at the place it writes to);
//   - with the limits set to what it measured the text is readable, and one
//     below either of them gives kTooDeep or kTooLarge;
//   - ParseGuardedXml with the updater's limits gives the guard's verdict
//     under those limits.
// Disagreement() says what broke, or nothing; the fuzzer prints
// "xml guard fuzz: <what>" and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "XmlGuard.h"

namespace xml_guard_fuzz {

struct TreeShape {
  std::size_t depth = 0;  // the deepest element (the top elements are 1)
  std::size_t nodes = 0;  // every node below the document, and every attribute
};

// Walked with a list of its own, not the call stack: the tree may be as deep
// as the input is long.
inline TreeShape ShapeOf(const rapidxml::xml_document<char>& document) {
  TreeShape shape;
  std::vector<std::pair<const rapidxml::xml_node<char>*, std::size_t>> pending;
  for (const rapidxml::xml_node<char>* node = document.first_node(); node; node = node->next_sibling()) {
    pending.emplace_back(node, 1);
  }
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    ++shape.nodes;
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute()) ++shape.nodes;
    if (node->type() == rapidxml::node_element && depth > shape.depth) shape.depth = depth;
    for (const rapidxml::xml_node<char>* child = node->first_node(); child; child = child->next_sibling()) {
      pending.emplace_back(child, depth + 1);
    }
  }
  return shape;
}

inline std::string Disagreement(const std::string& text) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  updater::XmlLimits unlimited;
  unlimited.maxNesting = kNone;
  unlimited.maxNodes = kNone;
  const updater::XmlMeasure measure = updater::MeasureXml(text.c_str(), unlimited);
  if (measure.verdict == updater::XmlVerdict::kTooDeep || measure.verdict == updater::XmlVerdict::kTooLarge) {
    return "a limit was met without limits";
  }

  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  bool parsed = true;
  std::size_t errorAt = 0;
  bool placeComparable = true;
  try {
    document.parse<rapidxml::parse_default>(buffer.data());
  } catch (const rapidxml::parse_error& error) {
    parsed = false;
    errorAt = static_cast<std::size_t>(error.where<char>() - buffer.data());
    placeComparable = std::strcmp(error.what(), "invalid numeric character entity") != 0;
  }
  const bool readable = measure.verdict == updater::XmlVerdict::kReadable;
  if (parsed != readable) return parsed ? "the guard refused what the parser takes" : "the guard took what the parser refuses";
  if (!parsed) {
    if (placeComparable && errorAt != measure.errorAt) return "the guard and the parser fail at different places";
  } else {
    const TreeShape shape = ShapeOf(document);
    if (shape.depth != measure.depth) return "the guard's depth is not the tree's";
    if (shape.nodes != measure.nodes) return "the guard's node count is not the tree's";

    updater::XmlLimits exact;
    exact.maxNesting = measure.depth;
    exact.maxNodes = measure.nodes;
    if (updater::MeasureXml(text.c_str(), exact).verdict != updater::XmlVerdict::kReadable) {
      return "the text is not readable within what it measured";
    }
    if (measure.depth > 0) {
      updater::XmlLimits shallower = unlimited;
      shallower.maxNesting = measure.depth - 1;
      if (updater::MeasureXml(text.c_str(), shallower).verdict != updater::XmlVerdict::kTooDeep) {
        return "one level less is not too deep";
      }
    }
    if (measure.nodes > 0) {
      updater::XmlLimits fewer = unlimited;
      fewer.maxNodes = measure.nodes - 1;
      if (updater::MeasureXml(text.c_str(), fewer).verdict != updater::XmlVerdict::kTooLarge) {
        return "one node less is not too large";
      }
    }
  }

  std::vector<char> guardedBuffer;
  rapidxml::xml_document<char> guarded;
  const updater::XmlVerdict limited = updater::MeasureXml(text.c_str()).verdict;
  if (updater::ParseGuardedXml(text, guardedBuffer, guarded) != limited) {
    return "the guarded parse gave another verdict than the guard";
  }
  if (limited == updater::XmlVerdict::kReadable && ShapeOf(guarded).nodes != measure.nodes) {
    return "the guarded parse made another tree";
  }
  return std::string();
}

inline void FuzzXmlGuard(const uint8_t* data, std::size_t size) {
  const std::string what = Disagreement(std::string(reinterpret_cast<const char*>(data), size));
  if (!what.empty()) {
    std::fprintf(stderr, "xml guard fuzz: %s\n", what.c_str());
    std::abort();
  }
}

}  // namespace xml_guard_fuzz
