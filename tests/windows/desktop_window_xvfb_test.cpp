// The game window on a real desktop: the runtime started with the SDL backend on a virtual X
// server under the openbox window manager, driven by xdotool and checked through xwininfo, xprop
// and screenshots. Maximise, restore and the window query; the picture centred in the maximised
// window and in full screen on 1080p and 4K screens, with clicks mapped back through the same
// offset; a frameless window moved by a drag on its drag layer and kept out of the taskbar; the
// frame kept on a screen smaller than the game; edge drags that keep the game's shape; the close
// box in each close mode and both thread modes; and the end of a run whose display is lost or
// cannot be opened. Skipped cleanly where a tool is missing.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/runtime_process.h"
#include "tests/windows/desktop_game.h"
#include "tests/windows/xvfb_child.h"

namespace {

bool DesktopToolsPresent() {
  for (const char* tool : {"xvfb-run", "Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "timeout"})
    if (!ProgramOnPath(tool)) return false;
  return true;
}

// Runs one disabled child test of this program on a virtual X server of the given size (at most
// ten minutes); each test starts looking for a free server number at a number of its own.
int RunChildOnScreen(const char* child, int display, int width, int height) {
  std::string screen = "-screen 0 " + std::to_string(width) + "x" + std::to_string(height) + "x24";
  return RunChildOnServer(child, {KIVOR_XVFB_RUN, "-a", "-n", std::to_string(display), "-s", screen}, 600);
}

// ---------------------------------------------------------------------------------------------
// Maximise, restore, the query and the letterbox.

// On a 1920 x 1080 and a 3840 x 2160 screen, in both thread modes and through the OpenGL device
// too: the maximise command fills the work area and the query says so, the same command
// restores, and the picture is centred in the maximised window and in full screen.
void MaximiseAndFullScreen(int screenWidth, int screenHeight, bool gameThread, bool gpu) {
  SCOPED_TRACE(std::string(gameThread ? "game-logic thread" : "one thread") + (gpu ? ", GPU drawing" : ""));
  WindowManager wm;
  GameSpec spec;
  spec.config = gameThread ? "gamethread=1" : "";
  spec.gpu = gpu;
  Game game(spec);
  ASSERT_TRUE(game.Begin());
  ASSERT_TRUE(game.WaitForClient(640, 480));
  Rect windowed = game.Client();
  EXPECT_EQ(game.Ask("i", "win: info "), "win: info 0 0 640x480");

  // The window manager fills the screen's width and what its title bar leaves of the height.
  ASSERT_TRUE(game.Press("m", [&] { return game.Client().width == screenWidth; }));
  Rect maximized = game.Client();
  EXPECT_EQ(game.Ask("i", "win: info "),
            "win: info 1 0 " + std::to_string(maximized.width) + "x" + std::to_string(maximized.height));
  EXPECT_GT(maximized.height, screenHeight * 9 / 10);
  ExpectPictureAndClicks(game, FittedPicture(640, 480, maximized), screenWidth, screenHeight, 1);

  // The same command again restores the window where it was.
  ASSERT_TRUE(game.PressUntilClient("m", 640, 480));
  EXPECT_EQ(game.Ask("i", "win: info "), "win: info 0 0 640x480");
  EXPECT_TRUE(WaitUntil(30, [&] {
    Rect r = game.Client();
    return r.x == windowed.x && r.y == windowed.y;
  }));

  ASSERT_TRUE(game.PressUntilClient("f", screenWidth, screenHeight));
  ExpectPictureAndClicks(game, FittedPicture(640, 480, Rect{0, 0, screenWidth, screenHeight}), screenWidth,
                         screenHeight, 2);
  ASSERT_TRUE(game.PressUntilClient("w", 640, 480));
  EXPECT_EQ(game.Quit(), 0) << game.Stderr();
}

TEST(DesktopWindow, MaximiseRestoresAndTheLetterboxIsCentredAt1080p) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_Maximise1080", 241, 1920, 1080), 0);
}

TEST(DesktopWindowChild, DISABLED_Maximise1080) {
  if (!ChildRuns()) GTEST_SKIP();
  MaximiseAndFullScreen(1920, 1080, false, false);
  MaximiseAndFullScreen(1920, 1080, true, false);
}

TEST(DesktopWindow, TheLetterboxIsCentredAt4K) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_Maximise4K", 251, 3840, 2160), 0);
}

TEST(DesktopWindowChild, DISABLED_Maximise4K) {
  if (!ChildRuns()) GTEST_SKIP();
  MaximiseAndFullScreen(3840, 2160, false, false);
  MaximiseAndFullScreen(3840, 2160, true, true);
}

// ---------------------------------------------------------------------------------------------
// Frames, drags and edges on an 800 x 600 screen.

// A game of width x height whose window has a sizing border.
GameSpec ResizableGame(int width, int height) {
  GameSpec spec;
  spec.width = width;
  spec.height = height;
  spec.config = "sizing=1";
  return spec;
}

TEST(DesktopWindow, FramesDragsAndEdgesOnASmallScreen) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_SmallScreen", 261, 800, 600), 0);
}

