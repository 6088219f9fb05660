// A second game written from tools/README.md and tools/COMMANDS.md alone, as a new author would:
// a title menu of drawn buttons with their words, a volume slider dragged with the held mouse
// button, a save, and a load from the menu in a second run. Built with the tools, played
// headless with the input script's mouse lines.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layers/image_codecs.h"
#include "tests/support/engine_fixture.h"
#include "tests/tools/tools_fixture.h"

namespace {

// The listing reports each step through enginecall code=51 as a "game: " line, and the test looks
// for these lines in debuglog.txt. The three buttons cover x 100 to 219, and rows 60 to 83, 100 to
// 123 and 140 to 163, matching the menu's hit tests. The slider turns a cursor x into (x - 60) *
// 256 / 200, clamped to 0..256, and places the knob at 55 + volume * 200 / 256; volume 128 puts
// the knob at 155.
const char kListing[] = R"(# slider.txt: a title menu (Start, Load, Quit), a volume slider, a save and a load.
config width=320 height=240 title="Slider" show=1
global int volume = 128
global int sliding = 0
global int choice = 0
global int loaded = 0
global int there = 0
global real ratio = 0.0
global str note = ""
file start.txt
*SYSTEM_START
# A dark background and three buttons with their words, in style slot 1.
layer name="back" file="" width=320 height=240 priority=1 visible=1
imageprocess layer1="back" op63=1 a=0x203040
textstyle slot=1 width=16 height=18 colour1=0xFFFFFF colour2=0xFFFFFF composite=1
layer name="b1" file="" width=120 height=24 x=100 y=60 priority=2 visible=1
imageprocess layer1="b1" op63=1 a=0x406080
imageprocess layer1="b1" op67=1 op68=1 text="Start" x1=40 y1=3
layer name="b2" file="" width=120 height=24 x=100 y=100 priority=2 visible=1
imageprocess layer1="b2" op63=1 a=0x406080
imageprocess layer1="b2" op67=1 op68=1 text="Load" x1=44 y1=3
layer name="b3" file="" width=120 height=24 x=100 y=140 priority=2 visible=1
imageprocess layer1="b3" op63=1 a=0x406080
imageprocess layer1="b3" op67=1 op68=1 text="Quit" x1=44 y1=3
*MENU
wait frames=1
if $134[1] != 1
  jump MENU
endif
choice = 0
if $123 >= 100 && $123 < 220
  if $128 >= 60 && $128 < 84
    choice = 1
  elseif $128 >= 100 && $128 < 124
    choice = 2
  elseif $128 >= 140 && $128 < 164
    choice = 3
  endif
endif
note = "game: menu " + str(choice)
enginecall code=51 text=note
if choice == 1
  jump PLAY
elseif choice == 2
  filequery data="save/slot1.sd" exists=1 out=there
  if there == 1
    saveload file="slot1" slot=1 var=volume
    loaded = 1
  endif
  jump PLAY
elseif choice == 3
  end
endif
jump MENU
# The slider: a bar from x 60 to 260 and a knob that follows the held left button.
*PLAY
layerdelete name="b1"
layerdelete name="b2"
layerdelete name="b3"
layer name="bar" file="" width=200 height=6 x=60 y=117 priority=2 visible=1
imageprocess layer1="bar" op63=1 a=0x8090A0
layer name="knob" file="" width=10 height=20 x=55 y=110 priority=3 visible=1
imageprocess layer1="knob" op63=1 a=0xF0C040
layer name="knob" x=55 + volume * 200 / 256
layer name="save" file="" width=80 height=24 x=120 y=180 priority=2 visible=1
imageprocess layer1="save" op63=1 a=0x406080
imageprocess layer1="save" op67=1 op68=1 text="Save" x1=22 y1=3
note = "game: volume " + str(volume) + " loaded " + str(loaded)
enginecall code=51 text=note
*SLIDE
wait frames=1
if $134[1] == 1 && $128 >= 105 && $128 < 135 && $123 >= 50 && $123 < 270
  sliding = 1
endif
if sliding == 1
  if $134[1] > 0
    volume = ($123 - 60) * 256 / 200
    if volume < 0
      volume = 0
    endif
    if volume > 256
      volume = 256
    endif
    layer name="knob" x=55 + volume * 200 / 256
  else
    sliding = 0
    ratio = volume / 256.0
    note = "game: volume " + str(volume) + " ratio " + str(ratio)
    enginecall code=51 text=note
  endif
endif
if $134[1] == 1 && $123 >= 120 && $123 < 200 && $128 >= 180 && $128 < 204
  savewrite file="slot1" slot=1 var=volume
  note = "game: saved " + str(volume)
  enginecall code=51 text=note
  end
endif
jump SLIDE
)";

