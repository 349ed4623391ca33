#pragma once
// Allocations while a watch is armed, seen through the sanitizer allocator's
// hooks when the tests run under AddressSanitizer or ThreadSanitizer: the
// largest single allocation, and the peak of the bytes held above what was
// held when armed. Without a sanitizer allocator nothing is observed
// (observed() is false) and the tests check only outcomes.
//
// Threading: the hooks see every thread's allocations; arm one watch at a
// time.
#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace allocation_testing {

inline std::atomic<bool> gArmed{false};
inline std::atomic<size_t> gLargest{0};
inline std::atomic<size_t> gPeakHeld{0};

inline void RaiseTo(std::atomic<size_t>& value, size_t candidate) {
  size_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}
inline void OnMalloc(const volatile void*, size_t size) {
  if (!gArmed.load(std::memory_order_relaxed)) return;
  RaiseTo(gLargest, size);
  RaiseTo(gPeakHeld, __sanitizer_get_current_allocated_bytes());
}
inline void OnFree(const volatile void*) {}

inline bool AllocationsObserved() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_current_allocated_bytes != nullptr &&
      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

// Watches the allocations of one read.
class AllocationWatch {
 public:
  AllocationWatch() : observed_(AllocationsObserved()) {
    base_ = observed_ ? __sanitizer_get_current_allocated_bytes() : 0;
    gLargest = 0;
    gPeakHeld = base_;
    gArmed = true;
  }
  ~AllocationWatch() { gArmed = false; }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  bool observed() const { return observed_; }
  size_t largest() const { return gLargest.load(); }
  size_t peak() const { return gPeakHeld.load() - base_; }

 private:
  bool observed_;
  size_t base_ = 0;
};

}  // namespace allocation_testing
