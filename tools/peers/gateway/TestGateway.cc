/*
 * Serves thrift-over-HTTP calls for tests. Serve refuses bad framing, decrypts the body when
 * asked, reads the message header and picks an answer, queued before default. It then runs the
 * service processor and passes the reply to Finish, which gzips, seals, adds headers, remembers
 * sessions and records the call. Handlers report through OnCall, where a thread-local pointer ties
 * them to the request served on that thread, so their args land in that call and the chosen answer
 * supplies the result. mu_ guards answers, processors, sessions and the call log; cv_ wakes
 * WaitForCalls.
 */
#include "TestGateway.h"

#include <algorithm>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace testing_peers {

namespace thrift = apache::thrift;
using thrift::TApplicationException;
using thrift::protocol::TCompactProtocol;
using thrift::transport::TMemoryBuffer;

// The talk service is reachable on four paths; each other service has one.
const std::vector<std::string> kTalkServicePaths = {"/api/v4/TalkService.do", "/S4", "/P4", "/C4"};
const std::vector<std::string> kChannelServicePaths = {"/CH4"};
const std::vector<std::string> kBuddyServicePaths = {"/BUDDY4"};
const std::vector<std::string> kShopServicePaths = {"/SHOP4"};
// This list repeats the union of the four per-service lists, so a path added to one of them must
// be added here too.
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
// Serve saves and restores this pointer around processing, so a nested Serve on the same thread
// leaves the outer call in place afterwards.
thread_local ActiveCall* t_active = nullptr;

// The result record that `answer` gives for `call`; empty for every kind but
// kResult.
std::any ResultOf(const GatewayAnswer& answer, const GatewayCall& call) {
  // Only kResult answers hand the handler a record. For every other kind the handler gets an empty
  // any, and Serve builds the reply itself.
  if (answer.kind != GatewayAnswer::Kind::kResult) return std::any();
  // A compute function wins over a fixed record. It sees the call as recorded so far, decoded args
  // included.
  return answer.compute ? answer.compute(call) : answer.result;
}

std::shared_ptr<TMemoryBuffer> BufferOf(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  // An empty body leaves the buffer empty; reading a message from it fails, and Serve turns that
  // failure into its protocol-error reply.
  if (!bytes.empty()) buffer->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return buffer;
}

std::shared_ptr<TCompactProtocol> ProtocolOver(std::shared_ptr<TMemoryBuffer> buffer) {
  // These limits bound how large a string or container a decoded request may declare.
  return std::make_shared<TCompactProtocol>(std::move(buffer), kGatewayStringLimit, kGatewayContainerLimit);
}

// Why a proxy in front of the gateway would refuse the request's head, as
// nginx does; empty when it would pass it on.
std::string RefusedFraming(const RecordedRequest& request) {
  // This check runs before decryption, so a refused request is recorded with its reason and no
  // call name.
  if (request.HasHeader("Content-Length") && request.HasHeader("Transfer-Encoding"))
    return "the request says both Content-Length and Transfer-Encoding";
  if (request.version == "HTTP/1.1" && !request.HasHeader("Host")) return "an HTTP/1.1 request without Host";
  return std::string();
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

GatewayAnswer GatewayAnswer::Computed(std::function<std::any(const GatewayCall& call)> compute) {
  GatewayAnswer a;
  a.kind = Kind::kResult;
  a.compute = std::move(compute);
  return a;
}

// Serve writes this answer as a T_EXCEPTION under the call's own name and seqid; the handler gets
// no result.
GatewayAnswer GatewayAnswer::Exception(TApplicationException::TApplicationExceptionType type, std::string message) {
  GatewayAnswer a;
  a.kind = Kind::kException;
  a.exception_type = type;
  a.message = std::move(message);
  return a;
}

// Raw bytes go out as a thrift-typed body unchanged. Serve marks them non-thrift, so they are
// sealed only when Encrypted() is set.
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

// The setters return *this, so an answer can be chained, as in Computed(f).After(wait).Gzipped().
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

GatewayAnswer& GatewayAnswer::WithInnerHeader(std::string name, std::string value) {
  inner_headers.push_back(HttpHeader{std::move(name), std::move(value)});
  return *this;
}

GatewayAnswer& GatewayAnswer::Gzipped() {
  gzip = true;
  return *this;
}

GatewayAnswer& GatewayAnswer::Encrypted() {
  encryption = Encryption::kEncrypted;
  return *this;
}

GatewayAnswer& GatewayAnswer::Plain() {
  encryption = Encryption::kPlain;
  return *this;
}

std::string CompactExceptionReply(const std::string& name, int32_t seqid,
                                  TApplicationException::TApplicationExceptionType type, const std::string& message) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocol protocol(buffer);
  // The message is written in the compact protocol that the request used, with the caller's name
  // and seqid so the client can match it.
  protocol.writeMessageBegin(name, thrift::protocol::T_EXCEPTION, seqid);
  TApplicationException(type, message).write(&protocol);
  protocol.writeMessageEnd();
  return buffer->getBufferAsString();
}

