#pragma once
// The TLS client contexts of the communicators: the library's floor of
// protocol versions, suites and key strength, and the trust store (the
// system's certificates and the configured CA file). Each configuration's
// context is built once and shared by every connection made with it; it is
// rebuilt when the files it was read from change.

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace Brantel {

// The shared context of the configuration in effect (whether certificates are
// checked, and the CA file), built when it has changed. Null with the reason
// (and the system or TLS library error in `native`) when the CA file cannot be
// loaded; nothing is kept then, so the next connection tries again. Throws
// when a context cannot be made at all. Callable from any thread.
std::shared_ptr<boost::asio::ssl::context> SharedTlsContext(bool verify, const std::string& caFile, int& native,
                                                           std::string& reason);

}  // namespace Brantel
