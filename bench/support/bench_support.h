// What several benches share: the 20-layer 1280 x 720 frame of mixed blend modes, a console
// reporter that keeps each benchmark's median time for the ratios printed at the end, script
// listings booted from a temporary project, and our time beside an anchor's in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

struct LayerRecord;
struct WindowRecord;

constexpr int BENCH_FRAME_W = 1280, BENCH_FRAME_H = 720, BENCH_FRAME_LAYERS = 20;

// The main window's tree with 20 layers: an opaque background, then layers of several blend
// modes, some with alpha and partial opacity, overlapping across the frame. Built once; the
// layers are listed in `layers` when given. Needs the headless platform and the layer tables.
WindowRecord* BuildBenchScene(std::vector<LayerRecord*>* layers = nullptr);

// With --benchmark_repetitions the medians stand for their benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

 protected:
  // The benchmark's median real time, 0 when it did not run.
  double Median(const std::string& name) const;
  const std::map<std::string, double>& Medians() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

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
