// The game window on a Wayland compositor: the runtime started with SDL's native Wayland driver
// inside weston, which runs nested on a virtual X server (its X11 back end has a seat, so
// xdotool's input on weston's own X window reaches the game), with CPU drawing and through the
// OpenGL device. The picture is found on screenshots; clicks, keys, the menu bar's drop-down, a
// pop-up menu, a question box, the text-input box, maximise, full screen and the close box of
// the frame are driven there; a compositor that ends ends the game with status 1 and a line.
// Skipped cleanly where weston or a desktop tool is missing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"
#include "tests/windows/desktop_game.h"
#include "tests/windows/window_game_lines.h"
#include "tests/windows/xvfb_child.h"
#include "tools/lib/assembler.h"

namespace {

constexpr int OUTPUT_WIDTH = 1024, OUTPUT_HEIGHT = 700;   // weston's window on the X server
constexpr int SCREEN_WIDTH = 1100, SCREEN_HEIGHT = 760;   // the X server's screen around it
constexpr int BAR = 20;                                   // the menu bar's height (a menu row)
constexpr int GAME_WIDTH = 640, GAME_HEIGHT = 480;

bool WaylandToolsPresent() {
  for (const char* tool : {"weston", "Xvfb", "xdotool", "import"})
    if (!ProgramOnPath(tool)) return false;
  return XvfbToolsPresent();
}

void Run(const std::string& shell) { PlatStartProcess({"/bin/sh", "-c", shell}, true); }

// weston on the child's X server, its socket in a runtime folder of its own; ended with the
// object (or earlier by Kill).
class Weston {
 public:
  Weston() {
    // No animations: a screenshot must never catch the desktop or a window half faded in.
    folder_.Write("weston.ini", "[shell]\nbackground-color=0xff204060\npanel-position=none\n"
                                "startup-animation=none\nanimation=none\nclose-animation=none\nfocus-animation=none\n"
                                "[core]\nidle-time=0\n");
    // Everything the new program needs is made before the fork: this process has threads, so
    // between the fork and the new program only plain system calls may run.
    std::vector<std::string> args = {"weston", "--backend=x11-backend.so", "--use-pixman", "--socket=kivor-wl",
                                     "--width=" + std::to_string(OUTPUT_WIDTH),
                                     "--height=" + std::to_string(OUTPUT_HEIGHT),
                                     "--config=" + folder_.path() + "/weston.ini"};
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + folder_.path()};
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) environment.push_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    std::string log = folder_.path() + "/weston.txt";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 2);
      execvpe("weston", argv.data(), envp.data());
      _exit(127);
    }
    // Up once its socket takes clients and its window shows on the X server.
    if (!WaitUntil(120, [&] {
          return access((folder_.path() + "/kivor-wl").c_str(), F_OK) == 0 &&
                 !ProgramOutput("xdotool search --class '^Weston Compositor$' 2>/dev/null").empty();
        }))
      ADD_FAILURE() << "weston did not come up: " << ReadWholeFile(folder_.path() + "/weston.txt");
  }
  ~Weston() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitForEnd(pid_, 30);
    pid_ = -1;
  }
  const std::string& RuntimeDir() const { return folder_.path(); }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
};

