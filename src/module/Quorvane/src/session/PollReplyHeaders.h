#pragma once
// The headers of a poll's reply as the polling session reads them: the hold
// time-out that the gateway asks for, the next access token, the connection
// info number and the session header. The maps hold header names in lower
// case.
//
// Threading: stateless, callable from any thread.
#include <map>
#include <string>

#include <Brantel/HttpClient.h>

#include "QuorvaneExport.h"

namespace kavo {
namespace thrift {

constexpr char kNextAccessKey[] = "x-kavo-next-access";
constexpr char kConnectionInfoHeader[] = "x-fcr";

// The value of the header `lowerName`; empty when there is none.
std::string HeaderValue(const std::map<std::string, std::string>& headers, const char* lowerName);
// A whole decimal number that fits an int: an optional minus sign, then
// digits only.
bool ReadInteger(const std::string& text, int* value);

// The longest hold time taken from a reply, in seconds: far above the
// minutes that the gateway asks for, and low enough that the time-out and
// its milliseconds stay within an int.
constexpr int kMaxPollHoldSeconds = 24 * 60 * 60;

// The poll time-out that a reply's "X-Kavo-HTTP" asks for: T + 10 for its
// first "TO" entry when T is greater than 30, else 0. T is the entry's
// leading number as atoi reads it (white space, a sign, digits, the rest
// ignored), and counts as kMaxPollHoldSeconds when it is more, however many
// digits it has. Names in lower case.
QUORVANE_API int __extractTimeoutHeader(std::map<std::string, std::string>& headers);
// The value of the "ka" entry of a "key=value;key=value" text, trimmed;
// empty when there is none.
QUORVANE_API std::string buildXKavoAccessToken(const std::string& text);
// The client's "X-FS" response header; empty for a null client.
QUORVANE_API std::string __extractXFSHeader(Brantel::IHttpClient* client);

}  // namespace thrift
}  // namespace kavo
