/*
 * Tests CDataSetKeeper, which numbers datasets on AddData and holds them as pending until
 * CommitData moves them to a committed list. That list is capped at 300, and pending ones are
 * handed out in the order added. Lookups by transaction search pending before committed, and
 * lookups by command return the newest. Transaction identifiers run from 1 to 65535 and wrap back
 * to 1, and a dataset that already carries one keeps it. A final test shares one keeper among
 * threads to show each call holds the lock.
 */
#include <Brantel/DataSetKeeper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace Brantel;

// Exposes the protected counter setter so a test can start numbering near the wrap without adding
// 65534 datasets.
class TestKeeper : public CDataSetKeeper {
 public:
  using CDataSetKeeper::_SetTransactionCounter;
};

CDataSet Command(int command) { return CDataSet(command); }

TEST(DataSetKeeper, GivesIdentifiersCommitsAndHandsOutPendingInOrder) {
  CDataSetKeeper keeper;
  CDataSet a = Command(10), b = Command(20), c = Command(30);
  // AddData writes the new identifier into the caller's dataset, so a, b and c read 1, 2 and 3
  // afterwards.
  keeper.AddData(a);
  keeper.AddData(b);
  keeper.AddData(c);
  EXPECT_EQ(a.GetTransactionId(), 1);
  EXPECT_EQ(b.GetTransactionId(), 2);
  EXPECT_EQ(c.GetTransactionId(), 3);

  // Committing b takes it out of the pending list, so only commands 10 and 30 are handed out
  // below, in the order added.
  keeper.CommitData(b);
  EXPECT_EQ(keeper.GetCommittedCount(), 1u);
  EXPECT_EQ(keeper.FindByTransactionId(2).GetCommandId(), 20);
  EXPECT_EQ(keeper.FindByCommandId(20).GetTransactionId(), 2);

  CDataSet out;
  ASSERT_TRUE(keeper.GetPendingData(out));
  EXPECT_EQ(out.GetCommandId(), 10);
  ASSERT_TRUE(keeper.GetPendingData(out));
  EXPECT_EQ(out.GetCommandId(), 30);
  EXPECT_FALSE(keeper.GetPendingData(out));
  EXPECT_FALSE(keeper.IsPendingData());
}

TEST(DataSetKeeper, KeepsGivenIdentifiersAndSharesPayload) {
  CDataSetKeeper keeper;
  CDataSet given = Command(1);
  given.SetTransactionId(500);
  keeper.AddData(given);
  EXPECT_EQ(given.GetTransactionId(), 500);
  given.AddData("late", CVariant(7));  // the kept copy shares the data
  EXPECT_EQ(keeper.FindByTransactionId(500)["late"].int32Val(), 7);
  CDataSet next = Command(2);
  keeper.AddData(next);
  EXPECT_EQ(next.GetTransactionId(), 1) << "the counter only moves for datasets without one";
}

TEST(DataSetKeeper, FindsPreferPendingOverCommittedAndNewestCommand) {
  CDataSetKeeper keeper;
  // A miss returns an empty dataset instead of failing.
  EXPECT_TRUE(keeper.FindByCommandId(1).Empty());
  EXPECT_TRUE(keeper.FindByTransactionId(1).Empty());

  CDataSet old = Command(5), newer = Command(5);
  keeper.AddData(old);
  keeper.AddData(newer);
  keeper.CommitData(old);
  keeper.CommitData(newer);
  // Both datasets carry command 5; the lookup returns the newer one, transaction 2, not old's 1.
  EXPECT_EQ(keeper.FindByCommandId(5).GetTransactionId(), newer.GetTransactionId());

  // A pending dataset reusing transaction 1 is found before the committed one.
  CDataSet again = Command(6);
  again.SetTransactionId(1);
  keeper.AddData(again);
  EXPECT_EQ(keeper.FindByTransactionId(1).GetCommandId(), 6);
  // Delete takes the dataset out of the pending list, so the lookup falls through to the committed
  // old, command 5.
  keeper.Delete(again);
  EXPECT_EQ(keeper.FindByTransactionId(1).GetCommandId(), 5);
}

