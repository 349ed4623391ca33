#include <Brantel/ErrorInfo.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Brantel {
namespace {

struct ErrorName {
  int code;
  const char* name;
};

#define BRANTEL_ERROR_NAME_ROW(name, value) {value, #name},
constexpr ErrorName kErrorNames[] = {BRANTEL_ERROR_CODES(BRANTEL_ERROR_NAME_ROW)};
#undef BRANTEL_ERROR_NAME_ROW

// System errors named in the communicators' log entries, by POSIX symbol so
// that every platform maps its own numbers to the same names.
constexpr ErrorName kSystemErrorNames[] = {
    {ESHUTDOWN, "error::shut_down"},
    {ETIMEDOUT, "error::timed_out"},
    {EWOULDBLOCK, "error::would_block"},
    {EAGAIN, "error::would_block"},
    {ECANCELED, "error::operation_aborted"},
    {EOPNOTSUPP, "error::operation_not_supported"},
    {ENOTSOCK, "error::not_socket"},
    {ENOPROTOOPT, "error::no_protocol_option"},
    {EPERM, "error::no_permission"},
    {ENOMEM, "error::no_memory"},
    {EMFILE, "error::no_descriptors"},
    {ENETUNREACH, "error::network_unreachable"},
    {ENETRESET, "error::network_reset"},
    {ENAMETOOLONG, "error::name_too_long"},
    {EINVAL, "error::invalid_argument"},
    {EINTR, "error::interrupted"},
    {ECONNABORTED, "error::connection_aborted"},
    {ECONNRESET, "error::connection_reset"},
    {ECONNREFUSED, "error::connection_refused"},
    {EBADF, "error::bad_descriptor"},
    {EHOSTUNREACH, "error::host_unreachable"},
    {EADDRINUSE, "error::address_in_use"},
    {EISCONN, "error::already_connected"},
    {EALREADY, "error::already_started"},
    {EPIPE, "error::broken_pipe"},
};

}  // namespace

std::string __get_error_string(int code) {
  for (const ErrorName& row : kErrorNames) {
    if (row.code == code) return row.name;
  }
  return std::string();
}

std::string __get_error_string(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof) return "error::eof";
  if (ec.category() != boost::system::system_category()) return std::string();
  for (const ErrorName& row : kSystemErrorNames) {
    if (row.code == ec.value()) return row.name;
  }
  return std::string();
}

bool IsTlsShortRead(const ERROR_INFO& info) {
  const int native = info.nSystemErrorCode;
  if (static_cast<std::uint32_t>(native) == static_cast<std::uint32_t>(E_UNEXPECTED_ERROR)) return true;
  if (info.nErrorCode != E_KICKOUT && info.nErrorCode != E_RCV_FAIL) return false;
  // OpenSSL 3 reports the cut as a truncated stream, or as an unexpected end
  // of file in its own error space, depending on where the read stopped.
  return native == static_cast<int>(boost::asio::ssl::error::stream_truncated) ||
         static_cast<unsigned long>(native) == ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

}  // namespace Brantel
