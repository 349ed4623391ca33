/*
 * Checks CStreamBuffer, a handle whose copies share one storage. The tests cover refused input and
 * its log lines, growth from 2048 inline bytes through the pool's size classes to plain blocks,
 * the reserve, write and SetStoredSize sequence, Consume, clone, use as a std::streambuf, and
 * copying across threads. Three helpers build patterned bytes, read back the stored bytes, and
 * match the tail of the logger's history. The log history and the process-wide pool's live block
 * count are shared by every test, so checks compare only the newest log line or the change from a
 * baseline count.
 */
#include <Brantel/Logger.h>
#include <Brantel/MemoryPool.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Brantel::CLogger;
using Brantel::CStreamBuffer;

// The pattern repeats every 23 bytes from the seed, so a byte copied to the wrong offset or from
// the wrong piece shows up as a mismatch.
std::string Bytes(int n, char seed = 'a') {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(seed + i % 23);
  return s;
}

// A handle without storage reads as an empty string, and exactly GetStoredSize bytes are copied,
// NULs included.
std::string Contents(const CStreamBuffer& b) {
  if (b.GetBuffer() == nullptr) return std::string();
  return std::string(b.GetBuffer(), static_cast<std::size_t>(b.GetStoredSize()));
}

// Only the end of the history is compared, because earlier tests leave their own lines in it; the
// size check keeps the offset from underflowing.
bool HistoryEndsWith(const std::string& tail) {
  const std::string h = CLogger::GetLogHistory();
  return h.size() >= tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(StreamBufferTest, NewHandleHasNoStorage) {
  CStreamBuffer b;
  EXPECT_EQ(b.GetBuffer(), nullptr);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.GetStoredSize(), 0);
  EXPECT_EQ(b.size(), 0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.GetCapacity(), 0);
}

TEST(StreamBufferTest, RefusedAppendLogsAndMakesNoStorage) {
  struct Case { const char* p; int n; };
  const char text[] = "abcde";
  // A null pointer, a zero length and a negative length are all refused, and none of them may
  // create storage.
  for (const Case& c : {Case{nullptr, 5}, Case{text, 0}, Case{text, -3}}) {
    SCOPED_TRACE(c.n);
    CStreamBuffer b;
    EXPECT_FALSE(b.Append(c.p, c.n));
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_TRUE(HistoryEndsWith(" invalid parameter, size : " + std::to_string(c.n) + "\n"));
  }
}

// Capacity after one append of n bytes to a new buffer: inline up to 2048,
// then (int)(n * 1.1) rounded up to the size class, or itself above 65536.
TEST(StreamBufferTest, GrowthRoundsToClassSize) {
  struct Case { int n; int capacity; };
  const Case cases[] = {
      {1, 2048},     {2048, 2048},  {2049, 4096},   // m = 2253
      {3000, 4096},                                  // m = 3300
      {3724, 4096},                                  // m = 4096
      {3725, 8192},                                  // m = 4097
      {7448, 8192},  {7449, 32768},                  // no 16384 class
      {59578, 65536},                                // m = 65535
      {60000, 66000},                                // plain block of m bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CStreamBuffer b;
    const std::string bytes = Bytes(c.n);
    ASSERT_TRUE(b.Append(bytes.data(), c.n));
    EXPECT_EQ(b.GetCapacity(), c.capacity);
    EXPECT_EQ(Contents(b), bytes);
  }
}

TEST(StreamBufferTest, OneByteBeyondInlineGrowsTo4096AndKeepsBytes) {
  CStreamBuffer b;
  const std::string first = Bytes(2048);
  ASSERT_TRUE(b.Append(first.data(), 2048));
  // The inline address is kept so the test can show that growth moved the bytes off it.
  const char* inlineBytes = b.GetBuffer();
  EXPECT_EQ(b.GetCapacity(), 2048);
  ASSERT_TRUE(b.Append("z", 1));
  EXPECT_EQ(b.GetCapacity(), 4096);
  EXPECT_NE(b.GetBuffer(), inlineBytes);
  EXPECT_EQ(Contents(b), first + "z");
}

TEST(StreamBufferTest, PiecewiseGrowthKeepsEveryByte) {
  CStreamBuffer b;
  std::string expected;
  for (int i = 0; i < 400; ++i) {
    // Piece lengths run over 1 to 700 through (i * 37) % 700 and seeds over A to Z, so growth
    // boundaries are crossed at varied offsets.
    const std::string piece = Bytes(1 + (i * 37) % 700, static_cast<char>('A' + i % 26));
    ASSERT_TRUE(b.Append(piece.data(), static_cast<int>(piece.size())));
    expected += piece;
  }
  EXPECT_EQ(Contents(b), expected);
  EXPECT_GE(b.GetCapacity(), b.GetStoredSize());
}

