// Costs that must grow no faster than the number of named objects: the script pass that starts
// 3,000 or 30,000 tasks, and the one that creates 10,000 or 100,000 layers (in priority order,
// or at scattered priorities), the larger count beside the smaller in each iteration of one
// run. x_small is the larger count's CPU time over the smaller's: 10 is a cost in proportion.
// The first larger pass also grows the heap, whose fresh pages cost more than reused ones on
// some machines: the median of several iterations is the figure.
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "app/window.h"
#include "layers/layer.h"
#include "script/nametree.h"
#include "script/task.h"
#include "bench/support/bench_support.h"

namespace {

// CPU ms of the first script pass of a fresh task tree booted with `listing`; -1 when it did
// not boot.
double FirstPassMs(const std::string& listing) {
  FreeAllTasks();
  if (!BootListing(listing.c_str())) return -1;
  std::clock_t start = std::clock();
  g_ScriptPassCounter++;
  RunScriptTasks();
  return MsSince(start);
}

void BM_TaskStarts(benchmark::State& state) {
  int small = (int)state.range(0), large = small * 10;
  SameRun run;
  for (auto _ : state) {
    // Beside the tasks, the root holds "SYSTEM" and the nameless folder.
    double smallMs = FirstPassMs(TaskListing(small));
    bool allStarted = g_TaskRoot->mChildCount == small + 2;
    double largeMs = FirstPassMs(TaskListing(large));
    allStarted = allStarted && g_TaskRoot->mChildCount == large + 2;
    if (smallMs < 0 || largeMs < 0 || !allStarted) return state.SkipWithError("the tasks did not start");
    run.Add(largeMs, smallMs);
  }
  run.Report(state, "large_ms", "small_ms", "x_small");
  FreeAllTasks();
}
BENCHMARK(BM_TaskStarts)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Layers L.0, L.1, ... with a blank picture each, at priority k (appended in order) or at
// scattered distinct priorities (each inserted among the others).
std::string LayerListing(int layers, bool scattered) {
  std::string priority = scattered ? "(k * 7919) % 1000003 + 1" : "k + 1";
  return "global int k = 0\nfile bench.txt\n*SYSTEM_START\nk = 0\nloop " + std::to_string(layers) +
         "\n  layer name=\"L\" number=k file=\"\" priority=" + priority +
         " visible=1\n  k += 1\nendloop\n*IDLE\nwait frames=1\njump IDLE\n";
}

double LayerPassMs(int layers, bool scattered) {
  if (g_LayerRoot) {
    FreeLayerSubtree(g_LayerRoot);
    g_LayerRoot = nullptr;
  }
  if (CreateLayerTreeRoot() != 0) return -1;
  double ms = FirstPassMs(LayerListing(layers, scattered));
  NameNode* w0 = g_WindowRecords[0]->mRootLayer;
  return w0 && w0->mChildCount == layers ? ms : -1;
}

void BM_LayerCreation(benchmark::State& state) {
  int small = (int)state.range(0), large = small * 10;
  bool scattered = state.range(1) != 0;
  state.SetLabel(scattered ? "scattered priorities" : "priorities in order");
  static bool windows = CreateWindowRecords() == 0;
  if (!windows) return state.SkipWithError("no window records");
  SameRun run;
  for (auto _ : state) {
    double smallMs = LayerPassMs(small, scattered);
    double largeMs = LayerPassMs(large, scattered);
    if (smallMs < 0 || largeMs < 0) return state.SkipWithError("the layers were not all created");
    run.Add(largeMs, smallMs);
  }
  run.Report(state, "large_ms", "small_ms", "x_small");
  FreeAllTasks();
}
BENCHMARK(BM_LayerCreation)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
