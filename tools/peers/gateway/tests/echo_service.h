/*
 * Turns each service call into its args record and hands it to a call sink, then reads the sink's
 * std::any answer back as the matching result record. ServeEcho passes the gateway itself as that
 * sink, so every call the stock processor dispatches reaches the gateway's own record and answer
 * queue. On the test side, StockEcho drives the stock client. Whatever send_echo writes into its
 * output buffer is the request body to post, and Receive feeds a reply body into the input buffer
 * and reports the outcome as a tagged string. EchoSuccess builds the result record a queued answer
 * carries.
 */
#pragma once
// The echo definition's services as the test gateway's tests serve them:
// handlers as tools/thriftgen generates them (every call goes to the sink
// with its stock args record, and the sink's answer is returned or thrown),
// and the stock client over memory buffers.
#include <CountService.h>
#include <EchoService.h>
#include <TestGateway.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <any>
#include <memory>
#include <string>

namespace peers_echo_testing {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;

class EchoHandler : public peers_echo::EchoServiceIf {
 public:
  explicit EchoHandler(testing_peers::IGatewayCallSink* sink) : sink_(sink) {}

  // The args record gets both fields and both __isset flags, so the sink sees exactly what the
  // processor decoded.
  void echo(std::string& _return, const std::string& text, const int32_t times) override {
    peers_echo::EchoService_echo_args args;
    args.text = text;
    args.times = times;
    args.__isset.text = args.__isset.times = true;
    std::any answer = sink_->OnCall("EchoService", "echo", std::move(args));
    // An empty answer leaves `_return` as the processor passed it in, so the reply carries an
    // empty success value.
    if (!answer.has_value()) return;
    // The reference form of std::any_cast throws std::bad_any_cast if the answer holds any other
    // type than this method's result record.
    const auto& result = std::any_cast<const peers_echo::EchoService_echo_result&>(answer);
    // With neither flag set, `_return` is left untouched. A set failure is thrown as the declared
    // EchoFailure, so the processor writes it as that exception rather than as a success.
    if (result.__isset.success) _return = result.success;
    else if (result.__isset.failure) throw result.failure;
  }
  void ping() override {
    // ping returns nothing, so whatever the sink answers is dropped.
    std::any answer = sink_->OnCall("EchoService", "ping", peers_echo::EchoService_ping_args());
    (void)answer;
  }
  void notify(const peers_echo::Note& note) override {
    peers_echo::EchoService_notify_args args;
    args.note = note;
    args.__isset.note = true;
    // notify has no result to fill, so the sink's answer is not read.
    sink_->OnCall("EchoService", "notify", std::move(args));
  }

 private:
  testing_peers::IGatewayCallSink* sink_;
};

class CountHandler : public peers_echo::CountServiceIf {
 public:
  explicit CountHandler(testing_peers::IGatewayCallSink* sink) : sink_(sink) {}
  int64_t count(const std::vector<std::string>& items) override {
    peers_echo::CountService_count_args args;
    args.items = items;
    args.__isset.items = true;
    std::any answer = sink_->OnCall("CountService", "count", std::move(args));
    // Both an empty answer and a result without success set come back as 0.
    if (!answer.has_value()) return 0;
    const auto& result = std::any_cast<const peers_echo::CountService_count_result&>(answer);
    return result.__isset.success ? result.success : 0;
  }

 private:
  testing_peers::IGatewayCallSink* sink_;
};

inline void ServeEcho(testing_peers::TestGateway& gateway) {
  // The processor is added on every path in kGatewayPaths.
  gateway.AddService(testing_peers::kGatewayPaths, std::make_shared<peers_echo::EchoServiceProcessor>(
                                                       std::make_shared<EchoHandler>(&gateway)));
}

// The stock client over memory buffers: what it writes is the request body,
// what it reads is the reply body.
struct StockEcho {
  std::shared_ptr<TMemoryBuffer> in = std::make_shared<TMemoryBuffer>();
  std::shared_ptr<TMemoryBuffer> out = std::make_shared<TMemoryBuffer>();
  // The client reads replies through `in` and writes calls into `out`.
  peers_echo::EchoServiceClient client{std::make_shared<TCompactProtocol>(in), std::make_shared<TCompactProtocol>(out)};

  // This holds everything sent since this StockEcho was made, so each call uses a fresh StockEcho.
  std::string Request() const { return out->getBufferAsString(); }
  // What recv_echo makes of `reply`.
  std::string Receive(const std::string& reply) {
    // The buffer is emptied first so that bytes of an earlier reply are not read ahead of this
    // one.
    in->resetBuffer();
    in->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
    try {
      std::string value;
      client.recv_echo(value);
      return "success:" + value;
    } catch (const peers_echo::EchoFailure& f) {
      // EchoFailure and TApplicationException both derive from TException, so these two catches
      // must come before the general one. Otherwise every outcome would be reported as
      // "transport:".
      return "failure:" + std::to_string(f.code) + ":" + f.reason;
    } catch (const TApplicationException& x) {
      return "exception:" + std::to_string(x.getType()) + ":" + x.what();
    } catch (const apache::thrift::TException& e) {
      return std::string("transport:") + e.what();
    }
  }
};

// Without __isset.success the handler would ignore `value` and leave the echo empty.
inline peers_echo::EchoService_echo_result EchoSuccess(const std::string& value) {
  peers_echo::EchoService_echo_result r;
  r.success = value;
  r.__isset.success = true;
  return r;
}

}  // namespace peers_echo_testing
