#pragma once
// The one place where the module makes its compact protocols: every protocol
// made here refuses strings and containers beyond the module's limits before
// anything is allocated for them, so that a peer's bytes cannot make the
// reader take memory the message does not justify.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TTransport.h>

#include "QuorvaneExport.h"

namespace bramso {
namespace thriftv1 {

// The compact protocol over any transport, as the service clients use it.
using CompactProtocol =
    ::apache::thrift::protocol::TCompactProtocolT<::apache::thrift::transport::TTransport>;

// Longest string or binary value read, in bytes. Well above any text, token,
// address or preview that the gateway carries; a forged length below it costs
// at most this much before the read fails, one above it costs nothing.
constexpr int32_t kProtocolStringLimit = 4 * 1024 * 1024;

// Most elements of one list, set or map read. Well above the lists that
// gateway replies hold (operations, contacts, members, identifiers); as the
// elements are stored only when read, the count itself reserves nothing, and
// this bounds what one container of small elements can take.
constexpr int32_t kProtocolContainerLimit = 64 * 1024;

struct ProtocolLimits {
  int32_t stringLimit;
  int32_t containerLimit;
};

// The limits of a protocol reading a message of messageSize bytes: no string
// and no container count can exceed the message, so each limit is the smaller
// of the module's limit and the message size (at least 1: Thrift reads 0 as
// no limit at all).
QUORVANE_API ProtocolLimits LimitsForMessage(size_t messageSize);

// A compact protocol over transport with the module's limits, for messages
// whose size is not known when the protocol is made.
QUORVANE_API std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport);

// The same for a message of messageSize bytes, known in advance (a reply that
// is already held in memory): the limits of LimitsForMessage.
QUORVANE_API std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport, size_t messageSize);

}  // namespace thriftv1
}  // namespace bramso
