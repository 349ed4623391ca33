#include <Brantel/AsyncTasker.h>

#include <Brantel/Logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace Brantel {

// g_asyncTasker is defined with the library's other process-wide objects in
// Brantel.cc, which fixes their order of destruction.

namespace {

// One worker thread of a slot. Shared by the slot and the thread itself, so
// that a worker released by Finalize after its join limit still has a valid
// record to leave through.
struct THREAD_INFO {
  boost::thread thread;            // touched only by the runner's owner side
  bool running = false;            // under the slot mutex: in the worker loop
  std::atomic<bool> retired{false};  // set when the runner gave up waiting for it
};

typedef std::shared_ptr<THREAD_INFO> ThreadInfoPtr;

}  // namespace

// Everything a worker thread touches. The runner and each of its worker
// threads hold it by shared pointer, so it outlives the runner as long as any
// worker still runs.
//
// Lock order: slot mutex, then queue mutex or wake mutex; the queue and wake
// mutexes are never held together.
struct CAsyncTasker::State {
  std::atomic<bool> stop{false};        // workers leave their loop at their next turn
  std::atomic<bool> destroying{false};  // Finalize is ending the threads
  std::vector<ThreadInfoPtr> slots;     // null entry: empty slot; under slotMutex
  bool lifo = true;                     // under queueMutex
  boost::mutex queueMutex;
  boost::mutex wakeMutex;
  boost::mutex slotMutex;
  boost::condition_variable_any condition;
  std::list<ITask*> queue;              // next task first; under queueMutex
  std::set<ITask*> running;             // tasks whose Run is in progress; under queueMutex
  std::atomic<int> delayMs{CAsyncTasker::kDefaultDelaySeconds * 1000};
  // Bumped under wakeMutex with every wake-up; a worker compares it with the
  // value it read before it looked at the queue, so a task queued between
  // that look and the wait is never missed.
  std::uint64_t wakeSeq = 0;
};

namespace {

typedef CAsyncTasker::State State;

void WakeOne(State& s) {
  boost::lock_guard<boost::mutex> lock(s.wakeMutex);
  ++s.wakeSeq;
  s.condition.notify_one();
}

void WakeAll(State& s) {
  boost::lock_guard<boost::mutex> lock(s.wakeMutex);
  ++s.wakeSeq;
  s.condition.notify_all();
}

bool MustLeave(const State& s, const THREAD_INFO& self) {
  return s.destroying.load() || self.retired.load();
}

// Decides, under the slot mutex, whether the worker ends. An idle or stopped
// worker ends only when the queue is empty at that moment: AddTask queues
// under the same slot mutex before it looks for a running worker, so a task
// is never left behind by a worker that is on its way out.
bool LeaveLoop(State& s, THREAD_INFO& self, bool force) {
  boost::lock_guard<boost::mutex> slotLock(s.slotMutex);
  if (!force && !MustLeave(s, self)) {
    boost::lock_guard<boost::mutex> queueLock(s.queueMutex);
    if (!s.queue.empty()) return false;
  }
  self.running = false;
  return true;
}

void RunTask(State& s, ITask* task) {
  bool selfDeletion = false;
  try {
    selfDeletion = task->SelfDeletion();
    task->Run();
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "async_tasker run std::exception : %s", e.what());
  } catch (const boost::exception& e) {
    BRANTEL_LOG(9, "async_tasker run boost::exception : %s", boost::diagnostic_information(e).c_str());
  } catch (...) {
    BRANTEL_LOG(9, "async_tasker run exception");
  }
  {
    boost::lock_guard<boost::mutex> lock(s.queueMutex);
    s.running.erase(task);
  }
  // Deleted outside the lock: StopTask can no longer reach the task, and its
  // destructor may use the runner.
  if (!selfDeletion) delete task;
}

// Waits for work for at most delayMs. True when woken (work may have
// arrived), false on time-out or when the wait failed.
bool WaitForWork(State& s, THREAD_INFO& self, std::uint64_t seenSeq, int delayMs) {
  try {
    boost::unique_lock<boost::mutex> lock(s.wakeMutex);
    return s.condition.timed_wait(lock, boost::posix_time::milliseconds(delayMs), [&] {
      return s.wakeSeq != seenSeq || s.stop.load() || MustLeave(s, self);
    });
  } catch (const std::exception& e) {
    BRANTEL_LOG(9, "timed_wait std::exception : %s", e.what());
  } catch (const boost::exception& e) {
    BRANTEL_LOG(9, "timed_wait boost::exception : %s", boost::diagnostic_information(e).c_str());
  } catch (...) {
    BRANTEL_LOG(9, "timed_wait exception");
  }
  return false;
}

