// The software GPU device's speed: the benches' 20-layer 1280 x 720 frame drawn through the GPU
// scene on the software device and read back, against the CPU compositor on the same layers,
// each on 1 and 4 pixel workers (goal: the device within 2x the compositor).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

WindowRecord* SetUp() {
  static WindowRecord* main = nullptr;
  if (main) return main;
  PlatformInit("headless");
  InitPixelKernels();
  InitProductTables();
  InitBlendTables();
  main = BuildBenchSceneWithReadBack();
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

// One frame of the GPU scene on the software device, read back into the offscreen layer.
void BM_SoftSceneFrame(benchmark::State& state) {
  SetUp();
  UseBenchWorkers((int)state.range(0));
  HeadlessGpuUseDevice(nullptr);
  if (!StartBenchGpuScene()) return state.SkipWithError("the software device could not be made");
  {
    CpuPerFrame cpu{state};
    for (auto _ : state) {
      RenderGpuScene();
      benchmark::ClobberMemory();
    }
  }
  StopBenchGpuScene();
  StopWorkerThreads();
}
BENCHMARK(BM_SoftSceneFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the CPU compositor on the same 20 layers.
void BM_CpuComposeFrame(benchmark::State& state) {
  WindowRecord* main = SetUp();
  SetBenchGpuKind(GPU_KIND_CPU);
  UseBenchWorkers((int)state.range(0));
  CpuPerFrame cpu{state};
  ComposeBenchFrames(state, main);
  StopWorkerThreads();
}
BENCHMARK(BM_CpuComposeFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nthe software device's frame against the compositor's (goal <= 2): real time, CPU time\n");
    for (const char* n : {"1", "4"}) {
      std::string soft = std::string("BM_SoftSceneFrame/") + n + "/real_time";
      std::string cpu = std::string("BM_CpuComposeFrame/") + n + "/real_time";
      if (Median(soft) > 0 && Median(cpu) > 0 && MedianCounter(cpu, "cpu_ms") > 0)
        printf("  on %s worker(s): %.2f, %.2f\n", n, Median(soft) / Median(cpu),
               MedianCounter(soft, "cpu_ms") / MedianCounter(cpu, "cpu_ms"));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter);
}
