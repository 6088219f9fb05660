// What the SDL backend does differently where its windows live on a Wayland compositor
// (sdl_wayland.cpp).
#pragma once

struct SDL_Window;

// Whether SDL's video runs on its Wayland driver. There a window has no place on a desktop of
// its own knowledge and no window of its own for a menu: the menus are drawn inside their game
// window, whose top-left corner stands for the desktop's.
bool SdlOnWayland();
// Whether the connection to the compositor has failed (the compositor ended, or refused a
// request): nothing drawn or asked reaches it any more. False off Wayland.
bool SdlWaylandConnectionLost();

// SDL 2.26 leaves a destroyed window's decoration frame (libdecor) alive on Wayland, holding the
// window's freed record, and the frame's next event runs into it: there no window is destroyed
// before SDL quits. A box window is hidden when done and kept for the next box: SdlTakeBoxWindow
// gives such a window again, hidden, sized and named (null when none is kept, or off Wayland),
// and SdlPutBoxWindow hides one for later there and destroys it elsewhere. A game window the
// run is done with (its renderer already destroyed) is hidden for good there by
// SdlRetireWindow, and destroyed elsewhere. Main thread.
SDL_Window* SdlTakeBoxWindow(const char* title, int width, int height);
void SdlPutBoxWindow(SDL_Window* window);
void SdlRetireWindow(SDL_Window* window);
// Destroys the windows kept so, as SDL stops: no event is read after.
void SdlDestroyKeptWindows();
