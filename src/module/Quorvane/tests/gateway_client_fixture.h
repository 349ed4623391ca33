#pragma once
// What the service clients' tests share: reply messages written by hand in
// the compact protocol, a fixture with the test gateway on 127.0.0.1 serving
// every service on its paths, and the run of a service's method cases.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClientFactory.h>

#include "GatewayServices.h"
#include "TestGateway.h"
#include "dataset_text.h"
#include "gateway/CompactProtocol.h"
#include "gateway/TransportHttp.h"
#include "gateway_method_cases.h"

namespace gateway_client_test {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;

// A reply message in the compact protocol: the header, then what `body`
// writes (a result struct, normally), then the message end.
inline std::string Message(const std::string& name, TMessageType type, const std::function<void(TProtocol&)>& body) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TCompactProtocol protocol(buffer);
  protocol.writeMessageBegin(name, type, 0);
  body(protocol);
  protocol.writeMessageEnd();
  return buffer->getBufferAsString();
}

// A result struct holding what `fields` writes.
inline std::function<void(TProtocol&)> Result(const std::function<void(TProtocol&)>& fields) {
  return [fields](TProtocol& p) {
    p.writeStructBegin("result");
    fields(p);
    p.writeFieldStop();
    p.writeStructEnd();
  };
}

inline std::string ReplyOf(const std::string& name, const std::function<void(TProtocol&)>& fields) {
  return Message(name, apache::thrift::protocol::T_REPLY, Result(fields));
}

// A reply whose result struct ends without its stop field, for a test that
// appends raw bytes of a field of its own.
inline std::string OpenReplyOf(const std::string& name) {
  std::string reply = ReplyOf(name, [](TProtocol&) {});
  reply.resize(reply.size() - 1);
  return reply;
}

inline void NoFields(TProtocol&) {}

// Field 1, a service exception (the talk and the channel exceptions have one
// layout): with its fields code 5, reason "no such thing" and the parameter
// map {"mid": "u1"}; without, none set.
inline std::function<void(TProtocol&)> ExceptionField(bool withFields) {
  return [withFields](TProtocol& p) {
    p.writeFieldBegin("e", apache::thrift::protocol::T_STRUCT, 1);
    p.writeStructBegin("exception");
    if (withFields) {
      p.writeFieldBegin("code", apache::thrift::protocol::T_I32, 1);
      p.writeI32(5);
      p.writeFieldEnd();
      p.writeFieldBegin("reason", apache::thrift::protocol::T_STRING, 2);
      p.writeString("no such thing");
      p.writeFieldEnd();
      p.writeFieldBegin("parameterMap", apache::thrift::protocol::T_MAP, 3);
      p.writeMapBegin(apache::thrift::protocol::T_STRING, apache::thrift::protocol::T_STRING, 1);
      p.writeString("mid");
      p.writeString("u1");
      p.writeMapEnd();
      p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeFieldEnd();
  };
}

// A varint that a reader takes as the largest 32-bit length or count.
inline const std::string kHugeVarint("\xFF\xFF\xFF\xFF\x07", 5);

inline std::string Text(const Brantel::CVariant& value) { return mapping_test::DatasetText(value); }

// The test gateway with every service registered, and one HTTP client.
class GatewayClientTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing_peers::RegisterGatewayServices(gateway_);
    http_.reset(Brantel::CHttpClientFactory::CreateHttpClient());
    http_->AddRequestHeader("Content-Type", "application/x-thrift", true);
  }

  // A protocol over a fresh gateway transport for `url`, as one call uses it.
  std::shared_ptr<TProtocol> ProtocolFor(const std::string& url) {
    auto transport = std::make_shared<kavo::thrift::CTransportHttp>(http_.get(), url);
    transport->initialize();
    return bramso::thriftv1::MakeCompactProtocol(transport);
  }

  // A client of one call over a fresh transport for the gateway's `path`.
  template <class Client>
  std::unique_ptr<Client> ClientFor(const std::string& path) {
    return std::make_unique<Client>(ProtocolFor(gateway_.Url(path)));
  }

  testing_peers::TestGateway& gateway() { return gateway_; }
  Brantel::IHttpClient& http() { return *http_; }

  // The body of the last call the gateway received.
  std::string LastBody() {
    const std::size_t count = gateway_.CallCount();
    return count == 0 ? std::string() : gateway_.Call(count - 1).request.body;
  }

  // Every method case, with the arguments of three seeds (between them empty
  // and full texts and containers, zero and non-zero numbers, i64 values
  // above 2^32, bytes 00 and FF), each call on the next of `paths`: the
  // gateway decodes exactly what was sent, "Request" holds the arguments, a
  // scripted success gives the value and its "Response", and a scripted
  // service exception gives its error keys and leaves the result untouched.
  void RunEveryMethod(const std::vector<conformance::MethodCase>& cases, const std::vector<std::string>& paths) {
    std::size_t round = 0;
    for (const conformance::MethodCase& method : cases) {
      SCOPED_TRACE(method.service + " " + std::to_string(method.position) + " " + method.name);
      for (int seed : {0, 1, 2}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string path = paths[round++ % paths.size()];
        gateway_.QueueAnswer(method.name, testing_peers::GatewayAnswer::Result(method.successReply(seed)));
        const std::size_t before = gateway_.CallCount();
        Brantel::CDataSet data;
        const std::any returned = method.call(ProtocolFor(gateway_.Url(path)), data, seed);
        ASSERT_EQ(gateway_.CallCount(), before + 1);
        const testing_peers::GatewayCall call = gateway_.Call(before);
        EXPECT_EQ(call.path, path);
        EXPECT_EQ(call.name, method.name);
        EXPECT_EQ(call.type, apache::thrift::protocol::T_CALL);
        EXPECT_EQ(call.seqid, 0);
        ASSERT_TRUE(call.handled);
        method.expectArgs(call.args, seed);
        method.expectRequest(data, seed);
        method.expectSuccess(returned, data, seed);

        if (method.declaresException) {
          gateway_.QueueAnswer(method.name, testing_peers::GatewayAnswer::Result(method.exceptionReply(seed)));
          Brantel::CDataSet failed;
          const std::any untouched = method.call(ProtocolFor(gateway_.Url(path)), failed, seed);
          method.expectRequest(failed, seed);
          method.expectException(untouched, failed, seed);
        }
      }
    }
  }

 protected:
  testing_peers::TestGateway gateway_;
  std::unique_ptr<Brantel::IHttpClient> http_;
};

}  // namespace gateway_client_test
