// The script memory budget: one counter that every holder of script-made memory takes from.
#include "app/memory_budget.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<uint64_t> g_ScriptMemory{0};
std::atomic<uint64_t> g_Budget{SCRIPT_MEMORY_BUDGET};

// A counted block's size sits in front of it, in a head that keeps the block aligned as
// malloc's own blocks are.
constexpr size_t COUNTED_HEAD = alignof(std::max_align_t);

// What a block of `bytes` counts: the head as well.
uint64_t CountedBytes(size_t bytes) { return (uint64_t)bytes + COUNTED_HEAD; }
}  // namespace

bool TakeScriptMemory(uint64_t bytes) {
  uint64_t budget = g_Budget.load(std::memory_order_relaxed);
  if (bytes > budget) return false;
  uint64_t held = g_ScriptMemory.load(std::memory_order_relaxed);
  do {
    if (held + bytes > budget) return false;
  } while (!g_ScriptMemory.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

void GiveScriptMemory(uint64_t bytes) { g_ScriptMemory.fetch_sub(bytes, std::memory_order_relaxed); }

uint64_t ScriptMemoryInUse() { return g_ScriptMemory.load(std::memory_order_relaxed); }

void SetScriptMemoryBudget(uint64_t bytes) { g_Budget = bytes ? bytes : SCRIPT_MEMORY_BUDGET; }

void* AllocCountedMemory(size_t bytes) {
  if (bytes > SIZE_MAX - COUNTED_HEAD || !TakeScriptMemory(CountedBytes(bytes))) return nullptr;
  uint8_t* head = static_cast<uint8_t*>(calloc(1, bytes + COUNTED_HEAD));
  if (!head) return GiveScriptMemory(CountedBytes(bytes)), nullptr;
  memcpy(head, &bytes, sizeof bytes);
  return head + COUNTED_HEAD;
}

void* ReallocCountedMemory(void* block, size_t bytes) {
  if (!block) return AllocCountedMemory(bytes);
  uint8_t* head = static_cast<uint8_t*>(block) - COUNTED_HEAD;
  size_t old;
  memcpy(&old, head, sizeof old);
  if (bytes > SIZE_MAX - COUNTED_HEAD || (bytes > old && !TakeScriptMemory(bytes - old))) return nullptr;
  uint8_t* moved = static_cast<uint8_t*>(realloc(head, bytes + COUNTED_HEAD));
  if (!moved) {
    if (bytes > old) GiveScriptMemory(bytes - old);
    return nullptr;
  }
  if (bytes < old) GiveScriptMemory(old - bytes);
  memcpy(moved, &bytes, sizeof bytes);
  return moved + COUNTED_HEAD;
}

void FreeCountedMemory(void* block) {
  if (!block) return;
  uint8_t* head = static_cast<uint8_t*>(block) - COUNTED_HEAD;
  size_t bytes;
  memcpy(&bytes, head, sizeof bytes);
  free(head);
  GiveScriptMemory(CountedBytes(bytes));
}
