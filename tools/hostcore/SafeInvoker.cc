#include "SafeInvoker.h"

#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

namespace host {
namespace {

// Shared between the invoker and its queued deliveries, so that a delivery
// that runs after the invoker was deleted finds the listener gone. The
// recursive lock lets a delivery delete its own invoker (the same thread
// re-enters), while a deletion from another thread waits for a running
// delivery to end.
struct InvokerState {
  std::recursive_mutex lock;
  kavo::ISafeInvokerEvent* listener;
  explicit InvokerState(kavo::ISafeInvokerEvent* l) : listener(l) {}
};

class CSafeInvoker : public kavo::ISafeInvoker {
 public:
  CSafeInvoker(boost::asio::io_context& io, kavo::ISafeInvokerEvent* listener)
      : m_io(io), m_state(std::make_shared<InvokerState>(listener)) {}

  ~CSafeInvoker() override {
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->listener = nullptr;
  }

  void Invoke(void* a) override {
    Deliver([a](kavo::ISafeInvokerEvent* l) { l->OnSafeProc(a); });
  }
  void Invoke(void* a, void* b) override {
    Deliver([a, b](kavo::ISafeInvokerEvent* l) { l->OnSafeProc(a, b); });
  }
  void Invoke(void* a, void* b, void* c) override {
    Deliver([a, b, c](kavo::ISafeInvokerEvent* l) { l->OnSafeProc(a, b, c); });
  }

 private:
  template <class Call>
  void Deliver(Call call) {
    std::shared_ptr<InvokerState> state = m_state;
    // io_context runs handlers posted from any thread in the order they were
    // posted when one thread runs the loop, which keeps the call order.
    boost::asio::post(m_io, [state, call]() {
      std::lock_guard<std::recursive_mutex> guard(state->lock);
      if (state->listener) call(state->listener);
    });
  }

  boost::asio::io_context& m_io;
  std::shared_ptr<InvokerState> m_state;
};

}  // namespace

kavo::ISafeInvoker* CSafeInvokerFactory::CreateSafeInvoker(kavo::ISafeInvokerEvent* listener) {
  if (!listener) return nullptr;
  return new CSafeInvoker(m_io, listener);
}

}  // namespace host
