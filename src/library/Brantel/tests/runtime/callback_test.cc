/*
 * Tests the callback wrappers that bind a member function to a target object: a call goes through
 * while the target lives and does nothing once it has been destroyed, even when a new object takes
 * the freed address. Target writes every call into a Journal it does not own, so a test can check
 * both what ran and that nothing ran after the target died. Other tests check that reference
 * arguments reach the member function as references, that a copied or assigned target gets its own
 * validity token, and that plain interface implementations are freed by the last shared_ptr to any
 * of their bases.
 */
#include <Brantel/Callback.h>
#include <Brantel/DataSet.h>
#include <Brantel/InstanceValidator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Brantel::CCallback_1;
using Brantel::CCallback_2;
using Brantel::CInstanceValidator;
using Brantel::ICallback_1;
using Brantel::ICallback_2;
using Brantel::ICallback_3;
using Brantel::ICallback_5;

// A callback target that records what it was called with. Its journal lives
// outside it, so that calls after its death would still be seen.
struct Journal {
  // One entry per call that reached a Target, in call order, so an empty list proves that no call
  // got through.
  std::vector<std::string> calls;
};

// The CInstanceValidator base carries the token that GetValidator hands out as a weak_ptr<char>;
// the tests below expect callbacks to find a destroyed target through it.
class Target : public CInstanceValidator {
 public:
  // The journal is not owned and must outlive every call that could reach this target.
  explicit Target(Journal* journal) : journal_(journal) {}

  void OnResult(int result) { journal_->calls.push_back("result " + std::to_string(result)); }
  // The row count is logged as received, so an empty list logs 0 here while the caller sees 1
  // afterwards.
  void OnRows(int result, Brantel::CDataSetList& rows) {
    journal_->calls.push_back("rows " + std::to_string(result) + " " + std::to_string(rows.size()));
    rows.push_back(Brantel::CDataSet(7));  // the caller sees it: a reference stays a reference
  }
  void OnText(std::string& text) {
    journal_->calls.push_back("text " + text);
    // Writing back lets ArgumentsArePassedAsReceived see that a std::string& argument is forwarded
    // by reference and not as a copy.
    text = "changed";
  }
  // Both parameters are by value, for the case where the callback is called with a string literal.
  void OnMoved(std::string text, int n) { journal_->calls.push_back(text + " " + std::to_string(n)); }

 private:
  Journal* journal_;
};

TEST(CallbackTest, CallsTheMemberFunctionOnceWhileTheTargetLives) {
  Journal journal;
  Target target(&journal);
  // The callback is held through its ICallback_1 interface, so call dispatches through the base as
  // client code would.
  std::shared_ptr<ICallback_1<int>> cb =
      std::make_shared<CCallback_1<Target, int>>(&target, &Target::OnResult);
  cb->call(5);
  // ASSERT rather than EXPECT, so calls[0] is never read from an empty vector.
  ASSERT_EQ(journal.calls.size(), 1u);
  EXPECT_EQ(journal.calls[0], "result 5");
}

TEST(CallbackTest, CallbackWhoseTargetDiedDoesNothing) {
  Journal journal;
  std::shared_ptr<ICallback_1<int>> one;
  std::shared_ptr<ICallback_2<int, Brantel::CDataSetList&>> two;
  {
    Target target(&journal);
    one = std::make_shared<CCallback_1<Target, int>>(&target, &Target::OnResult);
    two = std::make_shared<CCallback_2<Target, int, Brantel::CDataSetList&>>(&target, &Target::OnRows);
  }
  // The target ended with the inner block, while both callbacks still hold its address.
  Brantel::CDataSetList rows;
  one->call(1);
  two->call(2, rows);
  EXPECT_TRUE(journal.calls.empty());
  // OnRows appends a row whenever it runs, so an empty list proves the two-argument callback also
  // stayed silent.
  EXPECT_EQ(rows.size(), 0u);
}

// A target freed on the heap, its memory then reused by another object at
// the same address: the callback must still see the old target as gone.
TEST(CallbackTest, NewObjectAtTheSameAddressIsNotTheTarget) {
  Journal journal;
  auto* first = new Target(&journal);
  auto cb = std::make_shared<CCallback_1<Target, int>>(first, &Target::OnResult);
  delete first;
  auto* second = new Target(&journal);  // may well land at the same address
  // Matching on address alone would reach second here; the empty journal shows the stale callback
  // is still refused.
  cb->call(3);
  EXPECT_TRUE(journal.calls.empty());
  delete second;
}

