// Sounds against the script memory budget: every part a loaded sound holds (its file, the areas
// and the device's buffer that play it, an open Ogg decoder, converted data) and the sound tree's
// nodes and records are refused past the budget with the failure of that part, and all of it is
// given back when the sound goes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "app/memory_budget.h"
#include "platform/headless/headless.h"
#include "script/script_set.h"
#include "script/vars.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/script_fixture.h"
#include "tools/lib/assembler.h"

namespace {

using SoundBudgetTest = SoundTest;

// A second of 16-bit stereo at 44.1 kHz: the buffer that plays it holds one second (176,400
// bytes), its staging area half of that and the carry area (4,096 bytes) more, the carry area
// alone 4,096 bytes. Each room below is what the parts before the refused one need, with 1,000
// bytes to spare and never the refused part's own size.
constexpr uint64_t SECOND = 176400, CARRY = 4096, STAGING = SECOND / 2 + CARRY, SPARE = 1000;

struct LoadCase {
  const char* what;
  std::string file;   // a name in the game folder
  std::string bytes;
  int64_t room;       // budget left beyond the file image itself
  bool play;          // the part refused is the one a start of play makes
  int code;
};

TEST_F(SoundBudgetTest, EachPartOfALoadedSoundPastTheBudgetFailsWithThatPartsCode) {
  std::string second = WaveFile(1, 2, TEST_RATE, 16, Pcm16(Ramp16(TEST_RATE, 2)));
  // Three-byte samples are narrowed to 16 bits: a second of them converts into 176,400 bytes.
  std::string wide = WaveFile(1, 2, TEST_RATE, 24, std::string(TEST_RATE * 6, '\x11'));
  // Float samples are converted through the decoder library into as many 16-bit bytes.
  std::string floats = WaveFile(3, 2, TEST_RATE, 32, std::string(TEST_RATE * 8, '\0'));
  std::vector<LoadCase> cases = {
      {"the file itself", "a.wav", second, -1, false, -1020},
      {"the carry area", "a.wav", second, (int64_t)SPARE, false, -1070},
      {"the staging area", "a.wav", second, (int64_t)(CARRY + SPARE), false, -1090},
      {"the device's buffer", "a.wav", second, (int64_t)(CARRY + STAGING + SPARE), false, -1120},
      {"nothing: it all fits", "a.wav", second, (int64_t)(CARRY + STAGING + SECOND + SPARE), false, 0},
      {"narrowed samples", "w.wav", wide, (int64_t)SPARE, false, -10220},
      {"converted samples", "f.wav", floats, (int64_t)SPARE, false, -10220},
  };
  std::string ogg, pcm;
  if (HaveOggTools() && MakeOgg(folder_, second, "o", &ogg, &pcm)) {
    // The Ogg plays from a decoder opened at the start of play, after everything else fits.
    cases.push_back({"an open Ogg decoder", "o.ogg", ogg, (int64_t)(CARRY + STAGING + SECOND + SPARE), true, -2010});
  }
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetMessageState();
    folder_.Write(c.file, c.bytes);
    NameNode* n = AddSound(c.what, c.file.find(".ogg") != std::string::npos ? SOUND_FORMAT_OGG : SOUND_FORMAT_WAVE);
    ASSERT_NE(n, nullptr);
    SoundRecord* r = Rec(n);
    CopyTextBounded(r->mName, sizeof r->mName, c.file.c_str());
    uint64_t before = ScriptMemoryInUse();
    SetScriptMemoryBudget(before + c.bytes.size() + c.room);
    int code = LoadSoundFile(r, 1);
    if (code == 0 && c.play) code = SeekOggStart(r, 0);
    EXPECT_EQ(code, c.code);
    EXPECT_LE(ScriptMemoryInUse(), before + c.bytes.size() + c.room);
    // A file past the budget fails as a read without memory does, naming the file.
    if (c.code == -1020) EXPECT_NE(std::string(LastErrorDialogText()).find(c.file), std::string::npos);
    SetScriptMemoryBudget(0);
    UnloadSound(r);
    EXPECT_EQ(ScriptMemoryInUse(), before) << "the sound gives back all it took";
  }
}

// Sounds and groups made by a game without end meet the budget with the no-memory message;
// what was made stays, and the tree gives everything back.
TEST_F(SoundBudgetTest, SoundsAndGroupsPastTheBudgetGetTheNoMemoryMessage) {
  ASSERT_TRUE(ResetScriptEngine(folder_.path()));
  HeadlessUseRealClock(true);
  const struct {
    const char* what;
    const char* make;   // one more, named by n
  } routes[] = {{"groups", "n = \"g\" + str(k) + \"/\"\nsound name=n\n"},
                {"sounds whose file is not there", "n = \"s\" + str(k)\nsound name=n file=\"missing\"\n"}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    ResetMessageState();
    g_QuitFlag = 0;
    uint64_t before = ScriptMemoryInUse();
    AssembledSet set;
    ASSERT_TRUE(AssembleListing(std::string("global int k = 0\nglobal str n = \"\"\nfile main.txt\n*SYSTEM_START\n*more\n") +
                                    route.make + "k += 1\njump more\n",
                                &set))
        << set.error;
    ASSERT_TRUE(WriteLooseSet(folder_.path(), set));
    ASSERT_EQ(BootScripts(), 0);
    g_Running = 1;
    ASSERT_EQ(StartSoundThread(), 0);
    uint64_t booted = ScriptMemoryInUse();
    SetScriptMemoryBudget(booted + (uint64_t(1) << 20));
    g_ScriptPassCounter++;
    RunScriptTasks();
    EXPECT_NE(std::string(LastErrorDialogText()).find(LookupMessageText(100010)), std::string::npos);
    EXPECT_LE(ScriptMemoryInUse(), booted + (uint64_t(1) << 20));
    int64_t made = ReadIntElement(set.variables.at("k"), 0);
    EXPECT_GT(made, 100);
    NameNode* folder = FindNodeByPath(g_SoundRoot, "S0", NAME_LOOKUP_GROUP);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->mChildCount, made) << "each sound made before the refused one stays";
    for (NameNode* c = folder->mFirstChild; c; c = c->mNext) EXPECT_NE(c->mPayload, nullptr) << c->mName;
    SetScriptMemoryBudget(0);
    // The sound thread walks the tree: it ends before the sounds go.
    g_Running = 0;
    ASSERT_TRUE(WaitSoundThreadEnd(20000));
    while (NameNode* c = folder->mFirstChild) {
      UnlinkNode(c);
      FreeSoundRecord(Rec(c));
      FreeNodeShell(c);
    }
    ReleaseScriptEngine();
    ASSERT_TRUE(ResetScriptEngine(folder_.path()));
    EXPECT_EQ(ScriptMemoryInUse(), before) << "all given back when the sounds go";
  }
  ReleaseScriptEngine();
  HeadlessUseRealClock(false);
}

}  // namespace
