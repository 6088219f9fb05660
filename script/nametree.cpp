// Named-object trees: path normalisation, lookup through each parent's index of names and
// keys, sorted insertion, unlinking, renaming, node creation and the menu tree's root.
#include "script/nametree.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "app/engine.h"
#include "app/format_keys.h"
#include "app/hooks.h"
#include "app/memory_budget.h"

NameNode* g_LayerRoot;
NameNode* g_MenuRoot;
NameNode* g_TaskRoot;
NameNode* g_SoundRoot;
char g_LayerFolder[OBJECT_PATH_BYTES];
char g_MenuFolder[OBJECT_PATH_BYTES];
char g_TaskFolder[OBJECT_PATH_BYTES];
char g_SoundFolder[OBJECT_PATH_BYTES];

namespace {

constexpr uint32_t GROUP_BIT = 0x80000000u;
constexpr uint32_t HASH_MASK = 0x7FFFFFFFu;

bool IsPathSpecial(char c) { return c == '.' || c == ':' || c == '/'; }

// Whether sibling `a` stands before sibling `b`: by key, and among equal keys the later
// linked first. Every link goes through InsertChildByPriority, so this is the list's order.
inline bool StandsBefore(const NameNode* a, const NameNode* b) {
  return a->mOrderKey < b->mOrderKey || (a->mOrderKey == b->mOrderKey && a->mLinkStamp > b->mLinkStamp);
}

inline bool HasName(const NameNode* n, const char* name, size_t length) {
  return (size_t)n->mNameLength == length && memcmp(n->mName, name, length) == 0;
}

}  // namespace

// A parent's children by name and kind, and by order key. Below INDEX_MIN_CHILDREN children a
// walk of the list is as quick and no index is kept; from there on, finding a child by name and
// finding where a new child goes cost the same among 10 children or 100,000. The index counts
// against the script memory budget with its nodes: its slot table as counted memory, the record
// and each order key's entry as KEY_ENTRY_BYTES; without the room a parent goes on without one.
struct NameSlot {
  NameNode* mFirst;   // null for a free slot; else the first sibling of the name and kind
  NameNode* mLast;    // the last one, along mSameNext
};
struct ChildIndex {
  NameSlot* mSlots;   // open addressing, linear probing, at most half in use
  uint32_t mMask;     // slot count - 1, the count a power of two
  uint32_t mUsed;
  std::map<int64_t, NameNode*> mFirstOfKey;   // each order key's first child in the list
};

