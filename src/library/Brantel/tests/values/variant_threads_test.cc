// Values shared across threads: copies and destruction of shared handles,
// text forms asked for on one record from several threads, and the shared
// empty objects written and read on every thread. Meant for the
// ThreadSanitizer build as much as for the default one.

#include <Brantel/DataSet.h>
#include <Brantel/StreamBuffer.h>
#include <Brantel/Variant.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Brantel {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

TEST(VariantThreads, SharedHandlesCopiedReadAndDroppedOnManyThreads) {
  CVariantMap map;
  map["n"] = 42;
  CVariantList list;
  list.push_back(CVariant(map));
  list.push_back(CVariant("text"));
  const CVariant number(1234567.0);
  const CVariant text("h\xC3\xA9llo");
  const CVariant nested(list);
  CDataSet dataset(77);
  dataset.AddData("v", nested);
  dataset.AddOptionalData("o", number);

  std::atomic<bool> go(false);
  std::atomic<int> mismatches(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        // Copies of shared records, made and released concurrently.
        CVariant a = number;
        CVariant b = nested;
        CDataSet d = dataset;
        CVariantList l = b.listVal();
        CVariantMap m = l[0].mapVal();
        // Both text widths of the same records from every thread at once.
        if ((i + t) % 2 == 0) {
          if (a.toString() != "1.23457e+06") ++mismatches;
          if (text.toStringW() != L"h\u00e9llo") ++mismatches;
        } else {
          if (a.toStringW() != L"1.23457e+06") ++mismatches;
          if (text.toString() != "h\xC3\xA9llo") ++mismatches;
        }
        const CVariantMap& readOnly = m;
        if (readOnly.find("n")->second.int32Val() != 42) ++mismatches;
        if (d.GetOptionalData("o").int64Val() != 1234567) ++mismatches;
        if (d.GetCommandId() != 77) ++mismatches;

        // Each thread writes into its own shared empty objects.
        CVariant notAList(i);
        notAList.listVal().push_back(CVariant(t));
        notAList.mapVal()["k"] = t;
        notAList.binaryVal().Append("x", 1);
        get_empty_variant() = i;
        get_empty_dataset().AddData("junk", i);
        if (!notAList.listVal().empty() || !notAList.mapVal().empty() || !get_empty_variant().empty() ||
            !get_empty_dataset().empty() || notAList.binaryVal().GetStoredSize() != 0)
          ++mismatches;

        // A record made here and dropped on another thread.
        CVariant fresh(std::to_string(i));
        l.GetAt(1).toString();
        (void)fresh.clone();
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_EQ(2u, list.size());
}

TEST(VariantThreads, LastHandleMayDieOnAnyThread) {
  std::vector<CVariant> values;
  for (int i = 0; i < 1000; ++i) {
    CVariantList l;
    l.push_back(CVariant(std::to_string(i)));
    values.push_back(CVariant(l));
    values.back().toString();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds a copy of every value; whichever thread drops the
    // last share frees the record.
    std::vector<CVariant> copies(values);
    threads.emplace_back([copies]() mutable {
      for (CVariant& v : copies) {
        v.toStringW();
        v.clear();
      }
    });
  }
  values.clear();
  for (std::thread& th : threads) th.join();
}

// Values whose records are shared beyond their own copies: small numbers and
// booleans (one record per value for everyone), values made in one batch
// (one count for the batch), and a map value whose record lives with its map.
// Their text forms are asked for, and their last handles dropped, on every
// thread at once.
TEST(VariantThreads, ValuesSharingRecordsAndRoomsAcrossThreads) {
  std::vector<CVariant> values;
  for (int round = 0; round < 200; ++round) {
    CVariantMap map;
    map.reserve(4);
    CVariantBatch batch(3);
    map.SetAt("i", batch(round * 1000003));
    map.SetAt("s", batch(std::string("text number ") + std::to_string(round) + " of some length"));
    map.SetAt("small", CVariant(round % 7));
    map.SetAt("yes", CVariant(round % 2 == 0));
    values.push_back(CVariant(std::move(map)));
  }
  std::atomic<bool> go(false);
  std::atomic<int> mismatches(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<CVariant> copies(values);
    threads.emplace_back([copies, t, &go, &mismatches]() mutable {
      while (!go.load()) std::this_thread::yield();
      for (size_t round = 0; round < copies.size(); ++round) {
        CVariantMap map = copies[round].mapVal();
        CVariant small = map.find("small")->second;
        const std::string& text = (t % 2 == 0) ? small.toString() : map.find("i")->second.toString();
        if (text.empty()) ++mismatches;
        if (map.find("s")->second.toStringW().empty()) ++mismatches;
        if (CVariant(static_cast<int>(round % 7)).toString() != std::to_string(round % 7)) ++mismatches;
        if (map.find("yes")->second.boolVal() != (round % 2 == 0)) ++mismatches;
        copies[round].clear();
      }
    });
  }
  values.clear();
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, mismatches.load());
}

}  // namespace
}  // namespace Brantel
