#include "GatewayServices.h"

#include <memory>

#include "TestGateway.h"
#include "gateway_service_handlers.h"
#include "stock/TalkService.h"

namespace testing_peers {

void RegisterGatewayServices(TestGateway& gateway) {
  // The talk service on every gateway path, decoded by the stock processor;
  // its handler reports each call to the gateway and answers as it says.
  auto handler = std::make_shared<TalkServiceHandler>(gateway);
  gateway.AddService(kGatewayPaths, std::make_shared<stock::thriftv1::TalkServiceProcessor>(handler));
}

}  // namespace testing_peers
