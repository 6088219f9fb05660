// The software GPU device: textures and render targets in memory, a quad rasteriser with the
// fixed texture stages, blend states and the built-in effect passes, in float arithmetic, whose
// draws wait in a queue and run by chunks of rows on the task runner (the pixel workers).
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include <cpuid.h>
#include <emmintrin.h>

#include "platform/gpu.h"
#include "platform/gpu_soft_local.h"

// Texels made from a texture's own for draws on the texel grid sampled linearly at the eighths
// `eighths` (x | y << 4; -1: none) of the next column and row: made when a texture is drawn so
// at the same eighths twice in a row (`last`, the eighths of the last such draw), kept until its
// texels are written or drawn into.
struct EighthsCopy {
  std::vector<uint8_t> texels;
  int eighths = -1, last = -1;
  void Forget() { eighths = last = -1; }
};

// The pixels of draws whose places move on by other than one texel a pixel (SoftSpans::
// StepTexels), kept for the places and box `key` when a texture is drawn so twice in a row at
// the same (`last`, the last such draw's), until its texels are written or drawn into.
struct SteppedCopy {
  struct Key {
    double places[4];   // the grid's start and step along x, then along y
    int box[4];         // first column, first row, last column, last row
    bool operator==(const Key&) const = default;
  };
  std::vector<uint8_t> pixels;
  Key key{}, last{};
  bool made = false, hasLast = false;
  void Forget() { made = hasLast = false; }
};

struct PlatGpuTexture {
  int width = 0, height = 0;
  int format = PLAT_GPU_FORMAT_ARGB8;
  bool renderTarget = false;
  uint32_t generation = 0;   // the device that made it
  std::vector<uint8_t> texels;   // B, G, R, A
  // Every texel is `solidTexel` (known from the last write; drawing into it forgets it).
  bool solid = true;
  uint32_t solidTexel = 0;
  // The texels filtered for opaque draws (SoftSpans::FilterTexels), and sampled for draws under
  // the multiply, screen, lighten and darken states (SoftSpans::SampleTexels).
  EighthsCopy filtered, sampled;
  // The pixels of stepped draws under the normal states (SoftSpans::StepTexels).
  SteppedCopy stepped;
  // At most one texel in 16 has an alpha other than 0 and 255 (known from the last write;
  // drawing into it forgets it): most runs of pixels of it can be drawn from filtered texels.
  bool fewPartlyClear = false;
  // For each row of texels, the first and last column of its longest run of opaque texels
  // (alpha 255) where that run is at least MIN_OPAQUE_RUN long (first > last: none), known from
  // the last write; empty once drawn into, or where no row has one.
  std::vector<int32_t> opaqueRuns;
  // The smallest boxes of texels (first column, first row, last column, last row; first >
  // last: none) holding every texel whose alpha is not 0 (content[0]) and every texel that is
  // not 0 in all four bytes (content[1]), known from the last write or a new texture's zeros;
  // the whole texture once drawn into.
  int content[2][4] = {{1, 1, 0, 0}, {1, 1, 0, 0}};
};

namespace {

constexpr int MAX_SIDE = 4096;
// Rows a worker takes at a time: small enough that four workers share a frame evenly, large
// enough that a chunk's draws reuse the texture rows they read. Draws and texture rows that
// reach over several chunks are read again by each worker that takes one of them, from another
// core's cache: with 16 rows four workers spent a tenth more time on a frame of many small
// layers than one.
constexpr int CHUNK_ROWS = 32;
// Queued draws run at the latest when this many wait, so the queue's memory stays bounded (a
// few megabytes). A frame of a few thousand layers' tiles runs at once: every run of the queue
// passes over the target's rows again, and on several workers moves them between their caches.
constexpr size_t MAX_QUEUED = 8192;
// The shortest run of opaque texels in a row worth hiding what lies below it by (a texture's
// full width where it is narrower): shorter ones save less than the planning costs.
constexpr int MIN_OPAQUE_RUN = 16;

using Colour = SoftColour;
using DrawStates = SoftDrawStates;
using Triangle = SoftTriangle;

// A triangle's pixels row by row: the rows and columns of its box that its level and upright
// edges leave, which are the same for every row and column, and its other edges (bit 0: b -> c,
// 1: c -> a, 2: a -> b), which cut each row by itself. No row or column: first > last.
struct RowCut {
  int yFirst, yLast, xFirst, xLast;
  uint8_t slanted;
};

// One queued operation on the queue's target: a clear, or a triangle. What planning a chunk
// reads of it comes first, in one cache line: a frame of many small layers queues a few
// thousand operations, more than a core's nearer caches hold, and each chunk reads those that
// reach it.
struct alignas(64) Command {
  bool clear;
  // This triangle and the next command's are the halves of one rectangle on the texel grid
  // (PairOnGrid), in the same box; the rows strictly between the box's first and last hold
  // columns innerFirst .. innerLast of it, shared between the halves. Where the halves draw
  // each of their pixels alike, sixteen or eight lanes draw such a row as one run; else (one
  // lane, or a diffuse colour that the halves' own weights interpolate) it goes byHalves.
  bool pairedWithNext, byHalves;
  // The triangle leaves every pixel outside contentPixels (columns, then rows) with its colour
  // and alpha 0 (ClearsAlphaOutside).
  bool clearsAlphaOutside;
  uint32_t argb;
  int x0, x1, y0, y1;   // the triangle's box, or the whole target
  int innerFirst, innerLast;
  // Where the triangle's pixels come out the same whatever lies below them (HidesBelow): stage
  // 0's opaque runs (PlatGpuTexture::opaqueRuns, unchanged while the queue waits), or null.
  const int32_t* opaqueRuns;
  RowCut cut;   // the triangle's rows (CutOf)
  uint32_t states;   // the triangle's (Triangle::states)
  int contentPixels[4];
  Triangle triangle;
};
static_assert(offsetof(Command, contentPixels) == 64, "what planning reads fills the first cache line");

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
  // The queue filed by chunks of rows as a flush runs it (FileByChunk).
  std::vector<uint32_t> chunkStart, chunkItems, chunkFilled;
};

Device g_Device;
PlatGpuTaskRunner g_TaskRunner;
const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
const bool g_HasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                         __builtin_cpu_supports("avx512dq");
int g_WidestLanes = 16;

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

