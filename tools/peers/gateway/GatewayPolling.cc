/*
 * Serves fetchOps as a long poll over an ascending operation log plus a queue of scripted
 * operations, and answers getLastOpRevision with the log head. FetchOps records each call and
 * blocks on cv_ while the caller has nothing to read. TakeAnswer then consumes scripted operations
 * or slices the log. QueueNextOperation, QueueOperations, ReleaseAll and Shutdown change state
 * under mu_ and notify cv_, which wakes held polls and also the WaitForPolls and WaitForHeld
 * waiters.
 */
#include "GatewayPolling.h"

#include <algorithm>
#include <utility>

#include "stock/TalkService.h"

namespace testing_peers {

namespace stock_tv = stock::thriftv1;

GatewayPolling::GatewayPolling(TestGateway& gateway) {
  gateway.SetAnswer("fetchOps", Answer());
  gateway.SetAnswer("getLastOpRevision", GatewayAnswer::Computed([this](const GatewayCall&) -> std::any {
    stock_tv::TalkService_getLastOpRevision_result result;
    std::lock_guard<std::mutex> lock(mu_);
    result.success = LogHead();
    result.__isset.success = true;
    return result;
  }));
}

GatewayPolling::~GatewayPolling() { Shutdown(); }

GatewayAnswer GatewayPolling::Answer() {
  return GatewayAnswer::Computed([this](const GatewayCall& call) { return FetchOps(call); });
}

std::any GatewayPolling::FetchOps(const GatewayCall& call) {
  const auto* args = call.ArgsAs<stock_tv::TalkService_fetchOps_args>();
  // A missing or non-positive count becomes 0, so such a call answers an empty list even when
  // operations wait. Arguments that were not decoded read from revision 0.
  const std::size_t count = args && args->count > 0 ? static_cast<std::size_t>(args->count) : 0;
  const int64_t local_revision = args ? args->localRev : 0;
  std::unique_lock<std::mutex> lock(mu_);
  polls_.push_back(call);
  // Notifying before any hold lets WaitForPolls see a call that is still held.
  cv_.notify_all();
  if (!HasAnswerFor(local_revision) && !shut_down_) {
    ++held_;
    cv_.notify_all();
    // The epoch snapshot lets ReleaseAll wake only the calls held at that moment. A call arriving
    // afterwards compares against the new epoch and holds normally.
    const uint64_t epoch = release_epoch_;
    // wait_for gives up after hold_ with the predicate still false; the call then answers whatever
    // TakeAnswer finds, possibly nothing.
    cv_.wait_for(lock, hold_,
                 [&] { return HasAnswerFor(local_revision) || shut_down_ || release_epoch_ != epoch; });
    --held_;
  }
  stock_tv::TalkService_fetchOps_result result;
  result.success = TakeAnswer(local_revision, count);
  result.__isset.success = true;
  return result;
}

bool GatewayPolling::HasAnswerFor(int64_t local_revision) const {
  // Example: with a log at revisions 5, 6 and 7, localRev 6 gives true, while localRev 7 gives
  // false and the call holds.
  return !scripted_.empty() || (!log_.empty() && log_.back().revision > local_revision);
}

std::vector<stock_tv::Operation> GatewayPolling::TakeAnswer(int64_t local_revision, std::size_t count) {
  if (!scripted_.empty()) {
    // Scripted operations are taken from the front and erased, so each goes to exactly one call,
    // whatever its revision or the caller's.
    const auto end = scripted_.begin() + static_cast<std::ptrdiff_t>(std::min(count, scripted_.size()));
    std::vector<stock_tv::Operation> answer(scripted_.begin(), end);
    scripted_.erase(scripted_.begin(), end);
    return answer;
  }
  // The log is in ascending revision: the caller's part is its tail.
  const auto from = std::upper_bound(log_.begin(), log_.end(), local_revision,
                                     [](int64_t revision, const stock_tv::Operation& operation) {
                                       return revision < operation.revision;
                                     });
  // upper_bound finds the first revision above localRev. With a log of 5, 6, 7, localRev 5 and
  // count 1, the answer is [6]; a localRev at or past the tail gives an empty range.
  const auto available = static_cast<std::size_t>(log_.end() - from);
  return std::vector<stock_tv::Operation>(from, from + static_cast<std::ptrdiff_t>(std::min(count, available)));
}

int64_t GatewayPolling::LogHead() const {
  // last_revision_ may stand above everything logged: set to 100 with a log tail of 7, the head is
  // 100.
  return log_.empty() ? last_revision_ : std::max(last_revision_, log_.back().revision);
}

void GatewayPolling::QueueOperations(const std::vector<stock_tv::Operation>& operations) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const stock_tv::Operation& operation : operations)
    if (operation.__isset.revision) highest_scripted_ = std::max(highest_scripted_, operation.revision);
  scripted_.insert(scripted_.end(), operations.begin(), operations.end());
  cv_.notify_all();
}

int64_t GatewayPolling::QueueNextOperation(stock_tv::Operation operation) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counting highest_scripted_ keeps logged revisions above scripted ones: with
  // SetLastRevision(10), a scripted operation at 15 and an empty log, the next logged operation
  // gets 16.
  operation.revision = std::max(LogHead(), highest_scripted_) + 1;
  operation.__isset.revision = true;
  log_.push_back(std::move(operation));
  cv_.notify_all();
  // This is the revision just assigned, which GatewayMessages keeps as Sent::revision.
  return log_.back().revision;
}

void GatewayPolling::SetLastRevision(int64_t revision) {
  std::lock_guard<std::mutex> lock(mu_);
  last_revision_ = revision;
}

void GatewayPolling::SetHoldTime(Millis hold) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = hold;
}

std::vector<GatewayCall> GatewayPolling::Polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

bool GatewayPolling::WaitForPolls(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return polls_.size() >= count; });
}

std::size_t GatewayPolling::HeldCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

bool GatewayPolling::WaitForHeld(std::size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void GatewayPolling::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mu_);
  // An epoch counter rather than a flag means a release never needs resetting and cannot affect
  // polls that arrive later.
  ++release_epoch_;
  cv_.notify_all();
}

void GatewayPolling::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  shut_down_ = true;
  // shut_down_ is never cleared, so every later FetchOps call skips the hold entirely.
  cv_.notify_all();
}

stock_tv::Operation GatewayPolling::MakeOperation(int64_t revision, int type) {
  stock_tv::Operation operation;
  operation.revision = revision;
  operation.type = type;
  operation.__isset.revision = operation.__isset.type = true;
  return operation;
}

stock_tv::Operation GatewayPolling::EndOfOperation(int64_t revision, const std::string& param1,
                                                  const std::string& param2) {
  stock_tv::Operation operation = MakeOperation(revision, 0);
  operation.param1 = param1;
  operation.param2 = param2;
  // Both parameters are marked set even when empty, so they go out on the stream.
  operation.__isset.param1 = operation.__isset.param2 = true;
  return operation;
}

}  // namespace testing_peers
