#pragma once
// The day's files: read and written whole.
#include <cstddef>
#include <string>

namespace day {

bool ReadFile(const std::string& path, std::string* bytes);
bool WriteFile(const std::string& path, const std::string& bytes);
// A PNG signature and header chunk, then bytes that differ along the whole
// file.
std::string ImageBytes(std::size_t size);

}  // namespace day