// One lane: the pipeline a pixel at a time, for the ends of runs and processors without AVX2.
struct OneLane {
  using F = float;
  using I = int32_t;
  using D = double;
  static F Set(float v) { return v; }
  static I SetI(int32_t v) { return v; }
  static D SetD(double v) { return v; }
  static F Add(F a, F b) { return a + b; }
  static F Sub(F a, F b) { return a - b; }
  static F Mul(F a, F b) { return a * b; }
  static I AddI(I a, I b) { return (I)((uint32_t)a + (uint32_t)b); }
  static I SubI(I a, I b) { return (I)((uint32_t)a - (uint32_t)b); }
  static I MulI(I a, I b) { return a * b; }
  static I And(I a, I b) { return a & b; }
  static I AndI(I a, I b) { return a & b; }
  static I OrI(I a, I b) { return a | b; }
  template <int n>
  static I Shr(I a) { return (I)((uint32_t)a >> n); }
  template <int n>
  static I Shl(I a) { return (I)((uint32_t)a << n); }
  static I MinI(I a, I b) { return a < b ? a : b; }
  static I MaxI(I a, I b) { return a > b ? a : b; }
  // The processor's conversion: INT_MIN for NaN and values outside int.
  static I Trunc(F v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
  static F ToF(I v) { return (float)v; }
  static bool Less(F a, F b) { return a < b; }
  static bool Greater(F a, F b) { return a > b; }
  static bool GreaterEqual(F a, F b) { return a >= b; }
  static F Select(bool m, F yes, F no) { return m ? yes : no; }
  static F Clamp01(F v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
  static I ToMaskI(bool m) { return m ? -1 : 0; }
  static I NotEqualI(I a, I b) { return a != b ? -1 : 0; }
  static F UnitOfByte(I b) { return kUnit[b & 0xFF]; }
  static I Gather(const uint8_t* texels, I index) {
    uint32_t v;
    memcpy(&v, texels + (size_t)index * 4, 4);
    return (I)v;
  }
  static D SubD(D a, D b) { return a - b; }
  static D MulD(D a, D b) { return a * b; }
  // float(w / area), the quotient rounded to double and then to float.
  static F QuotientToFloat(D w, double area) { return (float)(w / area); }
  static F ProductToFloat(D w, double inverse) { return (float)(w * inverse); }
  static D Columns(int x) { return (double)x; }
  static F MinOf(F src, F dst) { return dst < src ? dst : src; }
  static F MaxOf(F src, F dst) { return src < dst ? dst : src; }
  static I LoadPixels(const uint8_t* p, int) {
    uint32_t v;
    memcpy(&v, p, 4);
    return (I)v;
  }
  static void StorePixels(uint8_t* p, int, I v) { memcpy(p, &v, 4); }
};

PlatGpuTexture* Target() { return g_Device.target ? g_Device.target : &g_Device.backBuffer; }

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

// Narrows [*first, *last] to the places p past `at` (after) or before it, and `at` itself when
// owned. False when nothing is left.
bool ClipToSide(double at, bool after, bool owns, int* first, int* last) {
  if (after) {
    double c = std::ceil(at);
    if (c == at && !owns) c += 1.0;
    if (c > *first) *first = c > *last ? *last + 1 : (int)c;
  } else {
    double f = std::floor(at);
    if (f == at && !owns) f -= 1.0;
    if (f < *last) *last = f < *first ? *first - 1 : (int)f;
  }
  return *first <= *last;
}

// Narrows [*first, *last] of row y to the columns inside edge a -> b, neither level nor upright
// (CutOf takes those), whose slope dx / dy is `slope` (RowCutter). Along a row the edge function
// only grows or only shrinks (each step of it is a monotonic rounding), so the inside is one
// run: its end is guessed from where the edge crosses the row and then found pixel by pixel,
// walking from the guess whichever side of it the end lies, so any guess (infinite or NaN
// included) gives the same columns. False when nothing is left.
bool ClipRowToEdge(const PlatGpuVertex& a, const PlatGpuVertex& b, bool owns, double slope, int y, int* first, int* last) {
  double dy = double(b.y) - a.y;
  double cross = a.x + slope * (y - a.y);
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

// A level edge a -> b (dy 0) has the edge function dx (y - a.y) - 0 (x - a.x): the same at every
// column, and of the sign of dx (y - a.y) (y - a.y is a nonzero difference or 0, and the product
// of two nonzero differences of floats neither underflows nor changes sign), so the rows inside
// are those past a.y on one side, a.y itself if owned. An upright one (dx 0) has
// 0 - dy (x - a.x), likewise the same on every row: the columns past a.x on one side. Cutting by
// one edge and then another gives the run inside both whatever the order, as each cut does.
RowCut CutOf(const Triangle& t) {
  RowCut cut{t.y0, t.y1, t.x0, t.x1, 0};
  const PlatGpuVertex* ends[3][2] = {{&t.b, &t.c}, {&t.c, &t.a}, {&t.a, &t.b}};
  const bool owns[3] = {t.ownBC, t.ownCA, t.ownAB};
  for (int e = 0; e < 3; e++) {
    const PlatGpuVertex &a = *ends[e][0], &b = *ends[e][1];
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    if (dy == 0.0) ClipToSide(a.y, dx > 0.0, owns[e], &cut.yFirst, &cut.yLast);
    else if (dx == 0.0) ClipToSide(a.x, dy < 0.0, owns[e], &cut.xFirst, &cut.xLast);
    else cut.slanted |= (uint8_t)(1 << e);
  }
  return cut;
}

// The widest lanes a draw may take: 16, 8, or 1 where it must go pixel by pixel.
int SpanLanes(const DrawStates& s) {
  if (s.onePixelAtATime) return 1;
  if (g_HasAvx512 && g_WidestLanes >= 16) return 16;
  if (g_HasAvx2 && g_WidestLanes >= 8) return 8;
  return 1;
}

// Pixels first .. last of row y, all inside the triangle.
void DrawRun(const Triangle& t, const DrawStates& s, uint8_t* row, int y, int first, int last) {
  int lanes = SpanLanes(s), x = first;
  if (lanes == 16) x = ShadeSpanAvx512(t, s, row, y, first, last);
  else if (lanes == 8) x = ShadeSpanAvx2(t, s, row, y, first, last);
  for (; x <= last; x++) SoftPipeline<OneLane, 0>::ShadePixels(t, s, row + (size_t)x * 4, y, x, 1);
}

uint8_t* TargetRow(PlatGpuTexture* target, int y) { return target->texels.data() + (size_t)y * target->width * 4; }

// A triangle's cut (CutOf) with the slopes of its slanted edges (bit e of the cut's: slope[e]),
// worked out once for the rows that one pass over it cuts rather than once a row (a quotient a
// row was about a fifth of the cut's time on frames of many small layers).
struct RowCutter {
  const Triangle* t;
  const RowCut* cut;
  double slope[3];
};

RowCutter CutterOf(const Triangle& t, const RowCut& cut) {
  const PlatGpuVertex* ends[3][2] = {{&t.b, &t.c}, {&t.c, &t.a}, {&t.a, &t.b}};
  RowCutter r{&t, &cut, {0.0, 0.0, 0.0}};
  for (int e = 0; e < 3; e++)
    if (cut.slanted & (1 << e)) {
      const PlatGpuVertex &a = *ends[e][0], &b = *ends[e][1];
      r.slope[e] = (double(b.x) - a.x) / (double(b.y) - a.y);
    }
  return r;
}

// Row y's pixels inside the triangle as [*first, *last]; false when there are none.
bool TriangleRow(const RowCutter& r, int y, int* first, int* last) {
  const Triangle& t = *r.t;
  const RowCut& cut = *r.cut;
  *first = cut.xFirst, *last = cut.xLast;
  if (y < cut.yFirst || y > cut.yLast || *first > *last) return false;
  return (!(cut.slanted & 1) || ClipRowToEdge(t.b, t.c, t.ownBC, r.slope[0], y, first, last)) &&
         (!(cut.slanted & 2) || ClipRowToEdge(t.c, t.a, t.ownCA, r.slope[1], y, first, last)) &&
         (!(cut.slanted & 4) || ClipRowToEdge(t.a, t.b, t.ownAB, r.slope[2], y, first, last));
}

// Where a flush copies the rows it has drawn, or nothing.
struct ReadBackTo {
  uint8_t* bgra;
  int width, height, pitch;
};

// Rows from .. to - 1 of `t` into `out` (those of them above its height).
void CopyRows(const PlatGpuTexture* t, const ReadBackTo& out, int from, int to) {
  for (int y = from; y < std::min(to, out.height); y++)
    memcpy(out.bgra + (size_t)y * out.pitch, t->texels.data() + (size_t)y * t->width * 4, (size_t)out.width * 4);
}

// A piece of one row that a queued operation writes: a triangle's pixels first .. last, or, with
// no triangle, a fill's: each pixel's bits in `keep` (of B, G, R, A as a little-endian word)
// kept, the others those of argb's bytes (0 for a clear; alpha for a fill that clears alpha).
struct RowRun {
  const Triangle* triangle;
  const DrawStates* states;
  uint32_t argb, keep;
  int y, first, last;
};

// The bits of a pixel that a fill clearing alpha keeps: its colour.
constexpr uint32_t COLOUR_BITS = 0x00FFFFFFu;

void DrawRowRun(PlatGpuTexture* target, const RowRun& r) {
  uint8_t* row = TargetRow(target, r.y);
  if (r.triangle) return DrawRun(*r.triangle, *r.states, row, r.y, r.first, r.last);
  uint8_t px[4] = {uint8_t(r.argb), uint8_t(r.argb >> 8), uint8_t(r.argb >> 16), uint8_t(r.argb >> 24)};
  uint32_t value;
  memcpy(&value, px, 4);
  // Four pixels a store (the plain loop went a pixel at a time).
  uint8_t* p = row + (size_t)r.first * 4;
  uint8_t* end = row + ((size_t)r.last + 1) * 4;
  __m128i four = _mm_set1_epi32((int)value), keep = _mm_set1_epi32((int)r.keep);
  if (r.keep == 0) {
    for (; end - p >= 16; p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), four);
  } else {
    for (; end - p >= 16; p += 16) {
      __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(below, keep), four));
    }
  }
  for (; p < end; p += 4) {
    uint32_t below;
    memcpy(&below, p, 4);
    below = (below & r.keep) | value;
    memcpy(p, &below, 4);
  }
}

// The pieces of a chunk's rows that queued operations write. Going forward, each is drawn at
// once, rows top down and each row left to right, as one pass over an operation draws them.
// Going backward, from the queue's last operation to its first, the columns of each row that
// later operations hide (one run of them a row: where a new one does not meet it, the wider
// is kept) are left out of the earlier ones, and the pieces are kept in `runs`, last first, in
// the reverse of the forward order: drawn from the end back, they come in that order.
struct ChunkPlan {
  int from;
  bool backward;
  PlatGpuTexture* target;
  std::vector<RowRun>* runs;
  int hiddenFirst[CHUNK_ROWS], hiddenLast[CHUNK_ROWS];   // none: first > last
  int wholeRows = 0;   // rows hidden from side to side

  ChunkPlan(int from, bool backward, PlatGpuTexture* target, std::vector<RowRun>* runs)
      : from(from), backward(backward), target(target), runs(runs) {
    std::fill(hiddenFirst, hiddenFirst + CHUNK_ROWS, 1);
    std::fill(hiddenLast, hiddenLast + CHUNK_ROWS, 0);
  }

