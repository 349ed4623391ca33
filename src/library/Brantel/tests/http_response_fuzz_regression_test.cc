// Replays the inputs kept from the HTTP response reader's fuzzer (and the
// seeds it started from) through the body the fuzzer runs: none may crash,
// trip a sanitizer, read differently when cut into other pieces, or fail to
// give back a body that it encoded itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/HttpResponseFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(HttpResponseFuzzRegression, KeptInputs) {
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "http_response";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::size_t replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    http_response_fuzz::FuzzHttpResponse(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