namespace {

constexpr int32_t INDEX_MIN_CHILDREN = 8;
constexpr uint32_t INDEX_MIN_SLOTS = 16;
// One entry of an index's tree of order keys as the heap holds it: a red-black tree node of a
// key and a pointer (48 bytes) in malloc's 64-byte block.
constexpr uint64_t KEY_ENTRY_BYTES = 64;

// What an index counts besides its slot table.
uint64_t IndexRecordBytes(const ChildIndex* index) {
  return sizeof(ChildIndex) + index->mFirstOfKey.size() * KEY_ENTRY_BYTES;
}

uint32_t SlotStart(uint32_t hash, uint32_t mask) {
  // The kind bit is folded in, so a leaf and a group of one name start apart.
  uint32_t h = hash * 0x9E3779B1u;
  return (h ^ (h >> 15)) & mask;
}

// The slot of the name and hash (kind bit included), or the free slot where it would go; the
// table is never full, so the probe ends.
uint32_t FindSlot(const NameSlot* slots, uint32_t mask, uint32_t hash, const char* name, size_t length) {
  for (uint32_t i = SlotStart(hash, mask);; i = (i + 1) & mask) {
    const NameNode* n = slots[i].mFirst;
    if (!n || (n->mHash == hash && HasName(n, name, length))) return i;
  }
}

uint32_t SlotOf(const ChildIndex* index, const NameNode* node) {
  return FindSlot(index->mSlots, index->mMask, node->mHash, node->mName, (size_t)node->mNameLength);
}

void DropIndex(NameNode* parent) {
  if (!parent->mChildIndex) return;
  GiveScriptMemory(IndexRecordBytes(parent->mChildIndex));
  FreeCountedMemory(parent->mChildIndex->mSlots);
  delete parent->mChildIndex;
  parent->mChildIndex = nullptr;
}

// Moves every name into a table of `slots` slots (a power of two); false when there is no
// memory for it, the old table then still in place.
bool Rehash(ChildIndex* index, uint32_t slots) {
  NameSlot* fresh = static_cast<NameSlot*>(AllocCountedMemory((size_t)slots * sizeof(NameSlot)));
  if (!fresh) return false;
  if (index->mSlots) {
    for (uint32_t i = 0; i <= index->mMask; i++) {
      const NameSlot& s = index->mSlots[i];
      if (!s.mFirst) continue;
      uint32_t at = SlotStart(s.mFirst->mHash, slots - 1);
      while (fresh[at].mFirst) at = (at + 1) & (slots - 1);
      fresh[at] = s;
    }
    FreeCountedMemory(index->mSlots);
  }
  index->mSlots = fresh;
  index->mMask = slots - 1;
  return true;
}

// Puts a linked child among the siblings of its name and kind, at its place in child order.
// False when the table could not grow.
bool IndexName(ChildIndex* index, NameNode* node) {
  node->mSamePrev = node->mSameNext = nullptr;
  NameSlot* s = &index->mSlots[SlotOf(index, node)];
  if (!s->mFirst) {
    s->mFirst = s->mLast = node;
    index->mUsed++;
    return index->mUsed * 2 <= index->mMask + 1 || Rehash(index, (index->mMask + 1) * 2);
  }
  if (StandsBefore(node, s->mFirst)) {
    node->mSameNext = s->mFirst;
    s->mFirst->mSamePrev = node;
    s->mFirst = node;
    return true;
  }
  // From the end: a child linked after its namesakes is the common case.
  NameNode* after = s->mLast;
  while (StandsBefore(node, after)) after = after->mSamePrev;
  node->mSamePrev = after;
  node->mSameNext = after->mSameNext;
  if (after->mSameNext) after->mSameNext->mSamePrev = node;
  else s->mLast = node;
  after->mSameNext = node;
  return true;
}

// Empties slot i and moves later slots of its probe run back, so that no probe stops short.
void EraseSlot(ChildIndex* index, uint32_t i) {
  uint32_t mask = index->mMask;
  for (uint32_t j = i;;) {
    j = (j + 1) & mask;
    NameNode* n = index->mSlots[j].mFirst;
    if (!n) break;
    uint32_t home = SlotStart(n->mHash, mask);
    // A slot whose home lies cyclically in (i, j] stays where it is.
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    index->mSlots[i] = index->mSlots[j];
    i = j;
  }
  index->mSlots[i] = NameSlot{};
  index->mUsed--;
}

// Takes a child out of the siblings of its name; false when it was not among them (a node
// already unlinked).
bool UnindexName(ChildIndex* index, NameNode* node) {
  uint32_t i = SlotOf(index, node);
  NameSlot* s = &index->mSlots[i];
  if (!node->mSamePrev && s->mFirst != node) return false;
  if (node->mSamePrev) node->mSamePrev->mSameNext = node->mSameNext;
  else s->mFirst = node->mSameNext;
  if (node->mSameNext) node->mSameNext->mSamePrev = node->mSamePrev;
  else s->mLast = node->mSamePrev;
  node->mSamePrev = node->mSameNext = nullptr;
  if (!s->mFirst) EraseSlot(index, i);
  return true;
}

// Builds the index of a parent's children; without memory for it the parent goes on without.
void BuildIndex(NameNode* parent) {
  if (!TakeScriptMemory(sizeof(ChildIndex))) return;
  ChildIndex* index = new (std::nothrow) ChildIndex{};
  if (!index) return GiveScriptMemory(sizeof(ChildIndex));
  parent->mChildIndex = index;
  uint32_t slots = INDEX_MIN_SLOTS;
  while (slots < (uint32_t)parent->mChildCount * 2) slots *= 2;
  if (!Rehash(index, slots)) return DropIndex(parent);
  // The list is in child order, so each child is the last of its name so far and a key's first
  // child is the first met.
  for (NameNode* c = parent->mFirstChild; c; c = c->mNext) {
    if (index->mFirstOfKey.empty() || index->mFirstOfKey.rbegin()->first != c->mOrderKey) {
      if (!TakeScriptMemory(KEY_ENTRY_BYTES)) return DropIndex(parent);
      index->mFirstOfKey.emplace_hint(index->mFirstOfKey.end(), c->mOrderKey, c);
    }
    if (!IndexName(index, c)) return DropIndex(parent);
  }
}

// The first child in list order with this name whose kind the mode accepts.
NameNode* FindChild(NameNode* parent, const char* name, size_t length, uint8_t mode) {
  uint32_t hash = NameHash(name, length) & HASH_MASK;
  if (const ChildIndex* index = parent->mChildIndex) {
    NameNode* leaf = nullptr;
    NameNode* group = nullptr;
    if (mode != NAME_LOOKUP_GROUP) leaf = index->mSlots[FindSlot(index->mSlots, index->mMask, hash, name, length)].mFirst;
    if (mode != NAME_LOOKUP_LEAF)
      group = index->mSlots[FindSlot(index->mSlots, index->mMask, hash | GROUP_BIT, name, length)].mFirst;
    if (!leaf || !group) return leaf ? leaf : group;
    return StandsBefore(leaf, group) ? leaf : group;
  }
  for (NameNode* c = parent->mFirstChild; c; c = c->mNext) {
    bool kind = mode == NAME_LOOKUP_LEAF    ? c->mHash == hash
                : mode == NAME_LOOKUP_GROUP ? c->mHash == (hash | GROUP_BIT)
                                            : (c->mHash & HASH_MASK) == hash;
    if (kind && HasName(c, name, length)) return c;
  }
  return nullptr;
}

// Length of the character at `p`; a lead byte before the terminator counts as one byte so
// that no walk steps past the end of the text.
size_t CharLength(const char* p) {
  if (g_LeadByteTable[(uint8_t)*p] && p[1] != 0) return 2;
  return 1;
}

// Offset of the next '/' at or after `p`, or of the terminator, stepping over double-byte
// characters whole.
size_t ComponentLength(const char* p) {
  size_t n = 0;
  while (p[n] != 0 && p[n] != '/') n += CharLength(p + n);
  return n;
}

// Appends `src` (n bytes) to `out` (length *used) within `capacity` bytes with the terminator;
// what does not fit is cut on a character boundary.
void AppendBounded(char* out, size_t* used, size_t capacity, const char* src, size_t n) {
  size_t i = 0;
  while (i < n && src[i] != 0) {
    size_t c = CharLength(src + i);
    if (*used + c + 1 > capacity) break;
    memcpy(out + *used, src + i, c);
    *used += c;
    i += c;
  }
  out[*used] = 0;
}

// Walks the group components of `path` (those followed by '/') from `start`. Returns the
// node reached and sets *last to the last component; null after message 100230.
NameNode* DescendGroups(NameNode* start, const char* path, const char** last) {
  NameNode* node = start;
  const char* p = path;
  for (;;) {
    size_t n = ComponentLength(p);
    if (p[n] != '/') break;
    NameNode* child = FindGroupChild(node, p, (int32_t)n);
    if (!child) {
      char component[OBJECT_PATH_BYTES];
      size_t used = 0;
      AppendBounded(component, &used, sizeof component, p, n);
      // A game's text for this message may hold a second %s: it gets an empty one, never a
      // read past the arguments.
      ReportScriptErrorF(100230, 1, component, "");
      return nullptr;
    }
    node = child;
    p += n + 1;
  }
  *last = p;
  return node;
}

}  // namespace

