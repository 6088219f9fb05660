// A headless run hears its sounds in game time: the output takes the frames of the game time
// each frame step lets pass, so a sound ends, and its position moves, after the same frames in
// every run, whatever the machine's load.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless.h"
#include "tests/e2e/e2e_fixture.h"
#include "tools/lib/assembler.h"
#include "tools/lib/wave_writer.h"

namespace {

constexpr int OUTPUT_RATE = 44100;

// Plays the effect, then after every frame notes the game time, whether it plays and where.
const char* const kListing = R"(
config width=160 height=120 title="Game time" sound=1
file start.txt
*SYSTEM_START
global str note = ""
global int p = 1
global int q = 0
sound name="fx" file="fx.wav" loops=1 play=1
note = "T " + str($1[0])
loop 400
  wait frames=1
  soundquery name="fx" playing=1 out=p
  soundquery name="fx" position=1 out=q
  note = note + " " + str($1[0]) + ":" + str(p) + ":" + str(q)
  if p == 0
    break
  endif
endloop
enginecall code=51 text=note
end
)";

struct Step {
  int64_t ms;
  int playing;
  int64_t position;
};

struct Sound {
  int rate;
  int frames;
};

class SoundGameTimeTest : public EndToEndTest, public ::testing::WithParamInterface<Sound> {
 protected:
  // The game time of the play and what every frame after it saw.
  bool Play(int rate, int frames, int64_t* start, std::vector<Step>* steps) {
    AssembledSet set;
    EXPECT_TRUE(AssembleListing(kListing, &set)) << set.error;
    EXPECT_TRUE(WritePackedSet(game_.path(), set));
    std::vector<int16_t> samples((size_t)frames);
    for (int i = 0; i < frames; i++) samples[i] = (int16_t)(1000 + i % 20000);
    game_.Write("fx.wav", WaveFile(1, 1, rate, 16, Pcm16(samples)));
    // The output follows the game's clock, as in a headless run of a game.
    HeadlessSetAudioByHand(false);
    Run();
    HeadlessSetAudioByHand(true);
    std::vector<std::string> lines = LogLines("T ");
    if (lines.size() != 1) return false;
    std::istringstream in(lines[0].substr(2));
    in >> *start;
    std::string item;
    while (in >> item) {
      Step s{};
      if (sscanf(item.c_str(), "%ld:%d:%ld", &s.ms, &s.playing, &s.position) != 3) return false;
      steps->push_back(s);
    }
    return true;
  }
};

// The output takes floor(t x rate / 1000) frames by game time t (counted from the clock's 0,
// the fraction carried); a sound started at game time t0 has moved on by the frames taken since
// at its own rate (the 32.32 step of its rate over the output's); it plays until its played
// milliseconds reach its length, the PCM bytes over the bytes per second, in whole ms.
TEST_P(SoundGameTimeTest, EndsAndMovesAfterTheFramesOfTheGameTimeThatPassed) {
  const Sound c = GetParam();
  int64_t start = 0;
  std::vector<Step> steps;
  ASSERT_TRUE(Play(c.rate, c.frames, &start, &steps)) << DebugLog();
  ASSERT_FALSE(steps.empty());
  int64_t lengthMs = (int64_t)std::trunc((double)(c.frames * 2) / (double)(c.rate * 2) * 1000.0);
  uint64_t step = ((uint64_t)c.rate << 32) / OUTPUT_RATE;
  auto taken = [](int64_t ms) { return (uint64_t)ms * OUTPUT_RATE / 1000; };
  size_t ended = 0;
  for (size_t k = 0; k < steps.size(); k++) {
    uint64_t moved = (uint64_t)(((unsigned __int128)(taken(steps[k].ms) - taken(start)) * step) >> 32);
    int64_t playedMs = (int64_t)moved * 1000 / c.rate;
    bool over = playedMs >= lengthMs;
    EXPECT_EQ(steps[k].playing, over ? 0 : 1) << "frame " << k + 1 << " at " << steps[k].ms << " ms";
    if (!over) EXPECT_EQ(steps[k].position, playedMs) << "frame " << k + 1;
    if (over && !ended) ended = k + 1;
  }
  EXPECT_EQ(ended, steps.size()) << "the loop stops at the first frame that saw the sound end";
}

INSTANTIATE_TEST_SUITE_P(Sounds, SoundGameTimeTest,
                         ::testing::Values(Sound{44100, 6615},    // 150 ms
                                           Sound{44100, 44100},   // 1 s: past the stream buffer's halves
                                           Sound{22050, 3307},    // 149.98 ms: 149 ms long
                                           Sound{48000, 4800},    // 100 ms
                                           Sound{11025, 3675},    // 333.3 ms
                                           Sound{32000, 16000}),  // 500 ms
                         [](const ::testing::TestParamInfo<Sound>& i) {
                           return std::to_string(i.param.rate) + "Hz" + std::to_string(i.param.frames);
                         });

// At 60 frames a second a frame lasts 65536000 / 60 sixty-five-thousand-five-hundred-and-
// thirty-sixths of a millisecond, cut to whole milliseconds as they add up: 9 frames from the
// first are 149 ms, 6570 frames at 44100 Hz, short of the 6615 of a 150 ms sound; the 10th
// frame (166 ms) is the first to see it ended.
TEST_F(SoundGameTimeTest, A150MsEffectPlayedAtTheStartEndsOnTheTenthFrame) {
  int64_t start = 0;
  std::vector<Step> steps;
  ASSERT_TRUE(Play(44100, 6615, &start, &steps)) << DebugLog();
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[8].ms - start, 149);
  EXPECT_EQ(steps[8].playing, 1);
  EXPECT_EQ(steps[9].ms - start, 166);
  EXPECT_EQ(steps[9].playing, 0);
}

}  // namespace
