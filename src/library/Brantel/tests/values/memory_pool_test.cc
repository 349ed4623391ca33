#include <Brantel/MemoryPool.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Brantel::CMemoryPool;

void Fill(void* p, int n, unsigned seed) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + static_cast<unsigned>(i) * 7u);
}

bool Holds(const void* p, int n, unsigned seed) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (int i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + static_cast<unsigned>(i) * 7u)) return false;
  }
  return true;
}

TEST(MemoryPoolTest, BufferSizeTable) {
  CMemoryPool pool;
  const std::pair<int, int> cases[] = {
      {-5, 256},     {0, 256},      {1, 256},         {256, 256},     {257, 1024},
      {1024, 1024},  {1025, 2048},  {2048, 2048},     {2049, 4096},   {4096, 4096},
      {4097, 8192},  {8192, 8192},  {8193, 32768},    {16384, 32768}, {32768, 32768},
      {32769, 65536}, {65536, 65536}, {65537, 65537}, {100000, 100000},
  };
  for (const auto& c : cases) EXPECT_EQ(pool.GetBufferSize(c.first), c.second) << c.first;
}

TEST(MemoryPoolTest, EveryBlockHoldsItsFullClassSize) {
  CMemoryPool pool;
  EXPECT_EQ(pool.AllocateBuffer(0), nullptr);
  EXPECT_EQ(pool.AllocateBuffer(-1), nullptr);
  std::vector<std::pair<void*, int>> blocks;
  for (int n : {1, 255, 256, 900, 2000, 3000, 5000, 9000, 40000, 65536, 65537, 100000}) {
    void* p = pool.AllocateBuffer(n);
    ASSERT_NE(p, nullptr) << n;
    Fill(p, pool.GetBufferSize(n), static_cast<unsigned>(n));  // ASan checks the bound
    blocks.emplace_back(p, n);
  }
  EXPECT_EQ(pool.GetLiveBlockCount(), static_cast<int>(blocks.size()));
  for (const auto& b : blocks) {
    EXPECT_TRUE(Holds(b.first, pool.GetBufferSize(b.second), static_cast<unsigned>(b.second)));
    pool.FreeBuffer(b.first);
  }
  EXPECT_EQ(pool.GetLiveBlockCount(), 0);
}

TEST(MemoryPoolTest, FreedBlocksAreReused) {
  CMemoryPool pool;
  void* first = pool.AllocateBuffer(1000);
  pool.FreeBuffer(first);
  void* second = pool.AllocateBuffer(1024);  // same class
  EXPECT_EQ(second, first);
  pool.FreeBuffer(second);
}

TEST(MemoryPoolTest, ForeignAndRepeatedFreesAreIgnored) {
  CMemoryPool pool;
  int onStack = 0;
  std::vector<char> onHeap(300);
  pool.FreeBuffer(nullptr);
  pool.FreeBuffer(&onStack);
  pool.FreeBuffer(onHeap.data());

  void* pooled = pool.AllocateBuffer(500);
  void* plain = pool.AllocateBuffer(100000);
  pool.FreeBuffer(pooled);
  pool.FreeBuffer(plain);
  pool.FreeBuffer(pooled);  // already back: no double release
  pool.FreeBuffer(plain);
  EXPECT_EQ(pool.GetLiveBlockCount(), 0);

  // The free list is intact: two live blocks of one class are distinct.
  void* a = pool.AllocateBuffer(500);
  void* b = pool.AllocateBuffer(500);
  EXPECT_NE(a, b);
  pool.FreeBuffer(a);
  pool.FreeBuffer(b);
}