void ThreadProc(std::shared_ptr<State> state, ThreadInfoPtr info) {
  State& s = *state;
  THREAD_INFO& self = *info;
  const int delayMs = s.delayMs.load();
  for (;;) {
    if (s.stop.load() || MustLeave(s, self)) {
      if (LeaveLoop(s, self, MustLeave(s, self))) return;
    }
    std::uint64_t seenSeq;
    {
      boost::lock_guard<boost::mutex> lock(s.wakeMutex);
      seenSeq = s.wakeSeq;
    }
    ITask* task = nullptr;
    {
      boost::lock_guard<boost::mutex> lock(s.queueMutex);
      if (!s.queue.empty()) {
        task = s.queue.front();
        s.queue.pop_front();
        s.running.insert(task);
      }
    }
    if (task != nullptr) {
      RunTask(s, task);
      continue;  // the next task is taken without waiting
    }
    if (!WaitForWork(s, self, seenSeq, delayMs)) {
      if (LeaveLoop(s, self, MustLeave(s, self))) return;
    }
  }
}

// Stop() and, unless the task frees itself, delete: the end of a task that
// will never run. Called with the queue mutex held.
void DiscardQueued(std::list<ITask*>& queue) {
  for (ITask* task : queue) {
    bool selfDeletion = true;
    try {
      task->Stop();
      selfDeletion = task->SelfDeletion();
    } catch (...) {
      BRANTEL_LOG(9, "async_tasker stop exception");
    }
    if (!selfDeletion) delete task;
  }
  queue.clear();
}

}  // namespace

CAsyncTasker::CAsyncTasker() : m_state(std::make_shared<State>()) {}

CAsyncTasker::~CAsyncTasker() {
  Finalize();
}

bool CAsyncTasker::Initialize(int threadCount, bool lifo) {
  if (threadCount <= 0) return false;
  if (GetThreadSlotCount() > 0) Finalize();
  State& s = *m_state;
  {
    boost::lock_guard<boost::mutex> lock(s.queueMutex);
    s.lifo = lifo;
  }
  boost::lock_guard<boost::mutex> lock(s.slotMutex);
  s.slots.assign(static_cast<size_t>(threadCount), ThreadInfoPtr());
  return true;
}

void CAsyncTasker::Finalize() {
  State& s = *m_state;
  StopTask();
  if (GetThreadSlotCount() > 0) _DestroyThread();
  boost::lock_guard<boost::mutex> slotLock(s.slotMutex);
  // Any worker not joined by _DestroyThread was marked retired there; its
  // thread object is let go here.
  for (ThreadInfoPtr& info : s.slots) {
    if (info && info->thread.joinable()) {
      info->retired = true;
      info->thread.detach();
    }
  }
  s.slots.clear();
  // A task queued while the threads were being ended would otherwise wait
  // for a later Initialize, or leak with the runner.
  {
    boost::lock_guard<boost::mutex> queueLock(s.queueMutex);
    DiscardQueued(s.queue);
  }
  s.destroying = false;
}

bool CAsyncTasker::AddTask(ITask* task) {
  if (task == nullptr) return false;
  State& s = *m_state;
  boost::lock_guard<boost::mutex> slotLock(s.slotMutex);
  if (s.slots.empty()) {
    BRANTEL_LOG(5, "Has not been initialized");
    return false;
  }
  {
    boost::lock_guard<boost::mutex> queueLock(s.queueMutex);
    if (s.lifo) {
      s.queue.push_front(task);
    } else {
      s.queue.push_back(task);
    }
  }
  // While Finalize ends the threads no thread is started: it discards the
  // queue once they are gone.
  if (s.destroying.load()) return true;
  if (!_checkAvailableThreads()) _CreateThread();
  return true;
}

bool CAsyncTasker::IsTask(ITask* task) {
  State& s = *m_state;
  boost::lock_guard<boost::mutex> lock(s.queueMutex);
  return std::find(s.queue.begin(), s.queue.end(), task) != s.queue.end();
}