uint32_t NameHash(const void* data, size_t length) { return MurmurHash2(data, length, 0); }

int32_t NormalizeObjectPath(char* out, const char* name, const char* folder, bool spacesAllowed) {
  bool special = false;
  for (const char* p = name; *p != 0; p += CharLength(p)) {
    if (IsPathSpecial(*p)) {
      special = true;
      break;
    }
  }
  size_t used = 0;
  out[0] = 0;
  if (!special) {
    // A plain name only joins the folder; long input is cut rather than overrunning.
    if (folder[0] != 0) {
      AppendBounded(out, &used, OBJECT_PATH_BYTES, folder, strlen(folder));
      AppendBounded(out, &used, OBJECT_PATH_BYTES, "/", 1);
    }
    AppendBounded(out, &used, OBJECT_PATH_BYTES, name, strlen(name));
    return 0;
  }

  char joined[OBJECT_PATH_BYTES];
  size_t joinedLength = 0;
  joined[0] = 0;
  if (name[0] == ':') {
    const char* rest = name + 1;
    if (*rest == '/') rest++;
    AppendBounded(joined, &joinedLength, sizeof joined, rest, strlen(rest));
  } else {
    if (folder[0] != 0) {
      AppendBounded(joined, &joinedLength, sizeof joined, folder, strlen(folder));
      AppendBounded(joined, &joinedLength, sizeof joined, "/", 1);
    }
    const char* rest = name[0] == '/' ? name + 1 : name;
    AppendBounded(joined, &joinedLength, sizeof joined, rest, strlen(rest));
  }
  if (joinedLength == 0) return 0;

  const char* p = joined;
  while (*p != 0) {
    if (*p == '/') {
      size_t run = 0;
      while (p[run] == '/') run++;
      AppendBounded(out, &used, OBJECT_PATH_BYTES, p, run);
      p += run;
      continue;
    }
    size_t n = ComponentLength(p);
    bool slash = p[n] == '/';
    if (!spacesAllowed && memchr(p, ' ', n) != nullptr) {
      ReportScriptErrorF(100242, 1, joined);
      return -1;
    }
    if (slash && n == 1 && p[0] == '.') {
      p += 2;
      continue;
    }
    if (slash && n == 2 && p[0] == '.' && p[1] == '.') {
      // Back out of the last component: its trailing run of '/', then its name, leaving the
      // output ending in '/' or empty. Trail bytes never equal '/', so a backward scan is safe.
      while (used > 0 && out[used - 1] == '/') used--;
      while (used > 0 && out[used - 1] != '/') used--;
      out[used] = 0;
      p += 3;
      continue;
    }
    AppendBounded(out, &used, OBJECT_PATH_BYTES, p, n + (slash ? 1 : 0));
    p += n + (slash ? 1 : 0);
  }
  if (used > 0 && out[used - 1] == '/') {
    out[used - 1] = 0;
    return 1;
  }
  return 0;
}

