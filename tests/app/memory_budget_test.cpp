// The one budget for what scripts make the runtime hold: scripts that ask for memory without end
// get the no-memory message once the budget is spent, and what is freed is given back.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "app/memory_budget.h"
#include "app/menus.h"
#include "app/window.h"
#include "layers/layer.h"
#include "script/nametree.h"
#include "tests/support/script_fixture.h"

namespace {

constexpr uint64_t TEST_BUDGET = uint64_t(48) << 20;
// The no-memory message is the runtime's own text, whatever the game's table holds.
bool NoMemoryShown() {
  const char* text = LastErrorDialogText();
  return text && strstr(text, LookupMessageText(100010)) != nullptr;
}

class MemoryBudgetTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    before_ = ScriptMemoryInUse();
    SetScriptMemoryBudget(before_ + TEST_BUDGET);
  }
  void TearDown() override {
    ScriptTest::TearDown();
    SetScriptMemoryBudget(0);
  }
  // Runs `body` as the main script's start, for as many passes as it takes.
  bool Run(const std::string& declarations, const std::string& body, int passes = 1) {
    if (!Boot(declarations + "file main.txt\n*SYSTEM_START\n" + body + "\nwait frames=1\n")) return false;
    RunPasses(passes);
    return true;
  }
  uint64_t before_ = 0;
};

// A text of 4,096 bytes, doubled up from one character.
const char kBigText[] = "big = \"x\"\nloop 12\n  big += big\nendloop\n";

struct Bomb {
  const char* what;
  std::string declarations, body;
};

// Each would hold far more than the budget: the no-memory message comes first, and what is held
// stays inside the budget.
TEST_F(MemoryBudgetTest, ScriptsThatAskWithoutEndGetTheNoMemoryMessage) {
  std::string manyArrays;
  // Twelve arrays of a million integers: 96 MB.
  for (int i = 0; i < 12; i++) manyArrays += "dim int a" + std::to_string(i) + "[1000000] = 7\n";
  const Bomb bombs[] = {
      {"texts", "global str t[100000] = \"\"\nglobal str big = \"\"\nglobal int k = 0\n",
       std::string(kBigText) + "loop 100000\n  t[k] = big\n  k += 1\nendloop\n"},
      {"integer arrays", "", manyArrays},
      {"real arrays", "", "dim real r[4000000] = 0.5\ndim real s[4000000] = 0.5\n"},
      {"a resized array", "global int big[3000000] = 0\nglobal int grow[10] = 0\n",
       "varutil a=ref(grow) size=4000000\n"},
  };
  for (const Bomb& b : bombs) {
    SCOPED_TRACE(b.what);
    ClearMessage();
    ASSERT_TRUE(Run(b.declarations, b.body));
    EXPECT_TRUE(NoMemoryShown());
    EXPECT_LE(ScriptMemoryInUse(), before_ + TEST_BUDGET);
    ReleaseScriptEngine();
    ResetScriptEngine(folder_.path());
    EXPECT_EQ(ScriptMemoryInUse(), before_) << "all given back when the game's state goes";
  }
}

// What a script frees goes back to the budget: the same work done over and over never runs out.
TEST_F(MemoryBudgetTest, FreedStorageIsGivenBack) {
  // Each round holds 32 MB at its height, two thirds of the budget: a round that did not give
  // back everything of the one before would run out at the second.
  std::string round =
      "dim int a[2000000] = 1\n"                    // 16 MB
      "dim str t[2000] = \"\"\n"                   // texts of 4 KB: 8 MB
      "k = 0\nloop 2000\n  t[k] = big\n  k += 1\nendloop\n"
      "varutil a=ref(a) size=1000000\n"            // 8 MB more while it moves, then 8 MB less
      "dim int a[1] = 0\ndim str t[1] = \"\"\n";
  std::string body = kBigText;
  for (int i = 0; i < 5; i++) body += round;
  ASSERT_TRUE(Run("global str big = \"\"\nglobal int k = 0\n", body));
  EXPECT_EQ(ShownMessage(), 0);
  EXPECT_FALSE(NoMemoryShown());
  ReleaseScriptEngine();
  ResetScriptEngine(folder_.path());
  EXPECT_EQ(ScriptMemoryInUse(), before_);
}

// The trees of layers, tasks and menu items as a game has them, beside the script engine; the
// budget is small, so a game reaches it with a few hundred objects.
class NamedObjectBudgetTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    window_.mWidth = 64;
    window_.mHeight = 48;
    g_WindowRecords[0] = &window_;
    ASSERT_EQ(CreateLayerTreeRoot(), 0);
    ASSERT_EQ(CreateMenuTreeRoot(), 0);
    before_ = ScriptMemoryInUse();
  }
  void TearDown() override {
    SetScriptMemoryBudget(0);
    DestroyAllMenuSets();
    DeleteMenuSubtree(g_MenuRoot);
    FreeLayerSubtree(g_LayerRoot);
    g_LayerRoot = nullptr;
    g_WindowRecords[0] = nullptr;
    ScriptTest::TearDown();
  }
  // The objects a game made, freed as the game's end would free them: what the budget still
  // counts beyond `before_` then is a leak.
  void FreeGameObjects() {
    DestroyAllMenuSets();
    DeleteMenuSubtree(g_MenuRoot);
    ASSERT_EQ(CreateMenuTreeRoot(), 0);
    FreeLayerChildren(window_.mRootLayer);
    ReleaseScriptEngine();
    ResetScriptEngine(folder_.path());
  }
  WindowRecord window_{};
  uint64_t before_ = 0;
};

