// The software device draws by spans, sixteen or eight pixels at a time where it can, queued
// and spread over worker threads, and gives byte for byte the pictures it gave pixel by pixel:
// random scenes of every stage operation, blend state and effect pass, point and linear
// sampling, 16-bit textures, render targets, a texture drawn into itself, turned, bent and
// clipped quads and odd sizes, and quads on the texel grid, run on both devices.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu.h"
#include "platform/gpu_soft_local.h"
#include "tests/gpu/soft_reference.h"

namespace {

// Runs the tasks on three threads that take them in turn: any dependence between chunks of
// rows shows as a difference.
void ThreeThreads(PlatGpuTask task, void* context, int count) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < count; i = next++) task(context, i);
  };
  std::thread a(work), b(work);
  work();
  a.join();
  b.join();
}

// Runs the tasks last to first on the calling thread: a chunk that needs an earlier one's rows
// finds them not yet drawn.
void Backwards(PlatGpuTask task, void* context, int count) {
  for (int i = count - 1; i >= 0; i--) task(context, i);
}

struct Frame {
  std::vector<uint8_t> backBuffer, target;
};

// One scene, the same calls on whichever device: everything random comes from `seed` alone.
Frame DrawScene(PlatGpuDriver* gpu, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
  auto unit = [&rng] { return float(rng() % 100001) / 100000.0f; };
  Frame frame;
  int w = 1 + below(150), h = 1 + below(130);
  PlatGpuCaps caps;
  if (!gpu->CreateDevice(w, h, &caps)) return frame;
  gpu->Clear(rng());
  PlatGpuTexture* textures[4] = {};
  int sizes[4][2];
  for (int i = 0; i < 3; i++) {
    int tw = 1 + below(i == 0 ? 3 : 90), th = 1 + below(i == 0 ? 3 : 70);
    bool sixteen = below(4) == 0;
    textures[i] = gpu->CreateTexture(tw, th, sixteen ? PLAT_GPU_FORMAT_ARGB4 : PLAT_GPU_FORMAT_ARGB8, false);
    std::vector<uint8_t> texels((size_t)tw * th * 4);
    for (uint8_t& t : texels) t = (uint8_t)rng();
    // Some texels fully opaque or fully clear, as pictures have them.
    for (size_t p = 3; p < texels.size(); p += 4 * (1 + below(3))) texels[p] = below(2) ? 255 : 0;
    gpu->WriteTexture(textures[i], texels.data(), tw * 4, below(2) == 0);
    sizes[i][0] = tw, sizes[i][1] = th;
  }
  int rw = 1 + below(120), rh = 1 + below(100);
  textures[3] = gpu->CreateTexture(rw, rh, PLAT_GPU_FORMAT_ARGB8, true);
  sizes[3][0] = rw, sizes[3][1] = rh;
  gpu->SetRenderTarget(textures[3]);
  gpu->Clear(rng());
  gpu->SetRenderTarget(nullptr);
  bool onTarget = false;
  int draws = 10 + below(20);
  for (int d = 0; d < draws; d++) {
    if (below(6) == 0) {
      onTarget = !onTarget;
      gpu->SetRenderTarget(onTarget ? textures[3] : nullptr);
    }
    if (below(15) == 0) gpu->Clear(rng());
    for (int stage = 0; stage < 2; stage++) {
      int pick = below(6);
      gpu->SetTexture(stage, pick < 4 ? textures[pick] : nullptr);
      gpu->SetSamplerFilter(stage, (uint8_t)below(2), (uint8_t)below(2));
    }
    PlatGpuDrawState s;
    for (PlatGpuStage& st : s.stage) {
      st = {(uint8_t)below(4), (uint8_t)below(4), (uint8_t)below(4), (uint8_t)below(4), (uint8_t)below(4),
            (uint8_t)below(4)};
    }
    s.textureFactor = rng();
    s.srcBlend = (uint8_t)below(8);
    s.destBlend = (uint8_t)below(8);
    s.blendOp = (uint8_t)below(4);
    gpu->SetDrawState(&s);
    PlatGpuEffect e{PLAT_GPU_NO_PASS, 1.0f, 0.0f, 0.0f};
    int pass = below(5);
    if (pass < 2) e = {pass, unit() * 1.2f, unit() * 2.0f - 0.5f, unit() * 40.0f};
    gpu->SetEffect(&e);
    // The quad: a layer's tile placed as the scene places it, turned about a point, or four
    // corners anywhere (bent, crossed, degenerate, far outside).
    int tile = below(4);
    float tw = (float)sizes[tile][0], th = (float)sizes[tile][1];
    PlatGpuVertex q[4];
    uint32_t diffuse = below(3) == 0 ? rng() : (uint32_t)below(256) * 0x01010101u;
    int shape = below(4);
    float x = float(below(200) - 40) + (below(2) ? 0.0f : unit()) - 0.5f;
    float y = float(below(180) - 40) + (below(2) ? 0.0f : unit()) - 0.5f;
    float sx = below(2) ? 1.0f : unit() * 3.0f, sy = below(2) ? sx : unit() * 3.0f;
    float left = x, right = x + tw * sx, top = y, bottom = y + th * sy;
    float ul = (left - (int)left) / tw / 4.0f, ur = 1.0f + (right - (int)right) / tw / 4.0f;
    float vt = (top - (int)top) / th / 4.0f, vb = 1.0f + (bottom - (int)bottom) / th / 4.0f;
    q[0] = {left, bottom, 0.0f, diffuse, ul, vb};
    q[1] = {right, bottom, 0.0f, diffuse, ur, vb};
    q[2] = {left, top, 0.0f, diffuse, ul, vt};
    q[3] = {right, top, 0.0f, diffuse, ur, vt};
    if (shape == 1) {
      float angle = unit() * 6.3f, px = float(below(160)), py = float(below(140));
      float c = std::cos(angle), sn = std::sin(angle);
      for (PlatGpuVertex& v : q) {
        float dx = v.x - px, dy = v.y - py;
        v.x = dx * c - dy * sn + px;
        v.y = dx * sn + dy * c + py;
      }
    } else if (shape == 2) {
      for (PlatGpuVertex& v : q) {
        v.x = unit() * 260.0f - 60.0f;
        v.y = unit() * 240.0f - 60.0f;
        v.u = unit() * 3.0f - 1.0f;
        v.v = unit() * 3.0f - 1.0f;
        v.diffuse = rng();
      }
    } else if (shape == 3 && below(2) == 0) {
      q[below(4)].x = below(2) ? 1e7f : -3e6f;
    } else if (shape == 3) {
      q[1] = q[0];
    }
    gpu->DrawQuad(q);
    // Now and then the target's picture goes round through a texture mid-scene.
    if (below(8) == 0) {
      int pw = std::max(rw, sizes[1][0]), ph = std::max(rh, sizes[1][1]);
      std::vector<uint8_t> rows((size_t)pw * ph * 4);
      gpu->ReadBack(textures[3], rows.data(), rw, rh, pw * 4);
      gpu->WriteTexture(textures[1], rows.data(), pw * 4, false);
    }
  }
  frame.backBuffer.resize((size_t)w * h * 4);
  frame.target.resize((size_t)rw * rh * 4);
  gpu->ReadBack(nullptr, frame.backBuffer.data(), w, h, w * 4);
  gpu->ReadBack(textures[3], frame.target.data(), rw, rh, rw * 4);
  for (PlatGpuTexture* t : textures) gpu->ReleaseTexture(t);
  gpu->ReleaseDevice();
  return frame;
}

// The first byte where two pictures differ, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

// Scenes 1 to `seeds` (width x height) drawn by the software device, sixteen lanes wide where the
// processor has them, eight, and one, give the pixel-by-pixel device's pictures.
void ExpectReferencePicturesAtEveryLaneWidth(const std::function<std::vector<uint8_t>(PlatGpuDriver*, uint32_t)>& scene,
                                             uint32_t seeds, int width, int height) {
  for (uint32_t seed = 1; seed <= seeds; seed++) {
    std::vector<uint8_t> want = scene(&g_ReferenceSoftGpu, seed);
    ASSERT_EQ(want.size(), (size_t)width * height * 4);
    for (int lanes : {16, 8, 1}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << lanes << " lanes");
      PlatGpuSoftLanes(lanes);
      long at = FirstDifference(want, scene(&g_SoftwareGpu, seed));
      EXPECT_EQ(at, -1) << "pixel " << (at / 4) % width << ", " << (at / 4) / width;
    }
  }
}

// The lanes take a byte's channel value by two products and a sum; for every byte that is the
// quotient byte / 255 the pixel-by-pixel device divides out.
TEST(SoftUnitOfByte, TwoProductsGiveTheQuotientOfEveryByte) {
  for (int b = 0; b < 256; b++) EXPECT_EQ(SoftUnitOfByte(b), float(b) / 255.0f) << b;
}

// An opaque texel sampled at a point under the normal states is drawn as it is: its channel
// value byte / 255, times 255, rounds back to the byte.
TEST(SoftUnitOfByte, EveryByteTimes255RoundsBackToItself) {
  for (int b = 0; b < 256; b++) {
    float v = (float(b) / 255.0f) * 255.0f;
    EXPECT_EQ((int)v + (v - (float)(int)v >= 0.5f ? 1 : 0), b) << b;
  }
}

class SoftDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PlatGpuSetTaskRunner(nullptr);
    PlatGpuSoftLanes(16);
  }
};

TEST_F(SoftDeviceTest, RandomScenesGiveThePicturesOfThePixelByPixelDeviceOnAnyRunner) {
  struct Case {
    const char* name;
    PlatGpuTaskRunner runner;
    int lanes;
  } cases[] = {{"on the calling thread", nullptr, 16},
               {"on three threads", ThreeThreads, 16},
               {"chunks backwards", Backwards, 16},
               {"eight at a time", ThreeThreads, 8},
               {"a pixel at a time", ThreeThreads, 1}};
  for (const Case& c : cases) {
    PlatGpuSetTaskRunner(c.runner);
    PlatGpuSoftLanes(c.lanes);
    for (uint32_t seed = 1; seed <= 12; seed++) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      Frame want = DrawScene(&g_ReferenceSoftGpu, seed);
      Frame got = DrawScene(&g_SoftwareGpu, seed);
      ASSERT_FALSE(want.backBuffer.empty());
      EXPECT_EQ(FirstDifference(want.backBuffer, got.backBuffer), -1);
      EXPECT_EQ(FirstDifference(want.target, got.target), -1);
    }
  }
}