NameNode* FindGroupChild(NameNode* node, const char* name, int32_t length) {
  if (!node || length < 0) return nullptr;
  return FindChild(node, name, (size_t)length, NAME_LOOKUP_GROUP);
}

NameNode* FindParentNode(const char* path, NameNode* start) {
  if (!start) return nullptr;
  const char* last;
  return DescendGroups(start, path, &last);
}

NameNode* FindNodeByPath(NameNode* start, const char* path, uint8_t mode) {
  if (!start) return nullptr;
  const char* last;
  NameNode* parent = DescendGroups(start, path, &last);
  if (!parent) return nullptr;
  return FindChild(parent, last, strlen(last), mode);
}

namespace {

ChildWalk* g_OpenWalks;   // innermost first
uint64_t g_LastLinkStamp;

}  // namespace

NameNode* InsertChildByPriority(NameNode* parent, NameNode* node, int64_t key) {
  node->mParent = parent;
  node->mOrderKey = key;
  node->mLinkStamp = ++g_LastLinkStamp;
  parent->mChildCount++;
  // The new node goes before the first child of a key at least as large: the first child of
  // that key, or the end.
  ChildIndex* index = parent->mChildIndex;
  NameNode* at;
  if (index) {
    auto it = index->mFirstOfKey.lower_bound(key);
    at = it == index->mFirstOfKey.end() ? nullptr : it->second;
    if (at && it->first == key) it->second = node;
    else if (TakeScriptMemory(KEY_ENTRY_BYTES)) index->mFirstOfKey.emplace_hint(it, key, node);
    else DropIndex(parent), index = nullptr;
  } else {
    at = parent->mFirstChild;
    while (at && at->mOrderKey < key) at = at->mNext;
  }
  if (!at) {
    // Append after the last child (or become the only one).
    node->mPrev = parent->mLastChild;
    node->mNext = nullptr;
    if (parent->mLastChild) parent->mLastChild->mNext = node;
    else parent->mFirstChild = node;
    parent->mLastChild = node;
  } else {
    node->mNext = at;
    node->mPrev = at->mPrev;
    if (at->mPrev) at->mPrev->mNext = node;
    else parent->mFirstChild = node;
    at->mPrev = node;
  }
  if (index) {
    if (!IndexName(index, node)) DropIndex(parent);
  } else if (parent->mChildCount >= INDEX_MIN_CHILDREN) {
    BuildIndex(parent);
  }
  // A walk's child moves one place on when the new node comes before it; the walk's position
  // then holds the child before it. A walk past the end reaches the last child.
  for (ChildWalk* w = g_OpenWalks; w; w = w->mOuter) {
    if (w->mParent != parent) continue;
    if (!w->mAt) {
      if (w->mIndex == parent->mChildCount) w->mAt = parent->mLastChild;
    } else if (StandsBefore(node, w->mAt)) {
      w->mAt = w->mAt->mPrev;
    }
  }
  return parent;
}

