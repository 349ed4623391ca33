#pragma once
// The message road of the test gateway: sendMessage echoes the message it is
// given back to its sender, as a gateway with a single mailbox would.
//
// sendMessage answers with the message as sent, given a new id ("m1", "m2",
// ... in order of arrival over the gateway), a createdTime (the wall clock in
// milliseconds, later than every one given before) and, when the call's
// access token names a sender (SetSender), that sender's mid as "from". The
// same message is logged on the polling stream (GatewayPolling) as an
// operation of type RECEIVE_MESSAGE under the stream's next revision, with
// the message's createdTime, before the answer goes out: a client that polls
// finds its message on the stream once it has the answer.
//
// The access token of a call is the one inside an encrypted request's header
// block, else the request's "X-Kavo-Access" header.
//
// The object sets itself as the default answer of sendMessage on the gateway
// (which must serve the talk service: RegisterGatewayServices). Answers
// queued on the gateway come first, so a test scripts failures on top; a
// call answered that way is neither echoed nor queued.
//
// Threads: answers are made on the gateway's connection threads; every member
// may be called from any thread. The object and the polling stream must
// outlive the gateway's serving: stop or destroy the gateway first.
#include <any>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "GatewayPolling.h"
#include "TestGateway.h"
#include "stock/gateway_types.h"

namespace testing_peers {

class GatewayMessages {
 public:
  // One message as the gateway answered it.
  struct Sent {
    stock::thriftv1::Message message;  // as answered (id, createdTime, from filled in)
    std::string access_token;          // of the call
    int32_t seq = 0;                   // the call's seq argument
    int64_t revision = 0;              // of its RECEIVE_MESSAGE operation
  };

  GatewayMessages(TestGateway& gateway, GatewayPolling& polling);
  GatewayMessages(const GatewayMessages&) = delete;
  GatewayMessages& operator=(const GatewayMessages&) = delete;

  // Messages sent with `access_token` come from `mid`.
  void SetSender(const std::string& access_token, const std::string& mid);

  // Every message answered, in order.
  std::vector<Sent> Messages() const;

 private:
  std::any Send(const GatewayCall& call);

  GatewayPolling& polling_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> senders_;  // access token -> mid
  std::vector<Sent> sent_;
  int64_t last_created_ = 0;
};

}  // namespace testing_peers
