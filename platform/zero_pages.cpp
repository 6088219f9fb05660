// Zeroed memory from anonymous mappings of its own.
#include "platform/zero_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A buffer of a megabyte or more lies on whole huge pages of its own, so the first touch of each
// 2 MB brings in the lot in one fault rather than one fault per 4 KB page, as the heap does for
// pictures; the unused end of the last one is never touched, so costs nothing until then.
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t HUGE_FROM = size_t(1) << 20;

size_t Span(size_t bytes) { return bytes >= HUGE_FROM ? (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1) : bytes; }

// AllocFreshZeroed blocks carry their whole size in front, keeping the alignment malloc gives;
// from malloc's own default mapping threshold on (the heap is set up to keep far larger blocks
// for pictures) they are mappings; below it calloc's clearing costs little.
constexpr size_t ZEROED_HEAD = 16;
constexpr size_t MAPPED_FROM = size_t(128) << 10;

}  // namespace

void* MapZeroedBytes(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * HUGE_PAGE) return nullptr;
  size_t span = Span(bytes);
  // The mapping is made a huge page longer than needed, then cut to a huge page boundary.
  size_t reserve = span == bytes ? bytes : span + HUGE_PAGE;
  void* m = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  if (span == bytes) return m;
  uintptr_t at = reinterpret_cast<uintptr_t>(m);
  uintptr_t start = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (start > at) munmap(m, start - at);
  if (at + reserve > start + span) munmap(reinterpret_cast<void*>(start + span), at + reserve - (start + span));
  madvise(reinterpret_cast<void*>(start), span, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void UnmapZeroedBytes(void* p, size_t bytes) {
  if (p && bytes) munmap(p, Span(bytes));
}

void* AllocFreshZeroed(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * HUGE_PAGE - ZEROED_HEAD) return nullptr;
  size_t total = bytes + ZEROED_HEAD;
  void* base = total >= MAPPED_FROM ? MapZeroedBytes(total) : calloc(1, total);
  if (!base) return nullptr;
  memcpy(base, &total, sizeof total);
  return static_cast<uint8_t*>(base) + ZEROED_HEAD;
}

void FreeFreshZeroed(void* p) {
  if (!p) return;
  uint8_t* base = static_cast<uint8_t*>(p) - ZEROED_HEAD;
  size_t total;
  memcpy(&total, base, sizeof total);
  if (total >= MAPPED_FROM) UnmapZeroedBytes(base, total);
  else free(base);
}