void UnlinkNode(NameNode* node) {
  if (!node || !node->mParent) return;
  NameNode* parent = node->mParent;
  // A walk standing on the node takes the child after it; one whose child comes after the
  // node sees that child move one place back, and takes the child after that.
  for (ChildWalk* w = g_OpenWalks; w; w = w->mOuter) {
    if (w->mParent != parent || !w->mAt) continue;
    if (w->mAt == node) w->mAt = node->mNext;
    else if (StandsBefore(node, w->mAt)) w->mAt = w->mAt->mNext;
  }
  if (ChildIndex* index = parent->mChildIndex) {
    auto it = index->mFirstOfKey.find(node->mOrderKey);
    if (it != index->mFirstOfKey.end() && it->second == node) {
      if (node->mNext && node->mNext->mOrderKey == node->mOrderKey) it->second = node->mNext;
      else index->mFirstOfKey.erase(it), GiveScriptMemory(KEY_ENTRY_BYTES);
    }
    UnindexName(index, node);
  }
  node->mSamePrev = node->mSameNext = nullptr;
  if (node->mPrev) node->mPrev->mNext = node->mNext;
  else parent->mFirstChild = node->mNext;
  if (node->mNext) node->mNext->mPrev = node->mPrev;
  else parent->mLastChild = node->mPrev;
  parent->mChildCount--;
  // A parent left with a few children gives its index back (a table once grown for many
  // children never shrinks); below the count that builds one again, so the two never alternate.
  if (parent->mChildCount < INDEX_MIN_CHILDREN / 2) DropIndex(parent);
}

NameNode* GetNthChild(NameNode* node, int32_t n) {
  if (!node) return nullptr;
  if (n > node->mChildCount) return nullptr;
  // From the nearer end of the list: the same child, in half the steps at most.
  if (n > 1 && n > node->mChildCount / 2) {
    NameNode* c = node->mLastChild;
    for (int32_t i = node->mChildCount; c && i > n; i--) c = c->mPrev;
    return c;
  }
  NameNode* c = node->mFirstChild;
  for (int32_t i = 1; c && i < n; i++) c = c->mNext;
  return c;
}

void SwapNodeNames(NameNode* a, NameNode* b) {
  if (!a || !b || a == b) return;
  // Out of their parents' indexes under the old names, back in under the new ones.
  ChildIndex* indexA = a->mParent ? a->mParent->mChildIndex : nullptr;
  ChildIndex* indexB = b->mParent ? b->mParent->mChildIndex : nullptr;
  if (indexA && !UnindexName(indexA, a)) indexA = nullptr;
  if (indexB && !UnindexName(indexB, b)) indexB = nullptr;
  std::swap(a->mName, b->mName);
  std::swap(a->mNameLength, b->mNameLength);
  uint32_t hashA = a->mHash & HASH_MASK;
  a->mHash = (b->mHash & HASH_MASK) | (a->mHash & GROUP_BIT);
  b->mHash = hashA | (b->mHash & GROUP_BIT);
  if (indexA && !IndexName(indexA, a)) DropIndex(a->mParent);
  if (indexB && b->mParent->mChildIndex == indexB && !IndexName(indexB, b)) DropIndex(b->mParent);
}

