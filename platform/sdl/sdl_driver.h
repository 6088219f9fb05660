// The SDL2 backend: real windows, events, message boxes.
#pragma once

#include <sys/types.h>

#include "platform/audio.h"
#include "platform/platform.h"

extern PlatformDriver g_SdlDriver;
extern PlatformMediaDriver g_SdlMediaDriver;
extern PlatformDesktop g_SdlDesktop;

// Why the last Init found SDL but could not start its video (a display that cannot be opened);
// empty when it started, or when SDL itself is missing.
const std::string& SdlVideoFailure();

// The SDL window of a slot, null while it has none (main thread).
struct SDL_Window;
SDL_Window* SdlWindowOfSlot(int slot);

// Puts a window's client picture (BGRA, tightly packed) into its streaming texture, with the
// movie playing over that window laid on top (main thread).
struct SDL_Texture;
void SdlUploadCanvas(int slot, SDL_Texture* texture, const uint8_t* pixels, int width, int height);

// An input method's events as SDL reports them, queued for whichever window has the keyboard
// (for tests that stand in for an input method): the text being composed with its caret (in
// characters), and the text it commits. Any thread.
void SdlQueueTextEditing(const char* utf8, int caret);
void SdlQueueTextInput(const char* utf8);

// Windows virtual-key code of an SDL scancode (0 when the key has none).
int SdlScancodeToVirtualKey(int scancode);

// The sound devices PlatAudioOpen tries when the SDL driver runs: a stream on the desktop's
// sound server (PulseAudio or PipeWire), then SDL's own device.
extern PlatAudioOutput g_PulseAudioOutput;
extern PlatAudioOutput g_SdlAudioOutput;
// Readies the sound server's stream to be opened beside SDL's own load, which holds the system's
// loader for tens of milliseconds: the server's client library and the bus library are loaded
// and bound whole, and the stream's loop thread started. False when the stream will not be
// tried (SDL_AUDIODRIVER names SDL's driver) or its library is missing. Main thread, before SDL.
bool SdlPrepareSound();

// Readies the bus library for the priority request below, which the device opener makes while
// SDL's start may use the library on the main thread: its functions are bound and its locks made
// here first. Main thread, before SDL.
void SdlPrepareSoundPriority();

// What the thread that feeds a sound device got when it asked for a higher scheduling priority.
enum class SoundPriority { NONE, REALTIME, HIGH, NICE };
// Asks for thread `tid` (a thread of this process, by its kernel id) the priority that keeps a
// sound server fed when every core is busy. RealtimeKit on the system bus makes it realtime at
// the lowest realtime priority (the process's realtime CPU time first limited to RealtimeKit's
// most, as it requires), or else gives it RealtimeKit's high priority (nice -11, or RealtimeKit's
// least); without RealtimeKit, or when it grants neither, the thread's nice value becomes the
// lowest the user may set, down to -11. Any thread; a bus that does not answer costs 1.5 s at
// most (0.3 s a call).
SoundPriority SdlRaiseSoundThread(pid_t tid);

// True while an open of the device has not returned (a sound server that never answers): SDL's
// sound is then left as it is when SDL stops, since the open still works inside it.
bool SdlAudioOpening();
