/*
 * Answers sendMessage by stamping the decoded message with an id, a strictly rising millisecond
 * createdTime and, when the call's token is registered, the sender's mid. It then logs the message
 * on the polling stream as a RECEIVE_MESSAGE operation and keeps a record of it. The constructor
 * installs Send as the gateway's sendMessage answer, so Send runs on connection threads and shares
 * senders_ and sent_ with SetSender and Messages under mu_.
 */
#include "GatewayMessages.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "stock/TalkService.h"

namespace testing_peers {

namespace stock_tv = stock::thriftv1;

GatewayMessages::GatewayMessages(TestGateway& gateway, GatewayPolling& polling) : polling_(polling) {
  gateway.SetAnswer("sendMessage",
                    GatewayAnswer::Computed([this](const GatewayCall& call) { return Send(call); }));
}

void GatewayMessages::SetSender(const std::string& access_token, const std::string& mid) {
  std::lock_guard<std::mutex> lock(mu_);
  senders_[access_token] = mid;
}

std::vector<GatewayMessages::Sent> GatewayMessages::Messages() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

std::any GatewayMessages::Send(const GatewayCall& call) {
  const auto* args = call.ArgsAs<stock_tv::TalkService_sendMessage_args>();
  if (args == nullptr) return std::any();  // not decoded: the default reply
  Sent sent;
  sent.message = args->message;
  sent.seq = args->seq;
  // Encrypted calls carry the token in the inner header block that the gateway decrypted; plain
  // calls carry it as an outer HTTP header.
  sent.access_token = call.encrypted ? call.access_token : call.request.Header(kGatewayAccessHeader);

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Numbering, timestamping and queueing share one lock, so ids, createdTime values and stream
  // revisions rise together across concurrent calls.
  std::lock_guard<std::mutex> lock(mu_);
  stock_tv::Message& message = sent.message;
  message.id = "m" + std::to_string(sent_.size() + 1);
  message.__isset.id = true;
  // This keeps createdTime rising within a single millisecond: two sends at now=1000 get 1000 and
  // 1001.
  last_created_ = std::max(now, last_created_ + 1);
  message.createdTime = last_created_;
  message.__isset.createdTime = true;
  auto sender = senders_.find(sent.access_token);
  if (sender != senders_.end()) {
    message.from_ = sender->second;
    message.__isset.from_ = true;
  }

  stock_tv::Operation operation;
  operation.type = stock_tv::OpType::RECEIVE_MESSAGE;
  operation.createdTime = message.createdTime;
  operation.message = message;
  operation.__isset.type = operation.__isset.createdTime = operation.__isset.message = true;
  sent.revision = polling_.QueueNextOperation(std::move(operation));

  stock_tv::TalkService_sendMessage_result result;
  result.success = message;
  result.__isset.success = true;
  sent_.push_back(std::move(sent));
  return result;
}

}  // namespace testing_peers