  // Whether columns first .. last of row y are hidden already (planning backward): then an
  // operation's pieces there are all left out, and what it hides adds nothing.
  bool Hidden(int y, int first, int last) const {
    return backward && hiddenFirst[y - from] <= first && last <= hiddenLast[y - from];
  }

  void Keep(const Triangle* t, const DrawStates* s, uint32_t argb, uint32_t keep, int y, int first, int last) {
    if (!backward) return DrawRowRun(target, {t, s, argb, keep, y, first, last});
    int hf = hiddenFirst[y - from], hl = hiddenLast[y - from];
    if (hf > hl || hl < first || hf > last) {
      runs->push_back({t, s, argb, keep, y, first, last});
      return;
    }
    if (last > hl) runs->push_back({t, s, argb, keep, y, hl + 1, last});
    if (first < hf) runs->push_back({t, s, argb, keep, y, first, hf - 1});
  }

  // Columns first .. last of row y of a triangle: where it clears alpha outside its texture's
  // content (Command::clearsAlphaOutside), those outside the content's pixels as a fill that
  // clears alpha, the rest drawn.
  void KeepTriangle(const Command& c, const DrawStates& s, int y, int first, int last) {
    if (!c.clearsAlphaOutside) return Keep(&c.triangle, &s, 0, 0, y, first, last);
    const int* box = c.contentPixels;
    int inFirst = std::max(first, box[0]), inLast = std::min(last, box[1]);
    if (y < box[2] || y > box[3] || inFirst > inLast) return Keep(nullptr, nullptr, 0, COLOUR_BITS, y, first, last);
    if (first < inFirst) Keep(nullptr, nullptr, 0, COLOUR_BITS, y, first, inFirst - 1);
    Keep(&c.triangle, &s, 0, 0, y, inFirst, inLast);
    if (inLast < last) Keep(nullptr, nullptr, 0, COLOUR_BITS, y, inLast + 1, last);
  }

  void Hide(int y, int first, int last) {
    if (!backward) return;
    int &hf = hiddenFirst[y - from], &hl = hiddenLast[y - from];
    bool whole = hf <= 0 && hl >= target->width - 1;
    if (hf > hl) {
      hf = first, hl = last;
    } else if (first <= hl + 1 && last >= hf - 1) {
      hf = std::min(hf, first), hl = std::max(hl, last);
    } else if (last - first > hl - hf) {
      hf = first, hl = last;
    }
    if (!whole && hf <= 0 && hl >= target->width - 1) wholeRows++;
  }

  // Hides the columns first .. last of row y of a triangle that hides what lies below its
  // pixels of opaque texels (Command::opaqueRuns): those whose texels are all in their rows'
  // opaque runs. Pixel x reads texel columns x + gridColumn and, sampled linearly, the next,
  // each clamped to the texture; likewise rows. Clamped columns stay inside a run that reaches
  // the texture's side.
  void HideOpaque(const Triangle& t, const DrawStates& s, const int32_t* opaqueRuns, int y, int first, int last) {
    if (!backward) return;
    const SoftTextureView& tex = s.texture[0];
    int next = s.filter[0] == PLAT_FILTER_POINT ? 0 : 1;
    int r = std::clamp(y + t.gridRow, 0, tex.height - 1), r2 = std::clamp(y + t.gridRow + next, 0, tex.height - 1);
    int runFirst = std::max(opaqueRuns[r * 2], opaqueRuns[r2 * 2]), runLast = std::min(opaqueRuns[r * 2 + 1], opaqueRuns[r2 * 2 + 1]);
    if (runFirst > runLast) return;
    if (runFirst > 0) first = std::max(first, runFirst - t.gridColumn);
    if (runLast < tex.width - 1) last = std::min(last, runLast - next - t.gridColumn);
    if (first <= last) Hide(y, first, last);
  }

  void TriangleRow(const Command& c, const RowCutter& cutter, const DrawStates& s, int y) {
    int first, last;
    if (!::TriangleRow(cutter, y, &first, &last)) return;
    KeepTriangle(c, s, y, first, last);
    if (c.opaqueRuns) HideOpaque(c.triangle, s, c.opaqueRuns, y, first, last);
  }
};

// Rows from .. to - 1 of queued operation i (and of the next, its other half, when the two are
// one rectangle on the texel grid: Command::pairedWithNext) through `plan`, in its direction.
// A rectangle's first and last rows of its box, where a corner may lie on a pixel, go half by
// half; the rows between as one run each. Only the grid's lanes draw a pixel the same for
// either half: one lane draws by halves.
void PlanOperation(ChunkPlan* plan, size_t i, int to, int width) {
  const std::vector<Command>& queue = g_Device.queue;
  const std::vector<DrawStates>& states = g_Device.queueStates;
  const Command& c = queue[i];
  bool paired = c.pairedWithNext && i + 1 < queue.size();
  int yFirst = std::max(plan->from, c.y0), yLast = std::min(to - 1, c.y1);
  // A lone triangle is cut on each of its rows; a rectangle's halves on its box's first and
  // last rows only, so their slopes wait for those; where they go by halves, the first half on
  // the rows between too.
  RowCutter cutter{};
  if (!c.clear && (!paired || c.byHalves)) cutter = CutterOf(c.triangle, c.cut);
  for (int k = 0; k <= yLast - yFirst; k++) {
    int y = plan->backward ? yLast - k : yFirst + k;
    // A rectangle's halves share their box (PairOnGrid).
    if (plan->Hidden(y, c.x0, c.x1)) continue;
    if (c.clear) {
      plan->Keep(nullptr, nullptr, c.argb, 0, y, 0, width - 1);
      plan->Hide(y, 0, width - 1);
      continue;
    }
    const Triangle& t = c.triangle;
    const DrawStates& s = states[c.states];
    if (!paired) {
      plan->TriangleRow(c, cutter, s, y);
      continue;
    }
    const Command& next = queue[i + 1];
    if (y == c.y0 || y == c.y1) {
      const Command* halves[2] = {&c, &next};
      for (int h = 0; h < 2; h++) {
        const Command& half = *halves[plan->backward ? 1 - h : h];
        plan->TriangleRow(half, CutterOf(half.triangle, half.cut), states[half.states], y);
      }
    } else if (c.byHalves) {
      // The first half's run, and the rest of the row's columns the second's (PairOnGrid).
      int runs[2][2] = {{1, 0}, {c.innerFirst, c.innerLast}};
      if (::TriangleRow(cutter, y, &runs[0][0], &runs[0][1])) {
        if (runs[0][0] > c.innerFirst) runs[1][1] = runs[0][0] - 1;
        else runs[1][0] = runs[0][1] + 1;
      }
      const Command* halves[2] = {&c, &next};
      for (int h = 0; h < 2; h++) {
        int k = plan->backward ? 1 - h : h;
        if (runs[k][0] > runs[k][1]) continue;
        const Command& half = *halves[k];
        plan->KeepTriangle(half, states[half.states], y, runs[k][0], runs[k][1]);
        if (half.opaqueRuns) plan->HideOpaque(half.triangle, states[half.states], half.opaqueRuns, y, runs[k][0], runs[k][1]);
      }
    } else {
      plan->KeepTriangle(c, s, y, c.innerFirst, c.innerLast);
      // The halves read the same texture on the same grid.
      if (c.opaqueRuns && next.opaqueRuns) plan->HideOpaque(t, s, c.opaqueRuns, y, c.innerFirst, c.innerLast);
    }
  }
}

// How many operations on a chunk's planning reads the first cache line of an operation ahead
// of planning it (Command): a few operations' work hides the wait.
constexpr uint32_t PREFETCH_AHEAD = 4;

// The records a run's drawing reads first: its triangle and states, where it has them. Inlined
// where it is called: as a call of its own, with no effect the compiler counts, it was dropped.
[[gnu::always_inline]] inline void PrefetchRun(const RowRun& r) {
  if (!r.triangle) return;
  for (size_t at = 0; at < sizeof *r.triangle; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(r.triangle) + at);
  for (size_t at = 0; at < sizeof *r.states; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(r.states) + at);
}

// Asks the cache for what planning and drawing queued operation i read of its records, in two
// stages PREFETCH_AHEAD operations apart: first the whole operation (its triangle too), then,
// from its first line (at hand by then), its states and its other half where it is one
// rectangle with the next. A frame of many small layers queues more operations than a core's
// nearer caches hold, and each chunk that one reaches reads them again: with the first line
// alone asked for, the others waited a few lines an operation in each chunk.
[[gnu::always_inline]] inline void PrefetchOperation(uint32_t i) {
  const Command& c = g_Device.queue[i];
  for (size_t at = 0; at < sizeof c; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(&c) + at);
}

