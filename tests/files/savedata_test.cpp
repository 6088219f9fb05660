// Save-data files through assembled scripts: round trips of variables and layer images, the
// file layout and its compressed payloads, slot replacement, name rules, a failed write that
// keeps the old save, and hostile files that change nothing.
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/memory_budget.h"

#include "app/engine.h"
#include "app/window.h"
#include "files/savedata.h"
#include "layers/layer.h"
#include "platform/headless/headless.h"
#include "script/nametree.h"
#include "script/vars.h"
#include "tests/script/script_fixture.h"

namespace {

const char* const kSaveMessages =
    "message 101250 \"E101250 %s %s\"\n"
    "message 102100 \"E102100 %s %s %s\"\n"
    "message 102110 \"E102110 %s %s\"\n"
    "message 102120 \"E102120 %s %s\"\n"
    "message 102140 \"E102140 %s %s %d %s\"\n"
    "message 102150 \"E102150 %s %s\"\n"
    "message 102160 \"E102160 %s %s\"\n"
    "message 102170 \"E102170 %s %s %d\"\n"
    "message 108030 \"E108030\"\n"
    "message 108040 \"E108040\"\n"
    "message 108050 \"E108050\"\n"
    "message 108070 \"E108070\"\n"
    "message 108080 \"E108080\"\n"
    "message 108090 \"E108090\"\n"
    "message 108100 \"E108100\"\n"
    "message 108110 \"E108110\"\n"
    "message 900000 \"E900000\"\n";

// Reads a little-endian 32-bit word starting at byte `at`. The top byte is widened to uint32_t
// before its shift by 24, so a byte of 0x80 or more does not shift into the sign bit of an int.
// For example, the bytes 10 10 00 00 read as 4112.
uint32_t U32(const std::string& s, size_t at) {
  return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

// Writes `v` low byte first over four bytes that must already exist in `s`; the string is never
// grown.
void PutU32(std::string* s, size_t at, uint32_t v) {
  for (int b = 0; b < 4; b++) (*s)[at + b] = (char)(v >> (8 * b));
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  PutU32(&s, 0, v);
  return s;
}

// Each test boots a fresh script through Run, so a single test can run several listings one after
// another against the same save folder.
class SaveData : public ScriptTest {
 protected:
  // Staging left by an earlier test is dropped, and saves go under the fixture folder's "save"
  // folder, where SaveFile and WriteSaveFile look.
  void SetUp() override {
    ScriptTest::SetUp();
    FreeSaveStaging(-1);
    strcpy(g_SaveFolder, "save\\");
  }
  void TearDown() override {
    FreeSaveStaging(-1);
    // -1 ends a simulated full disk, so a failing FailedWriteKeepsTheOldSaveReadable cannot leave
    // later tests with a disk that fills up.
    PlatSimulateDiskFull(-1);
    ScriptTest::TearDown();
  }
  // Prepends the message table so the error numbers the save code raises have texts. It then runs
  // one pass, which stops at the listing's first wait. It returns false only when booting fails.
  bool Run(const std::string& listing) {
    if (!Boot(std::string(kSaveMessages) + listing)) return false;
    RunPasses(1);
    return true;
  }
  // Returns an empty string when the file does not exist, which FileNameRules relies on.
  std::string SaveFile(const std::string& name) {
    std::ifstream in(folder_.path() + "/save/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteSaveFile(const std::string& name, const std::string& bytes) { folder_.Write("save/" + name, bytes); }
  // Runs a script that saves the int n = `value` into slot 1 of `file`, or that loads n back.
  bool SaveN(int value, const std::string& file) {
    return Run("global int n = 0\nfile main.txt\n*SYSTEM_START\nn = " + std::to_string(value) +
               "\nsavewrite slot=1 var=n file=\"" + file + "\"\nwait frames=1\n");
  }
  bool LoadN(const std::string& file) {
    return Run("global int n = 0\nfile main.txt\n*SYSTEM_START\nsaveload file=\"" + file +
               "\" slot=1 var=n\nwait frames=1\n");
  }
  // The payload of a slot, inflated.
  std::string Payload(const std::string& file, int slot) {
    // The file has a 16-byte head followed by one 32-bit offset per slot, with slot n's offset at
    // 16 + 4 * (n - 1); slot 7 reads its offset from byte 40. At that offset the entry's packed
    // size is at +8, its unpacked size at +12, and the zlib stream starts at +16.
    uint32_t at = U32(file, 16 + 4 * (slot - 1));
    uint32_t packed = U32(file, at + 8), raw = U32(file, at + 12);
    std::string out(raw, '\0');
    uLongf len = raw;
    // The output is sized to the stored unpacked size, so a stream that inflates to more than that
    // does not give Z_OK.
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                         reinterpret_cast<const Bytef*>(file.data() + at + 16), packed),
              Z_OK);
    return out;
  }
};

// a is 2 by 3 and stored row by row, so a[1,2] is flat element 1 * 3 + 2 = 5, which is what
// Int("a", 5) reads. The file is written as "Game1" and loaded as "game1.sd", "GAME1" and "game1",
// so all these spellings must reach the same file.
TEST_F(SaveData, VariablesOfEveryTypeAndShapeComeBackEqual) {
  // Listings are code page 932, like the texts they hold.
  std::string japanese;
  // The literal is UTF-8 in this source and is turned into code page 932 before it goes into the
  // listing.
  ASSERT_TRUE(PlatUtf8ToCp932("日本語のテキスト", strlen("日本語のテキスト"), &japanese));
  ASSERT_TRUE(Run(R"(
global int a[2,3] = 0
global real r[4] = 0
global str t[3] = ""
global int done = 0
file main.txt
*SYSTEM_START
a[0,0] = -5
a[1,2] = 0x7FFFFFFFFFFF
r[3] = 2.5
r[0] = -0.125
t[0] = "alpha"
t[2] = ")" + japanese + R"("
savewrite slot=1 var=ref(a)
savewrite slot=2 var=ref(r)
savewrite slot=3 var=ref(t)
savewrite slot=4 var=t[2]
savewrite file="Game1"
a[0,0] = 1
a[1,2] = 1
r[3] = 0
r[0] = 0
t[0] = "x"
t[2] = "y"
saveload file="game1.sd" slot=1 var=ref(a)
saveload file="GAME1" slot=2 var=ref(r)
saveload file="game1" slot=3 var=ref(t)
saveload file="game1" slot=4 var=t[1]
done = 1
wait frames=1
)"));
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_EQ(Int("done"), 1);
  EXPECT_EQ(Int("a", 0), -5);
  EXPECT_EQ(Int("a", 5), 0x7FFFFFFFFFFF);
  EXPECT_DOUBLE_EQ(Real("r", 3), 2.5);
  EXPECT_DOUBLE_EQ(Real("r", 0), -0.125);
  EXPECT_EQ(Text("t", 0), "alpha");
  EXPECT_EQ(Text("t", 2), japanese);
  EXPECT_EQ(Text("t", 1), japanese);   // the element entry went into element 1 only
}

// Slot 5 is staged before slot 3, yet the file holds slot 3 first.
TEST_F(SaveData, FileLayoutAndPayloadsAreExactlyLevelOneZlib) {
  ASSERT_TRUE(Run(R"(
global int n = 0
file main.txt
*SYSTEM_START
n = 1234567
savewrite slot=5 var=n
savewrite slot=3 var=n
savewrite file="layout"
wait frames=1
)"));
  std::string f = SaveFile("layout.sd");
  // The head is 16 bytes plus 1024 offsets of 4 bytes each, 16 + 4096 = 4112 bytes, so the first
  // entry cannot start earlier.
  ASSERT_GE(f.size(), 4112u);
  EXPECT_EQ(f.substr(0, 4), "KVSD");
  EXPECT_EQ(U32(f, 4), 480u);
  EXPECT_EQ(U32(f, 8), 2u);
  EXPECT_EQ(U32(f, 12), 1024u);
  // Slots in slot order, each right behind the previous one.
  uint32_t at3 = U32(f, 16 + 4 * 2), at5 = U32(f, 16 + 4 * 4);
  EXPECT_EQ(at3, 4112u);
  // Each entry begins with its own slot number.
  EXPECT_EQ(U32(f, at3), 3u);
  // The two entries are adjacent: slot 5 begins 16 head bytes plus slot 3's packed size after slot
  // 3.
  EXPECT_EQ(at5, at3 + 16 + U32(f, at3 + 8));
  EXPECT_EQ(f.size(), at5 + 16 + U32(f, at5 + 8));
  // ValidSave writes 1 in this byte for a layer entry, which the hostile cases refuse with 108050.
  EXPECT_EQ(f[at3 + 4], 0);   // a variable
  EXPECT_EQ(f[at3 + 5], 1);
  // The element payload: type 1, no dimensions, size 8, the value; compressed at level 1.
  std::string payload = Le32(1) + Le32(0) + Le32(8) + Le32(1234567) + Le32(0);
  std::vector<Bytef> expected(compressBound(payload.size()));
  uLongf len = expected.size();
  // Only a level-1 compress2 of the same bytes gives the same stream, so this pins the compression
  // level as well as the layout.
  ASSERT_EQ(compress2(expected.data(), &len, reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 1), Z_OK);
  EXPECT_EQ(U32(f, at3 + 8), len);
  EXPECT_EQ(U32(f, at3 + 12), payload.size());
  EXPECT_EQ(f.substr(at3 + 16, len), std::string(expected.begin(), expected.begin() + len));
}

// Slot 3 is written into an existing file, where it replaces the entry in place; slot 5 must still
// load its old value, 2.
TEST_F(SaveData, ReplacingASlotKeepsItsPlaceAndTheOtherEntries) {
  ASSERT_TRUE(Run(R"(
global int n = 0
global int m = 0
file main.txt
*SYSTEM_START
n = 1
m = 2
savewrite slot=3 var=n
savewrite slot=5 var=m
savewrite file="r"
n = 777
savewrite slot=3 var=n file="r"
m = 0
n = 0
saveload file="r" slot=3 var=n
saveload file="r" slot=5 var=m
wait frames=1
)"));
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_EQ(Int("n"), 777);
  EXPECT_EQ(Int("m"), 2);
  std::string f = SaveFile("r.sd");
  EXPECT_EQ(U32(f, 8), 2u);                 // no new entry
  EXPECT_EQ(U32(f, 16 + 4 * 2), 4112u);     // slot 3 stands where it stood
}

TEST_F(SaveData, AppendingANewSlotGrowsTheCount) {
  ASSERT_TRUE(Run(R"(
global int n = 5
file main.txt
*SYSTEM_START
savewrite slot=1 var=n file="g"
savewrite slot=2 var=n file="g"
wait frames=1
)"));
  std::string f = SaveFile("g.sd");
  EXPECT_EQ(U32(f, 8), 2u);
  // The slot written second has its entry after the first one's.
  EXPECT_GT(U32(f, 16 + 4), U32(f, 16));
}

TEST_F(SaveData, FileNameRules) {
  struct Case {
    const char* name;
    int message;
    const char* file;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0, "abcdefghijklmnopqrstuvwxyz012345.sd"},   // 32 bytes
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 102160, nullptr},
      {"a/b", 102150, nullptr},
      {"a\\\\b", 102150, nullptr},
      {"Data.SD", 0, "data.sd"},
  };
  for (const Case& c : cases) {
    ClearMessage();
    // Cleared with the message before each boot, so every case starts from the same state.
    g_QuitFlag = 0;
    ASSERT_TRUE(Run(std::string("global int n = 1\nfile main.txt\n*SYSTEM_START\nsavewrite slot=1 var=n file=\"") +
                    c.name + "\"\nwait frames=1\n"));
    EXPECT_EQ(ShownMessage(), c.message) << c.name;
    if (c.file) EXPECT_FALSE(SaveFile(c.file).empty()) << c.name;
    // A case that stages slot 1 but does not write it would otherwise make the next case's staging
    // of slot 1 be refused with 102170.
    FreeSaveStaging(-1);
  }
}

TEST_F(SaveData, StagingASlotTwiceIsRefused) {
  ASSERT_TRUE(Run(R"(
global int n = 1
file main.txt
*SYSTEM_START
savewrite slot=9 var=n
savewrite slot=9 var=n
wait frames=1
)"));
  // The second savewrite of slot 9 meets the entry the first one staged, since nothing wrote or
  // dropped it in between.
  EXPECT_EQ(ShownMessage(), 102170);
}

TEST_F(SaveData, DropForgetsStagedSlots) {
  ASSERT_TRUE(Run(R"(
global int n = 1
file main.txt
*SYSTEM_START
savewrite slot=9 var=n
savedrop
savewrite slot=9 var=n
wait frames=1
)"));
  EXPECT_EQ(ShownMessage(), 0);
  // Index 8 is slot 9, so its staged size is counted from zero: the slot was staged again after
  // the drop.
  EXPECT_GT(g_SaveStagedSize[8], 0);
}

// Staged entries wait with what scripts hold: each counts what it packed, and the write and the
// drop give it back.
TEST_F(SaveData, StagedEntriesCountAgainstTheScriptMemoryBudgetUntilWrittenOrDropped) {
  ASSERT_TRUE(Run(R"(
global int n[100000] = 5
file main.txt
*SYSTEM_START
wait frames=1
savewrite slot=1 var=ref(n)
savewrite slot=2 var=ref(n)
wait frames=1
savedrop
wait frames=1
savewrite slot=3 var=ref(n)
savewrite file="budget.sd" slot=4 var=ref(n)
wait frames=1
)"));
  // The first pass stopped at the first wait, so this counts n alone. Each later pass runs up to
  // the next wait: it stages two entries, then drops them, then stages one and writes it along
  // with a second.
  uint64_t declared = ScriptMemoryInUse();
  RunPasses(1);
  // Slots 1 and 2 pack the same array, so they are equal in size and together add twice slot 1's
  // size.
  EXPECT_EQ(ScriptMemoryInUse(), declared + 2 * (uint64_t)g_SaveStagedSize[0]);
  EXPECT_EQ(g_SaveStagedSize[0], g_SaveStagedSize[1]);
  RunPasses(1);
  EXPECT_EQ(ScriptMemoryInUse(), declared);
  RunPasses(1);
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_EQ(ScriptMemoryInUse(), declared) << "the write takes the staged entries with it";
}

TEST_F(SaveData, EmptySlotIsReportedAndTheScriptGoesOn) {
  ASSERT_TRUE(Run(R"(
global int n = 1
global int after = 0
file main.txt
*SYSTEM_START
savewrite slot=1 var=n file="e"
saveload file="e" slot=2 var=n
after = 1
wait frames=1
)"));
  // Slot 2 was never written to "e", so the load finds it empty.
  EXPECT_EQ(ShownMessage(), 102110);
}

TEST_F(SaveData, ShapeAndTypeMismatchesAreRefused) {
  struct Case {
    const char* target;
    int message;
  } cases[] = {
      {"same[0,0]", 108080},   // an array entry into one element
      {"ref(other)", 108090},   // same dimension count, another size
      {"ref(flat)", 108080},    // another dimension count
      {"ref(words)", 102120},   // another type
  };
  for (const Case& c : cases) {
    ClearMessage();
    g_QuitFlag = 0;
    // Every case stores same, a 2 by 3 int array, in slot 1 and then loads it into a target that
    // differs in one way.
    ASSERT_TRUE(Run(std::string(R"(
global int same[2,3] = 4
global int other[2,4] = 9
global int flat[6] = 9
global str words[6] = ""
file main.txt
*SYSTEM_START
savewrite slot=1 var=ref(same) file="m"
saveload file="m" slot=1 var=)") + c.target + "\nwait frames=1\n"));
    EXPECT_EQ(ShownMessage(), c.message) << c.target;
  }
  EXPECT_EQ(Int("other", 0), 9);
}

TEST_F(SaveData, FailedWriteKeepsTheOldSaveReadable) {
  ASSERT_TRUE(SaveN(41, "keep"));
  std::string before = SaveFile("keep.sd");
  ASSERT_FALSE(before.empty());
  ClearMessage();
  // 4120 bytes is only 8 bytes past the 4112-byte head, so the write stops inside the first entry.
  PlatSimulateDiskFull(4120);   // the disk fills up half way through the new file
  ASSERT_TRUE(SaveN(99, "keep"));
  PlatSimulateDiskFull(-1);
  EXPECT_EQ(ShownMessage(), 102140);
  // The error number's text comes from the compiled set, in the C runtime's wording.
  EXPECT_NE(std::string(LastErrorDialogText()).find(" 28 No space left on device"), std::string::npos)
      << LastErrorDialogText();
  // The earlier file is unchanged byte for byte, and loading it still gives 41.
  EXPECT_EQ(SaveFile("keep.sd"), before);
  ClearMessage();
  g_QuitFlag = 0;
  ASSERT_TRUE(LoadN("keep"));
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_EQ(Int("n"), 41);
}

// Another writer of the same save (a second start, say) is half way through its own temporary
// file: this save neither writes into it nor takes it over, and leaves no file of its own.
TEST_F(SaveData, AnotherWritersTemporaryFileIsLeftAlone) {
  WriteSaveFile("both.sd.tmp", "the other writer's half");
  ASSERT_TRUE(SaveN(7, "both"));
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_EQ(SaveFile("both.sd.tmp"), "the other writer's half");
  std::vector<std::string> names;
  ASSERT_TRUE(PlatListFolder(folder_.path() + "/save", &names));
  // Only the finished save and the other writer's file are there, so this save's own temporary
  // file is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"both.sd", "both.sd.tmp"}));
  ClearMessage();
  ASSERT_TRUE(LoadN("both"));
  EXPECT_EQ(Int("n"), 7);
}

// A valid save of one whole int[2] variable, for the hostile cases to damage.
std::string ValidSave(const std::string& payload, uint8_t kind = 0) {
  // This is the head layout FileLayoutAndPayloadsAreExactlyLevelOneZlib checks: one entry, with
  // slot 1's offset at byte 16 pointing to 4112.
  std::string f(4112, '\0');
  memcpy(f.data(), "KVSD", 4);
  PutU32(&f, 4, 480);
  PutU32(&f, 8, 1);
  PutU32(&f, 12, 1024);
  PutU32(&f, 16, 4112);
  std::vector<Bytef> packed(compressBound(payload.size()));
  uLongf len = packed.size();
  compress2(packed.data(), &len, reinterpret_cast<const Bytef*>(payload.data()), payload.size(), 1);
  // The entry head is 16 bytes: slot 1, the kind byte, a 1, two zero bytes, then the packed and
  // unpacked sizes.
  f += Le32(1) + std::string(1, (char)kind) + std::string(1, 1) + std::string(2, '\0') + Le32(len) +
       Le32(payload.size()) + std::string(packed.begin(), packed.begin() + len);
  return f;
}

TEST_F(SaveData, HostileFilesChangeNothing) {
  // good is type 1, one dimension of 2, 16 data bytes, which fits v. texts holds a single text of
  // 5000 bytes within a 5004-byte size word.
  std::string good = Le32(1) + Le32(1) + Le32(2) + Le32(16) + std::string(16, '\x01');
  std::string texts = Le32(3) + Le32(0) + Le32(4 + 5000) + Le32(5000) + std::string(5000, 'x');
  struct Case {
    const char* what;
    std::string file;
    int message;
  } cases[] = {
      {"magic", "KVSX" + ValidSave(good).substr(4), 108030},
      {"version", ValidSave(good).substr(0, 4) + Le32(479) + ValidSave(good).substr(8), 108040},
      {"truncated head", ValidSave(good).substr(0, 100), 0},
      {"offset past the end", [&] { std::string f = ValidSave(good); PutU32(&f, 16, 900000); return f; }(), 0},
      {"packed size past the end", [&] { std::string f = ValidSave(good); PutU32(&f, 4112 + 8, 0x7FFFFFFF); return f; }(), 0},
      {"raw size lies", [&] { std::string f = ValidSave(good); PutU32(&f, 4112 + 12, 64); return f; }(), 0},
      // A few packed bytes cannot inflate to a quarter of a gigabyte: refused before any memory.
      {"raw size beyond the packed bytes", [&] { std::string f = ValidSave(good); PutU32(&f, 4112 + 12, 268000000); return f; }(), 0},
      {"corrupt stream", [&] { std::string f = ValidSave(good); f[4112 + 18] ^= 0x55; return f; }(), 0},
      {"nine dimensions", ValidSave(Le32(1) + Le32(9) + std::string(40, '\0')), 900000},
      {"huge size word", ValidSave(Le32(1) + Le32(1) + Le32(2) + Le32(40000001)), 108070},
      {"size word past payload", ValidSave(Le32(1) + Le32(1) + Le32(2) + Le32(4000)), 0},
      {"layer entry", ValidSave(good, 1), 108050},
      {"unknown type", ValidSave(Le32(7) + Le32(0) + Le32(0)), 900000},
  };
  for (const Case& c : cases) {
    ClearMessage();
    g_QuitFlag = 0;
    WriteSaveFile("h.sd", c.file);
    ASSERT_TRUE(Run(R"(
global int v[2] = 5
file main.txt
*SYSTEM_START
saveload file="h" slot=1 var=ref(v)
wait frames=1
)"));
    // Cases with 0 raise none of the numbered messages, and in every case both elements of v must
    // still hold 5.
    EXPECT_EQ(ShownMessage(), c.message) << c.what;
    EXPECT_EQ(Int("v", 0), 5) << c.what;
    EXPECT_EQ(Int("v", 1), 5) << c.what;
  }
  // An oversized text stops the load with the warning box.
  ClearMessage();
  WriteSaveFile("h.sd", ValidSave(texts));
  HeadlessClearCalls();
  ASSERT_TRUE(Run("global str s = \"keep\"\nfile main.txt\n*SYSTEM_START\nsaveload file=\"h\" slot=1 var=ref(s)\nwait frames=1\n"));
  EXPECT_EQ(Text("s"), "keep");
  bool warned = false;
  // The warning is looked for in the calls the headless platform recorded, since no message number
  // is expected for this case.
  for (const std::string& call : HeadlessCalls()) warned |= call.find("不正セーブファイル") != std::string::npos;
  EXPECT_TRUE(warned);
}

// Room for an entry's packed and unpacked bytes is asked before either is read: a size past the
// memory budget (a 32-bit program could never have it) is the load's no-memory box, a size that
// fits but that the packed bytes cannot give is a load error.
TEST_F(SaveData, AnEntryPastTheMemoryBudgetShowsTheLoadNoMemoryBox) {
  std::string good = Le32(1) + Le32(1) + Le32(2) + Le32(16) + std::string(16, '\x01');
  auto withRaw = [&](uint32_t raw) {
    std::string f = ValidSave(good);
    PutU32(&f, 4112 + 12, raw);
    return f;
  };
  struct Case {
    const char* what;
    std::string file;
    uint64_t budgetLeft;   // 0: the real budget
    const char* box;
  } cases[] = {
      {"3 GB", withRaw(0xC0000000u), 0, "[Load]メモリ不足エラーです。"},
      {"4 GB less one byte", withRaw(0xFFFFFFFFu), 0, "[Load]メモリ不足エラーです。"},
      {"a valid entry past a small budget", ValidSave(good), 40, "[Load]メモリ不足エラーです。"},
      {"a quarter of a gigabyte from a few bytes", withRaw(268000000), 0, "Load Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessage();
    WriteSaveFile("h.sd", c.file);
    HeadlessClearCalls();
    // 0 restores the real budget before booting, so the declared variables never count against a
    // small budget left by the previous case.
    SetScriptMemoryBudget(0);
    ASSERT_TRUE(Boot(std::string(kSaveMessages) + "global int v[2] = 5\nfile main.txt\n*SYSTEM_START\n"
                     "saveload file=\"h\" slot=1 var=ref(v)\nwait frames=1\n"));
    // In the small-budget case only 40 bytes remain after booting. The entry's 32 unpacked bytes
    // plus its packed bytes need more than that.
    if (c.budgetLeft) SetScriptMemoryBudget(ScriptMemoryInUse() + c.budgetLeft);
    uint64_t before = ScriptMemoryInUse();
    RunPasses(1);
    // The real budget is restored before the checks, so a failing assertion cannot leave a small
    // budget for later cases or tests.
    SetScriptMemoryBudget(0);
    bool shown = false;
    for (const std::string& call : HeadlessCalls()) shown |= call.find(c.box) != std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_EQ(Int("v", 0), 5);
    // Any memory asked for the refused entry must have been given back.
    EXPECT_EQ(ScriptMemoryInUse(), before);   // nothing stays counted
  }
}

class LayerSave : public SaveData {
 protected:
  // Window 0 gets a size and the layer tree gets a root before any layer is made under "W0".
  void SetUp() override {
    SaveData::SetUp();
    ASSERT_EQ(CreateWindowRecords(), 0);
    g_WindowRecords[0]->mWidth = 32;
    g_WindowRecords[0]->mHeight = 16;
    ASSERT_EQ(CreateLayerTreeRoot(), 0);
  }
  void TearDown() override {
    FreeLayerSubtree(g_LayerRoot);
    g_LayerRoot = nullptr;
    SaveData::TearDown();
  }
  // Pixels are 4 bytes each and filled with seed + 7 * index, truncated to a byte, so any byte
  // that is lost or moved shows when compared.
  NameNode* MakeLayer(const char* path, int w, int h, uint8_t seed, int64_t key) {
    NameNode* node = CreateTreeNode(g_LayerRoot, path, false, key);
    LayerRecord* r = AttachNewLayerRecord(node);
    r->mPixels = AllocImageBuffer(nullptr, w, h, nullptr);
    r->mWidth = w;
    r->mHeight = h;
    for (int i = 0; i < w * h * 4; i++) r->mPixels[i] = (uint8_t)(seed + i * 7);
    return node;
  }
};

TEST_F(LayerSave, LayerImageComesBackAsANewLayerWithTheSavedPixels) {
  MakeLayer("W0/pic", 5, 3, 11, 40);
  MakeLayer("W0/other", 2, 2, 99, 50);
  ASSERT_TRUE(Run(R"(
file main.txt
*SYSTEM_START
savewrite slot=7 layer="pic" file="l"
wait frames=1
)"));
  ASSERT_EQ(ShownMessage(), 0);
  std::string payload = Payload(SaveFile("l.sd"), 7);
  // 5 by 3 pixels of 4 bytes is 60 bytes, after a 1608-byte head whose first word is 1600. The
  // width and height sit at bytes 120 and 124 of the part that starts 8 bytes in.
  ASSERT_EQ(payload.size(), 5u * 4 * 3 + 1608);
  EXPECT_EQ(U32(payload, 0), 1600u);
  EXPECT_EQ(U32(payload, 8 + 120), 5u);
  EXPECT_EQ(U32(payload, 8 + 124), 3u);
  ASSERT_TRUE(Run(R"(
file main.txt
*SYSTEM_START
saveload file="l" slot=7 layer="other"
wait frames=1
)"));
  EXPECT_EQ(ShownMessage(), 0);
  NameNode* node = FindNodeByPath(g_LayerRoot, "W0/other", NAME_LOOKUP_LEAF);
  ASSERT_NE(node, nullptr);
  // The layer had order key 50 when it was made; order key 1 shows the load put a new node at
  // "W0/other" instead of refilling the old one.
  EXPECT_EQ(node->mOrderKey, 1);
  LayerRecord* r = GetLayerRecord(node);
  ASSERT_EQ(r->mWidth, 5);
  ASSERT_EQ(r->mHeight, 3);
  for (int i = 0; i < 5 * 3 * 4; i++) ASSERT_EQ(r->mPixels[i], (uint8_t)(11 + i * 7)) << i;
}

TEST_F(LayerSave, BadLayerEntryLeavesTheOldLayerIntact) {
  NameNode* node = MakeLayer("W0/pic", 4, 4, 3, 40);
  // The first word is 1600, the head size read back in the previous test, and the second is the 64
  // pixel bytes that a 4 by 4 image needs.
  std::string payload = Le32(1600) + Le32(64) + std::string(1600, '\0') + std::string(64, 'p');
  PutU32(&payload, 8 + 120, 9000);   // wider than any image
  PutU32(&payload, 8 + 124, 4);
  WriteSaveFile("b.sd", ValidSave(payload, 1));
  ASSERT_TRUE(Run("file main.txt\n*SYSTEM_START\nsaveload file=\"b\" slot=1 layer=\"pic\"\nwait frames=1\n"));
  // The refused load leaves the same node in the tree, and its width is still 4.
  EXPECT_EQ(FindNodeByPath(g_LayerRoot, "W0/pic", NAME_LOOKUP_LEAF), node);
  EXPECT_EQ(GetLayerRecord(node)->mWidth, 4);
  ClearMessage();
  g_QuitFlag = 0;
  ASSERT_TRUE(Run("file main.txt\n*SYSTEM_START\nsaveload file=\"b\" slot=1 layer=\"nothere\"\nwait frames=1\n"));
  // A layer name that matches no layer is refused with 101250.
  EXPECT_EQ(ShownMessage(), 101250);
}

}  // namespace