TEST(DataSetKeeper, CommittedListIsCappedAt300) {
  CDataSetKeeper keeper;
  for (int i = 0; i < 301; ++i) {
    CDataSet dataset = Command(1000 + i);
    keeper.AddData(dataset);
    keeper.CommitData(dataset);
    // The count grows to 300 and then stays: the 301st commit pushes out the oldest, command 1000,
    // leaving transactions 2 to 301.
    EXPECT_EQ(keeper.GetCommittedCount(), std::min<size_t>(i + 1, 300)) << i;
  }
  EXPECT_TRUE(keeper.FindByCommandId(1000).Empty()) << "the oldest went with the 301st commit";
  EXPECT_EQ(keeper.FindByCommandId(1001).GetTransactionId(), 2);
  EXPECT_EQ(keeper.FindByCommandId(1300).GetTransactionId(), 301);
}

TEST(DataSetKeeper, IdentifiersWrapFrom65535To1) {
  TestKeeper keeper;
  // The counter holds the last identifier given, so the next is 65535; after it the counter skips
  // 0 and goes on from 1.
  keeper._SetTransactionCounter(65534);
  CDataSet a = Command(1), b = Command(2), c = Command(3);
  keeper.AddData(a);
  keeper.AddData(b);
  keeper.AddData(c);
  EXPECT_EQ(a.GetTransactionId(), 65535);
  EXPECT_EQ(b.GetTransactionId(), 1);
  EXPECT_EQ(c.GetTransactionId(), 2);
}

TEST(DataSetKeeper, PendingListAndClear) {
  CDataSetKeeper keeper;
  for (int i = 0; i < 3; ++i) {
    CDataSet dataset = Command(i);
    keeper.AddData(dataset);
  }
  std::list<CDataSet> pending;
  pending.push_back(Command(99));
  // The list overload replaces what the list held, so the 99 placed there is gone, and it takes
  // all three pending datasets at once in the order added.
  ASSERT_TRUE(keeper.GetPendingData(pending));
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending.front().GetCommandId(), 0);
  EXPECT_EQ(pending.back().GetCommandId(), 2);
  EXPECT_FALSE(keeper.IsPendingData());

  CDataSet dataset = Command(7);
  keeper.AddData(dataset);
  keeper.CommitData(dataset);
  // The dataset already carries identifier 4, so adding it again after the commit keeps 4 and
  // leaves the counter where it was.
  keeper.AddData(dataset);
  keeper.Clear();
  EXPECT_FALSE(keeper.IsPendingData());
  EXPECT_EQ(keeper.GetCommittedCount(), 0u);
  // Identifiers 1 to 4 were given before Clear, so fresh gets 5.
  CDataSet fresh = Command(8);
  keeper.AddData(fresh);
  EXPECT_EQ(fresh.GetTransactionId(), 5) << "the counter keeps its value across Clear";
}

// Several threads add, commit, find and drain at once; run under
// ThreadSanitizer this shows every operation, the command search included,
// holds the lock. Every dataset gets an identifier of its own.
TEST(DataSetKeeper, SharedBetweenThreads) {
  CDataSetKeeper keeper;
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::atomic<int> taken{0};
  // Each thread writes only its own inner vector, sized before the threads start, so recording
  // identifiers needs no lock.
  std::vector<std::vector<unsigned short>> given(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&keeper, &taken, &given, t] {
      for (int i = 0; i < kRounds; ++i) {
        CDataSet dataset = Command(t * 10000 + i);
        keeper.AddData(dataset);
        given[t].push_back(dataset.GetTransactionId());
        if (i % 2 == 0) keeper.CommitData(dataset);
        // Looks up a command this thread added earlier (i / 2 is at most i), which may be pending,
        // committed, drained or pushed out; the result is only read to exercise the search.
        CDataSet found = keeper.FindByCommandId(static_cast<unsigned>(t * 10000 + i / 2));
        (void)found.GetCommandId();
        CDataSet byId = keeper.FindByTransactionId(dataset.GetTransactionId());
        (void)byId.GetCommandId();
        CDataSet out;
        // Every fifth round drains one pending dataset, which may belong to any thread, and counts
        // it in taken.
        if (i % 5 == 0 && keeper.GetPendingData(out)) taken.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<unsigned short> ids;
  for (const auto& list : given) ids.insert(list.begin(), list.end());
  // 2000 adds stay below 65535, so no wrap occurs and the identifiers must be exactly 1 to 2000
  // without a duplicate.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kThreads * kRounds);
  EXPECT_LE(keeper.GetCommittedCount(), 300u);
  std::list<CDataSet> rest;
  keeper.GetPendingData(rest);
  // Half of the datasets were committed, so those drained plus those still pending cannot exceed
  // the total added.
  EXPECT_LE(static_cast<int>(rest.size()) + taken.load(), kThreads * kRounds);
}

}  // namespace
