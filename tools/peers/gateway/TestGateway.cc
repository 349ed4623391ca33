#include "TestGateway.h"

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace testing_peers {

namespace thrift = apache::thrift;
using thrift::TApplicationException;
using thrift::protocol::TCompactProtocol;
using thrift::transport::TMemoryBuffer;

const std::vector<std::string> kTalkServicePaths = {"/api/v4/TalkService.do", "/S4", "/P4", "/C4"};
const std::vector<std::string> kChannelServicePaths = {"/CH4"};
const std::vector<std::string> kBuddyServicePaths = {"/BUDDY4"};
const std::vector<std::string> kShopServicePaths = {"/SHOP4"};
const std::vector<std::string> kGatewayPaths = {"/api/v4/TalkService.do", "/S4", "/P4", "/C4",
                                                "/CH4",                   "/BUDDY4", "/SHOP4"};

namespace {

constexpr char kThriftContentType[] = "application/x-thrift";

// The call being served on this thread, for OnCall.
struct ActiveCall {
  const TestGateway* gateway;
  GatewayCall* call;
  const GatewayAnswer* answer;
};
thread_local ActiveCall* t_active = nullptr;

std::shared_ptr<TMemoryBuffer> BufferOf(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  if (!bytes.empty()) buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return buffer;
}

std::shared_ptr<TCompactProtocol> ProtocolOver(std::shared_ptr<TMemoryBuffer> buffer) {
  return std::make_shared<TCompactProtocol>(std::move(buffer), kGatewayStringLimit, kGatewayContainerLimit);
}

HttpReply ThriftReply(std::string body) {
  return HttpReply::Ok(std::move(body)).Header("Content-Type", kThriftContentType);
}

}  // namespace

// ---------------------------------------------------------------- GatewayAnswer

GatewayAnswer GatewayAnswer::Result(std::any record) {
  GatewayAnswer a;
  a.kind = Kind::kResult;
  a.result = std::move(record);
  return a;
}

GatewayAnswer GatewayAnswer::Exception(TApplicationException::TApplicationExceptionType type, std::string message) {
  GatewayAnswer a;
  a.kind = Kind::kException;
  a.exception_type = type;
  a.message = std::move(message);
  return a;
}

GatewayAnswer GatewayAnswer::Raw(std::string bytes) {
  GatewayAnswer a;
  a.kind = Kind::kRaw;
  a.bytes = std::move(bytes);
  return a;
}

GatewayAnswer GatewayAnswer::Http(int status, std::string body) {
  GatewayAnswer a;
  a.kind = Kind::kHttp;
  a.status = status;
  a.bytes = std::move(body);
  return a;
}

GatewayAnswer GatewayAnswer::Close() {
  GatewayAnswer a;
  a.kind = Kind::kClose;
  return a;
}

GatewayAnswer GatewayAnswer::Reset() {
  GatewayAnswer a;
  a.kind = Kind::kReset;
  return a;
}

GatewayAnswer& GatewayAnswer::After(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

GatewayAnswer& GatewayAnswer::Held() {
  hold = true;
  return *this;
}

GatewayAnswer& GatewayAnswer::WithHeader(std::string name, std::string value) {
  headers.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

std::string CompactExceptionReply(const std::string& name, int32_t seqid,
                                  TApplicationException::TApplicationExceptionType type, const std::string& message) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocol protocol(buffer);
  protocol.writeMessageBegin(name, thrift::protocol::T_EXCEPTION, seqid);
  TApplicationException(type, message).write(&protocol);
  protocol.writeMessageEnd();
  return buffer->getBufferAsString();
}

// ---------------------------------------------------------------- TestGateway

TestGateway::TestGateway(HttpPeerOptions options) : peer_(std::move(options)) {}

TestGateway::~TestGateway() { Stop(); }

void TestGateway::Stop() { peer_.Stop(); }

void TestGateway::AddService(const std::vector<std::string>& paths, std::shared_ptr<thrift::TProcessor> processor) {
  for (const std::string& path : paths) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      processors_[path] = processor;
    }
    peer_.Route("POST", path, [this, path](const RecordedRequest& request) { return Serve(path, request); });
  }
}

void TestGateway::SetAnswer(const std::string& method, GatewayAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  defaults_[method] = std::move(answer);
}

void TestGateway::QueueAnswer(const std::string& method, GatewayAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_[method].push_back(std::move(answer));
}

void TestGateway::ClearAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  defaults_.clear();
  queued_.clear();
}