// ---------------------------------------------------------------- TestGateway

TestGateway::TestGateway(HttpPeerOptions options) : peer_(std::move(options)) {}

TestGateway::TestGateway(HttpPeerOptions options, GatewayKeyPair key_pair)
    : key_pair_(std::move(key_pair)), peer_(std::move(options)) {}

GatewayKeyPair TestGateway::KeyPair() {
  std::lock_guard<std::mutex> lock(key_mu_);
  // The key pair is generated on first use and kept, so every unwrap sees the same key as any
  // KeyPair caller.
  if (!key_pair_) key_pair_ = GatewayKeyPair::Generate();
  return *key_pair_;
}

bool TestGateway::HasSession(const std::string& value) const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_.count(value) > 0;
}

void TestGateway::SetReplySession(const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  reply_session_ = value;
}

void TestGateway::ForgetSessions() {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.clear();
}

TestGateway::~TestGateway() { Stop(); }

void TestGateway::Stop() { peer_.Stop(); }

void TestGateway::AddService(const std::vector<std::string>& paths, std::shared_ptr<thrift::TProcessor> processor) {
  for (const std::string& path : paths) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Registering a path again replaces its processor here.
      processors_[path] = processor;
    }
    // The route captures this, so the peer must stop serving before the gateway goes; the
    // destructor calls Stop.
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
    // Queued answers are consumed one per call, oldest first. Once a method's queue is empty, its
    // default answers every later call.
    GatewayAnswer next = std::move(queue->second.front());
    queue->second.pop_front();
    return next;
  }
  auto fixed = defaults_.find(method);
  // Defaults are copied rather than consumed, so they answer any number of calls.
  return fixed != defaults_.end() ? fixed->second : GatewayAnswer::Default();
}