TEST(CallbackTest, NullFunctionOrNullTargetDoesNothing) {
  Journal journal;
  Target target(&journal);
  // A null member function pointer with a live target must not be called.
  CCallback_1<Target, int> noFunction(&target, nullptr);
  noFunction.call(1);
  // A null target with a valid member function must not be called either.
  CCallback_1<Target, int> noTarget(nullptr, &Target::OnResult);
  noTarget.call(2);
  EXPECT_TRUE(journal.calls.empty());
}

TEST(CallbackTest, ArgumentsArePassedAsReceived) {
  Journal journal;
  Target target(&journal);

  Brantel::CDataSetList rows;
  CCallback_2<Target, int, Brantel::CDataSetList&> rowsCb(&target, &Target::OnRows);
  // rows starts empty, so the journal gets "rows 0 0", and the row OnRows appends must be visible
  // here.
  rowsCb.call(0, rows);
  EXPECT_EQ(rows.size(), 1u);

  std::string text = "before";
  CCallback_1<Target, std::string&> textCb(&target, &Target::OnText);
  textCb.call(text);
  EXPECT_EQ(text, "changed");

  CCallback_2<Target, std::string, int> movedCb(&target, &Target::OnMoved);
  // The literal becomes the std::string parameter, and 9 the int.
  movedCb.call("by value", 9);

  // Three calls in order: rows with result 0 and size 0, text as it was before the write, then the
  // by-value pair.
  ASSERT_EQ(journal.calls.size(), 3u);
  EXPECT_EQ(journal.calls[0], "rows 0 0");
  EXPECT_EQ(journal.calls[1], "text before");
  EXPECT_EQ(journal.calls[2], "by value 9");
}

TEST(CallbackTest, CopyOfATargetHasATokenOfItsOwn) {
  Journal journal;
  auto original = std::make_unique<Target>(&journal);
  // Copy-constructed from original while original is still alive.
  Target copy(*original);
  Target assigned(&journal);
  auto cbCopy = std::make_shared<CCallback_1<Target, int>>(&copy, &Target::OnResult);
  auto cbAssigned = std::make_shared<CCallback_1<Target, int>>(&assigned, &Target::OnResult);
  std::weak_ptr<char> originalToken = original->GetValidator();
  // Copy assignment happens after cbAssigned was made, so it must not replace assigned's token
  // with original's.
  assigned = *original;
  original.reset();
  EXPECT_TRUE(originalToken.expired());  // no copy keeps the original's token alive
  // Both targets are still alive with tokens of their own, so both calls land; calls[0] would be
  // "result 1".
  cbCopy->call(1);
  cbAssigned->call(2);
  ASSERT_EQ(journal.calls.size(), 2u);
  EXPECT_EQ(journal.calls[1], "result 2");
}

// Implementations of the plain interfaces, freed through the base.
struct Counter : ICallback_3<int, std::string&, Brantel::CDataSet&>,
                 ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&> {
  // The counter lives outside, so a destruction can be counted after the object is gone.
  explicit Counter(int* destroyed) : destroyed_(destroyed) {}
  ~Counter() override { ++*destroyed_; }
  // Only a and the length of b are summed; c is unused.
  void call(int a, std::string& b, Brantel::CDataSet& c) override { seen += a + static_cast<int>(b.size()); }
  void call(int a, int b, std::string& c, std::string& d, Brantel::CDataSet& e) override {
    seen += a + b + static_cast<int>(c.size() + d.size());
  }
  int seen = 0;
  int* destroyed_;
};

TEST(CallbackTest, InterfacesAreFreedByTheLastSharedHolder) {
  int destroyed = 0;
  {
    auto counter = std::make_shared<Counter>(&destroyed);
    std::shared_ptr<ICallback_3<int, std::string&, Brantel::CDataSet&>> three = counter;
    std::shared_ptr<ICallback_5<int, int, std::string&, std::string&, Brantel::CDataSet&>> five = counter;
    std::string id = "oid";
    std::string path = "/tmp/x";
    Brantel::CDataSet result;
    three->call(1, id, result);
    five->call(200, 0, id, path, result);
    // Traced: 1 plus the length of "oid" (3), then 200 + 0 plus the lengths of "oid" (3) and
    // "/tmp/x" (6), which is 213.
    EXPECT_EQ(counter->seen, 1 + 3 + 200 + 3 + 6);
    counter.reset();
    three.reset();
    // five still holds the object, so neither reset destroyed it.
    EXPECT_EQ(destroyed, 0);
  }
  // five was released at the end of the block, the last holder, and the Counter was destroyed
  // exactly once.
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