// ReallocateBuffer keeps the first keep bytes whatever the block becomes
// (a class block, a plain block grown by realloc, a spare) and gives the new
// size in full.
TEST(MemoryPoolTest, ReallocateKeepsTheBytes) {
  CMemoryPool pool;
  EXPECT_EQ(pool.ReallocateBuffer(nullptr, 0, 0), nullptr);
  const struct {
    int from;
    int to;
  } cases[] = {
      {300, 900},         // class to class
      {5000, 70000},      // class to plain
      {70000, 77000},     // plain, grown
      {100000, 3000000},  // plain, grown a long way
      {70000, 1000},      // plain to class
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    void* p = pool.AllocateBuffer(c.from);
    ASSERT_NE(p, nullptr);
    const int keep = std::min(c.from, c.to);
    Fill(p, c.from, 7);
    void* q = pool.ReallocateBuffer(p, c.to, keep);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(Holds(q, keep, 7));
    Fill(q, pool.GetBufferSize(c.to), 8);  // ASan checks the new bound
    EXPECT_EQ(pool.GetLiveBlockCount(), 1);
    pool.FreeBuffer(q);
    pool.FreeBuffer(p);  // already given back by the reallocation: ignored
    EXPECT_EQ(pool.GetLiveBlockCount(), 0);
  }
  void* fresh = pool.ReallocateBuffer(nullptr, 500, 0);
  EXPECT_NE(fresh, nullptr);
  pool.FreeBuffer(fresh);

  // A plain block grown a tenth at a time, as a buffer filled in pieces is.
  void* p = pool.AllocateBuffer(70000);
  Fill(p, 70000, 5);
  for (int n = 77000; n < (8 << 20); n = static_cast<int>(n * 1.1)) {
    p = pool.ReallocateBuffer(p, n, 70000);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Holds(p, 70000, 5)) << n;
    std::memset(static_cast<char*>(p) + 70000, 1, static_cast<std::size_t>(n - 70000));
  }
  EXPECT_EQ(pool.GetLiveBlockCount(), 1);
  pool.FreeBuffer(p);
}

// A freed large block is kept and serves the next large request of about its
// size, never a much smaller one; at most kSpareBlockCount are kept, the
// largest ones; Clear gives them back and no more are kept after it.
TEST(MemoryPoolTest, FreedLargeBlocksAreKeptForReuse) {
  CMemoryPool pool;
  void* big = pool.AllocateBuffer(4 << 20);
  pool.FreeBuffer(big);
  EXPECT_EQ(pool.GetSpareBlockCount(), 1);
  void* again = pool.AllocateBuffer(3 << 20);
  EXPECT_EQ(again, big);
  Fill(again, 3 << 20, 1);
  EXPECT_EQ(pool.GetSpareBlockCount(), 0);
  pool.FreeBuffer(again);

  void* small = pool.AllocateBuffer(100000);
  EXPECT_NE(small, big);  // 4 MiB would be kept for 100 kB
  EXPECT_EQ(pool.GetSpareBlockCount(), 1);
  // Growing takes the spare once it fits.
  void* grown = pool.ReallocateBuffer(small, 2 << 20, 100000);
  EXPECT_EQ(grown, big);
  pool.FreeBuffer(grown);

  std::vector<void*> blocks;
  for (int i = 1; i <= 6; ++i) blocks.push_back(pool.AllocateBuffer(i << 20));
  for (void* p : blocks) pool.FreeBuffer(p);
  EXPECT_EQ(pool.GetSpareBlockCount(), CMemoryPool::kSpareBlockCount);
  void* largest = pool.AllocateBuffer(6 << 20);
  EXPECT_EQ(largest, blocks.back());
  pool.FreeBuffer(largest);
  void* tooLarge = pool.AllocateBuffer(CMemoryPool::kLargestSpareBlock + 1);
  ASSERT_NE(tooLarge, nullptr);
  pool.FreeBuffer(tooLarge);
  EXPECT_EQ(pool.GetSpareBlockCount(), CMemoryPool::kSpareBlockCount);

  pool.Clear();
  EXPECT_EQ(pool.GetSpareBlockCount(), 0);
  void* after = pool.AllocateBuffer(1 << 20);
  pool.FreeBuffer(after);
  EXPECT_EQ(pool.GetSpareBlockCount(), 0);
  EXPECT_EQ(pool.GetLiveBlockCount(), 0);
}