// A frame of the size games use, of layers as the scene draws them: full-size tiles of a
// ground, sprites with alpha at half-pixel places, an added glow, each blend mode's states.
TEST_F(SoftDeviceTest, ALayeredFrameGivesThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu) {
    PlatGpuCaps caps;
    std::vector<uint8_t> out;
    if (!gpu->CreateDevice(320, 240, &caps)) return out;
    gpu->Clear(0);
    std::vector<uint8_t> texels(256 * 128 * 4);
    PlatGpuTexture* tiles[3];
    for (int i = 0; i < 3; i++) {
      for (size_t p = 0; p < texels.size(); p++) texels[p] = (uint8_t)(p * (7 + i * 4) + (p >> 10) * 3);
      tiles[i] = gpu->CreateTexture(256, 128, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tiles[i], texels.data(), 256 * 4, false);
    }
    for (int s = 0; s < 2; s++) gpu->SetSamplerFilter(s, PLAT_FILTER_LINEAR, PLAT_FILTER_LINEAR);
    const uint8_t blends[][3] = {
        {PLAT_BLEND_SRCALPHA, PLAT_BLEND_INVSRCALPHA, PLAT_BLENDOP_ADD}, {PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD},
        {PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_REVSUBTRACT}, {PLAT_BLEND_ZERO, PLAT_BLEND_SRCCOLOR, PLAT_BLENDOP_ADD},
        {PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD}, {PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MAX},
        {PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MIN}, {PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_INVSRCCOLOR, PLAT_BLENDOP_ADD},
    };
    for (int layer = 0; layer < 10; layer++) {
      PlatGpuDrawState s;
      s.stage[0] = {PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR};
      s.stage[1] = {PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
      s.textureFactor = uint32_t(layer % 3 == 0 ? 180 : 255) << 24;
      const uint8_t* b = blends[layer % 8];
      s.srcBlend = b[0], s.destBlend = b[1], s.blendOp = b[2];
      if (layer % 8 != 0) s.stage[0] = {PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE};
      gpu->SetDrawState(&s);
      float x = layer == 0 ? -0.5f : float(layer * 23 % 90) - 0.5f, y = layer == 0 ? -0.5f : float(layer * 17 % 70) - 0.5f;
      uint32_t d = (layer % 4 == 0 ? 180u : 255u) * 0x01010101u;
      for (int r = 0; r < 2; r++) {
        for (int c = 0; c < 2; c++) {
          float l = x + c * 256.0f, t = y + r * 128.0f;
          float ul = (l - (int)l) / 1024.0f, vt = (t - (int)t) / 512.0f;
          PlatGpuVertex q[4] = {{l, t + 128, 0, d, ul, 1 + vt}, {l + 256, t + 128, 0, d, 1 + ul, 1 + vt},
                                {l, t, 0, d, ul, vt}, {l + 256, t, 0, d, 1 + ul, vt}};
          gpu->SetTexture(0, tiles[(layer + r + c) % 3]);
          gpu->DrawQuad(q);
        }
      }
    }
    out.resize(320 * 240 * 4);
    gpu->ReadBack(nullptr, out.data(), 320, 240, 320 * 4);
    for (PlatGpuTexture* t : tiles) gpu->ReleaseTexture(t);
    gpu->ReleaseDevice();
    return out;
  };
  std::vector<uint8_t> want = scene(&g_ReferenceSoftGpu), got = scene(&g_SoftwareGpu);
  ASSERT_EQ(want.size(), 320u * 240 * 4);
  EXPECT_EQ(FirstDifference(want, got), -1);
}

// Quads as the scene draws unturned layers, which the device draws on the texel grid: tiles of
// power-of-two sizes at whole and half pixels (reaching past every side of the target, where
// the texture coordinates stretch the first tile by a quarter texel), unscaled and scaled by
// powers of two, sampled at a point and linearly, under each blend mode's states at every kind of
// opacity, with the white and black textures of the multiply and screen states, over
// backgrounds of every byte, tiles clear in blocks, and the tiles' last columns and rows,
// where the texel after the last is clamped. Many pixels land within a rounding error of a
// half; every one of them must be the reference's.
TEST_F(SoftDeviceTest, QuadsOnTheTexelGridGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto stage = [](uint8_t c, uint8_t c1, uint8_t c2, uint8_t a, uint8_t a1, uint8_t a2) { return PlatGpuStage{c, c1, c2, a, a1, a2}; };
  const PlatGpuStage off = stage(PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT);
  const PlatGpuStage texDiffuse = stage(PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE);
  const PlatGpuStage diffuseTex = stage(PLAT_TOP_MODULATE, PLAT_TA_DIFFUSE, PLAT_TA_TEXTURE, PLAT_TOP_MODULATE, PLAT_TA_DIFFUSE, PLAT_TA_TEXTURE);
  const PlatGpuStage blendTex = stage(PLAT_TOP_BLENDCURRENTALPHA, PLAT_TA_CURRENT, PLAT_TA_TEXTURE, PLAT_TOP_SELECTARG1, PLAT_TA_CURRENT, PLAT_TA_TEXTURE);
  // The states of blend modes 0, 1, 2, 3, 5, 6, 7 and 9, and which solid texture stage 1 reads.
  struct Mode {
    PlatGpuDrawState state;
    int stage1;   // 0 none, 1 white, 2 black
  } modes[] = {
      {{{stage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR),
         stage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR)},
        0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_INVSRCALPHA, PLAT_BLENDOP_ADD}, 0},
      {{{stage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_DIFFUSE), off},
        0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD}, 0},
      {{{diffuseTex, off}, 0, PLAT_BLEND_SRCALPHA, PLAT_BLEND_ONE, PLAT_BLENDOP_REVSUBTRACT}, 0},
      {{{diffuseTex, blendTex}, 0xFFFFFFFF, PLAT_BLEND_ZERO, PLAT_BLEND_SRCCOLOR, PLAT_BLENDOP_ADD}, 1},
      {{{texDiffuse, blendTex}, 0, PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_ONE, PLAT_BLENDOP_ADD}, 2},
      {{{texDiffuse, off}, 0, PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MAX}, 0},
      {{{texDiffuse, stage(PLAT_TOP_BLENDCURRENTALPHA, PLAT_TA_CURRENT, PLAT_TA_TFACTOR, PLAT_TOP_SELECTARG1, PLAT_TA_CURRENT, PLAT_TA_TFACTOR)},
        0xFFFFFFFF, PLAT_BLEND_ONE, PLAT_BLEND_ONE, PLAT_BLENDOP_MIN}, 0},
      {{{texDiffuse, off}, 0, PLAT_BLEND_INVDESTCOLOR, PLAT_BLEND_INVSRCCOLOR, PLAT_BLENDOP_ADD}, 0},
  };
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    PlatGpuCaps caps;
    std::vector<uint8_t> out;
    const int w = 160, h = 120;
    if (!gpu->CreateDevice(w, h, &caps)) return out;
    std::vector<uint8_t> texels(256 * 128 * 4);
    for (uint8_t& t : texels) t = (uint8_t)rng();
    PlatGpuTexture* ground = gpu->CreateTexture(256, 128, PLAT_GPU_FORMAT_ARGB8, false);
    gpu->WriteTexture(ground, texels.data(), 256 * 4, false);
    std::vector<uint8_t> white((size_t)w * h * 4, 255), black((size_t)w * h * 4, 0);
    for (size_t p = 3; p < black.size(); p += 4) black[p] = 255;
    PlatGpuTexture* solids[2] = {gpu->CreateTexture(w, h, PLAT_GPU_FORMAT_ARGB8, false),
                                 gpu->CreateTexture(w, h, PLAT_GPU_FORMAT_ARGB8, false)};
    gpu->WriteTexture(solids[0], white.data(), w * 4, false);
    gpu->WriteTexture(solids[1], black.data(), w * 4, false);
    // The background: every byte somewhere, drawn on the grid itself.
    PlatGpuDrawState copy{{stage(PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT), off},
                          0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
    gpu->SetDrawState(&copy);
    gpu->SetSamplerFilter(0, PLAT_FILTER_POINT, PLAT_FILTER_POINT);
    gpu->SetTexture(0, ground);
    PlatGpuVertex full[4] = {{-0.5f, 127.5f, 0, 0, 0, 1}, {255.5f, 127.5f, 0, 0, 1, 1}, {-0.5f, -0.5f, 0, 0, 0, 0}, {255.5f, -0.5f, 0, 0, 1, 0}};
    gpu->DrawQuad(full);
    for (int draw = 0; draw < 24; draw++) {
      int tw = 16 << below(4), th = 16 << below(3);
      bool blocks = below(3) == 0;
      for (size_t p = 0; p < (size_t)tw * th * 4; p++) {
        // Alpha clear, opaque or in between; colours anywhere. Some tiles are clear in blocks
        // of 10 x 5 texels, as sprites are around their figures.
        int pick = below(4);
        bool clearBlock = blocks && ((p / 4 % tw) / 10 + (p / 4 / tw) / 5) % 2 == 0;
        texels[p] = (uint8_t)(p % 4 == 3 && (pick == 0 || clearBlock) ? 0 : p % 4 == 3 && pick == 1 ? 255 : rng());
      }
      PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tile, texels.data(), tw * 4, false);
      const Mode& mode = modes[below(8)];
      PlatGpuDrawState st = mode.state;
      int o = below(3) == 0 ? 255 : below(256);
      if (st.textureFactor == 0) st.textureFactor = uint32_t(o) << 24;
      gpu->SetDrawState(&st);
      uint8_t filter = (uint8_t)below(2);
      gpu->SetSamplerFilter(0, filter, filter);
      gpu->SetSamplerFilter(1, filter, filter);
      gpu->SetTexture(0, tile);
      gpu->SetTexture(1, mode.stage1 ? solids[mode.stage1 - 1] : nullptr);
      uint32_t diffuse = below(4) == 0 ? 0xFF000000u : uint32_t(o) * 0x01010101u;
      // Whole or half pixels, the scene's texture coordinates for them.
      float x = float(below(2 * (w + tw)) - 2 * tw) / 2.0f, y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
      // Mostly unscaled; else scaled by powers of two, which keep the grid with steps other
      // than one texel a pixel.
      const float scales[] = {1.0f, 1.0f, 1.0f, 0.5f, 2.0f, 4.0f};
      float sx = scales[below(6)], sy = below(2) ? sx : scales[below(6)];
      float left = x - 0.5f, right = left + tw * sx, top = y - 0.5f, bottom = top + th * sy;
      auto fraction = [](float a) { return std::trunc((a - std::trunc(a)) * 65536.0f) / 65536.0f; };
      float ul = fraction(left) / tw / 4.0f, ur = 1.0f + fraction(right) / tw / 4.0f;
      float vt = fraction(top) / th / 4.0f, vb = 1.0f + fraction(bottom) / th / 4.0f;
      PlatGpuVertex q[4] = {{left, bottom, 0, diffuse, ul, vb}, {right, bottom, 0, diffuse, ur, vb},
                            {left, top, 0, diffuse, ul, vt}, {right, top, 0, diffuse, ur, vt}};
      gpu->DrawQuad(q);
      gpu->ReleaseTexture(tile);
    }
    out.resize((size_t)w * h * 4);
    gpu->ReadBack(nullptr, out.data(), w, h, w * 4);
    for (PlatGpuTexture* t : {ground, solids[0], solids[1]}) gpu->ReleaseTexture(t);
    gpu->ReleaseDevice();
    return out;
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 20, 160, 120);
}

