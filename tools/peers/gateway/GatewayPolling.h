#pragma once
// The polling roads of the test gateway: the operation stream that fetchOps
// serves and the revision that getLastOpRevision answers.
//
// The stream is the account's log of operations by revision, as a gateway
// keeps it: QueueNextOperation logs an operation under the next revision (the
// message road logs every message it echoes so). fetchOps(localRev, count)
// answers, oldest first, at most `count` logged operations whose revision is
// greater than localRev, and takes nothing out of the log: every caller gets
// what comes after its own revision, so the answer of a poll whose caller
// has gone (a closed connection, a poll its client gave up) costs the next
// poll nothing. A call with nothing after its revision is held on its
// connection thread until an operation after that revision is logged, the
// hold is released (ReleaseAll, Shutdown) or the hold time passes, and then
// answers what there is for it by then (an empty list when nothing is). This
// is the long poll as a client meets it. getLastOpRevision answers the log's
// head: the highest revision logged, or the revision set with SetLastRevision
// (the operations up to it are the account's history, which the log does
// not serve) when that is higher.
//
// A test may also script the stream's answers with QueueOperations: those
// operations come first, before the log, as they are given (stale, repeated,
// out of order or without a revision) and whatever the caller's revision,
// each answered once to whichever call takes it, and they are no part of the
// log (revisions logged after them go above theirs). A poll still held for
// a caller that has gone would take them: let it go first (ReleaseAll).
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

  // Scripted answers: operations for the next fetchOps calls as they are,
  // after those scripted before; a held call answers at once.
  void QueueOperations(const std::vector<stock::thriftv1::Operation>& operations);
  // Logs `operation` under the stream's next revision: one past the highest
  // revision logged, scripted or set with SetLastRevision. The held calls it
  // comes after answer at once. Returns that revision.
  int64_t QueueNextOperation(stock::thriftv1::Operation operation);
  // The revision the account's log had reached before the test (default 0):
  // getLastOpRevision answers it until a higher one is logged.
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
  // Lets the held calls answer now with what there is for them.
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
  // What a call from `local_revision` answers now: scripted operations,
  // else the logged ones after that revision. Under mu_.
  bool HasAnswerFor(int64_t local_revision) const;
  std::vector<stock::thriftv1::Operation> TakeAnswer(int64_t local_revision, std::size_t count);
  // The highest revision logged or set. Under mu_.
  int64_t LogHead() const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<stock::thriftv1::Operation> scripted_;
  std::vector<stock::thriftv1::Operation> log_;  // by revision, ascending
  std::vector<GatewayCall> polls_;
  int64_t last_revision_ = 0;      // set with SetLastRevision
  int64_t highest_scripted_ = 0;   // the highest revision ever scripted
  Millis hold_{30000};
  std::size_t held_ = 0;
  uint64_t release_epoch_ = 0;
  bool shut_down_ = false;
};

}  // namespace testing_peers
