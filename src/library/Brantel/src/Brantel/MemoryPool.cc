#include <Brantel/MemoryPool.h>

#include <Brantel/Logger.h>

#include <boost/pool/pool.hpp>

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

CMemoryPool::~CMemoryPool() {
  Clear();
  std::lock_guard<std::mutex> lock(m_mtMap);
  for (MEMORY_POOL* pool : m_vecRetired) {
    pool->pool.purge_memory();
    delete pool;
  }
  m_vecRetired.clear();
  for (auto& entry : m_mapBlocks) {
    if (entry.second.pOwner == nullptr) delete[] static_cast<char*>(entry.first);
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
  if (pool != nullptr) {
    std::lock_guard<std::mutex> classLock(pool->mutex);
    block = pool->pool.malloc();
  } else {
    // Callers size their storage by GetBufferSize(n), so a plain block gets
    // the full class size too (this matters once Clear has removed the
    // classes).
    block = new (std::nothrow) char[static_cast<std::size_t>(GetBufferSize(n))];
  }
  if (block == nullptr) return nullptr;

  std::lock_guard<std::mutex> lock(m_mtMap);
  m_mapBlocks[block] = BLOCK_INFO{n, pool};
  if (pool != nullptr) ++pool->nLive;
  return block;
}

void CMemoryPool::FreeBuffer(void* p) {
  if (p == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(m_mtMap);
    auto it = m_mapBlocks.find(p);
    if (it == m_mapBlocks.end()) return;  // not ours, or already returned
    MEMORY_POOL* pool = it->second.pOwner;
    m_mapBlocks.erase(it);
    if (pool == nullptr) {
      delete[] static_cast<char*>(p);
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
}

int CMemoryPool::GetLiveBlockCount() {
  std::lock_guard<std::mutex> lock(m_mtMap);
  return static_cast<int>(m_mapBlocks.size());
}

int CMemoryPool::GetClassCount() const { return static_cast<int>(m_vecPools.size()); }

}  // namespace Brantel
