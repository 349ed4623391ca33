#pragma once
// What the value records, lists, maps and batches share between their
// sources: the records of a text and of a map value, and one allocation that holds a shared object
// together with room that follows it.

#include <Brantel/Variant.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Brantel {
namespace variant_records {

// The record of a VDT_TREE value: it holds the map handle itself. `value`
// points at the member; the destructor takes the pointer back before the base
// destructor runs, so the base frees nothing of it.
struct MapRecord final : VARIANT_INFO {
  CVariantMap map;

  template <typename Arg>
  explicit MapRecord(Arg&& source) : map(std::forward<Arg>(source)) {
    type = VDT_TREE;
    value.map = &map;
  }
  ~MapRecord() { value.map = nullptr; }
};

// The length of a text before its first NUL, in one pass that also tells
// whether every byte before it is ASCII. Plain ASCII runs are skipped sixteen
// bytes at a time where the processor has SSE2, eight at a time otherwise.
inline size_t TextLength(const char* data, size_t size, bool& ascii) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= size; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A zero byte compares to all ones, so one mask shows both a high bit and a NUL.
    if (_mm_movemask_epi8(_mm_or_si128(chunk, _mm_cmpeq_epi8(chunk, zero))) != 0) break;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    // A high bit, or a zero byte: finish byte by byte from this word.
    if ((word & kHighs) | ((word - kOnes) & ~word & kHighs)) break;
  }
  ascii = true;
  for (; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0) return i;
    if (c & 0x80) ascii = false;
  }
  return size;
}

// Records that hold their payload themselves, made with one allocation by
// make_shared. `value` points at the member; the destructor takes the pointer
// back before the base destructor runs, so the base frees nothing of it.
struct TextRecord final : VARIANT_INFO {
  std::string text;

  explicit TextRecord(std::string&& t) : text(std::move(t)) { Point(); }
  TextRecord(const char* data, size_t size) : text(data, size) { Point(); }
  ~TextRecord() { value.text = nullptr; }

 private:
  void Point() {
    type = VDT_STRING;
    value.text = &text;
  }
};

constexpr size_t kTailAlignment = alignof(std::max_align_t);

// Ends a shared or weak pointer that sits in the memory it keeps: the pointer
// is moved out and ended in place first, and the moved-out copy lets go last,
// after every use of that memory (letting go may free it).
template <class Hold>
void LetGoOfHoldInside(Hold* hold) noexcept {
  Hold last(std::move(*hold));
  hold->~Hold();
}

constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// For std::allocate_shared: allocates what the shared pointer asks for,
// followed by `tail` bytes, and tells where the tail starts through
// `tailStart`. The object's constructor, which runs after the allocation,
// reads it from there.
template <class T>
struct TailAllocator {
  using value_type = T;

  TailAllocator(size_t tailBytes, char** start) noexcept : tail(tailBytes), tailStart(start) {}
  template <class U>
  TailAllocator(const TailAllocator<U>& other) noexcept : tail(other.tail), tailStart(other.tailStart) {}

  T* allocate(size_t n) {
    char* const block = static_cast<char*>(TakeVariantBlock(BlockBytes(n)));
    if (tailStart != nullptr) *tailStart = block + Head(n);
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept { GiveBackVariantBlock(p, BlockBytes(n)); }

  static size_t Head(size_t n) { return RoundUp(n * sizeof(T), kTailAlignment); }
  size_t BlockBytes(size_t n) const { return Head(n) + tail; }

  template <class U>
  bool operator==(const TailAllocator<U>& other) const noexcept {
    return tail == other.tail;
  }
  template <class U>
  bool operator!=(const TailAllocator<U>& other) const noexcept {
    return tail != other.tail;
  }

  size_t tail;
  char** tailStart;
};

}  // namespace variant_records
}  // namespace Brantel
