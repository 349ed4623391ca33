#include <Brantel/MemoryPool.h>

#include <Brantel/Logger.h>

#include <boost/pool/pool.hpp>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace Brantel {

struct CMemoryPool::MEMORY_POOL {
  // A first growth of 32 blocks, no upper bound; Boost doubles each growth.
  explicit MEMORY_POOL(int size) : nBlockSize(size), pool(static_cast<std::size_t>(size), 32, 0) {}

  const int nBlockSize;
  boost::pool<boost::default_user_allocator_new_delete> pool;
  std::mutex mutex;       // guards pool
  int nLive = 0;          // blocks handed out and not returned (map lock)
  bool bRetired = false;  // taken out of service by Clear (map lock)
};

CMemoryPool& CMemoryPool::Instance() {
  // Never destroyed: buffers owned by other process-wide objects may still be
  // released while the process ends.
  static CMemoryPool* const s_pool = new CMemoryPool;
  return *s_pool;
}

CMemoryPool& g_memoryPool = CMemoryPool::Instance();

CMemoryPool::CMemoryPool() { _InitalizeMemoryPool(); }

namespace {

// Blocks above the largest class are plain (malloc'ed, so that they can grow
// with realloc).
constexpr int kLargestClass = CMemoryPool::kClassSizes[CMemoryPool::kClassCount - 1];

// A spare serves a request of size bytes when it is at least that large and
// not much larger: a small buffer never holds a large block for long.
bool SpareFits(int32_t spare, int size) {
  if (spare < size) return false;
  const long long slack = static_cast<long long>(spare) - size;
  return slack <= static_cast<long long>(size) * 3 || slack <= (1LL << 20);
}

}  // namespace

CMemoryPool::~CMemoryPool() {
  Clear();
  std::lock_guard<std::mutex> lock(m_mtMap);
  for (MEMORY_POOL* pool : m_vecRetired) {
    pool->pool.purge_memory();
    delete pool;
  }
  m_vecRetired.clear();
  for (auto& entry : m_mapBlocks) {
    if (entry.second.pOwner == nullptr) std::free(entry.first);
  }
  m_mapBlocks.clear();
}

void CMemoryPool::_InitalizeMemoryPool() {
  if (!m_vecPools.empty()) return;
  m_vecPools.reserve(kClassCount);
  for (int size : kClassSizes) m_vecPools.push_back(new MEMORY_POOL(size));
}

void CMemoryPool::_FinalizeMemoryPool() {
  // Map lock held by the caller. A class whose blocks are all back is purged
  // now; one with blocks still in use is retired and purged when its last
  // block comes back.
  for (MEMORY_POOL* pool : m_vecPools) {
    if (pool->nLive == 0) {
      std::lock_guard<std::mutex> classLock(pool->mutex);
      pool->pool.purge_memory();
    } else {
      pool->bRetired = true;
      m_vecRetired.push_back(pool);
      continue;
    }
    delete pool;
  }
  m_vecPools.clear();
}

CMemoryPool::MEMORY_POOL* CMemoryPool::_FindMemoryPool(int n) {
  for (MEMORY_POOL* pool : m_vecPools) {
    if (pool->nBlockSize >= n) return pool;
  }
  return nullptr;
}

void* CMemoryPool::AllocateBuffer(int n) {
  if (n <= 0) return nullptr;
  MEMORY_POOL* pool = _FindMemoryPool(n);
  void* block = nullptr;
  int32_t allocated = 0;
  if (pool != nullptr) {
    std::lock_guard<std::mutex> classLock(pool->mutex);
    block = pool->pool.malloc();
  } else {
    // Callers size their storage by GetBufferSize(n), so a plain block gets
    // the full class size too (this matters once Clear has removed the
    // classes).
    const int size = GetBufferSize(n);
    if (size > kLargestClass) {
      std::lock_guard<std::mutex> lock(m_mtMap);
      block = _TakeSpare(size, allocated);
      if (block != nullptr) {
        m_mapBlocks[block] = BLOCK_INFO{n, nullptr, allocated};
        return block;
      }
    }
    block = std::malloc(static_cast<std::size_t>(size));
    allocated = size;
  }
  if (block == nullptr) return nullptr;

  std::lock_guard<std::mutex> lock(m_mtMap);
  m_mapBlocks[block] = BLOCK_INFO{n, pool, allocated};
  if (pool != nullptr) ++pool->nLive;
  return block;
}

