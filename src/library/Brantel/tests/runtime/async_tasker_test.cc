#include <Brantel/AsyncTasker.h>
#include <Brantel/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Brantel::CAsyncTasker;
using Brantel::ITask;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Polls cond every few milliseconds for up to limit; true when it held.
template <typename Cond>
bool WaitUntil(Cond cond, milliseconds limit = milliseconds(5000)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return cond();
}

// A one-shot gate that tasks can block on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the tasks of one test did, shared by the test and its tasks.
struct Journal {
  std::mutex m;
  std::string order;        // names of tasks in the order they ran
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> deleted{0};
};

class NamedTask : public ITask {
 public:
  NamedTask(Journal* journal, char name, Gate* gate = nullptr, bool selfDeletion = false)
      : journal_(journal), name_(name), gate_(gate), selfDeletion_(selfDeletion) {}
  ~NamedTask() override { ++journal_->deleted; }
  void Run() override {
    ++journal_->started;
    if (gate_ != nullptr) gate_->Wait();
    std::lock_guard<std::mutex> lock(journal_->m);
    journal_->order.push_back(name_);
  }
  void Stop() override { ++journal_->stopped; }
  bool SelfDeletion() override { return selfDeletion_; }

 private:
  Journal* journal_;
  char name_;
  Gate* gate_;
  bool selfDeletion_;
};

TEST(AsyncTaskerTest, RefusesWorkUntilInitialised) {
  CAsyncTasker tasker;
  Journal journal;
  EXPECT_FALSE(tasker.Initialize(0, false));
  EXPECT_FALSE(tasker.Initialize(-3, false));
  EXPECT_FALSE(tasker.AddTask(nullptr));

  NamedTask task(&journal, 'A');  // refused: it stays with the caller
  EXPECT_FALSE(tasker.AddTask(&task));
  EXPECT_NE(Brantel::CLogger::GetLogHistory().find("Has not been initialized"), std::string::npos);

  ASSERT_TRUE(tasker.Initialize(1, false));
  EXPECT_FALSE(tasker.AddTask(nullptr));
  tasker.Finalize();
  EXPECT_FALSE(tasker.AddTask(&task));
  EXPECT_EQ(journal.started, 0);
}

TEST(AsyncTaskerTest, LibraryRunnerIsNotInitialisedByTheLibrary) {
  Journal journal;
  NamedTask task(&journal, 'A');
  EXPECT_EQ(Brantel::CAsyncTaskerFactory::GetAsyncTasker(), &Brantel::g_asyncTasker);
  EXPECT_FALSE(Brantel::CAsyncTaskerFactory::GetAsyncTasker()->AddTask(&task));
}

// One slot, the worker held busy by A while B and C are queued.
struct OrderCase {
  bool lifo;
  const char* expected;
};

class AsyncTaskerOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AsyncTaskerOrderTest, OneSlotRunsInQueueOrder) {
  std::unique_ptr<Brantel::IAsyncTasker> tasker(Brantel::CAsyncTaskerFactory::CreateAsyncTasker());
  Journal journal;
  Gate gate;
  ASSERT_TRUE(tasker->Initialize(1, GetParam().lifo));
  ASSERT_TRUE(tasker->AddTask(new NamedTask(&journal, 'A', &gate)));
  ASSERT_TRUE(WaitUntil([&] { return journal.started == 1; }));
  ASSERT_TRUE(tasker->AddTask(new NamedTask(&journal, 'B')));
  ASSERT_TRUE(tasker->AddTask(new NamedTask(&journal, 'C')));
  EXPECT_EQ(tasker->GetTaskCount(), 3);
  gate.Open();
  tasker->Join();
  EXPECT_EQ(journal.order, GetParam().expected);
  EXPECT_EQ(journal.deleted, 3);
  EXPECT_EQ(tasker->GetTaskCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, AsyncTaskerOrderTest,
                         ::testing::Values(OrderCase{false, "ABC"}, OrderCase{true, "ACB"}));

TEST(AsyncTaskerTest, ThreadsStartOnDemandUpToTheSlotCount) {
  CAsyncTasker tasker;
  Journal journal;
  Gate gate;
  ASSERT_TRUE(tasker.Initialize(2, false));
  EXPECT_EQ(tasker.GetThreadSlotCount(), 2);
  EXPECT_EQ(tasker.GetRunningThreadCount(), 0);  // no thread before work

  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A', &gate)));
  ASSERT_TRUE(WaitUntil([&] { return journal.started == 1; }));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);

  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'B', &gate)));
  ASSERT_TRUE(WaitUntil([&] { return journal.started == 2; }));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 2);

  NamedTask* third = new NamedTask(&journal, 'C');
  ASSERT_TRUE(tasker.AddTask(third));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 2);  // never more than the slots
  EXPECT_TRUE(tasker.IsTask(third));             // waits for either worker
  EXPECT_EQ(tasker.GetTaskCount(), 3);
  gate.Open();
  tasker.Join();
  EXPECT_EQ(journal.deleted, 3);
}

