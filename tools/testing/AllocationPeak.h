#pragma once
// The global allocation functions of a test program, replaced so that the
// program can measure how much memory a piece of work holds at its peak.
// Every allocation through operator new or new[] (which is how the standard
// containers, strings and the XML parser's pool allocate) is counted while it
// lives, on every thread. Include this header in exactly one source file of a
// program of its own.
//
//   testing_support::AllocationPeak peak;   // starts at what lives now
//   DoWork();
//   peak.Growth();                          // the most bytes held above the start
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testing_support {
namespace allocation_peak_detail {

// Each block carries its size in front of the memory handed out, keeping the
// alignment that operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

inline std::atomic<std::size_t> g_live{0};
inline std::atomic<std::size_t> g_peak{0};

inline void* Take(std::size_t size) noexcept {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::size_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

inline void Give(void* memory) noexcept {
  if (memory == nullptr) return;
  void* block = static_cast<char*>(memory) - kHeader;
  g_live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace allocation_peak_detail

// The peak of the bytes held from its construction on, above what was held
// then.
class AllocationPeak {
 public:
  AllocationPeak() : start_(allocation_peak_detail::g_live.load()) { allocation_peak_detail::g_peak.store(start_); }
  std::size_t Growth() const { return allocation_peak_detail::g_peak.load() - start_; }

 private:
  std::size_t start_;
};

}  // namespace testing_support

void* operator new(std::size_t size) {
  if (void* p = testing_support::allocation_peak_detail::Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = testing_support::allocation_peak_detail::Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testing_support::allocation_peak_detail::Take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testing_support::allocation_peak_detail::Take(size);
}
void operator delete(void* p) noexcept { testing_support::allocation_peak_detail::Give(p); }
void operator delete[](void* p) noexcept { testing_support::allocation_peak_detail::Give(p); }
void operator delete(void* p, std::size_t) noexcept { testing_support::allocation_peak_detail::Give(p); }
void operator delete[](void* p, std::size_t) noexcept { testing_support::allocation_peak_detail::Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testing_support::allocation_peak_detail::Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testing_support::allocation_peak_detail::Give(p); }
