#pragma once
// The upgrader's main loop: one thread (the one that calls Run) takes tasks
// from a queue, first in first out, and runs them, the way a desktop
// application's main thread runs its events. Windows, alerts, the install
// steps and the download's events all run as tasks of this loop.
//
// Ending the process: a step that ends the upgrader calls EndProcess(status),
// which unwinds out of the running task to Run, and Run returns that status
// (the program's main returns it as its exit status). Quit(status) ends the
// loop from outside a task, or from another thread, after the task in hand.
//
// Threading: Post and Quit may be called from any thread; Run belongs to one
// thread at a time. Tasks still queued when the loop ends are dropped unrun.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace upgrader {

// Thrown by EndProcess; only MainLoop::Run catches it.
struct ProcessEnd {
  int status;
};

// Ends the upgrader with `status` from inside a task of the loop.
[[noreturn]] void EndProcess(int status);

class MainLoop {
 public:
  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues a task. A task posted after the loop ended is dropped.
  void Post(std::function<void()> task);

  // Runs tasks until a task calls EndProcess or someone calls Quit, and
  // returns the status given. An exception other than ProcessEnd leaving a
  // task ends the loop with status -1 after logging it: the upgrader never
  // goes on from a half-done step.
  int Run();

  // Ends the loop with `status` once the task in hand (if any) returns.
  void Quit(int status);

  // Whether Run has ended; the status it ended with.
  bool Ended() const;
  std::optional<int> Status() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::optional<int> m_status;
};

}  // namespace upgrader