// A game (with the game-logic thread or without) with a menu bar: a drop-down "File" with
// "Open" 11, "Quit" 12 and a sub-menu "Recent" with "One" 13. Its script answers keys: P a
// line, M maximise (and restore), F full screen, W window mode, I a line with the window's
// state, B a question box, T the text-input box, U a pop-up menu ("Copy" 21 and "Paste" 22) at
// the pointer, Q the end. Clicks and menu commands are noted too.
std::string Listing(bool gameThread) {
  return "config width=" + std::to_string(GAME_WIDTH) + " height=" + std::to_string(GAME_HEIGHT) +
         " title=\"Wl\" show=1 gamethread=" + std::to_string(gameThread) + "\n" + R"(
global int lastkey@135
global int click@136
global int mx@123
global int my@128
global int menu@122
global int m = 0
global int f = 0
global int cw = 0
global int ch = 0
global int r = 0
global str s = ""
global str note = ""
file start.txt
*SYSTEM_START
layer name="bg" file="bg.bmp" priority=0 visible=1
menuitem path="bar/" caption="B" priority=1
menuitem path="bar/file/" caption="&File" priority=1
menuitem path="bar/file/open" caption="&Open" priority=1 id=11
menuitem path="bar/file/quit" caption="&Quit" priority=2 id=12
menuitem path="bar/file/recent/" caption="Recent" priority=3
menuitem path="bar/file/recent/one" caption="One" priority=1 id=13
menuitem path="pop/" caption="P" priority=1
menuitem path="pop/copy" caption="Copy" priority=1 id=21
menuitem path="pop/paste" caption="Paste" priority=2 id=22
window window=0 menu="bar/"
)" + ReadyLoopLines("wl") + R"(if menu != 0
  note = "wl: menu " + str(menu)
  enginecall code=51 text=note
  menu = 0
endif
if lastkey == 80
  note = "wl: ping"
  enginecall code=51 text=note
endif
)" + WindowKeyLines("wl") + R"(if lastkey == 66
  messagebox caption="Wl" text="Go on?" yesno=1 result=r
  note = "wl: answer " + str(r)
  enginecall code=51 text=note
endif
if lastkey == 84
  s = ""
  messagebox caption="Wl" text="Your name?" default="" input=s dialog=1
  note = "wl: name " + s
  enginecall code=51 text=note
endif
if lastkey == 85
  popupmenu path="pop/" show=1
endif
)" + LoopEndLines();
}

struct Point {
  int x = -1, y = -1;
};

// The runtime playing the game on the compositor; GPU drawing goes with the game-logic thread,
// CPU drawing without it.
class Game {
 public:
  Game(const Weston& weston, bool gpu) : weston_(weston), gpu_(gpu) {}
  ~Game() {
    if (pid_ > 0) WaitForEnd(pid_, 0);
  }

