#pragma once
// Helpers shared by the communicator tests: an event recorder of a
// communicator's events, and small byte and time helpers.

#include <Brantel/Communicator.h>
#include <Brantel/StreamBuffer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace communicator_testing {

using Clock = std::chrono::steady_clock;

// Records a communicator's events in order, with the error record and the
// connected flag as seen inside OnClose. Declare it before the communicator
// it listens to, so that the communicator is destroyed first.
class EventRecorder : public Brantel::ICommunicatorEvent {
 public:
  struct Event {
    std::string kind;  // "connected", "sent", "received", "close"
    int size = 0;
    std::string host;
    unsigned short port = 0;
    Brantel::ERROR_INFO info;
    bool connected_in_close = false;
    Clock::time_point at;
  };

  void Attach(Brantel::ICommunicator* comm) {
    comm_ = comm;
    comm->SetCommunicatorEventHandler(this);
  }
  // Called inside OnClose (on the I/O thread), e.g. to Close from there.
  std::function<void()> on_close;

  void OnConnected(const char* host, unsigned short port) override {
    Event e = Make("connected");
    e.host = host;
    e.port = port;
    Push(e);
  }
  void OnSent(int size) override {
    Event e = Make("sent");
    e.size = size;
    Push(e);
  }
  void OnReceived(const char* data, int size) override {
    Event e = Make("received");
    e.size = size;
    std::lock_guard<std::mutex> lock(mu_);
    received_.append(data, size);
    events_.push_back(e);
    cv_.notify_all();
  }
  void OnClose(bool) override {
    Event e = Make("close");
    e.info = comm_->GetErrorInfo();
    e.connected_in_close = comm_->IsConnected();
    // Before the event is published, so that a waiter sees what it did.
    if (on_close) on_close();
    Push(e);
  }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Event kinds in order, with runs of "received" merged into one.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Event& e : Events())
      if (kinds.empty() || e.kind != "received" || kinds.back() != "received") kinds.push_back(e.kind);
    return kinds;
  }
  // Kinds() with the events between the first and the last sorted: reads and
  // writes complete independently, so only their own order is fixed.
  std::vector<std::string> KindsSortedInside() const {
    std::vector<std::string> kinds = Kinds();
    if (kinds.size() > 2) std::sort(kinds.begin() + 1, kinds.end() - 1);
    return kinds;
  }
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  std::size_t Count(const std::string& kind) const {
    std::size_t n = 0;
    for (const Event& e : Events()) n += e.kind == kind;
    return n;
  }
  bool WaitFor(const std::string& kind, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const Event& e : events_) n += e.kind == kind;
      return n >= count;
    });
  }
  // Waits until `count` events of any kind have come.
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  bool WaitForReceived(std::size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= bytes; });
  }
  // The first close event (a default one when none).
  Event FirstClose() const {
    for (const Event& e : Events())
      if (e.kind == "close") return e;
    return Event();
  }

 private:
  static Event Make(const char* kind) {
    Event e;
    e.kind = kind;
    e.at = Clock::now();
    return e;
  }
  void Push(const Event& e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
    cv_.notify_all();
  }

  Brantel::ICommunicator* comm_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::string received_;
};

inline Brantel::CStreamBuffer Bytes(const std::string& s) {
  Brantel::CStreamBuffer b;
  b.Append(s.data(), static_cast<int>(s.size()));
  return b;
}

inline double SecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace communicator_testing
