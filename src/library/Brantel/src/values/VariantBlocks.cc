// Blocks of the values' one-allocation records and of lists, kept for reuse.
//
// A map made to hold a structure's fields comes with its slots and its
// values' room in one block of one to four kilobytes, and a list of such maps
// has its elements in one of that size too: a list reply makes a hundred of
// them at once and gives them all back together. The heap serves blocks of
// that size slowly (each such request first merges every small chunk given
// back since, which the small requests that follow then pay for, and the
// block goes back through the sorted bins), so blocks given back are kept
// here, by size class, up to a bound, for the next ones to take.
//
// Under the address sanitizer a kept block is poisoned until it is taken
// again, so that a use after its return is still caught.
#include <Brantel/Variant.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define BRANTEL_POISON_KEPT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANTEL_POISON_KEPT_BLOCKS 1
#endif
#endif
#ifdef BRANTEL_POISON_KEPT_BLOCKS
#include <sanitizer/asan_interface.h>
#define BRANTEL_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define BRANTEL_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define BRANTEL_POISON(block, bytes) ((void)(block), (void)(bytes))
#define BRANTEL_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace Brantel {
namespace {

// Classes of kStep bytes above kSmallest up to kLargest. Smaller blocks are
// served well by the heap's own caches; larger ones are rare.
constexpr std::size_t kSmallest = 1024;
constexpr std::size_t kLargest = 4096;
constexpr std::size_t kStep = 256;
constexpr std::size_t kClasses = (kLargest - kSmallest) / kStep;
constexpr std::size_t kKeptPerClass = 128;
// At most this many bytes of blocks are kept, all classes together.
constexpr std::size_t kKeptBytes = 512 * 1024;

// A class's blocks. Everything here is trivially destructible, so that a
// block given back while the process ends (after the Closer below ran) finds
// the shelf still usable, and closed.
struct Shelf {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  std::size_t count = 0;
  void* blocks[kKeptPerClass] = {};
};

Shelf g_shelves[kClasses];
std::atomic<std::size_t> g_keptBytes{0};
std::atomic<bool> g_closed{false};

class ShelfLock {
 public:
  explicit ShelfLock(Shelf& shelf) : shelf_(shelf) {
    while (shelf_.busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~ShelfLock() { shelf_.busy.clear(std::memory_order_release); }
  ShelfLock(const ShelfLock&) = delete;
  ShelfLock& operator=(const ShelfLock&) = delete;

 private:
  Shelf& shelf_;
};

// The class of a block of `bytes`, or kClasses for a block not kept.
std::size_t ClassOf(std::size_t bytes) {
  if (bytes <= kSmallest || bytes > kLargest) return kClasses;
  return (bytes - kSmallest - 1) / kStep;
}

std::size_t ClassBytes(std::size_t cls) { return kSmallest + (cls + 1) * kStep; }

// Gives the kept blocks back to the heap when the library's statics end;
// blocks given back later go to the heap at once.
struct Closer {
  ~Closer() {
    g_closed.store(true);
    for (Shelf& shelf : g_shelves) {
      ShelfLock lock(shelf);
      for (std::size_t i = 0; i < shelf.count; ++i) {
        BRANTEL_UNPOISON(shelf.blocks[i], ClassBytes(static_cast<std::size_t>(&shelf - g_shelves)));
        ::operator delete(shelf.blocks[i]);
      }
      shelf.count = 0;
    }
    g_keptBytes.store(0);
  }
} g_closer;

}  // namespace

// A block of its class's size: the bytes past those asked for stay poisoned.
void* TakeVariantBlock(std::size_t bytes) {
  const std::size_t cls = ClassOf(bytes);
  if (cls == kClasses) return ::operator new(bytes);
  const std::size_t size = ClassBytes(cls);
  void* block = nullptr;
  {
    Shelf& shelf = g_shelves[cls];
    ShelfLock lock(shelf);
    if (shelf.count > 0) {
      block = shelf.blocks[--shelf.count];
      g_keptBytes.fetch_sub(size, std::memory_order_relaxed);
    }
  }
  if (block == nullptr) {
    block = ::operator new(size);
  } else {
    BRANTEL_UNPOISON(block, bytes);
  }
  BRANTEL_POISON(static_cast<char*>(block) + bytes, size - bytes);
  return block;
}

void GiveBackVariantBlock(void* block, std::size_t bytes) noexcept {
  const std::size_t cls = ClassOf(bytes);
  if (cls != kClasses && !g_closed.load(std::memory_order_relaxed)) {
    const std::size_t size = ClassBytes(cls);
    if (g_keptBytes.fetch_add(size, std::memory_order_relaxed) + size <= kKeptBytes) {
      Shelf& shelf = g_shelves[cls];
      ShelfLock lock(shelf);
      if (shelf.count < kKeptPerClass) {
        BRANTEL_POISON(block, size);
        shelf.blocks[shelf.count++] = block;
        return;
      }
    }
    g_keptBytes.fetch_sub(size, std::memory_order_relaxed);
  }
  ::operator delete(block);
}

}  // namespace Brantel