void CAsyncTasker::SetDelayTime(int seconds) {
  const long long ms = static_cast<long long>(seconds) * 1000;
  SetDelayTimeMilliseconds(static_cast<int>(std::min<long long>(ms, INT_MAX)));
}

void CAsyncTasker::SetDelayTimeMilliseconds(int milliseconds) {
  m_state->delayMs = std::max(milliseconds, 1);
}

void CAsyncTasker::StopTask() {
  State& s = *m_state;
  s.stop = true;
  {
    boost::lock_guard<boost::mutex> lock(s.queueMutex);
    for (ITask* task : s.running) {
      try {
        task->Stop();
      } catch (...) {
        BRANTEL_LOG(9, "async_tasker stop exception");
      }
    }
    s.running.clear();
    DiscardQueued(s.queue);
  }
  s.stop = false;
}

void CAsyncTasker::Join() {
  State& s = *m_state;
  for (int round = 0; round < kJoinRounds; ++round) {
    {
      boost::lock_guard<boost::mutex> lock(s.queueMutex);
      if (s.queue.empty() && s.running.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kJoinRoundMs));
  }
}

int CAsyncTasker::GetTaskCount() {
  State& s = *m_state;
  boost::lock_guard<boost::mutex> lock(s.queueMutex);
  return static_cast<int>(s.queue.size() + s.running.size());
}

int CAsyncTasker::GetRunningThreadCount() {
  boost::lock_guard<boost::mutex> lock(m_state->slotMutex);
  return _GetRunningThread();
}

int CAsyncTasker::GetThreadSlotCount() {
  boost::lock_guard<boost::mutex> lock(m_state->slotMutex);
  return static_cast<int>(m_state->slots.size());
}

// Called with the slot mutex held.
int CAsyncTasker::_GetRunningThread() {
  int count = 0;
  for (const ThreadInfoPtr& info : m_state->slots) {
    if (info && info->running) ++count;
  }
  return count;
}

// Called with the slot mutex held. True when every slot has a running
// worker: one waiting worker is woken and no thread is started.
bool CAsyncTasker::_checkAvailableThreads() {
  State& s = *m_state;
  if (s.slots.empty() || _GetRunningThread() < static_cast<int>(s.slots.size())) return false;
  WakeOne(s);
  return true;
}

// Called with the slot mutex held. Starts a worker in the first slot without
// a running one.
void CAsyncTasker::_CreateThread() {
  State& s = *m_state;
  for (ThreadInfoPtr& slot : s.slots) {
    if (slot && slot->running) continue;
    if (slot && slot->thread.joinable()) {
      // The finished worker has left its loop and takes no lock any more.
      slot->thread.join();
    }
    ThreadInfoPtr info = std::make_shared<THREAD_INFO>();
    info->running = true;
    try {
      info->thread = boost::thread(ThreadProc, m_state, info);
    } catch (const std::exception& e) {
      BRANTEL_LOG(9, "async_tasker thread std::exception : %s", e.what());
      info->running = false;
    }
    slot = info;
    break;
  }
  WakeOne(s);
}

// Ends every worker: each gets up to kThreadJoinLimitMs; one that does not
// end in time is marked retired and let go (it holds the shared state and
// leaves at its next turn without touching the runner).
void CAsyncTasker::_DestroyThread() {
  State& s = *m_state;
  std::vector<ThreadInfoPtr> slots;
  {
    boost::lock_guard<boost::mutex> lock(s.slotMutex);
    s.destroying = true;
    s.stop = true;
    WakeAll(s);
    slots = s.slots;  // fixed from here on: no thread starts while destroying
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (ThreadInfoPtr& info : slots) {
    if (info && info->thread.joinable()) {
      if (!info->thread.timed_join(boost::posix_time::milliseconds(kThreadJoinLimitMs))) {
        BRANTEL_LOG(5, "async_tasker thread did not end in time, released");
        info->retired = true;
        info->thread.detach();
      }
      WakeAll(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.stop = false;  // destroying stays set until Finalize has removed the slots
}

CAsyncTasker* CAsyncTaskerFactory::CreateAsyncTasker() {
  return new CAsyncTasker();
}

CAsyncTasker* CAsyncTaskerFactory::GetAsyncTasker() {
  return &g_asyncTasker;
}

}  // namespace Brantel
