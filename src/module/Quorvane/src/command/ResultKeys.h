#pragma once
// The names that the command queue, the authentication session and the
// commands read and write in a command's result, and the gateway headers
// they set beyond those of the common library (the access token, the mid and
// the channel token headers are Brantel's, in HttpResourceCache.h).
#include <string>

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

// "thrift_err_code" of a command that the queue let go of before its answer:
// a new login or a logout ended the session that was to run it (or send it
// again). The command made no call for this answer, and it is the last.
constexpr int kDroppedCode = 3001;

// Records in `result` that the queue dropped the command; `why` names what
// ended its session.
inline void RecordDropped(Brantel::CDataSet& result, const std::string& why) {
  result.AddOptionalData(kThriftErrorKey, kDroppedCode);
  result.AddOptionalData(kThriftMessageKey, "the command was dropped unanswered: " + why);
}

inline bool IsDropped(const Brantel::CDataSet& result) {
  return result.OptionalDataExists(kThriftErrorKey) &&
         result.GetOptionalData(kThriftErrorKey).int32Val() == kDroppedCode;
}

// The renewed access token of a reply; the workers keep its value in the
// result under the same name.
constexpr char kNextAccessHeader[] = "X-Kavo-Next-Access";
// The application name on every authentication request.
constexpr char kApplicationHeader[] = "X-Kavo-Application";

}  // namespace thrift
}  // namespace kavo