// Left, right, top and bottom of the frame around the client area.
std::vector<int> FrameExtents(const std::string& id) {
  std::string text = ProgramOutput("xprop -id " + id + " _NET_FRAME_EXTENTS");
  std::vector<int> v;
  size_t at = text.find('=');
  while (at != std::string::npos && v.size() < 4) {
    v.push_back(atoi(text.c_str() + at + 1));
    at = text.find(',', at + 1);
  }
  return v;
}

// Presses the left button at a client point and, once the script has the press (the next
// input tick hands a drag to the window manager then), moves by (dx, dy) in steps and lets go.
// `clicks` is the count of clicks the script had noted before.
void DragBy(Game& game, int x, int y, int dx, int dy, int clicks) {
  PlatStartProcess({"xdotool", "mousemove", "--window", game.Id(), std::to_string(x), std::to_string(y), "mousedown",
                    "1"},
                   true);
  EXPECT_FALSE(game.Line("win: click ", clicks + 1).empty());
  std::string steps = "sleep 0.5; ";
  for (int i = 0; i < 4; i++)
    steps += "xdotool mousemove_relative -- " + std::to_string(dx / 4) + " " + std::to_string(dy / 4) + "; sleep 0.2; ";
  steps += "sleep 0.5; xdotool mouseup 1";
  PlatStartProcess({"/bin/sh", "-c", steps}, true);
}

