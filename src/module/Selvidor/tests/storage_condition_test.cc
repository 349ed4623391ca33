/*
 * Checks the SQL text that CStorageCondition builds for a WHERE clause and that CStorageSorter
 * builds for an ORDER BY clause. Each field name gets a leading underscore and is double-quoted
 * when it is not a plain identifier. Values are rendered by variant type, terms are chained with
 * conjunctions, and a nested condition is wrapped in parentheses. An addition that is refused
 * returns false and leaves the existing text unchanged, and copies of either class change
 * independently.
 */
#include <gtest/gtest.h>

#include <Brantel/StreamBuffer.h>
#include <Selvidor/StorageCondition.h>

namespace {

using kavo::CStorageCondition;
using kavo::CStorageSorter;
using kavo::ConditionOperator;
using kavo::Conjunction;
using kavo::SortingOrder;

TEST(StorageCondition, WorkedExample) {
  CStorageCondition type;
  ASSERT_TRUE(type.addFirstCondition("type", Brantel::CVariant(1), ConditionOperator::EQUAL));
  ASSERT_TRUE(type.addCondition("type", Brantel::CVariant(2), ConditionOperator::EQUAL, Conjunction::OR));

  CStorageCondition condition;
  ASSERT_TRUE(condition.addFirstCondition("room", Brantel::CVariant("r1"), ConditionOperator::EQUAL));
  ASSERT_TRUE(condition.addCondition("time", Brantel::CVariant(100LL), ConditionOperator::GREATER, Conjunction::AND));
  // As the expected text shows, conjunction 0 renders as or, and the nested condition keeps its
  // own conjunctions inside parentheses.
  ASSERT_TRUE(condition.addCondition(type, static_cast<Conjunction::type>(0)));
  EXPECT_EQ(condition.getCondition(), "_room='r1' and _time>100 or (_type=1 or _type=2)");
}

// The cases give the operator codes: 0 is =, 1 is !=, 2 is <, 3 is <=, 4 is >, 5 is >=. Doubles
// are printed in their shortest exact form, so 0.1 stays 0.1 and 1/3 shows 16 digits. Booleans
// become 1, single quotes in text are doubled, lists and maps compare with empty text, and blobs
// become an X'' hex literal.
TEST(StorageCondition, TermsByValueAndOperator) {
  Brantel::CStreamBuffer bytes;
  bytes.Append("\x00\xff'", 3);
  Brantel::CVariantList list;
  list.push_back(Brantel::CVariant(1));
  struct Case {
    Brantel::CVariant value;
    int op;
    const char* term;  // "" for a refusal
  } cases[] = {
      {Brantel::CVariant(true), 0, "_f=1"},
      {Brantel::CVariant(1.5), 0, "_f=1.5"},
      {Brantel::CVariant(0.1), 2, "_f<0.1"},                           // exact, not 6 digits
      {Brantel::CVariant(1.0 / 3.0), 5, "_f>=0.3333333333333333"},
      {Brantel::CVariant(-7), 3, "_f<=-7"},
      {Brantel::CVariant(9LL), 1, "_f!=9"},
      {Brantel::CVariant(9LL), 4, "_f>9"},
      {Brantel::CVariant("it's"), 0, "_f='it''s'"},
      {Brantel::CVariant("a"), 1, "_f!='a'"},
      {Brantel::CVariant(list), 0, "_f=''"},                           // lists compare with empty text
      {Brantel::CVariant(Brantel::CVariantMap()), 1, "_f!=''"},
      {Brantel::CVariant(bytes), 0, "_f=X'00FF27'"},                   // blob literal
      {Brantel::CVariant("a"), 2, ""},                                 // text only for (in)equality
      {Brantel::CVariant("a"), 5, ""},
      {Brantel::CVariant(list), 4, ""},
      {Brantel::CVariant(1), 6, ""},                                   // no such operator
      {Brantel::CVariant(1), -1, ""},
  };
  for (const Case& c : cases) {
    CStorageCondition condition;
    // An empty string marks a refusal: text, lists and maps allow only codes 0 and 1, and codes
    // outside 0 to 5 are refused for every value.
    EXPECT_EQ(condition.__buildConditionSyntax("f", c.value, static_cast<ConditionOperator::type>(c.op)), c.term)
        << c.value.Dump() << " op " << c.op;
  }
}

TEST(StorageCondition, RefusalsLeaveTheTextAlone) {
  CStorageCondition condition;
  // addCondition on an empty chain is refused. A chain starts with addFirstCondition, which itself
  // refuses an empty field name or a null variant.
  EXPECT_FALSE(condition.addCondition("a", Brantel::CVariant(1), ConditionOperator::EQUAL, Conjunction::AND));
  EXPECT_TRUE(condition.isEmpty());  // a chain starts with addFirstCondition
  EXPECT_FALSE(condition.addFirstCondition("", Brantel::CVariant(1), ConditionOperator::EQUAL));
  EXPECT_FALSE(condition.addFirstCondition("a", Brantel::CVariant(), ConditionOperator::EQUAL));
  EXPECT_TRUE(condition.isEmpty());

  ASSERT_TRUE(condition.addFirstCondition("a", Brantel::CVariant(1), ConditionOperator::EQUAL));
  EXPECT_FALSE(condition.addCondition("b", Brantel::CVariant("x"), ConditionOperator::LESS, Conjunction::AND));
  EXPECT_FALSE(condition.addCondition("b", Brantel::CVariant(1), static_cast<ConditionOperator::type>(6),
                                      Conjunction::AND));
  // Empty conditions are refused as groups in both the first and the chained form.
  EXPECT_FALSE(condition.addFiratCondition(CStorageCondition()));
  EXPECT_FALSE(condition.addCondition(CStorageCondition(), Conjunction::AND));
  EXPECT_EQ(condition.getCondition(), "_a=1");
}

TEST(StorageCondition, FirstFormsReplaceAndCopiesAreIndependent) {
  CStorageCondition condition;
  ASSERT_TRUE(condition.addFirstCondition("a", Brantel::CVariant(1), ConditionOperator::EQUAL));
  // A second addFirstCondition replaces the whole text instead of appending to it.
  ASSERT_TRUE(condition.addFirstCondition("b", Brantel::CVariant(2), ConditionOperator::EQUAL));
  EXPECT_EQ(condition.getCondition(), "_b=2");

  CStorageCondition other;
  ASSERT_TRUE(other.addFirstCondition("c", Brantel::CVariant(3), ConditionOperator::EQUAL));
  // addFiratCondition with a group replaces the text with that group in parentheses.
  ASSERT_TRUE(condition.addFiratCondition(other));
  EXPECT_EQ(condition.getCondition(), "(_c=3)");

  CStorageCondition copy(condition);
  // The appended group is the text as it stood before the call, so the result nests one copy of
  // it.
  ASSERT_TRUE(copy.addCondition(copy, Conjunction::AND));  // itself as the group
  EXPECT_EQ(copy.getCondition(), "(_c=3) and ((_c=3))");
  EXPECT_EQ(condition.getCondition(), "(_c=3)");
  EXPECT_TRUE(kavo::EMPTY_COND.isEmpty());
}

TEST(StorageCondition, NamesThatAreNotPlainIdentifiersAreQuoted) {
  CStorageCondition condition;
  ASSERT_TRUE(condition.addFirstCondition("my field", Brantel::CVariant(1), ConditionOperator::EQUAL));
  // The underscore is added before quoting, so it ends up inside the double quotes.
  EXPECT_EQ(condition.getCondition(), "\"_my field\"=1");
}

TEST(StorageSorter, WorkedExampleAndOrders) {
  CStorageSorter sorter;
  EXPECT_TRUE(kavo::EMPTY_SORTER.isEmpty());
  // Orders are joined with a comma and a space in the order they were added.
  ASSERT_TRUE(sorter.addSortingOrder("time", SortingOrder::DESC));
  ASSERT_TRUE(sorter.addSortingOrder("id", SortingOrder::ASC));
  EXPECT_EQ(sorter.getSortingOrder(), "_time DESC, _id ASC");

  CStorageSorter copy(sorter);
  EXPECT_FALSE(copy.addSortingOrder("", SortingOrder::ASC));
  // An order value outside the enum is accepted and renders as DESC, and the copy's additions
  // leave the original sorter unchanged.
  ASSERT_TRUE(copy.addSortingOrder("n", static_cast<SortingOrder::type>(5)));
  EXPECT_EQ(copy.getSortingOrder(), "_time DESC, _id ASC, _n DESC");
  EXPECT_EQ(sorter.getSortingOrder(), "_time DESC, _id ASC");
}

}  // namespace
