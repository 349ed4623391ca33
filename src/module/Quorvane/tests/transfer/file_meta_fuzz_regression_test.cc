// Replays the inputs kept from the upload meta file fuzzer (and the seeds it
// started from) through the body the fuzzer runs: none may crash, trip a
// sanitizer, or find the readers at odds with the bytes. The seeds are valid
// meta files of the fuzzer's local files, so they also keep the valid paths
// of both layouts covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KeptInputs.h"
#include "fuzz/FileMetaFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(FileMetaFuzzRegression, KeptInputs) {
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "file_meta";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::size_t replayed =
      testing_support::ReplayKeptInputs(dir, [](const std::string& name, const std::string& input) {
        SCOPED_TRACE(name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        if (name.rfind("seed-", 0) == 0) {
          EXPECT_TRUE(file_meta_fuzz::ValidForALocalFile(bytes, input.size())) << "seed does not validate";
        } else {
          file_meta_fuzz::FuzzFileMeta(bytes, input.size());
        }
      });
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
