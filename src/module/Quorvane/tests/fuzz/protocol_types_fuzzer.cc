// Reads arbitrary bytes into Operation, Message and Settings through the
// compact protocol that the library makes, with its string and container
// limits. Any exception of the Thrift library is an expected outcome;
// a crash, a sanitizer report, a leak or a huge allocation is a finding. What
// is read is written again, which must not fail.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <thrift/Thrift.h>
#include <thrift/transport/TBufferTransports.h>

#include "gateway/CompactProtocol.h"
#include "protocol/gateway_types.h"

namespace {

using apache::thrift::transport::TMemoryBuffer;
using bramso::thriftv1::MakeCompactProtocol;

template <class T>
void ReadAndWriteBack(const uint8_t* data, size_t size) {
  auto input = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
  const auto reader = MakeCompactProtocol(input);
  T value;
  try {
    value.read(reader.get());
  } catch (const apache::thrift::TException&) {
    // Malformed input; what was stored before the failure is kept and written.
  }
  auto output = std::make_shared<TMemoryBuffer>();
  value.write(MakeCompactProtocol(output).get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the type, so that one corpus serves all three.
  switch (data[0] % 3) {
    case 0:
      ReadAndWriteBack<bramso::thriftv1::Operation>(data + 1, size - 1);
      break;
    case 1:
      ReadAndWriteBack<bramso::thriftv1::Message>(data + 1, size - 1);
      break;
    default:
      ReadAndWriteBack<bramso::thriftv1::Settings>(data + 1, size - 1);
      break;
  }
  return 0;
}
