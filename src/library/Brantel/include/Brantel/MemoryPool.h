#pragma once
// The process-wide pool of fixed-size memory blocks behind CStreamBuffer.
//
// Seven size classes (256, 1024, 2048, 4096, 8192, 32768 and 65536 bytes) keep
// their freed blocks on free lists; larger requests are plain allocations.
// Every block handed out is recorded in a block map so that FreeBuffer knows
// where it came from and ignores addresses the pool never handed out.
//
// Large (plain) blocks cost page faults and copying rather than bookkeeping:
// ReallocateBuffer grows them in place where the system can (for large
// blocks it moves pages, not bytes), and a few freed large blocks are kept as
// spares for the next large request instead of going back to the system each
// time. A block may therefore be larger than GetBufferSize says; callers use
// only GetBufferSize(n) bytes of it.
//
// Threading: AllocateBuffer, FreeBuffer and GetBufferSize may be called from
// any thread at the same time. Each class has its own mutex and the block map
// has the map lock; the only nesting is map lock, then class mutex. The
// constructor, Clear and the destructor run while no other thread allocates
// (library load and Brantel::Finalize).
//
// Lifetime: g_memoryPool is built at library load and is never destroyed, so
// that buffers held by other process-wide objects can still be released
// while the process ends. Clear gives back every block that is not in use;
// blocks still held by live buffers stay valid until they are freed.

#include <Brantel/Export.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace Brantel {

class BRANTEL_API CMemoryPool {
 public:
  // One size class: a pool of blocks of one size and its own mutex (defined
  // in MemoryPool.cc).
  struct MEMORY_POOL;

  // The block sizes of the classes, smallest first.
  static constexpr int kClassCount = 7;
  static constexpr int kClassSizes[kClassCount] = {256, 1024, 2048, 4096, 8192, 32768, 65536};

  // The library's one pool (the object g_memoryPool refers to); safe to call
  // even while other units of the library are still being initialised.
  static CMemoryPool& Instance();

  CMemoryPool();
  // Gives back all memory of the classes, including blocks still handed out:
  // a pool that is destroyed takes its blocks with it.
  ~CMemoryPool();
  CMemoryPool(const CMemoryPool&) = delete;
  CMemoryPool& operator=(const CMemoryPool&) = delete;

  // A block of at least n bytes (in fact GetBufferSize(n) bytes), owned by the
  // caller until it is given to FreeBuffer. Null for n <= 0 or when memory is
  // exhausted.
  void* AllocateBuffer(int n);

  // Returns a block handed out by AllocateBuffer. Null and addresses the pool
  // never handed out (or already took back) are ignored.
  void FreeBuffer(void* p);

  // A block of at least n bytes holding the first keep bytes of p, which is
  // given back (p must be a block of this pool, keep at most the sizes of
  // both). A large block grows in place where it can. Null for n <= 0 or
  // when memory is exhausted; p is then left as it was. Null p: as
  // AllocateBuffer(n).
  void* ReallocateBuffer(void* p, int n, int keep);

  // The number of bytes a request of n bytes really gets: the smallest class
  // size that holds n, or n itself above 65536; 256 for n <= 0.
  int GetBufferSize(int n);

  // Gives back the memory of every class to the system and stops pooling:
  // later allocations are plain allocations. Classes that still have blocks
  // in use are kept until their last block comes back, so buffers alive at
  // the time stay valid.
  void Clear();

  // Diagnostics: the number of blocks handed out and not yet freed, the
  // number of size classes still serving allocations (7 until Clear, 0 after)
  // and the number of large blocks kept as spares.
  int GetLiveBlockCount();
  int GetClassCount() const;
  int GetSpareBlockCount();

  // Freed large blocks kept for reuse: at most this many, each of at most
  // kLargestSpareBlock bytes.
  static constexpr int kSpareBlockCount = 4;
  static constexpr int kLargestSpareBlock = 64 << 20;

 private:
  struct BLOCK_INFO {
    int32_t nSize;          // size asked for
    MEMORY_POOL* pOwner;    // class that gave the block, null for plain memory
    int32_t nAllocated;     // bytes of a plain block (at least GetBufferSize(nSize))
  };
  struct SPARE_BLOCK {
    void* p;
    int32_t nAllocated;
  };

  void _InitalizeMemoryPool();
  void _FinalizeMemoryPool();
  MEMORY_POOL* _FindMemoryPool(int n);
  // Deletes a retired class once nothing of it is in use (map lock held).
  void _ReleaseRetiredIfUnused(MEMORY_POOL* pool);
  // Map lock held. Takes the smallest spare of at least size bytes that is
  // not too large for the request, or returns null.
  void* _TakeSpare(int size, int32_t& allocated);
  // Map lock held. Keeps a freed plain block as a spare, or releases it.
  void _KeepOrRelease(void* p, int32_t allocated);
  // Map lock held. Releases every spare.
  void _ReleaseSpares();

  std::vector<MEMORY_POOL*> m_vecPools;
  std::mutex m_mtMap;
  std::map<void*, BLOCK_INFO> m_mapBlocks;
  // Classes taken out of service by Clear while some of their blocks were in
  // use (guarded by the map lock).
  std::vector<MEMORY_POOL*> m_vecRetired;
  // Freed large blocks kept for reuse while the classes serve (map lock).
  std::vector<SPARE_BLOCK> m_vecSpare;
};

// The library's one pool, usable from library load to process end.
BRANTEL_API extern CMemoryPool& g_memoryPool;

}  // namespace Brantel
