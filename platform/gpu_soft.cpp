// The software GPU device: textures and render targets in memory, a quad rasteriser with the
// fixed texture stages, blend states and the built-in effect passes, in float arithmetic, whose
// draws wait in a queue and run by chunks of rows on the task runner (the pixel workers).
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gpu.h"

struct PlatGpuTexture {
  int width = 0, height = 0;
  int format = PLAT_GPU_FORMAT_ARGB8;
  bool renderTarget = false;
  uint32_t generation = 0;   // the device that made it
  std::vector<uint8_t> texels;   // B, G, R, A
};

namespace {

constexpr int MAX_SIDE = 4096;
// Rows a worker takes at a time: small enough that four workers share a frame evenly, large
// enough that a chunk's draws reuse the texture rows they read.
constexpr int CHUNK_ROWS = 16;
// Queued draws run at the latest when this many wait, so the queue's memory stays bounded.
constexpr size_t MAX_QUEUED = 1024;

struct Colour {
  float b, g, r, a;
};

// The states a queued draw was made under: the device's when the draw was asked for.
struct DrawStates {
  const PlatGpuTexture* texture[2];
  uint8_t filter[2];   // mag filter per stage
  PlatGpuDrawState state;
  PlatGpuEffect effect;
  Colour factor;       // the texture factor as a colour
};

// A triangle ready to draw: counter-clockwise, its box clipped to the target, the edges it owns
// by the top-left rule, and the diffuse colours of its corners.
struct Triangle {
  PlatGpuVertex a, b, c;
  double area;
  int x0, x1, y0, y1;
  bool ownBC, ownCA, ownAB;
  Colour da, db, dc;
  uint32_t states;   // index into the queue's states
};

// One queued operation on the queue's target: a clear, or a triangle.
struct Command {
  bool clear;
  uint32_t argb;
  Triangle triangle;
};

struct Device {
  bool exists = false;
  uint32_t generation = 0;
  PlatGpuTexture backBuffer;
  PlatGpuTexture* target = nullptr;   // null: the back buffer
  PlatGpuTexture* stageTexture[3] = {};
  uint8_t filter[3][2] = {};          // mag, min per stage
  PlatGpuDrawState state{};
  PlatGpuEffect effect{PLAT_GPU_NO_PASS, 1.0f, 0.0f, 0.0f};
  float transform[3][16] = {};        // world, view, projection
  // Draws not yet run, all into queueTarget, in the order they were asked for. Each pixel sees
  // them in that order whichever thread draws its row, so the picture is the one drawing them
  // one after another gives.
  std::vector<Command> queue;
  std::vector<DrawStates> queueStates;
  PlatGpuTexture* queueTarget = nullptr;
};

Device g_Device;
PlatGpuTaskRunner g_TaskRunner;

// The states a fresh device starts with: texture times diffuse, alpha from the texture,
// the source replacing what lies below.
PlatGpuDrawState DefaultDrawState() {
  PlatGpuDrawState s{};
  s.stage[0] = {PLAT_TOP_MODULATE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_SELECTARG1, PLAT_TA_TEXTURE,
                PLAT_TA_CURRENT};
  s.stage[1] = {PLAT_TOP_DISABLE, PLAT_TA_TEXTURE, PLAT_TA_CURRENT, PLAT_TOP_DISABLE, PLAT_TA_TEXTURE,
                PLAT_TA_CURRENT};
  s.textureFactor = 0xFFFFFFFF;
  s.srcBlend = PLAT_BLEND_ONE;
  s.destBlend = PLAT_BLEND_ZERO;
  s.blendOp = PLAT_BLENDOP_ADD;
  return s;
}

bool Usable(const PlatGpuTexture* t) { return t && t->generation == g_Device.generation && g_Device.exists; }
bool Drawing() { return g_Device.exists; }

// A byte as a channel value, byte / 255 (looked up: the division is the same for every use).
const std::array<float, 256> kUnit = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; i++) t[i] = float(i) / 255.0f;
  return t;
}();

