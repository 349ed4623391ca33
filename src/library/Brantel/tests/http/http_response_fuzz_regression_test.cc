// Replays the inputs kept from the HTTP response reader's fuzzer (and the
// seeds it started from) through the body the fuzzer runs: none may crash,
// trip a sanitizer, read differently when cut into other pieces, or fail to
// give back a body that it encoded itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KeptInputs.h"

#include "../../fuzz/HttpResponseFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(HttpResponseFuzzRegression, KeptInputs) {
  const fs::path library = fs::path(__FILE__).parent_path().parent_path().parent_path();
  const fs::path dir = library / "fuzz" / "regressions" / "http_response";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::size_t replayed = testing_support::ReplayKeptInputs(dir, [](const std::string&, const std::string& input) {
    http_response_fuzz::FuzzHttpResponse(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
