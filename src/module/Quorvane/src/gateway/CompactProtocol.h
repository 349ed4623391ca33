#pragma once
// The one place where the module makes its compact protocols: every protocol
// of the module, the service clients' over the gateway transport included,
// comes from MakeCompactProtocol. Each refuses strings and containers beyond
// the module's limits before anything is allocated for them, and checks every
// string or binary length against what its transport can still deliver, so
// that a peer's bytes cannot make the reader take memory the message does not
// justify.
#include <cstddef>
#include <cstdint>
#include <limits>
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
// address or preview that the gateway carries, and above its largest single
// values, such as a QR-code image as Base64 text; a forged length above it
// costs nothing. A length below it is checked against the
// transport's known message size (the whole reply, for the gateway
// transport) before the string is made, so it costs at most the reply's own
// length.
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

// The message size of a protocol made before its message is known.
constexpr size_t kMessageSizeUnknown = std::numeric_limits<size_t>::max();

// The limits of a protocol reading a message of messageSize bytes: no string
// and no container count can exceed the message, so each limit is the smaller
// of the module's limit and the message size (at least 1: Thrift reads 0 as
// no limit at all).
QUORVANE_API ProtocolLimits LimitsForMessage(size_t messageSize);

// A compact protocol over transport with the module's limits. messageSize,
// when the message is known in advance (a reply already held in memory),
// lowers them to LimitsForMessage(messageSize). The gateway transport needs
// no size here: it tells the protocol the reply's size itself once the reply
// has arrived.
QUORVANE_API std::shared_ptr<CompactProtocol> MakeCompactProtocol(
    std::shared_ptr<::apache::thrift::transport::TTransport> transport,
    size_t messageSize = kMessageSizeUnknown);

}  // namespace thriftv1
}  // namespace bramso
