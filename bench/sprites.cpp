// The sprite scene: a 1280 x 720 window of N 64 x 64 alpha sprites over a picture, all moved by
// one script task every frame, against pixman composing the same sprites at the same places
// over the same picture. A frame of ours is the frame step's work: the script pass, the pending
// layer state, the composition of the window and its presentation. Both are timed by CPU time
// in turn within each iteration; x_pixman is the median of the per-iteration ratios, with pixman
// drawing each sprite from a picture of its own as each layer holds one (x_pixman_one_image:
// all from one picture). The second argument is the number of pixel workers (0: composition on
// the frame's own thread, as pixman's is).
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/engine.h"
#include "app/hooks.h"
#include "app/window.h"
#include "app/workers.h"
#include "layers/blend_tables.h"
#include "layers/image_codecs.h"
#include "layers/layer.h"
#include "layers/pixel_kernels.h"
#include "platform/platform.h"
#include "render/render.h"
#include "script/nametree.h"
#include "script/task.h"
#include "script/vars.h"
#include "bench/support/bench_support.h"

namespace {

constexpr int FRAME_W = BENCH_FRAME_W, FRAME_H = BENCH_FRAME_H, SPRITE = 64;
constexpr int FRAMES_PER_TURN = 10;
constexpr int32_t VAR_T = 1001;   // the frame count the script keeps (declared second)

// Where sprite k stands in frame t: the script's formula, kept inside the window.
int SpriteX(int k, int64_t t) { return (int)((k * 37 + t * 3) % (FRAME_W - SPRITE)); }
int SpriteY(int k, int64_t t) { return (int)((k * 53 + t * 2) % (FRAME_H - SPRITE)); }

std::string SpriteListing(int sprites) {
  std::string n = std::to_string(sprites);
  return "global int k = 0\nglobal int t = 0\nfile sprites.txt\n*SYSTEM_START\n"
         "layer name=\"bg\" file=\"bg.png\" priority=1 visible=1\n"
         "k = 0\nloop " + n + "\n  layer name=\"s\" number=k file=\"sprite.png\" priority=k+2 visible=1\n"
         "  k += 1\nendloop\n"
         "*FRAME\nwait frames=1\nt += 1\nk = 0\nloop " + n + "\n"
         "  layer name=\"s\" number=k x=(k * 37 + t * 3) % " + std::to_string(FRAME_W - SPRITE) +
         " y=(k * 53 + t * 2) % " + std::to_string(FRAME_H - SPRITE) + "\n  k += 1\nendloop\njump FRAME\n";
}

// A round sprite with a soft edge: opaque inside, clear outside, BGRA rows top-down.
std::vector<uint8_t> SpritePixels() {
  std::vector<uint8_t> p((size_t)SPRITE * SPRITE * 4);
  for (int y = 0; y < SPRITE; y++)
    for (int x = 0; x < SPRITE; x++) {
      int dx = 2 * x + 1 - SPRITE, dy = 2 * y + 1 - SPRITE;
      int d = dx * dx + dy * dy, r = SPRITE * SPRITE;
      int a = d <= r * 3 / 4 ? 255 : d >= r ? 0 : 255 * (r - d) / (r / 4);
      uint8_t* q = &p[((size_t)y * SPRITE + x) * 4];
      q[0] = (uint8_t)(x * 4);
      q[1] = (uint8_t)(y * 4);
      q[2] = (uint8_t)(200 - x);
      q[3] = (uint8_t)a;
    }
  return p;
}

std::vector<uint8_t> BackgroundPixels() {
  std::vector<uint8_t> p((size_t)FRAME_W * FRAME_H * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    size_t px = i / 4;
    p[i] = (uint8_t)(px % FRAME_W / 5);
    p[i + 1] = (uint8_t)(px / FRAME_W / 3);
    p[i + 2] = (uint8_t)(px * 7 / 13);
    p[i + 3] = 255;
  }
  return p;
}

bool g_EngineReady;

// The engine as the game starts it, with a window of the scene's size to present to; the
// scene's layers are made by the script's first pass.
bool SetUpScene(int sprites, int workers) {
  if (!g_EngineReady) {
    PlatformInit("headless");
    LoadEngineSettings();
    InitPixelKernels();
    InitProductTables();
    InitBlendTables();
    if (CreateWindowRecords() != 0) return false;
    g_WindowRecords[0]->mWidth = FRAME_W;
    g_WindowRecords[0]->mHeight = FRAME_H;
    g_Platform->CreateWindow(0, FRAME_W, FRAME_H, "sprites");
    g_OutputSize = g_ClientAreaSize = {FRAME_W, FRAME_H};
    g_EngineReady = true;
  }
  StopWorkerThreads();
  g_WorkerCount = (uint8_t)workers;
  if (workers > 0) StartWorkerThreads();
  if (g_LayerRoot) {
    FreeLayerSubtree(g_LayerRoot);
    g_LayerRoot = nullptr;
  }
  if (CreateLayerTreeRoot() != 0) return false;
  FreeAllTasks();
  std::string folder;
  if (!BootListing(SpriteListing(sprites).c_str(), &folder)) return false;
  std::vector<uint8_t> sprite = SpritePixels(), bg = BackgroundPixels();
  if (WritePngFile(folder + "/sprite.png", sprite.data(), SPRITE, SPRITE, true, 1) != 0 ||
      WritePngFile(folder + "/bg.png", bg.data(), FRAME_W, FRAME_H, false, 1) != 0)
    return false;
  WindowRecord* main = g_WindowRecords[0];
  main->mVisible = 1;
  GetLayerRecord(main->mRootLayer)->mPendingVisible = 1;
  GetLayerRecord(main->mRootLayer)->mPendingVisibleSet = 1;
  return true;
}

// One frame step without the pacing wait.
void OurFrame(WindowRecord* main) {
  g_ScriptPassCounter++;
  RunScriptTasks();
  ApplyPendingLayerStateAll();
  DrawWindow(main);
  PresentWindow(main);
  ResetDirtyRectsAll();
}

// pixman's frame: the picture copied, then every sprite laid over it at its place. Each sprite
// has its own copy of the picture, as each of our layers has, so both read as much memory; with
// `oneImage` every sprite is drawn from a single picture that stays in the cache.
struct PixmanScene {
  std::vector<uint32_t> frame, background;
  std::vector<std::vector<uint32_t>> sprites;
  pixman_image_t* dst = nullptr;
  pixman_image_t* bg = nullptr;
  std::vector<pixman_image_t*> spr;
  explicit PixmanScene(int count) {
    std::vector<uint8_t> s = SpritePixels(), b = BackgroundPixels();
    frame.resize((size_t)FRAME_W * FRAME_H);
    background.resize(frame.size());
    memcpy(background.data(), b.data(), b.size());
    // pixman blends premultiplied colours.
    std::vector<uint32_t> premultiplied((size_t)SPRITE * SPRITE);
    for (size_t i = 0; i < premultiplied.size(); i++) {
      uint32_t a = s[i * 4 + 3];
      uint32_t c0 = s[i * 4] * a / 255, c1 = s[i * 4 + 1] * a / 255, c2 = s[i * 4 + 2] * a / 255;
      premultiplied[i] = a << 24 | c2 << 16 | c1 << 8 | c0;
    }
    sprites.assign((size_t)count, premultiplied);
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, FRAME_W, FRAME_H, frame.data(), FRAME_W * 4);
    bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, FRAME_W, FRAME_H, background.data(), FRAME_W * 4);
    for (std::vector<uint32_t>& one : sprites)
      spr.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, SPRITE, SPRITE, one.data(), SPRITE * 4));
  }
  ~PixmanScene() {
    pixman_image_unref(dst);
    pixman_image_unref(bg);
    for (pixman_image_t* one : spr) pixman_image_unref(one);
  }
  void Frame(int64_t t, bool oneImage) {
    pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, dst, 0, 0, 0, 0, 0, 0, FRAME_W, FRAME_H);
    for (int k = 0; k < (int)spr.size(); k++)
      pixman_image_composite32(PIXMAN_OP_OVER, spr[oneImage ? 0 : (size_t)k], nullptr, dst, 0, 0, 0, 0, SpriteX(k, t),
                               SpriteY(k, t), SPRITE, SPRITE);
    benchmark::DoNotOptimize(frame.data());
  }
};

double WallMsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_SpriteScene(benchmark::State& state) {
  int sprites = (int)state.range(0), workers = (int)state.range(1);
  if (!SetUpScene(sprites, workers)) return state.SkipWithError("the scene was not set up");
  WindowRecord* main = g_WindowRecords[0];
  // The first pass makes the layers and loads the pictures; the next ones move the sprites.
  for (int f = 0; f < 3; f++) OurFrame(main);
  if (g_QuitFlag || main->mRootLayer->mChildCount != sprites + 1)
    return state.SkipWithError(g_QuitFlag ? LastErrorDialogText() : "the sprites were not all made");
  PixmanScene anchor(sprites);
  SameRun cpu, wall, oneImage;
  for (auto _ : state) {
    std::clock_t start = std::clock();
    auto wallStart = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES_PER_TURN; f++) OurFrame(main);
    double ours = MsSince(start) / FRAMES_PER_TURN, oursWall = WallMsSince(wallStart) / FRAMES_PER_TURN;
    int64_t first = ReadIntElement(VAR_T, 0) - FRAMES_PER_TURN + 1;
    start = std::clock();
    wallStart = std::chrono::steady_clock::now();
    for (int f = 0; f < FRAMES_PER_TURN; f++) anchor.Frame(first + f, false);
    cpu.Add(ours, MsSince(start) / FRAMES_PER_TURN);
    wall.Add(oursWall, WallMsSince(wallStart) / FRAMES_PER_TURN);
    start = std::clock();
    for (int f = 0; f < FRAMES_PER_TURN; f++) anchor.Frame(first + f, true);
    oneImage.Add(ours, MsSince(start) / FRAMES_PER_TURN);
  }
  oneImage.Report(state, "cpu_ms_per_frame", "pixman_one_image_cpu_ms", "x_pixman_one_image");
  wall.Report(state, "wall_ms_per_frame", "pixman_wall_ms", "x_pixman_wall");
  cpu.Report(state, "cpu_ms_per_frame", "pixman_cpu_ms", "x_pixman");
  StopWorkerThreads();
}
BENCHMARK(BM_SpriteScene)
    ->Args({50, 0})
    ->Args({800, 0})
    ->Args({2000, 0})
    ->Args({2000, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