void TestGateway::Record(GatewayCall call) {
  std::lock_guard<std::mutex> lock(mu_);
  // index is the position in calls_ at record time, so calls are numbered in the order they
  // finish, not the order they arrived.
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

std::vector<GatewayCall> TestGateway::CallsOf(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<GatewayCall> calls;
  for (const GatewayCall& call : calls_) {
    if (call.name == method) calls.push_back(call);
  }
  return calls;
}

GatewayCall TestGateway::Call(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An out-of-range index gives a default-constructed call instead of throwing.
  return index < calls_.size() ? calls_[index] : GatewayCall();
}

bool TestGateway::WaitForCalls(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::any TestGateway::OnCall(const std::string& service, const std::string& method, std::any args) {
  // Comparing the gateway keeps one gateway's handler from writing into a call that another
  // gateway is serving on this thread.
  if (t_active && t_active->gateway == this) {
    t_active->call->handled = true;
    t_active->call->service = service;
    t_active->call->args = std::move(args);
    // Serve chose this answer before processing, so the handler's result matches the reply Serve
    // will build.
    return ResultOf(*t_active->answer, *t_active->call);
  }
  // A handler driven directly, outside any request.
  GatewayAnswer answer = NextAnswer(method);
  GatewayCall call;
  call.message_ok = true;
  call.name = method;
  call.handled = true;
  call.service = service;
  call.args = std::move(args);
  std::any result = ResultOf(answer, call);
  Record(std::move(call));
  return result;
}

bool TestGateway::OpenBody(GatewayCall* call, std::string* why) {
  const RecordedRequest& request = call->request;
  // The client writes no header with an empty value: empty is absent.
  const std::string fe = request.Header("x-fe");
  const std::string fcs = request.Header("x-fcs");
  const std::string fs = request.Header("x-fs");
  call->body = request.body;
  std::optional<Session> session;
  // A session is looked up only when x-fcs is absent; a wrapped key in x-fcs always takes
  // precedence over a named session.
  if (fcs.empty() && !fs.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(fs);
    if (it == sessions_.end()) {
      *why = "x-fs names an unknown session (" + fs + ") and no x-fcs came";
      return false;
    }
    session = it->second;
  }
  // A session set up by an encrypted reply keeps later requests that name it encrypted, even
  // without x-fe.
  call->encrypted = !fe.empty() || (session && session->encrypted);
  if (!call->encrypted) return true;

  std::string error;
  if (!fcs.empty()) {
    call->key_source = GatewayKeySource::kWrappedKey;
    call->wrapped_key = fcs;
    // Three cases: x-fcs unwraps a fresh key, x-fs naming an encrypted session reuses its key, and
    // x-fe with neither is refused.
    if (!KeyPair().UnwrapSessionKey(fcs, &call->session_key, &error)) {
      *why = "x-fcs: " + error;
      return false;
    }
  } else if (session && session->encrypted) {
    call->key_source = GatewayKeySource::kSession;
    call->session = fs;
    call->session_key = session->key;
  } else {
    *why = session ? "x-fe on the session " + fs + ", whose request was plain: no session key"
                   : std::string("x-fe without x-fcs or x-fs: no session key");
    return false;
  }
  // The encrypted pieces back to back, as the HTTP framing delivered them:
  // de-chunked by the peer, or passed on by length by a proxy that did it.
  GatewayPayload payload;
  if (!OpenGatewayRequest(call->session_key, request.body, &payload, &error)) {
    *why = "the encrypted body: " + error;
    return false;
  }
  call->inner_headers = std::move(payload.headers);
  for (const HttpHeader& h : call->inner_headers)
    if (HeaderNameIs(h.name, kGatewayAccessHeader)) {
      call->access_token = h.value;
      break;
    }
  // From here the body is the decrypted thrift message, which Serve decodes.
  call->body = std::move(payload.body);
  return true;
}

HttpReply TestGateway::Finish(GatewayCall call, const GatewayAnswer& answer, HttpReply reply, bool thrift) {
  const bool answered = reply.action == HttpReply::Action::kAnswer;
  call.answer = answer.kind;
  // Sealing needs an answered reply to an encrypted call. kAsRequest seals only thrift replies, so
  // a Raw or Http answer goes out plain unless Encrypted() was set.
  const bool seal = answered && call.encrypted &&
                    (answer.encryption == GatewayAnswer::Encryption::kEncrypted ||
                     (answer.encryption == GatewayAnswer::Encryption::kAsRequest && thrift));
  // Gzip runs before sealing. A sealed reply therefore carries Content-Encoding among its inner
  // headers, and a plain one carries it as an outer header.
  if (answered && answer.gzip) reply.body = GzipBytes(reply.body);
  if (seal) {
    HttpHeaders inner = answer.inner_headers;
    if (answer.gzip) inner.push_back(HttpHeader{"Content-Encoding", "gzip"});
    reply.body = GatewayEncrypt(call.session_key, GatewayReplyPlaintext(inner, reply.body));
    const bool own_fe = std::any_of(answer.headers.begin(), answer.headers.end(),
                                    [](const HttpHeader& h) { return HeaderNameIs(h.name, "x-fe"); });
    // x-fe is added only when the answer has not set one itself, which keeps the header from
    // appearing twice.
    if (!own_fe) reply.headers.push_back(HttpHeader{"x-fe", "1"});
    call.reply_encrypted = true;
  } else if (answered && answer.gzip) {
    reply.headers.push_back(HttpHeader{"Content-Encoding", "gzip"});
  }
  // The answer's own headers come after those added above.
  for (const HttpHeader& h : answer.headers) reply.headers.push_back(h);
  reply.delay = answer.delay;
  reply.hold = answer.hold;
  if (answered) {
    // The client names the session in its next requests on the connection:
    // remember what it stands for before the reply can reach it.
    std::lock_guard<std::mutex> lock(mu_);
    const bool own_fs = std::any_of(answer.headers.begin(), answer.headers.end(),
                                    [](const HttpHeader& h) { return HeaderNameIs(h.name, "x-fs"); });
    // reply_session_ names a session on every answered reply unless the answer sets its own x-fs.
    if (!own_fs && !reply_session_.empty()) reply.headers.push_back(HttpHeader{"x-fs", reply_session_});
    for (const HttpHeader& h : reply.headers)
      if (HeaderNameIs(h.name, "x-fs") && !h.value.empty()) sessions_[h.value] = Session{call.encrypted, call.session_key};
  }
  // Every request that reaches a reply is recorded here, after its reply is fully built.
  Record(std::move(call));
  return reply;
}

HttpReply TestGateway::Serve(const std::string& path, const RecordedRequest& request) {
  GatewayCall call;
  call.path = path;
  call.request = request;
  std::string why = RefusedFraming(request);
  if (!why.empty() || !OpenBody(&call, &why)) {
    call.refused = why;
    Record(std::move(call));
    // A refused call is recorded with call.refused set and is never passed to a processor.
    return HttpReply::Status(400, why).Header("Content-Type", "text/plain");
  }
  try {
    auto header = ProtocolOver(BufferOf(call.body));
    // Only the message header is read here, to learn the name that selects the answer; the
    // processor reads the body again from its start.
    header->readMessageBegin(call.name, call.type, call.seqid);
    call.message_ok = true;
  } catch (const thrift::TException& e) {
    // No message to answer under: an exception reply without name or id.
    call.name.clear();
    call.seqid = 0;
    // The reply counts as thrift, so on an encrypted call Finish seals it as the default answer's
    // settings say.
    return Finish(std::move(call), GatewayAnswer::Default(),
                  ThriftReply(CompactExceptionReply("", 0, TApplicationException::PROTOCOL_ERROR,
                                                    std::string("request body is not a compact-protocol message: ") +
                                                        e.what())),
                  true);
  }

  // The answer is picked before processing so that OnCall can hand its result to the handler.
  const GatewayAnswer answer = NextAnswer(call.name);
  std::shared_ptr<thrift::TProcessor> processor;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The processor is fetched under mu_ but run without it, so calls on other connection threads
    // proceed in parallel.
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
    // process returns false for a message type other than call or oneway. Exceptions derived from
    // std::exception are caught below, so t_active is always restored.
    if (!processor->process(ProtocolOver(BufferOf(call.body)), ProtocolOver(out), nullptr)) {
      failure = "message type " + std::to_string(call.type) + " is neither call nor oneway";
      failure_type = TApplicationException::INVALID_MESSAGE_TYPE;
    }
  } catch (const std::exception& e) {
    failure = std::string("the call could not be read: ") + e.what();
  }
  t_active = outer;

  HttpReply reply;
  bool thrift = true;
  switch (answer.kind) {
    case GatewayAnswer::Kind::kDefault:
    case GatewayAnswer::Kind::kResult:
      // A processor failure replaces a result answer with an exception reply; the other kinds
      // ignore the failure.
      if (!failure.empty())
        reply = ThriftReply(CompactExceptionReply(call.name, call.seqid, failure_type, failure));
      else
        reply = ThriftReply(out->getBufferAsString());
      break;
    case GatewayAnswer::Kind::kException:
      reply = ThriftReply(CompactExceptionReply(call.name, call.seqid, answer.exception_type, answer.message));
      break;
    case GatewayAnswer::Kind::kRaw:
      reply = ThriftReply(answer.bytes);
      // thrift=false tells Finish not to seal this reply under kAsRequest.
      thrift = false;
      break;
    case GatewayAnswer::Kind::kHttp:
      reply = HttpReply::Status(answer.status, answer.bytes);
      thrift = false;
      break;
    case GatewayAnswer::Kind::kClose:
      // Finish judges from the reply's action whether anything is sealed or any session is
      // remembered.
      reply = HttpReply::Close();
      break;
    case GatewayAnswer::Kind::kReset:
      reply = HttpReply::Reset();
      break;
  }
  return Finish(std::move(call), answer, std::move(reply), thrift);
}

}  // namespace testing_peers