// A frameless window with a drag layer, on this desktop (with or without a window manager):
// out of the taskbar, also after it was hidden and shown again; a drag that starts on black
// moves nothing, one that starts on another colour moves the window with the pointer, and the
// button comes back up for the next click.
void FramelessWindowDrags(bool gameThread) {
  SCOPED_TRACE(gameThread ? "frameless, game-logic thread" : "frameless, one thread");
  GameSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.config = std::string("framed=0") + (gameThread ? " gamethread=1" : "");
  spec.setup = "window window=0 drag=\"bg\"\n";
  Game game(spec);
  ASSERT_TRUE(game.Begin());
  auto outOfTaskbar = [&] {
    return ProgramOutput("xprop -id " + game.Id() + " _NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
  };
  EXPECT_TRUE(outOfTaskbar());
  ASSERT_TRUE(game.WaitForClient(320, 240));
  Rect start = game.Client();
  // A drag that starts on the black square moves nothing; the press still reaches the script.
  DragBy(game, 40, 40, 80, 60, 0);
  Rect after = game.Client();
  EXPECT_EQ(after.x, start.x);
  EXPECT_EQ(after.y, start.y);
  // On any other colour the window moves with the pointer.
  DragBy(game, 200, 150, 80, 60, 1);
  EXPECT_TRUE(WaitUntil(30, [&] {
    Rect r = game.Client();
    return r.x == start.x + 80 && r.y == start.y + 60;
  }));
  // The button came back up: the next click is a click of its own.
  PlatStartProcess({"xdotool", "mousemove", "--window", game.Id(), "100", "120", "click", "1"}, true);
  EXPECT_EQ(game.Line("win: click ", 3), "win: click 100,120");
  // Hidden and shown again, it is still out of the taskbar.
  EXPECT_FALSE(game.Ask("h", "win: shown").empty());
  EXPECT_TRUE(WaitUntil(30, [&] { return ProgramOutput("xwininfo -id " + game.Id()).find("IsViewable") != std::string::npos; }));
  EXPECT_TRUE(outOfTaskbar());
  EXPECT_EQ(game.Quit(), 0) << game.Stderr();
}

TEST(DesktopWindowChild, DISABLED_SmallScreen) {
  if (!ChildRuns()) GTEST_SKIP();
  WindowManager wm;
  {
    SCOPED_TRACE("a window another program destroys");
    Game game(GameSpec{});
    ASSERT_TRUE(game.Begin());
    // The runtime's next requests about the window fail on the server; that ends nothing.
    PlatStartProcess({"xdotool", "windowclose", game.Id()}, true);
    EXPECT_FALSE(WaitUntil(5, [&] { return !game.Running(); })) << game.Stderr();
  }
  {
    SCOPED_TRACE("a game larger than the screen");
    GameSpec spec;
    spec.width = 1024;
    spec.height = 768;
    Game game(spec);
    ASSERT_TRUE(game.Begin());
    std::vector<int> frame;
    ASSERT_TRUE(WaitUntil(60, [&] { return (frame = FrameExtents(game.Id())).size() == 4 && frame[2] > 0; }));
    Rect client = game.Client();
    // The frame's top-left corner, and with it the caption, is on the screen.
    EXPECT_GE(client.x - frame[0], 0);
    EXPECT_GE(client.y - frame[2], 0);
    EXPECT_EQ(game.Quit(), 0) << game.Stderr();
  }
  FramelessWindowDrags(false);
  FramelessWindowDrags(true);
  {
    SCOPED_TRACE("edges of a resizable window");
    Game game(ResizableGame(320, 240));
    ASSERT_TRUE(game.Begin());
    ASSERT_TRUE(game.WaitForClient(320, 240));
    struct Step {
      int width, height;      // the size the window is dragged to
      int wantWidth, wantHeight;
    };
    const Step steps[] = {
        {480, 240, 480, 360},   // the right edge out: the bottom follows down
        {480, 300, 400, 300},   // the bottom edge up: the right side follows in
        {360, 300, 360, 270},   // the right edge in: the bottom follows up
        {360, 330, 440, 330},   // the bottom edge down: the right side follows out
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
      PlatStartProcess({"xdotool", "windowsize", game.Id(), std::to_string(s.width), std::to_string(s.height)}, true);
      EXPECT_TRUE(game.WaitForClient(s.wantWidth, s.wantHeight));
      EXPECT_EQ(game.Ask("i", "win: info "),
                "win: info 0 0 " + std::to_string(s.wantWidth) + "x" + std::to_string(s.wantHeight));
    }
    EXPECT_EQ(game.Quit(), 0) << game.Stderr();
  }
  {
    // A drag may not make the window larger than the largest 16:9 client the 4:3 screen holds,
    // 800 x 450; full screen fills the whole screen all the same, and the limit is back after.
    SCOPED_TRACE("full screen of a resizable game of another shape than the screen");
    Game game(ResizableGame(320, 180));
    ASSERT_TRUE(game.Begin());
    ASSERT_TRUE(game.WaitForClient(320, 180));
    ASSERT_TRUE(game.PressUntilClient("f", 800, 600));
    EXPECT_EQ(game.Ask("i", "win: info "), "win: info 0 1 800x600");
    ExpectPictureAndClicks(game, FittedPicture(320, 180, Rect{0, 0, 800, 600}), 800, 600, 1);
    ASSERT_TRUE(game.PressUntilClient("w", 320, 180));
    std::string hints;
    EXPECT_TRUE(WaitUntil(10, [&] {
      return (hints = ProgramOutput("xprop -id " + game.Id() + " WM_NORMAL_HINTS")).find("maximum size: 800 by 450") !=
             std::string::npos;
    })) << hints;
    EXPECT_EQ(game.Quit(), 0) << game.Stderr();
  }
}

// Without a window manager to hand the drag to, the window follows the pointer itself.
TEST(DesktopWindow, AFramelessWindowMovesByItsDragLayerWithoutAWindowManager) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_NoManager", 265, 800, 600), 0);
}

TEST(DesktopWindowChild, DISABLED_NoManager) {
  if (!ChildRuns()) GTEST_SKIP();
  FramelessWindowDrags(false);
}

