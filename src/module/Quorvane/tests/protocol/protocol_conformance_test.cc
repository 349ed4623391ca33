// Our generated protocol types against the stock compiler's code for the same
// definition: for every structure and exception, a value with every field
// present crosses in both directions field for field, and both sides write
// the same bytes.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <thrift/transport/TBufferTransports.h>

#include "gateway/CompactProtocol.h"
#include "gateway_conformance.h"

namespace {

using apache::thrift::transport::TMemoryBuffer;
using bramso::thriftv1::MakeCompactProtocol;

template <class T>
std::string WriteBytes(const T& value) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  const uint32_t written = value.write(MakeCompactProtocol(buffer).get());
  std::string bytes = buffer->getBufferAsString();
  EXPECT_EQ(written, bytes.size());
  return bytes;
}

template <class T>
T ReadBytes(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())), static_cast<uint32_t>(bytes.size()));
  T value;
  const uint32_t read = value.read(MakeCompactProtocol(buffer).get());
  EXPECT_EQ(read, bytes.size());
  EXPECT_EQ(buffer->available_read(), 0u);
  return value;
}

struct CheckType {
  int* checked;

  template <class Pair>
  void operator()(Pair, const char* name) const {
    using Ours = typename Pair::OursType;
    using Peer = typename Pair::PeerType;
    SCOPED_TRACE(name);
    ++*checked;

    Ours ours;
    Peer peer;
    conformance::Fill(ours, 1);
    conformance::Fill(peer, 1);
    conformance::ExpectSame(ours, peer, name);

    const std::string oursBytes = WriteBytes(ours);
    const std::string peerBytes = WriteBytes(peer);
    EXPECT_EQ(oursBytes, peerBytes) << "different bytes for the same content";
    EXPECT_GT(oursBytes.size(), 1u);

    // Ours written, stock read; stock written, ours read; ours round trip.
    conformance::ExpectSame(ours, ReadBytes<Peer>(oursBytes), std::string(name) + " read by stock");
    conformance::ExpectSame(ReadBytes<Ours>(peerBytes), peer, std::string(name) + " read by ours");
    conformance::ExpectSame(ReadBytes<Ours>(oursBytes), peer, std::string(name) + " round trip");

    // Another seed gives other content, so the comparison has teeth.
    Ours other;
    conformance::Fill(other, 2);
    EXPECT_NE(WriteBytes(other), oursBytes);
  }
};

TEST(ProtocolConformance, EveryTypeCrossesBothWaysWithIdenticalBytes) {
  int checked = 0;
  conformance::ForEachType(CheckType{&checked});
  // The definition holds 106 structures and two exceptions.
  EXPECT_EQ(checked, 108);
}

TEST(ProtocolConformance, DefaultValuesAgree) {
  int checked = 0;
  conformance::ForEachType([&checked](auto pair, const char* name) {
    using Pair = decltype(pair);
    SCOPED_TRACE(name);
    ++checked;
    typename Pair::OursType ours;
    typename Pair::PeerType peer;
    conformance::ExpectSame(ours, peer, name);
    EXPECT_EQ(WriteBytes(ours), std::string(1, '\0'));
    EXPECT_EQ(WriteBytes(peer), std::string(1, '\0'));
  });
  EXPECT_EQ(checked, 108);
}

}  // namespace