// A large body received in pieces: beyond the largest size class every growth
// still takes (length + n) x 1.1 (single precision, truncated) as the new
// capacity, never more, and every byte survives the moves.
TEST(StreamBufferTest, LargeBodyInPiecesGrowsByATenth) {
  CStreamBuffer b;
  const std::string piece = Bytes(16384);
  int capacity = b.GetCapacity();
  int growthsAbove = 0;
  for (int i = 0; i < 1024; ++i) {  // 16 MiB
    const int needed = b.GetStoredSize() + static_cast<int>(piece.size());
    ASSERT_TRUE(b.Append(piece.data(), static_cast<int>(piece.size())));
    if (b.GetCapacity() != capacity) {
      // Computed in float like the buffer itself; for example needed = 81920 gives m = 90112.
      // Smaller growths land on size classes, which are checked elsewhere.
      const int m = static_cast<int>(static_cast<float>(needed) * 1.1f);
      if (m > 65536) {
        ASSERT_EQ(b.GetCapacity(), m) << "after " << needed << " bytes";
        ++growthsAbove;
      }
      capacity = b.GetCapacity();
    }
  }
  // Makes sure the loop really went through many growths above the largest class, not just a few.
  EXPECT_GT(growthsAbove, 30);
  ASSERT_EQ(b.GetStoredSize(), 1024 * 16384);
  // Every 97th piece is spot-checked at its offset of i * 16384.
  for (int i = 0; i < 1024; i += 97) {
    ASSERT_EQ(std::string(b.GetBuffer() + i * 16384, 16384), piece) << i;
  }
}

TEST(StreamBufferTest, AppendingABufferToItselfAcrossGrowth) {
  for (int n : {1000, 5000, 40000}) {
    SCOPED_TRACE(n);
    CStreamBuffer b;
    const std::string bytes = Bytes(n);
    ASSERT_TRUE(b.Append(bytes.data(), n));
    // The source points into the storage that growth will replace for 5000 and 40000 bytes, yet
    // the doubled contents must come out whole.
    ASSERT_TRUE(b.Append(b.GetBuffer(), b.GetStoredSize()));
    EXPECT_EQ(Contents(b), bytes + bytes);
  }
}

TEST(StreamBufferTest, GrowthBeyondTheLengthRangeIsRefused) {
  CStreamBuffer b;
  ASSERT_TRUE(b.Append("0123456789", 10));
  // 10 + INT_MAX does not fit in an int. The refusal leaves the contents and the 2048 capacity as
  // they were, and the log names the requested size.
  EXPECT_FALSE(b.Append("x", INT_MAX));
  EXPECT_FALSE(b.AllocateBuffer(INT_MAX - 5));
  EXPECT_FALSE(b.reserve(-1));
  EXPECT_EQ(Contents(b), "0123456789");
  EXPECT_EQ(b.GetCapacity(), 2048);
  EXPECT_TRUE(HistoryEndsWith(" _ExtendBuffer failed, size : " + std::to_string(INT_MAX) + "\n"));
}

TEST(StreamBufferTest, CopiesShareStorage) {
  CStreamBuffer a;
  ASSERT_TRUE(a.Append("abc", 3));
  CStreamBuffer b(a);
  CStreamBuffer c;
  c = b;
  // The copy constructor and the assignment share one storage, so an append through b shows in a
  // and c.
  ASSERT_TRUE(b.Append("def", 3));
  EXPECT_EQ(Contents(a), "abcdef");
  EXPECT_EQ(Contents(c), "abcdef");
  EXPECT_EQ(a.GetBuffer(), c.GetBuffer());

  // Growth through one handle moves the bytes for all of them.
  const std::string big = Bytes(5000);
  ASSERT_TRUE(c.Append(big.data(), 5000));
  EXPECT_EQ(Contents(a), "abcdef" + big);
  // Consuming through a drops the first six bytes for b as well.
  ASSERT_TRUE(a.Consume(6));
  EXPECT_EQ(Contents(b), big);

  // Clear detaches only b; a and c keep the storage.
  b.Clear();
  EXPECT_EQ(b.GetBuffer(), nullptr);
  EXPECT_EQ(Contents(a), big);
  c = b;  // shares "no storage"
  EXPECT_EQ(c.GetBuffer(), nullptr);
  EXPECT_EQ(Contents(a), big);
  // Self-assignment must not release the storage it shares.
  a = a;
  EXPECT_EQ(Contents(a), big);
}

TEST(StreamBufferTest, CloneCopiesBytes) {
  CStreamBuffer source;
  const std::string bytes = Bytes(3000);
  ASSERT_TRUE(source.Append(bytes.data(), 3000));
  CStreamBuffer copy = source.clone();
  // A clone has storage of its own, so later appends and writes to source never reach it.
  EXPECT_NE(copy.GetBuffer(), source.GetBuffer());
  ASSERT_TRUE(source.Append("x", 1));
  source.GetBuffer()[0] = '#';
  EXPECT_EQ(Contents(copy), bytes);

  CStreamBuffer none;
  EXPECT_EQ(none.clone().GetBuffer(), nullptr);

  CStreamBuffer emptyStorage;
  // reserve(0) makes storage with nothing stored; cloning it yields no storage and ends with the
  // same log line as a zero-length Append.
  ASSERT_TRUE(emptyStorage.reserve(0));
  EXPECT_EQ(emptyStorage.clone().GetBuffer(), nullptr);
  EXPECT_TRUE(HistoryEndsWith(" invalid parameter, size : 0\n"));
}

