#pragma once
// The lock of a TLS connection's engine (its SSL object and buffers) and the
// executor that runs each step of a TLS operation under it. The engine is used
// by the connection's I/O thread and, for a write made on the owner's thread,
// by that thread: every use holds the lock.

#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio.hpp>

namespace Brantel {

namespace asio = boost::asio;

namespace communicator_io {

// The TLS engine lock the running thread holds, if any.
inline thread_local const std::mutex* t_engineHeld = nullptr;

// Holds a connection's engine lock, unless the running thread holds it
// already (a TLS operation started from a step of another).
class EngineLock {
 public:
  explicit EngineLock(std::mutex& mu) : mu_(t_engineHeld == &mu ? nullptr : &mu), previous_(t_engineHeld) {
    if (mu_ != nullptr) {
      mu_->lock();
      t_engineHeld = mu_;
    }
  }
  ~EngineLock() {
    if (mu_ != nullptr) {
      t_engineHeld = previous_;
      mu_->unlock();
    }
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  std::mutex* mu_;
  const std::mutex* previous_;
};

// The executor of a TLS operation's steps: asio runs each step of the
// operation (its engine calls after each read or write on the socket) through
// the executor associated with the operation's handler, which here runs it on
// the connection's I/O service under the engine lock.
class EngineExecutor {
 public:
  EngineExecutor(asio::io_context::executor_type inner, std::mutex* mu) : inner_(inner), mu_(mu) {}

  asio::execution_context& context() const noexcept { return inner_.context(); }
  void on_work_started() const noexcept { inner_.on_work_started(); }
  void on_work_finished() const noexcept { inner_.on_work_finished(); }
  template <class Function, class Allocator>
  void dispatch(Function&& f, const Allocator& a) const {
    inner_.dispatch(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  template <class Function, class Allocator>
  void post(Function&& f, const Allocator& a) const {
    inner_.post(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  template <class Function, class Allocator>
  void defer(Function&& f, const Allocator& a) const {
    inner_.defer(Locked<typename std::decay<Function>::type>{mu_, std::forward<Function>(f)}, a);
  }
  friend bool operator==(const EngineExecutor& a, const EngineExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.mu_ == b.mu_;
  }
  // Asio's executor requirements ask for both comparisons.
  [[maybe_unused]] friend bool operator!=(const EngineExecutor& a, const EngineExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class Function>
  struct Locked {
    std::mutex* mu;
    Function f;
    void operator()() {
      EngineLock lock(*mu);
      f();
    }
  };

  asio::io_context::executor_type inner_;
  std::mutex* mu_;
};

// The completion handler of a TLS operation: called at the end of the
// operation, under the engine lock, it only defers `done`, which then runs on
// the I/O thread without the lock, told whether the lock was held (that the
// steps ran through EngineExecutor).
template <class Done>
struct EngineGuarded {
  std::mutex* mu;
  asio::io_context* io;
  Done done;

  template <class... Args>
  void operator()(Args... args) {
    const bool guarded = t_engineHeld == mu;
    Done d = std::move(done);
    asio::defer(*io, [d, guarded, args...]() mutable { d(guarded, args...); });
  }
};

template <class Done>
auto GuardEngine(std::mutex& mu, asio::io_context& io, Done done) {
  return asio::bind_executor(EngineExecutor(io.get_executor(), &mu), EngineGuarded<Done>{&mu, &io, std::move(done)});
}

}  // namespace communicator_io
}  // namespace Brantel