TEST(AsyncTaskerTest, IdleThreadsLeaveAfterTheDelayAndSlotsAreRefilled) {
  CAsyncTasker tasker;
  Journal journal;
  ASSERT_TRUE(tasker.Initialize(1, false));
  tasker.SetDelayTime(1);
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A')));
  tasker.Join();
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);  // idle, waiting for work
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);  // still within the delay
  ASSERT_TRUE(WaitUntil([&] { return tasker.GetRunningThreadCount() == 0; }));

  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'B')));
  tasker.Join();
  EXPECT_EQ(journal.order, "AB");
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);
}

TEST(AsyncTaskerTest, DelayDefaultsToFifteenSeconds) {
  EXPECT_EQ(CAsyncTasker::kDefaultDelaySeconds, 15);
  CAsyncTasker tasker;
  Journal journal;
  ASSERT_TRUE(tasker.Initialize(1, false));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A')));
  tasker.Join();
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);
}

// The delay is read by a thread when it starts: a change applies to threads
// started afterwards.
TEST(AsyncTaskerTest, DelayChangeAppliesToLaterThreads) {
  CAsyncTasker tasker;
  Journal journal;
  ASSERT_TRUE(tasker.Initialize(1, false));
  tasker.SetDelayTimeMilliseconds(50);
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A')));
  tasker.Join();
  tasker.SetDelayTime(30);
  ASSERT_TRUE(WaitUntil([&] { return tasker.GetRunningThreadCount() == 0; }));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'B')));
  tasker.Join();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(tasker.GetRunningThreadCount(), 1);
}

TEST(AsyncTaskerTest, StopTaskStopsRunningAndDiscardsQueued) {
  CAsyncTasker tasker;
  Journal journal;
  Journal kept;  // tasks that free themselves
  Gate gate;
  ASSERT_TRUE(tasker.Initialize(1, false));
  NamedTask* running = new NamedTask(&journal, 'A', &gate);
  ASSERT_TRUE(tasker.AddTask(running));
  ASSERT_TRUE(WaitUntil([&] { return journal.started == 1; }));
  EXPECT_FALSE(tasker.IsTask(running));  // Run has begun

  NamedTask* queued = new NamedTask(&journal, 'B');
  NamedTask selfDeleting(&kept, 'S', nullptr, true);
  ASSERT_TRUE(tasker.AddTask(queued));
  ASSERT_TRUE(tasker.AddTask(&selfDeleting));
  EXPECT_TRUE(tasker.IsTask(queued));
  EXPECT_EQ(tasker.GetTaskCount(), 3);

  tasker.StopTask();
  EXPECT_EQ(journal.stopped, 2);  // the running A and the queued B
  EXPECT_EQ(kept.stopped, 1);
  EXPECT_EQ(journal.deleted, 1);  // B only: A is still running
  EXPECT_EQ(kept.deleted, 0);     // never deleted by the runner
  EXPECT_FALSE(tasker.IsTask(queued));
  EXPECT_EQ(tasker.GetTaskCount(), 0);

  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return journal.deleted == 2; }));  // A after its Run

  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'C')));
  tasker.Join();
  EXPECT_EQ(journal.order, "AC");
  EXPECT_EQ(kept.started, 0);
}

TEST(AsyncTaskerTest, SelfDeletingTaskIsNeverDeletedAfterRun) {
  CAsyncTasker tasker;
  Journal journal;
  NamedTask task(&journal, 'S', nullptr, true);
  ASSERT_TRUE(tasker.Initialize(1, false));
  ASSERT_TRUE(tasker.AddTask(&task));
  tasker.Join();
  EXPECT_EQ(journal.order, "S");
  EXPECT_EQ(journal.deleted, 0);
}

class ThrowingTask : public ITask {
 public:
  enum Kind { kStd, kOther };
  ThrowingTask(Kind kind, std::atomic<int>* deleted) : kind_(kind), deleted_(deleted) {}
  ~ThrowingTask() override { ++*deleted_; }
  void Run() override {
    if (kind_ == kStd) throw std::runtime_error("boom-std");
    throw 42;
  }
  void Stop() override {}

 private:
  Kind kind_;
  std::atomic<int>* deleted_;
};

