// The SDL backend on a Wayland compositor: which driver runs, whether its connection still
// holds, and the windows kept rather than destroyed there.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "platform/sdl/sdl_driver.h"
#include "platform/sdl/sdl_wayland.h"

namespace {

std::vector<SDL_Window*> g_KeptBoxWindows;
std::vector<SDL_Window*> g_RetiredWindows;   // hidden until SDL stops

// Hides a window and keeps it in `list` on Wayland; destroys it elsewhere.
void KeepOrDestroy(std::vector<SDL_Window*>* list, SDL_Window* window) {
  if (!SdlOnWayland()) {
    SDL_DestroyWindow(window);
    return;
  }
  SDL_HideWindow(window);
  list->push_back(window);
}

}  // namespace

bool SdlOnWayland() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && !strcmp(driver, "wayland");
}

bool SdlWaylandConnectionLost() {
  if (!SdlOnWayland()) return false;
  // SDL tells of a failed connection only as a quit; the connection itself says why. SDL has
  // the client library loaded already, so it is only looked up here, never loaded.
  static int (*getError)(void*) = [] {
    void* library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return library ? reinterpret_cast<int (*)(void*)>(dlsym(library, "wl_display_get_error")) : nullptr;
  }();
  for (int slot = 0; slot < 4; slot++) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* w = SdlWindowOfSlot(slot);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WAYLAND) continue;
    return getError && getError(info.info.wl.display) != 0;
  }
  return false;
}

SDL_Window* SdlTakeBoxWindow(const char* title, int width, int height) {
  if (g_KeptBoxWindows.empty()) return nullptr;
  SDL_Window* w = g_KeptBoxWindows.back();
  g_KeptBoxWindows.pop_back();
  SDL_SetWindowTitle(w, title ? title : "");
  SDL_SetWindowSize(w, width, height);
  return w;
}

void SdlPutBoxWindow(SDL_Window* window) { KeepOrDestroy(&g_KeptBoxWindows, window); }

void SdlRetireWindow(SDL_Window* window) { KeepOrDestroy(&g_RetiredWindows, window); }

void SdlDestroyKeptWindows() {
  for (SDL_Window* w : g_KeptBoxWindows) SDL_DestroyWindow(w);
  for (SDL_Window* w : g_RetiredWindows) SDL_DestroyWindow(w);
  g_KeptBoxWindows.clear();
  g_RetiredWindows.clear();
}
