// The runtime playing a game on a real desktop: a game built from a listing that answers keys
// with lines in its debug log, started as a process of its own with the SDL backend on this
// program's X server, driven by xdotool and looked at through xwininfo and screenshots. Shared
// by the desktop tests that run in a child on a virtual X server of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

// Starts a program with its standard error in `errPath` (standard output dropped) and the
// environment changed by `env` (an empty value removes the name); its id, -1 when it could not
// start.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& errPath,
            const std::map<std::string, std::string>& env = {});

// Polls `done` every 50 ms until it holds or `seconds` have passed.
bool WaitUntil(int seconds, const std::function<bool()>& done);

// The window manager for one child's desktop (openbox unless another is named): running once
// the root window names it, ended with the child.
class WindowManager {
 public:
  explicit WindowManager(const std::vector<std::string>& argv = {"openbox", "--sm-disable"});
  ~WindowManager();

 private:
  TempFolder folder_;
  pid_t pid_;
};

// The desktop games' picture of width x height: a white ring, a black square at 16..79 and blue
// elsewhere, as a 24-bit BMP file.
std::string GamePicture(int width, int height);

// A game whose script answers keys: M maximise (and restore), F full screen, W window mode, H
// hide and show again, I a line with the window's state, O one with its place and monitor, C one
// with the cursor's game point, T the text-input box and a line with its answer, P a line, Q the
// end; every click, every frame in which the left button's hold counter starts again at 1, and
// every close it is given are noted too. Lines go to the game folder's debuglog.txt. Its picture
// (bg.bmp) is GamePicture's.
struct GameSpec {
  int width = 640, height = 480;
  std::string config;   // more project settings
  std::string setup;    // commands before the game is ready
  bool gpu = false;     // the user settings choose GPU drawing (the OpenGL device presents)
  // The user settings keep the monitor's display mode in full screen.
  bool keepDisplayMode = false;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The runtime playing one game in a folder of its own.
class Game {
 public:
  explicit Game(const GameSpec& spec) : spec_(spec) {}
  ~Game();

  // Builds the game and starts the runtime on it (`display` empty: the one this program has).
  bool Start(const std::string& display = "", bool platformGiven = true);
  // Start and Ready.
  bool Begin() { return Start() && Ready(); }
  // The game window's X id, once it shows and the script is ready.
  bool Ready();

  // The `n`th line (from 1) of the debug log that starts with `prefix`, waited for a minute at
  // most; empty when it did not come.
  std::string Line(const std::string& prefix, int n = 1);
  int Count(const std::string& prefix);

  // Keys to the game window, once it has the focus. The window manager is asked first to make
  // it the active window: its own keys (Alt+F4) act on the window it thinks active.
  void Keys(const std::string& keys) { KeysTo(id_, keys); }
  static void KeysTo(const std::string& id, const std::string& keys);

  // The client area on the screen.
  Rect Client() const;
  bool WaitForClient(int width, int height);

  // A key whose answer is the next line starting with `prefix`: that line. A key may be taken
  // late or missed while the window manager moves the focus on a busy machine: the key is
  // pressed again when no answer came in ten seconds (six times at most).
  std::string Ask(const std::string& key, const std::string& prefix);
  // A key that changes the window, pressed again as Ask does until `done` holds; whether it did.
  bool Press(const std::string& key, const std::function<bool()>& done);
  bool PressUntilClient(const std::string& key, int width, int height);

  // Q ends the game; its exit status.
  int Quit();
  // The exit status once the runtime ended (a minute at most), -1 when it did not end.
  int Exit();
  // Whether the runtime still runs (an ended one is waited for, and Exit gives its status).
  bool Running();

  std::string Stderr() const;
  pid_t Pid() const { return pid_; }
  const std::string& Id() const { return id_; }
  const std::string& Folder() const { return folder_.path(); }
  const GameSpec& Spec() const { return spec_; }

 private:
  GameSpec spec_;
  TempFolder folder_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string id_;
};

// The whole screen, R, G, B per pixel; empty when it could not be taken.
std::vector<uint8_t> Screen(const std::string& folder, int width, int height);

// The picture of a game of `gw` x `gh` in a client area, as the fit-inside rule makes it: the
// side that binds fills the area, the other keeps the shape, and the rest is shared evenly.
Rect FittedPicture(int gw, int gh, const Rect& area);

// Screenshots are taken until the game's picture lies where `want` says on a screen of
// `screenWidth` x `screenHeight` (a minute at most); the last place found is checked. Then the
// pointer inside the picture reaches the script as the game point it covers, and so does a click
// there, the script's `clicks`th.
void ExpectPictureAndClicks(Game& game, const Rect& want, int screenWidth, int screenHeight, int clicks);
