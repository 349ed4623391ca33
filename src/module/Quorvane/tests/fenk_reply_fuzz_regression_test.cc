// Replays the inputs kept from the encrypted-reply fuzzer (and the seeds it
// started from) through the body the fuzzer runs: none may crash, trip a
// sanitizer, or find the reply reader at odds with itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/FenkReplyFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(FenkReplyFuzzRegression, KeptInputs) {
  const fs::path dir = fs::path(__FILE__).parent_path() / "fuzz" / "regressions" / "fenk_reply";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::size_t replayed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().filename().string());
    fenk_reply_fuzz::FuzzFenkReply(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
