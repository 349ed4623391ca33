// CDataSet::FromJson when memory runs out: this program replaces the global
// allocation functions so that one chosen allocation of the calling thread
// fails, and checks that every such failure ends as false, never as an
// exception leaving FromJson or as a result with values missing.
#include <Brantel/DataSet.h>

#include <gtest/gtest.h>

#include "ReplacedAllocation.h"

#include <cstdlib>
#include <new>
#include <string>

namespace {

// Allocations of this thread still to go before one fails; 0 when off. The
// failing allocation switches it off, so the rest of the call runs normally.
thread_local long t_allocationsBeforeFailure = 0;
// Allocations of this thread, counted while counting is on.
thread_local bool t_counting = false;
thread_local long t_allocationCount = 0;

}  // namespace

void* TestAllocate(std::size_t n) noexcept {
  if (t_counting) ++t_allocationCount;
  if (t_allocationsBeforeFailure > 0 && --t_allocationsBeforeFailure == 0) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

namespace {

using Brantel::CDataSet;

// A document with every kind of value, large enough that its reading makes
// several hundred allocations.
std::string Document() {
  std::string text = "{\"list\":[";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) text += ',';
    text += (i % 4 == 0)   ? std::to_string(i)
            : (i % 4 == 1) ? "\"text number " + std::to_string(i) + " long enough to be allocated\""
            : (i % 4 == 2) ? "{\"k\":" + std::to_string(i) + ",\"v\":[true,null,2.5]}"
                           : "[" + std::to_string(i) + ",\"x\"]";
  }
  text += "],\"name\":\"a name that does not fit in a short string\",\"n\":5000000000}";
  return text;
}

std::string Json(const CDataSet& ds) {
  std::string text;
  ds.ToJson(text);
  return text;
}

TEST(DataSetJsonAllocation, EveryFailedAllocationGivesFalseWithNoItems) {
  const std::string text = Document();
  CDataSet reference;
  t_counting = true;
  t_allocationCount = 0;
  ASSERT_TRUE(reference.FromJson(text.c_str()));
  t_counting = false;
  const long allocations = t_allocationCount;
  ASSERT_GT(allocations, 500);
  const std::string expected = Json(reference);

  int failed = 0;
  for (long k = 1; k <= allocations; ++k) {
    CDataSet ds;
    ds.AddData("old", 1);
    bool ok = true;
    t_allocationsBeforeFailure = k;
    EXPECT_NO_THROW(ok = ds.FromJson(text.c_str())) << "allocation " << k;
    const bool fired = t_allocationsBeforeFailure == 0;
    t_allocationsBeforeFailure = 0;
    if (!fired) continue;  // the failing allocation came after the reading
    ++failed;
    if (ok) {
      // A failure that was absorbed may not have cost a value.
      EXPECT_EQ(expected, Json(ds)) << "allocation " << k;
    } else {
      EXPECT_EQ(0u, ds.size()) << "allocation " << k;
    }
  }
  EXPECT_GT(failed, 500);
}

}  // namespace
