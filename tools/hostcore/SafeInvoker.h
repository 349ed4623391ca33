#pragma once
// Safe invokers of the stand-in host: Invoke from any thread, delivery on the
// main loop, in call order, exactly once, never after deletion.
#include <boost/asio/io_context.hpp>

#include "CoreService.h"

namespace host {

class CSafeInvokerFactory : public kavo::ISafeInvokerFactory {
 public:
  explicit CSafeInvokerFactory(boost::asio::io_context& mainLoop) : m_io(mainLoop) {}
  // A new invoker owned by the caller; null for a null listener.
  kavo::ISafeInvoker* CreateSafeInvoker(kavo::ISafeInvokerEvent* listener) override;

 private:
  boost::asio::io_context& m_io;
};

}  // namespace host