// ---------------------------------------------------------------------------------------------
// The left button after a text-input box.

// Each press of the left button on the game starts its hold counter at 1 again, also after a
// text-input box has come and gone: with and without a window manager.
void HoldCounterAfterTheInputBox() {
  Game game(GameSpec{});
  ASSERT_TRUE(game.Begin());
  auto click = [&](int n) {
    PlatStartProcess({"xdotool", "mousemove", "--window", game.Id(), "300", "200", "click", "1"}, true);
    return WaitUntil(30, [&] { return game.Count("win: press") >= n; });
  };
  EXPECT_TRUE(click(1));
  for (int box = 0; box < 2; box++) {
    SCOPED_TRACE(box);
    game.Keys("t");
    std::string id;
    ASSERT_TRUE(WaitUntil(60, [&] {
      id = ProgramOutput("xdotool search --onlyvisible --name '^Name$' 2>/dev/null | head -1");
      return !id.empty();
    }));
    while (!id.empty() && id.back() == '\n') id.pop_back();
    Game::KeysTo(id, "J o Return");
    EXPECT_EQ(game.Line("win: typed ", box + 1), "win: typed Jo");
    EXPECT_TRUE(click(2 + box)) << game.Count("win: press") << " presses seen";
  }
  EXPECT_EQ(game.Quit(), 0) << game.Stderr();
}

TEST(DesktopWindow, TheHoldCounterCountsPressesAfterTheInputBox) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_HoldCounter", 291, 1280, 720), 0);
}

TEST(DesktopWindowChild, DISABLED_HoldCounter) {
  if (!ChildRuns()) GTEST_SKIP();
  {
    SCOPED_TRACE("no window manager");
    HoldCounterAfterTheInputBox();
  }
  SCOPED_TRACE("openbox");
  WindowManager wm;
  HoldCounterAfterTheInputBox();
}

// ---------------------------------------------------------------------------------------------
// Edge and corner drags by the window manager's frame.

// A 16:9 game's client after a drag of its frame gave it `width` x `height` (the game area, the
// menu bar not counted), as the sizing rules make it: r = game width / game height; an edge
// changes the side next to it by dx = trunc(h r + 0.5) - w or dy = trunc(w / r + 0.5) - h; a
// corner moves the horizontal side when dx > 0, else the vertical one. At the drag's end the
// client is fitted to the shape again: when w / h > r the width follows the height,
// trunc(r h + 0.5), otherwise the height follows the width, trunc(w / r + 0.5).
struct Size {
  int width, height;
};
Size Sizing(bool across, bool along, Size c, bool end) {
  const double r = 640.0 / 360.0;
  int dx = (int)(c.height * r + 0.5) - c.width;
  int dy = (int)(c.width / r + 0.5) - c.height;
  if (across && !along) c.height += dy;
  else if (along && !across) c.width += dx;
  else if (dx > 0) c.width += dx;
  else c.height += dy;
  if (!end) return c;
  if ((double)c.width / c.height > r) c.width = (int)(r * c.height + 0.5);
  else c.height = (int)(c.width / r + 0.5);
  return c;
}

// One drag: the frame taken at a side or corner (-1 left or top, 1 right or bottom, 0 neither)
// and moved outwards (or inwards) by `distance` on each axis it sizes.
struct FrameDrag {
  const char* what;
  int sideX, sideY;
  int distance;
};

