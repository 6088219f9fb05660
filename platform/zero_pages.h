// Zeroed memory from a mapping of its own: the system hands its pages out already zero and only
// when first touched, so a large buffer that starts empty costs nothing until something is put in it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// `bytes` of zeroed memory on a page boundary, or nullptr when the system refuses (or `bytes` is 0).
void* MapZeroedBytes(size_t bytes);
// Hands back a mapping from MapZeroedBytes with the same `bytes`; nullptr is ignored.
void UnmapZeroedBytes(void* p, size_t bytes);

// calloc's zeroed memory, released by FreeFreshZeroed only: a large block comes from a mapping of its
// own, so the parts of a big table that are never used are never touched. Null when refused.
void* AllocFreshZeroed(size_t bytes);
void FreeFreshZeroed(void* p);

// For vectors that start zero: storage comes from MapZeroedBytes and growing the vector by
// resize() leaves the new elements as the mapping made them (zero) instead of writing them.
template <class T>
struct ZeroPageAllocator {
  using value_type = T;
  ZeroPageAllocator() = default;
  template <class U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* p = n > static_cast<size_t>(-1) / sizeof(T) ? nullptr : MapZeroedBytes(n * sizeof(T));
    // A vector cannot report a failure; the system's refusal ends the process as it would
    // with the standard allocator.
    if (!p) std::abort();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { UnmapZeroedBytes(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
  template <class U>
  bool operator==(const ZeroPageAllocator<U>&) const noexcept {
    return true;
  }
};
