// Memory that runs out while a generated operation records its failure: the
// recording is dropped and the operation still returns normally, for every
// method. This program replaces the global operator new so that, while armed,
// every allocation fails the way it does when memory runs out; it is a
// program of its own so that no other test runs with it.
#include <atomic>
#include <functional>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>

#include "fixture_services.h"
#include "loopback_transport.h"
#include "ReplacedAllocation.h"

namespace {

std::atomic<bool> gFailing{false};

}  // namespace

void* TestAllocate(size_t size) noexcept {
  if (gFailing.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

namespace {

namespace fv = fixture::v1;
using fixture_test::LoopbackTransport;

// From the exchange on every allocation fails until the call has returned:
// memory runs out, and the failure cannot be recorded either.
enum class Exhaustion { kThrownByTheExchange, kWhileReadingTheReply };

std::shared_ptr<LoopbackTransport> ExhaustingTransport(Exhaustion exhaustion) {
  return std::make_shared<LoopbackTransport>([exhaustion](const std::string&) -> std::string {
    // A reply whose method name is too long to be held without allocating.
    std::string bytes("\x82\x41\x00\x20", 4);
    bytes += std::string(32, 'n');
    gFailing = true;
    if (exhaustion == Exhaustion::kThrownByTheExchange) throw std::bad_alloc();
    return bytes;
  });
}

// Operations of each form: by-value, out-reference and void results, with and
// without a clause for the service's exception. Everything they use is made
// before memory runs out.
struct Operation {
  const char* label;
  std::function<void(std::shared_ptr<apache::thrift::protocol::TProtocol>, Brantel::CDataSet&)> call;
};

TEST(FixtureServiceAllocation, OperationReturnsWhenRecordingTheFailureRunsOutOfMemory) {
  bool ready = true;
  std::string title;
  fv::Sample sample;
  const std::string key = "a key long enough to be allocated";
  const std::vector<Operation> operations = {
      {"Desk.ready", [&](auto protocol, Brantel::CDataSet& dataset) { ready = fv::DeskClient(protocol).ready(dataset); }},
      {"Desk.title", [&](auto protocol, Brantel::CDataSet& dataset) { fv::DeskClient(protocol).title(dataset, title, key); }},
      {"Desk.store", [&](auto protocol, Brantel::CDataSet& dataset) { fv::DeskClient(protocol).store(dataset, sample); }},
      {"Probe.get", [&](auto protocol, Brantel::CDataSet& dataset) { fv::ProbeClient(protocol).get(dataset, sample, key, 1); }},
  };
  for (const Operation& operation : operations) {
    for (Exhaustion exhaustion : {Exhaustion::kThrownByTheExchange, Exhaustion::kWhileReadingTheReply}) {
      SCOPED_TRACE(std::string(operation.label) +
                   (exhaustion == Exhaustion::kThrownByTheExchange ? " thrown" : " reading"));
      auto protocol = std::make_shared<apache::thrift::protocol::TCompactProtocol>(ExhaustingTransport(exhaustion));
      Brantel::CDataSet dataset;
      bool escaped = false;
      try {
        operation.call(protocol, dataset);
      } catch (...) {
        escaped = true;
      }
      gFailing = false;
      EXPECT_FALSE(escaped);
      // The request was recorded before memory ran out; the failure could not be.
      EXPECT_EQ(dataset.GetKey(0), "Request");
      EXPECT_FALSE(dataset.OptionalDataExists("thrift_err_code"));
      if (std::string(operation.label) == "Desk.ready") EXPECT_FALSE(ready);
      ready = true;
    }
  }
}

}  // namespace
