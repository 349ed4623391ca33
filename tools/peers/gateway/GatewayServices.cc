#include "GatewayServices.h"

#include <memory>

#include "TestGateway.h"
#include "gateway_service_handlers.h"
#include "stock/BuddyService.h"
#include "stock/ChannelService.h"
#include "stock/ShopService.h"
#include "stock/TalkService.h"

namespace testing_peers {

void RegisterGatewayServices(TestGateway& gateway) {
  // Each service on its own paths, decoded by its stock processor; its
  // handler reports each call to the gateway and answers as it says.
  gateway.AddService(kTalkServicePaths, std::make_shared<stock::thriftv1::TalkServiceProcessor>(
                                            std::make_shared<TalkServiceHandler>(gateway)));
  gateway.AddService(kChannelServicePaths, std::make_shared<stock::thriftv1::ChannelServiceProcessor>(
                                               std::make_shared<ChannelServiceHandler>(gateway)));
  gateway.AddService(kBuddyServicePaths, std::make_shared<stock::thriftv1::BuddyServiceProcessor>(
                                             std::make_shared<BuddyServiceHandler>(gateway)));
  gateway.AddService(kShopServicePaths, std::make_shared<stock::thriftv1::ShopServiceProcessor>(
                                            std::make_shared<ShopServiceHandler>(gateway)));
}

}  // namespace testing_peers
