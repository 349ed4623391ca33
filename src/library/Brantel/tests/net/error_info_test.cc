// Error codes, their names, and the names of socket errors.

#include <Brantel/ErrorInfo.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Each row pairs a code with its expected name. The rows with empty names (7, -15 and -199) fall
// between named codes, including the gap from -15 to -199 inside the negative range, so they check
// that an unnamed value gives empty text rather than the name of a neighbouring code.
TEST(ErrorInfo, CodeNames) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0, "E_SUCCESS"},
      {-1, "E_DNS_FAIL"},
      {-2, "E_CONN_FAIL"},
      {-3, "E_RCV_FAIL"},
      {-4, "E_SND_FAIL"},
      {-5, "E_KICKOUT"},
      {-6, "E_OUT_OF_MEMORY"},
      {-7, "E_INVALID_PARAMETER"},
      {-8, "E_CONN_TIMEOUT"},
      {-9, "E_PROTOCOL_ERROR"},
      {-10, "E_END_OF_FILE"},
      {-11, "E_HEALTH_CHECK"},
      {-12, "E_READ_ERROR"},
      {-13, "E_SND_TIMEOUT"},
      {-14, "E_RCV_TIMEOUT"},
      {-200, "E_UNKNOWN"},
      {346, "E_HTTP_HEADERS_MULTIPLE_CONTENT_LENGTH"},
      {0x140000DB, "E_UNEXPECTED_ERROR"},
      {7, ""},
      {-15, ""},
      {-199, ""},
  };
  // Streaming the code after the check labels a failing row with the value that failed, since the
  // names alone would not show which literal was looked up.
  for (const Case& c : cases) EXPECT_EQ(Brantel::__get_error_string(c.code), c.name) << c.code;
  // These two checks tie the table's literals to the named constants; 335544539 is the decimal
  // form of the 0x140000DB row, so both spellings must agree.
  EXPECT_EQ(Brantel::E_KICKOUT, -5);
  EXPECT_EQ(Brantel::E_UNEXPECTED_ERROR, 335544539);
}

// Names come from the boost::asio::error symbol a code matches, so EAGAIN and EWOULDBLOCK both
// give "error::would_block". Only system-category codes are named here: the same ECONNRESET in the
// generic category gives empty text, as do ENOENT and the resolver and SSL category codes.
TEST(ErrorInfo, SocketErrorNamesGoBySymbol) {
  using boost::system::error_code;
  const auto& sys = boost::system::system_category();
  struct Case {
    error_code ec;
    const char* name;
  } cases[] = {
      {boost::asio::error::eof, "error::eof"},
      {error_code(ESHUTDOWN, sys), "error::shut_down"},
      {error_code(ETIMEDOUT, sys), "error::timed_out"},
      {error_code(EWOULDBLOCK, sys), "error::would_block"},
      {error_code(EAGAIN, sys), "error::would_block"},
      {error_code(ECANCELED, sys), "error::operation_aborted"},
      {error_code(EOPNOTSUPP, sys), "error::operation_not_supported"},
      {error_code(ENOTSOCK, sys), "error::not_socket"},
      {error_code(ENOPROTOOPT, sys), "error::no_protocol_option"},
      {error_code(EPERM, sys), "error::no_permission"},
      {error_code(ENOMEM, sys), "error::no_memory"},
      {error_code(EMFILE, sys), "error::no_descriptors"},
      {error_code(ENETUNREACH, sys), "error::network_unreachable"},
      {error_code(ENETRESET, sys), "error::network_reset"},
      {error_code(ENAMETOOLONG, sys), "error::name_too_long"},
      {error_code(EINVAL, sys), "error::invalid_argument"},
      {error_code(EINTR, sys), "error::interrupted"},
      {error_code(ECONNABORTED, sys), "error::connection_aborted"},
      {error_code(ECONNRESET, sys), "error::connection_reset"},
      {error_code(ECONNREFUSED, sys), "error::connection_refused"},
      {error_code(EBADF, sys), "error::bad_descriptor"},
      {error_code(EHOSTUNREACH, sys), "error::host_unreachable"},
      {error_code(EADDRINUSE, sys), "error::address_in_use"},
      {error_code(EISCONN, sys), "error::already_connected"},
      {error_code(EALREADY, sys), "error::already_started"},
      {error_code(EPIPE, sys), "error::broken_pipe"},
      {boost::asio::error::connection_refused, "error::connection_refused"},
      {error_code(ENOENT, sys), ""},
      {error_code(ECONNRESET, boost::system::generic_category()), ""},
      {boost::asio::error::host_not_found, ""},
      {boost::asio::ssl::error::stream_truncated, ""},
  };
  // The code's message labels a failing row, because two rows can share one expected name.
  for (const Case& c : cases) EXPECT_EQ(Brantel::__get_error_string(c.ec), c.name) << c.ec.message();
}

// A short read is judged from both fields together. The same native value counts under E_KICKOUT,
// E_SUCCESS or E_RCV_FAIL but not under E_CONN_FAIL or E_SND_FAIL, and a plain end of stream never
// counts.
TEST(ErrorInfo, TlsShortRead) {
  const int truncated = static_cast<int>(boost::asio::ssl::error::stream_truncated);
  // ERR_PACK builds the packed OpenSSL error value for the SSL library with this reason, so it can
  // be stored as a native code.
  const int unexpectedEof = static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_EOF_WHILE_READING));
  struct Case {
    int code, native;
    bool shortRead;
  } cases[] = {
      {Brantel::E_KICKOUT, static_cast<int>(Brantel::E_UNEXPECTED_ERROR), true},
      {Brantel::E_SUCCESS, static_cast<int>(Brantel::E_UNEXPECTED_ERROR), true},
      {Brantel::E_KICKOUT, truncated, true},
      {Brantel::E_RCV_FAIL, truncated, true},
      {Brantel::E_RCV_FAIL, unexpectedEof, true},
      // The same values behind other failures, and the plain end of stream.
      {Brantel::E_CONN_FAIL, truncated, false},
      {Brantel::E_SND_FAIL, unexpectedEof, false},
      {Brantel::E_KICKOUT, static_cast<int>(boost::asio::error::eof), false},
      {Brantel::E_RCV_FAIL, ECONNRESET, false},
      {Brantel::E_SUCCESS, 0, false},
  };
  for (const Case& c : cases) {
    // Every row starts from a default ERROR_INFO and sets only two fields, which relies on the
    // zeroed defaults that StartsCleared checks.
    Brantel::ERROR_INFO info;
    info.nErrorCode = c.code;
    info.nSystemErrorCode = c.native;
    EXPECT_EQ(Brantel::IsTlsShortRead(info), c.shortRead) << c.code << " " << c.native;
  }
}

TEST(ErrorInfo, StartsCleared) {
  Brantel::ERROR_INFO info;
  EXPECT_EQ(info.nErrorCode, 0);
  EXPECT_EQ(info.nSystemErrorCode, 0);
  EXPECT_EQ(info.strSystemErrorMessage, "");
  EXPECT_EQ(info.nCertificateError, 0);
}

}  // namespace
