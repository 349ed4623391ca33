#pragma once
// Which HTTP header values the client's request log may show. Credentials
// travel in headers (access and channel tokens, authorisation, cookies, the
// gateway's session and wrapped key), and the log must never hold them: the
// summary of a request shows such a header by name with kRedactedHeaderValue
// (HttpClient.h) in place of its value.
//
// Threading: pure functions, callable from any thread.
#include <Brantel/HttpClient.h>

#include <string>

namespace Brantel {

// Whether a header of this name may carry a secret: one of the names of the
// table in HttpHeaderRedaction.cc, or a name containing one of its words,
// compared without regard to letter case.
bool IsSecretHeader(const std::string& name);

// The value to log for a header: the value itself, or kRedactedHeaderValue
// for a header that may carry a secret.
std::string LoggedHeaderValue(const std::string& name, const std::string& value);

}  // namespace Brantel