[[gnu::always_inline]] inline void PrefetchOperationStates(uint32_t i) {
  const std::vector<Command>& queue = g_Device.queue;
  const Command& c = queue[i];
  if (c.clear) return;
  const DrawStates& s = g_Device.queueStates[c.states];
  for (size_t at = 0; at < sizeof s; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(&s) + at);
  if (c.pairedWithNext && i + 1 < queue.size()) PrefetchOperation(i + 1);
}

// Whether operation i hides anything below it.
bool Hides(size_t i) {
  const std::vector<Command>& queue = g_Device.queue;
  const Command& c = queue[i];
  return c.clear || c.opaqueRuns || (c.pairedWithNext && i + 1 < queue.size() && queue[i + 1].opaqueRuns);
}

// One chunk of rows of the queue's target, every queued operation in order: those up to the
// last that hides something planned backward (ChunkPlan) and drawn, the rest drawn at once;
// then copied out when the context asks for it (a ReadBackTo), while the rows are at hand.
void RunChunk(void* context, int index) {
  thread_local std::vector<RowRun> runs;
  PlatGpuTexture* target = g_Device.queueTarget;
  int from = index * CHUNK_ROWS, to = std::min(from + CHUNK_ROWS, target->height);
  const uint32_t* items = g_Device.chunkItems.data() + g_Device.chunkStart[index];
  uint32_t count = g_Device.chunkStart[index + 1] - g_Device.chunkStart[index], planned = 0;
  // Nothing hides the first operation's pixels but the operations after it.
  for (uint32_t k = count; k > 1; k--)
    if (Hides(items[k - 1])) {
      planned = k;
      break;
    }
  if (planned) {
    runs.clear();
    ChunkPlan back(from, true, target, &runs);
    // Once every row is hidden from side to side, nothing before shows.
    for (uint32_t k = planned; k > 0 && back.wholeRows < to - from; k--) {
      if (k > 2 * PREFETCH_AHEAD) PrefetchOperation(items[k - 1 - 2 * PREFETCH_AHEAD]);
      if (k > PREFETCH_AHEAD) PrefetchOperationStates(items[k - 1 - PREFETCH_AHEAD]);
      PlanOperation(&back, items[k - 1], to, target->width);
    }
    for (size_t k = runs.size(); k > 0; k--) {
      if (k > PREFETCH_AHEAD) PrefetchRun(runs[k - 1 - PREFETCH_AHEAD]);
      DrawRowRun(target, runs[k - 1]);
    }
  }
  ChunkPlan forward(from, false, target, nullptr);
  for (uint32_t k = planned; k < count; k++) {
    if (k + 2 * PREFETCH_AHEAD < count) PrefetchOperation(items[k + 2 * PREFETCH_AHEAD]);
    if (k + PREFETCH_AHEAD < count) PrefetchOperationStates(items[k + PREFETCH_AHEAD]);
    PlanOperation(&forward, items[k], to, target->width);
  }
  if (context) CopyRows(target, *static_cast<const ReadBackTo*>(context), from, to);
}

// Files the queued operations by the chunks of rows they reach (a rectangle's two halves as
// one), in queue order: chunk c's are chunkItems[chunkStart[c] .. chunkStart[c + 1] - 1].
void FileByChunk(int chunks) {
  const std::vector<Command>& queue = g_Device.queue;
  std::vector<uint32_t>& start = g_Device.chunkStart;
  std::vector<uint32_t>& items = g_Device.chunkItems;
  auto span = [&](const Command& c, int* first, int* last) {
    *first = c.y0 / CHUNK_ROWS;
    *last = std::min(c.y1 / CHUNK_ROWS, chunks - 1);
  };
  auto paired = [&](size_t i) { return queue[i].pairedWithNext && i + 1 < queue.size(); };
  start.assign((size_t)chunks + 1, 0);
  for (size_t i = 0; i < queue.size(); i += paired(i) ? 2 : 1) {
    int first, last;
    span(queue[i], &first, &last);
    for (int k = first; k <= last; k++) start[(size_t)k + 1]++;
  }
  for (int k = 0; k < chunks; k++) start[(size_t)k + 1] += start[k];
  items.resize(start[chunks]);
  std::vector<uint32_t>& filled = g_Device.chunkFilled;
  filled.assign(start.begin(), start.end() - 1);
  for (size_t i = 0; i < queue.size(); i += paired(i) ? 2 : 1) {
    int first, last;
    span(queue[i], &first, &last);
    for (int k = first; k <= last; k++) items[filled[k]++] = (uint32_t)i;
  }
}

// Runs every queued operation, spread over the pool when there is one; with `out`, reads the
// queue's target back into it as well. False when nothing was queued.
bool Flush(const ReadBackTo* out = nullptr) {
  if (g_Device.queue.empty()) return false;
  int chunks = (g_Device.queueTarget->height + CHUNK_ROWS - 1) / CHUNK_ROWS;
  FileByChunk(chunks);
  void* context = const_cast<ReadBackTo*>(out);
  if (g_TaskRunner && chunks > 1) {
    g_TaskRunner(RunChunk, context, chunks);
  } else {
    for (int i = 0; i < chunks; i++) RunChunk(context, i);
  }
  g_Device.queue.clear();
  g_Device.queueStates.clear();
  g_Device.queueTarget = nullptr;
  return true;
}

// Whether the processor can take a cache line for writing ahead of the writes (PREFETCHW).
const bool g_HasPrefetchW = [] {
  unsigned a, b, c, d;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 8));
}();

// Takes the cache lines of `bytes` from p for writing. Kept a call of its own (noipa): with no
// effect the compiler counts, it would be dropped whole.
[[gnu::target("prfchw"), gnu::noipa]] void PrefetchForWrite(const void* p, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(static_cast<const char*>(p) + at, 1);
}

// How many operations ahead of the queue's end its lines are taken for writing: the workers
// read the queue of the frame before, so each line the main thread writes was held by another
// core, and each operation's few lines waited in turn on those cores.
constexpr size_t QUEUE_WRITE_AHEAD = 4;

// Queues an operation on the current target; a new target runs what waits for the old one.
void Queue(const Command& c) {
  PlatGpuTexture* target = Target();
  if (g_Device.queueTarget != target) Flush();
  g_Device.queueTarget = target;
  target->solid = false;
  target->filtered.Forget();
  target->sampled.Forget();
  target->stepped.Forget();
  target->fewPartlyClear = false;
  target->opaqueRuns.clear();
  for (int* box : target->content) box[0] = 0, box[1] = 0, box[2] = target->width - 1, box[3] = target->height - 1;
  std::vector<Command>& queue = g_Device.queue;
  // Within the capacity that the frames before left the queue.
  if (g_HasPrefetchW && queue.size() + QUEUE_WRITE_AHEAD < queue.capacity())
    PrefetchForWrite(queue.data() + queue.size() + QUEUE_WRITE_AHEAD, sizeof(Command));
  queue.push_back(c);
  if (queue.size() >= MAX_QUEUED) Flush();
}

// A double's biased exponent and the 52 bits of its fraction.
void DoubleFields(double v, int* biased, uint64_t* fraction) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  *biased = (int)(bits >> 52 & 0x7FF);
  *fraction = bits & ((uint64_t(1) << 52) - 1);
}

// Whether v is 2^k for some whole k (subnormal powers too), and that k: read from its fields,
// as the library's frexp would give it (a fraction of exactly one half) at a call's cost.
bool PowerOfTwoExponent(double v, int* k) {
  int biased;
  uint64_t fraction;
  DoubleFields(v, &biased, &fraction);
  if (!(v > 0.0) || biased == 0x7FF) return false;
  if (biased) {
    *k = biased - 1023;
    return fraction == 0;
  }
  *k = -1074 + __builtin_ctzll(fraction);
  return (fraction & (fraction - 1)) == 0;
}

// v x 2^k, as ldexp gives it: a product by a power of two rounds once, as ldexp does, where the
// power itself is a normal double.
double TimesPowerOfTwo(double v, int k) {
  if (k < -1022 || k > 1023) return std::ldexp(v, k);
  uint64_t bits = uint64_t(k + 1023) << 52;
  double power;
  memcpy(&power, &bits, sizeof power);
  return v * power;
}

// Makes a triangle ready to queue: its winding, box, edges and corner colours. False when it
// has no area or its box holds no pixel of the target.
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
  int exponent;
  t->exactInverseArea = PowerOfTwoExponent(area, &exponent) ? 1.0 / area : 0.0;
  t->ownBC = OwnsEdge(b, c), t->ownCA = OwnsEdge(c, a), t->ownAB = OwnsEdge(a, b);
  t->da = FromArgb(a.diffuse), t->db = FromArgb(b.diffuse), t->dc = FromArgb(c.diffuse);
  t->grid = false;
  return true;
}

// The k of 2^k when v is a power of two, else -1.
int PowerOfTwo(double v) {
  int k;
  return PowerOfTwoExponent(v, &k) ? k : -1;
}

