// The library's pool is emptied by Brantel::Finalize while buffers may still
// be alive; this program clears the process-wide pool, so it runs on its own.
#include <Brantel/MemoryPool.h>
#include <Brantel/StreamBuffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Brantel::CStreamBuffer;

TEST(StreamBufferAfterClearTest, BuffersSurviveAndGrowAfterPoolClear) {
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);

  auto* before = new CStreamBuffer;  // grew into a pool block
  ASSERT_TRUE(before->Append(bytes.data(), 5000));
  EXPECT_EQ(before->GetCapacity(), 8192);
  EXPECT_EQ(Brantel::g_memoryPool.GetClassCount(), 7);

  Brantel::g_memoryPool.Clear();
  EXPECT_EQ(Brantel::g_memoryPool.GetClassCount(), 0);
  EXPECT_EQ(std::memcmp(before->GetBuffer(), bytes.data(), 5000), 0);

  // A buffer made after the clear grows into plain blocks and may use every
  // byte of the capacity it reports.
  CStreamBuffer after;
  ASSERT_TRUE(after.Append(bytes.data(), 2049));
  EXPECT_EQ(after.GetCapacity(), 4096);
  ASSERT_TRUE(after.reserve(after.GetCapacity() - after.GetStoredSize()));
  std::memset(after.GetBuffer() + after.GetStoredSize(), 'x',
              static_cast<std::size_t>(after.GetCapacity() - after.GetStoredSize()));
  ASSERT_TRUE(after.SetStoredSize(after.GetCapacity()));
  ASSERT_TRUE(after.Append(bytes.data(), 20000));
  EXPECT_EQ(std::memcmp(after.GetBuffer(), bytes.data(), 2049), 0);
  EXPECT_EQ(std::memcmp(after.GetBuffer() + 4096, bytes.data(), 20000), 0);

  // The buffer from before the clear is released without harm.
  delete before;
  after.Clear();
  EXPECT_EQ(Brantel::g_memoryPool.GetLiveBlockCount(), 0);
}

}  // namespace
