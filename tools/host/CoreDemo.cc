/*
 * Runs two checks of the common library and returns 0 only if both pass. First, ten tasks on a
 * four-thread runner add up 1..10000 into shared atomics, and the result is compared with the
 * known sum. Second, a dataset of mixed values is written to JSON, read back, and written again.
 * The round trip counts as good only when the second text equals the first. The caller initialises
 * and finalises the library around the call.
 */
#include "CoreDemo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <Brantel/AsyncTasker.h>
#include <Brantel/DataSet.h>
#include <Brantel/Logger.h>

namespace {

// Adds up a range of numbers on a runner thread and reports back.
class SumTask : public Brantel::ITask {
 public:
  // The task holds references to the caller's atomics, so they must outlive every task added to
  // the runner.
  SumTask(int from, int to, std::atomic<long long>& total, std::atomic<int>& done)
      : m_from(from), m_to(to), m_total(total), m_done(done) {}
  // Each task sums its range locally and then touches the shared atomics once, so the threads
  // contend only once per task. For example, task 0 covers 1..1000 and adds 500500.
  void Run() override {
    long long sum = 0;
    for (int i = m_from; i <= m_to; ++i) sum += i;
    m_total += sum;
    ++m_done;
  }
  // There is nothing to interrupt: a task's work is one short loop.
  void Stop() override {}

 private:
  int m_from, m_to;
  std::atomic<long long>& m_total;
  std::atomic<int>& m_done;
};

}  // namespace

int RunCoreDemo(const std::string& logDir) {
  Brantel::CLogger::LogLevel(3);
  std::printf("core: logging to %s (hourly files YYYYMMDD_HH.txt)\n", logDir.c_str());

  // Work on a runner of four threads, first in first out.
  Brantel::CAsyncTasker* tasker = Brantel::CAsyncTaskerFactory::CreateAsyncTasker();
  // If the runner does not start, it is deleted and the demo fails before any task exists.
  if (!tasker->Initialize(4, false)) {
    std::printf("core: the task runner did not start\n");
    delete tasker;
    return 1;
  }
  std::atomic<long long> total{0};
  std::atomic<int> done{0};
  const int kTasks = 10;
  // Task t covers t*1000+1 through (t+1)*1000, so task 9 covers 9001..10000 and the ten ranges
  // tile 1..10000 with no gap or overlap.
  for (int t = 0; t < kTasks; ++t) tasker->AddTask(new SumTask(t * 1000 + 1, (t + 1) * 1000, total, done));
  // The wait is bounded. The loop checks every 5 ms and gives up after 10 seconds even if some
  // tasks never finish.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.load() < kTasks && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The runner is finalised before it is deleted, so its threads are stopped before the object
  // goes.
  tasker->Finalize();
  delete tasker;
  std::printf("core: %d tasks on a 4-thread runner added 1..%d to %lld\n", done.load(), kTasks * 1000,
              total.load());
  // 50005000 is 10000*10001/2. A run that timed out has fewer tasks done and a smaller total, so
  // it fails here.
  if (total.load() != 50005000LL) return 1;

  // A dataset, written as JSON and read back.
  Brantel::CDataSet ds;
  // The values cover a string, an int, a value of 1<<40 that needs more than 32 bits, a list of a
  // double and a bool, and a map, so the JSON round trip exercises each variant kind shown.
  ds.SetCommandId(2001);
  ds.AddData("text", Brantel::CVariant("hello"));
  ds.AddData("count", Brantel::CVariant(42));
  ds.AddData("big", Brantel::CVariant(static_cast<long long>(1) << 40));
  Brantel::CVariantList list;
  list.push_back(Brantel::CVariant(1.5));
  list.push_back(Brantel::CVariant(true));
  ds.AddData("list", Brantel::CVariant(list));
  Brantel::CVariantMap map;
  map["from"] = Brantel::CVariant("u1");
  map["to"] = Brantel::CVariant("u2");
  ds.AddData("message", Brantel::CVariant(map));
  std::string json;
  if (!ds.ToJson(json)) {
    std::printf("core: ToJson failed\n");
    return 1;
  }
  std::printf("core: dataset as JSON: %s", json.c_str());
  Brantel::CDataSet back;
  // The parse reads the JSON text produced just above, not the original dataset.
  if (!back.FromJson(json.c_str())) {
    std::printf("core: FromJson failed\n");
    return 1;
  }
  std::string again;
  // The return value is not checked here; the comparison with the first JSON decides the result.
  back.ToJson(again);
  std::printf("core: read back %zu items; same JSON again: %s\n", back.size(), again == json ? "yes" : "no");
  std::printf("core: dump of the read-back dataset:\n%s\n", back.Dump().c_str());
  return again == json ? 0 : 1;
}
