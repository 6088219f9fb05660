// Lookup among many children: each parent's index of names and keys finds exactly what a plain
// walk of the child list finds, through random adds, deletes, moves and renames.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "script/nametree.h"
#include "tests/script/tree_fixture.h"

namespace {

// The lookup as the list defines it: the first child along mNext whose hash (kind bit
// included as the mode asks) and name match.
NameNode* PlainFind(NameNode* parent, const std::string& name, uint8_t mode) {
  uint32_t hash = NameHash(name.data(), name.size()) & 0x7FFFFFFFu;
  for (NameNode* c = parent->mFirstChild; c; c = c->mNext) {
    bool kind = mode == NAME_LOOKUP_LEAF    ? c->mHash == hash
                : mode == NAME_LOOKUP_GROUP ? c->mHash == (hash | 0x80000000u)
                                            : (c->mHash & 0x7FFFFFFFu) == hash;
    if (kind && (size_t)c->mNameLength == name.size() && memcmp(c->mName, name.data(), name.size()) == 0) return c;
  }
  return nullptr;
}

NameNode* PlainNth(NameNode* parent, int32_t n) {
  NameNode* c = parent->mFirstChild;
  for (int32_t i = 1; c && i < n; i++) c = c->mNext;
  return c;
}

class NameIndexTest : public TreeTest {
 protected:
  void TearDown() override {
    for (NameNode* n : loose_) FreeNodeShell(n);
    TreeTest::TearDown();
  }
  std::vector<NameNode*> loose_;   // unlinked, freed at the end
};

}  // namespace