// A w x h device made, drawn into by `draw`, read back and released: the picture, or nothing
// when the device could not be made.
std::vector<uint8_t> PictureOf(PlatGpuDriver* gpu, int w, int h, const std::function<void()>& draw) {
  PlatGpuCaps caps;
  std::vector<uint8_t> out;
  if (!gpu->CreateDevice(w, h, &caps)) return out;
  draw();
  out.resize((size_t)w * h * 4);
  gpu->ReadBack(nullptr, out.data(), w, h, w * 4);
  gpu->ReleaseDevice();
  return out;
}

// The scene's states for the normal blend mode at the texture factor alpha `opacity`.
PlatGpuDrawState NormalStates(int opacity) {
  return {{{PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR},
           {PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_TFACTOR}},
          uint32_t(opacity) << 24, PLAT_BLEND_SRCALPHA, PLAT_BLEND_INVSRCALPHA, PLAT_BLENDOP_ADD};
}

// The texels of a tile tw x th: random bytes or gentle gradients (where many linear samples
// fall on a half between bytes), alpha as `alpha` gives it texel by texel.
std::vector<uint8_t> NormalTileTexels(std::mt19937& rng, int tw, int th, const std::function<uint8_t()>& alpha) {
  auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
  std::vector<uint8_t> texels((size_t)tw * th * 4);
  bool gradient = below(2) == 0;
  int base[3] = {below(256), below(256), below(256)}, slope[3] = {below(9) - 4, below(9) - 4, below(9) - 4};
  for (int ty = 0; ty < th; ty++)
    for (int tx = 0; tx < tw; tx++) {
      uint8_t* p = &texels[((size_t)ty * tw + tx) * 4];
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)(gradient ? base[c] + slope[c] * tx + (slope[c] ^ 1) * ty : below(256));
      p[3] = alpha();
    }
  return texels;
}

// The corners of a tw x th tile as the scene places it at the pixel x, y (whole or half), in
// the scene's order: left bottom, right bottom, left top, right top.
std::array<PlatGpuVertex, 4> TileCornersAt(int tw, int th, float x, float y, uint32_t diffuse) {
  float left = x - 0.5f, right = left + tw, top = y - 0.5f, bottom = top + th;
  auto fraction = [](float a) { return std::trunc((a - std::trunc(a)) * 65536.0f) / 65536.0f; };
  float ul = fraction(left) / tw / 4.0f, ur = 1.0f + fraction(right) / tw / 4.0f;
  float vt = fraction(top) / th / 4.0f, vb = 1.0f + fraction(bottom) / th / 4.0f;
  return {PlatGpuVertex{left, bottom, 0, diffuse, ul, vb}, PlatGpuVertex{right, bottom, 0, diffuse, ur, vb},
          PlatGpuVertex{left, top, 0, diffuse, ul, vt}, PlatGpuVertex{right, top, 0, diffuse, ur, vt}};
}

// Draws a tile of `texels` under the states `st`, stage 1 reading `second` (or nothing), with
// the corners' diffuse colour `diffuse`, sampled by `filter`, as the scene places a tile at
// the pixel x, y (whole or half).
void DrawTextureAt(PlatGpuDriver* gpu, PlatGpuTexture* tile, int tw, int th, float x, float y, const PlatGpuDrawState& st,
                   PlatGpuTexture* second, uint32_t diffuse, uint8_t filter) {
  gpu->SetDrawState(&st);
  gpu->SetSamplerFilter(0, filter, filter);
  gpu->SetTexture(0, tile);
  gpu->SetTexture(1, second);
  gpu->DrawQuad(TileCornersAt(tw, th, x, y, diffuse).data());
}

// The same from a new texture of `texels`.
void DrawTileAt(PlatGpuDriver* gpu, const std::vector<uint8_t>& texels, int tw, int th, float x, float y,
                const PlatGpuDrawState& st, PlatGpuTexture* second, uint32_t diffuse, uint8_t filter) {
  PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
  gpu->WriteTexture(tile, texels.data(), tw * 4, false);
  DrawTextureAt(gpu, tile, tw, th, x, y, st, second, diffuse, filter);
  gpu->ReleaseTexture(tile);
}

// The same at a whole or half pixel somewhere over a w x h target, sampled at a point or (more
// often) linearly.
void DrawTile(PlatGpuDriver* gpu, std::mt19937& rng, int w, int h, const std::vector<uint8_t>& texels, int tw, int th,
              const PlatGpuDrawState& st, PlatGpuTexture* second, uint32_t diffuse) {
  auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
  uint8_t filter = (uint8_t)(below(3) != 0);
  float x = float(below(2 * (w + tw)) - 2 * tw) / 2.0f, y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
  DrawTileAt(gpu, texels, tw, th, x, y, st, second, diffuse, filter);
}

// The same under the normal states at the texture factor alpha `opacity`.
void DrawNormalTile(PlatGpuDriver* gpu, std::mt19937& rng, int w, int h, const std::vector<uint8_t>& texels, int tw, int th,
                    int opacity) {
  DrawTile(gpu, rng, w, h, texels, tw, th, NormalStates(opacity), nullptr, 0xFFFFFFFFu);
}

// A background of random bytes over the w x h target (at most 128 x 64), drawn on the texel
// grid itself: every byte somewhere. Returns its texture, which the caller releases.
PlatGpuTexture* DrawGroundOfEveryByte(PlatGpuDriver* gpu, std::mt19937& rng) {
  const PlatGpuStage off{PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
  std::vector<uint8_t> texels(128 * 64 * 4);
  for (uint8_t& t : texels) t = (uint8_t)rng();
  PlatGpuTexture* ground = gpu->CreateTexture(128, 64, PLAT_GPU_FORMAT_ARGB8, false);
  gpu->WriteTexture(ground, texels.data(), 128 * 4, false);
  PlatGpuDrawState copy{{{PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT}, off},
                        0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
  gpu->SetDrawState(&copy);
  gpu->SetSamplerFilter(0, PLAT_FILTER_POINT, PLAT_FILTER_POINT);
  gpu->SetTexture(0, ground);
  PlatGpuVertex full[4] = {{-0.5f, 63.5f, 0, 0, 0, 1}, {127.5f, 63.5f, 0, 0, 1, 1}, {-0.5f, -0.5f, 0, 0, 0, 0}, {127.5f, -0.5f, 0, 0, 1, 0}};
  gpu->DrawQuad(full);
  return ground;
}

// Scenes 1 to `seeds` of 96 x 64 pixels over a background of every byte, the rest drawn by
// `draw` (device, the scene's random numbers, seed, width, height) from its seed alone, give
// the pixel-by-pixel device's pictures at every lane width, each drawn on `runner`.
void ExpectScenesOverEveryByteGiveReferencePictures(
    uint32_t seeds, PlatGpuTaskRunner runner, const std::function<void(PlatGpuDriver*, std::mt19937&, uint32_t, int, int)>& draw) {
  PlatGpuSetTaskRunner(runner);
  const int w = 96, h = 64;
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    return PictureOf(gpu, w, h, [&] {
      PlatGpuTexture* ground = DrawGroundOfEveryByte(gpu, rng);
      draw(gpu, rng, seed, w, h);
      gpu->ReleaseTexture(ground);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, seeds, w, h);
}

// Opaque tiles under the normal states, as backgrounds and the insides of figures are drawn:
// texels of random bytes and of gentle gradients (where many linear samples fall on a half
// between bytes), the texture factor's alpha 255 and else, a few clear or half-clear texels,
// at whole and half pixels, sampled at a point and linearly, over a background of every byte.
TEST_F(SoftDeviceTest, OpaqueTilesUnderTheNormalStatesGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const int w = 150, h = 100;
    return PictureOf(gpu, w, h, [&] {
      gpu->Clear(rng());
      for (int draw = 0; draw < 16; draw++) {
        int tw = 16 << below(3), th = 16 << below(3);
        std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] { return below(200) == 0 ? (uint8_t)below(255) : (uint8_t)255; });
        if (draw == 0) std::fill(texels.begin(), texels.end(), 255);   // the first tile: white throughout
        int opacity = below(4) == 0 ? below(256) : 255;
        DrawNormalTile(gpu, rng, w, h, texels, tw, th, opacity);
      }
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 12, 150, 100);
}

// Tiles under the normal states at partial opacity, as figures that fade are drawn, and at full
// opacity: every texture factor alpha from 0 to 254 in turn, every other tile at 255, over a
// background of every byte. Texels of random bytes and of gentle gradients (linear samples on a
// half between bytes, and blends near one); most tiles opaque but for a few texels, some with
// alpha anywhere, as the soft edges of figures. At whole and half pixels (left of or above the
// origin too, where the scene's coordinates step a little more than a texel a pixel), sampled
// at a point and linearly.
TEST_F(SoftDeviceTest, TilesUnderTheNormalStatesAtEveryOpacityGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(16, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 32; draw++) {
      int tw = 16 << below(3), th = 16 << below(2);
      bool soft = below(4) == 0;
      std::vector<uint8_t> tile = NormalTileTexels(rng, tw, th, [&] {
        return soft ? (uint8_t)below(256) : below(300) == 0 ? (uint8_t)below(255) : (uint8_t)255;
      });
      int opacity = draw % 2 ? 255 : (int)((seed - 1) * 16 + (uint32_t)draw / 2) % 255;
      DrawNormalTile(gpu, rng, w, h, tile, tw, th, opacity);
    }
  });
}

// Tiles left of or above the origin, where the scene's coordinates step a little more than a
// texel a pixel, sampled linearly under the normal states: opaque, clear, half-clear and soft
// texels (alpha anywhere, in runs as at a figure's edge) at every texture factor alpha, the
// tiles wider and taller than the target or not, so that their places run off the texture on
// either side, over a background of every byte.
TEST_F(SoftDeviceTest, SteppedTilesLeftOfTheOriginAtAnyAlphaGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(12, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 24; draw++) {
      int tw = 16 << below(4), th = 16 << below(3);
      int kind = below(4), run = 0;
      uint8_t runAlpha = 255;
      std::vector<uint8_t> tile = NormalTileTexels(rng, tw, th, [&] {
        if (run-- <= 0) run = below(12), runAlpha = below(3) == 0 ? (uint8_t)below(256) : below(2) ? (uint8_t)255 : (uint8_t)0;
        return kind == 0 ? (uint8_t)255 : kind == 1 ? (uint8_t)below(256) : runAlpha;
      });
      int opacity = draw % 3 == 0 ? 255 : (int)((seed * 24 + (uint32_t)draw) * 7 % 256);
      // Left of the origin, or (one tile in four) right of it with its top above it.
      bool left = draw % 4 != 3;
      float x = left ? -float(1 + below(2 * tw)) / 2.0f : float(below(2 * w)) / 2.0f;
      float y = !left || draw % 2 ? -float(1 + below(2 * th)) / 2.0f : float(below(2 * h)) / 2.0f;
      DrawTileAt(gpu, tile, tw, th, x, y, NormalStates(opacity), nullptr, 0xFFFFFFFFu, PLAT_FILTER_LINEAR);
    }
  });
}

