#pragma once
// The global allocation functions of a test program, replaced so that the
// program decides which allocation fails. Include this header in exactly one
// source file of the program; that file defines TestAllocate, which returns
// the memory for an allocation, or null for one that is to fail: the throwing
// forms of operator new then throw std::bad_alloc, the nothrow forms return
// null. Memory must come from std::malloc: every form of operator delete
// gives it back with std::free.
#include <cstddef>
#include <cstdlib>
#include <new>

void* TestAllocate(std::size_t size) noexcept;

void* operator new(std::size_t size) {
  if (void* p = TestAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = TestAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TestAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TestAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
