/*
 * Tests the size classes and block handling of CMemoryPool, one behaviour per test. Each test
 * allocates blocks, writes a seeded byte pattern with Fill across the whole class size, and reads
 * it back with Holds before freeing. If two holders ever got the same block, or a write ran past
 * another block, the pattern would no longer match. The last test has eight threads sharing the
 * global pool and a local one, then grows CStreamBuffer objects on the same threads.
 */
#include <Brantel/MemoryPool.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Brantel::CMemoryPool;

// Byte i gets seed + 7*i, cut to 8 bits, so blocks filled with different seeds hold different
// patterns. For example, seed 1000 gives 0xE8 at i = 0 and 0xEF at i = 1.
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
  // Requests up to 256 (zero and negatives included) get 256. Larger ones round up to 1024, 2048,
  // 4096, 8192, 32768 or 65536; there is no 16384 class, so 8193 jumps to 32768. Above 65536 the
  // request itself is returned.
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
  // The sizes sit on and just past class edges and include two plain sizes above 65536, so every
  // class and the unpooled path are written in full.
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
  // By the table, 1000 and 1024 both fall in the 1024 class, so the freed block is expected back.
  void* second = pool.AllocateBuffer(1024);  // same class
  EXPECT_EQ(second, first);
  pool.FreeBuffer(second);
}

TEST(MemoryPoolTest, ForeignAndRepeatedFreesAreIgnored) {
  CMemoryPool pool;
  int onStack = 0;
  std::vector<char> onHeap(300);
  // None of these came from the pool, so FreeBuffer must leave the live count and free lists
  // untouched.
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
  // Seven equals the seven pooled sizes in the table.
  EXPECT_EQ(pool.GetClassCount(), 7);

  pool.Clear();
  EXPECT_EQ(pool.GetClassCount(), 0);
  EXPECT_EQ(pool.GetLiveBlockCount(), static_cast<int>(held.size()));

  // After Clear every allocation is plain, still the full class size.
  void* after = pool.AllocateBuffer(256);
  ASSERT_NE(after, nullptr);
  Fill(after, 256, 1);
  // 2253 rounds up to 4096, and Fill covers all 4096 bytes even though pooling has stopped.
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
  // Other code in the process may hold blocks from g_memoryPool, so its count is compared with
  // this starting value, not with zero.
  const int globalBefore = Brantel::g_memoryPool.GetLiveBlockCount();
  const int sizes[] = {1, 200, 256, 700, 1024, 1500, 2048, 3000, 4096, 6000, 8192, 9000, 30000, 65536, 70000};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &sizes, &local] {
      // Four threads share each pool, so both the global and the local pool are used concurrently.
      CMemoryPool& pool = (t % 2 == 0) ? Brantel::g_memoryPool : local;
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      std::vector<std::pair<void*, int>> held;
      for (int i = 0; i < 3000; ++i) {
        const int n = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
        void* p = pool.AllocateBuffer(n);
        ASSERT_NE(p, nullptr);
        Fill(p, n, static_cast<unsigned>(t * 31 + n));
        held.emplace_back(p, n);
        // A free is forced whenever more than 16 blocks are held, so at most 17 are ever held. A
        // one-in-three chance also frees early, which mixes orders of allocation and release.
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
        // Lengths follow 1 + (i*97) % 900: 1 for i = 0, 98 for i = 1, 71 for i = 10. Each thread
        // uses its own letter, so bytes crossing between threads would show in the comparison.
        const std::string piece(static_cast<std::size_t>(1 + (i * 97) % 900), static_cast<char>('a' + t));
        ASSERT_TRUE(buffer.Append(piece.data(), static_cast<int>(piece.size())));
        expected += piece;
      }
      ASSERT_EQ(std::string(buffer.GetBuffer(), static_cast<std::size_t>(buffer.GetStoredSize())), expected);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(local.GetLiveBlockCount(), 0);
  // Every block taken by the even threads was freed, so the global count returns to where it
  // started.
  EXPECT_EQ(Brantel::g_memoryPool.GetLiveBlockCount(), globalBefore);
}

}  // namespace
