#pragma once
// What the test gateway's tests call it with: the stock talk-service client
// over memory, and one call posted through the common library's HTTP client,
// plain or sealed by the tests' own client. Test code; each object on one
// thread at a time.
#include <Brantel/HttpClient.h>
#include <HttpMessages.h>
#include <TestGateway.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <sstream>
#include <string>

#include "sealing_client.h"
#include "stock/TalkService.h"

namespace stock_talk {

// The stock talk-service client over memory: writes one call, reads one reply.
struct StockTalk {
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> in =
      std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> out =
      std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  stock::thriftv1::TalkServiceClient client{std::make_shared<apache::thrift::protocol::TCompactProtocol>(in),
                                            std::make_shared<apache::thrift::protocol::TCompactProtocol>(out)};

  std::string Take() {
    std::string call = out->getBufferAsString();
    out->resetBuffer();
    return call;
  }
  void Give(const std::string& reply) {
    in->resetBuffer();
    in->write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
  }
};

// One call posted to `path` through the common library's client: plain with
// the token as the "X-Kavo-Access" header, or sealed with the token inside
// the encrypted body. The reply body, opened when it came encrypted; empty
// when the exchange or the opening failed.
inline std::string Exchange(testing_peers::TestGateway& gateway, const std::string& path, const std::string& call,
                            const std::string& token, bool sealed) {
  sealing_testing::SealingClient sealer;
  testing_peers::HttpHeaders headers = {{"Content-Type", "application/x-thrift"}};
  std::string body = call;
  if (sealed) {
    headers.push_back({"x-fe", "1"});
    headers.push_back({"x-fcs", sealer.Wrapped(gateway.PublicModulusHex())});
    headers.push_back({"Transfer-Encoding", "chunked"});
    body = sealer.Body(sealing_testing::Payload(token, call));
  } else {
    headers.push_back({"X-Kavo-Access", token});
  }
  Brantel::CHttpClient client;
  client.SetClientMode(Brantel::HTTP_CLIENT_MODE_SYNC);
  for (const auto& h : headers) client.AddRequestHeader(h.name.c_str(), h.value.c_str(), true);
  std::stringbuf out;
  client.SetOutputStream(&out);
  client.AddStreamParameter("", body.data(), static_cast<int>(body.size()));
  const bool ok = client.Request(gateway.Url(path).c_str(), Brantel::HTTP_METHOD_POST);
  client.SetOutputStream(nullptr);
  if (!ok || client.GetResponseCode() != 200) return std::string();
  if (client.GetResponseHeader("x-fe").empty()) return sealed ? std::string() : out.str();
  testing_peers::HttpHeaders inner;
  std::string reply;
  return sealer.Open(out.str(), &inner, &reply) ? reply : std::string();
}

}  // namespace stock_talk
