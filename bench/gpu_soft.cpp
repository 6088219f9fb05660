// The software GPU device's speed: the benches' 20-layer 1280 x 720 frame drawn through the GPU
// scene on the software device and read back, against the CPU compositor on the same layers,
// each on 1 and 4 pixel workers (goal: the device within 2x the compositor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/hooks.h"
#include "app/window.h"
#include "app/workers.h"
#include "layers/layer.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "render/gpu.h"
#include "render/gpu_local.h"
#include "render/render.h"
#include "bench/support/bench_support.h"

namespace {

constexpr int FRAME_W = BENCH_FRAME_W, FRAME_H = BENCH_FRAME_H;

std::vector<LayerRecord*> g_Layers;

WindowRecord* SetUp() {
  static WindowRecord* main = nullptr;
  if (main) return main;
  PlatformInit("headless");
  InitPixelKernels();
  InitProductTables();
  InitBlendTables();
  main = BuildBenchScene(&g_Layers);
  NameNode* off = CreateNamedNode(g_LayerRoot, "W0/offscreen", false, 100);
  LayerRecord* o = AttachNewLayerRecord(off);
  o->mPixels = AllocImageBuffer(nullptr, FRAME_W, FRAME_H, nullptr);
  o->mWidth = FRAME_W;
  o->mHeight = FRAME_H;
  o->mVisible = 0;
  g_OffscreenLayerNode = off;
  return main;
}

void UseWorkers(int n) {
  StopWorkerThreads();
  g_WorkerCount = (uint8_t)n;
  StartWorkerThreads();
}

void SetGpuKind(uint8_t kind) {
  for (LayerRecord* r : g_Layers) r->mGpuKind = kind;
}

// One frame of the GPU scene on the software device, read back into the offscreen layer.
void BM_SoftSceneFrame(benchmark::State& state) {
  SetUp();
  UseWorkers((int)state.range(0));
  HeadlessGpuUseDevice(nullptr);
  g_GpuSceneMode = 1;
  g_GpuFilterLevel = 3;
  g_TextureTileLimit = {512, 256};
  g_TextureFormat = PLAT_GPU_FORMAT_ARGB8;
  if (StartDirect3D() != 0 || !g_D3D.mDevice) return state.SkipWithError("the software device could not be made");
  SetGpuKind(GPU_KIND_TEXTURED);
  for (LayerRecord* r : g_Layers) UploadLayerTextures(r, 0, 512, 256);
  for (auto _ : state) {
    RenderGpuScene();
    benchmark::ClobberMemory();
  }
  ShutdownDirect3D();
  g_GpuSceneMode = 0;
  SetGpuKind(GPU_KIND_CPU);
  StopWorkerThreads();
}
BENCHMARK(BM_SoftSceneFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the CPU compositor on the same 20 layers.
void BM_CpuComposeFrame(benchmark::State& state) {
  WindowRecord* main = SetUp();
  SetGpuKind(GPU_KIND_CPU);
  UseWorkers((int)state.range(0));
  for (auto _ : state) {
    MarkRootWhollyDirty(main);
    ComposeLayerTree(main->mRootLayer, 0);
    benchmark::ClobberMemory();
  }
  StopWorkerThreads();
}
BENCHMARK(BM_CpuComposeFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nthe software device's frame against the compositor's (goal <= 2):\n");
    for (const char* n : {"1", "4"}) {
      double soft = Median(std::string("BM_SoftSceneFrame/") + n + "/real_time");
      double cpu = Median(std::string("BM_CpuComposeFrame/") + n + "/real_time");
      if (soft > 0 && cpu > 0) printf("  on %s worker(s): %.2f\n", n, soft / cpu);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
