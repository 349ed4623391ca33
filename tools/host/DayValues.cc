/*
 * Turns common-library variant values and session statuses into the short text that the day's step
 * lines print. Describe renders any variant and calls itself for each list item and map entry. At
 * looks up one key of a map variant, and TextAt builds on it. StatusName names a numeric session
 * status, and CountedList folds repeated names into counts. None of the functions keeps or shares
 * any state.
 */
#include "DayValues.h"

#include <algorithm>
#include <utility>

#include <Brantel/StreamBuffer.h>

namespace day {

std::string Describe(const Brantel::CVariant& value) {
  switch (value.GetVariantType()) {
    case Brantel::VDT_NONE:
      return "none";
    case Brantel::VDT_STRING:
      return "\"" + std::string(value.c_str()) + "\"";
    case Brantel::VDT_BINARY:
      return "<" + std::to_string(value.binaryVal().GetStoredSize()) + " bytes>";
    case Brantel::VDT_LIST: {
      std::string text = "[";
      // text starts as the one-character "[", so a size above 1 means an item is already written;
      // every item but the first gets a separator first, e.g. two strings a and b give ["a", "b"].
      for (const Brantel::CVariant& item : value.listVal()) text += (text.size() > 1 ? ", " : "") + Describe(item);
      return text + "]";
    }
    case Brantel::VDT_TREE: {
      std::string text = "{";
      for (const auto& entry : value.mapVal())
        text += (text.size() > 1 ? ", " : "") + entry.first + ": " + Describe(entry.second);
      return text + "}";
    }
    default:
      return value.toString();
  }
}

Brantel::CVariant At(const Brantel::CVariant& map, const std::string& key) {
  // A value that is not a map gives a none variant instead of failing, so lookups can be made on
  // any value.
  if (map.GetVariantType() != Brantel::VDT_TREE) return Brantel::CVariant();
  const Brantel::CVariantMap& entries = map.mapVal();
  auto it = entries.find(key);
  return it == entries.end() ? Brantel::CVariant() : it->second;
}

std::string TextAt(const Brantel::CVariant& map, const std::string& key) {
  const Brantel::CVariant value = At(map, key);
  // A missing key and a key holding none both give an empty string, since At returns a none
  // variant for a missing key.
  return value.GetVariantType() == Brantel::VDT_NONE ? std::string() : value.toString();
}

const char* StatusName(int status) {
  switch (status) {
    case 0:
      return "no session";
    case 1:
      return "logging in";
    case 2:
      return "connected";
    case 3:
      return "closed";
    default:
      return "unknown";
  }
}

std::string CountedList(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, int>> counted;
  for (const std::string& name : names) {
    // The linear search keeps the order in which names first came; e.g. a, b, a gives "a x2, b".
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == name; });
    if (it == counted.end())
      counted.emplace_back(name, 1);
    else
      ++it->second;
  }
  std::string text;
  for (const auto& c : counted)
    text += (text.empty() ? "" : ", ") + c.first + (c.second > 1 ? " x" + std::to_string(c.second) : "");
  // An empty input gives "none", never an empty string.
  return text.empty() ? "none" : text;
}

}  // namespace day