TEST(AsyncTaskerTest, ExceptionFromRunIsLoggedAndTheWorkerGoesOn) {
  CAsyncTasker tasker;
  Journal journal;
  std::atomic<int> deleted{0};
  ASSERT_TRUE(tasker.Initialize(1, false));
  ASSERT_TRUE(tasker.AddTask(new ThrowingTask(ThrowingTask::kStd, &deleted)));
  ASSERT_TRUE(tasker.AddTask(new ThrowingTask(ThrowingTask::kOther, &deleted)));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A')));
  tasker.Join();
  EXPECT_EQ(deleted, 2);  // treated as finished normally
  EXPECT_EQ(journal.order, "A");
  const std::string history = Brantel::CLogger::GetLogHistory();
  EXPECT_NE(history.find("async_tasker run std::exception : boom-std"), std::string::npos);
  EXPECT_NE(history.find("async_tasker run exception"), std::string::npos);
}

TEST(AsyncTaskerTest, JoinReturnsAtOnceOnAnIdleRunner) {
  CAsyncTasker tasker;
  ASSERT_TRUE(tasker.Initialize(1, false));
  const auto start = Clock::now();
  tasker.Join();
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// A task that adds further tasks from inside its Run, down to a depth.
class SpawningTask : public ITask {
 public:
  SpawningTask(CAsyncTasker* tasker, std::atomic<int>* runs, int depth)
      : tasker_(tasker), runs_(runs), depth_(depth) {}
  void Run() override {
    ++*runs_;
    if (depth_ > 0) {
      tasker_->AddTask(new SpawningTask(tasker_, runs_, depth_ - 1));
      tasker_->AddTask(new SpawningTask(tasker_, runs_, depth_ - 1));
    }
  }
  void Stop() override {}

 private:
  CAsyncTasker* tasker_;
  std::atomic<int>* runs_;
  int depth_;
};

TEST(AsyncTaskerTest, TasksMayAddTasksFromInsideRun) {
  CAsyncTasker tasker;
  std::atomic<int> runs{0};
  ASSERT_TRUE(tasker.Initialize(2, true));
  ASSERT_TRUE(tasker.AddTask(new SpawningTask(&tasker, &runs, 6)));
  ASSERT_TRUE(WaitUntil([&] { return runs == 127; }));
  tasker.Join();
  EXPECT_EQ(tasker.GetTaskCount(), 0);
}

// Counts the runs of each task id; every task must run exactly once.
class CountingTask : public ITask {
 public:
  CountingTask(std::vector<std::atomic<int>>* runs, int id) : runs_(runs), id_(id) {}
  void Run() override { ++(*runs_)[id_]; }
  void Stop() override {}

 private:
  std::vector<std::atomic<int>>* runs_;
  int id_;
};

// Producers post in bursts of ten, then wait for their own tasks and pause
// around the idle delay, so worker threads keep ending and being started
// again just as tasks arrive. A lost wake-up, or a worker leaving while work
// is queued, leaves a task waiting: the producer notices when its tasks do not
// all run within a few seconds.
TEST(AsyncTaskerTest, TasksPostedFromManyThreadsWhileWorkersComeAndGoRunExactlyOnce) {
  constexpr int kProducers = 4;
  constexpr int kTasks = 10000;
  constexpr int kPerProducer = kTasks / kProducers;
  constexpr int kBurst = 10;
  for (bool lifo : {false, true}) {
    SCOPED_TRACE(lifo ? "LIFO" : "FIFO");
    CAsyncTasker tasker;
    ASSERT_TRUE(tasker.Initialize(2, lifo));
    tasker.SetDelayTimeMilliseconds(1);
    std::vector<std::atomic<int>> runs(kTasks);
    std::atomic<int> refused{0};
    std::atomic<int> stalls{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        const int first = p * kPerProducer;
        for (int i = 0; i < kPerProducer; ++i) {
          if (!tasker.AddTask(new CountingTask(&runs, first + i))) ++refused;
          if (i % kBurst != kBurst - 1) continue;
          const bool ranAll = WaitUntil([&] {
            for (int k = first + i + 1 - kBurst; k <= first + i; ++k) {
              if (runs[k] == 0) return false;
            }
            return true;
          }, milliseconds(3000));
          if (!ranAll) ++stalls;
          std::this_thread::sleep_for(std::chrono::microseconds(((i / kBurst) % 4) * 400));
        }
      });
    }
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(WaitUntil([&] { return tasker.GetTaskCount() == 0; }, milliseconds(20000)));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(stalls, 0);
    int wrong = 0;
    for (int id = 0; id < kTasks; ++id) {
      if (runs[id] != 1) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// One producer posts a task the moment the previous one has run, or after a
// pause around the idle delay, so each post lands while the single worker is
// going back to wait or is timing out. Every task must run well within the
// delay: a wake-up lost between the worker's look at the queue and its wait
// costs a whole delay, and a worker that leaves while a task is queued
// strands it until the next post (which here never comes).
struct PromptCase {
  const char* name;
  int delayMs;
  int pauseStepUs;  // pause before post i: (i % 16) * pauseStepUs
  int tasks;
};

class AsyncTaskerPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(AsyncTaskerPromptTest, EveryTaskRunsPromptlyWhenPostedAsTheWorkerGoesIdle) {
  const int kTasks = GetParam().tasks;
  CAsyncTasker tasker;
  ASSERT_TRUE(tasker.Initialize(1, false));
  tasker.SetDelayTimeMilliseconds(GetParam().delayMs);
  std::vector<std::atomic<int>> runs(kTasks);
  int stalls = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (GetParam().pauseStepUs > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds((i % 16) * GetParam().pauseStepUs));
    } else {
      for (volatile int spin = 0; spin < (i % 256) * 8; ++spin) {
      }
    }
    ASSERT_TRUE(tasker.AddTask(new CountingTask(&runs, i)));
    // Spin rather than sleep: the next post then lands while the worker is
    // on its way from this task back to its wait.
    const auto limit = Clock::now() + milliseconds(1000);
    while (runs[i] == 0 && Clock::now() < limit) std::this_thread::yield();
    if (runs[i] == 0) ++stalls;
  }
  tasker.Join();
  EXPECT_EQ(stalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, AsyncTaskerPromptTest,
                         ::testing::Values(PromptCase{"StayingWorker", 5000, 0, 40000},
                                           PromptCase{"LeavingWorker", 1, 100, 800}),
                         [](const ::testing::TestParamInfo<PromptCase>& info) {
                           return std::string(info.param.name);
                         });

// A task that ignores Stop and keeps running until the test releases it.
class StubbornTask : public ITask {
 public:
  StubbornTask(Gate* gate, std::atomic<bool>* started, std::atomic<bool>* finished)
      : gate_(gate), started_(started), finished_(finished) {}
  ~StubbornTask() override { *finished_ = true; }
  void Run() override {
    *started_ = true;
    gate_->Wait();
  }
  void Stop() override {}

 private:
  Gate* gate_;
  std::atomic<bool>* started_;
  std::atomic<bool>* finished_;
};

// Finalize gives up on a worker after 7 s; the released worker must finish
// its task and leave without touching the destroyed runner.
TEST(AsyncTaskerTest, WorkerReleasedAfterJoinLimitOutlivesItsRunner) {
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  {
    auto tasker = std::make_unique<CAsyncTasker>();
    ASSERT_TRUE(tasker->Initialize(1, false));
    ASSERT_TRUE(tasker->AddTask(new StubbornTask(&gate, &started, &finished)));
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    const auto start = Clock::now();
    tasker.reset();  // Finalize: waits its 7 s, then lets the worker go
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(CAsyncTasker::kThreadJoinLimitMs));
    EXPECT_LT(waited, milliseconds(CAsyncTasker::kThreadJoinLimitMs + 3000));
  }
  EXPECT_FALSE(finished);
  gate.Open();  // the worker now finishes Run, deletes the task and leaves
  EXPECT_TRUE(WaitUntil([&] { return finished.load(); }));
  std::this_thread::sleep_for(milliseconds(50));  // let it leave its loop
}

