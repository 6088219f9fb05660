// The game on a desktop of two monitors side by side (960 x 540 on the left, 1280 x 720 on the
// right, two RandR outputs of an X server of their own, two_monitors_x.sh): the monitor table
// holds both, the window query names the monitor the window is on and the desktop size follows
// it, and full screen on the second monitor fills that monitor, answers its origin to the
// position query, maps clicks there to game points and goes back to where the window was, with
// the monitor's own display mode and with a display mode changed for the game, which leaves the
// other monitor alone and gives the monitor its mode back in window mode and at the game's end. The runtime runs
// in a process of its own under openbox, driven by xdotool. Skipped cleanly where the server
// cannot start (it needs Xorg's dummy driver and the right to run Xorg).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fullscreen.h"
#include "platform/platform.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"
#include "tests/windows/desktop_game.h"
#include "tests/windows/xvfb_child.h"

namespace {

// The desktop two_monitors_x.sh makes.
const Rect kLeft{0, 0, 960, 540};
const Rect kRight{960, 0, 1280, 720};
constexpr int kScreenWidth = 2240, kScreenHeight = 720;
// Status of two_monitors_x.sh when its server cannot start here.
constexpr int SERVER_CANNOT_START = 77;

bool ToolsPresent() {
  for (const char* tool : {"Xorg", "openbox", "xdotool", "xwininfo", "xprop", "xrandr", "import", "timeout"})
    if (!ProgramOnPath(tool)) return false;
  return true;
}

// The pointer on the screen, as "x,y".
std::string Pointer() {
  std::string where = ProgramOutput("xdotool getmouselocation 2>/dev/null");
  int x = -1, y = -1;
  sscanf(where.c_str(), "x:%d y:%d", &x, &y);
  return std::to_string(x) + "," + std::to_string(y);
}

// The monitors as the X server has them, as "WxH+X+Y" each.
std::vector<std::string> Monitors() {
  std::istringstream lines(ProgramOutput("xrandr --listmonitors 2>/dev/null"));
  std::string line;
  std::vector<std::string> found;
  while (std::getline(lines, line)) {
    int w, h, x, y;
    if (sscanf(line.c_str(), " %*d: %*s %d/%*dx%d/%*d+%d+%d", &w, &h, &x, &y) == 4)
      found.push_back(std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
  }
  return found;
}

std::string Centre(const Rect& r) {
  return std::to_string(r.x + r.width / 2) + "," + std::to_string(r.y + r.height / 2);
}

std::string Where(const Rect& client, int monitor) {
  return "win: where " + std::to_string(client.x) + "," + std::to_string(client.y) + " monitor " +
         std::to_string(monitor);
}

// The display mode full screen takes on the right monitor for a game of `gw` x `gh` when the
// mode may change: of the monitor's modes (as xrandr lists them for DUMMY1) those of the
// desktop's shape (width x 1000 / height the same, in whole numbers) at least as large as the
// game, the one smaller on both sides than every other before it in the list.
Rect ModeForGame(int gw, int gh) {
  std::istringstream lines(ProgramOutput("xrandr 2>/dev/null"));
  std::string line;
  bool inRight = false;
  long aspect = (long)kRight.width * 1000 / kRight.height;
  Rect best{kRight.x, kRight.y, kRight.width, kRight.height};
  bool found = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') {
      inRight = line.rfind("DUMMY1 ", 0) == 0;
      continue;
    }
    int w = 0, h = 0;
    if (!inRight || sscanf(line.c_str(), " %dx%d", &w, &h) != 2 || h <= 0) continue;
    if ((long)w * 1000 / h != aspect || w < gw || h < gh) continue;
    if (!found || (w < best.width && h < best.height)) best.width = w, best.height = h;
    found = true;
  }
  return best;
}

