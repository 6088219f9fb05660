// The software GPU device's speed: frames of layers drawn through the GPU scene on the software
// device and read back, against the CPU compositor on the same layers in the same run, each on
// 1 and 4 pixel workers (goal: the device within 2x the compositor). The frames: the benches'
// 20 layers of mixed blend modes at 1280 x 720 and scaled to 640 x 480, and 200 and 2,000
// smaller layers of the same kinds over the same area; the device samples its textures at a
// point (the scene without a settings file) and linearly (the settings' default). The 20-layer
// 1280 x 720 frame is drawn a second way with pictures as games have them: an opaque ground of
// gentle gradients and figures opaque inside, clear around and soft at their edges, in the
// normal mode, every fourth at partial opacity.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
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
#include "script/nametree.h"
#include "bench/support/bench_support.h"

namespace {

struct Scene {
  int width, height, layers;
  bool pictures;   // the layers hold pictures (PaintPicture), else the benches' pattern
};

// Layer i's pixels as a picture and its mode: the ground opaque, the others a figure (an
// ellipse filling the layer, two pixels of soft edge) over clear texels; colours are gentle
// gradients with a little noise, as drawn or photographed pictures have them.
void PaintPicture(LayerRecord* r, int i) {
  int w = r->mWidth, h = r->mHeight;
  uint32_t noise = 12345u + (uint32_t)i * 7919u;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = r->mPixels + ((size_t)y * w + x) * 4;
      noise = noise * 1103515245u + 12345u;
      for (int c = 0; c < 3; c++) p[c] = (uint8_t)((x * (c + 1) + y * (3 - c)) / 8 + i * 37 + (noise >> (28 - c * 2) & 3));
      double dx = (x + 0.5) / w * 2.0 - 1.0, dy = (y + 0.5) / h * 2.0 - 1.0;
      double inside = (1.0 - std::sqrt(dx * dx + dy * dy)) * std::min(w, h) / 4.0;   // pixels from the edge
      p[3] = i == 0 || inside >= 1.0 ? 255 : inside <= -1.0 ? 0 : (uint8_t)((inside + 1.0) * 127.5);
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
  r->mBlendMode = 0;
  r->mHasAlpha = i > 0;
}

// The layers of the scene last built, the offscreen layer last.
std::vector<LayerRecord*> g_Layers;

// Builds `scene` in the main window, replacing the one before: an opaque ground of the window's
// size, then layers of the benches' frame (blend modes in turn, some with alpha, some at partial
// opacity, overlapping across the window), each of them smaller by the square root of the
// layer count over 20 and of the window over 1280 x 720, so that every scene draws about as
// many pixels a window pixel; and a hidden offscreen layer the GPU frame is read back into.
WindowRecord* BuildScene(const Scene& scene) {
  static WindowRecord* main = nullptr;
  static Scene built{0, 0, 0, false};
  if (!main) {
    PlatformInit("headless");
    InitPixelKernels();
    InitProductTables();
    InitBlendTables();
    CreateWindowRecords();
    main = g_WindowRecords[0];
    main->mWidth = scene.width;
    main->mHeight = scene.height;
    CreateLayerTreeRoot();
  }
  if (built.width == scene.width && built.height == scene.height && built.layers == scene.layers &&
      built.pictures == scene.pictures)
    return main;
  built = scene;
  NameNode* w0 = main->mRootLayer;
  FreeLayerChildren(w0);
  g_Layers.clear();
  main->mWidth = scene.width;
  main->mHeight = scene.height;
  for (LayerRecord* r : {GetLayerRecord(g_LayerRoot), GetLayerRecord(w0)}) {
    r->mPixels = AllocImageBuffer(r->mPixels, scene.width, scene.height, nullptr);
    r->mWidth = scene.width;
    r->mHeight = scene.height;
  }
  double shrink = std::sqrt(20.0 / scene.layers) * std::sqrt(scene.width * (double)scene.height / (1280.0 * 720.0));
  for (int i = 0; i < scene.layers; i++) {
    int k = i % 20;
    int w = i == 0 ? scene.width : std::max(8, (int)((400 + 37 * k) * shrink));
    int h = i == 0 ? scene.height : std::max(8, (int)((300 + 17 * k) * shrink));
    g_Layers.push_back(AddBenchLayer(i, w, h, scene.width, scene.height));
    if (scene.pictures) PaintPicture(g_Layers.back(), i);
  }
  NameNode* off = CreateNamedNode(g_LayerRoot, "W0/offscreen", false, scene.layers + 1);
  LayerRecord* o = AttachNewLayerRecord(off);
  o->mPixels = AllocImageBuffer(nullptr, scene.width, scene.height, nullptr);
  o->mWidth = scene.width;
  o->mHeight = scene.height;
  o->mVisible = 0;
  g_OffscreenLayerNode = off;
  return main;
}

// The scene of a benchmark's arguments: window width, layers, ..., pictures (1) or the pattern
// (0) at `picturesArgument`.
Scene SceneOf(const benchmark::State& state, int picturesArgument) {
  int width = (int)state.range(0);
  return Scene{width, width == 640 ? 480 : 720, (int)state.range(1), state.range(picturesArgument) != 0};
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

void SetGpuKind(uint8_t kind) {
  for (LayerRecord* r : g_Layers) r->mGpuKind = kind;
}

// One frame of the GPU scene on the software device, read back into the offscreen layer.
// Arguments: window width, layers, pixel workers, sampler filter (0 point, 1 linear), pictures.
void BM_SoftSceneFrame(benchmark::State& state) {
  BuildScene(SceneOf(state, 4));
  UseBenchWorkers((int)state.range(2));
  HeadlessGpuUseDevice(nullptr);
  g_GpuSceneMode = 1;
  g_GpuFilterLevel = 3;
  g_TextureTileLimit = {512, 256};
  g_TextureFormat = PLAT_GPU_FORMAT_ARGB8;
  g_SamplerFilters[0] = g_SamplerFilters[1] = (int32_t)state.range(3);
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

// The anchor: the CPU compositor on the same layers. Arguments: window width, layers, workers,
// pictures.
void BM_CpuComposeFrame(benchmark::State& state) {
  WindowRecord* main = BuildScene(SceneOf(state, 3));
  SetGpuKind(GPU_KIND_CPU);
  UseBenchWorkers((int)state.range(2));
  CpuPerFrame cpu{state};
  ComposeBenchFrames(state, main);
  StopWorkerThreads();
}

// Every scene on 1 and 4 workers, the device's frames with both filters; the 1280 x 720 frame
// of 20 layers also with pictures.
void Scenes(benchmark::internal::Benchmark* b, bool filters) {
  for (std::vector<int64_t> scene : {std::vector<int64_t>{1280, 20}, {640, 20}, {1280, 200}, {1280, 2000}})
    for (int64_t pictures : {0, 1}) {
      if (pictures && (scene[0] != 1280 || scene[1] != 20)) continue;
      for (int64_t workers : {1, 4})
        for (int64_t filter : {0, 1}) {
          std::vector<int64_t> args = scene;
          args.push_back(workers);
          if (filters) args.push_back(filter);
          args.push_back(pictures);
          b->Args(args);
          if (!filters) break;
        }
    }
}
BENCHMARK(BM_SoftSceneFrame)->Apply([](benchmark::internal::Benchmark* b) { Scenes(b, true); })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuComposeFrame)->Apply([](benchmark::internal::Benchmark* b) { Scenes(b, false); })->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nthe software device's frame against the compositor's (goal <= 2): real time, CPU time\n");
    for (const char* scene : {"1280/20", "640/20", "1280/200", "1280/2000"})
      for (const char* pictures : {"0", "1"})
        for (const char* workers : {"1", "4"})
          for (const char* filter : {"0", "1"}) {
            std::string at = std::string(scene) + "/" + workers;
            std::string soft = "BM_SoftSceneFrame/" + at + "/" + filter + "/" + pictures + "/real_time";
            std::string cpu = "BM_CpuComposeFrame/" + at + "/" + pictures + "/real_time";
            if (Median(soft) > 0 && Median(cpu) > 0 && MedianCounter(cpu, "cpu_ms") > 0)
              printf("  %s layers%s, %s worker(s), %s sampling: %.2f, %.2f\n", scene, *pictures == '1' ? " (pictures)" : "",
                     workers, *filter == '0' ? "point" : "linear", Median(soft) / Median(cpu),
                     MedianCounter(soft, "cpu_ms") / MedianCounter(cpu, "cpu_ms"));
          }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter);
}
