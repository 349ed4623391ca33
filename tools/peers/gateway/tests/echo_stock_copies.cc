// The stock compiler declares the copy constructor and copy assignment of a
// service's argument and result records without defining them; the gateway's
// call records and answers hold those records by value (std::any), which
// needs them. For this test definition they are defined here as the defaults,
// for every such record, with the exception specification the stock header
// declares (noexcept where every field copies without throwing).
#include <CountService.h>
#include <EchoService.h>

#define PEERS_ECHO_STOCK_COPYABLE(T, SPEC) \
  T::T(const T&) SPEC = default;           \
  T& T::operator=(const T&) SPEC = default;

namespace peers_echo {
PEERS_ECHO_STOCK_COPYABLE(EchoService_echo_args, )
PEERS_ECHO_STOCK_COPYABLE(EchoService_echo_result, )
PEERS_ECHO_STOCK_COPYABLE(EchoService_ping_args, noexcept)
PEERS_ECHO_STOCK_COPYABLE(EchoService_notify_args, )
PEERS_ECHO_STOCK_COPYABLE(CountService_count_args, )
PEERS_ECHO_STOCK_COPYABLE(CountService_count_result, noexcept)
}  // namespace peers_echo
