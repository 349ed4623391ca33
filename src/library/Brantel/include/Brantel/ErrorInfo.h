#pragma once
// The library's error codes, their names, and the error record through which a
// connection or an HTTP client reports its last failure.
//
// Thread safety: the constants and the name functions are safe from any thread.
// An ERROR_INFO is a plain value; the object that owns one says who writes it.

#include <Brantel/Export.h>

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace Brantel {

// The one table of E_ codes: X(name, value). Expanded below into constants and,
// in ErrorInfo.cc, into the name lookup; add a code here and nowhere else.
#define BRANTEL_ERROR_CODES(X)                                  \
  X(E_SUCCESS, 0)                                               \
  X(E_DNS_FAIL, -1)                                             \
  X(E_CONN_FAIL, -2)                                            \
  X(E_RCV_FAIL, -3)                                             \
  X(E_SND_FAIL, -4)                                             \
  X(E_KICKOUT, -5)                                              \
  X(E_OUT_OF_MEMORY, -6)                                        \
  X(E_INVALID_PARAMETER, -7)                                    \
  X(E_CONN_TIMEOUT, -8)                                         \
  X(E_PROTOCOL_ERROR, -9)                                       \
  X(E_END_OF_FILE, -10)                                         \
  X(E_HEALTH_CHECK, -11)                                        \
  X(E_READ_ERROR, -12)                                          \
  X(E_SND_TIMEOUT, -13)                                         \
  X(E_RCV_TIMEOUT, -14)                                         \
  X(E_UNKNOWN, -200)                                            \
  X(E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH, 346)                \
  X(E_UNEXPECTED_ERROR, 0x140000DB)

#define BRANTEL_DECLARE_ERROR_CODE(name, value) constexpr std::int32_t name = value;
BRANTEL_ERROR_CODES(BRANTEL_DECLARE_ERROR_CODE)
#undef BRANTEL_DECLARE_ERROR_CODE

// The error record of a connection and of an HTTP client.
struct BRANTEL_API ERROR_INFO {
  ERROR_INFO() : nErrorCode(0), nSystemErrorCode(0), nCertificateError(0) {}

  // One of the E_ codes; E_SUCCESS when cleared.
  std::int32_t nErrorCode;
  // The system or TLS-library value behind the failure (ECONNREFUSED for a
  // refused connection, 0 for a time-out).
  std::int32_t nSystemErrorCode;
  // The system's message for nSystemErrorCode.
  std::string strSystemErrorMessage;
  // The last X.509 verification result of a TLS connection (for example 10
  // expired, 18 self-signed leaf, 19 self-signed certificate in the chain);
  // 0 when none, always 0 for plain TCP.
  std::int32_t nCertificateError;
};

// Whether the record is that of a TLS short read: the native value
// E_UNEXPECTED_ERROR, or a receive that ended (E_KICKOUT or E_RCV_FAIL) on
// the TLS library's value for a stream cut without a close notification.
BRANTEL_API bool IsTlsShortRead(const ERROR_INFO& info);

// The name of an E_ code ("E_KICKOUT" for -5); empty text for any other value.
BRANTEL_API std::string __get_error_string(int code);

// The name of a low-level error for log entries: "error::eof" for the end of
// stream, "error::connection_refused" and the like for the system errors of the
// communicators' table (matched by POSIX symbol); empty text for anything else.
BRANTEL_API std::string __get_error_string(const boost::system::error_code& ec);

}  // namespace Brantel