  bool Start() {
    AssembledSet set;
    if (!AssembleListing(Listing(gpu_), &set)) {
      ADD_FAILURE() << set.error;
      return false;
    }
    set.files["bg.bmp"] = GamePicture(GAME_WIDTH, GAME_HEIGHT);
    if (!WritePackedSet(folder_.path(), set)) return false;
    // User settings of 32 words that keep every default but the drawing method: GPU drawing.
    std::string words;
    for (int i = 0; i < 32; i++) words += gpu_ && i == 8 ? std::string(4, '\0') : std::string(4, '\xFF');
    folder_.Write("kvcfg.dat", words);
    std::string err = folder_.path() + "/stderr.txt", runtime = weston_.RuntimeDir();
    bool gpu = gpu_;
    pid_ = StartRuntime({"--game", folder_.path()}, [err, runtime, gpu] {
      setenv("KIVOR_PLATFORM", "sdl", 1);
      setenv("SDL_VIDEODRIVER", "wayland", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("WAYLAND_DISPLAY", "kivor-wl", 1);
      // Nothing may reach the X server behind the compositor.
      unsetenv("DISPLAY");
      if (gpu) setenv("KIVOR_GPU", "gl", 1);
      OutputToFile(err);
    });
    return pid_ > 0;
  }

  int Count(const std::string& prefix) const { return (int)LinesStartingWith(Log(), prefix).size(); }
  // The `n`th line (from 1) that starts with `prefix`, waited for a minute at most.
  std::string Line(const std::string& prefix, int n = 1) {
    std::vector<std::string> lines;
    WaitUntil(60, [&] { return (int)(lines = LinesStartingWith(Log(), prefix)).size() >= n || !Running(); });
    if ((int)lines.size() >= n) return lines[n - 1];
    ADD_FAILURE() << "no line " << n << " \"" << prefix << "\"; the runtime said: " << Stderr();
    return "";
  }

  // Keys to weston's window: the compositor hands them to the surface it has activated.
  static void Keys(const std::string& keys) {
    Run("id=$(xdotool search --class '^Weston Compositor$' | head -1); xdotool windowfocus $id; "
        "xdotool key --delay 40 " + keys);
  }
  static void Type(const std::string& text) { Run("xdotool type --delay 60 '" + text + "'"); }
  static void Click(int x, int y) {
    Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
  }
  // A key whose answer is the next line starting with `prefix`: the key is pressed again when
  // no answer came in ten seconds (five times at most).
  std::string Ask(const std::string& key, const std::string& prefix) {
    int n = Count(prefix) + 1;
    for (int i = 0; i < 5 && Running(); i++) {
      Keys(key);
      if (WaitUntil(10, [&] { return Count(prefix) >= n; })) break;
    }
    return Line(prefix, n);
  }

  bool Running() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // The exit status once the runtime ended (a minute at most), -1 when it did not end.
  int Exit() {
    if (pid_ > 0) status_ = WaitForEnd(pid_, 60);
    pid_ = -1;
    return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string Stderr() const { return ReadWholeFile(folder_.path() + "/stderr.txt"); }
  std::string Log() const { return folder_.path() + "/debuglog.txt"; }
  const std::string& Folder() const { return folder_.path(); }

 private:
  const Weston& weston_;
  bool gpu_;
  TempFolder folder_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The X server's screen, R, G, B per pixel; empty when it could not be taken.
std::vector<uint8_t> Screen(const std::string& folder) {
  std::string path = folder + "/screen.rgb";
  if (PlatStartProcess({"import", "-window", "root", "-depth", "8", "rgb:" + path}, true) != 0) return {};
  std::string bytes = ReadWholeFile(path);
  if (bytes.size() != (size_t)SCREEN_WIDTH * SCREEN_HEIGHT * 3) return {};
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool Near(const uint8_t* p, int r, int g, int b) {
  return abs(p[0] - r) <= 12 && abs(p[1] - g) <= 12 && abs(p[2] - b) <= 12;
}

// The picture's blue on a screenshot: its first and last column and row (-1 when none shows).
struct Blue {
  int left = -1, top = -1, right = -1, bottom = -1;
};
Blue FindBlue(const std::vector<uint8_t>& rgb) {
  Blue b;
  for (int y = 0; y < SCREEN_HEIGHT; y++)
    for (int x = 0; x < SCREEN_WIDTH; x++) {
      if (!Near(&rgb[((size_t)y * SCREEN_WIDTH + x) * 3], 40, 80, 200)) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (b.top < 0) b.top = y;
      b.right = std::max(b.right, x);
      b.bottom = y;
    }
  return b;
}

// The screen point of the game picture's top-left pixel, once the whole picture shows
// unscaled with the menu bar's face above it (a minute at most).
Point PictureOrigin(const Game& game) {
  Point at;
  WaitUntil(60, [&] {
    std::vector<uint8_t> rgb = Screen(game.Folder());
    if (rgb.empty()) return false;
    Blue b = FindBlue(rgb);
    // Inside the one-pixel ring.
    if (b.right - b.left != GAME_WIDTH - 3 || b.bottom - b.top != GAME_HEIGHT - 3 || b.top < BAR + 1) return false;
    at = {b.left - 1, b.top - 1};
    return Near(&rgb[((size_t)(at.y - BAR / 2) * SCREEN_WIDTH + at.x + 300) * 3], 240, 240, 240);
  });
  return at;
}

// The colour of one screen pixel as "r,g,b" ("" off the screen).
std::string PixelAt(const Game& game, int x, int y) {
  std::vector<uint8_t> rgb = Screen(game.Folder());
  if (rgb.empty() || x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT) return "";
  const uint8_t* p = &rgb[((size_t)y * SCREEN_WIDTH + x) * 3];
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

void PlaysNatively(const Weston& weston, bool gpu) {
  SCOPED_TRACE(gpu ? "OpenGL device, game-logic thread" : "CPU drawing, one thread");
  Game game(weston, gpu);
  ASSERT_TRUE(game.Start());
  ASSERT_FALSE(game.Line("wl: ready").empty());
  EXPECT_EQ(game.Stderr().find("ウィンドウが生成できませんでした"), std::string::npos) << game.Stderr();

  // The picture shows whole, the menu bar above it; above the bar the frame's title bar, not
  // the compositor's background.
  Point pic = PictureOrigin(game);
  ASSERT_GE(pic.x, 0) << game.Stderr();
  SCOPED_TRACE("the picture at " + std::to_string(pic.x) + "," + std::to_string(pic.y));
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 300, pic.y - BAR / 2) == "240,240,240"; }))
      << PixelAt(game, pic.x + 300, pic.y - BAR / 2);
  EXPECT_NE(PixelAt(game, pic.x + 300, pic.y - BAR - 8), "32,64,96");

  // A click inside the picture reaches the script as the game point it covers, and so do keys.
  Game::Click(pic.x + 400, pic.y + 100);
  EXPECT_EQ(game.Line("wl: click "), "wl: click 400,100");
  EXPECT_EQ(game.Ask("p", "wl: ping"), "wl: ping");

  // The bar's drop-down is drawn in the window, below "File"; its second row chooses Quit.
  Game::Click(pic.x + 15, pic.y - BAR / 2);
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 60, pic.y + 5) == "240,240,240"; }))
      << PixelAt(game, pic.x + 60, pic.y + 5);
  Game::Click(pic.x + 30, pic.y + 1 + BAR + BAR / 2);
  EXPECT_EQ(game.Line("wl: menu "), "wl: menu 12");
  // The drop-down is gone: the picture shows there again.
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 60, pic.y + 5) == "40,80,200"; }));
  // The pointer on the third row opens its sub-menu beside the drop-down (86 pixels wide for
  // "Recent", overlapping it by two), whose first row chooses One.
  Game::Click(pic.x + 15, pic.y - BAR / 2);
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 60, pic.y + 5) == "240,240,240"; }));
  Run("xdotool mousemove " + std::to_string(pic.x + 30) + " " + std::to_string(pic.y + 51));
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 150, pic.y + 45) == "240,240,240"; }))
      << PixelAt(game, pic.x + 150, pic.y + 45);
  Game::Click(pic.x + 124, pic.y + 52);
  EXPECT_EQ(game.Line("wl: menu ", 2), "wl: menu 13");

  // A pop-up menu opens at the pointer; its first row chooses Copy.
  Run("xdotool mousemove " + std::to_string(pic.x + 200) + " " + std::to_string(pic.y + 200));
  Game::Keys("u");
  EXPECT_TRUE(WaitUntil(30, [&] { return PixelAt(game, pic.x + 240, pic.y + 210) == "240,240,240"; }))
      << PixelAt(game, pic.x + 240, pic.y + 210);
  Game::Click(pic.x + 230, pic.y + 201 + BAR / 2);
  EXPECT_EQ(game.Line("wl: menu ", 3), "wl: menu 21");

  // A question box takes Enter (its default, Yes); the text-input box takes typed text.
  Game::Keys("b");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Stderr().find("Go on?") != std::string::npos; }));
  WallSleep(1000);
  Game::Keys("Return");
  EXPECT_EQ(game.Line("wl: answer "), "wl: answer 1");
  // The compositor gives the keyboard back to the window a click goes to.
  Game::Click(pic.x + 400, pic.y + 100);
  Game::Keys("t");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Stderr().find("Your name?") != std::string::npos; }));
  WallSleep(1000);
  Game::Type("Mina");
  Game::Keys("Return");
  EXPECT_EQ(game.Line("wl: name "), "wl: name Mina");

  // Maximise fills the output's width, and the same key restores; full screen fills the
  // output, and window mode comes back.
  Game::Click(pic.x + 400, pic.y + 100);
  EXPECT_EQ(game.Ask("i", "wl: info "), "wl: info 0 0 640x480");
  Game::Keys("m");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Ask("i", "wl: info ").rfind("wl: info 1 0 1024x", 0) == 0; }));
  Game::Keys("m");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Ask("i", "wl: info ") == "wl: info 0 0 640x480"; }));
  Game::Keys("f");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Ask("i", "wl: info ") == "wl: info 0 1 1024x700"; }));
  // The picture fills the output's height, 933 x 700 from column 45: a click three quarters
  // across and a quarter down maps back to the game point it covers.
  int clicks = game.Count("wl: click ");
  Game::Click(45 + 933 * 3 / 4, 700 / 4);
  EXPECT_EQ(game.Line("wl: click ", clicks + 1),
            "wl: click " + std::to_string(933 * 3 / 4 * 640 / 933) + "," + std::to_string(700 / 4 * 480 / 700));
  Game::Keys("w");
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Ask("i", "wl: info ") == "wl: info 0 0 640x480"; }));

  // Back in the window, clicks map as before; the frame's close box asks whether to end, and
  // Enter ends the game.
  pic = PictureOrigin(game);
  ASSERT_GE(pic.x, 0);
  Game::Click(pic.x + 100, pic.y + 50);
  EXPECT_EQ(game.Line("wl: click ", clicks + 2), "wl: click 100,50");
  Game::Click(pic.x + GAME_WIDTH - 12, pic.y - BAR - 12);
  EXPECT_TRUE(WaitUntil(30, [&] { return game.Stderr().find("終了します。よろしいですか？") != std::string::npos; }))
      << game.Stderr();
  WallSleep(1000);
  Game::Keys("Return");
  EXPECT_EQ(game.Exit(), 0) << game.Stderr();
}