TEST(AsyncTaskerTest, ReinitialisingFinalisesFirstAndChangesTheOrder) {
  CAsyncTasker tasker;
  Journal journal;
  Gate gate;
  ASSERT_TRUE(tasker.Initialize(2, false));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'X')));
  tasker.Join();
  ASSERT_TRUE(tasker.Initialize(1, true));
  EXPECT_EQ(tasker.GetThreadSlotCount(), 1);
  EXPECT_EQ(tasker.GetRunningThreadCount(), 0);
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A', &gate)));
  ASSERT_TRUE(WaitUntil([&] { return journal.started == 2; }));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'B')));
  ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'C')));
  gate.Open();
  tasker.Join();
  EXPECT_EQ(journal.order, "XACB");
}

TEST(AsyncTaskerTest, DestroyingARunnerDiscardsItsQueue) {
  Journal journal;
  Gate gate;
  {
    CAsyncTasker tasker;
    ASSERT_TRUE(tasker.Initialize(1, false));
    ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'A', &gate)));
    ASSERT_TRUE(WaitUntil([&] { return journal.started == 1; }));
    ASSERT_TRUE(tasker.AddTask(new NamedTask(&journal, 'B')));
    std::thread opener([&] {
      std::this_thread::sleep_for(milliseconds(100));
      gate.Open();
    });
    tasker.Finalize();
    opener.join();
    NamedTask refused(&journal, 'Z');
    EXPECT_FALSE(tasker.AddTask(&refused));
  }
  EXPECT_EQ(journal.order, "A");
  EXPECT_EQ(journal.stopped, 2);
  EXPECT_EQ(journal.deleted, 3);  // A, B and the refused Z
}

}  // namespace
