#pragma once
// The factory of one gateway call's service client: the generated client over
// a compact protocol over the Thrift-over-HTTP transport for the API host and
// a service path, through the caller's HTTP client.
//
// The client returned is the only owner of its protocol, and the protocol of
// the transport: deleting the client frees both. The HTTP client stays the
// caller's and must outlive the service client.
#include <memory>
#include <string>

#include <Brantel/HttpClient.h>

#include "gateway/CompactProtocol.h"
#include "gateway/TransportHttp.h"
#include "host/HostService.h"

namespace kavo {
namespace thrift {

// Client is a generated service client (TalkServiceClient, ChannelServiceClient,
// ShopServiceClient, BuddyServiceClient), Protocol the compact protocol over
// any transport. The URL is the API host and `path` ("http" only for the
// encrypting gateway client while the table's encryption flag is on, else
// "https"). Null for a null HTTP client.
template <class Client, class Protocol = bramso::thriftv1::CompactProtocol>
Client* createThriftClient(Brantel::IHttpClient* client, const std::string& path) {
  static_assert(std::is_same<Protocol, bramso::thriftv1::CompactProtocol>::value,
                "gateway calls use the module's compact protocol");
  if (client == nullptr) return nullptr;
  CHostService* hosts = CSingletonT<CHostService>::Instance();
  if (hosts == nullptr) return nullptr;
  const std::string url = CHostService::buildThriftUrl(hosts->getAPIHost(), path, client);
  auto transport = std::make_shared<CTransportHttp>(client, url);
  std::shared_ptr<Protocol> protocol = bramso::thriftv1::MakeCompactProtocol(transport);
  transport->initialize();
  return new Client(protocol);
}

}  // namespace thrift
}  // namespace kavo