// Drags each side and both corners of a 640 x 360 game with a menu bar, outwards and inwards,
// under the window manager running: during the drag the window keeps the game's shape (where
// the manager lets a window size itself while it sizes it: `live`), and at its end the sizes the
// rules give stay, also a while later (no snap back).
void FrameDragsFollowTheShape(bool live) {
  GameSpec spec = ResizableGame(640, 360);
  spec.setup = "menuitem path=\"bar/\" caption=\"Bar\" priority=1\n"
               "menuitem path=\"bar/a\" caption=\"A\" priority=1 id=1\n"
               "window window=0 menu=\"bar/\"\n";
  Game game(spec);
  ASSERT_TRUE(game.Begin());
  // The menu bar is inside the window, above the game's area.
  const int bar = 20;
  ASSERT_TRUE(game.WaitForClient(640, 360 + bar));
  std::vector<int> frame;
  ASSERT_TRUE(WaitUntil(60, [&] { return (frame = FrameExtents(game.Id())).size() == 4 && frame[2] > 0; }));
  const FrameDrag drags[] = {
      {"right edge out", 1, 0, 200},   {"right edge in", 1, 0, -200},     {"left edge out", -1, 0, 160},
      {"left edge in", -1, 0, -160},   {"bottom edge out", 0, 1, 120},    {"bottom edge in", 0, 1, -120},
      {"top edge out", 0, -1, 120},    {"top edge in", 0, -1, -120},      {"bottom-right out", 1, 1, 100},
      {"bottom-right in", 1, 1, -100}, {"top-left out", -1, -1, 100},     {"top-left in", -1, -1, -100},
  };
  for (const FrameDrag& d : drags) {
    SCOPED_TRACE(d.what);
    size_t errFrom = game.Stderr().size();
    // Each drag starts from the game's own size, the window back in the screen's middle.
    PlatStartProcess({"xdotool", "windowsize", game.Id(), "640", std::to_string(360 + bar), "windowmove", game.Id(),
                      "600", "300"},
                     true);
    ASSERT_TRUE(WaitUntil(60, [&] {
      Rect r = game.Client();
      return r.width == 640 && r.height == 360 + bar && r.x == 600 + frame[0] && r.y == 300 + frame[2];
    }));
    ASSERT_EQ(game.Ask("i", "win: info "), "win: info 0 0 640x360");
    Rect c = game.Client();
    // The press on the frame: the middle of the side's border; on the top, as deep into the frame
    // as the left border is thick (below that is the caption). A corner is pressed where its two
    // sides' presses meet (xfwm4 rounds its corners' outermost pixels off).
    int border = frame[0] / 2;
    int x = d.sideX < 0 ? c.x - frame[0] + border : d.sideX > 0 ? c.x + c.width + frame[1] / 2 : c.x + c.width / 2;
    int y = d.sideY < 0 ? c.y - frame[2] + border : d.sideY > 0 ? c.y + c.height + frame[3] / 2 : c.y + c.height / 2;
    int mx = d.sideX * d.distance, my = d.sideY * d.distance;
    // The window manager gives the client what the pointer moved; the rules change that.
    Size half{640 + (d.sideX ? d.distance / 2 : 0), 360 + (d.sideY ? d.distance / 2 : 0)};
    Size whole{640 + (d.sideX ? d.distance : 0), 360 + (d.sideY ? d.distance : 0)};
    Size during = Sizing(d.sideX != 0, d.sideY != 0, half, false);
    Size end = Sizing(d.sideX != 0, d.sideY != 0, whole, true);
    PlatStartProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"}, true);
    WallSleep(300);
    for (int i = 0; i < 2; i++) {
      PlatStartProcess({"xdotool", "mousemove_relative", "--", std::to_string(mx / 4), std::to_string(my / 4)}, true);
      WallSleep(150);
    }
    // Half-way, the window already has the game's shape.
    if (live)
      EXPECT_TRUE(WaitUntil(20, [&] {
      Rect r = game.Client();
      return r.width == during.width && r.height == during.height + bar;
    })) << "half-way " << game.Client().width << "x" << game.Client().height - bar << ", want " << during.width
        << "x" << during.height;
    for (int i = 0; i < 2; i++) {
      PlatStartProcess({"xdotool", "mousemove_relative", "--", std::to_string(mx / 4), std::to_string(my / 4)}, true);
      WallSleep(150);
    }
    // The button comes up once the manager has followed the pointer to its last place: a side
    // it drags has the pointer's size (the one that follows the shape may differ). openbox now
    // and then leaves the last motion for the next one: the pointer is nudged and put back.
    auto followed = [&] {
      Rect r = game.Client();
      return (d.sideX && r.width == whole.width) || (d.sideY && r.height == whole.height + bar);
    };
    for (int i = 0; i < 4 && !WaitUntil(5, followed); i++)
      PlatStartProcess({"xdotool", "mousemove_relative", "--", "1", "1", "mousemove_relative", "--", "-1", "-1"}, true);
    EXPECT_TRUE(followed()) << "the window is " << game.Client().width << "x" << game.Client().height - bar
                            << " at " << game.Client().x << "," << game.Client().y << ", the pointer's size "
                            << whole.width << "x" << whole.height;
    PlatStartProcess({"xdotool", "mouseup", "1"}, true);
    std::string want = "win: info 0 0 " + std::to_string(end.width) + "x" + std::to_string(end.height);
    std::string seen;
    EXPECT_TRUE(WaitUntil(30, [&] { return (seen = game.Ask("i", "win: info ")) == want; })) << seen << game.Stderr().substr(errFrom);
    // The far sides stay where the drag left them: a left or top drag moves the origin.
    Rect after = game.Client();
    EXPECT_EQ(after.width, end.width);
    EXPECT_EQ(after.height, end.height + bar);
    if (d.sideX < 0) EXPECT_EQ(after.x + after.width, c.x + c.width);
    else EXPECT_EQ(after.x, c.x);
    if (d.sideY < 0) EXPECT_EQ(after.y + after.height, c.y + c.height);
    else EXPECT_EQ(after.y, c.y);
    // No snap back a second later.
    WallSleep(1000);
    EXPECT_EQ(game.Ask("i", "win: info "), want);
    after = game.Client();
    EXPECT_EQ(after.width, end.width);
    EXPECT_EQ(after.height, end.height + bar);
  }
  EXPECT_EQ(game.Quit(), 0) << game.Stderr();
}