// Tiles whose places move on by whole 4096ths of a texel a pixel other than one texel: a
// little more than one (a column skipped once in 4096, 64 or 16 pixels), a little less (a
// column read twice), two, one half, and mirrored; starting anywhere in the texture or off
// either side of it, so that some groups of pixels read side-by-side columns inside it and
// others do not; and tiles one texel a pixel along x whose rows step so, at fractions along x
// of whole eighths or not. Opaque, clear, half-clear and soft texels at any texture factor alpha under
// the normal states, sampled at a point and linearly, over a background of every byte.
TEST_F(SoftDeviceTest, TilesSteppingByOtherThanATexelAPixelGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(10, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    // The width of the texture's span across the quad, in 4096ths of the texture.
    const int spans[] = {4096 + 1, 4096 + 64, 4096 + 256, 4096 - 64, 4096 - 256, 8192, 2048, -4096, 4096};
    const int rowSpans[] = {4096, 4096 + 1, 4096 + 64, 4096 - 64};
    for (int draw = 0; draw < 18; draw++) {
      int tw = 16 << below(3), th = 8 << below(3), kind = below(3);
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] {
        return kind == 0 ? (uint8_t)255 : kind == 1 ? (uint8_t)below(256) : below(2) ? (uint8_t)255 : (uint8_t)0;
      });
      PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tile, texels.data(), tw * 4, false);
      PlatGpuDrawState st = NormalStates(draw % 3 == 0 ? 255 : (int)((seed * 16 + (uint32_t)draw) * 11 % 256));
      gpu->SetDrawState(&st);
      uint8_t filter = (uint8_t)(draw % 2);
      gpu->SetSamplerFilter(0, filter, filter);
      gpu->SetTexture(0, tile);
      gpu->SetTexture(1, nullptr);
      float left = float(below(2 * (w + tw)) - 2 * tw) / 2.0f - 0.5f, top = float(below(2 * h) - h / 2) / 2.0f - 0.5f;
      float right = left + tw, bottom = top + th;
      float ul = below(2) ? float(below(8192) - 4096) / 4096.0f : float(below(16 * tw) - 8 * tw) / float(8 * tw);
      float ur = ul + float(spans[draw % 9]) / 4096.0f, vb = float(rowSpans[below(4)]) / 4096.0f;
      PlatGpuVertex q[4] = {{left, bottom, 0, 0xFFFFFFFFu, ul, vb}, {right, bottom, 0, 0xFFFFFFFFu, ur, vb},
                            {left, top, 0, 0xFFFFFFFFu, ul, 0}, {right, top, 0, 0xFFFFFFFFu, ur, 0}};
      gpu->DrawQuad(q);
      gpu->ReleaseTexture(tile);
    }
  });
}

// Draws with `tile` alone in stage 0 under the normal states at a random opacity, sampled at a
// point or linearly.
void UseTileUnderNormalStates(PlatGpuDriver* gpu, std::mt19937& rng, PlatGpuTexture* tile) {
  PlatGpuDrawState st = NormalStates((int)(rng() % 256));
  gpu->SetDrawState(&st);
  uint8_t filter = (uint8_t)(rng() % 2);
  gpu->SetSamplerFilter(0, filter, filter);
  gpu->SetTexture(0, tile);
  gpu->SetTexture(1, nullptr);
}

// Quads on the texel grid with their corners in every order: the two triangles a quad is drawn
// as are then the two halves of its rectangle, one half twice, or halves that overlap, and each
// is drawn as the pixel-by-pixel device draws it (a half blended twice where it is twice).
// Rectangles of a few rows too, at whole and half pixels, under the normal states over a
// background of every byte, with alpha anywhere.
TEST_F(SoftDeviceTest, QuadsWithTheirCornersInAnyOrderGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const int w = 64, h = 48;
    return PictureOf(gpu, w, h, [&] {
      gpu->Clear(rng());
      int order[4] = {0, 1, 2, 3};
      for (int draw = 0; draw < 24; draw++) {
        std::next_permutation(order, order + 4);
        int tw = 8 << below(3), th = 2 << below(4);
        std::vector<uint8_t> texels((size_t)tw * th * 4);
        for (uint8_t& t : texels) t = (uint8_t)rng();
        PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
        gpu->WriteTexture(tile, texels.data(), tw * 4, false);
        UseTileUnderNormalStates(gpu, rng, tile);
        float left = float(below(2 * w) - tw) / 2.0f - 0.5f, top = float(below(2 * h) - th) / 2.0f - 0.5f;
        float right = left + tw, bottom = top + th;
        PlatGpuVertex corners[4] = {{left, bottom, 0, 0xFFFFFFFFu, 0, 1}, {right, bottom, 0, 0xFFFFFFFFu, 1, 1},
                                    {left, top, 0, 0xFFFFFFFFu, 0, 0}, {right, top, 0, 0xFFFFFFFFu, 1, 0}};
        PlatGpuVertex q[4];
        for (int i = 0; i < 4; i++) q[i] = corners[order[i]];
        if (draw % 6 == 5) q[3] = q[0];   // the same half twice
        gpu->DrawQuad(q);
        gpu->ReleaseTexture(tile);
      }
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 6, 64, 48);
}

// A picture (w x h) of 24 quads over a clear of a random colour, each drawn by `quad(draw)` with
// one 16 x 16 tile of random texels in stage 0 under the normal states at a random opacity,
// sampled at a point or linearly.
std::vector<uint8_t> PictureOfTileQuads(PlatGpuDriver* gpu, std::mt19937& rng, int w, int h,
                                        const std::function<void(int)>& quad) {
  std::vector<uint8_t> texels(16 * 16 * 4);
  for (uint8_t& t : texels) t = (uint8_t)rng();
  PlatGpuTexture* tile = nullptr;
  std::vector<uint8_t> picture = PictureOf(gpu, w, h, [&] {
    tile = gpu->CreateTexture(16, 16, PLAT_GPU_FORMAT_ARGB8, false);
    gpu->WriteTexture(tile, texels.data(), 16 * 4, false);
    gpu->Clear(rng());
    for (int draw = 0; draw < 24; draw++) {
      UseTileUnderNormalStates(gpu, rng, tile);
      quad(draw);
    }
  });
  if (tile) gpu->ReleaseTexture(tile);
  return picture;
}

// Unturned quads whose upright sides lie anywhere: on a column, a quarter, a half or any float
// between columns, far past either side of the target, with their corners in every order (each
// upright edge drawn downward and upward, owned and not), some bent so that only one side is
// upright; under the normal states at any opacity, sampled at a point and linearly.
TEST_F(SoftDeviceTest, QuadsWithUprightSidesAnywhereGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const int w = 64, h = 48;
    auto column = [&]() -> float {
      switch (below(5)) {
        case 0: return float(below(w + 8) - 4);
        case 1: return float(below(4 * (w + 8)) - 16) / 4.0f;
        case 2: return below(2) ? -1e9f : 1e9f;
        default: return std::uniform_real_distribution<float>(-4.0f, w + 4.0f)(rng);
      }
    };
    int order[4] = {0, 1, 2, 3};
    return PictureOfTileQuads(gpu, rng, w, h, [&](int draw) {
      std::next_permutation(order, order + 4);
      float left = column(), right = column();
      float top = float(below(4 * h) - 8) / 4.0f - 0.5f, bottom = top + float(1 + below(4 * h)) / 4.0f;
      if (left == right) right += 0.5f;
      PlatGpuVertex corners[4] = {{left, bottom, 0, 0xFFFFFFFFu, 0, 1}, {right, bottom, 0, 0xFFFFFFFFu, 1, 1},
                                  {left, top, 0, 0xFFFFFFFFu, 0, 0}, {right, top, 0, 0xFFFFFFFFu, 1, 0}};
      if (draw % 4 == 3) corners[1].x += 0.375f;   // one side leaning
      PlatGpuVertex q[4];
      for (int i = 0; i < 4; i++) q[i] = corners[order[i]];
      gpu->DrawQuad(q);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 8, 64, 48);
}

// Quads whose slanted sides run through pixel centres: corners on whole pixels (now and then on
// halves), the sides' slopes small ratios such as 1/3, 2/7 or 5/9 in both directions and both
// windings, so that rows meet a side exactly on a centre, owned or not, where the column a row's
// cut first tries lies on either side of the one it must end at; under the normal states at
// any opacity, sampled at a point and linearly.
TEST_F(SoftDeviceTest, QuadsWithSlantedSidesThroughPixelCentresGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const int w = 64, h = 48;
    return PictureOfTileQuads(gpu, rng, w, h, [&](int) {
      // A parallelogram: a corner, one side along (p, q) times k and the other along (-q, p)
      // times m, p and q from 1 to 9, each sign either way.
      float step = below(4) == 0 ? 0.5f : 1.0f;
      float x = float(below(w)) * step, y = float(below(h)) * step;
      int p = 1 + below(9), q = 1 + below(9);
      if (below(2)) p = -p;
      if (below(2)) q = -q;
      float k = float(1 + below(5)), m = float(1 + below(4));
      PlatGpuVertex c0{x, y, 0, 0xFFFFFFFFu, 0, 0};
      PlatGpuVertex c1{x + k * p, y + k * q, 0, 0xFFFFFFFFu, 1, 0};
      PlatGpuVertex c2{x - m * q, y + m * p, 0, 0xFFFFFFFFu, 0, 1};
      PlatGpuVertex c3{c1.x + c2.x - x, c1.y + c2.y - y, 0, 0xFFFFFFFFu, 1, 1};
      PlatGpuVertex quad[4] = {c0, c1, c2, c3};
      if (below(2)) std::swap(quad[1], quad[2]);   // the other winding
      gpu->DrawQuad(quad);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 48, 64, 48);
}

// Three 4 x 4 textures of one colour each, for stage 1: white, black, and a colour of the
// scene's random numbers.
void MakeSolidTextures(PlatGpuDriver* gpu, std::mt19937& rng, PlatGpuTexture** solids) {
  uint32_t colours[3] = {0xFFFFFFFFu, 0xFF000000u, (uint32_t)rng()};
  for (int i = 0; i < 3; i++) {
    std::vector<uint32_t> texels(4 * 4, colours[i]);
    solids[i] = gpu->CreateTexture(4, 4, PLAT_GPU_FORMAT_ARGB8, false);
    gpu->WriteTexture(solids[i], reinterpret_cast<const uint8_t*>(texels.data()), 4 * 4, false);
  }
}

// Tiles under the add, subtract, multiply, screen, lighten, darken and exclusion states (the
// known shapes 2 to 8), as the scene draws layers of those modes: each at every opacity in turn
// (the diffuse colour's bytes, as the scene gives them; now and then a diffuse colour of any
// bytes), over a background of every byte. Texels of random bytes and of gentle gradients
// (linear samples on a half between bytes, and results on one), alpha anywhere in some tiles,
// opaque or clear in others; stage 1's solid texture white, black, of any colour or none, and
// the texture factor white or any colour. At whole and half pixels, sampled at a point and
// linearly.
TEST_F(SoftDeviceTest, TilesUnderTheOtherBlendStatesAtEveryOpacityGiveThePicturesOfThePixelByPixelDevice) {
  // On the calling thread: each tile's release runs the queue, and the threads are proven
  // above.
  ExpectScenesOverEveryByteGiveReferencePictures(16, nullptr, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    PlatGpuTexture* solids[3];
    MakeSolidTextures(gpu, rng, solids);
    for (int draw = 0; draw < 16 * 7; draw++) {
      int shape = 2 + draw % 7;
      int opacity = (int)((seed - 1) * 16 + (uint32_t)draw / 7) % 256;
      int tw = 8 << below(3), th = 8 << below(2);
      int alpha = below(3);   // soft, opaque, or opaque with clear blocks
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] {
        return alpha == 0 ? (uint8_t)below(256) : alpha == 2 && below(3) == 0 ? (uint8_t)0 : (uint8_t)255;
      });
      PlatGpuDrawState st = SoftKnownShape(shape);
      st.textureFactor = below(2) ? 0xFFFFFFFFu : rng();
      int second = below(8);
      uint32_t diffuse = below(6) == 0 ? rng() : uint32_t(opacity) * 0x01010101u;
      DrawTile(gpu, rng, w, h, texels, tw, th, st, second < 3 ? solids[second] : nullptr, diffuse);
    }
    for (PlatGpuTexture* t : solids) gpu->ReleaseTexture(t);
  });
}

