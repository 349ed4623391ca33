#pragma once
// The transport under the generated clients in the fixture's tests: it keeps
// the call in a request buffer, makes the exchange on flush() and then serves
// the reply, with the gateway transport's writeEnd / flush / readEnd contract:
// writeEnd() counts and sends nothing, flush() with an empty request buffer
// throws TTransportException 6 "thrift buffer is empty", readEnd() empties the
// request and the reply buffers, so that a read after it finds no data
// ("No more data to read.", type 3). One thread at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

namespace fixture_test {

class LoopbackTransport : public apache::thrift::transport::TVirtualTransport<LoopbackTransport> {
 public:
  // Answers the bytes of one call with the bytes of the reply; may throw,
  // which flush() passes on.
  using Exchange = std::function<std::string(const std::string& call)>;

  explicit LoopbackTransport(Exchange exchange) : exchange_(std::move(exchange)) {}

  bool isOpen() const override { return true; }

  void write(const uint8_t* buf, uint32_t len) {
    if (failWritesFrom_ >= 0 && request_.size() + len > static_cast<size_t>(failWritesFrom_)) {
      throw apache::thrift::transport::TTransportException(apache::thrift::transport::TTransportException::NOT_OPEN,
                                                           "write refused by the test");
    }
    request_.append(reinterpret_cast<const char*>(buf), len);
    written_ += len;
  }

  uint32_t read(uint8_t* buf, uint32_t len) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, reply_.size() - readPos_));
    std::memcpy(buf, reply_.data() + readPos_, n);
    readPos_ += n;
    return n;
  }

  uint32_t writeEnd() override {
    const uint32_t n = written_;
    written_ = 0;
    return n;
  }

  void flush() override {
    if (request_.empty()) {
      throw apache::thrift::transport::TTransportException(
          apache::thrift::transport::TTransportException::CORRUPTED_DATA, "thrift buffer is empty");
    }
    calls_.push_back(request_);
    reply_ = exchange_(request_);
    readPos_ = 0;
  }

  uint32_t readEnd() override {
    const uint32_t n = static_cast<uint32_t>(readPos_);
    request_.clear();
    reply_.clear();
    readPos_ = 0;
    return n;
  }

  // Writes fail from the byte at this offset of the request on; -1: never.
  void FailWritesFrom(int offset) { failWritesFrom_ = offset; }

  // Every request that flush() exchanged, in order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  Exchange exchange_;
  std::string request_;
  std::string reply_;
  size_t readPos_ = 0;
  uint32_t written_ = 0;
  int failWritesFrom_ = -1;
  std::vector<std::string> calls_;
};

// The exchange of a stock processor: the call decoded and answered over
// memory buffers in the compact protocol.
inline LoopbackTransport::Exchange ProcessorExchange(std::shared_ptr<apache::thrift::TProcessor> processor) {
  return [processor](const std::string& call) {
    auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    in->write(reinterpret_cast<const uint8_t*>(call.data()), static_cast<uint32_t>(call.size()));
    auto out = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    processor->process(std::make_shared<apache::thrift::protocol::TCompactProtocol>(in),
                       std::make_shared<apache::thrift::protocol::TCompactProtocol>(out), nullptr);
    return out->getBufferAsString();
  };
}

}  // namespace fixture_test
