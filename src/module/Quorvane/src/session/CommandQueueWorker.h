#pragma once
// A command worker: one queue of command items, one gateway client and one
// task-runner thread that runs the items one after the other, and a safe
// invoker that hands every result back to the host's main thread.
//
// Threads:
//   - main thread (the host's, the thread of safe-invoker deliveries):
//     runAsync, cancel, finalize, initialize, closeHttpSession, the setters,
//     OnSafeProc and the destructor. The held set lives there alone.
//   - worker thread (the task runner's single slot): Run.
//   - any thread: Stop (the task runner calls it), getQueueCount.
// The queue, the token, the mid, the keep-alive and token-renewed flags and
// the running flag are shared under the queue lock; Run copies what it needs
// under that lock. The request lock is held for the whole execution of one
// command.
//
// Ownership: items and their commands belong to the command session; the
// worker keeps pointers to the items it holds. A held item is never touched
// by the worker thread once cancel or finalize has returned: both wait for a
// running command to end. A result travels to the main thread in a hand-back
// record that the worker keeps until it is delivered; a record never
// delivered (the worker or its invoker went first) is freed with the worker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <Brantel/AsyncTasker.h>
#include <Brantel/DataSet.h>
#include <CoreService.h>
#include <Quorvane/Command.h>

#include "gateway/FenkHttpClient.h"
#include "session/PostedResults.h"

namespace kavo {
namespace thrift {

// One sent command, from sendCommand until it is deleted by the session.
struct CommandItem {
  std::string uuid;      // 36-character random UUID, the item's key
  std::string typeName;  // the command's own class, mangled (CommandTypeName.h)
  ICommand* command = nullptr;  // owned by the item
  int retries = 0;       // tries left; -1 once its result was delivered
};

// The worker's listener: the command session. Called on the main thread with
// a held item and its result, which passes to the receiver.
class ICommandQueueWorkerEvent {
 public:
  virtual void OnCommandCompleted(CommandItem* item, Brantel::CDataSet* result) = 0;

 protected:
  ~ICommandQueueWorkerEvent() {}
};

class CCommandQueueWorker : public Brantel::ITask, public ISafeInvokerEvent {
 public:
  // What a worker does before each command follows its type: the REST
  // workers (kWorkerRest) send the user's mid and no access token; the others
  // send the Thrift content type and the access token.
  explicit CCommandQueueWorker(WorkerType type = kWorkerDedicated);
  ~CCommandQueueWorker() override;
  CCommandQueueWorker(const CCommandQueueWorker&) = delete;
  CCommandQueueWorker& operator=(const CCommandQueueWorker&) = delete;

  // finalize, then the token and the keep-alive flag are stored.
  void initialize(const std::string& token, bool keepAlive);
  // Token and mid cleared, cancel, the connection closed by force.
  void finalize();
  // Ends the running command (its connection is closed; a wait after a REST
  // 401 ends at once) and waits until it has ended; drops the queue and the
  // held set. A result of the ended run is dropped when it arrives.
  void cancel();
  // Closes the client's connection, by force when the token was renewed
  // since the last close (the flag is cleared).
  void closeHttpSession();

  // Queues a held item at the front or the back. Ignored for a null item, an
  // item without command, and an item this worker already holds.
  void runAsync(CommandItem* item, bool front);
  // Queued items; the running one does not count. Any thread.
  unsigned getQueueCount() const;
  // Whether the worker holds the item of that uuid (queued, running, or
  // not handed back yet).
  bool isHolding(const std::string& uuid) const;

  // The token for the next commands; the connection is closed by force at
  // the next closeHttpSession.
  void updateAuthToken(const std::string& token);
  void setUserMid(const std::string& mid);
  void enableFenkEncryption(bool enable);
  void setEventListener(ICommandQueueWorkerEvent* listener);
  // The unit of the wait that follows a REST 401: max(4 - retries, 1) units
  // (one second unless changed; tests shorten it).
  void setRetryDelayUnit(std::chrono::milliseconds unit);

  // Brantel::ITask: Run takes one queued item and runs it; Stop closes the
  // connection and ends a wait after a REST 401; the worker is never deleted
  // by its task runner.
  void Run() override;
  void Stop() override;
  bool SelfDeletion() override { return true; }

  // The hand-back of a run (see the .cc), on the main thread.
  using ISafeInvokerEvent::OnSafeProc;
  void OnSafeProc(void* handBack, void* result) override;

  // Pass-throughs to the client and the task runner.
  bool isConnected() const;
  void setNetworkTimeout(int seconds);
  void waitForCompletion();

 private:
  // A queued item with what the worker thread reads of it, copied on the
  // main thread when it was queued.
  struct Entry {
    CommandItem* item = nullptr;
    ICommand* command = nullptr;
    std::string uuid;
    std::string typeName;
    int retries = 0;
    uint64_t serial = 0;  // of this queueing: a hand-back must match it
  };
  // What travels through the safe invoker: the queueing it answers and the
  // result (none when the item was only released unrun).
  struct HandBack {
    std::string uuid;
    uint64_t serial;
    CommandItem* item;
    std::unique_ptr<Brantel::CDataSet> result;
  };

  void __createSafeInvoker();
  void __consumeQueue();
  // Runs the command with the headers of this worker's type; the result.
  Brantel::CDataSet* __execute(const Entry& entry, const std::string& token, const std::string& mid,
                               bool keepAlive, uint64_t stopEpoch);
  // Waits `units` retry units, or less when the worker is stopped.
  // Whether the command behind `result` made a call (did not record
  // kNotPerformedCode).
  static bool __madeCall(const Brantel::CDataSet& result);
  void __waitAfterUnauthorized(int units, uint64_t stopEpoch);
  // Posts a hand-back to the main thread; without an invoker it is dropped.
  void __post(const Entry& entry, Brantel::CDataSet* result);
  void __interrupt();

  ICommandQueueWorkerEvent* m_pListener;
  CFenkHttpClient m_client;
  const WorkerType m_eType;

  // Under m_mtQueue.
  std::string m_strAccessToken;
  std::string m_strUserMid;
  bool m_bTokenRenewed;
  bool m_bKeepAlive;
  std::list<Entry> m_queue;
  bool m_bRunning;         // Run has taken an item and not finished it
  uint64_t m_nStopEpoch;   // grows at every Stop and cancel
  std::chrono::milliseconds m_retryDelayUnit;
  mutable std::mutex m_mtQueue;
  std::condition_variable m_cvQueue;  // running ended, or stopped

  std::mutex m_mtRequest;

  // Main thread only: uuid to the serial of its queueing.
  std::map<std::string, uint64_t> m_held;
  uint64_t m_nSerial;

  // Hand-backs posted and not yet delivered.
  CPostedResults<HandBack> m_handBacks;

  std::unique_ptr<Brantel::CAsyncTasker> m_pTasker;
  std::unique_ptr<ISafeInvoker> m_pInvoker;
};

}  // namespace thrift
}  // namespace kavo