Colour FromArgb(uint32_t v) { return {kUnit[v & 0xFF], kUnit[(v >> 8) & 0xFF], kUnit[(v >> 16) & 0xFF], kUnit[v >> 24]}; }

// (int)floor(t), without a library call; values outside int give INT_MIN as the conversion does.
int FloorToInt(float t) {
  int i = (int)t;
  if ((float)i > t && i != INT_MIN) i--;
  return i;
}

// lround of a value in 0..255 (halves away from zero), or of NaN; without a library call.
// v - trunc(v) is exact, so the comparison with one half decides as lround does.
uint8_t RoundToByte(float v) {
  int i = (int)v;
  return (uint8_t)(i + (v - (float)i >= 0.5f ? 1 : 0));
}

Colour Texel(const PlatGpuTexture* t, int x, int y) {
  x = std::clamp(x, 0, t->width - 1);
  y = std::clamp(y, 0, t->height - 1);
  const uint8_t* p = t->texels.data() + ((size_t)y * t->width + x) * 4;
  return {kUnit[p[0]], kUnit[p[1]], kUnit[p[2]], kUnit[p[3]]};
}

Colour Lerp(const Colour& a, const Colour& b, float f) {
  return {a.b + (b.b - a.b) * f, a.g + (b.g - a.g) * f, a.r + (b.r - a.r) * f, a.a + (b.a - a.a) * f};
}

// Clamp addressing in both directions; texel centres lie at (i + 0.5) / size.
Colour Sample(const PlatGpuTexture* t, float u, float v, uint8_t filter) {
  float tx = u * t->width, ty = v * t->height;
  if (filter == PLAT_FILTER_POINT) return Texel(t, FloorToInt(tx), FloorToInt(ty));
  tx -= 0.5f;
  ty -= 0.5f;
  int x0 = FloorToInt(tx), y0 = FloorToInt(ty);
  float fx = tx - x0, fy = ty - y0;
  Colour top = Lerp(Texel(t, x0, y0), Texel(t, x0 + 1, y0), fx);
  Colour bottom = Lerp(Texel(t, x0, y0 + 1), Texel(t, x0 + 1, y0 + 1), fx);
  return Lerp(top, bottom, fy);
}