// Tiles under the lighten states with a white diffuse colour, as a layer in that mode at full
// opacity is drawn, where each channel is the larger of the sample and the destination: texels
// of gentle gradients (linear samples on a half between bytes, at half pixels about one in
// four) and of random bytes, with alpha anywhere, opaque, or opaque with clear blocks, at
// whole and half pixels, left of and above the origin too, sampled at a point and linearly,
// over a background of every byte.
TEST_F(SoftDeviceTest, TilesUnderTheLightenStatesWithAWhiteDiffuseColourGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(16, nullptr, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 24; draw++) {
      int tw = 8 << below(3), th = 8 << below(2);
      int alpha = below(3);   // soft, opaque, or opaque with clear blocks
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] {
        return alpha == 0 ? (uint8_t)below(256) : alpha == 2 && below(3) == 0 ? (uint8_t)0 : (uint8_t)255;
      });
      PlatGpuDrawState st = SoftKnownShape(6);
      st.textureFactor = rng();
      DrawTile(gpu, rng, w, h, texels, tw, th, st, nullptr, 0xFFFFFFFFu);
    }
  });
}

// Tiles under the lighten states with a diffuse colour whose every byte is 0 or 255 (white, as
// a layer in that mode at full opacity; opaque black, as the modes that keep its states; and
// every other mixture, alpha 0 too), where a channel whose diffuse byte is 0 keeps the
// destination's and each other channel is the larger of the sample and the destination: texels
// of gentle gradients in every channel, alpha too (linear samples on a half between bytes), or
// of random bytes, at whole pixels across and whole or half ones down (where the places lie
// an eighth of a texel off the texels, as in the scene), sampled linearly and at a point, over a
// background of every byte or over the same tile drawn at the same place under the normal
// states (so that the destination is the byte a sample on a half rounds to, one either side of
// the sum rounded up).
TEST_F(SoftDeviceTest, TilesUnderTheLightenStatesWithDiffuseBytesOf0And255GiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(12, nullptr, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 32; draw++) {
      uint32_t bytes = (uint32_t)draw % 16, diffuse = 0;
      for (int c = 0; c < 4; c++) diffuse |= (bytes >> c & 1) ? 0xFFu << (8 * c) : 0u;
      int tw = 8 << below(3), th = 8 << below(2);
      int base = below(256), slope = below(9) - 4, texel = 0;
      bool gradient = below(2) != 0;
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] {
        int tx = texel % tw, ty = texel / tw;
        texel++;
        return gradient ? (uint8_t)(base + slope * tx + (slope ^ 1) * ty) : (uint8_t)below(256);
      });
      float x = float(below(w + tw) - tw), y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
      uint8_t filter = (uint8_t)(below(4) != 0);
      if (below(2)) DrawTileAt(gpu, texels, tw, th, x, y, NormalStates(255), nullptr, 0xFFFFFFFFu, filter);
      DrawTileAt(gpu, texels, tw, th, x, y, SoftKnownShape(6), nullptr, diffuse, filter);
    }
  });
}

// Tiles left of or above the origin, whose places move on by other than a texel a pixel, drawn
// again and again at the same places under the normal states, as a scene draws its ground frame
// after frame: opaque, opaque with clear blocks and soft texels between (few), or soft
// throughout; at the texture factor's alpha 255 and else; each drawn two to four times in a row
// at one place, now and then moved to another place between, or written anew.
TEST_F(SoftDeviceTest, SteppedTilesDrawnAgainAtTheSamePlacesGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(12, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int layer = 0; layer < 8; layer++) {
      int tw = 16 << below(3), th = 16 << below(3), kind = below(4), texel = 0;
      auto paint = [&] {
        return NormalTileTexels(rng, tw, th, [&] {
          int tx = texel % tw, ty = texel / tw % th, d = tx - ty - tw / 4;
          texel++;
          if (kind == 0) return (uint8_t)255;
          if (kind == 3) return (uint8_t)below(256);
          return d > 1 ? (uint8_t)0 : d >= 0 ? (uint8_t)below(256) : kind == 2 && below(40) == 0 ? (uint8_t)below(256) : (uint8_t)255;
        });
      };
      std::vector<uint8_t> texels = paint();
      PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tile, texels.data(), tw * 4, false);
      const PlatGpuDrawState st = NormalStates(below(4) ? 255 : below(256));
      // Left of the origin and above it, or one of the two.
      auto place = [&](float* x, float* y) {
        int side = below(3);
        *x = side != 1 ? -float(1 + below(2 * tw)) / 2.0f : float(below(2 * w)) / 2.0f;
        *y = side != 0 ? -float(1 + below(2 * th)) / 2.0f : float(below(2 * h)) / 2.0f;
      };
      float x, y;
      place(&x, &y);
      for (int again = 0; again < 2 + below(3); again++) {
        if (below(6) == 0) place(&x, &y);
        if (below(8) == 0) {
          texels = paint();
          gpu->WriteTexture(tile, texels.data(), tw * 4, false);
        }
        DrawTextureAt(gpu, tile, tw, th, x, y, st, nullptr, 0xFFFFFFFFu, PLAT_FILTER_LINEAR);
      }
      gpu->ReleaseTexture(tile);
    }
  });
}

// Layers under the multiply, screen, lighten and darken states drawn again and again at the same
// eighths of a texel, as a scene draws them frame after frame: tiles of gentle gradients in
// every channel, alpha too (linear samples on a half between bytes), or of random bytes, opaque,
// soft throughout or opaque with a few texels of alpha 253 or 254 (results just off a half),
// each drawn two to four times in a row at
// whole pixels across and whole or half ones down (the places an eighth of a texel off the
// texels, as in the scene), reaching past the target's sides, then others; the diffuse colour
// white, opaque black, of bytes 0 and 255 (alpha 0 too), or of alpha below 255; stage 1 white,
// black or none.
// Over a background of every byte with bands whose bytes are 0 and 255 (where a multiply or
// screen result is the sample as it is).
TEST_F(SoftDeviceTest, LayersUnderTheOtherBlendStatesDrawnAgainAtTheSameEighthsGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(12, nullptr, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const PlatGpuStage off{PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
    PlatGpuDrawState flat{{{PLAT_TOP_SELECTARG1, PLAT_TA_DIFFUSE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_DIFFUSE, PLAT_TA_CURRENT}, off},
                          0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
    gpu->SetDrawState(&flat);
    gpu->SetTexture(0, nullptr);
    gpu->SetTexture(1, nullptr);
    for (int band = 0; band < 4; band++) {
      uint32_t colour = 0;
      for (int c = 0; c < 4; c++) colour |= below(2) ? 0xFFu << (8 * c) : 0u;
      float x0 = float(below(w)) - 0.5f, y0 = float(below(h)) - 0.5f;
      PlatGpuVertex q[4] = {{x0, y0 + 24, 0, colour, 0, 0}, {x0 + 40, y0 + 24, 0, colour, 0, 0},
                            {x0, y0, 0, colour, 0, 0}, {x0 + 40, y0, 0, colour, 0, 0}};
      gpu->DrawQuad(q);
    }
    PlatGpuTexture* solids[3];
    MakeSolidTextures(gpu, rng, solids);
    for (int layer = 0; layer < 12; layer++) {
      int shape = 4 + layer % 4, tw = 8 << below(3), th = 8 << below(2);
      int alpha = below(3), base[4] = {below(256), below(256), below(256), below(256)}, texel = 0;
      bool gradient = below(3) != 0;
      std::vector<uint8_t> texels((size_t)tw * th * 4);
      for (uint8_t& b : texels) {
        int c = texel % 4, tx = texel / 4 % tw, ty = texel / 4 / tw;
        texel++;
        b = gradient ? (uint8_t)(base[c] + (c + 1) * tx + (3 - c) * ty) : (uint8_t)below(256);
        if (c == 3 && alpha != 0) b = alpha == 2 && below(8) == 0 ? (uint8_t)(255 - below(3)) : 255;
      }
      PlatGpuTexture* tile = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tile, texels.data(), tw * 4, false);
      PlatGpuDrawState st = SoftKnownShape(shape);
      st.textureFactor = shape == 7 ? 0xFFFFFFFFu : rng();
      const uint32_t diffuses[] = {0xFFFFFFFFu, 0xFF000000u, 0xFF00FFFFu, 0xFFFF00FFu, 0x00FFFFFFu, 0x00FF00FFu,
                                   uint32_t(below(255)) * 0x01010101u};
      uint32_t diffuse = diffuses[below(7)];
      PlatGpuTexture* second = shape == 4 ? solids[0] : shape == 5 ? solids[below(2) ? 1 : 0] : nullptr;
      if (below(6) == 0) second = below(2) ? nullptr : solids[2];
      float x = float(below(w + tw) - tw), y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
      for (int again = 0; again < 2 + below(3); again++)
        DrawTextureAt(gpu, tile, tw, th, x + float(again * below(5)), y, st, second, diffuse, below(8) ? PLAT_FILTER_LINEAR : PLAT_FILTER_POINT);
      gpu->ReleaseTexture(tile);
    }
    for (PlatGpuTexture* t : solids) gpu->ReleaseTexture(t);
  });
}