// Children of one parent with names, kinds and keys chosen so that the first match in list
// order is known from the ordering rule alone: keys ascending, and among equal keys the node
// linked last first.
TEST_F(NameIndexTest, AmongManyChildrenTheFirstOfANameInListOrderIsFound) {
  for (int i = 0; i < 2000; i++) Add("f" + std::to_string(i), false, 10 + i % 7);
  NameNode* x5a = Add("x", false, 5);
  NameNode* x3 = Add("x", false, 3);
  NameNode* x5b = Add("x", false, 5);
  NameNode* xGroup = Add("x", true, 4);
  NameNode* yGroup = Add("y", true, 2);
  NameNode* yLeaf = Add("y", false, 2);   // linked later at the same key: stands first
  NameNode* z = Add("z", false, 100);
  struct Case {
    const char* name;
    uint8_t mode;
    NameNode* expected;
  } cases[] = {
      {"x", NAME_LOOKUP_LEAF, x3},    {"x", NAME_LOOKUP_GROUP, xGroup}, {"x", NAME_LOOKUP_ANY, x3},
      {"y", NAME_LOOKUP_LEAF, yLeaf}, {"y", NAME_LOOKUP_GROUP, yGroup}, {"y", NAME_LOOKUP_ANY, yLeaf},
      {"y", 9, yLeaf},                {"z", NAME_LOOKUP_GROUP, nullptr}, {"z", NAME_LOOKUP_ANY, z},
      {"X", NAME_LOOKUP_ANY, nullptr}, {"", NAME_LOOKUP_ANY, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindNodeByPath(root_, c.name, c.mode), c.expected) << c.name << " " << (int)c.mode;
  EXPECT_EQ(FindGroupChild(root_, "y", 1), yGroup);
  EXPECT_EQ(FindNodeByPath(root_, "f1234", NAME_LOOKUP_LEAF)->mOrderKey, 10 + 1234 % 7);

  // The first of a name leaves: the next in list order takes its place.
  UnlinkNode(x3);
  loose_.push_back(x3);
  EXPECT_EQ(FindNodeByPath(root_, "x", NAME_LOOKUP_LEAF), x5b);
  EXPECT_EQ(FindNodeByPath(root_, "x", NAME_LOOKUP_ANY), xGroup);
  UnlinkNode(x5b);
  loose_.push_back(x5b);
  EXPECT_EQ(FindNodeByPath(root_, "x", NAME_LOOKUP_LEAF), x5a);
  // A move to a key before the group's brings the leaf before it.
  UnlinkNode(x5a);
  InsertChildByPriority(root_, x5a, 4);
  EXPECT_EQ(FindNodeByPath(root_, "x", NAME_LOOKUP_ANY), x5a);
  EXPECT_EQ(PlainNth(root_, 3), x5a);   // keys 2, 2, then 4 (x5a linked after the group)
}

TEST_F(NameIndexTest, SwappedNamesAreFoundUnderTheirNewNamesAndKeepTheirKinds) {
  NameNode* folder = Add("d", true, 1);
  std::vector<NameNode*> many;
  for (int i = 0; i < 50; i++) many.push_back(Add("d/m" + std::to_string(i), false, i));
  NameNode* group = Add("d/g", true, 60);
  SwapNodeNames(many[7], group);
  EXPECT_EQ(FindNodeByPath(root_, "d/g", NAME_LOOKUP_LEAF), many[7]);
  EXPECT_EQ(FindNodeByPath(root_, "d/g", NAME_LOOKUP_GROUP), nullptr);
  EXPECT_EQ(FindNodeByPath(root_, "d/m7", NAME_LOOKUP_GROUP), group);
  EXPECT_EQ(FindNodeByPath(root_, "d/m7", NAME_LOOKUP_LEAF), nullptr);
  EXPECT_EQ(many[7]->mHash >> 31, 0u);
  EXPECT_EQ(group->mHash >> 31, 1u);
  EXPECT_EQ(group->mHash & 0x7FFFFFFFu, NameHash("m7", 2) & 0x7FFFFFFFu);
  // Across parents: a child of the root and one of the folder.
  NameNode* top = Add("top", false, 0);
  SwapNodeNames(top, many[20]);
  EXPECT_EQ(FindNodeByPath(root_, "m20", NAME_LOOKUP_LEAF), top);
  EXPECT_EQ(FindNodeByPath(root_, "d/top", NAME_LOOKUP_LEAF), many[20]);
  EXPECT_EQ(FindNodeByPath(root_, "top", NAME_LOOKUP_LEAF), nullptr);
  EXPECT_EQ(many[20]->mParent, folder);
  // An unlinked node takes a name without entering its old parent's index.
  UnlinkNode(many[30]);
  loose_.push_back(many[30]);
  SwapNodeNames(many[30], many[31]);
  EXPECT_EQ(FindNodeByPath(root_, "d/m30", NAME_LOOKUP_LEAF), many[31]);
  EXPECT_EQ(FindNodeByPath(root_, "d/m31", NAME_LOOKUP_LEAF), nullptr);
}

// Random sequences over three parents, with names from a small pool (so namesakes, leaves and
// groups of one name are common) and keys from a small range (so equal keys are common); the
// parents grow far past the size at which the index is built and shrink back below it. After
// every step each lookup of every name in every mode, and every GetNthChild, is compared with
// the plain walk, and each child list with a model kept by the ordering rule (before the first
// child of a key at least as large).
TEST_F(NameIndexTest, RandomChangesKeepEveryLookupEqualToThePlainWalk) {
  NameNode* p = Add("p", true, 1);
  NameNode* q = Add("q", true, 2);
  NameNode* parents[] = {root_, p, q};
  const char* prefixes[] = {"", "p/", "q/"};
  std::vector<std::string> pool;
  for (char c = 'a'; c <= 'l'; c++) pool.push_back(std::string(1, c));
  pool.push_back("\x83\x41");   // a double-byte name
  pool.push_back("long-name-of-a-sprite");
  std::vector<NameNode*> model[3] = {{p, q}, {}, {}};
  auto place = [&](size_t w, NameNode* n) {
    std::vector<NameNode*>& m = model[w];
    size_t at = 0;
    while (at < m.size() && m[at]->mOrderKey < n->mOrderKey) at++;
    m.insert(m.begin() + (long)at, n);
  };
  auto forget = [&](size_t w, NameNode* n) {
    std::vector<NameNode*>& m = model[w];
    for (size_t i = 0; i < m.size(); i++)
      if (m[i] == n) {
        m.erase(m.begin() + (long)i);
        return;
      }
  };
  std::mt19937 random(40);
  auto pick = [&](size_t n) { return (size_t)(random() % n); };
  auto pickKey = [&]() -> int64_t {
    switch (pick(8)) {
      case 0: return INT64_MIN + (int64_t)pick(3);
      case 1: return (int64_t)1 << (32 + pick(20));
      default: return (int64_t)pick(6);
    }
  };
  // A child that is not one of the fixed parents, or null.
  auto pickChild = [&](size_t which) -> NameNode* {
    NameNode* parent = parents[which];
    if (parent->mChildCount == 0) return nullptr;
    NameNode* c = GetNthChild(parent, 1 + (int32_t)pick((size_t)parent->mChildCount));
    return c == p || c == q ? nullptr : c;
  };
  auto check = [&](int step) {
    for (size_t w = 0; w < 3; w++) {
      NameNode* parent = parents[w];
      for (const std::string& name : pool)
        for (uint8_t mode : {(uint8_t)NAME_LOOKUP_LEAF, (uint8_t)NAME_LOOKUP_GROUP, (uint8_t)NAME_LOOKUP_ANY, (uint8_t)5})
          ASSERT_EQ(FindNodeByPath(root_, (prefixes[w] + name).c_str(), mode), PlainFind(parent, name, mode))
              << "step " << step << " parent " << w << " name " << name << " mode " << (int)mode;
      const std::string numbered = "n" + std::to_string(pick(400));
      ASSERT_EQ(FindNodeByPath(root_, (prefixes[w] + numbered).c_str(), NAME_LOOKUP_ANY),
                PlainFind(parent, numbered, NAME_LOOKUP_ANY))
          << "step " << step << " " << numbered;
      ASSERT_EQ(FindGroupChild(parent, "c", 1), PlainFind(parent, "c", NAME_LOOKUP_GROUP)) << step;
      for (int32_t n = -1; n <= parent->mChildCount + 1; n++)
        ASSERT_EQ(GetNthChild(parent, n), PlainNth(parent, n)) << "step " << step << " n " << n;
      std::vector<NameNode*> list;
      for (NameNode* c = parent->mFirstChild; c; c = c->mNext) list.push_back(c);
      ASSERT_EQ(list, model[w]) << "step " << step << " parent " << w;
    }
  };
  int step = 0;
  // Grow, shrink below the index size, grow again: adds outweigh deletes, then the reverse.
  for (int phase = 0; phase < 4; phase++) {
    bool growing = phase % 2 == 0;
    for (int k = 0; k < 700; k++, step++) {
      size_t w = pick(3);
      int what = (int)pick(10);
      if (what < (growing ? 5 : 2)) {
        // Numbered names make the parents large; pool names make namesakes.
        std::string name = pick(3) == 0 ? pool[pick(pool.size())] : "n" + std::to_string(pick(400));
        place(w, Add(prefixes[w] + name, pick(4) == 0, pickKey()));
      } else if (what < 7) {
        if (NameNode* victim = pickChild(w)) {
          forget(w, victim);
          UnlinkNode(victim);
          FreeNodeShell(victim);
        }
      } else if (what < 9) {
        if (NameNode* moved = pickChild(w)) {
          UnlinkNode(moved);
          moved->mPrev = moved->mNext = nullptr;
          InsertChildByPriority(parents[w], moved, pick(2) ? pickKey() : moved->mOrderKey);
          forget(w, moved);
          place(w, moved);
        }
      } else {
        SwapNodeNames(pickChild(w), pickChild(pick(3)));
      }
      check(step);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(g_QuitFlag.load(), 0);
}
