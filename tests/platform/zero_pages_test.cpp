// Zeroed memory on pages of its own: every size reads zero, is writable, keeps its alignment and
// goes back without complaint; canvases sized anew are black again.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/canvas.h"
#include "platform/zero_pages.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (p[k]) return false;
  return true;
}

// Sizes around the heap-or-mapping bound (128 KB with the 16-byte size in front) and the
// huge-page bound (1 MB), and one spanning several huge pages.
const size_t kSizes[] = {1, 15, 4096, (128u << 10) - 17, (128u << 10) - 16, (128u << 10), (1u << 20) - 1,
                         1u << 20, (3u << 20) + 5};

TEST(ZeroPages, FreshBlocksAreZeroWritableAndAligned) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    uint8_t* p = static_cast<uint8_t*>(AllocFreshZeroed(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_TRUE(AllZero(p, n));
    memset(p, 0xAB, n);
    EXPECT_EQ(p[n - 1], 0xAB);
    FreeFreshZeroed(p);
  }
  FreeFreshZeroed(nullptr);
}

TEST(ZeroPages, MappingsStartOnPagesAndLargeOnesOnHugePages) {
  for (size_t n : kSizes) {
    SCOPED_TRACE(n);
    uint8_t* p = static_cast<uint8_t*>(MapZeroedBytes(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (n >= (1u << 20) ? (2u << 20) : 4096u), 0u);
    EXPECT_TRUE(AllZero(p, n));
    p[0] = 1;
    p[n - 1] = 2;
    UnmapZeroedBytes(p, n);
  }
  EXPECT_EQ(MapZeroedBytes(0), nullptr);
  UnmapZeroedBytes(nullptr, 10);
}

TEST(ZeroPages, ACanvasSizedAnewIsBlackAndTheSameSizeIsKept) {
  struct Case {
    int width, height;
    bool keeps;   // the same size as before: the drawing stays
    size_t bytes;
  };
  const Case cases[] = {{640, 480, false, 640u * 480 * 4}, {640, 480, true, 640u * 480 * 4},
                        {800, 600, false, 800u * 600 * 4}, {3, 2, false, 24}, {-5, 4, false, 0}};
  PlatCanvas c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    if (!c.pixels.empty()) c.pixels[c.pixels.size() / 2] = 0x7F;
    CanvasResize(&c, k.width, k.height);
    ASSERT_EQ(c.pixels.size(), k.bytes);
    if (k.keeps) {
      EXPECT_EQ(c.pixels[c.pixels.size() / 2], 0x7F);
      c.pixels[c.pixels.size() / 2] = 0;
    }
    EXPECT_TRUE(AllZero(c.pixels.data(), c.pixels.size()));
  }
}

}  // namespace
