// The benches' shared 20-layer frame, median-keeping reporter, listing boot and same-run ratios.
#include "bench/support/bench_support.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "app/engine.h"
#include "app/format_keys.h"
#include "app/hooks.h"
#include "app/window.h"
#include "app/workers.h"
#include "files/files.h"
#include "layers/blend_tables.h"
#include "layers/layer.h"
#include "platform/platform.h"
#include "render/gpu.h"
#include "render/gpu_local.h"
#include "render/render.h"
#include "script/eval.h"
#include "script/nametree.h"
#include "script/script_set.h"
#include "script/task.h"
#include "tools/lib/assembler.h"

// Layer i's bytes follow the pattern (p * 7 + i * 13) mod 256. Its place is taken modulo the room
// left in the frame, so the layer always lies inside it; width and height must not exceed the
// frame's. For example, i = 1 and width 437 give room 844 and x = 53.
LayerRecord* AddBenchLayer(int i, int width, int height, int frameWidth, int frameHeight) {
  // Ten modes indexed by i % 10, so layers 1 to 9 take them in turn and layer 10 wraps back to the
  // normal mode.
  static const uint8_t kModes[] = {BLEND_NORMAL, BLEND_ADD, BLEND_MULTIPLY, BLEND_SCREEN, BLEND_OVERLAY,
                                   BLEND_SOFT_LIGHT, BLEND_DARKEN, BLEND_LIGHTEN, BLEND_DIFFERENCE, BLEND_NORMAL};
  std::string path = "W0/l" + std::to_string(i);
  NameNode* n = CreateNamedNode(g_LayerRoot, path.c_str(), false, i);
  LayerRecord* r = AttachNewLayerRecord(n);
  r->mPixels = AllocImageBuffer(nullptr, width, height, nullptr);
  r->mWidth = width;
  r->mHeight = height;
  for (size_t p = 0; p < (size_t)width * height * 4; p++) r->mPixels[p] = (uint8_t)(p * 7 + i * 13);
  r->mX = i == 0 ? 0 : (i * 53) % (frameWidth - width + 1);
  r->mY = i == 0 ? 0 : (i * 29) % (frameHeight - height + 1);
  r->mX100 = r->mX * 100;
  r->mY100 = r->mY * 100;
  r->mBlendMode = i == 0 ? (uint8_t)BLEND_NORMAL : kModes[i % 10];
  r->mHasAlpha = i > 0 && i % 3 == 0;
  // Opacity is out of 256, so 180 is partial; layer 12 has both alpha and partial opacity.
  r->mOpacity = i > 0 && i % 4 == 0 ? 180 : 256;
  return r;
}

WindowRecord* BuildBenchScene(std::vector<LayerRecord*>* layers) {
  // Kept across calls so the tree is built only once. Later calls return the same window and list,
  // whatever the caller did to them.
  static WindowRecord* main = nullptr;
  static std::vector<LayerRecord*> built;
  if (!main) {
    CreateWindowRecords();
    main = g_WindowRecords[0];
    main->mWidth = BENCH_FRAME_W;
    main->mHeight = BENCH_FRAME_H;
    CreateLayerTreeRoot();
    for (int i = 0; i < BENCH_FRAME_LAYERS; i++) {
      // Every layer after 0 still fits the frame: layer 19 is 1103 x 623 against 1280 x 720.
      int w = i == 0 ? BENCH_FRAME_W : 400 + 37 * i, h = i == 0 ? BENCH_FRAME_H : 300 + 17 * i;
      built.push_back(AddBenchLayer(i, w, h, BENCH_FRAME_W, BENCH_FRAME_H));
    }
  }
  if (layers) *layers = built;
  return main;
}

// Builds the shared scene first, then adds the offscreen node at priority 100, above the 20
// layers. It stays hidden so the compositor does not draw it.
WindowRecord* BuildBenchSceneWithReadBack() {
  static WindowRecord* main = nullptr;
  if (main) return main;
  main = BuildBenchScene();
  NameNode* off = CreateNamedNode(g_LayerRoot, "W0/offscreen", false, 100);
  LayerRecord* o = AttachNewLayerRecord(off);
  o->mPixels = AllocImageBuffer(nullptr, BENCH_FRAME_W, BENCH_FRAME_H, nullptr);
  o->mWidth = BENCH_FRAME_W;
  o->mHeight = BENCH_FRAME_H;
  o->mVisible = 0;
  g_OffscreenLayerNode = off;
  return main;
}

void SetBenchGpuKind(uint8_t kind) {
  std::vector<LayerRecord*> layers;
  BuildBenchScene(&layers);
  for (LayerRecord* r : layers) r->mGpuKind = kind;
}

