// The generator's output for the fixture definition, compiled, against the
// stock compiler's code for the same definition: it covers what the gateway
// definition does not use (byte and i16 fields, typedefs, negative enumeration
// keys, sets of structures, containers of containers).
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "fixture_conformance.h"

namespace {

using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;

template <class T>
std::string Write(const T& value) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TCompactProtocol protocol(buffer);
  value.write(&protocol);
  return buffer->getBufferAsString();
}

template <class T>
T Read(const std::string& bytes) {
  auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                static_cast<uint32_t>(bytes.size()));
  TCompactProtocol protocol(buffer, 1 << 20, 1 << 16);
  T value;
  EXPECT_EQ(value.read(&protocol), bytes.size());
  return value;
}

TEST(FixtureConformance, EveryTypeCrossesBothWaysWithIdenticalBytes) {
  int checked = 0;
  conformance::ForEachType([&checked](auto pair, const char* name) {
    using Ours = typename decltype(pair)::OursType;
    using Peer = typename decltype(pair)::PeerType;
    SCOPED_TRACE(name);
    ++checked;
    Ours ours;
    Peer peer;
    conformance::Fill(ours, 1);
    conformance::Fill(peer, 1);
    EXPECT_EQ(Write(ours), Write(peer));
    conformance::ExpectSame(ours, Read<Peer>(Write(ours)), name);
    conformance::ExpectSame(Read<Ours>(Write(peer)), peer, name);
  });
  EXPECT_EQ(checked, 3);  // Point, Sample, Failure
}

TEST(FixtureConformance, TablesOfImplicitAndNegativeValues) {
  EXPECT_EQ(fixture::v1::_kColorValues[2], 2);  // GREEN follows RED = 1
  EXPECT_EQ(fixture::v1::_Sign_VALUES_TO_NAMES.begin()->first, -1);
  EXPECT_STREQ(fixture::v1::constant::Sample::kFrom, "from");
}

}  // namespace
