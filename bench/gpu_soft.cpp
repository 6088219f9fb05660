// The software GPU device's speed: the benches' 20-layer 1280 x 720 frame drawn through the GPU
// scene on the software device and read back, against the CPU compositor on the same layers,
// each on 1 and 4 pixel workers (goal: the device within 2x the compositor).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <map>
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

// CPU time of the whole process (the pixel workers included), in milliseconds.
double ProcessCpuMs() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Reports the CPU time per frame of every thread, which a loaded machine disturbs less than the
// real time.
struct CpuPerFrame {
  benchmark::State& state;
  double start = ProcessCpuMs();
  ~CpuPerFrame() {
    state.counters["cpu_ms"] = benchmark::Counter((ProcessCpuMs() - start) / (double)state.iterations());
  }
};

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
  {
    CpuPerFrame cpu{state};
    for (auto _ : state) {
      RenderGpuScene();
      benchmark::ClobberMemory();
    }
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
  CpuPerFrame cpu{state};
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
  void ReportRuns(const std::vector<Run>& runs) override {
    MedianReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto found = run.counters.find("cpu_ms");
      if (found != run.counters.end() && (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median"))
        cpu_[run.run_name.str()] = found->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nthe software device's frame against the compositor's (goal <= 2): real time, CPU time\n");
    for (const char* n : {"1", "4"}) {
      std::string soft = std::string("BM_SoftSceneFrame/") + n + "/real_time";
      std::string cpu = std::string("BM_CpuComposeFrame/") + n + "/real_time";
      if (Median(soft) > 0 && Median(cpu) > 0 && cpu_[cpu] > 0)
        printf("  on %s worker(s): %.2f, %.2f\n", n, Median(soft) / Median(cpu), cpu_[soft] / cpu_[cpu]);
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
