#pragma once
// Task runners: a CAsyncTasker executes ITask objects on a small, fixed number
// of its own worker threads, taking them from one queue in first-in-first-out
// or last-in-first-out order. Worker threads start only when work arrives and
// end after a period without work (the delay time, 15 s by default), so an
// idle runner holds no threads.
//
// Ownership: a task handed to AddTask (which returned true) belongs to the
// runner unless its SelfDeletion() answers true; the runner deletes it after
// Run() returns, or when it discards it unrun (StopTask, Finalize).
//
// Threading: AddTask, IsTask, GetTaskCount, Join and StopTask may be called
// from any thread, also from inside a task's Run(). Initialize, Finalize,
// SetDelayTime and the destructor are called by the runner's owner; Finalize
// and the destructor must not be called from one of the runner's own worker
// threads (they wait for those threads to end). Stop() of tasks and the
// deletion of discarded tasks happen while the runner holds its queue lock, so
// they must not call back into the same runner.
//
// Lifetime: the runner's queue, locks and thread slots live in a state object
// shared with every worker thread. A worker that did not end within the 7 s
// that Finalize waits for it keeps that state alive and leaves at its next
// turn, so it never touches a destroyed runner.

#include <Brantel/Export.h>

#include <memory>

namespace Brantel {

// One unit of background work.
class BRANTEL_API ITask {
 public:
  virtual ~ITask() {}
  // Does the work, on a worker thread of the runner.
  virtual void Run() = 0;
  // Asks a running task to finish soon, or tells a queued task that it will
  // never run. May be called from another thread while Run() is in progress;
  // each task guards its own state for that.
  virtual void Stop() = 0;
  // Who frees the task: false (the default) means the runner deletes it after
  // Run() returns or when it discards it unrun; true means the task frees
  // itself (or its owner keeps it). Asked once, before Run().
  virtual bool SelfDeletion() { return false; }
};

// The runner's interface; slot order is part of the library's contract.
class BRANTEL_API IAsyncTasker {
 public:
  virtual ~IAsyncTasker() {}
  // n thread slots in LIFO (true) or FIFO (false) order; false for n <= 0.
  // A runner that already has slots is finalised first. No thread starts here.
  virtual bool Initialize(int threadCount, bool lifo) = 0;
  // Stops the work in hand, ends the threads and removes the slots; AddTask
  // fails afterwards until Initialize is called again.
  virtual void Finalize() = 0;
  // Queues a task (front in LIFO order, back in FIFO order) and starts or
  // wakes a worker. False for null and on a runner without slots ("Has not
  // been initialized" at level 5); the task then stays with the caller.
  virtual bool AddTask(ITask* task) = 0;
  // True while the task is still queued (false once its Run() has begun).
  virtual bool IsTask(ITask* task) = 0;
  // Seconds an idle worker waits for work before its thread ends (15 by
  // default); read by a thread when it starts, so it applies to threads
  // started afterwards. 0 or less: a worker ends as soon as it finds no work.
  virtual void SetDelayTime(int seconds) = 0;
  // Calls Stop() on every running and queued task, deletes the discarded
  // queued tasks that do not delete themselves and empties the queue.
  virtual void StopTask() = 0;
  // Waits until no task is queued or running: up to 100 rounds of 100 ms.
  virtual void Join() = 0;
  // Queued plus running tasks.
  virtual int GetTaskCount() = 0;
};

class BRANTEL_API CAsyncTasker : public IAsyncTasker {
 public:
  // Default idle delay of a worker thread, in seconds.
  static constexpr int kDefaultDelaySeconds = 15;
  // How long Finalize waits for each worker thread, in milliseconds.
  static constexpr int kThreadJoinLimitMs = 7000;
  // Join's rounds and the sleep of each round.
  static constexpr int kJoinRounds = 100;
  static constexpr int kJoinRoundMs = 100;

  // A runner without slots (not yet usable), LIFO, delay 15 s.
  CAsyncTasker();
  // Finalises the runner; tasks still queued are stopped and discarded.
  ~CAsyncTasker() override;
  CAsyncTasker(const CAsyncTasker&) = delete;
  CAsyncTasker& operator=(const CAsyncTasker&) = delete;

  bool Initialize(int threadCount, bool lifo) override;
  void Finalize() override;
  bool AddTask(ITask* task) override;
  bool IsTask(ITask* task) override;
  void SetDelayTime(int seconds) override;
  void StopTask() override;
  void Join() override;
  int GetTaskCount() override;

  // The idle delay in milliseconds, for owners (and tests) that need a delay
  // finer than whole seconds; same rules as SetDelayTime. Values below 1 ms
  // are taken as 1 ms.
  void SetDelayTimeMilliseconds(int milliseconds);
  // Number of worker threads currently in their loop (started and not yet
  // ended). Callable from any thread.
  int GetRunningThreadCount();
  // Number of thread slots (0 when not initialised).
  int GetThreadSlotCount();

  // The queue, locks and slots, shared with the worker threads; opaque
  // outside the runner's own source.
  struct State;

 private:
  bool _checkAvailableThreads();
  void _CreateThread();
  void _DestroyThread();
  int _GetRunningThread();

  std::shared_ptr<State> m_state;
};

// Creates runners, and gives access to the library's own runner.
class BRANTEL_API CAsyncTaskerFactory {
 public:
  // A new runner (LIFO, delay 15 s, no slots: not yet initialised), owned by
  // the caller and deleted through its virtual destructor.
  static CAsyncTasker* CreateAsyncTasker();
  // The library's own runner g_asyncTasker. The library never initialises it:
  // tasks given to it before its user calls Initialize are refused.
  static CAsyncTasker* GetAsyncTasker();
};

// The library-wide runner, built when the library is loaded and destroyed when
// it is unloaded; Brantel::Finalize finalises it (g_asyncTasker.Finalize()).
// It is destroyed before the resource cache (g_httpCache), so an unload
// without Finalize still stops and joins its loads while the cache exists.
extern BRANTEL_API CAsyncTasker g_asyncTasker;

}  // namespace Brantel
