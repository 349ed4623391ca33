#pragma once
// The polling roads of the test gateway: the operation stream that fetchOps
// serves and the revision that getLastOpRevision answers.
//
// fetchOps answers with the operations queued (QueueOperations), at most
// `count` of them per call, oldest first. With none queued the call is held
// on its connection thread until operations are queued, the hold is released
// (Release, ReleaseAll, Shutdown) or the hold time passes, and then answers
// what is queued by then (an empty list when nothing is). This is the long
// poll as a client meets it.
//
// The object sets itself as the default answer of fetchOps and
// getLastOpRevision on the gateway (which must serve the talk service:
// RegisterGatewayServices). Answers queued on the gateway come first, so a
// test scripts failures on top; Answer() gives the stream's own answer for a
// test to decorate with reply headers and queue.
//
// Threads: answers are made on the gateway's connection threads; every member
// may be called from any thread. Call Shutdown before the gateway stops (a
// held call would keep its connection thread); the object must outlive the
// gateway's serving.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "TestGateway.h"
#include "stock/gateway_types.h"

namespace testing_peers {

class GatewayPolling {
 public:
  using Millis = std::chrono::milliseconds;

  explicit GatewayPolling(TestGateway& gateway);
  ~GatewayPolling();
  GatewayPolling(const GatewayPolling&) = delete;
  GatewayPolling& operator=(const GatewayPolling&) = delete;

  // Operations for the next fetchOps calls, after those queued before; a
  // held call answers at once.
  void QueueOperations(const std::vector<stock::thriftv1::Operation>& operations);
  // Queues `operation` as QueueOperations does, under the stream's next
  // revision: one past the highest revision queued so far or set with
  // SetLastRevision. Returns that revision.
  int64_t QueueNextOperation(stock::thriftv1::Operation operation);
  // getLastOpRevision's answer (default 0).
  void SetLastRevision(int64_t revision);
  // How long a fetchOps call with nothing to answer is held (default 30 s).
  void SetHoldTime(Millis hold);

  // Every fetchOps call as it arrived (the gateway records a call once it
  // is answered; these include the calls held now), in order.
  std::vector<GatewayCall> Polls() const;
  // Waits until `count` fetchOps calls arrived in all.
  bool WaitForPolls(std::size_t count, Millis timeout) const;

  // fetchOps calls held now.
  std::size_t HeldCount() const;
  // Waits until `count` calls are held; false when the time is up.
  bool WaitForHeld(std::size_t count, Millis timeout) const;
  // Lets the held calls answer now with what is queued.
  void ReleaseAll();
  // Releases every held call and holds none from now on.
  void Shutdown();

  // The stream's fetchOps answer, for a test to queue with reply headers.
  GatewayAnswer Answer();

  // Operations as the gateway's stream carries them.
  static stock::thriftv1::Operation MakeOperation(int64_t revision, int type);
  // An end-of-operation notice (type 0) with its two parameters.
  static stock::thriftv1::Operation EndOfOperation(int64_t revision, const std::string& param1,
                                                   const std::string& param2);

 private:
  std::any FetchOps(const GatewayCall& call);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<stock::thriftv1::Operation> queue_;
  std::vector<GatewayCall> polls_;
  int64_t last_revision_ = 0;
  int64_t head_revision_ = 0;  // the highest revision queued or set
  Millis hold_{30000};
  std::size_t held_ = 0;
  uint64_t release_epoch_ = 0;
  bool shut_down_ = false;
};

}  // namespace testing_peers
