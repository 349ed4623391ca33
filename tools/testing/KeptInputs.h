#pragma once
// Replaying the inputs a fuzzer kept (and the seeds it started from): every
// regular file of a folder, read whole, handed to the fuzzer's body.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace testing_support {

// Feeds each regular file of `dir` (its name and its bytes) to `feed`;
// returns how many were fed.
inline std::size_t ReplayKeptInputs(const std::filesystem::path& dir,
                                    const std::function<void(const std::string& name, const std::string& input)>& feed) {
  std::size_t replayed = 0;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    feed(entry.path().filename().string(), input);
    ++replayed;
  }
  return replayed;
}

}  // namespace testing_support
