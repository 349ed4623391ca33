// libFuzzer entry for the image metadata reader: any bytes, read as they
// would arrive from a download.
// The reader has no other dependency, so it builds on its own:
//   clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -I../include \
//       meta_data_reader_fuzzer.cc ../src/Brantel/MetaDataReader.cc -o meta_data_reader_fuzzer
//   ./meta_data_reader_fuzzer -max_total_time=600 -max_len=4096 [corpus dir]
// Inputs it finds are added to the table of CorruptedFixturesStayInBounds or
// HostileExifAndSegments in tests/meta_data_reader_test.cc.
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
