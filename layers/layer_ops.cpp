// Operations the layer commands share: assignment operators on 64-bit properties, node and
// group-layer creation, image loading into a record, priorities, layer swaps, recomposition.
#include <cstring>
#include <utility>

#include "app/engine.h"
#include "layers/layer.h"

namespace {

// Arithmetic is done on unsigned values and converted back, so overflow wraps in two's complement
// instead of being undefined signed overflow.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // Addition can only overflow in the direction of b's sign, so a positive b means the true sum
  // lay above the range.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  // The true product is negative exactly when the signs differ, which picks the bound it passed.
  return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

// Only INT64_MIN / -1 leaves the range; callers have excluded a zero divisor.
int64_t SaturatingDiv(int64_t a, int64_t b) {
  if (a == INT64_MIN && b == -1) return INT64_MAX;
  return a / b;
}

}  // namespace

// Wrapping example: INT64_MAX += 1 gives INT64_MIN.
int64_t ApplyAssignOp(int32_t op, int64_t current, int64_t operand) {
  uint64_t c = static_cast<uint64_t>(current);
  uint64_t o = static_cast<uint64_t>(operand);
  switch (op) {
    case ASSIGN_SET: return operand;
    case ASSIGN_ADD: return Wrap(c + o);
    case ASSIGN_SUB: return Wrap(c - o);
    case ASSIGN_MUL: return Wrap(c * o);
    case ASSIGN_DIV:
      if (operand == 0) return current;
      // Division by -1 negates through unsigned arithmetic, so INT64_MIN /= -1 wraps back to
      // INT64_MIN instead of trapping.
      if (operand == -1) return Wrap(0 - c);
      // C++ division truncates towards zero: -7 /= 2 gives -3.
      return current / operand;
    default: return current;
  }
}

// The bounded forms saturate instead of wrapping, so a huge operand lands on the bound
// rather than on the far side of it.
int64_t ApplyAssignOpClamped(int32_t op, int64_t current, int64_t operand, int64_t min, int64_t max) {
  int64_t v;
  switch (op) {
    // Plain assignment takes the operand unbounded, even outside min..max.
    case ASSIGN_SET: return operand;
    case ASSIGN_ADD:
      // Example: current 10, max 100, += INT64_MAX saturates to INT64_MAX and then lands on 100.
      // Only the upper bound applies here.
      v = SaturatingAdd(current, operand);
      return v > max ? max : v;
    case ASSIGN_SUB:
      v = SaturatingSub(current, operand);
      return v < min ? min : v;
    case ASSIGN_MUL: v = SaturatingMul(current, operand); break;
    case ASSIGN_DIV:
      if (operand == 0) return current;
      v = SaturatingDiv(current, operand);
      break;
    default: return current;
  }
  // Products and quotients can move either way, so both bounds apply.
  if (v > max) v = max;
  if (v < min) v = min;
  return v;
}

// Example: current 5, min 0, -= 8 gives -3, which is raised to 0; += is never raised.
int64_t ApplyAssignOpAtLeast(int32_t op, int64_t current, int64_t operand, int64_t min) {
  int64_t v;
  switch (op) {
    case ASSIGN_SET: return operand;
    case ASSIGN_ADD: return SaturatingAdd(current, operand);
    case ASSIGN_SUB: v = SaturatingSub(current, operand); break;
    case ASSIGN_MUL: v = SaturatingMul(current, operand); break;
    case ASSIGN_DIV:
      if (operand == 0) return current;
      v = SaturatingDiv(current, operand);
      break;
    default: return current;
  }
  return v < min ? min : v;
}

NameNode* CreateNamedNode(NameNode* root, const char* path, bool group, int64_t priority) {
  // A null path reports 900020 and creates nothing.
  if (!path) {
    ReportError(900020, 1);
    return nullptr;
  }
  return CreateTreeNode(root, path, group, priority);
}

