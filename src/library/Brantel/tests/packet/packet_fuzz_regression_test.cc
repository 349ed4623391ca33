// Replays the inputs kept from the command packet fuzzers (and the seeds
// they started from) through the same bodies the fuzzers run: none may crash,
// hang, trip a sanitizer or break a round trip.
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/PacketFuzzEntry.h"

namespace {

namespace fs = std::filesystem;

using FuzzBody = void (*)(const uint8_t*, size_t);

std::vector<std::string> KeptInputs(const char* target) {
  const fs::path library = fs::path(__FILE__).parent_path().parent_path().parent_path();
  const fs::path dir = library / "fuzz" / "regressions" / target;
  std::vector<std::string> inputs;
  if (!fs::is_directory(dir)) return inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

void Replay(const char* target, FuzzBody body) {
  const std::vector<std::string> inputs = KeptInputs(target);
  EXPECT_FALSE(inputs.empty()) << "no kept inputs for " << target;
  for (const std::string& input : inputs) body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(PacketFuzzRegression, FrameStream) { Replay("frame_stream", packet_fuzz::FuzzFrameStream); }
TEST(PacketFuzzRegression, JsonContent) { Replay("json_content", packet_fuzz::FuzzJsonContent); }
TEST(PacketFuzzRegression, PmlContent) { Replay("pml_content", packet_fuzz::FuzzPmlContent); }

}  // namespace