// Clear gives back what is not in use and stops pooling, but blocks held at
// the time stay valid until they are freed.
TEST(MemoryPoolTest, ClearKeepsBlocksInUse) {
  CMemoryPool pool;
  struct Held { void* p; int n; };
  std::vector<Held> held;
  for (int n : {200, 1000, 5000, 40000, 100000}) {
    held.push_back({pool.AllocateBuffer(n), n});
    Fill(held.back().p, pool.GetBufferSize(n), static_cast<unsigned>(n));
  }
  void* returned = pool.AllocateBuffer(1000);
  pool.FreeBuffer(returned);
  EXPECT_EQ(pool.GetClassCount(), 7);

  pool.Clear();
  EXPECT_EQ(pool.GetClassCount(), 0);
  EXPECT_EQ(pool.GetLiveBlockCount(), static_cast<int>(held.size()));

  // After Clear every allocation is plain, still the full class size.
  void* after = pool.AllocateBuffer(256);
  ASSERT_NE(after, nullptr);
  Fill(after, 256, 1);
  void* afterGrown = pool.AllocateBuffer(2253);
  ASSERT_NE(afterGrown, nullptr);
  Fill(afterGrown, pool.GetBufferSize(2253), 2);

  for (const Held& h : held) {
    EXPECT_TRUE(Holds(h.p, pool.GetBufferSize(h.n), static_cast<unsigned>(h.n))) << h.n;
    Fill(h.p, pool.GetBufferSize(h.n), 3);
  }
  for (const Held& h : held) pool.FreeBuffer(h.p);
  pool.FreeBuffer(after);
  pool.FreeBuffer(afterGrown);
  EXPECT_EQ(pool.GetLiveBlockCount(), 0);
  pool.Clear();  // a second Clear has nothing left to do
}

// Eight threads allocate, fill, check and free blocks of every class and of
// plain sizes at the same time, and grow stream buffers from the shared pool.
TEST(MemoryPoolTest, EightThreadsAllocateAndFree) {
  CMemoryPool local;
  const int globalBefore = Brantel::g_memoryPool.GetLiveBlockCount();
  const int sizes[] = {1, 200, 256, 700, 1024, 1500, 2048, 3000, 4096, 6000, 8192, 9000, 30000, 65536, 70000};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &sizes, &local] {
      CMemoryPool& pool = (t % 2 == 0) ? Brantel::g_memoryPool : local;
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      std::vector<std::pair<void*, int>> held;
      for (int i = 0; i < 3000; ++i) {
        const int n = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
        void* p = pool.AllocateBuffer(n);
        ASSERT_NE(p, nullptr);
        Fill(p, n, static_cast<unsigned>(t * 31 + n));
        held.emplace_back(p, n);
        if (held.size() > 16 || rng() % 3 == 0) {
          const std::size_t k = rng() % held.size();
          ASSERT_TRUE(Holds(held[k].first, held[k].second, static_cast<unsigned>(t * 31 + held[k].second)));
          pool.FreeBuffer(held[k].first);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      for (const auto& h : held) pool.FreeBuffer(h.first);

      std::string expected;
      Brantel::CStreamBuffer buffer;
      for (int i = 0; i < 200; ++i) {
        const std::string piece(static_cast<std::size_t>(1 + (i * 97) % 900), static_cast<char>('a' + t));
        ASSERT_TRUE(buffer.Append(piece.data(), static_cast<int>(piece.size())));
        expected += piece;
      }
      ASSERT_EQ(std::string(buffer.GetBuffer(), static_cast<std::size_t>(buffer.GetStoredSize())), expected);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(local.GetLiveBlockCount(), 0);
  EXPECT_EQ(Brantel::g_memoryPool.GetLiveBlockCount(), globalBefore);
}

}  // namespace
