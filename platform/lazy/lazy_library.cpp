// Opening the host libraries that are bound at their first call, and binding their functions.
#include "platform/lazy/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The system's loader has a lock of its own: a library loaded or a function found twice at once
// gives the same handle and the same address, so the record's fields need none of ours. No
// thread waits here on another's load of an unrelated library.
// The library's handle, null (and the loader's reason in `why`) when the system lacks it.
void* Open(LazyLibrary* library, const char** why) {
  std::atomic_ref<void*> handle(library->handle);
  if (void* open = handle.load(std::memory_order_acquire)) return open;
  // Global, as if linked: a library opened later that needs this one finds the same copy.
  void* opened = dlopen(library->soname, RTLD_LAZY | RTLD_GLOBAL);
  if (!opened && why) *why = dlerror();
  if (opened) handle.store(opened, std::memory_order_release);
  return opened;
}

[[noreturn]] void Fail(const LazyLibrary* library, const char* what, const char* why) {
  fprintf(stderr, "kivor: cannot use %s%s%s: %s\n", library->soname, what ? ", function " : "", what ? what : "",
          why ? why : "unknown reason");
  _exit(1);
}

}  // namespace

bool LazyLibraryOpen(LazyLibrary* library, const char** why) { return Open(library, why) != nullptr; }

bool LazyLibraryBindAll(LazyLibrary* library) {
  void* handle = Open(library, nullptr);
  if (!handle) return false;
  for (uint32_t i = 0; i < library->count; i++) {
    std::atomic_ref<void*> slot(library->slots[i]);
    if (slot.load(std::memory_order_acquire)) continue;
    // A function this copy of the library lacks stays unbound: its first call says so.
    if (void* function = dlsym(handle, library->names + library->offsets[i]))
      slot.store(function, std::memory_order_release);
  }
  return true;
}

void* LazyLibraryBind(LazyLibrary* library, uint32_t index) {
  std::atomic_ref<void*> slot(library->slots[index]);
  if (void* bound = slot.load(std::memory_order_acquire)) return bound;
  const char* why = nullptr;
  void* handle = Open(library, &why);
  if (!handle) Fail(library, nullptr, why);
  const char* name = library->names + library->offsets[index];
  void* function = dlsym(handle, name);
  if (!function) Fail(library, name, dlerror());
  slot.store(function, std::memory_order_release);
  return function;
}