namespace {

// `lasting`: the canvas comes zero from pages of its own rather than cleared heap memory.
LayerRecord* CreateClearedLayer(const char* path, int32_t width, int32_t height, int64_t priority, bool lasting) {
  if (!path) {
    ReportError(900020, 1);
    return nullptr;
  }
  // The parent must already exist under the layer root; otherwise nothing is made.
  if (!FindParentNode(path, g_LayerRoot)) return nullptr;
  // The canvas comes first, so a refused size leaves no half-made layer in the tree.
  ImageBuffer* pixels =
      lasting ? AllocZeroedImageBuffer(width, height) : AllocImageBuffer(nullptr, width, height, nullptr);
  if (!pixels) return nullptr;
  // The node is created as a group.
  NameNode* node = CreateTreeNode(g_LayerRoot, path, true, priority);
  LayerRecord* r = node ? AttachNewLayerRecord(node) : nullptr;
  if (!r) {
    FreeImageBuffer(pixels);
    // A node whose record could not be attached is freed again, together with the canvas, so the
    // tree keeps no payload-less layer.
    if (node) FreeLayerNode(node);
    return nullptr;
  }
  r->mWidth = width;
  r->mHeight = height;
  r->mPixels = pixels;
  // Only width * 4 * height bytes are cleared; the lasting canvas already comes zeroed.
  if (!lasting) memset(pixels, 0, size_t(width) * 4 * size_t(height));
  // The whole canvas is marked dirty, so the first composition draws all of it.
  r->mWholeDirty = 1;
  r->mDirtyValid = 1;
  r->mDirtyRect[0] = 0;
  r->mDirtyRect[1] = 0;
  r->mDirtyRect[2] = width - 1;
  r->mDirtyRect[3] = height - 1;
  MarkLayerDirty(node);
  return r;
}

}  // namespace

LayerRecord* CreateImageLayer(const char* path, int32_t width, int32_t height, int64_t priority) {
  return CreateClearedLayer(path, width, height, priority, false);
}

LayerRecord* CreateWindowRootLayer(const char* path, int32_t width, int32_t height) {
  return CreateClearedLayer(path, width, height, 0, true);
}

int LoadImageIntoLayer(LayerRecord* record, const char* fileName) {
  // The old name is emptied before either path runs, so it does not survive the call unless the
  // chosen path stores one.
  record->mFileName[0] = '\0';
  if (!fileName || !fileName[0]) return SetBlankImage(record, fileName);
  return LoadLayerImage(record, fileName);
}

int SetNodePriority(NameNode* node, int64_t priority) {
  // An unchanged key returns 0 without re-sorting.
  if (!node || node->mOrderKey == priority) return 0;
  NameNode* parent = node->mParent;
  if (!parent) {
    node->mOrderKey = priority;
    return 1;
  }
  // The node is unlinked and its sibling links cleared before it is reinserted at its new place
  // under the same parent.
  UnlinkNode(node);
  node->mPrev = node->mNext = nullptr;
  InsertChildByPriority(parent, node, priority);
  return 1;
}

int SwapNodePriorities(NameNode* a, NameNode* b) {
  if (!a || !b || a->mOrderKey == b->mOrderKey) return 0;
  // A's old key is saved because the first SetNodePriority call overwrites it.
  int64_t oldA = a->mOrderKey;
  SetNodePriority(a, b->mOrderKey);
  SetNodePriority(b, oldA);
  return 1;
}

int SwapLayers(NameNode* a, NameNode* b, int mode) {
  if (!a || !b) return 0;
  // Both layers are invalidated before anything moves, so the areas they cover now are redrawn.
  InvalidateLayer(a);
  InvalidateLayer(b);
  SwapNodePriorities(a, b);
  // The names move, the kinds stay: bit 31 of the hash belongs to the node, not the name.
  SwapNodeNames(a, b);
  LayerRecord* ra = GetLayerRecord(a);
  LayerRecord* rb = GetLayerRecord(b);
  // Names and priorities swap in every mode; any mode other than 1 or 2 stops here, and the
  // function returns 0 in every case.
  if (mode != 1 && mode != 2) return 0;
  // Nodes sharing one record have nothing further to swap.
  if (!ra || !rb || ra == rb) return 0;
  std::swap(ra->mX, rb->mX);
  std::swap(ra->mY, rb->mY);
  // The 1/100-pixel positions swap along with mX and mY, keeping each pair in step.
  std::swap(ra->mX100, rb->mX100);
  std::swap(ra->mY100, rb->mY100);
  if (mode == 2) {
    std::swap(ra->mVisible, rb->mVisible);
    std::swap(ra->mOpacity, rb->mOpacity);
    std::swap(ra->mRuleProgress, rb->mRuleProgress);
    std::swap(ra->mEdgeSharpness, rb->mEdgeSharpness);
    std::swap(ra->mBlendMode, rb->mBlendMode);
  }
  return 0;
}

// The group is composed with the nested flag set to 1.
void RecomposeLayer(NameNode* node) { ComposeLayerTree(node, 1); }
