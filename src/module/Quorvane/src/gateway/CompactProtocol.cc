#include "gateway/CompactProtocol.h"

#include <algorithm>
#include <string>
#include <utility>

#include <thrift/protocol/TProtocolException.h>

#include "gateway/TransportHttp.h"

namespace bramso {
namespace thriftv1 {

namespace {

using ::apache::thrift::protocol::TMessageType;
using ::apache::thrift::protocol::TProtocolException;

// Thrift's compact protocol makes room for a string before it knows whether
// the input holds it: it checks the announced length against the transport's
// remaining message size only after reading. This one checks first, so a
// length that the input cannot hold (within the string limit) costs nothing
// either. The message name of readMessageBegin goes the same way.
class BoundedCompactProtocol final : public CompactProtocol {
 public:
  BoundedCompactProtocol(std::shared_ptr<::apache::thrift::transport::TTransport> transport, int32_t stringLimit,
                         int32_t containerLimit)
      : CompactProtocol(std::move(transport), stringLimit, containerLimit),
        m_bLentStrings(dynamic_cast<::kavo::thrift::CTransport*>(trans_) != nullptr) {}

  uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType, int32_t& seqid) override {
    uint32_t size = 0;
    int8_t protocolId = 0;
    size += readByte(protocolId);
    if (protocolId != PROTOCOL_ID) {
      throw TProtocolException(TProtocolException::BAD_VERSION, "Bad protocol identifier");
    }
    int8_t versionAndType = 0;
    size += readByte(versionAndType);
    if ((versionAndType & VERSION_MASK) != VERSION_N) {
      throw TProtocolException(TProtocolException::BAD_VERSION, "Bad protocol version");
    }
    messageType = static_cast<TMessageType>((versionAndType >> TYPE_SHIFT_AMOUNT) & TYPE_BITS);
    size += readVarint32(seqid);
    size += readBytes(name);
    return size;
  }
  uint32_t readString_virt(std::string& str) override { return readBytes(str); }
  uint32_t readBinary_virt(std::string& str) override { return readBytes(str); }

 private:
  // The target keeps its value when the read fails.
  uint32_t readBytes(std::string& str) {
    int32_t length = 0;
    const uint32_t lengthSize = readVarint32(length);
    if (length == 0) {
      str.clear();
      return lengthSize;
    }
    if (length < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    if (string_limit_ > 0 && length > string_limit_) throw TProtocolException(TProtocolException::SIZE_LIMIT);
    trans_->checkReadBytesAvailable(length);
    // The gateway transport lends the reply's bytes: they are copied once,
    // straight into the target.
    uint32_t lent = static_cast<uint32_t>(length);
    const uint8_t* const bytes = m_bLentStrings ? trans_->borrow(nullptr, &lent) : nullptr;
    if (bytes != nullptr) {
      str.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
      trans_->consume(static_cast<uint32_t>(length));
      return lengthSize + static_cast<uint32_t>(length);
    }
    std::string read(static_cast<size_t>(length), '\0');
    trans_->readAll(reinterpret_cast<uint8_t*>(&read[0]), static_cast<uint32_t>(length));
    str.swap(read);
    return lengthSize + static_cast<uint32_t>(length);
  }

  // Strings are copied from lent bytes only over the gateway transport,
  // whose consume takes nothing from the message size: Thrift's memory
  // buffers count consumed bytes against it (and reads not), so a buffer
  // used again and again would run out of message size sooner.
  const bool m_bLentStrings;
};

}  // namespace

ProtocolLimits LimitsForMessage(size_t messageSize) {
  const auto bounded = [messageSize](int32_t limit) {
    return static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(limit), messageSize)));
  };
  return ProtocolLimits{bounded(kProtocolStringLimit), bounded(kProtocolContainerLimit)};
}

std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport, size_t messageSize) {
  const ProtocolLimits limits = LimitsForMessage(messageSize);
  return std::make_shared<BoundedCompactProtocol>(std::move(transport), limits.stringLimit,
                                                  limits.containerLimit);
}

}  // namespace thriftv1
}  // namespace bramso
