/*
 * Builds compact protocols with Thrift's read limits. The unsized factory passes the module's
 * fixed pair, and the sized one first narrows that pair to the size of a message already held.
 * LimitsForMessage clamps each module limit into the range from 1 to messageSize.
 */
#include "protocol/CompactProtocol.h"

#include <algorithm>
#include <utility>

namespace bramso {
namespace thriftv1 {

ProtocolLimits LimitsForMessage(size_t messageSize) {
  const auto bounded = [messageSize](int32_t limit) {
    // Example: a messageSize of 300 gives 300 for both limits, and a messageSize of 0 gives 1,
    // never 0.
    return static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(limit), messageSize)));
  };
  return ProtocolLimits{bounded(kProtocolStringLimit), bounded(kProtocolContainerLimit)};
}

std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport) {
  return std::make_shared<CompactProtocol>(std::move(transport), kProtocolStringLimit,
                                           kProtocolContainerLimit);
}

std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport, size_t messageSize) {
  const ProtocolLimits limits = LimitsForMessage(messageSize);
  return std::make_shared<CompactProtocol>(std::move(transport), limits.stringLimit,
                                           limits.containerLimit);
}

}  // namespace thriftv1
}  // namespace bramso