TEST(DesktopWindow, FrameDragsKeepTheGameShapeUnderOpenbox) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_FrameDragsOpenbox", 281, 1920, 1080), 0);
}

TEST(DesktopWindowChild, DISABLED_FrameDragsOpenbox) {
  if (!ChildRuns()) GTEST_SKIP();
  WindowManager wm;
  FrameDragsFollowTheShape(true);
}

TEST(DesktopWindow, FrameDragsKeepTheGameShapeUnderXfwm4) {
  if (!DesktopToolsPresent() || !ProgramOnPath("xfwm4") || !ProgramOnPath("dbus-run-session"))
    GTEST_SKIP() << "xfwm4, dbus-run-session or the desktop tools are missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_FrameDragsXfwm4", 285, 1920, 1080), 0);
}

TEST(DesktopWindowChild, DISABLED_FrameDragsXfwm4) {
  if (!ChildRuns()) GTEST_SKIP();
  // The manager reads its settings through xfconf, which a session bus starts.
  WindowManager wm({"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"});
  // xfwm4 keeps to its own sizes while it sizes a window: the shape comes at the drag's end.
  FrameDragsFollowTheShape(false);
}

// ---------------------------------------------------------------------------------------------
// The close box.

TEST(DesktopWindow, TheCloseBoxFollowsTheCloseModeInBothThreadModes) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "xvfb-run, Xvfb, openbox, xdotool, xwininfo, xprop or import is missing";
  EXPECT_EQ(RunChildOnScreen("DesktopWindowChild.DISABLED_CloseModes", 271, 800, 600), 0);
}

// The question box: the visible window named like the game that is not the game window; empty
// while there is none.
std::string QuestionBox(const Game& game) {
  std::istringstream ids(ProgramOutput("xdotool search --onlyvisible --name '^Win$' 2>/dev/null"));
  std::string id, box;
  while (std::getline(ids, id))
    if (!id.empty() && id != game.Id()) box = id;
  return box;
}

// Alt+F4 to the game window until `done` holds: each press is given ten seconds to take
// effect, as a window manager on a busy machine may take its keys late (six presses at most).
bool CloseUntil(Game& game, const std::function<bool()>& done) {
  for (int i = 0; i < 6; i++) {
    game.Keys("alt+F4");
    if (WaitUntil(10, done)) return true;
  }
  return false;
}

