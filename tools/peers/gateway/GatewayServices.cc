#include "GatewayServices.h"

#include "TestGateway.h"

namespace testing_peers {

void RegisterGatewayServices(TestGateway&) {
  // No service yet: the talk service's stock processor and its generated
  // handler are registered here once they exist, e.g.
  //   gateway.AddService(kGatewayPaths, std::make_shared<TalkServiceProcessor>(
  //       std::make_shared<TalkServiceGatewayHandler>(&gateway)));
  // Until then every gateway path gets the peer's 404.
}

}  // namespace testing_peers