// Every pair of a texel's byte and the destination's under the add, subtract, multiply,
// screen, lighten, darken and exclusion states, sampled at a point: a 256 x 256 tile whose
// blue is its row and whose green is its column over a background whose blue is the column
// and whose green the row, red and alpha two other mixtures of both; per state the texels'
// alpha 255, 128 or 1 and the opacities 255, 180 and 1, stage 1 white (black under the screen
// states), the texture factor white.
TEST_F(SoftDeviceTest, EveryTexelAndDestinationByteUnderTheOtherBlendStatesGivesThePixelByPixelDevicesByte) {
  auto pattern = [](int alpha, bool ground) {
    std::vector<uint8_t> texels(256 * 256 * 4);
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++) {
        uint8_t* p = &texels[((size_t)y * 256 + x) * 4];
        p[0] = (uint8_t)(ground ? x : y), p[1] = (uint8_t)(ground ? y : x);
        p[2] = (uint8_t)(ground ? x ^ y : 255 - x), p[3] = (uint8_t)(ground ? x + y : alpha);
      }
    return texels;
  };
  const int alphas[] = {255, 128, 1}, opacities[] = {255, 180, 1};
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    int c = (int)seed - 1, shape = 2 + c / 9;
    return PictureOf(gpu, 256, 256, [&] {
      std::vector<uint32_t> solid(4 * 4, shape == 5 ? 0xFF000000u : 0xFFFFFFFFu);
      PlatGpuTexture* second = gpu->CreateTexture(4, 4, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(second, reinterpret_cast<const uint8_t*>(solid.data()), 4 * 4, false);
      const PlatGpuStage off{PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
      PlatGpuDrawState copy{{{PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT}, off},
                            0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
      DrawTileAt(gpu, pattern(0, true), 256, 256, 0.0f, 0.0f, copy, nullptr, 0xFFFFFFFFu, PLAT_FILTER_POINT);
      PlatGpuDrawState st = SoftKnownShape(shape);
      st.textureFactor = 0xFFFFFFFFu;
      DrawTileAt(gpu, pattern(alphas[c % 3], false), 256, 256, 0.0f, 0.0f, st, second, uint32_t(opacities[c / 3 % 3]) * 0x01010101u,
                 PLAT_FILTER_POINT);
      gpu->ReleaseTexture(second);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 7 * 9, 256, 256);
}

// The states that copy a texture's texels as they are.
PlatGpuDrawState CopyStates() {
  const PlatGpuStage off{PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
  return {{{PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE, PLAT_TA_CURRENT}, off},
          0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
}

// Texels w x h whose bytes are mixtures of their column and row, `salt` choosing which: every
// byte in every channel.
std::vector<uint8_t> MixedBytes(int w, int h, int salt) {
  std::vector<uint8_t> texels((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &texels[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x + y * salt), p[1] = (uint8_t)(x ^ (y + salt)), p[2] = (uint8_t)(x * 3 + y), p[3] = (uint8_t)(255 - x - salt);
    }
  return texels;
}

// A 256 x 256 tile whose blue is its column and whose alpha is its row, green and red other
// mixtures of both: every byte with every alpha.
std::vector<uint8_t> EveryByteWithEveryAlpha() {
  std::vector<uint8_t> texels(256 * 256 * 4);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      uint8_t* p = &texels[((size_t)y * 256 + x) * 4];
      p[0] = (uint8_t)x, p[1] = (uint8_t)(x * 5 + y), p[2] = (uint8_t)(x ^ y), p[3] = (uint8_t)y;
    }
  return texels;
}

// Every product of a texel's byte and the diffuse colour's under the lighten states sampled at
// a point, where a channel's result is the larger of the product over 255, rounded, and the
// destination's byte: rows of tiles one texel high whose bytes are their columns (and mixtures
// of them), each drawn with a diffuse colour made of its row, over a clear target and over a
// background of every byte, on the texel grid and left of the origin.
TEST_F(SoftDeviceTest, EveryTexelAndDiffuseByteUnderTheLightenStatesAtAPointGivesThePixelByPixelDevicesByte) {
  const int w = 288, h = 256;
  std::vector<uint8_t> texels(256 * 4);
  for (int x = 0; x < 256; x++) {
    uint8_t* p = &texels[(size_t)x * 4];
    p[0] = (uint8_t)x, p[1] = (uint8_t)(255 - x), p[2] = (uint8_t)(x ^ 0x5A), p[3] = (uint8_t)x;
  }
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    return PictureOf(gpu, w, h, [&] {
      if (seed > 1) DrawTileAt(gpu, MixedBytes(w, h, 1), w, h, 0.0f, 0.0f, CopyStates(), nullptr, 0xFFFFFFFFu, PLAT_FILTER_POINT);
      const PlatGpuDrawState st = SoftKnownShape(6);
      for (int y = 0; y < h; y++) {
        uint32_t diffuse = (uint32_t)y | (uint32_t)(255 - y) << 8 | (uint32_t)(y ^ 0xA5) << 16 | (uint32_t)y << 24;
        DrawTileAt(gpu, texels, 256, 1, seed == 3 ? 0.0f : 16.0f, (float)y, st, nullptr, diffuse, PLAT_FILTER_POINT);
      }
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 3, w, h);
}

// Every pair of a texel's byte and its alpha under the normal states at full opacity sampled at
// a point, where each channel is the texel's byte and the destination's weighed by the alpha
// in 255ths, rounded: a 256 x 256 tile whose blue is its column and whose alpha is its row
// (green and red other mixtures) over backgrounds of every byte, on the texel grid and left of
// the origin.
TEST_F(SoftDeviceTest, EveryTexelAndAlphaByteUnderTheNormalStatesAtFullOpacityAtAPointGivesThePixelByPixelDevicesByte) {
  const int w = 288, h = 256;
  const std::vector<uint8_t> texels = EveryByteWithEveryAlpha();
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    return PictureOf(gpu, w, h, [&] {
      DrawTileAt(gpu, MixedBytes(w, h, (int)seed), w, h, 0.0f, 0.0f, CopyStates(), nullptr, 0xFFFFFFFFu, PLAT_FILTER_POINT);
      DrawTileAt(gpu, texels, 256, 256, seed == 3 ? 0.0f : 16.0f, 0.0f, NormalStates(255), nullptr, 0xFFFFFFFFu, PLAT_FILTER_POINT);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 3, w, h);
}

// Under the screen and darken states with a black diffuse colour, as the modes that keep the
// states before them draw, and with a white one, sampled at a point: every texel byte with
// every alpha over a background of every byte (a 256 x 256 tile whose blue is its column and
// whose alpha its row), stage 1 black or without a texture under the screen states, the
// texture factor white or another colour under the darken ones, on the texel grid and left of
// the origin.
TEST_F(SoftDeviceTest, EveryTexelAlphaAndDestinationByteUnderABlackOrWhiteDiffuseColourGivesThePixelByPixelDevicesByte) {
  const int w = 288, h = 256;
  const std::vector<uint8_t> texels = EveryByteWithEveryAlpha();
  struct Case {
    int shape;
    bool second;
    uint32_t diffuse, factor;
    float x;
  };
  const Case cases[] = {{5, true, 0xFF000000u, 0, 16.0f},          {7, false, 0xFF000000u, 0xFFFFFFFFu, 16.0f},
                        {5, false, 0xFF000000u, 0, 16.0f},         {7, false, 0xFF000000u, 0x80C0407Fu, 16.0f},
                        {5, false, 0xFFFFFFFFu, 0, 0.0f},          {7, false, 0xFFFFFFFFu, 0x80C0407Fu, 0.0f},
                        {5, false, 0xFF000000u, 0, 0.0f},          {7, false, 0xFF000000u, 0xFFFFFFFFu, 0.0f}};
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    const Case& c = cases[seed - 1];
    return PictureOf(gpu, w, h, [&] {
      std::vector<uint32_t> black(4 * 4, 0xFF000000u);
      PlatGpuTexture* second = gpu->CreateTexture(4, 4, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(second, reinterpret_cast<const uint8_t*>(black.data()), 4 * 4, false);
      DrawTileAt(gpu, MixedBytes(w, h, (int)seed), w, h, 0.0f, 0.0f, CopyStates(), nullptr, 0xFFFFFFFFu, PLAT_FILTER_POINT);
      PlatGpuDrawState st = SoftKnownShape(c.shape);
      st.textureFactor = c.factor;
      DrawTileAt(gpu, texels, 256, 256, c.x, 0.0f, st, c.second ? second : nullptr, c.diffuse, PLAT_FILTER_POINT);
      gpu->ReleaseTexture(second);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 8, w, h);
}

// Still layers drawn again and again at the same sub-texel place, as a scene draws them frame
// after frame: textures of random bytes and of gentle gradients, opaque with clear regions and
// soft edges between, drawn linearly at whole eighths of a texel (the same eighths two to four
// times in a row, then others, and back) and at a point, at the texture factor's alpha 255 and
// else, placed so that the texture's first and last columns and rows, where places clamp, and
// the ends of runs fall inside the target; a texture written, drawn into and read again
// between draws.
TEST_F(SoftDeviceTest, TexturesDrawnAgainAtTheSameEighthsGiveThePicturesOfThePixelByPixelDevice) {
  PlatGpuSetTaskRunner(ThreeThreads);
  auto scene = [](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    const int w = 120, h = 80;
    return PictureOf(gpu, w, h, [&] {
      gpu->Clear(rng());
      const int sizes[3][2] = {{64, 32}, {16, 64}, {2, 8}};
      PlatGpuTexture* tiles[3];
      std::vector<std::vector<uint8_t>> texels(3);
      auto paint = [&](int i) {
        int tw = sizes[i][0], th = sizes[i][1];
        bool clearRegion = below(2) == 0;
        texels[i] = NormalTileTexels(rng, tw, th, [&] { return (uint8_t)255; });
        for (int ty = 0; ty < th; ty++)
          for (int tx = 0; tx < tw; tx++) {
            uint8_t* p = &texels[i][((size_t)ty * tw + tx) * 4];
            int d = tx + ty - (tw + th) / 2;   // clear beyond a diagonal, soft along it
            if (clearRegion && d > 1) p[0] = p[1] = p[2] = p[3] = 0;
            else if (clearRegion && d >= -1) p[3] = (uint8_t)below(256);
            else if (below(150) == 0) p[3] = (uint8_t)below(255);
          }
        gpu->WriteTexture(tiles[i], texels[i].data(), tw * 4, false);
      };
      for (int i = 0; i < 3; i++) {
        tiles[i] = gpu->CreateTexture(sizes[i][0], sizes[i][1], PLAT_GPU_FORMAT_ARGB8, i == 0);
        paint(i);
      }
      int eighths[3] = {below(64), below(64), below(64)};
      for (int draw = 0; draw < 40; draw++) {
        int i = below(3), tw = sizes[i][0], th = sizes[i][1];
        if (below(3) == 0) eighths[i] = below(4) == 0 ? 0 : below(64);
        if (below(12) == 0) paint(i);
        if (i == 0 && below(10) == 0) {   // drawn into: a band of one colour across it
          gpu->SetRenderTarget(tiles[0]);
          const PlatGpuStage off{PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT};
          PlatGpuDrawState flat{{{PLAT_TOP_SELECTARG1, PLAT_TA_DIFFUSE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_DIFFUSE, PLAT_TA_CURRENT}, off},
                                0, PLAT_BLEND_ONE, PLAT_BLEND_ZERO, PLAT_BLENDOP_ADD};
          gpu->SetDrawState(&flat);
          gpu->SetTexture(0, nullptr);
          float y0 = float(below(th)) - 0.5f;
          uint32_t colour = rng() | 0xFF000000u;
          PlatGpuVertex band[4] = {{-0.5f, y0 + 3, 0, colour, 0, 0}, {tw - 0.5f, y0 + 3, 0, colour, 0, 0},
                                   {-0.5f, y0, 0, colour, 0, 0}, {tw - 0.5f, y0, 0, colour, 0, 0}};
          gpu->DrawQuad(band);
          gpu->SetRenderTarget(nullptr);
        }
        PlatGpuDrawState st = NormalStates(below(5) == 0 ? below(256) : 255);
        gpu->SetDrawState(&st);
        uint8_t filter = below(4) == 0 ? PLAT_FILTER_POINT : PLAT_FILTER_LINEAR;
        gpu->SetSamplerFilter(0, filter, filter);
        gpu->SetTexture(0, tiles[i]);
        gpu->SetTexture(1, nullptr);
        // Pixel edges at whole pixels: the places of pixel x are (x - left - 0.5) texels on
        // from the texture's corner plus the eighths.
        float left = float(below(w + tw) - tw) - 0.5f, top = float(below(h + th) - th) - 0.5f;
        float ex = float(eighths[i] & 7) / 8.0f / tw, ey = float(eighths[i] >> 3) / 8.0f / th;
        for (int again = 0; again < 1 + below(3); again++) {
          float l = left + float(again * below(9) - 4 * again), t = top + float(again * below(5) - 2 * again);
          PlatGpuVertex q[4] = {{l, t + th, 0, 0xFFFFFFFFu, ex, 1 + ey}, {l + tw, t + th, 0, 0xFFFFFFFFu, 1 + ex, 1 + ey},
                                {l, t, 0, 0xFFFFFFFFu, ex, ey}, {l + tw, t, 0, 0xFFFFFFFFu, 1 + ex, ey}};
          gpu->DrawQuad(q);
        }
      }
      for (PlatGpuTexture* t : tiles) gpu->ReleaseTexture(t);
    });
  };
  ExpectReferencePicturesAtEveryLaneWidth(scene, 12, 120, 80);
}

// Draws all of `tile` over left .. right, top .. bottom under `st`, sampled by `filter`, with
// nothing in stage 1.
void DrawWholeTile(PlatGpuDriver* gpu, PlatGpuTexture* tile, const PlatGpuDrawState& st, uint8_t filter, float left, float top,
                   float right, float bottom) {
  gpu->SetDrawState(&st);
  gpu->SetSamplerFilter(0, filter, filter);
  gpu->SetTexture(0, tile);
  gpu->SetTexture(1, nullptr);
  PlatGpuVertex q[4] = {{left, bottom, 0, 0xFFFFFFFFu, 0, 1}, {right, bottom, 0, 0xFFFFFFFFu, 1, 1},
                        {left, top, 0, 0xFFFFFFFFu, 0, 0}, {right, top, 0, 0xFFFFFFFFu, 1, 0}};
  gpu->DrawQuad(q);
}

constexpr int kQueuedTiles = 8;

// Scenes 1 to 12 of w x h pixels whose tiles are written first, so that the draws wait together
// until the frame is read back: `texels` (the scene's random numbers, the tile's index, its
// size to set) makes each of kQueuedTiles tiles, then the target is cleared to a random colour
// and `draw` (device, random numbers, tiles, their sizes) draws. They give the pixel-by-pixel
// device's pictures at every lane width, on the calling thread, on three threads and chunks
// backwards.
void ExpectQueuedTileScenesGiveReferencePictures(
    int w, int h, const std::function<std::vector<uint8_t>(std::mt19937&, int, int*, int*)>& texels,
    const std::function<void(PlatGpuDriver*, std::mt19937&, PlatGpuTexture* const*, const int (*)[2])>& draw) {
  auto scene = [&](PlatGpuDriver* gpu, uint32_t seed) {
    std::mt19937 rng(seed);
    PlatGpuTexture* tiles[kQueuedTiles] = {};
    int sizes[kQueuedTiles][2];
    std::vector<uint8_t> picture = PictureOf(gpu, w, h, [&] {
      for (int i = 0; i < kQueuedTiles; i++) {
        std::vector<uint8_t> t = texels(rng, i, &sizes[i][0], &sizes[i][1]);
        tiles[i] = gpu->CreateTexture(sizes[i][0], sizes[i][1], PLAT_GPU_FORMAT_ARGB8, false);
        gpu->WriteTexture(tiles[i], t.data(), sizes[i][0] * 4, false);
      }
      gpu->Clear(rng());
      draw(gpu, rng, tiles, sizes);
    });
    for (PlatGpuTexture* t : tiles) gpu->ReleaseTexture(t);
    return picture;
  };
  for (PlatGpuTaskRunner runner : {PlatGpuTaskRunner(nullptr), PlatGpuTaskRunner(ThreeThreads), PlatGpuTaskRunner(Backwards)}) {
    PlatGpuSetTaskRunner(runner);
    ExpectReferencePicturesAtEveryLaneWidth(scene, 12, w, h);
  }
}

// Draws that later opaque draws hide, in one queue, as a scene's ground and figures hide what
// lies below them: tiles opaque throughout, opaque inside an ellipse with soft edges or inside
// a block at the top left (as a layer's last tile, clear past the picture), or opaque but for a
// few texels; drawn under the normal states at the texture factor's alpha 255 and else, sampled
// at a point and linearly, at whole and half pixels reaching past every side, some stretched to
// twice their size; between them draws that add to what lies below, clears, and a read-back
// midway.
TEST_F(SoftDeviceTest, DrawsHiddenByLaterOpaqueDrawsGiveThePicturesOfThePixelByPixelDevice) {
  const int w = 96, h = 80;
  auto texels = [](std::mt19937& rng, int i, int* width, int* height) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    int tw = 8 << below(3), th = 8 << below(3), kind = i % 4;
    int blockW = 1 + below(tw), blockH = 1 + below(th);
    std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [] { return (uint8_t)255; });
    for (int ty = 0; ty < th; ty++)
      for (int tx = 0; tx < tw; tx++) {
        uint8_t* p = &texels[((size_t)ty * tw + tx) * 4];
        double dx = (tx + 0.5) / tw * 2.0 - 1.0, dy = (ty + 0.5) / th * 2.0 - 1.0;
        double inside = (1.0 - std::sqrt(dx * dx + dy * dy)) * std::min(tw, th) / 4.0;
        if (kind == 1) p[3] = inside >= 1.0 ? 255 : inside <= -1.0 ? 0 : (uint8_t)((inside + 1.0) * 127.5);
        if (kind == 2 && (tx >= blockW || ty >= blockH)) p[0] = p[1] = p[2] = p[3] = 0;
        if (kind == 3 && below(40) == 0) p[3] = (uint8_t)below(255);
      }
    *width = tw, *height = th;
    return texels;
  };
  auto draw = [](PlatGpuDriver* gpu, std::mt19937& rng, PlatGpuTexture* const* tiles, const int (*sizes)[2]) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 40; draw++) {
      if (below(20) == 0) gpu->Clear(rng());
      if (below(30) == 0) {
        std::vector<uint8_t> midway((size_t)w * h * 4);
        gpu->ReadBack(nullptr, midway.data(), w, h, w * 4);
      }
      int i = below(kQueuedTiles), tw = sizes[i][0], th = sizes[i][1];
      PlatGpuDrawState st = below(6) == 0 ? SoftKnownShape(2) : NormalStates(below(5) == 0 ? below(256) : 255);
      if (st.destBlend == PLAT_BLEND_ONE) st.textureFactor = 0xFFFFFFFFu;
      uint8_t filter = (uint8_t)(below(3) != 0);
      float scale = below(5) == 0 ? 2.0f : 1.0f;
      float left = float(below(2 * (w + tw)) - 2 * tw) / 2.0f - 0.5f, top = float(below(2 * (h + th)) - 2 * th) / 2.0f - 0.5f;
      DrawWholeTile(gpu, tiles[i], st, filter, left, top, left + tw * scale, top + th * scale);
    }
  };
  ExpectQueuedTileScenesGiveReferencePictures(w, h, texels, draw);
}

// Opaque tiles wider than the target, hiding whole rows from side to side: bands of a few rows
// and ones that cover a chunk of rows or more, some opaque but for a few texels, at whole and
// half pixels, sampled at a point and linearly, over and under tiles at every opacity and
// clears; last, a band of a chunk's height one row off a chunk's rows. Where every row of a
// chunk is hidden nothing before shows; where one row is not, all of it must.
TEST_F(SoftDeviceTest, TilesHidingWholeRowsGiveThePicturesOfThePixelByPixelDevice) {
  const int w = 96, h = 80;
  auto texels = [](std::mt19937& rng, int i, int* width, int* height) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    bool wide = i < 5, someClear = i % 3 == 2;
    *width = wide ? 128 : 8 << below(3), *height = wide ? 4 << i : 8 << below(3);
    return NormalTileTexels(rng, *width, *height, [&] { return someClear && below(60) == 0 ? (uint8_t)below(255) : (uint8_t)255; });
  };
  auto draw = [](PlatGpuDriver* gpu, std::mt19937& rng, PlatGpuTexture* const* tiles, const int (*sizes)[2]) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    for (int draw = 0; draw < 30; draw++) {
      if (below(15) == 0) gpu->Clear(rng());
      int i = below(kQueuedTiles), tw = sizes[i][0], th = sizes[i][1];
      bool wide = tw > w;
      PlatGpuDrawState st = NormalStates(below(wide ? 6 : 2) == 0 ? below(256) : 255);
      uint8_t filter = (uint8_t)(below(3) != 0);
      float left = (wide ? float(below(64) - 63) : float(below(2 * (w + tw)) - 2 * tw)) / 2.0f - 0.5f;
      float top = float(below(2 * (h + th)) - 2 * th) / 2.0f - 0.5f;
      DrawWholeTile(gpu, tiles[i], st, filter, left, top, left + tw, top + th);
    }
    // Tile 3 is 32 rows high and opaque throughout: all rows of one chunk but one hidden.
    float left = -0.5f - (float)below(8), top = 32.0f * (float)(1 + below(2)) + (below(2) ? 1.0f : -1.0f) - 0.5f;
    DrawWholeTile(gpu, tiles[3], NormalStates(255), PLAT_FILTER_POINT, left, top, left + 128.0f, top + 32.0f);
  };
  ExpectQueuedTileScenesGiveReferencePictures(w, h, texels, draw);
}

// Tiles whose picture fills only a block of their texels, clear around it (as a layer smaller
// than its texture is, or a figure with room around it): outside the block every byte 0, alpha
// 0 over colours, or both mixed; the block anywhere, touching any side, one texel, or none at
// all (a texture never written). Under the normal, add, subtract, multiply, screen, lighten,
// darken and exclusion states in turn, stage 1's solid texture the scene's or another colour,
// at whole and half pixels, left of and above the origin too, unscaled, halved, doubled and
// stretched on one axis, now and then reaching past the texture's sides (where places clamp to
// its first and last texels), sampled at a point and linearly, over a background of every byte;
// all in one queue, and an opaque tile over part of them last.
TEST_F(SoftDeviceTest, TilesClearAroundTheirPictureUnderEveryBlendStateGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(32, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    PlatGpuTexture* solids[3];
    MakeSolidTextures(gpu, rng, solids);
    // Every tile is written first: the draws then wait in one queue, where opaque tiles hide
    // parts of earlier ones.
    const int draws = 32;
    PlatGpuTexture* tiles[draws];
    int sizes[draws][2];
    for (int draw = 0; draw < draws; draw++) {
      int tw = 8 << below(3), th = 8 << below(3);
      int alpha = below(3);   // anywhere, opaque, opaque but for a few texels
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] {
        return alpha == 0 ? (uint8_t)below(256) : alpha == 2 && below(20) == 0 ? (uint8_t)below(255) : (uint8_t)255;
      });
      // The block: now and then reaching a side, a single texel or nothing.
      int bx0 = below(3) ? below(tw) : 0, by0 = below(3) ? below(th) : 0;
      int bx1 = below(3) ? bx0 + below(tw - bx0) : tw - 1, by1 = below(3) ? by0 + below(th - by0) : th - 1;
      if (below(8) == 0) bx1 = bx0, by1 = by0;
      bool none = below(10) == 0;
      int around = below(3);   // all bytes 0, alpha 0 over colours, mixed
      for (int ty = 0; ty < th; ty++)
        for (int tx = 0; tx < tw; tx++) {
          if (!none && tx >= bx0 && tx <= bx1 && ty >= by0 && ty <= by1) continue;
          uint8_t* p = &texels[((size_t)ty * tw + tx) * 4];
          p[3] = 0;
          if (around == 0 || (around == 2 && below(2))) p[0] = p[1] = p[2] = 0;
        }
      tiles[draw] = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      if (!none || below(2)) gpu->WriteTexture(tiles[draw], texels.data(), tw * 4, false);
      sizes[draw][0] = tw, sizes[draw][1] = th;
    }
    // Last, an opaque tile over part of them: the rows it reaches are planned from it back.
    std::vector<uint8_t> opaque = NormalTileTexels(rng, 32, 16, [] { return (uint8_t)255; });
    PlatGpuTexture* cover = gpu->CreateTexture(32, 16, PLAT_GPU_FORMAT_ARGB8, false);
    gpu->WriteTexture(cover, opaque.data(), 32 * 4, false);
    for (int draw = 0; draw < draws; draw++) {
      int shape = 1 + draw % 8, tw = sizes[draw][0], th = sizes[draw][1];
      PlatGpuDrawState st = SoftKnownShape(shape);
      int opacity = (int)((seed * 32 + (uint32_t)draw) * 37 % 256);
      st.textureFactor = shape == 1 ? uint32_t(below(3) ? 255 : opacity) << 24 : below(4) ? 0xFFFFFFFFu : rng();
      int second = shape == 4 ? 0 : shape == 5 ? 1 : 3;
      if (below(3) == 0) second = below(4);
      uint32_t diffuse = below(6) == 0 ? rng() : uint32_t(opacity) * 0x01010101u;
      gpu->SetDrawState(&st);
      uint8_t filter = (uint8_t)(below(3) != 0);
      gpu->SetSamplerFilter(0, filter, filter);
      gpu->SetTexture(0, tiles[draw]);
      gpu->SetTexture(1, second < 3 ? solids[second] : nullptr);
      const float scales[] = {1.0f, 1.0f, 1.0f, 0.5f, 2.0f};
      float sx = scales[below(5)], sy = below(3) ? sx : scales[below(5)];
      float x = float(below(2 * (w + tw)) - 2 * tw) / 2.0f, y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
      float left = x - 0.5f, right = left + tw * sx, top = y - 0.5f, bottom = top + th * sy;
      auto fraction = [](float a) { return std::trunc((a - std::trunc(a)) * 65536.0f) / 65536.0f; };
      float ul = fraction(left) / tw / 4.0f, ur = 1.0f + fraction(right) / tw / 4.0f;
      float vt = fraction(top) / th / 4.0f, vb = 1.0f + fraction(bottom) / th / 4.0f;
      if (below(4) == 0) {   // reaching past the texture's sides by whole texels, where places clamp
        const float reach[] = {0.0f, 1.0f, 2.0f, 4.0f};
        ul -= reach[below(4)] / tw, ur += reach[below(4)] / tw, vt -= reach[below(4)] / th, vb += reach[below(4)] / th;
      }
      PlatGpuVertex q[4] = {{left, bottom, 0, diffuse, ul, vb}, {right, bottom, 0, diffuse, ur, vb},
                            {left, top, 0, diffuse, ul, vt}, {right, top, 0, diffuse, ur, vt}};
      gpu->DrawQuad(q);
    }
    float left = float(below(2 * w) - 32) / 2.0f - 0.5f, top = float(below(2 * h) - 16) / 2.0f - 0.5f;
    DrawWholeTile(gpu, cover, NormalStates(255), (uint8_t)below(2), left, top, left + 32.0f, top + 16.0f);
    for (PlatGpuTexture* t : solids) gpu->ReleaseTexture(t);
    for (PlatGpuTexture* t : tiles) gpu->ReleaseTexture(t);
    gpu->ReleaseTexture(cover);
  });
}