TEST(WaylandWindow, AGamePlaysNativelyOnWestonWithCpuDrawingAndTheOpenGlDevice) {
  if (!WaylandToolsPresent()) GTEST_SKIP() << "weston, Xvfb, xdotool or import is missing";
  std::string screen = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
  EXPECT_EQ(RunChildUnderXvfb("WaylandWindowChild.DISABLED_Plays", 281, {}, screen.c_str()), 0);
}

TEST(WaylandWindowChild, DISABLED_Plays) {
  if (!ChildRuns()) GTEST_SKIP();
  Weston weston;
  PlaysNatively(weston, false);
  PlaysNatively(weston, true);
}

// The compositor ends under a running game, with either drawing: the game ends with status 1
// and a line.
TEST(WaylandWindow, ALostCompositorEndsTheGameWithALineAndStatusOne) {
  if (!WaylandToolsPresent()) GTEST_SKIP() << "weston, Xvfb, xdotool or import is missing";
  std::string screen = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
  EXPECT_EQ(RunChildUnderXvfb("WaylandWindowChild.DISABLED_LostCompositor", 291, {}, screen.c_str()), 0);
}

TEST(WaylandWindowChild, DISABLED_LostCompositor) {
  if (!ChildRuns()) GTEST_SKIP();
  for (bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "OpenGL device, game-logic thread" : "CPU drawing, one thread");
    Weston weston;
    Game game(weston, gpu);
    ASSERT_TRUE(game.Start());
    ASSERT_FALSE(game.Line("wl: ready").empty());
    weston.Kill();
    EXPECT_EQ(game.Exit(), 1) << game.Stderr();
    EXPECT_NE(game.Stderr().find("kivor: the connection to the display was lost"), std::string::npos) << game.Stderr();
  }
}

}  // namespace
