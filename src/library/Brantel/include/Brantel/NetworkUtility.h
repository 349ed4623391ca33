#pragma once
// The local address query: an address of this machine as text, from the local
// host name and the resolver. Synchronous, stateless, callable from any thread.

#include <Brantel/Export.h>

#include <string>

namespace Brantel {

// The first IPv4 address (dotted decimal) the local host name resolves to,
// loopback included; empty text when there is none or anything fails.
BRANTEL_API std::string query_ipv4();
// The first address of another family (in practice IPv6, with its scope
// suffix when it has one) the local host name resolves to; empty otherwise.
BRANTEL_API std::string query_ipv6();

}  // namespace Brantel