// The least k <= 24 that makes v x 2^k whole, or 99: from v as an odd whole number times 2^e,
// the k that brings e to 0 (none for a whole v, infinities included; 99 for NaN).
int FractionBits(double v) {
  if (std::isnan(v)) return 99;
  if (v == 0.0 || std::isinf(v)) return 0;
  int biased;
  uint64_t mantissa;
  DoubleFields(v, &biased, &mantissa);
  if (biased) mantissa |= uint64_t(1) << 52;
  int e = (biased ? biased : 1) - 1075 + __builtin_ctzll(mantissa);
  int k = e >= 0 ? 0 : -e;
  return k <= 24 ? k : 99;
}

// The least e >= 0 with |v| < 2^e, for a finite v: from its exponent, 0 for zero and the
// subnormals.
int MagnitudeBits(double v) {
  int biased;
  uint64_t fraction;
  DoubleFields(v, &biased, &fraction);
  return biased ? std::max(biased - 1022, 0) : 0;
}

// One axis of a triangle on the texel grid: along it the texture coordinate of the corners at
// `lo` is `atLo`, at lo + 2^`legBits` it is `atHi`, and the texture has 2^`sizeBits` texels.
// Pixel p's place in texels (less one half, sampled linearly) is *start + p x *step, each term
// exact in double precision at the sizes PrepareGrid allows.
void GridAxis(double lo, double atLo, double atHi, int legBits, int sizeBits, bool linear, double* start, double* step) {
  *step = TimesPowerOfTwo(atHi - atLo, sizeBits - legBits);
  *start = atLo * TimesPowerOfTwo(1.0, sizeBits) - lo * *step - (linear ? 0.5 : 0.0);
}

// Whether a draw leaves the pixels below as they are where stage 0's sample has alpha 0 (and
// finite colour, as every sample on the texel grid has). Under the normal, add and subtract
// states the source's alpha is the sample's times a factor: 0, so the blend gives the
// destination times one plus nothing, and a destination byte / 255 times 255 is the byte again.
// Under the screen states with the black texture in stage 1 the source colour is the current
// colour times alpha 0 plus black, and its alpha 0: the destination again.
bool KeepsUnderClear(const DrawStates& s) {
  switch (s.shape) {
    case 1: case 2: case 3: return true;
    case 5: {
      const SoftTextureView& black = s.texture[1];
      return black.texels && black.solid && black.colour.b == 0.0f && black.colour.g == 0.0f && black.colour.r == 0.0f;
    }
    default: return false;
  }
}

// Whether a triangle's pixels sample stage 0's texture on its texel grid, and where; fills the
// grid fields of `t`. The float pipeline works out a pixel's texture place from barycentric
// weights; here every one of its operations is shown to be exact, so the place is the one of
// exact arithmetic:
// - the triangle is half of an unturned rectangle: two distinct x and two distinct y among its
//   corners, 2^w and 2^h apart, so its doubled area is 2^(w + h) and each weight's quotient is
//   a product by a power of two;
// - the corners lie on multiples of 2^-q within 2^14 of the origin, so the edge functions are
//   exact in double precision, and each weight, being (x - corner) / 2^w plus or minus
//   (y - corner) / 2^h, is a multiple of 2^-(q + max(w, h)) within 0 .. 1, exact as a float;
// - the texture coordinates are finite multiples of 2^-m below 2^e in size and equal at corners
//   with the same x (u) or the same y (v): each product of a coordinate by a weight, and each
//   partial sum of them (at most the largest coordinate, the weights being positive and summing
//   to 1), is a multiple of 2^-(q + max(w, h) + m) below 2^e, which a float holds when
//   q + max(w, h) + m + e <= 23; one bit is left for the place in texels less one half;
// - the texture's sides are powers of two, so the place in texels is exact too.
// So pixel p's place along x is gridStart + p x gridStep, likewise along y (GridAxis). Where
// that moves on by one texel a pixel and the bilinear fractions are whole eighths (or the
// sampling is at a point), the grid weighs the texels in integers (gridEighths); elsewhere it
// takes the float pipeline's bilinear sample at those places. Stage 1 may read a texture whose
// texels are all one colour (read exactly as that colour wherever the place is finite) or none;
// effect passes and textures that are the target stay with the plain pipeline.
void PrepareGrid(Triangle* t, const DrawStates& s) {
  t->grid = false;
  t->gridFiltered = t->gridSampled = t->gridStepped = nullptr;
  if (s.shape == 0 || s.effect.pass != PLAT_GPU_NO_PASS || s.onePixelAtATime || !s.texture[0].texels) return;
  if (s.state.stage[1].colourOp != PLAT_TOP_DISABLE && s.texture[1].texels && !s.texture[1].solid) return;
  if (t->a.diffuse != t->b.diffuse || t->a.diffuse != t->c.diffuse) return;
  int wt = PowerOfTwo(s.texture[0].width), ht = PowerOfTwo(s.texture[0].height);
  if (wt < 0 || ht < 0) return;
  const PlatGpuVertex* v[3] = {&t->a, &t->b, &t->c};
  double x0 = std::min({t->a.x, t->b.x, t->c.x}), x1 = std::max({t->a.x, t->b.x, t->c.x});
  double y0 = std::min({t->a.y, t->b.y, t->c.y}), y1 = std::max({t->a.y, t->b.y, t->c.y});
  int w = PowerOfTwo(x1 - x0), h = PowerOfTwo(y1 - y0);
  if (w < 0 || h < 0 || t->area != (x1 - x0) * (y1 - y0)) return;
  double uAt[2] = {0, 0}, vAt[2] = {0, 0};
  bool uSet[2] = {false, false}, vSet[2] = {false, false};
  int q = 0, m = 0, e = 0;
  for (const PlatGpuVertex* p : v) {
    if ((p->x != x0 && p->x != x1) || (p->y != y0 && p->y != y1)) return;
    if (std::fabs(p->x) > 16384.0 || std::fabs(p->y) > 16384.0 || !std::isfinite(p->u) || !std::isfinite(p->v)) return;
    int i = p->x == x1, j = p->y == y1;
    if ((uSet[i] && uAt[i] != p->u) || (vSet[j] && vAt[j] != p->v)) return;
    uAt[i] = p->u, uSet[i] = true;
    vAt[j] = p->v, vSet[j] = true;
    q = std::max({q, FractionBits(p->x), FractionBits(p->y)});
    m = std::max({m, FractionBits(p->u), FractionBits(p->v)});
    e = std::max({e, MagnitudeBits(p->u), MagnitudeBits(p->v)});
  }
  if (!uSet[0] || !uSet[1] || !vSet[0] || !vSet[1] || q + std::max(w, h) + m + e > 23 || e + std::max(wt, ht) > 22) return;
  bool linear = s.filter[0] == PLAT_FILTER_LINEAR;
  GridAxis(x0, uAt[0], uAt[1], w, wt, linear, &t->gridStart[0], &t->gridStep[0]);
  GridAxis(y0, vAt[0], vAt[1], h, ht, linear, &t->gridStart[1], &t->gridStep[1]);
  // Pixel places within 2^24 texels, so that whole texels fit an int.
  for (int axis = 0; axis < 2; axis++)
    if (std::fabs(t->gridStart[axis]) > 1e7 || std::fabs(t->gridStep[axis]) > 1e3) return;
  double column = std::floor(t->gridStart[0]), row = std::floor(t->gridStart[1]);
  double fx = (t->gridStart[0] - column) * 8.0, fy = (t->gridStart[1] - row) * 8.0;
  t->gridEighths = t->gridStep[0] == 1.0 && t->gridStep[1] == 1.0 &&
                   (!linear || (fx == std::floor(fx) && fy == std::floor(fy)));
  if (t->gridEighths) {
    t->gridColumn = (int)column, t->gridRow = (int)row;
    int ex = linear ? (int)fx : 0, ey = linear ? (int)fy : 0;
    t->gridEighthsOfNext[0] = (uint8_t)ex, t->gridEighthsOfNext[1] = (uint8_t)ey;
    t->gridWeights[0] = (uint8_t)((8 - ex) * (8 - ey));
    t->gridWeights[1] = (uint8_t)(ex * (8 - ey));
    t->gridWeights[2] = (uint8_t)((8 - ex) * ey);
    t->gridWeights[3] = (uint8_t)(ex * ey);
  }
  t->gridFractions4096 = true;
  for (int axis = 0; axis < 2; axis++)
    if (FractionBits(t->gridStart[axis]) > 12 || FractionBits(t->gridStep[axis]) > 12) t->gridFractions4096 = false;
  t->gridKeepsUnderClear = KeepsUnderClear(s);
  t->gridOpaqueNormal = s.shape == 1 && !s.texture[1].texels;
  t->gridExactDiffuse = !s.readsDiffuse;
  if (s.readsDiffuse) {
    t->gridExactDiffuse = true;
    for (int shift = 0; shift < 32; shift += 8) {
      uint32_t channel = (t->a.diffuse >> shift) & 0xFF;
      if (channel != 0 && channel != 0xFF) t->gridExactDiffuse = false;
    }
  }
  t->grid = true;
}

