// The headless backend's timed input scripts: what each line becomes, which lines are refused,
// and that events wait for their time on the clock.
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tools/lib/assembler.h"
#include "tools/lib/title_images.h"

namespace {

class InputScriptTest : public HeadlessTest {};

TEST_F(InputScriptTest, EachLineBecomesItsEvents) {
  std::vector<HeadlessTimedEvent> script;
  std::string error;
  ASSERT_TRUE(HeadlessParseInputScript("# a comment\n"
                                       "\n"
                                       "10 click 1 30 -4   # trailing comment\n"
                                       "10 key 0 13\n"
                                       "250 close 2\n"
                                       "900 quit\n"
                                       "950 keydown 0 162\n"
                                       "990 keyup 0 162\n",
                                       &script, &error))
      << error;
  ASSERT_EQ(script.size(), 6u);
  struct Expected {
    uint32_t at;
    std::vector<PlatEventType> types;
    int window, x, y, key;
  } expected[] = {
      {10, {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN, PLAT_EVENT_MOUSE_UP}, 1, 30, -4, 0},
      {10, {PLAT_EVENT_KEY_DOWN, PLAT_EVENT_KEY_UP}, 0, 0, 0, 13},
      {250, {PLAT_EVENT_CLOSE}, 2, 0, 0, 0},
      {900, {PLAT_EVENT_QUIT}, -1, 0, 0, 0},
      {950, {PLAT_EVENT_KEY_DOWN}, 0, 0, 0, 162},
      {990, {PLAT_EVENT_KEY_UP}, 0, 0, 0, 162},
  };
  for (size_t i = 0; i < script.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(script[i].at, expected[i].at);
    ASSERT_EQ(script[i].events.size(), expected[i].types.size());
    for (size_t k = 0; k < script[i].events.size(); k++) {
      const PlatEventRecord& e = script[i].events[k];
      EXPECT_EQ(e.type, expected[i].types[k]);
      EXPECT_EQ(e.window, expected[i].window);
      EXPECT_EQ(e.x, expected[i].x);
      EXPECT_EQ(e.y, expected[i].y);
      EXPECT_EQ(e.key, expected[i].key);
    }
  }
  EXPECT_EQ(script[0].events[1].button, 0);   // the left button
}

TEST_F(InputScriptTest, MouseLinesMoveThePointerFirstAndNameTheirButton) {
  struct Case {
    const char* line;
    std::vector<PlatEventType> types;
    int button, wheel;
  } cases[] = {
      {"5 move 1 7 8", {PLAT_EVENT_MOUSE_MOVE}, 0, 0},
      {"5 mousedown 1 7 8", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN}, 0, 0},
      {"5 mousedown 1 7 8 right", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN}, 1, 0},
      {"5 mouseup 1 7 8 middle", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_UP}, 2, 0},
      {"5 mouseup 1 7 8 left", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_UP}, 0, 0},
      {"5 click 1 7 8 right", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN, PLAT_EVENT_MOUSE_UP}, 1, 0},
      {"5 click 1 7 8 middle", {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN, PLAT_EVENT_MOUSE_UP}, 2, 0},
      {"5 wheel 1 3", {PLAT_EVENT_WHEEL}, 0, 360},     // 120 a notch, as Windows counts
      {"5 wheel 1 -2", {PLAT_EVENT_WHEEL}, 0, -240},
      {"5 menu 1 7", {PLAT_EVENT_MENU_COMMAND}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<HeadlessTimedEvent> script;
    std::string error;
    ASSERT_TRUE(HeadlessParseInputScript(c.line, &script, &error)) << error;
    ASSERT_EQ(script.size(), 1u);
    ASSERT_EQ(script[0].events.size(), c.types.size());
    for (size_t k = 0; k < c.types.size(); k++) {
      const PlatEventRecord& e = script[0].events[k];
      EXPECT_EQ(e.type, c.types[k]);
      EXPECT_EQ(e.window, 1);
      if (e.type == PLAT_EVENT_WHEEL) {
        EXPECT_EQ(e.wheel, c.wheel);
        continue;
      }
      if (e.type == PLAT_EVENT_MENU_COMMAND) {
        EXPECT_EQ(e.key, 7);   // the item's id
        continue;
      }
      EXPECT_EQ(e.x, 7);
      EXPECT_EQ(e.y, 8);
      if (e.type != PLAT_EVENT_MOUSE_MOVE) EXPECT_EQ(e.button, c.button);
    }
  }
}

