// A batch as the operation fetch returns it: 50 operations, each with a
// message carrying text, metadata and a location, written and read through the
// compact protocol over a memory buffer, by our generated code and by the
// stock compiler's code for the same definition; and the dataset map that the
// service client builds of that batch once it is read (Map/ours, one list of
// 50 operation maps), to be set against Read/ours in the same run.
//
// At the end of a run the ratios of this run's times are printed, one line
// each: Map/ours over Read/ours, Read/ours over Read/stock, Write/ours over
// Write/stock. With repetitions, each benchmark's median time is used.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <Brantel/Variant.h>

#include "BenchRatios.h"
#include "gateway/CompactProtocol.h"
#include "protocol/gateway_mapping.h"
#include "protocol/gateway_types.h"
#include "stock/gateway_types.h"

namespace {

using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
using bramso::thriftv1::MakeCompactProtocol;

constexpr int kBatch = 50;

// The two sides differ only in the name of the sender member.
void SetSender(bramso::thriftv1::Message& m, const std::string& v) {
  m.from = v;
  m.__isset.from = true;
}
void SetSender(stock::thriftv1::Message& m, const std::string& v) {
  m.from_ = v;
  m.__isset.from_ = true;
}

template <class Operation>
std::vector<Operation> MakeBatch() {
  std::vector<Operation> batch(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    Operation& op = batch[i];
    op.revision = 4294967296LL + 1000 + i;
    op.createdTime = 1700000000000LL + i * 1371;
    op.type = 26;
    op.reqSeq = i;
    op.status = 1;
    op.param1 = "c0a1b2c3d4e5f60718293a4b5c6d7e8f";
    op.param2 = std::to_string(i);
    op.__isset.revision = op.__isset.createdTime = op.__isset.type = true;
    op.__isset.reqSeq = op.__isset.status = op.__isset.param1 = op.__isset.param2 = true;
    auto& m = op.message;
    SetSender(m, "u4f1e2d3c4b5a69788796a5b4c3d2e1f0");
    m.to = "c0a1b2c3d4e5f60718293a4b5c6d7e8f";
    m.toType = 2;
    m.id = std::to_string(9000000000000LL + i);
    m.createdTime = op.createdTime;
    m.text = "See you at the station at half past seven, the usual exit. Message " + std::to_string(i);
    m.location.title = "Central Station";
    m.location.address = "1-9-1 Marunouchi, Chiyoda";
    m.location.latitude = 35.681236;
    m.location.longitude = 139.767125;
    m.location.__isset.title = m.location.__isset.address = true;
    m.location.__isset.latitude = m.location.__isset.longitude = true;
    m.contentType = 0;
    m.contentMetadata = {{"STKID", "100"}, {"STKPKGID", "1"}, {"STKVER", "100"}, {"locale", "en"}};
    m.__isset.to = m.__isset.toType = m.__isset.id = m.__isset.createdTime = true;
    m.__isset.text = m.__isset.location = m.__isset.contentType = m.__isset.contentMetadata = true;
    op.__isset.message = true;
  }
  return batch;
}

template <class Operation>
void WriteBatch(TCompactProtocol& out, const std::vector<Operation>& batch) {
  out.writeListBegin(apache::thrift::protocol::T_STRUCT, static_cast<uint32_t>(batch.size()));
  for (const Operation& op : batch) op.write(&out);
  out.writeListEnd();
}

template <class Operation>
void ReadBatch(TCompactProtocol& in, std::vector<Operation>& batch) {
  TType type;
  uint32_t count = 0;
  in.readListBegin(type, count);
  batch.clear();
  batch.resize(count);
  for (Operation& op : batch) op.read(&in);
  in.readListEnd();
}

template <class Operation>
void BM_Write(benchmark::State& state) {
  const auto batch = MakeBatch<Operation>();
  auto buffer = std::make_shared<TMemoryBuffer>(64 * 1024);
  const auto out = MakeCompactProtocol(buffer);
  for (auto _ : state) {
    buffer->resetBuffer();
    WriteBatch(*out, batch);
    benchmark::DoNotOptimize(buffer->available_read());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Operation>
void BM_Read(benchmark::State& state) {
  auto buffer = std::make_shared<TMemoryBuffer>(64 * 1024);
  WriteBatch(*MakeCompactProtocol(buffer), MakeBatch<Operation>());
  const std::string bytes = buffer->getBufferAsString();
  std::vector<Operation> batch;
  for (auto _ : state) {
    auto input = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                 static_cast<uint32_t>(bytes.size()));
    ReadBatch(*MakeCompactProtocol(input, bytes.size()), batch);
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

template <class Operation>
void BM_WriteAndRead(benchmark::State& state) {
  const auto batch = MakeBatch<Operation>();
  auto buffer = std::make_shared<TMemoryBuffer>(64 * 1024);
  const auto protocol = MakeCompactProtocol(buffer);
  std::vector<Operation> back;
  for (auto _ : state) {
    buffer->resetBuffer();
    WriteBatch(*protocol, batch);
    ReadBatch(*protocol, back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The list reply as the client records it: one map per operation in a list
// with room for all of them, each map and the list handed over rather than
// shared.
void BM_Map(benchmark::State& state) {
  const auto batch = MakeBatch<bramso::thriftv1::Operation>();
  for (auto _ : state) {
    Brantel::CVariantList list;
    list.reserve(batch.size());
    for (const auto& op : batch) {
      Brantel::CVariantMap map;
      bramso::thriftv1::BuildDataSet(map, op);
      list.push_back(Brantel::CVariant(std::move(map)));
    }
    Brantel::CVariantMap response;
    response.SetAt("Response", Brantel::CVariant(std::move(list)));
    benchmark::DoNotOptimize(response.size());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK_TEMPLATE(BM_Write, bramso::thriftv1::Operation)->Name("Write/ours");
BENCHMARK_TEMPLATE(BM_Write, stock::thriftv1::Operation)->Name("Write/stock");
BENCHMARK_TEMPLATE(BM_Read, bramso::thriftv1::Operation)->Name("Read/ours");
BENCHMARK_TEMPLATE(BM_Read, stock::thriftv1::Operation)->Name("Read/stock");
BENCHMARK_TEMPLATE(BM_WriteAndRead, bramso::thriftv1::Operation)->Name("WriteAndRead/ours");
BENCHMARK_TEMPLATE(BM_WriteAndRead, stock::thriftv1::Operation)->Name("WriteAndRead/stock");
BENCHMARK(BM_Map)->Name("Map/ours");

}  // namespace

int main(int argc, char** argv) {
  return bench_ratios::RunWithRatios(
      argc, argv,
      {{"BuildDataSet/compact decode (Map/Read)", "Map/ours", "Read/ours", "<= 1.25"},
       {"protocol codec read (ours/stock)", "Read/ours", "Read/stock", "<= 1.0"},
       {"protocol codec write (ours/stock)", "Write/ours", "Write/stock", "<= 1.0"}});
}
