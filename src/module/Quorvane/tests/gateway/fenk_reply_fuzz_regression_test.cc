// Replays the inputs kept from the encrypted-reply fuzzer (and the seeds it
// started from) through the body the fuzzer runs: none may crash, trip a
// sanitizer, or find the reply reader at odds with itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KeptInputs.h"
#include "fuzz/FenkReplyFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(FenkReplyFuzzRegression, KeptInputs) {
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "fenk_reply";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::size_t replayed =
      testing_support::ReplayKeptInputs(dir, [](const std::string& name, const std::string& input) {
        SCOPED_TRACE(name);
        fenk_reply_fuzz::FuzzFenkReply(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      });
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
