// What the parts of the headless backend share among themselves.
#pragma once

#include <cstdint>
#include <string>

// Adds one line to the record of backend calls.
void HeadlessRecordCall(const std::string& line);
// The window of a slot was restored or destroyed; forgets its desktop state accordingly.
void HeadlessDesktopRestored(int slot);
void HeadlessDesktopForget(int slot);
void HeadlessDesktopReset();
// The movie's end once it is due (the parent slot); the media fakes back to their defaults.
bool HeadlessMovieEnded(int* slot);
void HeadlessResetMedia();
// Writes a window's picture (BGRA rows, tightly packed, shown opaque) to a PNG file; false with
// `why` set when it cannot.
bool HeadlessWritePicture(const std::string& path, const uint8_t* bgra, int width, int height, std::string* why);
// The fake clock's owner is moving it on, and has got to `now`: the null sound output runs the
// sound thread's pass (what was asked for until now starts here), then takes exactly the frames
// of the game time up to `now` (rate x milliseconds, the fraction carried) in steps, each
// followed by a pass, so sounds start, refill and end at the game time the frames reach,
// whatever the machine's load.
void HeadlessAudioKeepUp(uint32_t now);
// True while the headless clock is the fake one (game time), not the real one.
bool HeadlessClockIsGameTime();
// The script's answer to a pop-up menu (waiting for its line as a box does); false without one.
// Takes the backend's lock: not to be called under the desktop's.
bool HeadlessTakeMenuAnswer(uint32_t* id);