GatewayAnswer TestGateway::NextAnswer(const std::string& method) {
  std::lock_guard<std::mutex> lock(mu_);
  auto queue = queued_.find(method);
  if (queue != queued_.end() && !queue->second.empty()) {
    GatewayAnswer next = std::move(queue->second.front());
    queue->second.pop_front();
    return next;
  }
  auto fixed = defaults_.find(method);
  return fixed != defaults_.end() ? fixed->second : GatewayAnswer::Default();
}

void TestGateway::Record(GatewayCall call) {
  std::lock_guard<std::mutex> lock(mu_);
  call.index = calls_.size();
  calls_.push_back(std::move(call));
  cv_.notify_all();
}

std::size_t TestGateway::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

std::vector<GatewayCall> TestGateway::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

GatewayCall TestGateway::Call(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  return index < calls_.size() ? calls_[index] : GatewayCall();
}

bool TestGateway::WaitForCalls(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::any TestGateway::OnCall(const std::string& service, const std::string& method, std::any args) {
  if (t_active && t_active->gateway == this) {
    t_active->call->handled = true;
    t_active->call->service = service;
    t_active->call->args = std::move(args);
    return t_active->answer->kind == GatewayAnswer::Kind::kResult ? t_active->answer->result : std::any();
  }
  // A handler driven directly, outside any request.
  GatewayAnswer answer = NextAnswer(method);
  GatewayCall call;
  call.message_ok = true;
  call.name = method;
  call.handled = true;
  call.service = service;
  call.args = std::move(args);
  Record(std::move(call));
  return answer.kind == GatewayAnswer::Kind::kResult ? answer.result : std::any();
}

HttpReply TestGateway::Serve(const std::string& path, const RecordedRequest& request) {
  GatewayCall call;
  call.path = path;
  call.request = request;
  try {
    auto header = ProtocolOver(BufferOf(request.body));
    header->readMessageBegin(call.name, call.type, call.seqid);
    call.message_ok = true;
  } catch (const thrift::TException& e) {
    // No message to answer under: an exception reply without name or id.
    call.name.clear();
    call.seqid = 0;
    Record(std::move(call));
    return ThriftReply(CompactExceptionReply("", 0, TApplicationException::PROTOCOL_ERROR,
                                             std::string("request body is not a compact-protocol message: ") +
                                                 e.what()));
  }

  const GatewayAnswer answer = NextAnswer(call.name);
  std::shared_ptr<thrift::TProcessor> processor;
  {
    std::lock_guard<std::mutex> lock(mu_);
    processor = processors_[path];
  }
  // The processor runs for every answer, so that the call's arguments are
  // recorded whatever goes back.
  auto out = std::make_shared<TMemoryBuffer>();
  std::string failure;
  TApplicationException::TApplicationExceptionType failure_type = TApplicationException::PROTOCOL_ERROR;
  ActiveCall active{this, &call, &answer};
  ActiveCall* outer = t_active;
  t_active = &active;
  try {
    if (!processor->process(ProtocolOver(BufferOf(request.body)), ProtocolOver(out), nullptr)) {
      failure = "message type " + std::to_string(call.type) + " is neither call nor oneway";
      failure_type = TApplicationException::INVALID_MESSAGE_TYPE;
    }
  } catch (const std::exception& e) {
    failure = std::string("the call could not be read: ") + e.what();
  }
  t_active = outer;
  const std::string name = call.name;
  const int32_t seqid = call.seqid;
  Record(std::move(call));

  HttpReply reply;
  switch (answer.kind) {
    case GatewayAnswer::Kind::kDefault:
    case GatewayAnswer::Kind::kResult:
      if (!failure.empty())
        reply = ThriftReply(CompactExceptionReply(name, seqid, failure_type, failure));
      else
        reply = ThriftReply(out->getBufferAsString());
      break;
    case GatewayAnswer::Kind::kException:
      reply = ThriftReply(CompactExceptionReply(name, seqid, answer.exception_type, answer.message));
      break;
    case GatewayAnswer::Kind::kRaw:
      reply = ThriftReply(answer.bytes);
      break;
    case GatewayAnswer::Kind::kHttp:
      reply = HttpReply::Status(answer.status, answer.bytes);
      break;
    case GatewayAnswer::Kind::kClose:
      reply = HttpReply::Close();
      break;
    case GatewayAnswer::Kind::kReset:
      reply = HttpReply::Reset();
      break;
  }
  for (const HttpHeader& h : answer.headers) reply.headers.push_back(h);
  reply.delay = answer.delay;
  reply.hold = answer.hold;
  return reply;
}

}  // namespace testing_peers
