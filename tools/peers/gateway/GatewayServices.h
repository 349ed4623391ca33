#pragma once
// The services that the test_gateway program serves: the stock processors of
// the gateway's services, over the handlers generated for them, registered
// on their gateway paths. The only place that knows which services exist.

namespace testing_peers {

class TestGateway;

// Registers every service on `gateway`, the gateway itself as their sink.
void RegisterGatewayServices(TestGateway& gateway);

}  // namespace testing_peers
