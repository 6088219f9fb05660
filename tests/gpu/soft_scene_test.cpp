// The GPU scene on the software device gives byte for byte the frame of the device that drew
// pixel by pixel: every blend mode's states at full and partial opacity over layers with and
// without alpha, at half-pixel and fractional places, scaled, turned about a pivot, reaching
// past the window, of odd sizes, and through the cross-fade and rule passes, sampled at a point
// and linearly.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "platform/headless/headless.h"
#include "render/render.h"
#include "tests/gpu/gpu_fixture.h"
#include "tests/gpu/soft_reference.h"

namespace {

uint32_t Ground(int32_t x, int32_t y) {
  return uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x + y) & 0xFF);
}
uint32_t Sprite(int32_t x, int32_t y) {
  return uint32_t((x * 7 + y * 3) & 0xFF) << 24 | uint32_t((y * 11) & 0xFF) << 16 | uint32_t((x * 2) & 0xFF) << 8 |
         uint32_t((255 - x) & 0xFF);
}
uint32_t Rule(int32_t x, int32_t y) { return uint32_t((x * 5 + y) & 0xFF) * 0x010101u; }

class SoftSceneTest : public GpuTest {
 protected:
  void TearDown() override {
    StopWorkerThreads();
    GpuTest::TearDown();
    HeadlessGpuUseDevice(nullptr);
  }
  void MakeGpuLayer(NameNode* n) {
    GetLayerRecord(n)->mGpuKind = GPU_KIND_TEXTURED;
    ASSERT_EQ(UploadLayerTextures(GetLayerRecord(n), 0, 512, 256), 0);
  }
};

TEST_F(SoftSceneTest, EveryModeAndPlacementGivesThePixelByPixelDevicesFrame) {
  NameNode* ground = AddImage("ground", 1, 0, 0, 640, 480, false, Ground);
  NameNode* alpha = AddImage("alpha", 2, 37, 41, 200, 150, true, Sprite);
  NameNode* opaque = AddImage("opaque", 3, 301, 97, 123, 77, false, Sprite);
  NameNode* turned = AddImage("turned", 4, 150, 200, 301, 131, true, Sprite);
  NameNode* edge = AddImage("edge", 5, 600, 450, 100, 61, true, Sprite);
  NameNode* faded = AddImage("faded", 6, 20, 300, 97, 89, true, Sprite);
  NameNode* second = AddImage("second", 7, 0, 0, 97, 89, true, Ground);
  NameNode* rule = AddImage("rule", 8, 0, 0, 97, 89, false, Rule);
  NameNode* off = AddOffscreen();
  LayerRecord* o = GetLayerRecord(opaque);
  o->mX100 = 30150, o->mY100 = 9725;   // half and quarter pixels
  LayerRecord* t = GetLayerRecord(turned);
  t->mScaleX = 13000, t->mScaleY = 7500;
  t->mRotation[2] = 1234.0f;           // 12.34 degrees about (250, 260)
  t->mPivotX = 25000, t->mPivotY = 26000;
  for (NameNode* hidden : {second, rule}) GetLayerRecord(hidden)->mVisible = 0;
  LayerRecord* f = GetLayerRecord(faded);
  strcpy(f->mSecondSourceName, "second");
  f->mCrossFade = 77;
  struct Frame {
    int8_t mode;
    int16_t opacity;
    bool rule;
    int32_t filter;   // the settings' sampler filter: 0 point, 1 linear (their default)
    std::vector<uint8_t> pixels[2];
  };
  std::vector<Frame> frames;
  for (int32_t filter : {0, 1})
    for (int8_t mode = 0; mode <= 10; mode++)
      for (int16_t opacity : {256, 180}) frames.push_back(Frame{mode, opacity, mode == 3, filter, {}});
  // The software device spreads its rows over three pixel workers.
  g_WorkerCount = 3;
  StartWorkerThreads();
  PlatGpuDriver* devices[] = {&g_ReferenceSoftGpu, &g_SoftwareGpu};
  for (int d = 0; d < 2; d++) {
    ShutdownDirect3D();
    HeadlessGpuUseDevice(devices[d]);
    UseSceneMode();
    ASSERT_EQ(StartDirect3D(), 0);
    for (NameNode* n : {ground, alpha, opaque, turned, edge, faded, second, rule}) MakeGpuLayer(n);
    for (Frame& frame : frames) {
      for (NameNode* n : {alpha, opaque, turned, edge, faded}) {
        GetLayerRecord(n)->mBlendMode = uint8_t(frame.mode);
        GetLayerRecord(n)->mOpacity = frame.opacity;
      }
      // The rule pass over the cross-fade, for one mode's frames.
      strcpy(f->mMaskName, frame.rule ? "rule" : "");
      f->mRuleProgress = 150;
      f->mEdgeSharpness = 3;
      g_SamplerFilters[0] = g_SamplerFilters[1] = frame.filter;
      ASSERT_EQ(RenderGpuScene(), 0);
      const uint8_t* p = GetLayerRecord(off)->mPixels;
      frame.pixels[d].assign(p, p + 640 * 480 * 4);
    }
  }
  for (const Frame& frame : frames) {
    size_t at = 0;
    while (at < frame.pixels[0].size() && frame.pixels[0][at] == frame.pixels[1][at]) at++;
    EXPECT_EQ(at, frame.pixels[0].size()) << "mode " << int(frame.mode) << " opacity " << frame.opacity
                                          << " filter " << frame.filter
                                          << " first difference at pixel " << (at / 4) % 640 << ", " << (at / 4) / 640;
  }
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