void* CMemoryPool::ReallocateBuffer(void* p, int n, int keep) {
  if (n <= 0) return nullptr;
  if (p == nullptr) return AllocateBuffer(n);
  const int size = GetBufferSize(n);
  if (size > kLargestClass) {
    int32_t allocated = 0;
    int32_t asked = 0;
    void* spare = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mtMap);
      auto it = m_mapBlocks.find(p);
      if (it != m_mapBlocks.end() && it->second.pOwner == nullptr) {
        // A plain block: grown in place when it is large enough already.
        if (size <= it->second.nAllocated) {
          it->second.nSize = n;
          return p;
        }
        // Otherwise a spare that fits saves the faults of fresh pages; without
        // one the block grows by realloc, whose entry leaves the map while it
        // runs (nothing but its owner, the caller, uses the block meanwhile).
        spare = _TakeSpare(size, allocated);
        if (spare != nullptr) {
          m_mapBlocks[spare] = BLOCK_INFO{n, nullptr, allocated};
        } else {
          allocated = it->second.nAllocated;
          asked = it->second.nSize;
          m_mapBlocks.erase(it);
        }
      } else {
        allocated = -1;  // not a plain block of this pool
      }
    }
    if (spare != nullptr) {
      if (keep > 0) std::memcpy(spare, p, static_cast<std::size_t>(keep));
      FreeBuffer(p);
      return spare;
    }
    if (allocated >= 0) {
      // realloc keeps the bytes; large blocks move by their pages.
      void* grown = std::realloc(p, static_cast<std::size_t>(size));
      std::lock_guard<std::mutex> lock(m_mtMap);
      if (grown == nullptr) {
        m_mapBlocks[p] = BLOCK_INFO{asked, nullptr, allocated};
        return nullptr;
      }
      m_mapBlocks[grown] = BLOCK_INFO{n, nullptr, size};
      return grown;
    }
  }
  // A class block (or a request that a class serves): a new block and a copy.
  void* block = AllocateBuffer(n);
  if (block == nullptr) return nullptr;
  if (keep > 0) std::memcpy(block, p, static_cast<std::size_t>(keep));
  FreeBuffer(p);
  return block;
}

void CMemoryPool::FreeBuffer(void* p) {
  if (p == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(m_mtMap);
    auto it = m_mapBlocks.find(p);
    if (it == m_mapBlocks.end()) return;  // not ours, or already returned
    MEMORY_POOL* pool = it->second.pOwner;
    const int32_t allocated = it->second.nAllocated;
    m_mapBlocks.erase(it);
    if (pool == nullptr) {
      _KeepOrRelease(p, allocated);
      return;
    }
    {
      std::lock_guard<std::mutex> classLock(pool->mutex);
      pool->pool.free(p);
    }
    --pool->nLive;
    _ReleaseRetiredIfUnused(pool);
  } catch (const std::exception& e) {
    BRANTEL_LOG(5, "exception : %s", e.what());
  }
}

void* CMemoryPool::_TakeSpare(int size, int32_t& allocated) {
  std::size_t best = m_vecSpare.size();
  for (std::size_t i = 0; i < m_vecSpare.size(); ++i) {
    if (!SpareFits(m_vecSpare[i].nAllocated, size)) continue;
    if (best == m_vecSpare.size() || m_vecSpare[i].nAllocated < m_vecSpare[best].nAllocated) best = i;
  }
  if (best == m_vecSpare.size()) return nullptr;
  void* p = m_vecSpare[best].p;
  allocated = m_vecSpare[best].nAllocated;
  m_vecSpare.erase(m_vecSpare.begin() + static_cast<std::ptrdiff_t>(best));
  return p;
}

// Spares are kept only while the classes serve: after Clear the pool pools
// nothing. When the spares are full the smallest block goes, so the kept ones
// serve the largest requests.
void CMemoryPool::_KeepOrRelease(void* p, int32_t allocated) {
  if (m_vecPools.empty() || allocated <= kLargestClass || allocated > kLargestSpareBlock) {
    std::free(p);
    return;
  }
  if (static_cast<int>(m_vecSpare.size()) < kSpareBlockCount) {
    m_vecSpare.push_back(SPARE_BLOCK{p, allocated});
    return;
  }
  std::size_t smallest = 0;
  for (std::size_t i = 1; i < m_vecSpare.size(); ++i) {
    if (m_vecSpare[i].nAllocated < m_vecSpare[smallest].nAllocated) smallest = i;
  }
  if (m_vecSpare[smallest].nAllocated >= allocated) {
    std::free(p);
    return;
  }
  std::free(m_vecSpare[smallest].p);
  m_vecSpare[smallest] = SPARE_BLOCK{p, allocated};
}

void CMemoryPool::_ReleaseSpares() {
  for (const SPARE_BLOCK& spare : m_vecSpare) std::free(spare.p);
  m_vecSpare.clear();
}

void CMemoryPool::_ReleaseRetiredIfUnused(MEMORY_POOL* pool) {
  if (!pool->bRetired || pool->nLive != 0) return;
  for (auto it = m_vecRetired.begin(); it != m_vecRetired.end(); ++it) {
    if (*it == pool) {
      m_vecRetired.erase(it);
      break;
    }
  }
  {
    std::lock_guard<std::mutex> classLock(pool->mutex);
    pool->pool.purge_memory();
  }
  delete pool;
}

int CMemoryPool::GetBufferSize(int n) {
  for (int size : kClassSizes) {
    if (n <= size) return size;
  }
  return n;
}

void CMemoryPool::Clear() {
  std::lock_guard<std::mutex> lock(m_mtMap);
  _FinalizeMemoryPool();
  _ReleaseSpares();
}

int CMemoryPool::GetSpareBlockCount() {
  std::lock_guard<std::mutex> lock(m_mtMap);
  return static_cast<int>(m_vecSpare.size());
}

int CMemoryPool::GetLiveBlockCount() {
  std::lock_guard<std::mutex> lock(m_mtMap);
  return static_cast<int>(m_mapBlocks.size());
}

int CMemoryPool::GetClassCount() const { return static_cast<int>(m_vecPools.size()); }

}  // namespace Brantel
