// A test's own named-object tree: a root made for each test and freed with all below it after.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "script/nametree.h"
#include "tests/support/engine_fixture.h"

class TreeTest : public HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    root_ = AllocTreeRoot();
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    FreeTree(root_);
    HeadlessTest::TearDown();
  }
  static void FreeTree(NameNode* node) {
    for (NameNode* c = node->mFirstChild; c;) {
      NameNode* next = c->mNext;
      FreeTree(c);
      c = next;
    }
    FreeNodeShell(node);
  }
  NameNode* Add(const std::string& path, bool group, int64_t key) {
    NameNode* n = CreateTreeNode(root_, path.c_str(), group, key);
    EXPECT_NE(n, nullptr) << path;
    return n;
  }
  NameNode* root_ = nullptr;
};