TEST(DesktopWindowChild, DISABLED_CloseModes) {
  if (!ChildRuns()) GTEST_SKIP();
  WindowManager wm;
  for (bool gameThread : {false, true}) {
    std::string threads = gameThread ? "gamethread=1" : "";
    {
      SCOPED_TRACE(std::string("close mode 0, ") + (gameThread ? "game-logic thread" : "one thread"));
      Game game(GameSpec{640, 480, threads, "window window=0 closemode=0\n"});
      ASSERT_TRUE(game.Begin());
      // Each close reaches the script, and the game goes on.
      EXPECT_TRUE(CloseUntil(game, [&] { return game.Count("win: close") >= 1; }));
      EXPECT_TRUE(CloseUntil(game, [&] { return game.Count("win: close") >= 2; }));
      EXPECT_EQ(game.Ask("p", "win: ping"), "win: ping");
      EXPECT_TRUE(game.Running());
      EXPECT_EQ(game.Quit(), 0) << game.Stderr();
    }
    {
      SCOPED_TRACE(std::string("close mode 1, ") + (gameThread ? "game-logic thread" : "one thread"));
      Game game(GameSpec{640, 480, threads, ""});
      ASSERT_TRUE(game.Begin());
      // The question: No (Escape) goes on, Yes (Enter) ends the game.
      ASSERT_TRUE(CloseUntil(game, [&] { return !QuestionBox(game).empty(); }));
      EXPECT_NE(game.Stderr().find("終了します。よろしいですか？"), std::string::npos);
      Game::KeysTo(QuestionBox(game), "Escape");
      EXPECT_TRUE(WaitUntil(60, [&] { return QuestionBox(game).empty(); }));
      EXPECT_EQ(game.Ask("p", "win: ping"), "win: ping");
      EXPECT_EQ(game.Count("win: close"), 0);
      EXPECT_TRUE(game.Running());
      ASSERT_TRUE(CloseUntil(game, [&] { return !QuestionBox(game).empty(); }));
      Game::KeysTo(QuestionBox(game), "Return");
      EXPECT_EQ(game.Exit(), 0) << game.Stderr();
    }
    {
      SCOPED_TRACE(std::string("close mode 2, ") + (gameThread ? "game-logic thread" : "one thread"));
      Game game(GameSpec{640, 480, threads, "window window=0 closemode=2\n"});
      ASSERT_TRUE(game.Begin());
      EXPECT_TRUE(CloseUntil(game, [&] { return !game.Running(); }));
      EXPECT_EQ(game.Exit(), 0) << game.Stderr();
      EXPECT_EQ(game.Count("win: close"), 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Displays lost and displays that cannot be opened.

// The X server ends under a running game, in both thread modes: the game ends with status 1
// and a line, not with an abort.
TEST(DesktopWindow, ALostDisplayEndsTheGameWithALineAndStatusOne) {
  if (!DesktopToolsPresent()) GTEST_SKIP() << "Xvfb or xdotool is missing";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  DesktopTestTurn turn;
  for (bool gameThread : {false, true}) {
    SCOPED_TRACE(gameThread ? "game-logic thread" : "one thread");
    TempFolder work;
    // The server picks a free display number and writes it out.
    pid_t server = Spawn({"/bin/sh", "-c",
                          "exec Xvfb -displayfd 1 -nolisten tcp -screen 0 640x480x24 >'" + work.path() + "/display'"},
                         work.path() + "/xvfb.txt");
    std::string number;
    ASSERT_TRUE(WaitUntil(60, [&] {
      number = ReadWholeFile(work.path() + "/display");
      return !number.empty() && number.back() == '\n';
    }));
    number.pop_back();
    GameSpec spec;
    spec.config = gameThread ? "gamethread=1" : "";
    Game game(spec);
    ASSERT_TRUE(game.Start(":" + number));
    ASSERT_FALSE(game.Line("win: ready").empty());
    kill(server, SIGTERM);
    WaitForEnd(server, 30);
    int status = WaitForEnd(game.Pid(), 60);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(game.Stderr().find("kivor: the connection to the display was lost"), std::string::npos) << game.Stderr();
  }
}

// A display that cannot be opened ends the start with status 1 and a line, and does not keep
// the game's lock: a second start says the same, not that the game is running.
TEST(DesktopWindow, ADisplayThatCannotBeOpenedEndsTheStart) {
  int number = 29000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
    number++;
  std::string display = ":" + std::to_string(number);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  Game game(GameSpec{});
  for (int start = 0; start < 2; start++) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(game.Start(display, false));
    EXPECT_EQ(game.Exit(), 1);
    std::string said = game.Stderr();
    EXPECT_NE(said.find("kivor: cannot open the display " + display), std::string::npos) << said;
    EXPECT_EQ(said.find("already running"), std::string::npos) << said;
  }
}

}  // namespace