float Saturate(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

Colour SaturateAll(Colour c) { return {Saturate(c.b), Saturate(c.g), Saturate(c.r), Saturate(c.a)}; }

struct PixelInput {
  Colour diffuse;
  float u, v;
};

Colour StageArg(const DrawStates& s, uint8_t arg, const Colour& texture, bool hasTexture, const Colour& diffuse,
                const Colour& current) {
  switch (arg) {
    case PLAT_TA_TEXTURE: return hasTexture ? texture : current;
    case PLAT_TA_DIFFUSE: return diffuse;
    case PLAT_TA_TFACTOR: return s.factor;
    default: return current;
  }
}

float StageOp(uint8_t op, float a1, float a2, float currentAlpha) {
  switch (op) {
    case PLAT_TOP_SELECTARG1: return a1;
    case PLAT_TOP_MODULATE: return a1 * a2;
    case PLAT_TOP_BLENDCURRENTALPHA: return a1 * currentAlpha + a2 * (1.0f - currentAlpha);
    default: return a1;
  }
}

Colour RunStages(const DrawStates& s, const PixelInput& in) {
  Colour current = in.diffuse;
  for (int i = 0; i < 2; i++) {
    const PlatGpuStage& st = s.state.stage[i];
    if (st.colourOp == PLAT_TOP_DISABLE) break;
    const PlatGpuTexture* t = s.texture[i];
    Colour tex{};
    if (t) tex = Sample(t, in.u, in.v, s.filter[i]);
    Colour c1 = StageArg(s, st.colourArg1, tex, t, in.diffuse, current);
    Colour c2 = StageArg(s, st.colourArg2, tex, t, in.diffuse, current);
    Colour next;
    next.b = StageOp(st.colourOp, c1.b, c2.b, current.a);
    next.g = StageOp(st.colourOp, c1.g, c2.g, current.a);
    next.r = StageOp(st.colourOp, c1.r, c2.r, current.a);
    if (st.alphaOp == PLAT_TOP_DISABLE) {
      next.a = current.a;
    } else {
      Colour a1 = StageArg(s, st.alphaArg1, tex, t, in.diffuse, current);
      Colour a2 = StageArg(s, st.alphaArg2, tex, t, in.diffuse, current);
      next.a = StageOp(st.alphaOp, a1.a, a2.a, current.a);
    }
    current = SaturateAll(next);
  }
  return current;
}

Colour EffectSample(const DrawStates& s, int stage, float u, float v) {
  const PlatGpuTexture* t = s.texture[stage];
  return t ? Sample(t, u, v, PLAT_FILTER_LINEAR) : Colour{0, 0, 0, 0};
}

Colour RunEffect(const DrawStates& s, const PixelInput& in) {
  const PlatGpuEffect& e = s.effect;
  Colour s1 = EffectSample(s, 0, in.u, in.v);
  Colour s2 = EffectSample(s, 1, in.u, in.v);
  if (e.pass == PLAT_GPU_PASS_CROSSFADE) {
    Colour c = Lerp(s1, s2, e.fade);
    c.a *= e.alphaValue;
    return SaturateAll(c);
  }
  s1.a *= Saturate((e.fade - 0.5f * s2.r) * e.fade2) * e.alphaValue;
  return SaturateAll(s1);
}

float Factor(uint8_t f, float src, float srcAlpha, float dst) {
  switch (f) {
    case PLAT_BLEND_ZERO: return 0.0f;
    case PLAT_BLEND_ONE: return 1.0f;
    case PLAT_BLEND_SRCALPHA: return srcAlpha;
    case PLAT_BLEND_INVSRCALPHA: return 1.0f - srcAlpha;
    case PLAT_BLEND_SRCCOLOR: return src;
    case PLAT_BLEND_INVSRCCOLOR: return 1.0f - src;
    case PLAT_BLEND_DESTCOLOR: return dst;
    default: return 1.0f - dst;
  }
}

uint8_t BlendChannel(const PlatGpuDrawState& s, float src, float srcAlpha, uint8_t dstByte) {
  float dst = kUnit[dstByte], out;
  switch (s.blendOp) {
    case PLAT_BLENDOP_MIN: out = std::min(src, dst); break;
    case PLAT_BLENDOP_MAX: out = std::max(src, dst); break;
    case PLAT_BLENDOP_REVSUBTRACT:
      out = dst * Factor(s.destBlend, src, srcAlpha, dst) - src * Factor(s.srcBlend, src, srcAlpha, dst);
      break;
    default: out = src * Factor(s.srcBlend, src, srcAlpha, dst) + dst * Factor(s.destBlend, src, srcAlpha, dst); break;
  }
  return RoundToByte(Saturate(out) * 255.0f);
}

PlatGpuTexture* Target() { return g_Device.target ? g_Device.target : &g_Device.backBuffer; }

void ShadePixel(const DrawStates& s, uint8_t* p, const PixelInput& in) {
  Colour c = s.effect.pass == PLAT_GPU_NO_PASS ? RunStages(s, in) : RunEffect(s, in);
  p[0] = BlendChannel(s.state, c.b, c.a, p[0]);
  p[1] = BlendChannel(s.state, c.g, c.a, p[1]);
  p[2] = BlendChannel(s.state, c.r, c.a, p[2]);
  p[3] = BlendChannel(s.state, c.a, c.a, p[3]);
}

// Edge function of a -> b at p; positive on the inside of a counter-clockwise triangle in
// screen coordinates once the winding is normalised.
double Edge(const PlatGpuVertex& a, const PlatGpuVertex& b, double px, double py) {
  return (double(b.x) - a.x) * (py - a.y) - (double(b.y) - a.y) * (px - a.x);
}

// Top-left rule: a pixel centre on an edge belongs to the triangle when the edge is a top edge
// (horizontal, the triangle below it) or a left edge.
bool OwnsEdge(const PlatGpuVertex& a, const PlatGpuVertex& b) {
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  return (dy == 0.0 && dx > 0.0) || dy < 0.0;
}

bool InsideEdge(const PlatGpuVertex& a, const PlatGpuVertex& b, bool owns, int x, int y) {
  double w = Edge(a, b, x, y);
  return !(w < 0 || (w == 0 && !owns));
}

// Narrows [*first, *last] of row y to the columns inside edge a -> b. Along a row the edge
// function only grows or only shrinks (each step of it is a monotonic rounding), so the inside
// is one run: its end is found from where the edge crosses the row and then checked pixel by
// pixel. False when nothing is left.
bool ClipRowToEdge(const PlatGpuVertex& a, const PlatGpuVertex& b, bool owns, int y, int* first, int* last) {
  double dy = double(b.y) - a.y;
  if (dy == 0.0) return InsideEdge(a, b, owns, *first, y);
  double cross = a.x + (double(b.x) - a.x) * (y - a.y) / dy;
  auto start = [&](bool up) {
    if (!(cross >= *first)) return *first;
    if (!(cross <= *last)) return *last;
    return (int)(up ? std::ceil(cross) : std::floor(cross));
  };
  if (dy < 0.0) {   // growing to the right: the inside starts at a column
    int x = std::min(start(true), *last);
    while (x > *first && InsideEdge(a, b, owns, x - 1, y)) x--;
    while (x <= *last && !InsideEdge(a, b, owns, x, y)) x++;
    *first = x;
  } else {          // shrinking to the right: the inside ends at a column
    int x = std::max(start(false), *first);
    while (x < *last && InsideEdge(a, b, owns, x + 1, y)) x++;
    while (x >= *first && !InsideEdge(a, b, owns, x, y)) x--;
    *last = x;
  }
  return *first <= *last;
}

void DrawTriangleRows(const Triangle& t, const DrawStates& s, PlatGpuTexture* target, int from, int to) {
  int yEnd = std::min(to - 1, t.y1);
  for (int y = std::max(from, t.y0); y <= yEnd; y++) {
    int first = t.x0, last = t.x1;
    if (first > last || !ClipRowToEdge(t.b, t.c, t.ownBC, y, &first, &last) ||
        !ClipRowToEdge(t.c, t.a, t.ownCA, y, &first, &last) || !ClipRowToEdge(t.a, t.b, t.ownAB, y, &first, &last))
      continue;
    uint8_t* p = target->texels.data() + ((size_t)y * target->width + first) * 4;
    for (int x = first; x <= last; x++, p += 4) {
      double w0 = Edge(t.b, t.c, x, y), w1 = Edge(t.c, t.a, x, y), w2 = Edge(t.a, t.b, x, y);
      float l0 = float(w0 / t.area), l1 = float(w1 / t.area), l2 = float(w2 / t.area);
      PixelInput in;
      in.u = t.a.u * l0 + t.b.u * l1 + t.c.u * l2;
      in.v = t.a.v * l0 + t.b.v * l1 + t.c.v * l2;
      in.diffuse = {t.da.b * l0 + t.db.b * l1 + t.dc.b * l2, t.da.g * l0 + t.db.g * l1 + t.dc.g * l2,
                    t.da.r * l0 + t.db.r * l1 + t.dc.r * l2, t.da.a * l0 + t.db.a * l1 + t.dc.a * l2};
      ShadePixel(s, p, in);
    }
  }
}

void ClearRows(PlatGpuTexture* target, uint32_t argb, int from, int to) {
  uint8_t px[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
  uint32_t value;
  memcpy(&value, px, 4);
  to = std::min(to, target->height);
  uint32_t* row = reinterpret_cast<uint32_t*>(target->texels.data()) + (size_t)from * target->width;
  std::fill(row, row + (size_t)(to - from) * target->width, value);
}

// One chunk of rows of the queue's target, every queued operation in order.
void RunChunk(void*, int index) {
  PlatGpuTexture* target = g_Device.queueTarget;
  int from = index * CHUNK_ROWS, to = std::min(from + CHUNK_ROWS, target->height);
  for (const Command& c : g_Device.queue) {
    if (c.clear) ClearRows(target, c.argb, from, to);
    else DrawTriangleRows(c.triangle, g_Device.queueStates[c.triangle.states], target, from, to);
  }
}

// Runs every queued operation, spread over the pool when there is one.
void Flush() {
  if (g_Device.queue.empty()) return;
  int chunks = (g_Device.queueTarget->height + CHUNK_ROWS - 1) / CHUNK_ROWS;
  if (g_TaskRunner && chunks > 1) {
    g_TaskRunner(RunChunk, nullptr, chunks);
  } else {
    for (int i = 0; i < chunks; i++) RunChunk(nullptr, i);
  }
  g_Device.queue.clear();
  g_Device.queueStates.clear();
  g_Device.queueTarget = nullptr;
}

// Queues an operation on the current target; a new target runs what waits for the old one.
void Queue(const Command& c) {
  PlatGpuTexture* target = Target();
  if (g_Device.queueTarget != target) Flush();
  g_Device.queueTarget = target;
  g_Device.queue.push_back(c);
  if (g_Device.queue.size() >= MAX_QUEUED) Flush();
}

// Makes a triangle ready and queues it under the states `statesIndex` of the queue; false
// when it covers no pixel centre.
bool PrepareTriangle(PlatGpuVertex a, PlatGpuVertex b, PlatGpuVertex c, Triangle* t) {
  double area = Edge(a, b, c.x, c.y);
  if (area == 0.0 || !std::isfinite(area)) return false;
  if (area < 0.0) {
    std::swap(b, c);
    area = -area;
  }
  PlatGpuTexture* target = Target();
  double minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
  double minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
  t->x0 = (int)std::max(0.0, std::ceil(std::max(minX, -1.0)));
  t->x1 = (int)std::min(double(target->width - 1), std::floor(std::min(maxX, 1e7)));
  t->y0 = (int)std::max(0.0, std::ceil(std::max(minY, -1.0)));
  t->y1 = (int)std::min(double(target->height - 1), std::floor(std::min(maxY, 1e7)));
  if (t->x0 > t->x1 || t->y0 > t->y1) return false;
  t->a = a, t->b = b, t->c = c;
  t->area = area;
  t->ownBC = OwnsEdge(b, c), t->ownCA = OwnsEdge(c, a), t->ownAB = OwnsEdge(a, b);
  t->da = FromArgb(a.diffuse), t->db = FromArgb(b.diffuse), t->dc = FromArgb(c.diffuse);
  return true;
}

DrawStates CurrentStates() {
  DrawStates s;
  for (int i = 0; i < 2; i++) {
    s.texture[i] = g_Device.stageTexture[i];
    s.filter[i] = g_Device.filter[i][0];
  }
  s.state = g_Device.state;
  s.effect = g_Device.effect;
  s.factor = FromArgb(g_Device.state.textureFactor);
  return s;
}

// Whether a texture the draw reads is the one it draws into: then its rows depend on one
// another, and it runs alone, row after row, as one thread would.
bool ReadsOwnTarget(const DrawStates& s) {
  PlatGpuTexture* target = Target();
  return s.texture[0] == target || s.texture[1] == target;
}

void QueueTriangles(const PlatGpuVertex* v) {
  Triangle first, second;
  bool hasFirst = PrepareTriangle(v[0], v[1], v[2], &first);
  bool hasSecond = PrepareTriangle(v[1], v[2], v[3], &second);
  if (!hasFirst && !hasSecond) return;
  DrawStates states = CurrentStates();
  bool alone = ReadsOwnTarget(states);
  if (alone) Flush();
  for (Triangle* t : {hasFirst ? &first : nullptr, hasSecond ? &second : nullptr}) {
    if (!t) continue;
    if (alone || g_Device.queueTarget != Target()) Flush();
    g_Device.queueStates.push_back(states);
    t->states = (uint32_t)g_Device.queueStates.size() - 1;
    Queue(Command{false, 0, *t});
    if (alone) {
      // One chunk after another on this thread: rows in order, as one pass over the triangle.
      PlatGpuTaskRunner runner = g_TaskRunner;
      g_TaskRunner = nullptr;
      Flush();
      g_TaskRunner = runner;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The slots.

void SoftReleaseDevice() {
  Flush();
  g_Device.exists = false;
  g_Device.backBuffer.texels = std::vector<uint8_t>();
  g_Device.target = nullptr;
  for (PlatGpuTexture*& t : g_Device.stageTexture) t = nullptr;
}

bool SoftCreateDevice(int width, int height, PlatGpuCaps* caps) {
  SoftReleaseDevice();
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return false;
  g_Device.generation++;
  g_Device.backBuffer.width = width;
  g_Device.backBuffer.height = height;
  g_Device.backBuffer.renderTarget = true;
  g_Device.backBuffer.generation = g_Device.generation;
  g_Device.backBuffer.texels.assign((size_t)width * height * 4, 0);
  g_Device.state = DefaultDrawState();
  g_Device.effect = PlatGpuEffect{PLAT_GPU_NO_PASS, 1.0f, 0.0f, 0.0f};
  memset(g_Device.filter, PLAT_FILTER_POINT, sizeof g_Device.filter);
  memset(g_Device.transform, 0, sizeof g_Device.transform);
  for (auto& m : g_Device.transform) m[0] = m[5] = m[10] = m[15] = 1.0f;
  g_Device.exists = true;
  *caps = PlatGpuCaps{MAX_SIDE, MAX_SIDE, 30};
  return true;
}

int SoftTestDevice() { return g_Device.exists ? PLAT_GPU_READY : PLAT_GPU_NO_DEVICE; }

PlatGpuTexture* SoftCreateTexture(int width, int height, int format, bool renderTarget) {
  if (!Drawing() || width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
  PlatGpuTexture* t = new PlatGpuTexture;
  t->width = width;
  t->height = height;
  t->format = format == PLAT_GPU_FORMAT_ARGB4 ? PLAT_GPU_FORMAT_ARGB4 : PLAT_GPU_FORMAT_ARGB8;
  t->renderTarget = renderTarget;
  t->generation = g_Device.generation;
  t->texels.assign((size_t)width * height * 4, 0);
  return t;
}

void SoftReleaseTexture(PlatGpuTexture* t) {
  if (!t) return;
  Flush();
  if (g_Device.target == t) g_Device.target = nullptr;
  for (PlatGpuTexture*& s : g_Device.stageTexture)
    if (s == t) s = nullptr;
  delete t;
}

bool SoftWriteTexture(PlatGpuTexture* t, const uint8_t* bgra, int pitch, bool dither) {
  if (!Usable(t) || !bgra || pitch < t->width * 4) return false;
  Flush();
  for (int y = 0; y < t->height; y++)
    memcpy(t->texels.data() + (size_t)y * t->width * 4, bgra + (size_t)y * pitch, (size_t)t->width * 4);
  if (t->format == PLAT_GPU_FORMAT_ARGB4) PlatGpuQuantizeTo4Bits(t->texels.data(), t->width, t->height, dither);
  return true;
}

bool SoftSetRenderTarget(PlatGpuTexture* t) {
  if (!g_Device.exists) return false;
  if (t && (!Usable(t) || !t->renderTarget)) return false;
  g_Device.target = t;
  return true;
}

void SoftClear(uint32_t argb) {
  if (!Drawing()) return;
  Queue(Command{true, argb, {}});
}

bool SoftSetTexture(int stage, PlatGpuTexture* t) {
  if (stage < 0 || stage > 2 || !g_Device.exists) return false;
  if (t && !Usable(t)) return false;
  g_Device.stageTexture[stage] = t;
  return true;
}

void SoftSetSamplerFilter(int stage, uint8_t mag, uint8_t min) {
  if (stage < 0 || stage > 2) return;
  g_Device.filter[stage][0] = mag == PLAT_FILTER_POINT ? PLAT_FILTER_POINT : PLAT_FILTER_LINEAR;
  g_Device.filter[stage][1] = min == PLAT_FILTER_POINT ? PLAT_FILTER_POINT : PLAT_FILTER_LINEAR;
}

void SoftSetDrawState(const PlatGpuDrawState* s) { g_Device.state = *s; }
void SoftGetDrawState(PlatGpuDrawState* s) { *s = g_Device.state; }
void SoftSetEffect(const PlatGpuEffect* e) { g_Device.effect = *e; }

bool SoftDrawQuad(const PlatGpuVertex* v) {
  if (!g_Device.exists) return false;
  QueueTriangles(v);
  return true;
}

bool SoftReadBack(PlatGpuTexture* target, uint8_t* bgra, int width, int height, int pitch) {
  if (!Drawing() || !bgra) return false;
  const PlatGpuTexture* t = target ? target : &g_Device.backBuffer;
  if (target && (!Usable(target) || !target->renderTarget)) return false;
  if (width < 0 || height < 0 || width > t->width || height > t->height || pitch < width * 4) return false;
  Flush();
  for (int y = 0; y < height; y++)
    memcpy(bgra + (size_t)y * pitch, t->texels.data() + (size_t)y * t->width * 4, (size_t)width * 4);
  return true;
}

bool SoftSetTransform(int which, const float* matrix) {
  if (which < PLAT_GPU_WORLD || which > PLAT_GPU_PROJECTION || !g_Device.exists || !matrix) return false;
  memcpy(g_Device.transform[which], matrix, sizeof g_Device.transform[which]);
  return true;
}

bool SoftGetTransform(int which, float* matrix) {
  if (which < PLAT_GPU_WORLD || which > PLAT_GPU_PROJECTION || !g_Device.exists || !matrix) return false;
  memcpy(matrix, g_Device.transform[which], sizeof g_Device.transform[which]);
  return true;
}

}  // namespace

PlatGpuDriver g_SoftwareGpu = {
    "software",       SoftCreateDevice, SoftReleaseDevice, SoftTestDevice,       SoftCreateTexture,
    SoftReleaseTexture, SoftWriteTexture, SoftSetRenderTarget, SoftClear,          SoftSetTexture,
    SoftSetSamplerFilter, SoftSetDrawState, SoftGetDrawState, SoftSetEffect,      SoftDrawQuad,
    SoftReadBack,     SoftSetTransform, SoftGetTransform,
};

void PlatGpuSetTaskRunner(PlatGpuTaskRunner runner) {
  Flush();
  g_TaskRunner = runner;
}

// 4 bits a channel, rounded to the nearest level; with dithering the error moves on to the
// right and the next row (Floyd and Steinberg's weights).
void PlatGpuQuantizeTo4Bits(uint8_t* bgra, int width, int height, bool dither) {
  int w = width;
  std::vector<float> error(dither ? (size_t)(w + 2) * 2 * 4 : 0, 0.0f);
  for (int y = 0; y < height; y++) {
    float* here = dither ? error.data() + (size_t)(y & 1) * (w + 2) * 4 : nullptr;
    float* below = dither ? error.data() + (size_t)((y + 1) & 1) * (w + 2) * 4 : nullptr;
    if (dither) std::fill(below, below + (size_t)(w + 2) * 4, 0.0f);
    for (int x = 0; x < w; x++) {
      uint8_t* p = bgra + ((size_t)y * w + x) * 4;
      for (int c = 0; c < 4; c++) {
        float want = p[c] + (dither ? here[(x + 1) * 4 + c] : 0.0f);
        int level = std::clamp((int)std::lround(want / 17.0f), 0, 15);
        p[c] = (uint8_t)(level * 17);
        if (!dither) continue;
        float e = want - p[c];
        here[(x + 2) * 4 + c] += e * 7 / 16;
        below[x * 4 + c] += e * 3 / 16;
        below[(x + 1) * 4 + c] += e * 5 / 16;
        below[(x + 2) * 4 + c] += e * 1 / 16;
      }
    }
  }
}