TEST(StreamBufferTest, Consume) {
  struct Case { int stored; int n; bool result; std::string left; };
  // A zero or negative count is refused, and consuming more than is stored empties the buffer and
  // succeeds.
  const Case cases[] = {
      {5, 0, false, "abcde"}, {5, -2, false, "abcde"}, {5, 2, true, "cde"},
      {5, 5, true, ""},       {5, 9, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CStreamBuffer b;
    ASSERT_TRUE(b.Append("abcde", c.stored));
    EXPECT_EQ(b.Consume(c.n), c.result);
    EXPECT_EQ(Contents(b), c.left);
  }
  CStreamBuffer none;
  EXPECT_FALSE(none.Consume(1));
  EXPECT_EQ(none.GetBuffer(), nullptr);
}

TEST(StreamBufferTest, ReserveThenWriteThenSetStoredSize) {
  CStreamBuffer b;
  ASSERT_TRUE(b.reserve(0));
  EXPECT_NE(b.GetBuffer(), nullptr);
  EXPECT_EQ(b.GetCapacity(), 2048);
  EXPECT_EQ(b.GetStoredSize(), 0);

  ASSERT_TRUE(b.Append("head", 4));
  // Room for 6000 bytes past the 4 already stored; the stored size stays 4 until SetStoredSize
  // commits the bytes written directly.
  ASSERT_TRUE(b.AllocateBuffer(6000));
  EXPECT_GE(b.GetCapacity(), 6004);
  EXPECT_EQ(b.GetStoredSize(), 4);
  const std::string body = Bytes(6000);
  std::memcpy(b.GetBuffer() + b.GetStoredSize(), body.data(), body.size());
  ASSERT_TRUE(b.SetStoredSize(6004));
  EXPECT_EQ(Contents(b), "head" + body);
}

TEST(StreamBufferTest, SetStoredSizeStaysWithinCapacity) {
  struct Case { int n; bool accepted; };
  CStreamBuffer b;
  ASSERT_TRUE(b.Append("abcdef", 6));
  const int capacity = b.GetCapacity();
  const Case cases[] = {{0, true}, {3, true}, {capacity, true}, {-1, false},
                        {capacity + 1, false}, {INT_MAX, false}, {INT_MIN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    ASSERT_TRUE(b.SetStoredSize(6));
    EXPECT_EQ(b.SetStoredSize(c.n), c.accepted);
    EXPECT_EQ(b.GetStoredSize(), c.accepted ? c.n : 6);
  }
  CStreamBuffer none;
  // Setting size 0 on a new handle creates storage.
  EXPECT_TRUE(none.SetStoredSize(0));
  EXPECT_NE(none.GetBuffer(), nullptr);
}

TEST(StreamBufferTest, OstreamWritesAppend) {
  CStreamBuffer b;
  // The buffer is used as the std::ostream's streambuf; formatted output, put and write all
  // append, and flush leaves the contents as they are.
  std::ostream out(&b);
  out << "value=" << 42 << ' ';
  out.put('!');
  out.flush();
  out.write("tail", 4);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(Contents(b), "value=42 !tail");
}

// Handles sharing one storage are copied and dropped on many threads; the
// last one to let go returns the pool block exactly once.
TEST(StreamBufferTest, SharedHandlesCopiedAcrossThreads) {
  // A baseline is taken because other tests may leave pool blocks live.
  const int before = Brantel::g_memoryPool.GetLiveBlockCount();
  {
    CStreamBuffer shared;
    const std::string bytes = Bytes(10000);
    ASSERT_TRUE(shared.Append(bytes.data(), 10000));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread captures its own copy of shared, and every iteration copies, assigns and drops
      // further handles, churning the shared count.
      threads.emplace_back([shared, &bytes] {
        for (int i = 0; i < 2000; ++i) {
          CStreamBuffer copy(shared);
          CStreamBuffer other;
          other = copy;
          if (i % 500 == 0) {
            EXPECT_EQ(std::memcmp(other.GetBuffer(), bytes.data(), bytes.size()), 0);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // After the joins only shared holds the storage, so its one pool block is still live.
    EXPECT_EQ(Brantel::g_memoryPool.GetLiveBlockCount(), before + 1);
  }
  // Dropping the last handle returns the block, bringing the count back to the baseline.
  EXPECT_EQ(Brantel::g_memoryPool.GetLiveBlockCount(), before);
}

}  // namespace
