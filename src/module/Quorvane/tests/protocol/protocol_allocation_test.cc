// An allocation that fails while a protocol type is read reaches the caller as
// a TProtocolException, which its handlers catch, never as std::bad_alloc.
// This program replaces the global operator new so that, while armed, every
// allocation of at least a given size fails the way it does when memory runs
// out; it is a program of its own so that no other test runs with it.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "gateway/CompactProtocol.h"
#include "protocol/gateway_types.h"
#include "ReplacedAllocation.h"

namespace {

std::atomic<size_t> gFailFrom{0};  // 0: nothing fails
std::atomic<int> gFailed{0};

}  // namespace

void* TestAllocate(size_t size) noexcept {
  const size_t failFrom = gFailFrom.load(std::memory_order_relaxed);
  if (failFrom != 0 && size >= failFrom) {
    gFailed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

namespace {

namespace tv = bramso::thriftv1;
using apache::thrift::TException;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;

// Allocations of failFrom bytes or more fail while an instance lives.
class FailingAllocations {
 public:
  explicit FailingAllocations(size_t failFrom) {
    gFailed = 0;
    gFailFrom = failFrom;
  }
  ~FailingAllocations() { gFailFrom = 0; }
  int failed() const { return gFailed.load(); }
};

template <class T>
std::string Write(const T& value) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  value.write(tv::MakeCompactProtocol(buffer).get());
  return buffer->getBufferAsString();
}

TEST(ReadAllocationFailures, BecomeProtocolExceptions) {
  tv::Message message;
  message.to = "kept";
  message.__isset.to = true;
  message.text = std::string(5000, 't');
  message.__isset.text = true;

  tv::TMessageBox box;  // a list that outgrows the reserve ahead
  box.lastMessages.resize(2000);
  box.__isset.lastMessages = true;

  tv::Operation operation;  // the failure inside a nested structure
  operation.revision = 7;
  operation.__isset.revision = true;
  operation.message = message;
  operation.__isset.message = true;

  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(const std::string&, const std::function<void()>&)> read;
  };
  const auto readAs = [](auto value) {
    return [value](const std::string& bytes, const std::function<void()>& arm) mutable {
      auto input = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                   static_cast<uint32_t>(bytes.size()));
      const auto protocol = tv::MakeCompactProtocol(input);
      arm();
      value.read(protocol.get());
    };
  };
  const std::vector<Case> cases = {
      {"a string", Write(message), readAs(tv::Message())},
      {"a growing list", Write(box), readAs(tv::TMessageBox())},
      {"a string in a nested structure", Write(operation), readAs(tv::Operation())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FailingAllocations> failing;
    std::string outcome = "none";
    try {
      c.read(c.bytes, [&failing] { failing = std::make_unique<FailingAllocations>(4096); });
    } catch (const TProtocolException& e) {
      outcome = e.getType() == TProtocolException::SIZE_LIMIT ? "protocol size limit" : "other protocol";
    } catch (const TException&) {
      outcome = "other TException";
    } catch (const std::bad_alloc&) {
      outcome = "bad_alloc";
    }
    ASSERT_TRUE(failing);
    EXPECT_GT(failing->failed(), 0);
    failing.reset();
    EXPECT_EQ(outcome, "protocol size limit");
  }
}

TEST(ReadAllocationFailures, WhatWasReadBeforeStays) {
  tv::Message message;
  message.to = "kept";
  message.__isset.to = true;
  message.text = std::string(5000, 't');
  message.__isset.text = true;
  const std::string bytes = Write(message);

  auto input = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                               static_cast<uint32_t>(bytes.size()));
  const auto protocol = tv::MakeCompactProtocol(input);
  tv::Message back;
  {
    FailingAllocations failing(4096);
    EXPECT_THROW(back.read(protocol.get()), TProtocolException);
  }
  EXPECT_TRUE(back.__isset.to);
  EXPECT_EQ(back.to, "kept");
  EXPECT_FALSE(back.__isset.text);
}

}  // namespace