void OpenChildWalk(ChildWalk* walk, NameNode* parent) {
  walk->mParent = parent;
  walk->mIndex = parent->mChildCount;
  walk->mAt = parent->mLastChild;
  walk->mOuter = g_OpenWalks;
  g_OpenWalks = walk;
}

void StepChildWalk(ChildWalk* walk) {
  walk->mIndex--;
  if (walk->mAt) walk->mAt = walk->mAt->mPrev;
  else if (walk->mIndex == walk->mParent->mChildCount) walk->mAt = walk->mParent->mLastChild;
}

void CloseChildWalk(ChildWalk* walk) {
  for (ChildWalk** w = &g_OpenWalks; *w; w = &(*w)->mOuter) {
    if (*w != walk) continue;
    *w = walk->mOuter;
    return;
  }
}

NameNode* CreateTreeNode(NameNode* root, const char* path, bool group, int64_t key) {
  const char* last;
  NameNode* parent = DescendGroups(root, path, &last);
  if (!parent) return nullptr;
  size_t length = strlen(last);
  NameNode* node = static_cast<NameNode*>(AllocCountedMemory(sizeof(NameNode)));
  char* name = static_cast<char*>(AllocCountedMemory(length + 1));
  if (!node || !name) {
    FreeCountedMemory(node);
    FreeCountedMemory(name);
    ReportError(100010, 1);
    return nullptr;
  }
  memcpy(name, last, length + 1);
  node->mName = name;
  node->mNameLength = (int32_t)length;
  node->mHash = (NameHash(last, length) & HASH_MASK) | (group ? GROUP_BIT : 0);
  node->mIsGroup = group ? 1 : 0;
  InsertChildByPriority(parent, node, key);
  return node;
}

void FreeNodeShell(NameNode* node) {
  if (!node) return;
  DropIndex(node);
  FreeCountedMemory(node->mName);
  FreeCountedMemory(node);
}

MenuItemRecord* AttachMenuItemRecord(NameNode* node, const char* caption) {
  if (!node) return nullptr;
  MenuItemRecord* record = static_cast<MenuItemRecord*>(AllocCountedMemory(sizeof(MenuItemRecord)));
  char* buffer = static_cast<char*>(AllocCountedMemory(MENU_CAPTION_BYTES));
  if (!record || !buffer) {
    FreeCountedMemory(record);
    FreeCountedMemory(buffer);
    ReportError(100010, 1);
    return nullptr;
  }
  CopyTextBounded(buffer, MENU_CAPTION_BYTES, caption ? caption : "");
  record->mCaption = buffer;
  record->mVisible = 1;
  record->mEnabled = 256;
  node->mPayload = record;
  return record;
}

NameNode* AllocTreeRoot() {
  NameNode* root = static_cast<NameNode*>(AllocCountedMemory(sizeof(NameNode)));
  char* name = static_cast<char*>(AllocCountedMemory(1));
  if (!root || !name) {
    FreeCountedMemory(root);
    FreeCountedMemory(name);
    ReportError(100010, 1);
    return nullptr;
  }
  root->mName = name;
  root->mIsGroup = 1;
  root->mHash = (NameHash("", 0) & HASH_MASK) | GROUP_BIT;
  return root;
}

int CreateMenuTreeRoot() {
  if (!g_MenuRoot) {
    NameNode* root = AllocTreeRoot();
    if (!root) return -1;
    // The root's record stays blank: the root itself is never shown as an item.
    MenuItemRecord* record = AttachMenuItemRecord(root, "");
    if (!record) {
      FreeNodeShell(root);
      return -1;
    }
    record->mVisible = 0;
    record->mEnabled = 0;
    g_MenuRoot = root;
  }
  CopyTextBounded(g_MenuFolder, sizeof g_MenuFolder, "M0");
  if (FindNodeByPath(g_MenuRoot, g_MenuFolder, NAME_LOOKUP_GROUP)) return 0;
  NameNode* folder = CreateTreeNode(g_MenuRoot, g_MenuFolder, true, 0);
  if (!folder) return -1;
  return AttachMenuItemRecord(folder, "") ? 0 : -1;
}