// A 640 x 480 game put on the right monitor and there in full screen, with the monitor's own
// mode kept (`keepMode`) or with the display mode the game asks for.
void FullScreenOnTheRightMonitor(bool keepMode) {
  SCOPED_TRACE(keepMode ? "the monitor's own mode" : "a display mode for the game");
  GameSpec spec;
  spec.keepDisplayMode = keepMode;
  Game game(spec);
  ASSERT_TRUE(game.Begin());
  ASSERT_TRUE(game.WaitForClient(640, 480));
  // The window starts on the primary monitor, the left one.
  Rect start = game.Client();
  EXPECT_LT(start.x + start.width / 2, kLeft.width);
  EXPECT_EQ(game.Ask("o", "win: where "), Where(start, 0));

  // Moved onto the right monitor, the window is found there.
  PlatStartProcess({"xdotool", "windowmove", game.Id(), "1200", "100"}, true);
  ASSERT_TRUE(WaitUntil(30, [&] { return game.Client().x >= kRight.x; }));
  Rect windowed = game.Client();
  std::string where;
  EXPECT_TRUE(WaitUntil(30, [&] { return (where = game.Ask("o", "win: where ")) == Where(windowed, 1); }))
      << where;

  // Full screen fills the right monitor (at the display mode chosen), its origin is the
  // window's, and the pointer is put in the middle of it.
  Rect screen = keepMode ? kRight : ModeForGame(640, 480);
  ASSERT_TRUE(game.PressUntilClient("f", screen.width, screen.height));
  Rect full = game.Client();
  EXPECT_EQ(full.x, screen.x);
  EXPECT_EQ(full.y, screen.y);
  EXPECT_EQ(game.Ask("o", "win: where "), Where(screen, 1));
  EXPECT_EQ(game.Ask("i", "win: info "),
            "win: info 0 1 " + std::to_string(screen.width) + "x" + std::to_string(screen.height));
  EXPECT_EQ(Pointer(), Centre(screen));
  ExpectPictureAndClicks(game, FittedPicture(640, 480, screen), kScreenWidth, kScreenHeight, 1);

  // Window mode again: the window is where it was, on the right monitor.
  ASSERT_TRUE(game.PressUntilClient("w", 640, 480));
  EXPECT_TRUE(WaitUntil(30, [&] {
    Rect r = game.Client();
    return r.x == windowed.x && r.y == windowed.y;
  })) << game.Client().x << "," << game.Client().y;
  EXPECT_EQ(game.Ask("o", "win: where "), Where(windowed, 1));
  EXPECT_EQ(game.Ask("i", "win: info "), "win: info 0 0 640x480");
  EXPECT_EQ(Pointer(), Centre(kRight));

  // A game that ends in full screen leaves both monitors as they were.
  ASSERT_TRUE(game.PressUntilClient("f", screen.width, screen.height));
  EXPECT_EQ(game.Quit(), 0) << game.Stderr();
  EXPECT_EQ(Monitors(), (std::vector<std::string>{"960x540+0+0", "1280x720+960+0"}));
}

TEST(TwoMonitors, FullScreenOnTheSecondMonitorFillsItAndComesBack) {
  if (!ToolsPresent()) GTEST_SKIP() << "Xorg, openbox, xdotool, xwininfo, xprop, xrandr or import is missing";
  int status = RunChildOnServer("TwoMonitorsChild.DISABLED_FullScreen",
                                {KIVOR_SOURCE_DIR "/tests/windows/two_monitors_x.sh"}, 600);
  if (status == SERVER_CANNOT_START) GTEST_SKIP() << "the X server of two monitors cannot start here";
  EXPECT_EQ(status, 0);
}

TEST(TwoMonitorsChild, DISABLED_FullScreen) {
  if (!ChildRuns()) GTEST_SKIP();
  {
    SCOPED_TRACE("the monitor table");
    ASSERT_TRUE(PlatformInit("sdl"));
    PlatRect monitors[MONITOR_SLOTS];
    ASSERT_EQ(g_Platform->GetMonitors(monitors, MONITOR_SLOTS), 2);
    RefreshMonitorTable();
    EXPECT_EQ(g_MonitorTable.mCount, 2);
    const Rect want[2] = {kLeft, kRight};
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(g_MonitorTable.mLeft[i], want[i].x);
      EXPECT_EQ(g_MonitorTable.mTop[i], want[i].y);
      EXPECT_EQ(g_MonitorTable.mWidth[i], want[i].width);
      EXPECT_EQ(g_MonitorTable.mHeight[i], want[i].height);
    }
    PlatformQuit();
  }
  WindowManager wm;
  FullScreenOnTheRightMonitor(true);
  FullScreenOnTheRightMonitor(false);
}

}  // namespace