// The GPU settings are set before the device starts, and layers are marked textured before upload.
// Returns false without marking any layer when there is no device.
bool StartBenchGpuScene() {
  g_GpuSceneMode = 1;
  g_GpuFilterLevel = 3;
  g_TextureTileLimit = {512, 256};
  g_TextureFormat = PLAT_GPU_FORMAT_ARGB8;
  if (StartDirect3D() != 0 || !g_D3D.mDevice) return false;
  SetBenchGpuKind(GPU_KIND_TEXTURED);
  std::vector<LayerRecord*> layers;
  BuildBenchScene(&layers);
  // Each layer is uploaded with the same 512 x 256 as the tile limit above.
  for (LayerRecord* r : layers) UploadLayerTextures(r, 0, 512, 256);
  return true;
}

// Undoes StartBenchGpuScene in reverse order, so the layers go back to the CPU compositor only
// after the device is shut down.
void StopBenchGpuScene() {
  ShutdownDirect3D();
  g_GpuSceneMode = 0;
  SetBenchGpuKind(GPU_KIND_CPU);
}

// Starts the workers even when `workers` is 0, unlike SetUpScene, which starts them only for a
// positive count.
void UseBenchWorkers(int workers) {
  StopWorkerThreads();
  g_WorkerCount = (uint8_t)workers;
  StartWorkerThreads();
}

void ComposeBenchFrames(benchmark::State& state, WindowRecord* main) {
  for (auto _ : state) {
    // Marking the root wholly dirty each iteration makes every pass compose the full frame rather
    // than only what changed.
    MarkRootWhollyDirty(main);
    ComposeLayerTree(main->mRootLayer, 0);
    benchmark::ClobberMemory();
  }
}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Individual runs and the median aggregate are kept. A later entry under the same name
    // replaces an earlier one in each map.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    times_[run.run_name.str()] = run.GetAdjustedRealTime();
    cpuTimes_[run.run_name.str()] = run.GetAdjustedCPUTime();
    counters_[run.run_name.str()] = run.counters;
  }
}

double MedianReporter::Median(const std::string& name) const {
  auto it = times_.find(name);
  return it == times_.end() ? 0.0 : it->second;
}

double MedianReporter::MedianCpu(const std::string& name) const {
  auto it = cpuTimes_.find(name);
  return it == cpuTimes_.end() ? 0.0 : it->second;
}

double MedianReporter::MedianCounter(const std::string& name, const std::string& counter) const {
  auto it = counters_.find(name);
  if (it == counters_.end()) return 0.0;
  auto found = it->second.find(counter);
  return found == it->second.end() ? 0.0 : found->second.value;
}

int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The static makes PlatformInit run once per process, however many listings are booted. Each call
// makes a new folder under a random name, and no call removes it.
bool BootListing(const char* listing, std::string* folder) {
  static bool platform = PlatformInit("headless");
  (void)platform;
  std::string made =
      (std::filesystem::temp_directory_path() / ("kivor-bench-" + std::to_string(std::random_device{}()))).string();
  AssembledSet set;
  if (!AssembleListing(listing, &set) || !WriteLooseSet(made, set)) return false;
  if (folder) *folder = made;
  g_ExeFolderReal = made;
  g_ProjectFolderReal = made;
  g_SourceOrderFlags[0] = 1;
  ComputeScriptKey(g_ScriptKey);
  InitEvaluatorTables();
  InitAssignOperatorTable();
  InitOpcodeTable(1);
  ResetScriptSet();
  if (CreateTaskTreeRoot() != 0) return false;
  ResetMessageState();
  g_QuitFlag = 0;
  return BootScripts() == 0;
}

// Takes a copy, so the caller's order stays. {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 =
// 2.5; empty gives 0.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// std::clock counts the whole process's CPU time, so time spent in pixel worker threads is
// included.
double MsSince(std::clock_t start) { return 1000.0 * (double)(std::clock() - start) / CLOCKS_PER_SEC; }

void SameRun::Report(benchmark::State& state, const char* oursName, const char* anchorName,
                     const char* ratioName) const {
  // The counters are still written after the skip, so a failed run shows what was measured.
  if (g_QuitFlag) state.SkipWithError(LastErrorDialogText());
  state.counters[oursName] = MedianOf(ours);
  state.counters[anchorName] = MedianOf(theirs);
  state.counters[ratioName] = MedianOf(ratios);
}

std::string TaskListing(int tasks) {
  return "global int k = 0\nglobal int turns = 0\nfile bench.txt\n*SYSTEM_START\nloop " + std::to_string(tasks) +
         "\n  taskstart name=(\"w\" + str(k)) label=\"WORKER\"\n  k += 1\nendloop\n"
         "*IDLE\nwait frames=1\njump IDLE\n*WORKER\nturns += 1\nwait frames=1\njump WORKER\n";
}
