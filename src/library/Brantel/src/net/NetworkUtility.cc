#include <Brantel/NetworkUtility.h>

#include <Brantel/Logger.h>

#include <unistd.h>

#include <boost/asio.hpp>

namespace Brantel {
namespace {

constexpr std::size_t kHostNameSize = 1024;

// Resolves the local host name and returns the first address for which
// `wanted` holds. A failed host-name read or lookup is silent; only
// exceptions are logged.
template <class Predicate>
std::string QueryLocalAddress(Predicate wanted) {
  try {
    char name[kHostNameSize] = {0};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    boost::asio::io_context io;  // private to this call
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(name, "", ec);
    if (ec) return std::string();
    for (const auto& entry : results) {
      const boost::asio::ip::address address = entry.endpoint().address();
      if (wanted(address)) return address.to_string();
    }
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "exception : %s", e.what());
  }
  return std::string();
}

}  // namespace

std::string query_ipv4() {
  return QueryLocalAddress([](const boost::asio::ip::address& a) { return a.is_v4(); });
}

std::string query_ipv6() {
  return QueryLocalAddress([](const boost::asio::ip::address& a) { return !a.is_v4(); });
}

}  // namespace Brantel