// Whether the triangles v0 v1 v2 (a) and v1 v2 v3 (b) of a quad are the halves of one rectangle
// on the texel grid, and the columns of the rows strictly inside their common box. They are its
// two halves when their shared edge v1 v2 is its diagonal and v0, v3 are its other two corners,
// one on either side: then a pixel is in one half at most. Every row strictly inside the box
// lies strictly between the rectangle's top and bottom, where no corner is, and its columns
// between the upright sides are the same on every such row: the two halves' runs of one of
// them, which meet at the diagonal, give the columns. On such a row the diagonal parts them
// exactly: on the grid the corners' differences along the rectangle's sides are powers of two
// (PrepareGrid), so each half's edge function of the diagonal is exact, the one the other's
// negated, and of the two directions of a slanted edge the top-left rule owns one; so every
// column of the row lies in one half, and the half that holds the row's first column (or last)
// holds a run from it. (A box narrowed to the texture's content, NarrowToContent, lies inside
// the box it was, and narrows both halves alike: the same holds in it.) On the grid a pixel's
// place in the texture is start + p x step whichever triangle holds it, and with the diffuse
// colour the corners' own (gridExactDiffuse) nothing else of the triangle reaches its bytes:
// then the halves draw any pixel alike (*alike). `cuts` are the halves' (CutOf).
bool PairOnGrid(const PlatGpuVertex* v, const Triangle& a, const Triangle& b, const RowCut* cuts, int* innerFirst,
                int* innerLast, bool* alike) {
  if (!a.grid || !b.grid) return false;
  *alike = a.gridExactDiffuse && b.gridExactDiffuse;
  if (v[1].x == v[2].x || v[1].y == v[2].y || (v[0].x == v[3].x && v[0].y == v[3].y)) return false;
  for (int axis = 0; axis < 2; axis++)
    if (a.gridStart[axis] != b.gridStart[axis] || a.gridStep[axis] != b.gridStep[axis]) return false;
  if (a.x0 != b.x0 || a.x1 != b.x1 || a.y0 != b.y0 || a.y1 != b.y1 || a.y1 - a.y0 < 2) return false;
  int y = a.y0 + 1, firstA, lastA, firstB, lastB;
  bool inA = TriangleRow(CutterOf(a, cuts[0]), y, &firstA, &lastA), inB = TriangleRow(CutterOf(b, cuts[1]), y, &firstB, &lastB);
  if (!inA || !inB || (lastA + 1 != firstB && lastB + 1 != firstA)) return false;
  *innerFirst = std::min(firstA, firstB);
  *innerLast = std::max(lastA, lastB);
  return true;
}

// Whether the texture stages read the diffuse colour: directly, or as the first stage's input
// (its CURRENT, a TEXTURE without a texture, the alpha a disabled alpha operation keeps, the
// current alpha BLENDCURRENTALPHA weighs by, or the whole output when it is disabled). The
// effect passes never do.
bool ReadsDiffuse(const DrawStates& s) {
  if (s.effect.pass != PLAT_GPU_NO_PASS) return false;
  for (int i = 0; i < 2; i++) {
    const PlatGpuStage& st = s.state.stage[i];
    bool first = i == 0, hasTexture = s.texture[i].texels != nullptr;
    auto reads = [&](uint8_t arg) {
      if (arg == PLAT_TA_DIFFUSE) return true;
      if (arg == PLAT_TA_TFACTOR || (arg == PLAT_TA_TEXTURE && hasTexture)) return false;
      return first;   // CURRENT, a missing texture, any other value: the stage's input
    };
    auto opReads = [&](uint8_t op, uint8_t arg1, uint8_t arg2) {
      bool two = op == PLAT_TOP_MODULATE || op == PLAT_TOP_BLENDCURRENTALPHA;
      return reads(arg1) || (two && reads(arg2)) || (op == PLAT_TOP_BLENDCURRENTALPHA && first);
    };
    if (st.colourOp == PLAT_TOP_DISABLE) return first;
    if (opReads(st.colourOp, st.colourArg1, st.colourArg2)) return true;
    if (st.alphaOp == PLAT_TOP_DISABLE ? first : opReads(st.alphaOp, st.alphaArg1, st.alphaArg2)) return true;
  }
  return false;
}

DrawStates CurrentStates() {
  DrawStates s{};
  for (int i = 0; i < 2; i++) {
    const PlatGpuTexture* t = g_Device.stageTexture[i];
    s.texture[i] = t ? SoftTextureView{t->texels.data(), t->width, t->height, t->solid, FromArgb(t->solidTexel)}
                     : SoftTextureView{nullptr, 0, 0, false, {}};
    s.filter[i] = g_Device.filter[i][0];
  }
  s.state = g_Device.state;
  s.effect = g_Device.effect;
  s.factor = FromArgb(g_Device.state.textureFactor);
  s.readsDiffuse = ReadsDiffuse(s);
  s.shape = (uint8_t)SoftShapeOf(s.state);
  return s;
}

// Whether a texture the draw reads is the one it draws into: then its pixels depend on one
// another, and it runs alone, row after row and pixel after pixel, as one thread would.
bool ReadsOwnTarget(const DrawStates& s) {
  PlatGpuTexture* target = Target();
  return s.texture[0].texels == target->texels.data() || s.texture[1].texels == target->texels.data();
}

// The texels a texture's filtered or sampled copy holds at most: four bytes each beside the
// texels.
constexpr size_t MAX_FILTERED_TEXELS = (size_t)1 << 20;

// Whether a triangle draws stage 0's places on the texel grid, a texel a pixel, under the
// normal states at the texture factor's alpha 255, sixteen or eight lanes wide: its opaque
// places are then their samples, its clear ones the pixels below (SoftSpans::ShadeFilteredRun),
// which pays where few texels are partly clear.
bool DrawsPlacesAsTheyAre(const Triangle& t, const DrawStates& s) {
  const PlatGpuTexture* tex = g_Device.stageTexture[0];
  return tex && tex->fewPartlyClear && t.grid && t.gridEighths && t.gridOpaqueNormal && t.gridKeepsUnderClear && (s.state.textureFactor >> 24) == 255 &&
         SpanLanes(s) > 1;
}

// Whether a triangle draws stage 0's places as they are (as DrawsPlacesAsTheyAre) where they
// move on by other than one texel a pixel, in whole 4096ths (SoftSpans::ShadeSteppedPixels),
// sampled linearly.
bool DrawsSteppedPlacesAsTheyAre(const Triangle& t, const DrawStates& s) {
  const PlatGpuTexture* tex = g_Device.stageTexture[0];
  return tex && tex->fewPartlyClear && t.grid && !t.gridEighths && t.gridFractions4096 && tex->width <= (1 << 16) &&
         t.gridOpaqueNormal && t.gridKeepsUnderClear && (s.state.textureFactor >> 24) == 255 && s.filter[0] == PLAT_FILTER_LINEAR &&
         SpanLanes(s) > 1;
}

// Points the triangles of a quad that draw stepped places as they are at the pixels kept for
// their places (SoftSpans::StepTexels), made when the texture's last such draw had the same
// places and box (the bounds of the quad's triangles at those places), else none.
void UseSteppedPixels(Triangle* first, Triangle* second, const DrawStates& s) {
  PlatGpuTexture* tex = g_Device.stageTexture[0];
  Triangle* drawn[2] = {first && DrawsSteppedPlacesAsTheyAre(*first, s) ? first : nullptr,
                        second && DrawsSteppedPlacesAsTheyAre(*second, s) ? second : nullptr};
  auto places = [](const Triangle& t) {
    return std::array<double, 4>{t.gridStart[0], t.gridStep[0], t.gridStart[1], t.gridStep[1]};
  };
  if (drawn[0] && drawn[1] && places(*drawn[0]) != places(*drawn[1])) drawn[1] = nullptr;
  const Triangle* one = drawn[0] ? drawn[0] : drawn[1];
  if (!one) return;
  SteppedCopy::Key key;
  std::copy_n(places(*one).begin(), 4, key.places);
  key.box[0] = one->x0, key.box[1] = one->y0, key.box[2] = one->x1, key.box[3] = one->y1;
  for (const Triangle* t : drawn)
    if (t) {
      key.box[0] = std::min(key.box[0], t->x0), key.box[1] = std::min(key.box[1], t->y0);
      key.box[2] = std::max(key.box[2], t->x1), key.box[3] = std::max(key.box[3], t->y1);
    }
  const int width = key.box[2] - key.box[0] + 1, height = key.box[3] - key.box[1] + 1;
  if ((size_t)width * (size_t)height > MAX_FILTERED_TEXELS) return;
  SteppedCopy& copy = tex->stepped;
  if (!(copy.made && copy.key == key) && copy.hasLast && copy.last == key) {
    Flush();
    copy.pixels.resize((size_t)width * height * 4);
    (SpanLanes(s) == 16 ? StepTexelsAvx512 : StepTexelsAvx2)(*one, s, copy.pixels.data(), key.box[0], key.box[1], width, height);
    copy.key = key;
    copy.made = true;
  }
  copy.last = key;
  copy.hasLast = true;
  if (!copy.made || !(copy.key == key)) return;
  for (Triangle* t : drawn)
    if (t) t->gridStepped = copy.pixels.data(), t->gridKeptX = key.box[0], t->gridKeptY = key.box[1], t->gridKeptPitch = width;
}