TEST_F(InputScriptTest, AnswerAndShotLinesKeepTheirText) {
  std::vector<HeadlessTimedEvent> script;
  std::string error;
  ASSERT_TRUE(HeadlessParseInputScript("5 text 山田 #1 of 2 \r\n"
                                       "6 text\n"
                                       "7 button 3   # the third\n"
                                       "8 shot 2 out/title screen.png  # a comment\n",
                                       &script, &error))
      << error;
  ASSERT_EQ(script.size(), 4u);
  EXPECT_EQ(script[0].kind, HeadlessTimedEvent::TEXT_ANSWER);
  EXPECT_EQ(script[0].text, "山田 #1 of 2 ");   // typed text runs to the end of its line
  EXPECT_EQ(script[1].kind, HeadlessTimedEvent::TEXT_ANSWER);
  EXPECT_EQ(script[1].text, "");
  EXPECT_EQ(script[2].kind, HeadlessTimedEvent::BUTTON_ANSWER);
  EXPECT_EQ(script[2].number, 2);                 // counted from 1 in the script
  EXPECT_EQ(script[3].kind, HeadlessTimedEvent::SHOT);
  EXPECT_EQ(script[3].number, 2);
  EXPECT_EQ(script[3].text, "out/title screen.png");
  for (const HeadlessTimedEvent& t : script) EXPECT_TRUE(t.events.empty());
}

// A box waits for its answer line; a line that came before any box answers the next one.
TEST_F(InputScriptTest, BoxesTakeTheirAnswersInOrderAndWaitForThem) {
  std::vector<HeadlessTimedEvent> script;
  std::string error;
  ASSERT_TRUE(HeadlessParseInputScript("100 text early\n"
                                       "500 button 2\n"
                                       "600 click 0 1 1\n"
                                       "900 text late\n",
                                       &script, &error))
      << error;
  HeadlessSetInputScript(script);
  PlatEventRecord e;
  HeadlessSetTicks(200);
  EXPECT_FALSE(g_Platform->PollEvent(&e));   // the early text is queued, not an event
  const char* labels[] = {"Yes", "No", "Cancel"};
  EXPECT_EQ(g_Platform->ChoiceBox("c", "t", labels, 3, 0, 2, PLAT_ICON_NONE), 1);
  EXPECT_EQ(PlatGetTicks(), 500u);
  std::string typed;
  ASSERT_TRUE(g_Platform->TextInputBox("c", "p", "def", 0, &typed));
  EXPECT_EQ(typed, "early");
  EXPECT_EQ(PlatGetTicks(), 500u);
  ASSERT_TRUE(g_Platform->TextInputBox("c", "p", "def", 0, &typed));
  EXPECT_EQ(typed, "late");
  EXPECT_EQ(PlatGetTicks(), 900u);
  // The click the player gave while the box was up comes out after it.
  ASSERT_TRUE(g_Platform->PollEvent(&e));
  EXPECT_EQ(e.type, PLAT_EVENT_MOUSE_MOVE);
  // No line left: the box takes its default.
  ASSERT_TRUE(g_Platform->TextInputBox("c", "p", "def", 0, &typed));
  EXPECT_EQ(typed, "def");
  EXPECT_EQ(g_Platform->ChoiceBox("c", "t", labels, 3, 0, 2, PLAT_ICON_NONE), 0);
}

