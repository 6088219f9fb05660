// What several benches share: the 20-layer 1280 x 720 frame of mixed blend modes (with a layer
// to read a GPU frame back into), a console reporter that keeps each benchmark's median times
// and counters for the ratios printed at the end, script listings booted from a temporary
// project, and our time beside an anchor's in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

struct LayerRecord;
struct WindowRecord;

constexpr int BENCH_FRAME_W = 1280, BENCH_FRAME_H = 720, BENCH_FRAME_LAYERS = 20;

// Layer i of the benches' frames, W0/l<i> at priority i, `width` x `height` of patterned pixels
// in a frame of frameWidth x frameHeight: layer 0 opaque at the origin in the normal mode, the
// others spread over the frame in blend modes by turns, every third with alpha, every fourth at
// partial opacity.
LayerRecord* AddBenchLayer(int i, int width, int height, int frameWidth, int frameHeight);

// The main window's tree with 20 layers: an opaque background, then layers of several blend
// modes, some with alpha and partial opacity, overlapping across the frame. Built once; the
// layers are listed in `layers` when given. Needs the headless platform and the layer tables.
WindowRecord* BuildBenchScene(std::vector<LayerRecord*>* layers = nullptr);

// The same frame with a hidden 1280 x 720 offscreen layer, made once, that a GPU frame is read
// back into.
WindowRecord* BuildBenchSceneWithReadBack();

// Marks each of the frame's 20 layers as drawn by `kind` (a GPU_KIND_ value).
void SetBenchGpuKind(uint8_t kind);

// Starts the GPU scene on the device the headless platform was given, in 512 x 256 tiles of
// 32-bit texels, with the frame's layers uploaded as textures; false when the device could not
// be made.
bool StartBenchGpuScene();

// Ends the GPU scene: the device goes and the compositor draws the frame's layers again.
void StopBenchGpuScene();

// Restarts the pixel workers, `workers` of them.
void UseBenchWorkers(int workers);

// The GPU benches' anchor: the CPU compositor draws the whole of `main` once an iteration.
void ComposeBenchFrames(benchmark::State& state, WindowRecord* main);

// With --benchmark_repetitions the medians stand for their benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

 protected:
  // The benchmark's median real time, 0 when it did not run.
  double Median(const std::string& name) const;
  // Its median CPU time (of the thread that ran it), 0 when it did not run.
  double MedianCpu(const std::string& name) const;
  // Its counter `counter` in the median, 0 when it did not run or has no such counter.
  double MedianCounter(const std::string& name, const std::string& counter) const;
  const std::map<std::string, double>& Medians() const { return times_; }

 private:
  std::map<std::string, double> times_, cpuTimes_;
  std::map<std::string, benchmark::UserCounters> counters_;
};

// Runs the benchmarks the command line asks for, reported through `reporter`.
int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter);

// Boots a listing from a loose project in a new temporary folder, which stays for the run and
// is given in `folder` when asked; false when the listing does not assemble or boot.
bool BootListing(const char* listing, std::string* folder = nullptr);

double MedianOf(std::vector<double> v);

// CPU time of the process in ms since `start`.
double MsSince(std::clock_t start);

// Our time and the anchor's, taken in turn within each iteration so both see the same machine
// load; reported as medians, with the ratio the median of the per-iteration ratios.
struct SameRun {
  std::vector<double> ours, theirs, ratios;
  void Add(double kivor, double anchor) {
    ours.push_back(kivor);
    theirs.push_back(anchor);
    ratios.push_back(kivor / anchor);
  }
  void Report(benchmark::State& state, const char* oursName, const char* anchorName,
              const char* ratioName = "x_lua") const;
};

// A listing whose first pass starts `tasks` tasks named w0, w1, ..., each of which raises the
// global `turns` (variable 1001) in each of its turns and waits a frame.
std::string TaskListing(int tasks);