// Tiles whose corners carry a diffuse colour of bytes other than 0 and 255, as layers of the
// modes that put their opacity there are drawn at partial opacity: each half of such a quad
// interpolates the colour by its own weights, so the halves share each row between them at the
// diagonal. With the corners given in each of the four orders that turn the diagonal either way
// and put either half on the left, over rows strictly inside the box and its first and last,
// boxes narrowed to the texels' content (clear around it, or all but a column or a row), at
// whole and half pixels, sampled at a point and linearly, all waiting in one queue under an
// opaque tile that hides parts of them.
TEST_F(SoftDeviceTest, TilesWhoseHalvesInterpolateTheirOwnDiffuseColourGiveThePicturesOfThePixelByPixelDevice) {
  ExpectScenesOverEveryByteGiveReferencePictures(12, ThreeThreads, [](PlatGpuDriver* gpu, std::mt19937& rng, uint32_t seed, int w, int h) {
    auto below = [&rng](uint32_t n) { return (int)(rng() % n); };
    PlatGpuTexture* solids[3];
    MakeSolidTextures(gpu, rng, solids);
    const int draws = 24;
    PlatGpuTexture* tiles[draws];
    int sizes[draws][2];
    for (int draw = 0; draw < draws; draw++) {
      int tw = 8 << below(3), th = 8 << below(3);
      sizes[draw][0] = tw, sizes[draw][1] = th;
      std::vector<uint8_t> texels = NormalTileTexels(rng, tw, th, [&] { return (uint8_t)(below(2) ? 255 : below(256)); });
      // Clear around a block of content: anywhere (0), all but the first column (1) or the first
      // row (2), or the whole tile (3).
      int kind = below(4);
      int bx0 = kind == 0 ? below(tw) : kind == 1, by0 = kind == 0 ? below(th) : kind == 2;
      int bx1 = kind == 0 ? bx0 + below(tw - bx0) : tw - 1, by1 = kind == 0 ? by0 + below(th - by0) : th - 1;
      for (int ty = 0; ty < th; ty++)
        for (int tx = 0; tx < tw; tx++)
          if (tx < bx0 || tx > bx1 || ty < by0 || ty > by1) std::fill_n(&texels[((size_t)ty * tw + tx) * 4], 4, 0);
      tiles[draw] = gpu->CreateTexture(tw, th, PLAT_GPU_FORMAT_ARGB8, false);
      gpu->WriteTexture(tiles[draw], texels.data(), tw * 4, false);
    }
    std::vector<uint8_t> opaque = NormalTileTexels(rng, 32, 16, [] { return (uint8_t)255; });
    PlatGpuTexture* cover = gpu->CreateTexture(32, 16, PLAT_GPU_FORMAT_ARGB8, false);
    gpu->WriteTexture(cover, opaque.data(), 32 * 4, false);
    for (int draw = 0; draw < draws; draw++) {
      int shape = 2 + draw % 7;
      PlatGpuDrawState st = SoftKnownShape(shape);
      st.textureFactor = below(2) ? 0xFFFFFFFFu : rng();
      uint32_t diffuse = uint32_t(1 + (seed * 31 + (uint32_t)draw * 17) % 254) * 0x01010101u;
      gpu->SetDrawState(&st);
      uint8_t filter = (uint8_t)below(2);
      gpu->SetSamplerFilter(0, filter, filter);
      gpu->SetTexture(0, tiles[draw]);
      gpu->SetTexture(1, shape == 4 ? solids[0] : shape == 5 ? solids[1] : nullptr);
      int tw = sizes[draw][0], th = sizes[draw][1];
      float x = float(below(2 * (w + tw)) - 2 * tw) / 2.0f, y = float(below(2 * (h + th)) - 2 * th) / 2.0f;
      const std::array<PlatGpuVertex, 4> q = TileCornersAt(tw, th, x, y, diffuse);
      // The scene's order (left bottom, right bottom, left top, right top), its mirror images
      // and its turn: each diagonal, each half first.
      const int orders[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
      const PlatGpuVertex corners[4] = {q[orders[draw % 4][0]], q[orders[draw % 4][1]], q[orders[draw % 4][2]], q[orders[draw % 4][3]]};
      gpu->DrawQuad(corners);
    }
    float left = float(below(2 * w) - 32) / 2.0f - 0.5f, top = float(below(2 * h) - 16) / 2.0f - 0.5f;
    DrawWholeTile(gpu, cover, NormalStates(255), (uint8_t)below(2), left, top, left + 32.0f, top + 16.0f);
    for (PlatGpuTexture* t : solids) gpu->ReleaseTexture(t);
    for (PlatGpuTexture* t : tiles) gpu->ReleaseTexture(t);
    gpu->ReleaseTexture(cover);
  });
}
}  // namespace