TEST_F(InputScriptTest, BadLinesAreRefusedWithTheirNumber) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"click 0 1 1\n", "line 1: a time"},
      {"-5 quit\n", "line 1: a time"},
      {"10 quit\n5 quit\n", "line 2: times must not go backwards"},
      {"10 click 4 1 1\n", "line 1: click takes"},
      {"10 click 0 1\n", "line 1: click takes"},
      {"10 key 0 256\n", "line 1: a key event takes"},
      {"10 keydown 0\n", "line 1: a key event takes"},
      {"10 close\n", "line 1: close takes"},
      {"10 jump\n", "line 1: the event is one of"},
      {"10 quit now\n", "line 1: unexpected text"},
      {"99999999999 quit\n", "line 1: a time"},
      {"10 button 0\n", "line 1: button takes"},
      {"10 button 5\n", "line 1: button takes"},
      {"10 button\n", "line 1: button takes"},
      {"10 shot 0\n", "line 1: shot takes"},
      {"10 shot 4 a.png\n", "line 1: shot takes"},
      {"10 shot 0   # only a comment\n", "line 1: shot takes"},
      {"10 mousedown 0 5\n", "line 1: mousedown takes a window"},
      {"10 mouseup 0 5 5 up\n", "line 1: mouseup takes left"},
      {"10 click 0 5 5 side\n", "line 1: click takes left"},
      {"10 move 0 5 5 right\n", "line 1: unexpected text"},
      {"10 wheel 0 0\n", "line 1: wheel takes"},
      {"10 wheel 0 274\n", "line 1: wheel takes"},
      {"10 wheel 4 1\n", "line 1: wheel takes"},
      {"10 menu 0 0\n", "line 1: menu takes"},
      {"10 menu 0\n", "line 1: menu takes"},
      {"10 popup -1\n", "line 1: popup takes"},
      {"10 popup 5 6\n", "line 1: unexpected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<HeadlessTimedEvent> script;
    std::string error;
    EXPECT_FALSE(HeadlessParseInputScript(c.text, &script, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// A drag's last line: the game sees the button still held where the pointer stops, and the
// release in a later pass.
TEST_F(InputScriptTest, AMouseUpReleasesAfterItsMove) {
  std::vector<HeadlessTimedEvent> script;
  std::string error;
  ASSERT_TRUE(HeadlessParseInputScript("100 mousedown 0 5 6\n200 mouseup 0 50 6\n", &script, &error)) << error;
  HeadlessSetInputScript(script);
  struct Step {
    uint32_t at;
    std::vector<PlatEventType> seen;
  } steps[] = {
      {100, {PLAT_EVENT_MOUSE_MOVE, PLAT_EVENT_MOUSE_DOWN}},
      {101, {}},
      {200, {PLAT_EVENT_MOUSE_MOVE}},
      {201, {PLAT_EVENT_MOUSE_UP}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    HeadlessSetTicks(step.at);
    std::vector<PlatEventType> seen;
    PlatEventRecord e;
    while (g_Platform->PollEvent(&e)) seen.push_back(e.type);
    EXPECT_EQ(seen, step.seen);
  }
}

TEST_F(InputScriptTest, EventsComeOutOnlyOnceTheClockReachesTheirTime) {
  std::vector<HeadlessTimedEvent> script;
  std::string error;
  ASSERT_TRUE(HeadlessParseInputScript("100 key 0 65\n100 quit\n300 close 0\n", &script, &error)) << error;
  HeadlessSetInputScript(script);
  PlatEventRecord e;
  HeadlessSetTicks(99);
  EXPECT_FALSE(g_Platform->PollEvent(&e));
  HeadlessSetTicks(150);
  std::vector<PlatEventType> seen;
  while (g_Platform->PollEvent(&e)) seen.push_back(e.type);
  // The release waits for a later drain, or the game's snapshot would never see the key down;
  // the lines after it wait behind it.
  EXPECT_EQ(seen, (std::vector<PlatEventType>{PLAT_EVENT_KEY_DOWN}));
  seen.clear();
  HeadlessSetTicks(151);
  while (g_Platform->PollEvent(&e)) seen.push_back(e.type);
  EXPECT_EQ(seen, (std::vector<PlatEventType>{PLAT_EVENT_KEY_UP, PLAT_EVENT_QUIT}));
  HeadlessSetTicks(300);
  ASSERT_TRUE(g_Platform->PollEvent(&e));
  EXPECT_EQ(e.type, PLAT_EVENT_CLOSE);
  EXPECT_FALSE(g_Platform->PollEvent(&e));
}

}  // namespace

namespace {

void ShotPixel(int x, int y, uint8_t bgr[3]) {
  bgr[0] = (uint8_t)(x * 3);
  bgr[1] = (uint8_t)(y * 2);
  bgr[2] = (uint8_t)(x ^ y);
}

// A game that asks a yes/no question and a name, writes both answers to its log, and shows one
// picture while it waits.
const char kAskingGame[] =
    "config width=160 height=120 title=\"Ask\" show=1\n"
    "global str name = \"\"\nglobal str note = \"\"\nglobal int r = 0\n"
    "file start.txt\n*SYSTEM_START\n"
    "layer name=\"bg\" file=\"bg.bmp\" priority=1 visible=1\n"
    "wait frames=2\n"
    "messagebox caption=\"Q\" text=\"Go on?\" yesno=1 result=r\n"
    "if r == 2\nnote = \"answered no\"\nelse\nnote = \"answered yes\"\nendif\n"
    "enginecall code=51 text=note\n"
    "messagebox caption=\"Name\" text=\"Who?\" default=\"Anon\" dialog=1 maxlength=20 input=name\n"
    "enginecall code=51 text=name\n"
    "wait frames=100000\n";

// The picture of a PNG file as B, G, R rows, read by libpng itself.
std::vector<uint8_t> ReadPngBgr(const std::string& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  *width = (int)image.width;
  *height = (int)image.height;
  return out;
}

}  // namespace

// What an author's CI does: a whole game run from a script of input that answers its boxes and
// writes its screen, the script and the picture named relative to where the run was started.
TEST_F(EndToEndTest, AScriptedRunAnswersBoxesAndWritesScreenshots) {
  AssembledSet set;
  ASSERT_TRUE(AssembleListing(kAskingGame, &set)) << set.error;
  ASSERT_TRUE(WritePackedSet(game_.path(), set));
  game_.Write("bg.bmp", MakeBmp24(160, 120, ShotPixel));
  TempFolder work;
  std::string rel = std::filesystem::relative(work.path(), PlatStartFolder()).string();
  ASSERT_FALSE(rel.empty());
  ASSERT_NE(rel[0], '/');
  work.Write("input.txt",
             "1000 button 2\n"
             "1500 text 山田 太郎\n"
             "3000 shot 0 " + rel + "/shots/title screen.png\n"
             "3100 quit\n");
  work.Write("shots/.keep", "");
  setenv("KIVOR_INPUT_SCRIPT", (rel + "/input.txt").c_str(), 1);
  int status = Run();
  unsetenv("KIVOR_INPUT_SCRIPT");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(LogLines("answered"), std::vector<std::string>{"answered no"});
  std::string name;
  ASSERT_TRUE(PlatUtf8ToCp932("山田 太郎", strlen("山田 太郎"), &name));
  EXPECT_EQ(LogLines(name), std::vector<std::string>{name});
  int w = 0, h = 0;
  std::vector<uint8_t> shot = ReadPngBgr(work.path() + "/shots/title screen.png", &w, &h);
  ASSERT_EQ(w, 160);
  ASSERT_EQ(h, 120);
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++) {
      uint8_t expected[3];
      ShotPixel(x, y, expected);
      ASSERT_EQ(memcmp(&shot[((size_t)y * 160 + x) * 3], expected, 3), 0) << x << "," << y;
    }
}

TEST_F(EndToEndTest, AnInputScriptThatCannotBeReadEndsTheRunWithTheReason) {
  AssembledSet set;
  ASSERT_TRUE(AssembleListing(kAskingGame, &set)) << set.error;
  ASSERT_TRUE(WritePackedSet(game_.path(), set));
  game_.Write("bg.bmp", MakeBmp24(160, 120, ShotPixel));
  setenv("KIVOR_INPUT_SCRIPT", "no/such/input.txt", 1);
  testing::internal::CaptureStderr();
  int status = Run();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KIVOR_INPUT_SCRIPT");
  EXPECT_EQ(status, HEADLESS_BAD_SCRIPT_STATUS);
  EXPECT_NE(err.find(PlatStartFolder() + "/no/such/input.txt: cannot read it"), std::string::npos) << err;
}

namespace {

// A game with a slider the script makes (a knob on a 200-pixel bar that follows the held left
// button) and a strip at the top that drags the window. It writes the slider's value when the
// knob is let go, the window's offset from its first place after every release of the held left
// button, and what the right button and the wheel did.
const char kDraggingGame[] =
    "config width=320 height=240 title=\"Drag\" show=1\n"
    "global int value = 50\nglobal int sliding = 0\nglobal int held = 0\n"
    "global int x0 = 0\nglobal int y0 = 0\nglobal int wx = 0\nglobal int wy = 0\n"
    "global str note = \"\"\n"
    "file start.txt\n*SYSTEM_START\n"
    "layer name=\"grip\" file=\"grip.bmp\" x=0 y=0 priority=1 visible=1\n"
    "layer name=\"knob\" file=\"knob.bmp\" x=85 y=100 priority=2 visible=1\n"
    "window window=0 drag=\"grip\"\n"
    "windowquery window=0 x=1 out=x0\nwindowquery window=0 y=1 out=y0\n"
    "*FRAME\n"
    "if $134[1] == 1 && $123 >= 35 + value && $123 < 45 + value && $128 >= 100 && $128 < 120\n"
    "  sliding = 1\n"
    "endif\n"
    "if sliding == 1\n"
    "  if $134[1] > 0\n"
    "    value = $123 - 40\n"
    "    if value < 0\n      value = 0\n    endif\n"
    "    if value > 200\n      value = 200\n    endif\n"
    "    layer name=\"knob\" x=35 + value\n"
    "  else\n"
    "    sliding = 0\n"
    "    note = \"slider \" + str(value)\n"
    "    enginecall code=51 text=note\n"
    "  endif\n"
    "endif\n"
    "if $134[1] > 0\n  held = 1\nendif\n"
    "if $134[1] == -1 && held == 1\n"
    "  held = 0\n"
    "  windowquery window=0 x=1 out=wx\n  windowquery window=0 y=1 out=wy\n"
    "  note = \"window \" + str(wx - x0) + \",\" + str(wy - y0)\n"
    "  enginecall code=51 text=note\n"
    "endif\n"
    "if $134[2] == 1\n  note = \"button right\"\n  enginecall code=51 text=note\nendif\n"
    "if $134[4] == 1\n  note = \"button middle\"\n  enginecall code=51 text=note\nendif\n"
    "if $134[5] == 1\n  note = \"wheel away\"\n  enginecall code=51 text=note\nendif\n"
    "if $134[6] == 1\n  note = \"wheel toward\"\n  enginecall code=51 text=note\nendif\n"
    "wait frames=1\n"
    "jump FRAME\n";

void GripPixel(int, int, uint8_t bgr[3]) { bgr[0] = 200, bgr[1] = 120, bgr[2] = 40; }

}  // namespace

// The input script holds a button down while the pointer moves: a slider's knob follows it to
// where the button is let go, and a window dragged by its strip moves with the pointer.
TEST_F(EndToEndTest, HeldButtonsDragASliderAndAWindow) {
  AssembledSet set;
  ASSERT_TRUE(AssembleListing(kDraggingGame, &set)) << set.error;
  ASSERT_TRUE(WritePackedSet(game_.path(), set));
  game_.Write("grip.bmp", MakeBmp24(320, 20, GripPixel));
  game_.Write("knob.bmp", MakeBmp24(10, 20, GripPixel));
  Input("500 mousedown 0 90 110     # the knob, at value 50\n"
        "700 move 0 150 112\n"
        "900 move 0 300 130         # past the bar's end\n"
        "1100 mouseup 0 180 115     # let go at value 140\n"
        "1500 mousedown 0 100 10    # the strip\n"
        "1700 move 0 130 30\n"
        "1900 move 0 160 50\n"
        "2100 mouseup 0 160 50      # 60 right and 40 down of where the drag began\n"
        "2300 click 0 5 200 right\n"
        "2400 click 0 5 200 middle\n"
        "2500 wheel 0 2\n"
        "2700 wheel 0 -1\n"
        "2900 quit\n");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogLines("slider"), std::vector<std::string>{"slider 140"});
  // The left button's releases: the slider's (the window has not moved) and the drag's.
  EXPECT_EQ(LogLines("window"), (std::vector<std::string>{"window 0,0", "window 60,40"}));
  EXPECT_EQ(LogLines("button"), (std::vector<std::string>{"button right", "button middle"}));
  EXPECT_EQ(LogLines("wheel"), (std::vector<std::string>{"wheel away", "wheel toward"}));
}

namespace {

// A game with a menu bar (Save, id 7) and a pop-up menu on the right button (A 21, B 22) that
// writes each chosen id to its log.
const char kMenuGame[] =
    "config width=160 height=120 title=\"Menus\" show=1\n"
    "global str note = \"\"\n"
    "file start.txt\n*SYSTEM_START\n"
    "menuitem path=\"bar/\" caption=\"Game\" priority=1\n"
    "menuitem path=\"bar/save\" caption=\"Save\" priority=1 id=7\n"
    "menuitem path=\"pop/\" caption=\"Pop\" priority=2\n"
    "menuitem path=\"pop/a\" caption=\"A\" priority=1 id=21\n"
    "menuitem path=\"pop/b\" caption=\"B\" priority=2 id=22\n"
    "window window=0 menu=\"bar/\"\n"
    "*FRAME\n"
    "wait frames=1\n"
    "if $136 == 2\n  $136 = 0\n  popupmenu path=\"pop/\" show=1\nendif\n"
    "if $122 != 0\n  note = \"menu \" + str($122)\n  enginecall code=51 text=note\n  $122 = 0\nendif\n"
    "jump FRAME\n";

}  // namespace

// The input script chooses from the menu bar, and answers a pop-up menu that waits for its line.
TEST_F(EndToEndTest, ScriptedMenuChoicesReachTheGame) {
  AssembledSet set;
  ASSERT_TRUE(AssembleListing(kMenuGame, &set)) << set.error;
  ASSERT_TRUE(WritePackedSet(game_.path(), set));
  Input("500 menu 0 7\n"
        "1000 click 0 50 50 right   # the pop-up opens ...\n"
        "1500 popup 22              # ... and waits for its answer\n"
        "2000 click 0 50 50 right   # opened again: no popup line is left\n"
        "3000 quit\n");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(LogLines("menu"), (std::vector<std::string>{"menu 7", "menu 22"}));
}
