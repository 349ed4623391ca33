#pragma once
// The one interface between the test gateway and the handlers that tools/thriftgen
// generates for it from gateway.thrift (one handler per service, implementing the
// stock compiler's <Service>If). The stock processor decodes a call and invokes the
// handler; the handler passes the decoded arguments here and answers as told.
#include <any>
#include <string>

namespace testing_peers {

class IGatewayCallSink {
 public:
  virtual ~IGatewayCallSink() = default;

  // A call that the stock processor decoded. `args` holds the stock
  // <Service>_<method>_args record of the call, every decoded argument set.
  // Returns the answer: an empty std::any for the default reply (a
  // default-constructed success value, or an empty reply for a method without
  // result), or the stock <Service>_<method>_result record to answer with: its
  // success value when its flag is set, else its exception when that flag is
  // set, else the default reply. Called on the gateway's request thread.
  virtual std::any OnCall(const std::string& service, const std::string& method, std::any args) = 0;
};

}  // namespace testing_peers