// Bytes of B, G, R, A per pixel of a PNG file; empty when it cannot be read.
std::vector<uint8_t> ReadPicture(const std::string& path, int* width, int* height) {
  // An empty or missing file leads to an empty result, and in that case width and height are left
  // as the caller set them.
  std::string bytes = ReadFile(path);
  DecodeTarget target{};
  // The decoder asks this callback for the buffer it fills: w * h * 4 zeroed bytes, with the
  // product taken in size_t, and the size recorded in the target.
  target.mAllocate = [](DecodeTarget* t, int32_t w, int32_t h) {
    t->mPixels = (uint8_t*)calloc((size_t)w * (size_t)h, 4);
    t->mWidth = w;
    t->mHeight = h;
    return t->mPixels;
  };
  // Gives up when the file is empty, the decoder returns nonzero, or no buffer was allocated.
  if (bytes.empty() || DecodePngMemory((const uint8_t*)bytes.data(), bytes.size(), &target) != 0 || !target.mPixels)
    return {};
  // Copies the pixels out and frees the calloc'd buffer, so the caller owns only the vector.
  std::vector<uint8_t> out(target.mPixels, target.mPixels + (size_t)target.mWidth * target.mHeight * 4);
  free(target.mPixels);
  *width = target.mWidth;
  *height = target.mHeight;
  return out;
}

// Two runs share one game folder. The first starts the game, drags the slider and saves. The
// second loads that save from the menu and saves again.
TEST(SecondGame, AMenuASliderASaveAndALoadWorkAsTheDocumentsSay) {
  TempFolder folder;
  folder.Write("slider.txt", kListing);
  // Each script line is a time, an event, a button or window number, and coordinates. The shot at
  // 300 ms comes before the Start click, so it shows the menu. (150, 70) falls inside the Start
  // button's box, and (160, 120) falls on the knob's row.
  folder.Write("first.txt",
               "300 shot 0 menu.png\n"
               "500 click 0 150 70          # Start\n"
               "1000 mousedown 0 160 120    # the knob, at volume 128\n"
               "1200 move 0 200 120\n"
               "1400 mouseup 0 210 120      # let go at (210 - 60) * 256 / 200 = 192\n"
               "2000 click 0 150 190        # Save\n"
               "30000 quit\n");
  // (150, 110) hits Load. Its branch finds save/slot1.sd from the first run and reads volume back,
  // so the PLAY line reports loaded 1. (150, 190) then hits Save, at x 120 to 199 and y 180 to
  // 203.
  folder.Write("second.txt", "500 click 0 150 110         # Load\n1500 click 0 150 190        # Save\n30000 quit\n");
  // Puts the tools and the runtime first on PATH, runs the runtime without a window, and turns off
  // leak reports so they cannot change the exit status.
  std::string env = "export PATH=" + kTools + ":" + KIVOR_BINARY_DIR +
                    ":$PATH KIVOR_PLATFORM=headless ASAN_OPTIONS=detect_leaks=0; ";
  // The steps are chained with &&, so a failing step stops the rest and its status becomes the
  // shell's status.
  Result r = Shell(folder.path(), env + "kvasm slider.txt stage && kvpack stage slider/data.kpk && "
                                        "KIVOR_INPUT_SCRIPT=first.txt kivor --game slider && "
                                        "KIVOR_INPUT_SCRIPT=second.txt kivor --game slider");
  EXPECT_EQ(r.status, 0) << r.output;
  std::string log = ReadFile(folder.path() + "/slider/debuglog.txt");
  // Letting go at x 210 gives (210 - 60) * 256 / 200 = 192, and 192 / 256.0 = 0.75, which str() of
  // a real prints with six decimals.
  EXPECT_NE(log.find("game: menu 1\ngame: volume 128 loaded 0\ngame: volume 192 ratio 0.750000\ngame: saved 192\n"),
            std::string::npos)
      << log;
  // Searched in the log read after both runs, the second run's lines must show the loaded volume
  // of 192.
  EXPECT_NE(log.find("game: menu 2\ngame: volume 192 loaded 1\ngame: saved 192\n"), std::string::npos) << log;
  // The buttons carry their words: white ink inside each button's box, none outside the boxes'
  // own colours.
  int w = 0, h = 0;
  std::vector<uint8_t> menu = ReadPicture(folder.path() + "/menu.png", &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  // The button fill 0x406080 has no channel above 200, so within each button's box only the drawn
  // white letters can count. More than 20 such pixels are required.
  for (int top : {60, 100, 140}) {
    int white = 0;
    for (int y = top; y < top + 24; y++)
      for (int x = 100; x < 220; x++) {
        // Four bytes per pixel, in B, G, R, A order, over a 320-pixel row.
        const uint8_t* p = &menu[((size_t)y * 320 + x) * 4];
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    EXPECT_GT(white, 20) << "the button at " << top;
  }
}

}  // namespace
