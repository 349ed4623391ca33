// libFuzzer entry for the image metadata reader (brantel_fuzz_meta_data_reader):
// any bytes, read as they would arrive from a download. Inputs it finds go to
// regressions/meta_data_reader/found-<first 16 hex digits of the sha1>, which
// fuzz_replay.brantel_fuzz_meta_data_reader replays (see README.md).
#include <Brantel/MetaDataReader.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A heap copy of exactly the input, so that any read beyond it is caught.
  std::vector<char> bytes(data, data + size);
  Brantel::CMetaDataReader reader;
  Brantel::MetaData out;
  reader.GetImageType(bytes.data(), static_cast<int>(bytes.size()));
  reader.ReadMetaData(bytes.data(), static_cast<int>(bytes.size()), out);
  return 0;
}
