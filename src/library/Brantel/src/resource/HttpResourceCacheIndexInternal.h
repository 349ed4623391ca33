#pragma once
// The reader of the resource cache's index file (HttpResourceCacheIndex.cc),
// declared apart so that the index's fuzz target can call it on bytes of its
// own. Not part of the library's interface.
#include <Brantel/HttpResourceCache.h>

#include <cstdint>
#include <istream>
#include <list>

namespace Brantel {
namespace cache_index {

// Reads the index written by SaveCacheInfo from `in`, whose file holds `size`
// bytes, appending its entries to `entries`. Every declared count and length
// is checked against the bytes left before room is made for it. Throws
// (std::exception) on anything unreadable; `entries` may then hold some.
void ReadIndex(std::istream& in, std::uint64_t size, std::list<CACHE_INFO>& entries);

}  // namespace cache_index
}  // namespace Brantel
