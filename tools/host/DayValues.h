#pragma once
// The day's values as a person reads them, for its step lines.
#include <string>
#include <vector>

#include <Brantel/Variant.h>

namespace day {

// A value as text: strings quoted, binaries by their size, lists and maps
// with their items.
std::string Describe(const Brantel::CVariant& value);

// The value under `key` of a map value; none when there is none.
Brantel::CVariant At(const Brantel::CVariant& map, const std::string& key);
// The text under `key` of a map value; empty when there is none.
std::string TextAt(const Brantel::CVariant& map, const std::string& key);

// The name of a session status (ISessionService::getSessionStatus).
const char* StatusName(int status);

// "a, b x3, c": the names in the order they first came, with their counts.
std::string CountedList(const std::vector<std::string>& names);

}  // namespace day