// Whether a triangle's draws take stage 0's sampled texels (SoftSpans::SampleTexels) for the
// channels whose result is the sample as it is (SoftGridBlend::TakeSamples, Lighter): on the
// texel grid, a texel a pixel, under the multiply, screen, lighten or darken states with a
// diffuse colour exactly as its corners have it, sixteen or eight lanes wide.
bool TakesSamples(const Triangle& t, const DrawStates& s) {
  return s.shape >= 4 && s.shape <= 7 && t.grid && t.gridEighths && t.gridExactDiffuse && SpanLanes(s) > 1;
}

// The eighths (x | y << 4) at which a triangle on the texel grid may draw from a copy of stage
// 0's texels (filtered for the normal states, else sampled), or -1: one that draws its places
// as they are, or takes samples, sampled linearly from a texture small enough to keep a copy of.
int CopyableEighths(const Triangle& t, const DrawStates& s) {
  const PlatGpuTexture* tex = g_Device.stageTexture[0];
  if (!(s.shape == 1 ? DrawsPlacesAsTheyAre(t, s) : TakesSamples(t, s)) || s.filter[0] != PLAT_FILTER_LINEAR || !tex ||
      tex->width < 2 || tex->height < 2 || (size_t)tex->width * (size_t)tex->height > MAX_FILTERED_TEXELS)
    return -1;
  return t.gridEighthsOfNext[0] | t.gridEighthsOfNext[1] << 4;
}

// Points the triangles of a quad (null where there is none) at a copy of stage 0's texels where
// they may draw from one: sampled at a point, the texels themselves; linearly, the copy made
// for the eighths of this draw when the texture's last draw had the same, else none (a texture
// drawn at ever new eighths, as one that moves, is not copied for draws that never come). The
// draws queued before may read the copy a new one replaces: they run first.
void UseFilteredTexels(Triangle* first, Triangle* second, const DrawStates& s) {
  PlatGpuTexture* tex = g_Device.stageTexture[0];
  UseSteppedPixels(first, second, s);
  if (s.filter[0] == PLAT_FILTER_POINT) {
    for (Triangle* t : {first, second})
      if (t && DrawsPlacesAsTheyAre(*t, s)) t->gridFiltered = s.texture[0].texels;
    return;
  }
  int eighths[2] = {first ? CopyableEighths(*first, s) : -1, second ? CopyableEighths(*second, s) : -1};
  int which = eighths[0] >= 0 ? 0 : 1, wanted = eighths[which];
  if (wanted < 0) return;
  const bool filtered = s.shape == 1;
  EighthsCopy& copy = filtered ? tex->filtered : tex->sampled;
  if (wanted != copy.eighths && wanted == copy.last) {
    Flush();
    copy.texels.resize((size_t)tex->width * tex->height * 4);
    const Triangle& t = which == 0 ? *first : *second;
    const bool sixteen = SpanLanes(s) == 16;
    if (filtered) (sixteen ? FilterTexelsAvx512 : FilterTexelsAvx2)(t, s, copy.texels.data());
    else (sixteen ? SampleTexelsAvx512 : SampleTexelsAvx2)(t, s, copy.texels.data());
    copy.eighths = wanted;
  }
  copy.last = wanted;
  Triangle* triangles[2] = {first, second};
  for (int i = 0; i < 2; i++)
    if (eighths[i] >= 0 && eighths[i] == copy.eighths) (filtered ? triangles[i]->gridFiltered : triangles[i]->gridSampled) = copy.texels.data();
}

// Stage 0's opaque runs when a triangle's pixels whose texels are all opaque come out the same
// whatever lies below them, else null. Under the normal states (shape 1) with no texture in
// stage 1 the source colour is stage 0's sample and its alpha the sample's alpha times the
// texture factor's. Where every texel a pixel reads is opaque, each tap's alpha is 1 and their
// bilinear lerps of ones are one; at the factor's alpha 255 the source alpha is then 1, and
// the blend is the source times 1 plus the destination times 1 - 1 = 0: a destination byte /
// 255 times 0 adds nothing (see SoftSpans::ShadeOpaque, which draws such pixels from the texels
// alone). On the texel grid at whole eighths (gridEighths) the texels a pixel reads are known
// (ChunkPlan::HideOpaque). So what earlier operations of the queue leave below such pixels
// never reaches the picture, provided nothing else reads the target while they wait: a draw
// that samples its own target runs alone, and a read-back or a draw into another target runs
// the queue first.
const int32_t* HidesBelow(const Triangle& t, const DrawStates& s, const PlatGpuTexture* texture) {
  bool hides = t.grid && t.gridEighths && t.gridOpaqueNormal && !s.onePixelAtATime &&
               (s.state.textureFactor >> 24) == 255 && texture && !texture->opaqueRuns.empty();
  return hides ? texture->opaqueRuns.data() : nullptr;
}

// Which content box of stage 0 (PlatGpuTexture::content) holds every texel that a triangle on
// the texel grid can change a pixel by: 0, 1, or -1 for none. A pixel whose texels all lie
// outside the box takes a sample of texels that are all clear (box 0) or all 0 in every byte
// (box 1): the lerps of a bilinear sample, a + (b - a) x f with a finite fraction f, give it
// again exactly, and a texel of 0 gives 0 in every channel. Where every texel has alpha 0 the
// states that keep the pixels below under clear texels (gridKeepsUnderClear) leave the pixel
// as it is. Where every texel is 0, the lighten and exclusion states (shapes 6 and 8, with
// stage 1 disabled) do too: stage 0 modulates the sample by the diffuse colour, whose channels
// are finite, giving 0 in every channel; lighten takes the larger of 0 and the destination
// channel, a byte / 255 at least 0, which is the destination channel (or 0 when that is 0);
// exclusion adds 0 x (1 - destination), which is 0, to the destination times 1 - 0 = 1. Either
// way the blend is the destination channel, which times 255 rounds back to its byte. The
// multiply and darken states (4 and 7) do not: their alpha becomes 0.
int ContentBoxOf(const Triangle& t, const DrawStates& s) {
  if (t.gridKeepsUnderClear) return 0;
  return s.shape == 6 || s.shape == 8 ? 1 : -1;
}

// Narrows pixels *lo .. *hi along one axis of a triangle on the texel grid to those that read a
// texel in first .. last. Pixel p reads texel floor(start + p x step) and, sampled linearly
// (next 1), the one after, each clamped to 0 .. size - 1; so it reads one in first .. last
// unless the first it reads lies past last or the last before first. Where first is 0 (last is
// size - 1) no pixel's clamped texels lie before (past) it; else the clamped texel is past
// last exactly when floor(start + p x step) > last, that is start + p x step >= last + 1, and
// before first when floor(start + p x step) + next < first, that is start + p x step < first -
// next. With step at least 0 start + p x step grows with p (each operation rounds
// monotonically, and the pipeline's places are these values: PrepareGrid), so each end is found
// by halving. False when no pixel is left. A falling step leaves the pixels as they are.
bool NarrowAxis(double start, double step, int next, int size, int first, int last, int* lo, int* hi) {
  if (first > last) return false;
  if (!(step >= 0.0)) return true;
  auto place = [&](int p) { return start + p * step; };
  if (first > 0) {   // the first pixel not before first, in lo .. hi + 1
    int a = *lo, b = *hi + 1;
    while (a < b) {
      int m = a + (b - a) / 2;
      if (place(m) >= first - next) b = m;
      else a = m + 1;
    }
    *lo = a;
  }
  if (last < size - 1) {   // the last pixel not past last, in lo - 1 .. hi
    int a = *lo - 1, b = *hi;
    while (a < b) {
      int m = b - (b - a) / 2;
      if (place(m) < last + 1) a = m;
      else b = m - 1;
    }
    *hi = a;
  }
  return *lo <= *hi;
}

// Narrows a triangle on the texel grid to the pixels of its box that it can change
// (ContentBoxOf); false when there are none.
bool NarrowToContent(Triangle* t, const DrawStates& s, const PlatGpuTexture* tex) {
  int k = t->grid && tex ? ContentBoxOf(*t, s) : -1;
  if (k < 0) return true;
  const int* box = tex->content[k];
  int next = s.filter[0] == PLAT_FILTER_POINT ? 0 : 1;
  return NarrowAxis(t->gridStart[0], t->gridStep[0], next, tex->width, box[0], box[2], &t->x0, &t->x1) &&
         NarrowAxis(t->gridStart[1], t->gridStep[1], next, tex->height, box[1], box[3], &t->y0, &t->y1);
}

