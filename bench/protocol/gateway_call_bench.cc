// One operation fetch (fetchOps answered with 50 operations) through the
// whole client side against the test gateway on 127.0.0.1, in the same run:
//   Ours:  our generated client over our gateway transport and our HTTP
//          client (a fresh client and transport per call over one kept-alive
//          HTTP client, as the sessions make them), which also records the
//          call's "Request" and the 50 operations' "Response" in a dataset;
//   Stock: the stock compiler's client over the Thrift library's HTTP client
//          transport (one kept-alive socket), with the same protocol.
// Both read the same reply bytes from the same gateway; build both sides with
// the same optimisation (-DCMAKE_BUILD_TYPE=Release -DBRANTEL_BUILD_BENCHMARKS=ON).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/THttpClient.h>
#include <thrift/transport/TSocket.h>

#include <Brantel/DataSet.h>
#include <Brantel/HttpClientFactory.h>

#include "BenchRatios.h"
#include "gateway_service_handlers.h"
#include "TestGateway.h"
#include "gateway/CompactProtocol.h"
#include "protocol/gateway_services.h"
#include "stock/TalkService.h"
#include "gateway/TransportHttp.h"

namespace {

constexpr int kBatch = 50;

stock::thriftv1::TalkService_fetchOps_result MakeReply() {
  stock::thriftv1::TalkService_fetchOps_result reply;
  reply.success.resize(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    stock::thriftv1::Operation& op = reply.success[i];
    op.__set_revision(4294967296LL + 1000 + i);
    op.__set_createdTime(1700000000000LL + i * 1371);
    op.__set_type(26);
    op.__set_reqSeq(i);
    op.__set_status(1);
    op.__set_param1("c0a1b2c3d4e5f60718293a4b5c6d7e8f");
    op.__set_param2(std::to_string(i));
    stock::thriftv1::Message& m = op.message;
    m.__set_from_("u4f1e2d3c4b5a69788796a5b4c3d2e1f0");
    m.__set_to("c0a1b2c3d4e5f60718293a4b5c6d7e8f");
    m.__set_toType(static_cast<stock::thriftv1::MIDType::type>(2));
    m.__set_id(std::to_string(9000000000LL + i));
    m.__set_createdTime(1700000000000LL + i);
    m.__set_text("A message of ordinary length, with some words in it: " + std::to_string(i));
    m.__set_hasContent(false);
    m.__set_contentType(static_cast<stock::thriftv1::ContentType::type>(0));
    m.contentMetadata["STKID"] = "100";
    m.contentMetadata["STKVER"] = "2";
    m.__isset.contentMetadata = true;
    op.__isset.message = true;
  }
  reply.__isset.success = true;
  return reply;
}

struct Gateway {
  Gateway() : handler(std::make_shared<testing_peers::TalkServiceHandler>(gateway)) {
    gateway.AddService({"/P4"}, std::make_shared<stock::thriftv1::TalkServiceProcessor>(handler));
    gateway.SetAnswer("fetchOps", testing_peers::GatewayAnswer::Result(MakeReply()));
  }
  testing_peers::TestGateway gateway;
  std::shared_ptr<testing_peers::TalkServiceHandler> handler;
};

Gateway& SharedGateway() {
  static Gateway* gateway = new Gateway();  // outlives every benchmark
  return *gateway;
}

// As the sessions' workers set their gateway clients: one kept-alive
// connection, like the stock transport's socket.
std::unique_ptr<Brantel::IHttpClient> GatewayHttpClient() {
  std::unique_ptr<Brantel::IHttpClient> http(Brantel::CHttpClientFactory::CreateHttpClient());
  http->AddRequestHeader("Content-Type", "application/x-thrift", true);
  http->AddRequestHeader(Brantel::kHttpConnection, Brantel::kHttpKeepAlive, true);
  return http;
}

void BM_FetchOps_Ours(benchmark::State& state) {
  Gateway& gw = SharedGateway();
  const std::unique_ptr<Brantel::IHttpClient> http = GatewayHttpClient();
  const std::string url = gw.gateway.Url("/P4");
  const std::size_t connections = gw.gateway.peer().ConnectionCount();
  for (auto _ : state) {
    auto transport = std::make_shared<kavo::thrift::CTransportHttp>(http.get(), url);
    transport->initialize();
    bramso::thriftv1::TalkServiceClient client(bramso::thriftv1::MakeCompactProtocol(transport));
    Brantel::CDataSet data;
    std::vector<bramso::thriftv1::Operation> ops;
    client.fetchOps(data, ops, 1000, kBatch, 0, 0);
    if (ops.size() != kBatch || data.OptionalDataExists("thrift_err_code")) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(data);
  }
  state.counters["connections"] = static_cast<double>(gw.gateway.peer().ConnectionCount() - connections);
}
BENCHMARK(BM_FetchOps_Ours)->Name("FetchOps/ours")->UseRealTime();

// The same call through the operation's two halves only: the call written,
// exchanged and its reply read into the operations, as the stock client does;
// no "Response" is built (the "Request" map of four numbers still is).
void BM_FetchOps_OursWithoutResponse(benchmark::State& state) {
  Gateway& gw = SharedGateway();
  const std::unique_ptr<Brantel::IHttpClient> http = GatewayHttpClient();
  const std::string url = gw.gateway.Url("/P4");
  const std::size_t connections = gw.gateway.peer().ConnectionCount();
  for (auto _ : state) {
    auto transport = std::make_shared<kavo::thrift::CTransportHttp>(http.get(), url);
    transport->initialize();
    bramso::thriftv1::TalkServiceClient client(bramso::thriftv1::MakeCompactProtocol(transport));
    Brantel::CDataSet data;
    std::vector<bramso::thriftv1::Operation> ops;
    try {
      client.send_fetchOps(data, 1000, kBatch, 0, 0);
      client.recv_fetchOps(ops);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (ops.size() != kBatch) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(ops);
  }
  state.counters["connections"] = static_cast<double>(gw.gateway.peer().ConnectionCount() - connections);
}
BENCHMARK(BM_FetchOps_OursWithoutResponse)->Name("FetchOps/ours-without-response")->UseRealTime();

void BM_FetchOps_Stock(benchmark::State& state) {
  Gateway& gw = SharedGateway();
  const std::size_t connections = gw.gateway.peer().ConnectionCount();
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", gw.gateway.port());
  auto transport = std::make_shared<apache::thrift::transport::THttpClient>(socket, "127.0.0.1", "/P4");
  auto protocol = std::make_shared<apache::thrift::protocol::TCompactProtocol>(transport);
  stock::thriftv1::TalkServiceClient client(protocol);
  transport->open();
  for (auto _ : state) {
    std::vector<stock::thriftv1::Operation> ops;
    client.fetchOps(ops, 1000, kBatch, 0, 0);
    if (ops.size() != kBatch) {
      state.SkipWithError("the call failed");
      break;
    }
    benchmark::DoNotOptimize(ops);
  }
  transport->close();
  state.counters["connections"] = static_cast<double>(gw.gateway.peer().ConnectionCount() - connections);
}
BENCHMARK(BM_FetchOps_Stock)->Name("FetchOps/stock")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratios::RunWithRatios(
      argc, argv, {{"fetchOps call with its dataset (ours/stock)", "FetchOps/ours", "FetchOps/stock", "<= 1.3"},
                   {"fetchOps call without its dataset (ours/stock)", "FetchOps/ours-without-response",
                    "FetchOps/stock", "<= 1.1"}});
}
