// The shared layer operations: assignment operators, group-layer creation, priorities, swaps.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/layers/layer_fixture.h"

namespace {

using LayerOpsTest = LayerTreeTest;

// One row of the table: an operator code, the value before and the operand, then what each of the
// three apply functions must return for them; clamped is the result under the 0..256 bound and
// atLeast under a minimum of 1, the bounds the loop passes.
struct OpCase {
  int32_t op;
  int64_t current, operand;
  int64_t plain, clamped, atLeast;   // clamped to 0..256, at least 1
};

// Every row goes through all three forms with the same inputs, so a row shows how a bound changes
// one result: ASSIGN_SUB of 10 from 5 gives -5 plainly, 0 under 0..256 and 1 under the minimum of
// 1. Dividing by zero and the unknown codes 7 and -1 leave the current value as it was.
TEST(AssignOps, EachFormCombinesAndBoundsAsItShould) {
  const OpCase cases[] = {
      {ASSIGN_SET, 5, 300, 300, 300, 300},
      {ASSIGN_SET, 5, 0, 0, 0, 0},
      {ASSIGN_ADD, 200, 300, 500, 256, 500},
      {ASSIGN_ADD, 200, -300, -100, -100, -100},
      {ASSIGN_SUB, 5, 10, -5, 0, 1},
      {ASSIGN_SUB, 100, -300, 400, 400, 400},
      {ASSIGN_MUL, 100, 3, 300, 256, 300},
      {ASSIGN_MUL, 100, -1, -100, 0, 1},
      {ASSIGN_DIV, 100, 0, 100, 100, 100},
      {ASSIGN_DIV, -7, 2, -3, 0, 1},
      {ASSIGN_DIV, 7, 2, 3, 3, 3},
      {7, 42, 1, 42, 42, 42},
      {-1, 42, 1, 42, 42, 42},
      // Extremes: plain arithmetic wraps, the bounded forms land on their bound.
      {ASSIGN_ADD, INT64_MAX, 1, INT64_MIN, 256, INT64_MAX},
      {ASSIGN_SUB, INT64_MIN, 1, INT64_MAX, 0, 1},
      {ASSIGN_MUL, INT64_MAX, 2, -2, 256, INT64_MAX},
      {ASSIGN_DIV, INT64_MIN, -1, INT64_MIN, 256, INT64_MAX},
      {ASSIGN_ADD, 200, INT64_MAX, INT64_MIN + 199, 256, INT64_MAX},
  };
  for (const OpCase& c : cases) {
    // One loop checks every row, so the trace labels each failure with the row's operator and
    // inputs.
    SCOPED_TRACE("op " + std::to_string(c.op) + " " + std::to_string(c.current) + " " + std::to_string(c.operand));
    EXPECT_EQ(ApplyAssignOp(c.op, c.current, c.operand), c.plain);
    EXPECT_EQ(ApplyAssignOpClamped(c.op, c.current, c.operand, 0, 256), c.clamped);
    EXPECT_EQ(ApplyAssignOpAtLeast(c.op, c.current, c.operand, 1), c.atLeast);
  }
}

TEST_F(LayerOpsTest, PriorityChangesResortSiblingsAndSwapsWorkAcrossParents) {
  // a, b and c sit directly under the window root w0_ with keys 1, 2 and 3; g is a group at key 4
  // holding d at 10 and e at 20.
  NameNode* a = AddLayer("a", false, 1);
  NameNode* b = AddLayer("b", false, 2);
  NameNode* c = AddLayer("c", false, 3);
  NameNode* g = AddLayer("g", true, 4);
  NameNode* d = AddLayer("g/d", false, 10);
  AddLayer("g/e", false, 20);
  // Setting the key a node already has returns 0; a real change returns 1.
  EXPECT_EQ(SetNodePriority(a, 1), 0);
  // a moves to key 3 and lands before c, which also has 3, so the order becomes b, a, c, g and the
  // child count stays at four.
  EXPECT_EQ(SetNodePriority(a, 3), 1);
  // A new key goes before siblings with an equal key.
  EXPECT_EQ(w0_->mFirstChild, b);
  EXPECT_EQ(b->mNext, a);
  EXPECT_EQ(a->mNext, c);
  EXPECT_EQ(w0_->mChildCount, 4);
  // The swap crosses parents: b takes 10 and becomes the root's last child, after g at 4, while d
  // takes 2 and becomes first in g, before e at 20.
  EXPECT_EQ(SwapNodePriorities(b, d), 1);
  EXPECT_EQ(b->mOrderKey, 10);
  EXPECT_EQ(d->mOrderKey, 2);
  EXPECT_EQ(w0_->mLastChild, b);
  EXPECT_EQ(g->mFirstChild, d);
  EXPECT_EQ(SwapNodePriorities(a, c), 0);   // equal keys
}

TEST_F(LayerOpsTest, SwappingALeafWithAGroupMovesNamesButKeepsKinds) {
  NameNode* leaf = AddLayer("leaf", false, 1, 2, 2);
  NameNode* group = AddLayer("grp", true, 2, 4, 4);
  LayerRecord* rl = GetLayerRecord(leaf);
  LayerRecord* rg = GetLayerRecord(group);
  rl->mX = 7;
  rl->mOpacity = 10;
  rg->mX = 9;
  // Mode 1 swaps names and positions while each node keeps its own record and kind, so a leaf
  // lookup of grp now finds the leaf node.
  EXPECT_EQ(SwapLayers(leaf, group, 1), 0);
  EXPECT_STREQ(leaf->mName, "grp");
  EXPECT_STREQ(group->mName, "leaf");
  EXPECT_EQ(FindNodeByPath(g_LayerRoot, "W0/grp", NAME_LOOKUP_LEAF), leaf);
  EXPECT_EQ(FindNodeByPath(g_LayerRoot, "W0/leaf", NAME_LOOKUP_GROUP), group);
  // The top bit of mHash separates the kinds here: clear on the leaf node, set on the group node,
  // and the swap leaves both as they were.
  EXPECT_EQ(leaf->mHash >> 31, 0u);
  EXPECT_EQ(group->mHash >> 31, 1u);
  EXPECT_EQ(GetLayerRecord(leaf), rl);
  EXPECT_EQ(rl->mX, 9);
  EXPECT_EQ(rg->mX, 7);
  EXPECT_EQ(rl->mOpacity, 10);   // mode 1 moves positions only
  // Mode 2 moves the opacity too, so the 10 set on the leaf's record ends up in the group's
  // record.
  SwapLayers(leaf, group, 2);
  EXPECT_EQ(rg->mOpacity, 10);
}

TEST_F(LayerOpsTest, GroupLayerCreationChecksTheCanvasBeforeTouchingTheTree) {
  LayerRecord* r = CreateImageLayer("W0/g", 3, 2, 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mWidth, 3);
  EXPECT_EQ(r->mHeight, 2);
  // A 3 by 2 layer holds 3 * 2 * 4 = 24 bytes, all zero, and its dirty rectangle ends at width - 1
  // = 2 and height - 1 = 1.
  for (int i = 0; i < 24; i++) EXPECT_EQ(r->mPixels[i], 0);
  EXPECT_EQ(r->mWholeDirty, 1);
  EXPECT_EQ(r->mDirtyRect[2], 2);
  EXPECT_EQ(r->mDirtyRect[3], 1);
  int children = w0_->mChildCount;
  // A width of 8193 is refused with message 100010 before any node is added, which the unchanged
  // child count confirms.
  EXPECT_EQ(CreateImageLayer("W0/big", 8193, 1, 5), nullptr);
  EXPECT_EQ(ShownMessageId(), 100010);
  EXPECT_EQ(w0_->mChildCount, children);
  // Clearing the last dialog lets each ShownMessageId see only the next failure: a null path gives
  // 900020, a path through a missing group 100230.
  ResetMessageState();
  EXPECT_EQ(CreateImageLayer(nullptr, 1, 1, 5), nullptr);
  EXPECT_EQ(ShownMessageId(), 900020);
  ResetMessageState();
  EXPECT_EQ(CreateImageLayer("W0/nothere/x", 1, 1, 5), nullptr);
  EXPECT_EQ(ShownMessageId(), 100230);
}

TEST_F(LayerOpsTest, TheWindowRootCanvasStartsClearAndCanBeRegrownAndReplaced) {
  LayerRecord* r = GetLayerRecord(w0_);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->mPixels, nullptr);
  EXPECT_EQ(r->mWidth, 640);
  EXPECT_EQ(r->mHeight, 480);
  const size_t bytes = size_t(640) * 480 * 4;
  for (size_t i = 0; i < bytes; i++) ASSERT_EQ(r->mPixels[i], 0) << i;
  EXPECT_EQ(r->mWholeDirty, 1);
  // The dirty rectangle covers the whole 640 by 480 canvas, ending at 639 and 479.
  EXPECT_EQ(r->mDirtyRect[2], 639);
  EXPECT_EQ(r->mDirtyRect[3], 479);
  // Drawn on, regrown (keeping what fits) and replaced: each old canvas goes back its own way.
  r->mPixels[0] = 0x11;
  r->mPixels[bytes - 1] = 0x22;
  // Growing to 800 by 600 keeps the old bytes at their offsets, from 0 up to bytes - 1 = 1228799,
  // rather than moving them row by row.
  ImageBuffer* grown = AllocImageBuffer(r->mPixels, 800, 600, nullptr);
  ASSERT_NE(grown, nullptr);
  r->mPixels = grown;
  EXPECT_EQ(grown[0], 0x11);
  EXPECT_EQ(grown[bytes - 1], 0x22);
  ImageBuffer* again = AllocZeroedImageBuffer(2, 2);
  ASSERT_NE(again, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(again[i], 0);
  // The grown buffer goes back through FreeImageBuffer, and the zeroed 2 by 2 buffer takes its
  // place on the record.
  FreeImageBuffer(r->mPixels);
  r->mPixels = again;
}

}  // namespace