// Whether a triangle on the texel grid leaves each pixel whose texels are all 0 in every byte
// with the colour below it and alpha 0, and the pixels of its box that may read another texel
// (columns first, last, rows first, last; none: first > last) in *pixels, where those are fewer
// than the box's. Under the multiply states (shape 4) with a solid white texture in stage 1, a
// sample of such texels is 0 in every channel (ContentBoxOf); stage 0 modulates it by the
// finite diffuse colour: 0; stage 1 blends 0 x alpha 0 with white x (1 - 0), colour 1, and
// keeps alpha 0; the blend adds source x 0 = 0 to the destination times the source colour 1,
// which is the destination channel, and gives alpha destination x source alpha 0 = 0. Under the
// darken states (shape 7) at a white texture factor, stage 1 gives the factor's colour 1 the
// same way, and alpha 0; the blend takes the smaller of 1 and the destination channel, at most
// 1, which is the destination channel (or 1 when it is 1), and of 0 and the destination alpha:
// 0. A destination channel times 255 rounds back to its byte.
bool ClearsAlphaOutside(const Triangle& t, const DrawStates& s, const PlatGpuTexture* tex, int* pixels) {
  const SoftTextureView& second = s.texture[1];
  bool white = second.texels && second.solid && second.colour.b == 1.0f && second.colour.g == 1.0f && second.colour.r == 1.0f;
  if (!t.grid || !tex || !((s.shape == 4 && white) || (s.shape == 7 && (s.state.textureFactor & 0xFFFFFF) == 0xFFFFFF))) return false;
  const int* box = tex->content[1];
  int next = s.filter[0] == PLAT_FILTER_POINT ? 0 : 1;
  int x0 = t.x0, x1 = t.x1, y0 = t.y0, y1 = t.y1;
  bool any = NarrowAxis(t.gridStart[0], t.gridStep[0], next, tex->width, box[0], box[2], &x0, &x1) &&
             NarrowAxis(t.gridStart[1], t.gridStep[1], next, tex->height, box[1], box[3], &y0, &y1);
  if (!any) x0 = y0 = 1, x1 = y1 = 0;
  pixels[0] = x0, pixels[1] = x1, pixels[2] = y0, pixels[3] = y1;
  return !any || x0 != t.x0 || x1 != t.x1 || y0 != t.y0 || y1 != t.y1;
}

void QueueTriangles(const PlatGpuVertex* v) {
  Triangle first, second;
  bool hasFirst = PrepareTriangle(v[0], v[1], v[2], &first);
  bool hasSecond = PrepareTriangle(v[1], v[2], v[3], &second);
  if (!hasFirst && !hasSecond) return;
  DrawStates states = CurrentStates();
  bool alone = ReadsOwnTarget(states);
  states.onePixelAtATime = alone;
  if (alone) Flush();
  if (hasFirst) PrepareGrid(&first, states);
  if (hasSecond) PrepareGrid(&second, states);
  UseFilteredTexels(hasFirst ? &first : nullptr, hasSecond ? &second : nullptr, states);
  hasFirst = hasFirst && NarrowToContent(&first, states, g_Device.stageTexture[0]);
  hasSecond = hasSecond && NarrowToContent(&second, states, g_Device.stageTexture[0]);
  const RowCut cuts[2] = {hasFirst ? CutOf(first) : RowCut{}, hasSecond ? CutOf(second) : RowCut{}};
  int innerFirst = 0, innerLast = -1;
  bool alike = false;
  bool paired = hasFirst && hasSecond && PairOnGrid(v, first, second, cuts, &innerFirst, &innerLast, &alike);
  size_t statesAt = SIZE_MAX;   // the halves share their states, unless a flush ran them between
  for (Triangle* t : {hasFirst ? &first : nullptr, hasSecond ? &second : nullptr}) {
    if (!t) continue;
    if (alone || g_Device.queueTarget != Target()) Flush();
    if (statesAt >= g_Device.queueStates.size()) {
      g_Device.queueStates.push_back(states);
      statesAt = g_Device.queueStates.size() - 1;
    }
    t->states = (uint32_t)statesAt;
    Command c{false, false, SpanLanes(states) == 1, false, 0, t->x0, t->x1, t->y0, t->y1, 0, -1,
              HidesBelow(*t, states, g_Device.stageTexture[0]), cuts[t == &first ? 0 : 1], t->states, {}, *t};
    if (t == &first && paired) c.pairedWithNext = true, c.byHalves |= !alike, c.innerFirst = innerFirst, c.innerLast = innerLast;
    c.clearsAlphaOutside = ClearsAlphaOutside(*t, states, g_Device.stageTexture[0], c.contentPixels);
    Queue(c);
    if (alone) {
      // One chunk after another on this thread: rows in order, as one pass over the triangle.
      PlatGpuTaskRunner runner = g_TaskRunner;
      g_TaskRunner = nullptr;
      Flush();
      g_TaskRunner = runner;
    }
  }
}

// The content boxes of a texture's texels (PlatGpuTexture::content): per row, the first and
// last texel of each kind.
void FindContent(PlatGpuTexture* t) {
  const uint32_t* texels = reinterpret_cast<const uint32_t*>(t->texels.data());
  const uint32_t kinds[2] = {0xFF000000u, 0xFFFFFFFFu};   // the bits a texel of each kind has set
  int box[2][4] = {{t->width, t->height, -1, -1}, {t->width, t->height, -1, -1}};
  for (int y = 0; y < t->height; y++) {
    const uint32_t* row = texels + (size_t)y * t->width;
    for (int k = 0; k < 2; k++) {
      int first = 0, last = t->width - 1;
      while (first <= last && !(row[first] & kinds[k])) first++;
      if (first > last) continue;
      while (!(row[last] & kinds[k])) last--;
      box[k][0] = std::min(box[k][0], first), box[k][2] = std::max(box[k][2], last);
      box[k][1] = std::min(box[k][1], y), box[k][3] = y;
    }
  }
  for (int k = 0; k < 2; k++) {
    if (box[k][2] < 0) box[k][0] = box[k][1] = 1, box[k][2] = box[k][3] = 0;
    std::copy(box[k], box[k] + 4, t->content[k]);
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
  const uint32_t* texels = reinterpret_cast<const uint32_t*>(t->texels.data());
  size_t count = (size_t)t->width * t->height;
  t->solidTexel = texels[0];
  t->solid = std::all_of(texels, texels + count, [first = texels[0]](uint32_t v) { return v == first; });
  t->filtered = t->sampled = EighthsCopy();
  t->stepped = SteppedCopy();
  size_t partlyClear = (size_t)std::count_if(texels, texels + count, [](uint32_t v) { return v - 0x01000000u < 0xFE000000u; });
  t->fewPartlyClear = partlyClear <= count / 16;
  t->opaqueRuns.resize((size_t)t->height * 2);
  bool anyRun = false;
  for (int y = 0; y < t->height; y++) {
    const uint32_t* row = texels + (size_t)y * t->width;
    int bestFirst = 1, bestLast = 0;
    for (int x = 0; x < t->width;) {
      if (row[x] < 0xFF000000u) {
        x++;
        continue;
      }
      int first = x;
      while (x < t->width && row[x] >= 0xFF000000u) x++;
      if (x - 1 - first > bestLast - bestFirst) bestFirst = first, bestLast = x - 1;
    }
    if (bestLast - bestFirst + 1 < std::min(MIN_OPAQUE_RUN, t->width)) bestFirst = 1, bestLast = 0;
    anyRun |= bestFirst <= bestLast;
    t->opaqueRuns[(size_t)y * 2] = bestFirst;
    t->opaqueRuns[(size_t)y * 2 + 1] = bestLast;
  }
  if (!anyRun) t->opaqueRuns.clear();
  FindContent(t);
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
  PlatGpuTexture* target = Target();
  Queue(Command{true, false, false, false, argb, 0, target->width - 1, 0, target->height - 1, 0, -1, nullptr, {}, 0, {}, {}});
}

bool SoftSetTexture(int stage, PlatGpuTexture* t) {
  // The next draw reads the whole record; of a frame's many textures few are still in cache.
  if (t)
    for (size_t at = 0; at < sizeof *t; at += 64) __builtin_prefetch(reinterpret_cast<const char*>(t) + at);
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
  ReadBackTo out{bgra, width, height, pitch};
  // Drawing what waits for this target copies each chunk out as it is done; else copy it all.
  if (g_Device.queueTarget != t || !Flush(&out)) {
    Flush();
    CopyRows(t, out, 0, height);
  }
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

void PlatGpuSoftLanes(int widest) {
  Flush();
  g_WidestLanes = widest;
}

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