struct NodeRoute {
  const char* what;
  std::string make;     // one more object, named by the text `n` (made from the counter k)
  const char* folder;   // where the objects go: a layer, menu or task path
  int tree;             // 0 layers, 1 menu items, 2 tasks
};

// A game that makes objects without end, each with a small name and no picture, meets the
// budget: the no-memory message ends it, every object made before stays whole in its tree, the
// refused one is nowhere, and everything is given back when the objects go.
TEST_F(NamedObjectBudgetTest, ObjectsOfEveryTreePastTheBudgetGetTheNoMemoryMessage) {
  constexpr uint64_t BUDGET = uint64_t(4) << 20;
  const NodeRoute routes[] = {
      {"layers", "n = \"L\" + str(k)\nlayer name=n file=\"\" priority=1\n", "W0", 0},
      {"layers sharing one record", "n = \"H\" + str(k)\nlayer name=n share=\"S\" priority=1\n", "W0", 0},
      {"layer groups", "n = \"G\" + str(k) + \"/\"\nlayer name=n width=1 height=1 priority=1\n", "W0", 0},
      {"menu items", "n = \"M\" + str(k)\nmenuitem path=n caption=\"item\" priority=1\n", "M0", 1},
      {"menu folders", "n = \"F\" + str(k) + \"/\"\nmenuitem path=n caption=\"folder\" priority=1\n", "M0", 1},
      {"tasks", "n = \"T\" + str(k)\ntaskstart name=n label=\"IDLE\"\n", "", 2},
  };
  for (const NodeRoute& r : routes) {
    SCOPED_TRACE(r.what);
    ClearMessage();
    // The whole game and its first objects fit; the budget ends after a few hundred more.
    SetScriptMemoryBudget(before_ + BUDGET);
    ASSERT_TRUE(Boot("global int k = 0\nglobal str n = \"\"\nfile main.txt\n*SYSTEM_START\n"
                     "layer name=\"S\" file=\"\" priority=1\n*more\n" + r.make +
                     "k += 1\njump more\n*IDLE\nwait frames=100000\n"));
    RunPasses(1);
    EXPECT_TRUE(NoMemoryShown());
    EXPECT_LE(ScriptMemoryInUse(), before_ + BUDGET);
    int64_t made = Int("k");
    EXPECT_GT(made, 100);
    NameNode* root = r.tree == 0 ? g_LayerRoot : r.tree == 1 ? g_MenuRoot : g_TaskRoot;
    NameNode* folder = r.folder[0] ? FindNodeByPath(root, r.folder, NAME_LOOKUP_GROUP) : root;
    ASSERT_NE(folder, nullptr);
    // The task tree's root holds SYSTEM beside the tasks made.
    int64_t kept = 0;
    for (NameNode* c = folder->mFirstChild; c; c = c->mNext) {
      if (c->mName[0] != r.make[5]) continue;
      kept++;
      EXPECT_NE(c->mPayload, nullptr) << c->mName;
    }
    EXPECT_EQ(kept, made) << "each object made before the refused one stays, the refused one is not there";
    SetScriptMemoryBudget(0);
    FreeGameObjects();
    EXPECT_EQ(ScriptMemoryInUse(), before_) << "all given back when the objects go";
  }
}

// A menu set copies the items it shows: a pop-up of a folder of many items past the budget gets
// the no-memory message, and the set and the tree are given back whole.
TEST_F(NamedObjectBudgetTest, AMenuSetPastTheBudgetGetsTheNoMemoryMessage) {
  ASSERT_TRUE(Boot("global int k = 0\nglobal str n = \"\"\nfile main.txt\n*SYSTEM_START\n"
                   "menuitem path=\"big/\" caption=\"big\" priority=1\nloop 2000\n"
                   "  n = \"big/M\" + str(k)\n  menuitem path=n caption=\"an item of the pop-up menu\" priority=1\n"
                   "  k += 1\nendloop\nwait frames=1\npopupmenu path=\"big/\" show=1\nwait frames=100000\n"));
  RunPasses(1);
  ASSERT_EQ(ShownMessage(), 0);
  uint64_t tree = ScriptMemoryInUse();
  // Room for a few items of the set, not for two thousand.
  SetScriptMemoryBudget(tree + 4096);
  RunPasses(1);
  EXPECT_TRUE(NoMemoryShown());
  EXPECT_LE(ScriptMemoryInUse(), tree + 4096);
  EXPECT_EQ(FindNodeByPath(g_MenuRoot, "M0/big", NAME_LOOKUP_GROUP)->mChildCount, 2000) << "the tree stays as it was";
  DestroyAllMenuSets();
  EXPECT_EQ(ScriptMemoryInUse(), tree) << "the set gives back all it took";
  SetScriptMemoryBudget(0);
  FreeGameObjects();
  EXPECT_EQ(ScriptMemoryInUse(), before_);
}

}  // namespace
