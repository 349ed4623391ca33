// Replays the inputs kept from the update-information document fuzzer (and
// the seeds it started from) through the body the fuzzer runs: none may crash,
// trip a sanitizer, or find the reader at odds with itself. The seeds are
// valid documents, so they also keep the reading of a usable document covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KeptInputs.h"
#include "UpdateHelpers.h"
#include "UpdateInfo.h"
#include "fuzz/UpdateDocumentFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

TEST(UpdateDocumentFuzzRegression, KeptInputs) {
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions" / "update_document";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::size_t replayed =
      testing_support::ReplayKeptInputs(dir, [](const std::string& name, const std::string& input) {
        SCOPED_TRACE(name);
        update_document_fuzz::FuzzUpdateDocument(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (name.rfind("seed-", 0) == 0) {
          std::string document;
          ASSERT_TRUE(PrepareDocumentBody(input, document)) << "seed is not a usable body";
          RemoteUpdateInfo info;
          EXPECT_EQ(info.Load(document), 0) << "seed does not load";
        }
      });
  EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

}  // namespace
