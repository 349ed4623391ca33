#pragma once
// The names that the command queue, the authentication session and the
// commands read and write in a command's result, and the gateway headers
// they set beyond those of the common library (the access token, the mid and
// the channel token headers are Brantel's, in HttpResourceCache.h).
#include <Brantel/DataSet.h>

namespace kavo {
namespace thrift {

// The item of a result that holds the answer.
constexpr char kResponseKey[] = "Response";

// Optional data of a result.
constexpr char kHttpStatusKey[] = "http_status_code";  // the HTTP status of the exchange
constexpr char kThriftErrorKey[] = "thrift_err_code";  // present only when the call failed
constexpr char kThriftMessageKey[] = "thrift_err_msg";
constexpr char kBrantelErrorKey[] = "brantel_err_code";  // the client's E_ code
constexpr char kSystemErrorKey[] = "sys_err_code";      // its native value

// "thrift_err_code" of a command that made no call: there is no operation
// behind it, or nothing to call it with. A final answer: the command queue
// neither sends it again nor starts a recovery for it.
constexpr int kNotPerformedCode = 3000;
constexpr char kNotPerformedMessage[] = "the command makes no call";

// Records in `result` that the command made no call.
inline void RecordNotPerformed(Brantel::CDataSet& result) {
  result.AddOptionalData(kThriftErrorKey, kNotPerformedCode);
  result.AddOptionalData(kThriftMessageKey, kNotPerformedMessage);
}

// The renewed access token of a reply; the workers keep its value in the
// result under the same name.
constexpr char kNextAccessHeader[] = "X-Kavo-Next-Access";
// The application name on every authentication request.
constexpr char kApplicationHeader[] = "X-Kavo-Application";

}  // namespace thrift
}  // namespace kavo
