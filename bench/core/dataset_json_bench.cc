// A dataset of 1,000 mixed items written to JSON and read back through
// CDataSet, against JsonCpp writing and reading the equivalent Json::Value
// directly with the same writer and reader.

#include <Brantel/DataSet.h>

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Builds the same 1,000-item mix once as a CDataSet and once as a Json::Value, then times a full
// round trip, a write alone and a read alone on each side. Item i takes one of seven kinds by i %
// 7, so both trees hold matching integers, 64-bit integers, doubles, strings, booleans,
// three-element arrays and two-key objects. Building the trees and the input text happens before
// each timed loop, and DoNotOptimize on a size keeps the measured work from being dropped.
constexpr int kItems = 1000;

std::string Name(int i) { return "item" + std::to_string(i); }

Brantel::CDataSet MakeDataSet() {
  Brantel::CDataSet ds(1);
  for (int i = 0; i < kItems; ++i) {
    const std::string name = Name(i);
    // The kind follows i % 7: for example, i = 12 gives 5, the list 12, 13, 14, and i = 13 gives
    // 6, the map case.
    switch (i % 7) {
      case 0: ds.AddData(name.c_str(), i); break;
      // Already at i = 1 the value is 10000000000, past the 32-bit range, so 64-bit integers are
      // written and read back.
      case 1: ds.AddData(name.c_str(), static_cast<long long>(i) * 10000000000LL); break;
      // The added 0.25 keeps every value fractional (i = 2 gives 1.25), so it stays a double
      // through the round trip.
      case 2: ds.AddData(name.c_str(), i * 0.5 + 0.25); break;
      case 3: ds.AddData(name.c_str(), "text value " + std::to_string(i)); break;
      case 4: ds.AddData(name.c_str(), i % 2 == 0); break;
      case 5: {
        Brantel::CVariantList list;
        for (int k = 0; k < 3; ++k) list.push_back(Brantel::CVariant(i + k));
        ds.AddData(name.c_str(), list);
        break;
      }
      default: {
        Brantel::CVariantMap map;
        map["id"] = i;
        map["label"] = "entry";
        ds.AddData(name.c_str(), map);
        break;
      }
    }
  }
  return ds;
}

Json::Value MakeJson() {
  Json::Value root(Json::objectValue);
  for (int i = 0; i < kItems; ++i) {
    // operator[] adds the member as null; the assignment, or append for the array case, then gives
    // it its type.
    Json::Value& slot = root[Name(i)];
    switch (i % 7) {
      case 0: slot = i; break;
      case 1: slot = static_cast<Json::Int64>(static_cast<Json::Int64>(i) * 10000000000LL); break;
      case 2: slot = i * 0.5 + 0.25; break;
      case 3: slot = "text value " + std::to_string(i); break;
      case 4: slot = (i % 2 == 0); break;
      case 5:
        for (int k = 0; k < 3; ++k) slot.append(i + k);
        break;
      default:
        slot["id"] = i;
        slot["label"] = "entry";
        break;
    }
  }
  return root;
}

void BM_DataSetJsonRoundTrip(benchmark::State& state) {
  const Brantel::CDataSet ds = MakeDataSet();
  for (auto _ : state) {
    std::string text;
    ds.ToJson(text);
    Brantel::CDataSet back;
    back.FromJson(text.c_str());
    benchmark::DoNotOptimize(back.size());
  }
}
BENCHMARK(BM_DataSetJsonRoundTrip);

void BM_JsonCppRoundTrip(benchmark::State& state) {
  const Json::Value root = MakeJson();
  for (auto _ : state) {
    Json::FastWriter writer;
    const std::string text = writer.write(root);
    Json::Value back;
    Json::Reader reader;
    // The last argument turns off keeping comments; back.size() counts the members read, 1000 when
    // the parse succeeds.
    reader.parse(text.data(), text.data() + text.size(), back, false);
    benchmark::DoNotOptimize(back.size());
  }
}
BENCHMARK(BM_JsonCppRoundTrip);

void BM_DataSetToJson(benchmark::State& state) {
  const Brantel::CDataSet ds = MakeDataSet();
  for (auto _ : state) {
    std::string text;
    ds.ToJson(text);
    benchmark::DoNotOptimize(text.size());
  }
}
BENCHMARK(BM_DataSetToJson);

void BM_JsonCppWrite(benchmark::State& state) {
  const Json::Value root = MakeJson();
  for (auto _ : state) {
    Json::FastWriter writer;
    const std::string text = writer.write(root);
    benchmark::DoNotOptimize(text.size());
  }
}
BENCHMARK(BM_JsonCppWrite);

void BM_DataSetFromJson(benchmark::State& state) {
  std::string text;
  // The text is made once, before the loop, so only FromJson is timed.
  MakeDataSet().ToJson(text);
  for (auto _ : state) {
    Brantel::CDataSet back;
    back.FromJson(text.c_str());
    benchmark::DoNotOptimize(back.size());
  }
}
BENCHMARK(BM_DataSetFromJson);

void BM_JsonCppRead(benchmark::State& state) {
  // Written by the same FastWriter as on the write side, so both readers parse one kind of text.
  const std::string text = Json::FastWriter().write(MakeJson());
  for (auto _ : state) {
    Json::Value back;
    Json::Reader reader;
    reader.parse(text.data(), text.data() + text.size(), back, false);
    benchmark::DoNotOptimize(back.size());
  }
}
BENCHMARK(BM_JsonCppRead);

}  // namespace

BENCHMARK_MAIN();
